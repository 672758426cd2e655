// AIFF files: the COMM chunk with its 80-bit sample rate, the ID3 chunk read
// and written, and removal of a tag that lies before the sound data.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "test_riff_builders.h"
#include "vtnErrors.h"
#include "vtnFileAiff.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagData.h"
#include "vtnTagID3v2Class.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::test::riff;

namespace {

const TBytes kRate44100{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// Builds a COMM chunk body: channels in 2 bytes, frame count in 4 and bit depth in 2, all
// big-endian, then the 10 bytes of the rate, 18 bytes in all.
TBytes Comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, const TBytes& rate) {
  TBytes c;
  AppendBE(c, channels, 2);
  AppendBE(c, frames, 4);
  AppendBE(c, bits, 2);
  c.insert(c.end(), rate.begin(), rate.end());
  return c;
}

const TBytes kSound = Fill(3000);

// Wraps the chunks in a FORM container of the given type, so a test can also build a container
// that is not AIFF.
TBytes Aiff(const std::vector<TChunkDef>& chunks, const char* type = "AIFF") {
  return Container("FORM", type, chunks, true);
}

// Serializes a real ID3v2 tag holding the title; commentLength pads the comment with 'c' so tests
// can change the tag's size without changing its title.
TBytes Id3Tag(const std::u16string& title, std::size_t commentLength = 0) {
  TFileTagData d;
  d.Title = title;
  d.Comment = std::u16string(commentLength, u'c');
  TID3v2Tag tag;
  tag.SetTagData(d, nullptr);
  TBytes out;
  tag.SaveToStream(out);
  return out;
}

// Each call writes to the same a.aiff, so a test that calls it in a loop replaces the file every
// time.
fs::path Write(const TempDir& dir, const TBytes& bytes) {
  fs::path p = dir / "a.aiff";
  WriteBytes(p, bytes);
  return p;
}

// A failed load is reported through EXPECT_TRUE but does not stop the test; the title, empty then,
// is still returned.
std::u16string TitleOf(const fs::path& name) {
  TFileTagData d;
  TBytes cover;
  EXPECT_TRUE(LoadAiffTags(d, name, cover));
  return d.Title;
}

// The FORM size field at offset 4 must equal the file size less its 4-byte id and 4-byte size
// field, and this must hold after every save and removal.
void ExpectFormSize(const TBytes& f) { EXPECT_EQ(BE32(f.data() + 4), f.size() - 8); }

}  // namespace

TEST(AiffLoad, PropertiesFromTheCommonChunk) {
  TempDir dir;
  struct Case {
    const char* Name;
    TBytes Rate;
    std::uint32_t Frames;
    std::int64_t SsndSize;
    std::int32_t Duration, Samplerate;
  };
  // The cases expect these rates, like a rate of all zero bytes, to give zero for both duration
  // and sample rate rather than a nonsense value.
  const TBytes infinity{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  const TBytes huge{0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0};
  const TBytes tiny{0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0};
  // Duration is frames divided by rate: 441000 / 44100 = 10 s, and zero frames give 0 s.
  for (const Case& c : {Case{"44100", kRate44100, 441000, 1764008, 10, 44100},
                        Case{"ZeroFrames", kRate44100, 0, 1764008, 0, 44100},
                        Case{"InfiniteRate", infinity, 441000, 1764008, 0, 0},
                        Case{"ZeroRate", TBytes(10), 441000, 1764008, 0, 0},
                        Case{"HugeExponent", huge, 441000, 1764008, 0, 0},
                        Case{"TinyExponent", tiny, 441000, 1764008, 0, 0}}) {
    SCOPED_TRACE(c.Name);
    // The SSND chunk claims its size; the file holds only a little of it.
    const auto name = Write(dir, Aiff({{"COMM", Comm(2, c.Frames, 16, c.Rate)},
                                       {"SSND", Fill(100), true, c.SsndSize}}, "AIFC"));
    TAiffFile aiff;
    ASSERT_TRUE(aiff.LoadFromFile(name));
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadAiffTags(d, name, cover));
    EXPECT_EQ(d.FileProperties.Duration, c.Duration);
    EXPECT_EQ(d.FileProperties.Samplerate, c.Samplerate);
    EXPECT_EQ(d.FileProperties.Channels, u"stereo");
    EXPECT_EQ(d.FileProperties.BitDepth, 16);
    EXPECT_EQ(d.FileProperties.Encoder, u"");
    // The bit rate counts only the 100 bytes of sound the file really holds.
    EXPECT_EQ(d.FileProperties.Bitrate, 0);
  }
}

TEST(AiffLoad, BitRateFromTheSoundChunk) {
  TempDir dir;
  // 8000 frames a second over 1 s, 16000 bytes of sound: 128 kbit/s.
  const TBytes rate8000{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0};
  const auto name = Write(dir, Aiff({{"COMM", Comm(1, 8000, 16, rate8000)}, {"SSND", TBytes(16000)}}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadAiffTags(d, name, cover));
  EXPECT_EQ(d.FileProperties.Samplerate, 8000);
  EXPECT_EQ(d.FileProperties.Duration, 1);
  EXPECT_EQ(d.FileProperties.Bitrate, 128);
  EXPECT_EQ(d.FileProperties.Channels, u"mono");
  EXPECT_DOUBLE_EQ(Extended80ToDouble(kRate44100.data()), 44100.0);
}

TEST(AiffLoad, NotAnAiffFileOrNoCommonChunkDoesNotLoad) {
  TempDir dir;
  // The three files fail in turn on the form type, on a missing COMM chunk, and on a COMM chunk of
  // 12 bytes, shorter than the 18 that Comm builds; neither load nor save may touch any of them.
  for (const TBytes& bytes : {Aiff({{"COMM", Comm(1, 1, 16, kRate44100)}}, "8SVX"), Aiff({{"SSND", kSound}}),
                              Aiff({{"COMM", TBytes(12)}, {"SSND", kSound}})}) {
    const auto name = Write(dir, bytes);
    TFileTagData d;
    TBytes cover;
    EXPECT_FALSE(LoadAiffTags(d, name, cover));
    EXPECT_FALSE(SaveAiffTags(d, name, nullptr));
    EXPECT_EQ(ReadBytes(name), bytes);
  }
}

TEST(AiffSave, ATagBeforeTheSoundBecomesJunkAndTheNextSaveRewritesItsSuccessorInPlace) {
  TempDir dir;
  const auto name = Write(dir, Aiff({{"COMM", Comm(1, 1500, 16, kRate44100)}, {"ID3 ", Id3Tag(u"old")},
                                     {"SSND", kSound}}));
  // The SSND offset is recorded so the test can check that moving the tag away does not shift the
  // sound data.
  const std::size_t ssndAt = Find(ChunksOf(ReadBytes(name), true), "SSND")->Offset;
  TFileTagData d;
  d.Title = u"First";
  ASSERT_TRUE(SaveAiffTags(d, name, nullptr));
  TBytes after = ReadBytes(name);
  // The old tag's place turns into JUNK and the new tag goes after SSND, so nothing before the
  // sound has to move.
  EXPECT_EQ(IdsOf(after, true), (std::vector<std::string>{"COMM", "JUNK", "SSND", "ID3 "}));
  EXPECT_EQ(Find(ChunksOf(after, true), "SSND")->Offset, ssndAt);
  ExpectFormSize(after);
  EXPECT_EQ(TitleOf(name), u"First");

  // A longer title makes the tag grow; since the tag now lies after SSND, the save only touches
  // the tail and kSound stays byte for byte the same.
  d.Title = u"Second, longer";
  ASSERT_TRUE(SaveAiffTags(d, name, nullptr));
  after = ReadBytes(name);
  EXPECT_EQ(IdsOf(after, true), (std::vector<std::string>{"COMM", "JUNK", "SSND", "ID3 "}));
  EXPECT_EQ(Find(ChunksOf(after, true), "SSND")->Content, kSound);
  ExpectFormSize(after);
  EXPECT_EQ(TitleOf(name), u"Second, longer");
}

TEST(AiffSave, ATagAfterTheSoundKeepsItsPlaceAndTheChunksAfterItFollow) {
  TempDir dir;
  // The lowercase id "id3 " is also recognized as the tag; the save writes it back as "ID3 " in
  // the same place, with ANNO after it.
  const auto name = Write(dir, Aiff({{"COMM", Comm(1, 1500, 16, kRate44100)}, {"SSND", kSound},
                                     {"id3 ", Id3Tag(u"old", 1)}, {"ANNO", Fill(5)}}));
  TFileTagData d;
  d.Title = u"New";
  d.Comment = u"a longer comment than before";
  ASSERT_TRUE(SaveAiffTags(d, name, nullptr));
  TBytes after = ReadBytes(name);
  EXPECT_EQ(IdsOf(after, true), (std::vector<std::string>{"COMM", "SSND", "ID3 ", "ANNO"}));
  const auto chunks = ChunksOf(after, true);
  EXPECT_EQ(Find(chunks, "ANNO")->Content, Fill(5));
  EXPECT_EQ(Find(chunks, "ID3 ")->Size % 2, 0u);
  ExpectFormSize(after);
  EXPECT_EQ(TitleOf(name), u"New");

  // Removal drops the chunk from the tail, and ANNO moves up to follow SSND directly.
  ASSERT_TRUE(RemoveAiffTags(name));
  after = ReadBytes(name);
  EXPECT_EQ(IdsOf(after, true), (std::vector<std::string>{"COMM", "SSND", "ANNO"}));
  ExpectFormSize(after);
  EXPECT_EQ(TitleOf(name), u"");
}

TEST(AiffSave, AnOddTagGetsAClosingZeroAndAnOddLastChunkItsPad) {
  TempDir dir;
  const TBytes odd = Fill(2999);
  // The sound has an odd 2999 bytes and is the last chunk, so the tag appended after it depends on
  // the pad byte the save adds.
  const auto name = Write(dir, Aiff({{"COMM", Comm(1, 1500, 16, kRate44100)}, {"SSND", odd, false}}));
  // Each comment length saves the same file again, so every round rewrites a tag that the round
  // before left behind.
  for (std::size_t length : {0u, 1u, 2u}) {
    TFileTagData d;
    d.Title = u"T";
    d.Comment = std::u16string(length, u'x');
    ASSERT_TRUE(SaveAiffTags(d, name, nullptr));
    const TBytes after = ReadBytes(name);
    const auto chunks = ChunksOf(after, true);
    ASSERT_EQ(IdsOf(after, true), (std::vector<std::string>{"COMM", "SSND", "ID3 "}));
    EXPECT_EQ(Find(chunks, "SSND")->Content, odd);
    EXPECT_EQ(Find(chunks, "ID3 ")->Size % 2, 0u);
    ExpectFormSize(after);
    EXPECT_EQ(TitleOf(name), u"T");
  }
}

TEST(AiffRemove, ATagBeforeTheSoundIsReallyRemoved) {
  TempDir dir;
  const auto name = Write(dir, Aiff({{"COMM", Comm(1, 1500, 16, kRate44100)}, {"ID3 ", Id3Tag(u"old")},
                                     {"SSND", kSound}}));
  ASSERT_TRUE(RemoveAiffTags(name));
  const TBytes after = ReadBytes(name);
  // A tag in front of the sound becomes JUNK rather than being cut out, which leaves the SSND
  // bytes where they were.
  EXPECT_EQ(IdsOf(after, true), (std::vector<std::string>{"COMM", "JUNK", "SSND"}));
  EXPECT_EQ(Find(ChunksOf(after, true), "SSND")->Content, kSound);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadAiffTags(d, name, cover));
  EXPECT_FALSE(d.TagExists);
  EXPECT_EQ(d.Title, u"");
}

TEST(AiffSave, AnUnfinishedSoundChunkIsRefusedAndTheFileLeftAlone) {
  TempDir dir;
  // SSND claims 0x80000000 bytes, far more than the file holds; load, save and remove are all
  // checked against the message "invalid chunk size in file".
  const TBytes bytes = Aiff({{"COMM", Comm(1, 1500, 16, kRate44100)}, {"ID3 ", Id3Tag(u"old")},
                             {"SSND", kSound, true, 0x80000000}});
  ExpectChangesRefused({LoadAiffTags, SaveAiffTags, RemoveAiffTags}, Write(dir, bytes), u"old",
                       {"invalid chunk size in file"});
}

// A chunk in front of the sound data whose size reaches past the end of the
// file may hold the sound: the save refuses instead of cutting it off.
TEST(AiffSave, AChunkBeforeTheSoundThatReachesPastTheEndIsRefusedAndTheFileLeftAlone) {
  TempDir dir;
  TBytes hidden = Bytes("SSND");
  // Appends the nested SSND size in big-endian order: 3000 gives 0x00, 0x00, 0x0B, 0xB8.
  for (int shift : {24, 16, 8, 0}) hidden.push_back(static_cast<std::uint8_t>(kSound.size() >> shift));
  hidden.insert(hidden.end(), kSound.begin(), kSound.end());
  // The APPL chunk claims 0x40000000 bytes, so a save that trusted this size would treat
  // everything after its header, the hidden sound included, as part of APPL.
  const TBytes bytes = Aiff({{"COMM", Comm(1, 1500, 16, kRate44100)}, {"ID3 ", Id3Tag(u"old")},
                             {"APPL", hidden, true, 0x40000000}});
  ExpectChangesRefused({LoadAiffTags, SaveAiffTags, RemoveAiffTags}, Write(dir, bytes), u"old",
                       {"reaches past the end of the file"});
}

TEST(AiffLoad, TheSampleThroughTheFront) {
  TempDir dir;
  const fs::path name = dir / "copy.aiff";
  // The test works on a copy, so the save below never changes the shared sample.
  fs::copy_file(SourcePath("samples/sample.aiff"), name);
  TFileTagData d;
  TBytes cover;
  // This goes through the format-independent entry points, so it also checks that the AIFF file is
  // routed to the AIFF code.
  ASSERT_TRUE(LoadTagsFromFile(d, name, &cover, true));
  EXPECT_EQ(d.Title, u"Wiegenlied f\u00FCr Lena");
  EXPECT_EQ(d.FileProperties.Samplerate, 8000);
  EXPECT_EQ(d.FileProperties.Duration, 1);
  EXPECT_EQ(d.CoverImageProperties.ImageType, citPng);
  d.Album = u"Neue Nachtmusik";
  ASSERT_TRUE(SaveTagsToFile(d, name));
  // The save writes the tag as ID3v2.3 and records that version in the caller's data.
  EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.3");
  TFileTagData back;
  // Reloading checks that the new album was stored while the title and the PNG cover survived the
  // rewrite.
  ASSERT_TRUE(LoadTagsFromFile(back, name, &cover, true));
  EXPECT_EQ(back.Album, u"Neue Nachtmusik");
  EXPECT_EQ(back.Title, u"Wiegenlied f\u00FCr Lena");
  EXPECT_EQ(back.CoverImageProperties.ImageType, citPng);
}
