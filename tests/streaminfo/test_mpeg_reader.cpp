// MPEG audio stream properties from streams built byte by byte: frame
// headers of every version and layer, the search windows, leading ID3v2
// tags, Xing and VBRI headers, the encoder guess, and damaged or tiny files.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "test_mpeg_streams.h"
#include "vtnErrors.h"
#include "vtnFPropertiesMp3.h"
#include "vtnFPropertiesMpegAudio.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// Never more than the three windows, the ID3v2 headers, the ID3v1 mark and
// the probes for the tags after the audio: eight APEv2 footers or Lyrics3
// ends and starts, and one Lyrics3v1 tag of the longest kind.
constexpr std::int64_t kMostBytesRead = 3 * 8645 + 64 * 10 + 3 + 8 * (32 + 15 + 11) + 5120;

// A default THeader is the 417-byte MPEG-1 frame that later tests divide by (144 × 128,000 /
// 44,100 = 417.96, truncated).
const THeader kMpeg1Layer3 = {};  // 128 kbit/s, 44.1 kHz, joint stereo

// Works on a copy, so the shared constant headers stay unchanged.
THeader With(THeader h, void (*change)(THeader&)) {
  change(h);
  return h;
}

// With the default rounding mode, nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives 4,
// the rounding the duration tests expect.
int RoundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

class MpegReader : public ::testing::Test {
 protected:
  // All helpers write to the same "a.mp3", so Read and Info on the same bytes each rewrite the
  // file.
  fs::path Write(const TBytes& bytes, const char* name = "a.mp3") {
    fs::path p = FDir / name;
    WriteBytes(p, bytes);
    return p;
  }
  // ReadFromFile must return true even for files with no frame (those are told apart by Valid);
  // every read is also held to the kMostBytesRead bound.
  TMPEGaudio Read(const TBytes& bytes) {
    TMPEGaudio m;
    EXPECT_TRUE(m.ReadFromFile(Write(bytes)));
    EXPECT_LE(m.BytesRead(), kMostBytesRead);
    return m;
  }
  TMpegInfo Info(const TBytes& bytes) {
    TMpegInfo info;
    ReadMpegInfo(Write(bytes), info);
    return info;
  }
  TempDir FDir;
};

// The defaults of a TMpegInfo when no frame was found; the front's preset text shows the same
// values.
void ExpectNothingFound(const TMpegInfo& info) {
  EXPECT_FALSE(info.InfoReaded);
  EXPECT_EQ(info.MPEG_Audio_version_ID, TMpegAudioVersion::MPEG_2);
  EXPECT_EQ(info.Layer_description, TMpegLayer::Layer_III);
  EXPECT_EQ(info.Channel_Mode, TMpegChannelMode::Stereo);
  EXPECT_EQ(info.BitDepth, 16);
  EXPECT_EQ(info.PlayTime, 0);
  EXPECT_EQ(info.Bitrate, 0);
  EXPECT_EQ(info.Sampling_rate, 0);
  EXPECT_EQ(info.Size, 0);
  EXPECT_FALSE(info.VBR);
  EXPECT_EQ(info.Encoder, u"");
  EXPECT_FALSE(info.CRC_bit || info.Copyright_bit || info.Private_bit || info.Original_bit);
}

}  // namespace

TEST_F(MpegReader, ConstantBitRateStreamsOfEveryVersionAndLayer) {
  using V = TMpegAudioVersion;
  using L = TMpegLayer;
  // The aggregate initialisers give Version, Layer, BitRateIndex, SampleRateIndex and Mode in that
  // order, as the case names show; the padded case sets one more field.
  struct Case {
    const char* name;
    THeader h;
    V version;
    L layer;
  } cases[] = {
      // Layer I at 44.1 kHz rates: frames are whole four-byte slots.
      {"MPEG-1 Layer I 44.1 kHz 32k", {3, 3, 1, 0, 3}, V::MPEG_1, L::Layer_I},
      {"MPEG-1 Layer I 44.1 kHz 416k", {3, 3, 13, 0, 0}, V::MPEG_1, L::Layer_I},
      {"MPEG-1 Layer I 48 kHz 448k", {3, 3, 14, 1, 1}, V::MPEG_1, L::Layer_I},
      // The longest frame of all, 1729 bytes.
      {"MPEG-1 Layer II 32 kHz 384k padded", {3, 2, 14, 2, 0, false, true}, V::MPEG_1, L::Layer_II},
      {"MPEG-1 Layer III 44.1 kHz 128k", {3, 1, 9, 0, 1}, V::MPEG_1, L::Layer_III},
      {"MPEG-1 Layer III 48 kHz 320k", {3, 1, 14, 1, 2}, V::MPEG_1, L::Layer_III},
      {"MPEG-2 Layer I 22.05 kHz 256k", {2, 3, 14, 0, 3}, V::MPEG_2, L::Layer_I},
      {"MPEG-2 Layer II 16 kHz 160k", {2, 2, 14, 2, 0}, V::MPEG_2, L::Layer_II},
      {"MPEG-2 Layer III 22.05 kHz 64k", {2, 1, 8, 0, 1}, V::MPEG_2, L::Layer_III},
      {"MPEG-2.5 Layer III 8 kHz 8k", {0, 1, 1, 2, 3}, V::MPEG_2_5, L::Layer_III},
      {"MPEG-2.5 Layer III 11.025 kHz 32k", {0, 1, 4, 0, 3}, V::MPEG_2_5, L::Layer_III},
      {"MPEG-2.5 Layer II 12 kHz 48k", {0, 2, 6, 1, 0}, V::MPEG_2_5, L::Layer_II},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // About 3.3 seconds of frames.
    const int count = (33 * Hertz(c.h) / SamplesPerFrame(c.h) + 9) / 10;
    // The count is 3.3 seconds of frames, rounded up to a whole frame. At 44.1 kHz with 1,152
    // samples: 33 × 44,100 / 1,152 = 1,263, then (1,263 + 9) / 10 = 127 frames.
    const TBytes stream = Frames(c.h, count);
    TMPEGaudio m = Read(stream);
    ASSERT_TRUE(m.Frame().Found);
    EXPECT_EQ(m.Frame().Position, 0);
    // The frame length includes the padding byte when it is set, as in the 1,729-byte Layer II
    // case.
    EXPECT_EQ(m.Frame().Size, FrameLength(c.h));
    EXPECT_FALSE(m.VBR().Found);
    // With no VBR header, the count comes from the stream length, so a stream of whole frames must
    // give exactly count.
    EXPECT_EQ(m.Frames(), count);
    EXPECT_TRUE(m.Valid());

    TMpegInfo info = Info(stream);
    EXPECT_TRUE(info.InfoReaded);
    EXPECT_EQ(info.MPEG_Audio_version_ID, c.version);
    EXPECT_EQ(info.Layer_description, c.layer);
    EXPECT_EQ(info.Bitrate, KbitPerSecond(c.h));
    EXPECT_EQ(info.Sampling_rate, Hertz(c.h));
    // The channel-mode enum follows the header's two mode bits value for value.
    EXPECT_EQ(info.Channel_Mode, static_cast<TMpegChannelMode>(c.h.Mode));
    // For constant bit rate, PlayTime is bytes × 8 / bit rate, rounded half to even.
    EXPECT_EQ(info.PlayTime, RoundHalfEven(stream.size() * 8.0 / (KbitPerSecond(c.h) * 1000.0)));
    EXPECT_EQ(info.Size, static_cast<std::int64_t>(stream.size()));
    EXPECT_FALSE(info.VBR);
    EXPECT_EQ(info.BitDepth, 16);
  }
}

TEST_F(MpegReader, DurationOfAConstantBitRateFileLeavesTheTagOut) {
  // 128 kbit/s at 44.1 kHz, 4,000,000 bytes in all after a 1,000-byte tag:
  // 3,999,000 * 8 / 128,000 = 249.94 seconds.
  TBytes file = Id3v2Tag(TBytes(990, 0));
  // FramesOfSize fills up to exactly 4,000,000 bytes; the tag is 1,000 bytes, a 10-byte header
  // plus its 990-byte body.
  Append(file, FramesOfSize(kMpeg1Layer3, 4'000'000 - file.size()));
  TMPEGaudio m = Read(file);
  EXPECT_EQ(m.ID3v2Size(), 1000);
  // Position is counted from the end of the leading tag, not from the start of the file.
  EXPECT_EQ(m.Frame().Position, 0);
  EXPECT_EQ(m.Duration(), 250);
  EXPECT_EQ(m.BitRate(), 128);
  // 3,999,000 / 417 = 9,589.9, so the frame count is rounded to 9,590, not truncated.
  EXPECT_EQ(m.Frames(), RoundHalfEven(3'999'000 / 417.0));
}

TEST_F(MpegReader, DurationsRoundHalvesToEven) {
  // 8 kbit/s is 1,000 bytes a second.
  const THeader h = {0, 1, 1, 2, 3};
  // 1,500 and 2,500 bytes are 1.5 and 2.5 s and both give 2. 3,500 bytes is 3.5 s and gives 4.
  // 3,499 and 3,501 bytes show that values off the half round normally.
  const std::pair<std::size_t, int> cases[] = {{1500, 2}, {2500, 2}, {3500, 4}, {3499, 3}, {3501, 4}};
  for (auto [size, seconds] : cases) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Read(FramesOfSize(h, size)).Duration(), seconds);
  }
}

TEST_F(MpegReader, SearchWindows) {
  const TBytes junk(20000, 0x00);
  // The file is junkSize zero bytes followed by frames, size bytes in all.
  auto junkThenFrames = [&](std::size_t junkSize, std::size_t size) {
    TBytes file(junk.begin(), junk.begin() + static_cast<std::ptrdiff_t>(junkSize));
    Append(file, FramesOfSize(kMpeg1Layer3, size - junkSize));
    return file;
  };
  {
    SCOPED_TRACE("frames at 5000 are found in the first window");
    TMPEGaudio m = Read(junkThenFrames(5000, 60000));
    ASSERT_TRUE(m.Frame().Found);
    EXPECT_EQ(m.Frame().Position, 5000);
    // Only the audio from the first frame counts: 55,000 × 8 / 128,000 = 3.44 s, which gives 3.
    EXPECT_EQ(m.Duration(), RoundHalfEven((60000 - 5000) * 8 / 128000.0));
  }
  {
    SCOPED_TRACE("frames at 7000 are found in the middle of the file");
    // At 7,000 the frames are not found in the first window, so the search moves to the middle
    // window, which starts at 30,000, half of 60,000.
    TMPEGaudio m = Read(junkThenFrames(7000, 60000));
    ASSERT_TRUE(m.Frame().Found);
    const int intoFrames = 30000 - 7000;
    // Position is counted from the start of the window in which the frame was found. The first
    // boundary after 30,000 is 7,000 + 56 × 417 = 30,352. 23,000 % 417 = 65 and 417 − 65 = 352.
    EXPECT_EQ(m.Frame().Position, (417 - intoFrames % 417) % 417);
    EXPECT_EQ(m.SampleRate(), 44100);
  }
  {
    SCOPED_TRACE("a file shorter than one window has no middle window");
    // Only 1,600 bytes of frames follow the junk, and a file this short gets no middle window, so
    // nothing is found.
    TMPEGaudio m = Read(junkThenFrames(7000, 8600));
    EXPECT_FALSE(m.Frame().Found);
    EXPECT_FALSE(m.Valid());
  }
}

TEST_F(MpegReader, TheMiddleWindowIsTheMiddleOfTheAudioNotOfTheTag) {
  // A large tag whose picture bytes happen to form MPEG-1 Layer II frames,
  // then audio that starts with more junk than one window holds.
  const THeader fake = {3, 2, 14, 1, 0};  // 384 kbit/s, 48 kHz
  const THeader real = {2, 1, 8, 0, 3};   // MPEG-2 Layer III, 64 kbit/s, 22.05 kHz, mono
  // The v2.4 tag with a footer is 200,020 bytes, and its body is valid-looking Layer II frames.
  TBytes file = Id3v2Tag(FramesOfSize(fake, 200000), 4, /*footer=*/true);
  const std::size_t tagSize = file.size();
  // 9,000 zero bytes are more than the first window holds, so the middle window decides. The
  // middle of the audio is 200,020 + 69,000 / 2 = 234,520, inside the real frames. The middle of
  // the whole file (about 134,500) would land in the fake ones.
  Append(file, TBytes(9000, 0));
  Append(file, FramesOfSize(real, 60000));

  TMPEGaudio m = Read(file);
  EXPECT_EQ(m.ID3v2Size(), static_cast<std::int64_t>(tagSize));
  ASSERT_TRUE(m.Frame().Found);
  EXPECT_EQ(m.Version(), u"MPEG 2");
  EXPECT_EQ(m.Layer(), u"Layer III");
  EXPECT_EQ(m.SampleRate(), 22050);
  EXPECT_EQ(m.BitRate(), 64);
  EXPECT_EQ(m.ChannelMode(), u"Mono");
}

TEST_F(MpegReader, LeadingID3v2Tags) {
  // 200 × 1,152 / 44,100 = 5.2 s.
  const TBytes audio = Frames(kMpeg1Layer3, 200);  // about 5.2 seconds
  struct Case {
    const char* name;
    TBytes tags;
    std::int64_t expected;
  } cases[] = {
      {"none", {}, 0},
      {"one 2.3 tag", Id3v2Tag(TBytes(1000, 0)), 1010},
      {"2.4 with a footer", Id3v2Tag(TBytes(500, 0), 4, true), 520},
      {"2.3 has no footer even with the flag", Id3v2Tag(TBytes(500, 0), 3, true), 510},
      {"two tags", [] {
         // A v2.3 tag (1,010 bytes) followed by a v2.4 tag with a footer (220 bytes): the sizes of
         // consecutive tags are added.
         TBytes t = Id3v2Tag(TBytes(1000, 0));
         Append(t, Id3v2Tag(TBytes(200, 0), 4, true));
         return t;
       }(),
       1010 + 220},
      {"a tag with a size past the end of the file is not believed", [] {
         TBytes t = Id3v2Tag(TBytes(0, 0));
         // The first syncsafe size byte set to 0x7F makes the tag claim far more than the file
         // holds, so it is not counted. The frame search then starts at 0 and meets the frame 10
         // bytes in.
         t[6] = 0x7F;  // 256 MiB
         return t;
       }(),
       0},
      {"a second tag past the end keeps the first", [] {
         TBytes t = Id3v2Tag(TBytes(300, 0));
         // The second, oversized tag is dropped and the first one's 310 bytes are kept; the frame
         // is 10 bytes past them.
         TBytes second = Id3v2Tag(TBytes(0, 0));
         second[6] = 0x7F;
         Append(t, second);
         return t;
       }(),
       310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes file = c.tags;
    Append(file, audio);
    TMPEGaudio m = Read(file);
    EXPECT_EQ(m.ID3v2Size(), c.expected);
    ASSERT_TRUE(m.Frame().Found);
    // Bytes of tags that were not believed lie between the counted tags and the first frame.
    const std::int64_t frameAt = static_cast<std::int64_t>(c.tags.size()) - c.expected;
    EXPECT_EQ(m.Frame().Position, frameAt);
    // At most 10 uncounted bytes do not change the rounded 5.2 s.
    EXPECT_EQ(m.Duration(), 5);
  }
}

TEST_F(MpegReader, ManyEmptyTagsInARowAreNotFollowedForever) {
  TBytes file;
  // 10,000 ten-byte headers make 100,000 bytes of tags in front of the audio.
  for (int i = 0; i < 10000; ++i) Append(file, Id3v2Tag({}));
  Append(file, Frames(kMpeg1Layer3, 100));
  // Read holds the reader to kMostBytesRead, which allows only 64 ID3v2 headers, so following
  // every one would fail that check.
  TMPEGaudio m = Read(file);  // checks the bytes read
  EXPECT_EQ(m.ID3v2Size(), 0) << "no frame found: the reader starts over";
  EXPECT_FALSE(m.Valid());
}

TEST_F(MpegReader, VbrHeaders) {
  const THeader mono1 = With(kMpeg1Layer3, [](THeader& h) { h.Mode = 3; });
  const THeader mpeg2 = {2, 1, 8, 0, 1};
  const THeader mpeg2Mono = {2, 1, 8, 0, 3};
  const THeader padded = With(kMpeg1Layer3, [](THeader& h) { h.Padding = true; });
  // Sample-rate index 1 in MPEG-1 is 48 kHz.
  const THeader at48k = With(kMpeg1Layer3, [](THeader& h) { h.SampleRateIndex = 1; });
  struct Case {
    const char* name;
    TBytes first;
    bool vbr;
    std::int32_t duration;
    int bitRate;
    const char16_t* encoder;
  } cases[] = {
      // 1152 * 10,000 / 44,100 = 261.2 s; 418 bytes a frame at 44.1 kHz is 128 kbit/s.
      {"Xing", XingFrame(kMpeg1Layer3, "Xing", 10000, 4'180'000), true, 261, 128, u"Xing"},
      {"Xing with a LAME mark", XingFrame(kMpeg1Layer3, "Xing", 10000, 4'180'000, "LAME3.99r"), true, 261, 128,
       u"LAME 3.99"},
      {"Xing with a LAME mark without a version", XingFrame(kMpeg1Layer3, "Xing", 10000, 4'180'000, "LAME3,99"),
       true, 261, 128, u"LAME"},
      {"Xing with a GOGO mark", XingFrame(kMpeg1Layer3, "Xing", 10000, 4'180'000, "GOGO"), true, 261, 128,
       u"GoGo"},
      {"Xing with an MPGE mark", XingFrame(kMpeg1Layer3, "Xing", 10000, 4'180'000, "MPGE"), true, 261, 128,
       u"GoGo"},
      {"Xing in mono", XingFrame(mono1, "Xing", 10000, 4'180'000), true, 261, 128, u"Xing"},
      // 576 * 1,000 / 22,050 = 26.1 s; 200 bytes a frame at 22.05 kHz is 61.25 kbit/s.
      {"Xing in MPEG-2", XingFrame(mpeg2, "Xing", 1000, 200'000), true, 26, 61, u"Xing"},
      {"Xing in MPEG-2 mono", XingFrame(mpeg2Mono, "Xing", 1000, 200'000), true, 26, 61, u"Xing"},
      // 100 bytes a frame, less the padding byte of the first frame.
      {"the padding byte is taken off the mean frame", XingFrame(padded, "Xing", 10000, 1'000'000), true, 261, 30,
       u"Xing"},
      // 1152 * 5000 / 48000 = 120 s; 200 bytes a frame at 48 kHz is 66.7 kbit/s.
      {"VBRI", VbriFrame(at48k, 5000, 1'000'000), true, 120, 67, u"FhG"},
      // The header written into constant bit-rate files is not a VBR header,
      // but its frame count gives the duration: 1152 * 100,000 / 44,100 = 2612.2 s.
      {"Info", XingFrame(kMpeg1Layer3, "Info", 100000, 4'180'000), false, 2612, 128, u"FhG"},
      {"Xing without a frame count", XingFrame(kMpeg1Layer3, "Xing", 0, 4'180'000), true, 0, 128, u"Xing"},
      {"a negative frame count", XingFrame(kMpeg1Layer3, "Xing", 0xFFFFFFFF, 4'180'000), true, 0, 128, u"Xing"},
  };
  // The frames after the first are plain; duration and bit rate must come from the first frame's
  // counts wherever it gives them.
  const TBytes rest = Frames(kMpeg1Layer3, 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes file = c.first;
    Append(file, rest);
    TMPEGaudio m = Read(file);
    ASSERT_TRUE(m.Frame().Found);
    EXPECT_EQ(m.VBR().Found, c.vbr);
    // Without a usable frame count the duration comes from the length.
    const std::int32_t duration = c.duration != 0 ? c.duration : RoundHalfEven(file.size() * 8 / 128000.0);
    // Without a count, the length decides: a zero count, or 0xFFFFFFFF, which is negative as a
    // signed value, falls back to bytes × 8 / 128,000.
    EXPECT_EQ(m.Duration(), duration);
    // The mean frame is bytes / frames, and bit rate is mean bytes × 44,100 / 144 / 1,000. For
    // example, 4,180,000 / 10,000 = 418 bytes gives 128.
    EXPECT_EQ(m.BitRate(), c.bitRate);
    // Without a LAME or GOGO mark, a Xing header names Xing; the VBRI and Info cases fall back to
    // the header guess, FhG.
    EXPECT_EQ(m.Encoder(), c.encoder);
    TMpegInfo info = Info(file);
    EXPECT_EQ(info.VBR, c.vbr);
    // ReadMpegInfo must agree with TMPEGaudio on VBR and on the duration.
    EXPECT_EQ(info.PlayTime, m.Duration());
  }
}

TEST_F(MpegReader, VbrByteCountsTheHeaderCannotGiveComeFromTheFile) {
  TBytes tag = Id3v2Tag(TBytes(2000, 0));
  // A byte count of zero, a count with the top bit set, and an all-ones count are none of them
  // used; the audio length of the file is used instead.
  for (std::uint32_t bytes : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bytes);
    TBytes file = tag;
    Append(file, XingFrame(kMpeg1Layer3, "Xing", 40, bytes));
    Append(file, Frames(kMpeg1Layer3, 39));
    TMPEGaudio m = Read(file);
    ASSERT_TRUE(m.VBR().Found);
    const double audio = static_cast<double>(file.size() - tag.size());
    // The audio is everything after the leading tag, divided over the 40 frames the header gives,
    // then put through the same bytes × 44,100 / 144 rule.
    EXPECT_EQ(m.BitRate(), RoundHalfEven(audio / 40 * 44100 / 144 / 1000));
    // 40 × 1,152 / 44,100 = 1.04 s.
    EXPECT_EQ(m.Duration(), 1);
  }
}

TEST_F(MpegReader, DamagedVbrCountsGiveNoNegativeOrWrappedValues) {
  const THeader padded = With(kMpeg1Layer3, [](THeader& h) { h.Padding = true; });
  // One byte over 0x7FFFFFFF frames, less the first frame's padding byte, leaves a zero mean, so
  // the bit rate is 0. The duration, 1,152 × 0x7FFFFFFF / 44,100 ≈ 56,097,532 s, still fits in 32
  // bits.
  TBytes file = XingFrame(padded, "Xing", 0x7FFFFFFF, 1);
  Append(file, Frames(kMpeg1Layer3, 5));
  TMPEGaudio m = Read(file);
  EXPECT_EQ(m.BitRate(), 0);
  EXPECT_EQ(m.Duration(), RoundHalfEven(1152.0 * 0x7FFFFFFF / 44100));
  EXPECT_TRUE(m.Valid());
}

TEST_F(MpegReader, TagsAfterTheAudioAreNotCountedAsAudio) {
  // 3.4 seconds at 128 kbit/s; any tag of 1,600 bytes or more counted as
  // audio would make it 4.
  const TBytes audio = FramesOfSize(kMpeg1Layer3, 54'400);
  // The cover is larger than any of the tail probes, so only size fields can find the tag's start.
  const TBytes cover(20'000, 0xFF);
  const std::string lyrics(3000, 'l');
  const TBytes v1 = Id3v1Tag("comment");
  // The audio is followed by the given tags in order.
  auto join = [&](std::initializer_list<TBytes> tags) {
    TBytes file = audio;
    for (const TBytes& t : tags) Append(file, t);
    return file;
  };
  TBytes hugeApe = ApeTag(cover);
  // The APEv2 footer is the last 32 bytes, and its size field sits 12 bytes in, that is, 20 bytes
  // from the end of the tag; the size written there reaches past the start of the file.
  PutBigEndian32(hugeApe, hugeApe.size() - 20, 0xFFFFFF7F);  // little-endian 0x7FFFFFFF
  TBytes badLyricsSize = Lyrics3v2Tag(lyrics);
  // A Lyrics3v2 tag ends with six size digits and a 9-byte end mark, so size − 12 falls among the
  // digits.
  badLyricsSize[badLyricsSize.size() - 12] = 'x';
  TBytes shortLyricsSize = Lyrics3v2Tag(lyrics);
  shortLyricsSize[shortLyricsSize.size() - 13] = '0';  // 003019 becomes 000019: lyrics, no start mark there
  TBytes noLyricsBegin = Lyrics3v1Tag(std::string(5100, 'l'));
  // Spoiling the start mark leaves a Lyrics3v1 end with no start within the longest span allowed.
  noLyricsBegin[0] = 'X';
  struct Case {
    const char* name;
    TBytes file;
    bool believed;  // the tags are recognised: the audio ends where it does
  } cases[] = {
      {"APEv2 with a cover, then ID3v1", join({ApeTag(cover), v1}), true},
      {"APEv2 without header", join({ApeTag(cover, false)}), true},
      {"Lyrics3v2, then ID3v1", join({Lyrics3v2Tag(lyrics), v1}), true},
      {"Lyrics3v1 of the longest kind, then ID3v1", join({Lyrics3v1Tag(std::string(5100, 'l')), v1}), true},
      {"APEv2, Lyrics3v2 and ID3v1", join({ApeTag(cover), Lyrics3v2Tag(lyrics), v1}), true},
      {"Lyrics3v2, APEv2 and ID3v1", join({Lyrics3v2Tag(lyrics), ApeTag(cover), v1}), true},
      {"two APEv2 tags", join({ApeTag(cover), ApeTag(cover, false)}), true},
      {"an APEv2 size past the start of the file", join({hugeApe, v1}), false},
      {"a Lyrics3v2 size that is not a number", join({badLyricsSize, v1}), false},
      {"a Lyrics3v2 size that misses the start mark", join({shortLyricsSize, v1}), false},
      {"Lyrics3v1 longer than such a tag can be", join({noLyricsBegin, v1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMPEGaudio m = Read(c.file);
    ASSERT_TRUE(m.Frame().Found);
    if (c.believed) {
      // A believed tag ends the audio exactly where the frames stop, at 54,400.
      EXPECT_EQ(m.AudioEnd(), static_cast<std::int64_t>(audio.size()));
      EXPECT_EQ(m.Duration(), 3);
      // 54,400 / 417 = 130.5, rounded to 130.
      EXPECT_EQ(m.Frames(), RoundHalfEven(54'400 / 417.0));
    } else {
      // What cannot be read as a tag is left in (only the ID3v1 tag goes).
      EXPECT_EQ(m.AudioEnd(), static_cast<std::int64_t>(c.file.size() - 128));
      EXPECT_EQ(m.Duration(), RoundHalfEven((c.file.size() - 128) * 8 / 128000.0));
    }
    // ReadMpegInfo must reach the same duration as TMPEGaudio.
    EXPECT_EQ(Info(c.file).PlayTime, m.Duration());
  }
}

TEST_F(MpegReader, AnInfoHeaderGivesTheFrameCount) {
  // 130 frames of 1152 samples at 44.1 kHz: 3.4 s, whatever follows the audio.
  TBytes file = XingFrame(kMpeg1Layer3, "Info", 130, 130 * 417);
  Append(file, Frames(kMpeg1Layer3, 129));
  Append(file, Id3v2Tag(TBytes(30'000, 0)));  // a tag at the end that is not looked for
  TMPEGaudio m = Read(file);
  EXPECT_FALSE(m.VBR().Found);
  EXPECT_EQ(m.InfoFrames(), 130);
  EXPECT_EQ(m.Frames(), 130);
  EXPECT_EQ(m.Duration(), 3);
  // 417 bytes a frame: 417 × 44,100 / 144 / 1,000 = 127.7, which gives 128.
  EXPECT_EQ(m.BitRate(), 128);
  TMpegInfo info = Info(file);
  EXPECT_FALSE(info.VBR);
  EXPECT_EQ(info.PlayTime, 3);

  // Without the frame-count flag the count is not there: the length decides.
  file[static_cast<std::size_t>(VbrOffset(kMpeg1Layer3)) + 7] = 0x0E;
  // The line above clears the frames bit of the header's flags but keeps the other three bits.
  // With no count, the length, trailing tag included, gives the duration.
  m = Read(file);
  EXPECT_EQ(m.InfoFrames(), 0);
  EXPECT_EQ(m.Duration(), RoundHalfEven(file.size() * 8 / 128000.0));
}

TEST_F(MpegReader, ALoneHeaderIsSkippedUnlessItCarriesAVbrHeader) {
  const THeader later = {2, 1, 8, 0, 3};
  auto build = [&](const TBytes& lone) {
    TBytes file = lone;
    // Zeros fill up to 3,000 bytes, so the lone header is followed by no second frame.
    file.resize(3000, 0);
    Append(file, Frames(later, 100));
    return file;
  };
  // A single plain header with no frame after it is passed over, and the search finds the MPEG-2
  // frames at 3,000.
  TMPEGaudio skipped = Read(build(Frame(kMpeg1Layer3)));
  ASSERT_TRUE(skipped.Frame().Found);
  EXPECT_EQ(skipped.Frame().Position, 3000);
  EXPECT_EQ(skipped.Version(), u"MPEG 2");

  // A Xing header makes a lone frame enough, and its count of 500 gives the number of frames.
  TMPEGaudio accepted = Read(build(XingFrame(kMpeg1Layer3, "Xing", 500, 200000)));
  ASSERT_TRUE(accepted.Frame().Found);
  EXPECT_EQ(accepted.Frame().Position, 0);
  EXPECT_EQ(accepted.Version(), u"MPEG 1");
  EXPECT_EQ(accepted.Frames(), 500);
}

TEST_F(MpegReader, EncoderGuessWithoutVbrHeader) {
  auto h = [](int bitRateIndex, int mode, bool crc, bool copyright, bool original) {
    THeader x = kMpeg1Layer3;
    x.BitRateIndex = bitRateIndex;
    x.Mode = mode;
    x.Crc = crc;
    x.Copyright = copyright;
    x.Original = original;
    return x;
  };
  struct Case {
    const char* name;
    THeader header;
    std::string tail;  // written into the last frame
    const char16_t* encoder;
  } cases[] = {
      {"original with CRC", h(11, 1, true, false, true), "", u"LAME"},
      {"plain joint stereo", h(11, 1, false, false, false), "", u"FhG"},
      {"stereo up to 160k", h(10, 0, false, false, false), "", u"Blade"},
      {"stereo above 160k", h(11, 0, false, false, false), "", u"FhG"},
      {"copyright and original without CRC", h(11, 1, false, true, true), "", u"Xing"},
      {"dual channel with CRC", h(11, 2, true, false, false), "", u"Shine"},
      {"a GOGO mark at the end", h(11, 1, false, false, false), "GOGO", u"GoGo"},
      {"a LAME mark at the end", h(11, 1, false, false, false), "LAME3.98 ", u"LAME 3.98"},
      {"a LAME mark of another form", h(11, 1, false, false, false), "LAME3x98", u"LAME"},
      {"the last mark wins", h(11, 1, false, false, false), "LAME3.97 GOGO", u"GoGo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes file = Frames(c.header, 200);
    // The tail is written 100 bytes before the end, inside the last frame. When two marks are
    // present, the one written later wins: "LAME3.97 GOGO" gives GoGo.
    std::copy(c.tail.begin(), c.tail.end(), file.end() - 100);
    TMPEGaudio m = Read(file);
    EXPECT_FALSE(m.VBR().Found);
    EXPECT_EQ(m.Encoder(), c.encoder);
  }
  {
    SCOPED_TRACE("six zero bytes after the header of an original frame");
    TBytes file = Frames(h(11, 1, false, false, true), 200);
    // Six zero bytes right after the first frame's four-byte header, in an original frame, give
    // Xing.
    std::fill(file.begin() + 4, file.begin() + 10, 0);
    EXPECT_EQ(Read(file).Encoder(), u"Xing");
  }
}

TEST_F(MpegReader, TheEncoderMarkIsLookedForInTheAudioOnly) {
  const THeader plain = With(kMpeg1Layer3, [](THeader& h) { h.BitRateIndex = 11; });
  {
    SCOPED_TRACE("the ID3v1 tag at the end is left out");
    TBytes file = Frames(plain, 100);
    std::string mark = "LAME3.98";
    std::copy(mark.begin(), mark.end(), file.end() - 50);
    // The ID3v1 comment carries a different LAME version, and it must not be the one reported.
    Append(file, Id3v1Tag("LAME9.99"));
    EXPECT_EQ(Read(file).Encoder(), u"LAME 3.98");
  }
  {
    SCOPED_TRACE("an APEv2 tag with a cover is left out too");
    TBytes file = Frames(plain, 100);
    std::string mark = "LAME3.98";
    std::copy(mark.begin(), mark.end(), file.end() - 50);
    TBytes cover(20'000, 0);
    // The cover holds "LAME" near its end, which must not be read as a mark once the APEv2 tag is
    // left out.
    std::copy(mark.begin(), mark.end() - 4, cover.end() - 100);
    Append(file, ApeTag(cover));
    Append(file, Id3v1Tag(""));
    EXPECT_EQ(Read(file).Encoder(), u"LAME 3.98");
  }
  {
    SCOPED_TRACE("a short file's ID3v2 tag is not searched");
    TBytes file = Id3v2TagWithComment("encoded by LAME3.97", 200);
    Append(file, Frames(plain, 10));
    TMPEGaudio m = Read(file);
    ASSERT_TRUE(m.Frame().Found);
    // The LAME text in the ID3v2 comment is not searched, so the plain joint-stereo guess, FhG,
    // stands.
    EXPECT_EQ(m.Encoder(), u"FhG");
  }
}

TEST_F(MpegReader, NoFrameTinyAndTruncatedFiles) {
  const auto header = HeaderBytes(kMpeg1Layer3);
  const TBytes oneHeader(header.begin(), header.end());
  struct Case {
    const char* name;
    TBytes bytes;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"three bytes of a header", TBytes(header.begin(), header.begin() + 3)},
      {"a header alone", oneHeader},
      {"a header and a few bytes", [&] {
         TBytes b = oneHeader;
         b.resize(14, 0x55);
         return b;
       }()},
      {"an ID3v2 header alone", Id3v2Tag({})},
      {"an ID3v2 header cut short", TBytes{'I', 'D', '3', 3, 0}},
      {"an ID3v2 tag cut short", [] {
         TBytes t = Id3v2Tag(TBytes(5000, 0));
         // The tag claims 5,010 bytes, but only 100 are present.
         t.resize(100);
         return t;
       }()},
      {"junk", TBytes(40000, 0x11)},
      {"all ones", TBytes(40000, 0xFF)},
      {"frames of a reserved version", Frames(With(kMpeg1Layer3, [](THeader& h) { h.Version = 1; }), 50)},
      {"frames of the reserved emphasis", Frames(With(kMpeg1Layer3, [](THeader& h) { h.Emphasis = 2; }), 50)},
      {"frames in free format", Frames(With(kMpeg1Layer3, [](THeader& h) { h.BitRateIndex = 0; }), 50)},
      {"a Xing frame cut after its name", [] {
         TBytes f = XingFrame(kMpeg1Layer3, "Xing", 1000, 100000);
         // The cut leaves the Xing name but not its counts, and no frame follows.
         f.resize(40);
         return f;
       }()},
      {"less than half a second of frames", Frames(kMpeg1Layer3, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Even with no frame at all, reading succeeds; only Valid and Duration show that nothing was
    // found.
    TMPEGaudio m = Read(c.bytes);
    EXPECT_FALSE(m.Valid());
    EXPECT_EQ(m.Duration(), 0);
    ExpectNothingFound(Info(c.bytes));
  }
}

TEST_F(MpegReader, FlagsOfTheFirstFrame) {
  struct Case {
    const char* name;
    THeader h;
  } cases[] = {
      {"none", kMpeg1Layer3},
      {"CRC", With(kMpeg1Layer3, [](THeader& h) { h.Crc = true; })},
      {"copyright", With(kMpeg1Layer3, [](THeader& h) { h.Copyright = true; })},
      {"private", With(kMpeg1Layer3, [](THeader& h) { h.Private = true; })},
      {"original", With(kMpeg1Layer3, [](THeader& h) { h.Original = true; })},
      {"all", With(kMpeg1Layer3, [](THeader& h) { h.Crc = h.Copyright = h.Private = h.Original = true; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMpegInfo info = Info(Frames(c.h, 100));
    ASSERT_TRUE(info.InfoReaded);
    EXPECT_EQ(info.CRC_bit, c.h.Crc);
    EXPECT_EQ(info.Copyright_bit, c.h.Copyright);
    EXPECT_EQ(info.Private_bit, c.h.Private);
    EXPECT_EQ(info.Original_bit, c.h.Original);
    // None of the frames is padded.
    EXPECT_FALSE(info.Padding_bit);
  }
}

TEST_F(MpegReader, ThreeWindowsAtMostAndNeverTheWholeFile) {
  // Junk longer than the first window: start, middle and end are all read.
  TBytes file(9000, 0);
  // The 9,000 bytes of junk are more than the first window holds, so the search reaches the middle
  // window and reads the end as well, over a 3,000,000-byte stream.
  Append(file, FramesOfSize(kMpeg1Layer3, 3'000'000));
  TMPEGaudio m = Read(file);
  ASSERT_TRUE(m.Valid());
  // At least three full windows are read, and never more than the bound, far below the file's
  // size.
  EXPECT_GE(m.BytesRead(), 3 * 8645);
  EXPECT_LE(m.BytesRead(), kMostBytesRead);
}

TEST_F(MpegReader, AFileThatCannotBeOpenedRaises) {
  TMpegInfo info;
  // A missing file raises ETagError rather than returning an empty TMpegInfo.
  EXPECT_THROW(ReadMpegInfo(FDir / "missing.mp3", info), ETagError);
  TMPEGaudio m;
  // ReadFromFile also throws here, while a file that exists but holds no frame returns true.
  EXPECT_THROW(m.ReadFromFile(FDir / "missing.mp3"), ETagError);
}
