// DSF files: the properties of the DSD and fmt chunks, the ID3v2 tag at the
// metadata pointer, and pointers that must not lead into the sample data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "TestSupport.h"
#include "test_riff_builders.h"
#include "vtnErrors.h"
#include "vtnFileDsf.h"
#include "vtnTagData.h"
#include "vtnTagID3v2Class.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// Sample bytes in every data chunk that Dsf builds, each valued 0x69 + i.
const std::size_t kSamples = 1000;

// DSD chunk, 52-byte fmt chunk, data chunk of kSamples bytes, then the tag.
TBytes Dsf(std::uint32_t frequency, std::uint64_t sampleCount, const TBytes& tag = {}, std::uint64_t dataSize = 0,
           std::int64_t pointer = -1) {
  // The DSD chunk holds the file size at offset 12 and the metadata pointer at offset 20; both are
  // written as zero here and patched once the tag has been appended.
  TBytes f = Bytes("DSD ");
  AppendLE(f, 28, 8);
  AppendLE(f, 0, 8);
  AppendLE(f, 0, 8);
  const TBytes fmt = Bytes("fmt ");
  f.insert(f.end(), fmt.begin(), fmt.end());
  // 52 is the 12-byte chunk header plus the nine 4- or 8-byte fields below.
  AppendLE(f, 52, 8);
  AppendLE(f, 1, 4);  // version
  AppendLE(f, 0, 4);  // DSD raw
  AppendLE(f, 2, 4);  // stereo
  AppendLE(f, 2, 4);
  AppendLE(f, frequency, 4);
  AppendLE(f, 1, 4);
  AppendLE(f, sampleCount, 8);
  AppendLE(f, 4096, 4);
  AppendLE(f, 0, 4);
  const TBytes data = Bytes("data");
  f.insert(f.end(), data.begin(), data.end());
  // A dataSize of 0 stores the real size, 12 + 1000 = 1012; any other value lets a test claim more
  // data than the file holds.
  AppendLE(f, dataSize != 0 ? dataSize : 12 + kSamples, 8);
  for (std::size_t i = 0; i < kSamples; ++i) f.push_back(static_cast<std::uint8_t>(0x69 + i));
  const std::size_t tagAt = f.size();
  f.insert(f.end(), tag.begin(), tag.end());
  PutLE(f.data() + 12, f.size(), 8);
  // An explicit pointer wins even when it is wrong; otherwise the pointer is 0 without a tag, or
  // the offset where the tag starts.
  PutLE(f.data() + 20, pointer >= 0 ? static_cast<std::uint64_t>(pointer) : tag.empty() ? 0 : tagAt, 8);
  return f;
}

// 28 + 52 + 12 + 1000 = 1092, where Dsf puts any tag and where a save must put a new one.
constexpr std::size_t kTagAt = 28 + 52 + 12 + kSamples;

TBytes Id3Tag(const std::u16string& title) {
  TFileTagData d;
  d.Title = title;
  TID3v2Tag tag;
  tag.SetTagData(d, nullptr);
  TBytes out;
  tag.SaveToStream(out);
  return out;
}

fs::path Write(const TempDir& dir, const TBytes& bytes) {
  fs::path p = dir / "a.dsf";
  WriteBytes(p, bytes);
  return p;
}

}  // namespace

TEST(DsfLoad, PropertiesAndTheTagAtThePointer) {
  TempDir dir;
  // Duration 10 is 28224000 / 2822400; 5645 matches 2822400 Hz × 2 channels × 1 bit = 5644.8
  // kbit/s, rounded. 7056012 claims far more data than the file holds.
  const auto name = Write(dir, Dsf(2822400, 28224000, Id3Tag(u"Dsd title"), 7056012));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadDsfTags(d, name, cover));
  EXPECT_EQ(d.FileProperties.Duration, 10);
  EXPECT_EQ(d.FileProperties.Bitrate, 5645);
  EXPECT_EQ(d.FileProperties.Channels, u"stereo");
  EXPECT_EQ(d.FileProperties.Encoder, u"DSD raw");
  EXPECT_EQ(d.FileProperties.Samplerate, 2822400);
  EXPECT_EQ(d.FileProperties.BitDepth, 1);
  EXPECT_EQ(d.FileProperties.FileSize, static_cast<std::int64_t>(fs::file_size(name)));
  // The data chunk claims more than the file holds: its end is unknown, so
  // the pointer is not trusted.
  EXPECT_EQ(d.Title, u"");

  // With the true data size, the pointer is trusted and the tag is read.
  WriteBytes(name, Dsf(2822400, 28224000, Id3Tag(u"Dsd title")));
  ASSERT_TRUE(LoadDsfTags(d, name, cover));
  EXPECT_TRUE(d.TagExists);
  EXPECT_EQ(d.Title, u"Dsd title");
  EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.3");
  EXPECT_EQ(d.FileProperties.Duration, 10);
}

TEST(DsfLoad, ZeroDivisorsAndForeignFiles) {
  TempDir dir;
  // A zero frequency or a zero sample count must give zero duration and bit rate, with no division
  // by zero.
  for (auto [frequency, count] : {std::pair<std::uint32_t, std::uint64_t>{0, 1000}, {2822400, 0}}) {
    const auto name = Write(dir, Dsf(frequency, count));
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadDsfTags(d, name, cover));
    EXPECT_EQ(d.FileProperties.Duration, 0);
    EXPECT_EQ(d.FileProperties.Bitrate, 0);
  }
  TBytes notDsf = Dsf(2822400, 1000);
  // A DSD size of 30 makes the file foreign, so all three routines return false rather than throw,
  // and neither the record nor the file changes.
  PutLE(notDsf.data() + 4, 30, 8);
  const auto name = Write(dir, notDsf);
  TFileTagData d;
  d.Title = u"kept";
  TBytes cover;
  EXPECT_FALSE(LoadDsfTags(d, name, cover));
  EXPECT_EQ(d.Title, u"kept");
  EXPECT_FALSE(SaveDsfTags(d, name, nullptr));
  EXPECT_FALSE(RemoveDsfTags(name));
  EXPECT_EQ(ReadBytes(name), notDsf);
}

TEST(DsfSave, AppendsThenRewritesThenRemovesGivingBackTheOldFile) {
  TempDir dir;
  const TBytes plain = Dsf(2822400, 1000);
  const auto name = Write(dir, plain);
  TFileTagData d;
  d.Title = u"One";
  ASSERT_TRUE(SaveDsfTags(d, name, nullptr));
  TBytes after = ReadBytes(name);
  EXPECT_EQ(LE64(after.data() + 20), kTagAt);
  EXPECT_EQ(LE64(after.data() + 12), after.size());
  // Only the DSD header differs before the appended tag.
  EXPECT_TRUE(std::equal(plain.begin() + 28, plain.end(), after.begin() + 28));

  TFileTagData back;
  TBytes cover;
  ASSERT_TRUE(LoadDsfTags(back, name, cover));
  EXPECT_EQ(back.Title, u"One");

  // A shorter tag replaces the old one at the pointer; the file shrinks.
  d.Title = u"A much longer title than before";
  // The long tag goes first, so the short one must truncate the file rather than leave the old
  // tail behind.
  ASSERT_TRUE(SaveDsfTags(d, name, nullptr));
  d.Title = u"2";
  ASSERT_TRUE(SaveDsfTags(d, name, nullptr));
  after = ReadBytes(name);
  EXPECT_EQ(LE64(after.data() + 12), after.size());
  EXPECT_EQ(after.size(), kTagAt + Id3Tag(u"2").size());
  ASSERT_TRUE(LoadDsfTags(back, name, cover));
  EXPECT_EQ(back.Title, u"2");

  // Removal restores the original bytes, pointer 0 included; a second removal changes nothing.
  ASSERT_TRUE(RemoveDsfTags(name));
  EXPECT_EQ(ReadBytes(name), plain);
  ASSERT_TRUE(RemoveDsfTags(name));
  EXPECT_EQ(ReadBytes(name), plain);
}

TEST(DsfSave, APointerIntoTheSamplesOrOutsideTheFileIsRefused) {
  TempDir dir;
  const TBytes tag = Id3Tag(u"t");
  // 40 lies inside the fmt chunk, kTagAt - 1 is the last sample byte, and 2^40 is past the end of
  // the file.
  for (std::int64_t pointer : {std::int64_t{40}, std::int64_t{kTagAt - 1}, std::int64_t{1} << 40}) {
    SCOPED_TRACE(pointer);
    const TBytes bytes = Dsf(2822400, 1000, tag, 0, pointer);
    riff::ExpectChangesRefused({LoadDsfTags, SaveDsfTags, RemoveDsfTags}, Write(dir, bytes), u"",
                               {"Incorrect file format."});
  }
}

TEST(DsfSave, ATagFollowedByOtherBytesIsReadByItsOwnSize) {
  TempDir dir;
  TBytes tag = Id3Tag(u"Own size");
  // The stray bytes after the tag must not be read as part of it.
  tag.push_back('x');
  tag.push_back('y');
  const auto name = Write(dir, Dsf(2822400, 1000, tag));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadDsfTags(d, name, cover));
  EXPECT_EQ(d.Title, u"Own size");
}

TEST(DsfRemove, ADamagedFileWithoutTagIsLeftAlone) {
  TempDir dir;
  TBytes bytes = Dsf(2822400, 1000);
  // With pointer 0 there is no tag, so removal succeeds without writing, while a save still
  // throws.
  std::memcpy(bytes.data() + 28, "fmX ", 4);
  const auto name = Write(dir, bytes);
  EXPECT_TRUE(RemoveDsfTags(name));
  EXPECT_EQ(ReadBytes(name), bytes);
  TFileTagData d;
  EXPECT_THROW(SaveDsfTags(d, name, nullptr), ETagError);
  EXPECT_EQ(ReadBytes(name), bytes);
}
