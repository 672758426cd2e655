// Stream properties of files made by real encoders, against what ffprobe
// reports for the same files (see tests/data/mpeg/README.md). Durations are
// whole seconds and bit rates whole kbit/s, so ffprobe's values are rounded.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "vtnFPropertiesMp3.h"
#include "vtnFPropertiesMpegAudio.h"
#include "vtnFormatRoutines.h"
#include "vtnMusicFilesLibrary.h"

using namespace quillora;
using namespace quillora::test;

namespace {

struct TMeasured {
  const char* path;
  // Measured with ffprobe: stream duration in seconds, bit rate in bit/s.
  double ffprobeSeconds;
  int ffprobeBitsPerSecond;
  int sampleRate;
  const char16_t* header;  // the front's header text
  const char16_t* channels;
  bool vbr;
  const char16_t* encoder;
  std::int64_t id3v2Size;
};

const TMeasured kFiles[] = {
    {"tests/data/mpeg/cbr-44k-64k-joint.mp3", 1.332245, 64000, 44100,
     u"MPEG-1 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: yes.", u"joint stereo", false,
     u"LAME 3.10", 0},
    {"tests/data/mpeg/vbr-44k-mono.mp3", 1.332245, 37020, 44100,
     u"MPEG-1 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: yes.", u"mono", true, u"LAME 3.10", 0},
    {"tests/data/mpeg/mpeg25-8k-mono.mp3", 2.448, 8000, 8000,
     u"MPEG-2.5 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: yes.", u"mono", false, u"LAME 3.10", 0},
    {"tests/data/mpeg/layer2-32k-mono.mp2", 1.332, 32000, 32000,
     u"MPEG-1 layer 2\r\nCRC: no; Copyright: no; Private: no; Original: yes.", u"mono", false, u"FhG", 0},
    // The samples carry tags: an ID3v2.3 tag with a cover and an ID3v1 tag,
    // and an ID3v2.4 tag.
    {"samples/sample.mp3", 1.077, 32000, 44100,
     u"MPEG-1 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: yes.", u"mono", false, u"LAME 3.10", 2193},
    {"samples/sample-vbr.mp3", 1.07102, 13602, 22050,
     u"MPEG-2 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: yes.", u"mono", true, u"LAME 3.10", 1284},
};

bool NoTags(TFileTagData&, const std::filesystem::path&, TBytes&) { return true; }
bool UnusedSave(TFileTagData&, const std::filesystem::path&, TBytes*) { return false; }
bool UnusedRemove(const std::filesystem::path&) { return false; }

}  // namespace

TEST(MpegFiles, PropertiesMatchFfprobe) {
  for (const TMeasured& f : kFiles) {
    SCOPED_TRACE(f.path);
    const fs::path name = SourcePath(f.path);
    TMPEGaudio m;
    ASSERT_TRUE(m.ReadFromFile(name));
    EXPECT_TRUE(m.Valid());
    EXPECT_EQ(m.ID3v2Size(), f.id3v2Size);
    EXPECT_EQ(m.Frame().Position, 0);

    TMpegInfo info;
    ReadMpegInfo(name, info);
    EXPECT_TRUE(info.InfoReaded);
    EXPECT_EQ(info.PlayTime, std::lround(f.ffprobeSeconds));
    EXPECT_EQ(info.Bitrate, std::lround(f.ffprobeBitsPerSecond / 1000.0));
    EXPECT_EQ(info.Sampling_rate, f.sampleRate);
    EXPECT_EQ(info.VBR, f.vbr);
    EXPECT_EQ(info.Encoder, f.encoder);
    EXPECT_EQ(info.Size, static_cast<std::int64_t>(fs::file_size(name)));
  }
}

TEST(MpegFiles, TheFrontShowsThem) {
  // The tags are not this test's business: a routine that reads none stands in.
  TFormatRoutinesSet saved = ReplaceFormatRoutines(TFormatGroup::Mpeg, {NoTags, UnusedSave, UnusedRemove});
  for (const TMeasured& f : kFiles) {
    SCOPED_TRACE(f.path);
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, SourcePath(f.path), nullptr, /*silent=*/true));
    const TFileProperties& p = d.FileProperties;
    EXPECT_EQ(p.AdditionalPropertyName, f.header);
    EXPECT_EQ(p.Channels, f.channels);
    EXPECT_EQ(p.Encoder, f.encoder);
    EXPECT_EQ(p.Duration, std::lround(f.ffprobeSeconds));
    EXPECT_EQ(p.Bitrate, std::lround(f.ffprobeBitsPerSecond / 1000.0));
    EXPECT_EQ(p.Samplerate, f.sampleRate);
    EXPECT_EQ(p.IsVBR, f.vbr);
    EXPECT_EQ(p.BitDepth, 16);
  }
  ReplaceFormatRoutines(TFormatGroup::Mpeg, saved);
}
