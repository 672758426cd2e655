// The front's MPEG audio branch: after the tag load, the stream properties
// and the header text; a failure of the stream step keeps the load's result.
// A scripted tag routine stands in for the ID3v2 one.
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "test_mpeg_streams.h"
#include "vtnErrors.h"
#include "vtnFPropertiesMp3.h"
#include "vtnFormatRoutines.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// The routine table takes free functions, so ScriptedLoad forwards to this; each test can then
// script the tag step with any lambda, including one that captures. SetUp puts back the default
// script before every test.
std::function<bool(TFileTagData&, const fs::path&)> gLoad;

// The TBytes out-parameter is ignored, so the scripted step hands nothing back through it.
bool ScriptedLoad(TFileTagData& d, const fs::path& f, TBytes&) { return gLoad(d, f); }
// Saving and removing are never reached in these tests; both report failure.
bool UnusedSave(TFileTagData&, const fs::path&, TBytes*) { return false; }
bool UnusedRemove(const fs::path&) { return false; }

class MpegFront : public ::testing::Test {
 protected:
  // The default script fills only tag-side fields (title, tag flag, tag version), so any stream
  // property seen afterwards comes from the front's own stream step.
  void SetUp() override {
    gLoad = [](TFileTagData& d, const fs::path&) {
      d.Title = u"title";
      d.TagExists = true;
      d.FileProperties.TagVersion = u"ID3v2.3";
      return true;
    };
    // The previous routine set is kept so TearDown can put it back; without that, tests run later
    // in the same binary would still read through the scripted routine.
    FSaved = ReplaceFormatRoutines(TFormatGroup::Mpeg, {ScriptedLoad, UnusedSave, UnusedRemove});
  }
  void TearDown() override { ReplaceFormatRoutines(TFormatGroup::Mpeg, FSaved); }
  // Every call writes to the same name in the temporary directory, so a second Write in one test
  // replaces the first file.
  fs::path Write(const TBytes& bytes, const char* name = "Song.mp3") {
    fs::path p = FDir / name;
    WriteBytes(p, bytes);
    return p;
  }
  TempDir FDir;
  TFormatRoutinesSet FSaved{};
};

// The preset the front shows when no frame is found: every flag is "no", matching the MPEG-2,
// Layer III, stereo defaults that ExpectNothingFound checks in the reader tests.
const char16_t* kNothingFound =
    u"MPEG-2 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: no.";

}  // namespace

TEST_F(MpegFront, StreamPropertiesFollowTheTag) {
  // Original is set so the header text ends in "Original: yes." while the other flags stay "no".
  THeader h;  // MPEG-1 Layer III, 44.1 kHz, joint stereo
  h.Original = true;
  // The tag body is never parsed here: the scripted routine ignores it, and only the stream step
  // has to skip its 3,000 bytes.
  TBytes file = Id3v2Tag(TBytes(3000, 0));
  // 1152 * 2000 / 44100 = 52.2 s; 300 bytes a frame is 91.9 kbit/s.
  Append(file, XingFrame(h, "Xing", 2000, 600'000, "LAME3.100"));
  // Only 31 frames are really present, but Duration and Bitrate must come from the Xing counts
  // (2,000 frames, 600,000 bytes), not from the file's length.
  Append(file, Frames(h, 30));
  // The ID3v1 tag at the end must not show up in the encoder or in the stream properties.
  Append(file, Id3v1Tag("comment"));
  fs::path name = Write(file);

  // With silent=false, an empty message list proves that a successful load shows no prompt.
  ScriptedPrompt prompt;
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, /*silent=*/false));
  EXPECT_TRUE(prompt.ShownMessages.empty());
  // The stream step must not overwrite what the tag step wrote.
  EXPECT_EQ(d.Title, u"title");
  EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.3");
  const TFileProperties& p = d.FileProperties;
  EXPECT_EQ(p.AdditionalPropertyName, u"MPEG-1 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: yes.");
  // The header text goes into the name field alone; the data field stays empty.
  EXPECT_EQ(p.AdditionalPropertyData, u"");
  // The mark "LAME3.100" shows as "LAME 3.10": only four characters of version follow the name.
  EXPECT_EQ(p.Encoder, u"LAME 3.10");
  EXPECT_EQ(p.Channels, u"joint stereo");
  EXPECT_EQ(p.Duration, 52);
  // 300 bytes × 8 × 44,100 / 1,152 = 91,875 bit/s, rounded to 92.
  EXPECT_EQ(p.Bitrate, 92);
  EXPECT_TRUE(p.IsVBR);
  EXPECT_EQ(p.Samplerate, 44100);
  // FileSize is the whole file, both tags included, unlike Duration and Bitrate, which use the
  // Xing counts.
  EXPECT_EQ(p.FileSize, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(p.BitDepth, 16);
}

TEST_F(MpegFront, HeaderTextAndChannels) {
  // The fields use the MPEG header bit codes: Version 3, 2 and 0 are MPEG-1, MPEG-2 and MPEG-2.5.
  // Layer 1, 2 and 3 are layers III, II and I. Mode 0 to 3 is stereo, joint stereo, dual channel
  // and mono.
  auto header = [](int version, int layer, int mode, bool crc, bool copyright, bool priv, bool original) {
    THeader h;
    h.Version = version;
    h.Layer = layer;
    // Any index other than 0 (free format) and 15 gives a fixed frame length; a different index is
    // picked for Layer III than for the others.
    h.BitRateIndex = layer == 3 ? 4 : 8;
    // Index 0 is 44.1 kHz in MPEG-1 and 22.05 kHz in MPEG-2; for MPEG-2.5, index 2 (8 kHz) is used
    // instead.
    h.SampleRateIndex = version == 0 ? 2 : 0;
    h.Mode = mode;
    h.Crc = crc;
    h.Copyright = copyright;
    h.Private = priv;
    h.Original = original;
    return h;
  };
  struct Case {
    THeader h;
    const char16_t* text;
    const char16_t* channels;
  } cases[] = {
      {header(3, 1, 0, false, false, false, false),
       u"MPEG-1 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: no.", u"stereo"},
      {header(3, 2, 1, true, false, false, false),
       u"MPEG-1 layer 2\r\nCRC: yes; Copyright: no; Private: no; Original: no.", u"joint stereo"},
      {header(3, 3, 2, false, true, false, false),
       u"MPEG-1 layer 1\r\nCRC: no; Copyright: yes; Private: no; Original: no.", u"dual channel"},
      {header(2, 1, 3, false, false, true, false),
       u"MPEG-2 layer 3\r\nCRC: no; Copyright: no; Private: yes; Original: no.", u"mono"},
      {header(0, 1, 3, false, false, false, true),
       u"MPEG-2.5 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: yes.", u"mono"},
      {header(2, 2, 1, true, true, true, true),
       u"MPEG-2 layer 2\r\nCRC: yes; Copyright: yes; Private: yes; Original: yes.", u"joint stereo"},
  };
  for (const Case& c : cases) {
    // gtest traces take narrow strings, so the expected header text is converted to UTF-8.
    SCOPED_TRACE(Utf16ToUtf8(c.text));
    const int seconds = 4;
    // kbit/s × 125 is bytes per second, so the file holds exactly four seconds of constant-rate
    // audio; at 64 kbit/s that is 64 × 125 × 4 = 32,000 bytes.
    fs::path name = Write(FramesOfSize(c.h, static_cast<std::size_t>(KbitPerSecond(c.h)) * 125 * seconds));
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, /*silent=*/true));
    EXPECT_EQ(d.FileProperties.AdditionalPropertyName, c.text);
    EXPECT_EQ(d.FileProperties.Channels, c.channels);
    EXPECT_EQ(d.FileProperties.Duration, seconds);
    EXPECT_EQ(d.FileProperties.Bitrate, KbitPerSecond(c.h));
    EXPECT_EQ(d.FileProperties.Samplerate, Hertz(c.h));
    // Plain frames carry no VBR header, so every case must come out as constant bit rate.
    EXPECT_FALSE(d.FileProperties.IsVBR);
  }
}

TEST_F(MpegFront, AFileWithoutFramesStillGetsThePresetTexts) {
  // No sync in 30,000 bytes of 0x11, an empty file, and an ID3v2 tag followed by nothing: none of
  // them has a frame.
  for (const TBytes& bytes : {TBytes(30000, 0x11), TBytes{}, Id3v2Tag(TBytes(100, 0))}) {
    SCOPED_TRACE(bytes.size());
    fs::path name = Write(bytes);
    TFileTagData d;
    // Finding no frame is not an error: the load still succeeds and leaves no error message.
    EXPECT_TRUE(LoadTagsFromFile(d, name, nullptr, /*silent=*/true));
    EXPECT_EQ(LastTagErrorMessage(), u"");
    const TFileProperties& p = d.FileProperties;
    EXPECT_EQ(p.AdditionalPropertyName, kNothingFound);
    EXPECT_EQ(p.Channels, u"stereo");
    EXPECT_EQ(p.BitDepth, 16);
    EXPECT_EQ(p.Duration, 0);
    EXPECT_EQ(p.Bitrate, 0);
    EXPECT_EQ(p.Samplerate, 0);
    // FileSize stays 0 even for the 30,000-byte file, because the size is only filled once a frame
    // is found.
    EXPECT_EQ(p.FileSize, 0);
    EXPECT_FALSE(p.IsVBR);
    EXPECT_EQ(p.Encoder, u"");
  }
}

TEST_F(MpegFront, AFailureOfTheStreamStepKeepsTheLoadResult) {
  // Both return values of the tag step are run through the same failing stream step.
  for (bool loadResult : {true, false}) {
    SCOPED_TRACE(loadResult);
    // The tag routine succeeds, but the file is gone before the stream is read.
    gLoad = [loadResult](TFileTagData& d, const fs::path& f) {
      d.Title = u"kept";
      // Deleting the file inside the tag step makes the later stream read fail on a missing file.
      EXPECT_TRUE(DeleteFileOf(f));
      return loadResult;
    };
    ScriptedPrompt prompt;
    TFileTagData d;
    // The front's result must equal whatever the tag step returned; the stream failure changes
    // neither true nor false.
    EXPECT_EQ(LoadTagsFromFile(d, Write(Frames(THeader{}, 100)), nullptr, /*silent=*/false), loadResult);
    EXPECT_EQ(d.Title, u"kept");
    // No preset header text is written when the stream step fails, unlike the no-frame case.
    EXPECT_EQ(d.FileProperties.AdditionalPropertyName, u"");
    EXPECT_NE(LastTagErrorMessage(), u"");
    // A non-silent load shows exactly one message for the failure, and that message offers no
    // retry.
    ASSERT_EQ(prompt.ShownMessages.size(), 1u);
    EXPECT_FALSE(prompt.ShownMessages[0].OfferedRetry);

    // The file is written again because the script deletes it each time; Title is reset by the
    // script. In silent mode the same failure adds no message, so the count stays at one.
    EXPECT_EQ(LoadTagsFromFile(d, Write(Frames(THeader{}, 100)), nullptr, /*silent=*/true), loadResult);
    EXPECT_EQ(prompt.ShownMessages.size(), 1u);
  }
}

TEST_F(MpegFront, AFailedTagLoadReadsNoStream) {
  // Throwing from the tag step, instead of returning false, must stop the front before any stream
  // step.
  gLoad = [](TFileTagData&, const fs::path& f) -> bool { throw ETagError(u"damaged tag: " + FileNameText(f)); };
  TFileTagData d;
  // The exception does not escape: it becomes a false result and a stored error message holding
  // the thrown text.
  EXPECT_FALSE(LoadTagsFromFile(d, Write(Frames(THeader{}, 100)), nullptr, /*silent=*/true));
  EXPECT_EQ(d.FileProperties.AdditionalPropertyName, u"");
  EXPECT_EQ(d.FileProperties.Duration, 0);
  EXPECT_NE(LastTagErrorMessage().find(u"damaged tag"), std::u16string::npos);
}
