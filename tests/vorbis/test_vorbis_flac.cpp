// FLAC metadata blocks on built files: the in-place write and the rewrite,
// padding, a leading ID3v2 tag, damaged chains and lengths, and the cover
// rules of saving.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "vtnErrors.h"
#include "vtnFileFlac.h"
#include "vtnFormatRoutines.h"
#include "vtnMusicFilesLibrary.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// Each entry becomes one metadata block, with Type being the standard FLAC block type (0
// STREAMINFO, 1 PADDING, 2 APPLICATION, 4 VORBIS_COMMENT, 6 PICTURE) and Body the bytes without
// the 4-byte block header, which Flac adds.
struct Block {
  std::uint8_t Type;
  TBytes Body;
};

// The 34-byte STREAMINFO keeps block sizes, frame sizes and MD5 at zero. Bytes 10 to 13 pack the
// 20-bit rate, channels minus 1, bits minus 1 and the top 4 bits of the 36-bit sample count; e.g.
// 44100 Hz, 2 channels, 16 bits gives 0x0A, 0xC4, 0x42, 0xF0.
TBytes StreamInfo(std::uint32_t rate, int channels, int bits, std::uint64_t samples) {
  TBytes s(34, 0);
  s[10] = static_cast<std::uint8_t>(rate >> 12);
  s[11] = static_cast<std::uint8_t>(rate >> 4);
  s[12] = static_cast<std::uint8_t>(((rate & 0xF) << 4) | ((channels - 1) << 1) | ((bits - 1) >> 4));
  s[13] = static_cast<std::uint8_t>((((bits - 1) & 0xF) << 4) | ((samples >> 32) & 0xF));
  // Stores the low 32 bits of the sample count big-endian in bytes 14 to 17; the uint8 cast keeps
  // one byte per shift (24, 16, 8, 0).
  for (int i = 0; i < 4; ++i) s[14 + i] = static_cast<std::uint8_t>(samples >> (24 - 8 * i));
  return s;
}

TBytes Comments(std::initializer_list<std::pair<const char*, const char16_t*>> fields) {
  TVorbisComments c(false);
  c.Vendor = "test vendor";
  for (const auto& [n, v] : fields) c.Fields.push_back({n, v});
  return c.Build();
}

// Byte 3 is the low byte of the big-endian 32-bit picture type that opens a PICTURE body, so this
// sets types up to 255.
TBytes Picture(std::uint32_t type, const TBytes& image) {
  TBytes p = BuildFlacPictureBlock(image);
  p[3] = static_cast<std::uint8_t>(type);
  return p;
}

// The audio part: bytes that look like frames (sync code first).
TBytes Audio() {
  // The pattern is fixed, so every call returns equal bytes and EndsWith can prove the audio came
  // through a save unchanged.
  TBytes a(3000);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7 + 1);
  a[0] = 0xFF;
  a[1] = 0xF8;
  return a;
}

// Each block gets a header byte (bit 7 marks the last block, the low bits hold the type) and a
// 24-bit big-endian length. With lastFlag false, no block is marked last; prefix goes before the
// "fLaC" marker.
TBytes Flac(const std::vector<Block>& blocks, bool lastFlag = true, const TBytes& prefix = {}) {
  TBytes f = prefix;
  f.insert(f.end(), {'f', 'L', 'a', 'C'});
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    const bool last = lastFlag && i + 1 == blocks.size();
    f.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0) | b.Type));
    const auto n = b.Body.size();
    f.insert(f.end(), {std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    f.insert(f.end(), b.Body.begin(), b.Body.end());
  }
  const TBytes audio = Audio();
  f.insert(f.end(), audio.begin(), audio.end());
  return f;
}

// The ID3v2 size is syncsafe, 7 bits per byte, so bytes 0,0,1,0 give 1 * 128. The single non-zero
// byte at offset 20 tells the prefix apart from zero fill.
TBytes Id3Prefix() {
  TBytes t = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};  // 128 bytes of body
  t.resize(10 + 128, 0);
  t[20] = 'x';
  return t;
}

// The size check comes first, so file.end() - tail.size() never moves before the start.
bool EndsWith(const TBytes& file, const TBytes& tail) {
  return file.size() >= tail.size() && std::equal(tail.begin(), tail.end(), file.end() - tail.size());
}

// SetUp saves the global WriteTagsOptions and TearDown puts them back, so a test that changes them
// leaves the others unaffected. Write always uses the same song.flac, so a second Write in one
// test replaces the first file.
class FlacFile : public ::testing::Test {
 protected:
  void SetUp() override { FSaved = WriteTagsOptions; }
  void TearDown() override { WriteTagsOptions = FSaved; }
  fs::path Write(const TBytes& content) {
    const fs::path p = FDir / "song.flac";
    WriteBytes(p, content);
    return p;
  }
  TempDir FDir;
  TWriteTagsOptions FSaved;
  TBytes FPng = ReadBytes(SourcePath("tests/data/vorbis/c.png"));
};

// The section is STREAMINFO, a comment and 500 bytes of padding. A slightly longer title fits the
// padding, so the file size stays the same; 3000 characters of lyrics do not fit, which forces the
// rewrite with 2040 bytes of padding.
TEST_F(FlacFile, SaveInPlaceWhenItFitsAndRewriteWithFreshPaddingWhenNot) {
  const fs::path p = Write(Flac({{0, StreamInfo(44100, 2, 16, 441000)},
                                 {4, Comments({{"TITLE", u"a"}})},
                                 {1, TBytes(500, 0)}}));
  const auto size = fs::file_size(p);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadFlacTags(d, p, cover));
  d.Title = u"a longer title";
  ASSERT_TRUE(SaveFlacTags(d, p, nullptr));
  EXPECT_EQ(fs::file_size(p), size);
  EXPECT_TRUE(EndsWith(ReadBytes(p), Audio()));

  // 3000 ASCII characters need about 3000 bytes in the comment block, far more than the 500 bytes
  // of padding.
  d.Lyrics = std::u16string(3000, u'x');
  ASSERT_TRUE(SaveFlacTags(d, p, nullptr));
  TFlacFile flac;
  ASSERT_TRUE(flac.LoadFromFile(p));
  EXPECT_EQ(flac.Padding(), 2040);
  EXPECT_EQ(flac.Blocks().back().BlockType, kFlacPadding);
  EXPECT_TRUE(EndsWith(ReadBytes(p), Audio()));
  EXPECT_EQ(flac.Comments().GetStringAttributeByID(u"TITLE"), u"a longer title");
}

// Shortening "TITLE" to "T" frees exactly the 4 bytes a padding block header takes. The expected
// result is a rewrite with 2040 bytes, not an in-place save with an empty padding block.
TEST_F(FlacFile, ExactlyFourBytesToSpareRewritesWithFreshPadding) {
  // The new section without padding is exactly 4 bytes shorter than the old one.
  const TBytes body = Comments({{"TITLE", u"abcd"}});
  const fs::path p = Write(Flac({{0, StreamInfo(44100, 2, 16, 0)}, {4, body}}));
  TFlacFile flac;
  ASSERT_TRUE(flac.LoadFromFile(p));
  flac.Comments().Fields[0].FieldName = "T";  // "TITLE=abcd" becomes "T=abcd"
  ASSERT_TRUE(flac.SaveToFile());
  TFlacFile back;
  ASSERT_TRUE(back.LoadFromFile(p));
  EXPECT_EQ(back.Padding(), 2040);
}

// Both writes must keep the 138-byte ID3v2 prefix in front of "fLaC": the title save fits the
// 100-byte padding, while 500 characters of lyrics force the rewrite.
TEST_F(FlacFile, LeadingID3v2TagIsKeptByBothWritePaths) {
  const TBytes id3 = Id3Prefix();
  const fs::path p = Write(Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {1, TBytes(100, 0)}}, true, id3));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadFlacTags(d, p, cover));
  // 8000 samples at 8000 Hz give 1 second.
  EXPECT_EQ(d.FileProperties.Duration, 1);
  d.Title = u"t";
  ASSERT_TRUE(SaveFlacTags(d, p, nullptr));  // fits the padding
  TBytes file = ReadBytes(p);
  EXPECT_TRUE(std::equal(id3.begin(), id3.end(), file.begin()));
  d.Lyrics = std::u16string(500, u'y');
  ASSERT_TRUE(SaveFlacTags(d, p, nullptr));  // rewrite
  file = ReadBytes(p);
  EXPECT_TRUE(std::equal(id3.begin(), id3.end(), file.begin()));
  EXPECT_TRUE(EndsWith(file, Audio()));
  TFileTagData back;
  ASSERT_TRUE(LoadFlacTags(back, p, cover));
  EXPECT_EQ(back.Title, u"t");
}

// A sample count above 2^32 checks the 4 high bits in byte 13. The expected padding of 304 is 100
// + 200 plus the 4-byte header of one of the two padding blocks, merged across the 5-byte
// APPLICATION block.
TEST_F(FlacFile, StreamPropertiesAndPaddingMerge) {
  TFlacFile flac;
  ASSERT_TRUE(flac.LoadFromFile(Write(Flac({{0, StreamInfo(96000, 6, 24, (std::uint64_t(1) << 32) + 96000 * 100)},
                                            {1, TBytes(100, 0)},
                                            {2, TBytes(5, 9)},
                                            {1, TBytes(200, 0)}}))));
  EXPECT_EQ(flac.ChanelMode(), u"6");
  EXPECT_EQ(flac.BitDepth(), 24);
  EXPECT_EQ(flac.Samplerate(), 96000);
  EXPECT_EQ(flac.Duration(), 44839);  // the 36-bit sample count: 2^32 / 96000 + 100
  EXPECT_EQ(flac.Padding(), 304);

  // A sample rate of 0 must give a duration and bit rate of 0 instead of a division by zero.
  ASSERT_TRUE(flac.LoadFromFile(Write(Flac({{0, StreamInfo(0, 2, 16, 1000)}}))));
  EXPECT_EQ(flac.Duration(), 0);
  EXPECT_EQ(flac.Bitrate(), 0);

  // A STREAMINFO of the wrong size makes the load return false, while a file too short for "fLaC"
  // throws.
  ASSERT_FALSE(flac.LoadFromFile(Write(Flac({{0, TBytes(30, 0)}}))));  // STREAMINFO of the wrong size
  EXPECT_THROW(flac.LoadFromFile(Write(TBytes{'f', 'L', 'a'})), ETagError);
}

// Comments({}) ends in the 4-byte little-endian comment count. Setting its low byte to 1 and
// appending a length of 9 plus "no equals" makes one comment without '=', which loads with an
// empty name and survives a save.
TEST_F(FlacFile, NewCommentBlockAndCommentWithoutName) {
  TBytes body = Comments({});
  const std::string raw = "no equals";
  body[body.size() - 4] = 1;
  body.insert(body.end(), {std::uint8_t(raw.size()), 0, 0, 0});
  body.insert(body.end(), raw.begin(), raw.end());
  const fs::path p = Write(Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {4, body}}));
  TFlacFile flac;
  // This writes the same bytes again to the same path as p, so the later loads of p read the saved
  // result.
  ASSERT_TRUE(flac.LoadFromFile(Write(Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {4, body}}))));
  ASSERT_EQ(flac.Comments().Fields.size(), 1u);
  EXPECT_EQ(flac.Comments().Fields[0].FieldContents, u"no equals");
  ASSERT_TRUE(flac.SaveToFile());
  ASSERT_TRUE(flac.LoadFromFile(p));
  EXPECT_EQ(flac.Comments().Fields[0].FieldName, "");

  // A file with only STREAMINFO gets a new comment block on save; it carries the "Mull&Ferro"
  // vendor and sits just before the last block.
  ASSERT_TRUE(flac.LoadFromFile(Write(Flac({{0, StreamInfo(8000, 1, 16, 8000)}}))));
  flac.Comments().SetStringAttributeByID(u"TITLE", u"x");
  ASSERT_TRUE(flac.SaveToFile());
  ASSERT_TRUE(flac.LoadFromFile(p));
  EXPECT_EQ(flac.Comments().Vendor, "Mull&Ferro");
  EXPECT_EQ(flac.Blocks()[flac.Blocks().size() - 2].BlockType, kFlacVorbisComment);
}

TEST_F(FlacFile, DamagedFilesGiveClearErrorsAndStayUntouched) {
  struct Case {
    const char* what;
    TBytes file;
  };
  // A vendor length byte of 0xF0 points past the end of the comment body.
  TBytes badVendor = Comments({});
  badVendor[0] = 0xF0;
  TBytes badCount = Comments({{"A", u"b"}});
  // With a 4-byte vendor length, an 11-byte vendor and then the count, size - 11 is the count's
  // first byte, so the count claims more comments than the body holds.
  badCount[badCount.size() - 11] = 0x7F;  // count high byte
  const std::vector<Case> cases = {
      {"vendor length", Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {4, badVendor}})},
      {"comment count", Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {4, badCount}})},
  };
  // For each damaged case, the load must throw with the file name in its message, the save must
  // throw too, and the file must keep its exact bytes.
  for (const auto& k : cases) {
    const fs::path p = Write(k.file);
    TFileTagData d;
    TBytes cover;
    try {
      LoadFlacTags(d, p, cover);
      ADD_FAILURE() << k.what;
    } catch (const ETagError& e) {
      EXPECT_NE(e.Message().find(u"song.flac"), std::u16string::npos) << k.what;
    }
    EXPECT_THROW(SaveFlacTags(d, p, nullptr), ETagError) << k.what;
    EXPECT_EQ(ReadBytes(p), k.file) << k.what;
  }
  // A damaged picture cannot be shown, but a save without a cover stream
  // carries it through untouched.
  const TBytes badPicture = {0, 0, 0, 3, 0xFF, 0xFF, 0, 0};
  // The picture body has type 3 and a MIME length of 0xFFFF0000, far past its 8 bytes. Loading
  // throws, but a save with a null cover stream keeps the block byte for byte.
  const fs::path p = Write(Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {6, badPicture}, {1, TBytes(300, 0)}}));
  TFileTagData d;
  TBytes cover;
  EXPECT_THROW(LoadFlacTags(d, p, cover), ETagError);
  d.Title = u"t";
  ASSERT_TRUE(SaveFlacTags(d, p, nullptr));
  TFlacFile flac;
  ASSERT_TRUE(flac.LoadFromFile(p));
  EXPECT_EQ(flac.Blocks()[1].Data, badPicture);
}

// A comment block of more comments than any real file holds (the crafted
// files had millions of empty ones) is refused with its reason, and a save
// leaves the file as it was.
TEST_F(FlacFile, TooManyCommentsAreRefusedAndTheFileKept) {
  // The body holds a zero vendor length, a little-endian count of kMaxVorbisComments + 1, and that
  // many zero comment lengths. The expected reason text with 16385 implies a limit of 16384.
  TBytes body = {0, 0, 0, 0};  // no vendor
  const std::size_t count = kMaxVorbisComments + 1;
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  body.resize(body.size() + 4 * count, 0);
  const TBytes file = Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {4, body}});
  const fs::path p = Write(file);
  TFileTagData d;
  TBytes cover;
  try {
    LoadFlacTags(d, p, cover);
    ADD_FAILURE() << "loaded";
  } catch (const ETagError& e) {
    EXPECT_EQ(e.Reason().find(u"The comment list holds 16385 comments"), 0u) << Utf16ToUtf8(e.Reason());
  }
  d.Title = u"t";
  EXPECT_THROW(SaveFlacTags(d, p, nullptr), ETagError);
  EXPECT_EQ(ReadBytes(p), file);
}

// Without a last flag the block chain is still read, but saving and removing both throw and leave
// the file bytes as they were.
TEST_F(FlacFile, ChainWithoutLastFlagIsReadButNeverWritten) {
  const TBytes file = Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {4, Comments({{"TITLE", u"t"}})}}, false);
  const fs::path p = Write(file);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadFlacTags(d, p, cover));
  EXPECT_EQ(d.Title, u"t");
  d.Title = u"u";
  EXPECT_THROW(SaveFlacTags(d, p, nullptr), ETagError);
  EXPECT_THROW(RemoveFlacTags(p), ETagError);
  EXPECT_EQ(ReadBytes(p), file);
}

TEST_F(FlacFile, BlockLengthPastTheEndStopsTheChain) {
  TBytes file = Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {1, TBytes(10, 0)}});
  // Offset 4 + 4 + 34 skips "fLaC", the STREAMINFO header and its body; the + 1 reaches the high
  // length byte of the padding header, so its length becomes at least 0x7F0000.
  file[4 + 4 + 34 + 1] = 0x7F;  // padding length far beyond the file
  const fs::path p = Write(file);
  TFlacFile flac;
  ASSERT_TRUE(flac.LoadFromFile(p));
  EXPECT_FALSE(flac.ChainComplete());
  EXPECT_THROW(flac.SaveToFile(), ETagError);
  EXPECT_EQ(ReadBytes(p), file);
}

// The first picture, a back cover (type 4), is shown as the cover even though another picture
// (type 8) follows. The steps keep both pictures, remove the shown one, replace it, and finally
// strip everything.
TEST_F(FlacFile, CoverRules) {
  const TBytes back = Picture(4, FPng);
  const TBytes other = Picture(8, FPng);
  const fs::path p = Write(Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {6, back}, {6, other}, {1, TBytes(64, 0)}}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadFlacTags(d, p, cover));
  EXPECT_TRUE(d.CoverImageProperties.IsExists);
  EXPECT_EQ(cover, FPng);

  // A save without a cover stream keeps every picture exactly as it was.
  d.Title = u"x";
  ASSERT_TRUE(SaveFlacTags(d, p, nullptr));
  TFlacFile flac;
  ASSERT_TRUE(flac.LoadFromFile(p));
  ASSERT_EQ(flac.Blocks()[1].Data, back);
  ASSERT_EQ(flac.Blocks()[2].Data, other);

  // An empty stream removes the shown cover, whatever its type.
  TBytes none;
  ASSERT_TRUE(SaveFlacTags(d, p, &none));
  ASSERT_TRUE(flac.LoadFromFile(p));
  // After the back cover is removed, the type 8 picture moves to index 1 and becomes the shown
  // one.
  ASSERT_EQ(flac.ShownPictureIndex(), 1);
  EXPECT_EQ(flac.Blocks()[1].Data, other);

  // New bytes replace the shown picture with a front cover.
  const TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
  TBytes newCover = jpeg;
  ASSERT_TRUE(SaveFlacTags(d, p, &newCover));
  ASSERT_TRUE(flac.LoadFromFile(p));
  // The replacement is written as a front cover (type 3) no matter what type it replaced.
  EXPECT_EQ(FlacPictureType(flac.Blocks()[1].Data), 3);
  cover.clear();
  ASSERT_TRUE(LoadFlacTags(d, p, cover));
  EXPECT_EQ(cover, jpeg);

  // Remove drops comments and pictures, keeps the vendor.
  ASSERT_TRUE(RemoveFlacTags(p));
  ASSERT_TRUE(flac.LoadFromFile(p));
  EXPECT_EQ(flac.ShownPictureIndex(), -1);
  EXPECT_TRUE(flac.Comments().Fields.empty());
  EXPECT_EQ(flac.Comments().Vendor, "Mull&Ferro");
}

// With MaxPaddingSize set to 1, removing the 5000-byte picture would leave far too much padding,
// so the save rewrites the file with the usual 2040 bytes.
TEST_F(FlacFile, BigPaddingIsCutWhenTheOptionSaysSo) {
  WriteTagsOptions.OwervriteFileWithBigPadding = true;
  WriteTagsOptions.MaxPaddingSize = 1;
  TBytes big(5000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  big[0] = 0x89;
  const fs::path p = Write(Flac({{0, StreamInfo(8000, 1, 16, 8000)}, {6, Picture(3, big)}}));
  TFileTagData d;
  TBytes none;
  ASSERT_TRUE(SaveFlacTags(d, p, &none));
  TFlacFile flac;
  ASSERT_TRUE(flac.LoadFromFile(p));
  EXPECT_EQ(flac.Padding(), 2040);
  EXPECT_TRUE(EndsWith(ReadBytes(p), Audio()));
}

// The expected values come from the tagged.flac fixture; its one channel is reported as "mono".
TEST_F(FlacFile, RealFileMatchesWhatMetaflacWrote) {
  const fs::path p = FDir / "tagged.flac";
  fs::copy_file(SourcePath("tests/data/vorbis/tagged.flac"), p);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadFlacTags(d, p, cover));
  EXPECT_EQ(d.Artist, u"A/B");
  EXPECT_EQ(d.Title, u"T\u00EFtle");
  EXPECT_EQ(d.TrackNr, u"3/12");
  EXPECT_EQ(d.FileProperties.Samplerate, 8000);
  EXPECT_EQ(d.FileProperties.Duration, 1);
  EXPECT_EQ(d.FileProperties.Channels, u"mono");
  EXPECT_EQ(d.FileProperties.BitDepth, 16);
  EXPECT_EQ(d.FileProperties.TagVersion, u"VorbisComment");
  EXPECT_EQ(cover, FPng);
}

}  // namespace
