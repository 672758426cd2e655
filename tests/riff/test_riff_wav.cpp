// WAV files: the fmt chunk's properties, the LIST INFO and ID3 chunks read
// and written, where a save puts each chunk, and damaged chunk lists that
// must neither lose audio nor be refused.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "test_riff_builders.h"
#include "vtnErrors.h"
#include "vtnFileWav.h"
#include "vtnRiffChunks.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagData.h"
#include "vtnTagID3v2Class.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::test::riff;

namespace {

// Builds the 16-byte fmt content; the byte rate is passed apart from rate and bits so a test can
// make it disagree, while block align is derived as channels × bits / 8.
TBytes Fmt(std::uint16_t code, std::uint16_t channels, std::uint32_t rate, std::uint32_t byteRate,
           std::uint16_t bits) {
  TBytes f;
  AppendLE(f, code, 2);
  AppendLE(f, channels, 2);
  AppendLE(f, rate, 4);
  AppendLE(f, byteRate, 4);
  AppendLE(f, static_cast<std::uint16_t>(channels * bits / 8), 2);
  AppendLE(f, bits, 2);
  return f;
}

// Mono, 8000 Hz, 16-bit, so the byte rate is 16000 and kAudio's 4000 bytes last a quarter second.
TBytes PcmFmt() { return Fmt(1, 1, 8000, 16000, 16); }

// Builds LIST content: the INFO form type, then for each item its id, a 32-bit size counting the
// value's bytes including any NUL the caller puts in the string, the value, and a pad byte after
// odd values that the size does not count.
TBytes Info(const std::vector<std::pair<std::string, std::string>>& items) {
  TBytes out = Bytes("INFO");
  for (const auto& [id, value] : items) {
    const TBytes i = Bytes(id);
    out.insert(out.end(), i.begin(), i.end());
    AppendLE(out, value.size(), 4);
    out.insert(out.end(), value.begin(), value.end());
    if (value.size() % 2) out.push_back(0);
  }
  return out;
}

TBytes Id3Tag(const std::u16string& title) {
  TFileTagData d;
  d.Title = title;
  TID3v2Tag tag;
  tag.SetTagData(d, nullptr);
  TBytes out;
  tag.SaveToStream(out);
  return out;
}

TBytes Wav(const std::vector<TChunkDef>& chunks) { return Container("RIFF", "WAVE", chunks, false); }

fs::path Write(const TempDir& dir, const TBytes& bytes) {
  fs::path p = dir / "a.wav";
  WriteBytes(p, bytes);
  return p;
}

// Saves the global WriteTagsOptions on construction and puts them back on destruction, so a test
// that changes them hands later tests the earlier values.
struct TWavOptions {
  TWriteTagsOptions Saved = WriteTagsOptions;
  ~TWavOptions() { WriteTagsOptions = Saved; }
};

// 4000 bytes is an even count, so the data chunk needs no pad byte.
const TBytes kAudio = Fill(4000);

// The RIFF size field must equal the file size less the 8-byte RIFF header.
void ExpectRiffSize(const TBytes& f) { EXPECT_EQ(LE32(f.data() + 4), f.size() - 8); }

}  // namespace

// One fmt content and one data size, with the properties a load must report; the data chunk holds
// DataSize zero bytes.
struct TWavPropertyCase {
  const char* Name;
  TBytes FmtContent;
  std::size_t DataSize;
  std::int32_t Duration, Bitrate, Samplerate, BitDepth;
  const char16_t* Channels;
  const char16_t* Encoder;
};

void PrintTo(const TWavPropertyCase& c, std::ostream* os) { *os << c.Name; }

class WavProperties : public ::testing::TestWithParam<TWavPropertyCase> {};

TEST_P(WavProperties, FromTheFmtAndDataChunks) {
  const auto& c = GetParam();
  TempDir dir;
  const auto name = Write(dir, Wav({{"fmt ", c.FmtContent}, {"data", TBytes(c.DataSize)}}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadWavTags(d, name, cover));
  EXPECT_EQ(d.FileProperties.Duration, c.Duration);
  EXPECT_EQ(d.FileProperties.Bitrate, c.Bitrate);
  EXPECT_EQ(d.FileProperties.Samplerate, c.Samplerate);
  EXPECT_EQ(d.FileProperties.BitDepth, c.BitDepth);
  EXPECT_EQ(d.FileProperties.Channels, c.Channels);
  EXPECT_EQ(d.FileProperties.Encoder, c.Encoder);
  EXPECT_EQ(d.FileProperties.FileSize, static_cast<std::int64_t>(fs::file_size(name)));
  EXPECT_FALSE(d.TagExists);
  EXPECT_EQ(d.FileProperties.TagVersion, u"");
}

// Extensible fmt: 6 channels at 48000 Hz in 32-bit containers, byte rate 1,152,000; validBits, the
// channel mask, subFormat and the 14 bytes of rest make up the 22 extra bytes that the cbSize
// field announces.
TBytes Extensible(std::uint16_t subFormat, std::uint16_t validBits) {
  TBytes f = Fmt(0xFFFE, 6, 48000, 48000 * 6 * 4, 32);
  AppendLE(f, 22, 2);
  AppendLE(f, validBits, 2);
  AppendLE(f, 0x3F, 4);
  AppendLE(f, subFormat, 2);
  const TBytes rest{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

// Pcm8000Mono: 24000 / 16000 = 1.5 s gives 2, and 16000 × 8 = 128 kbit/s. ExtensibleFloat: no data
// gives duration 0, 1152000 × 8 = 9216 kbit/s, and the bit depth is the 24 valid bits, not the
// 32-bit container. UnknownCodec: 4000 / 2000 = 2 s, 16 kbit/s, and an empty encoder name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavProperties,
    ::testing::Values(
        // 10.5 s rounds to the even 10; 1411.2 kbit/s to 1411.
        TWavPropertyCase{"Pcm44100Stereo", Fmt(1, 2, 44100, 176400, 16), 1852200, 10, 1411, 44100, 16, u"stereo",
                         u"PCM/uncompressed"},
        TWavPropertyCase{"Pcm8000Mono", PcmFmt(), 24000, 2, 128, 8000, 16, u"mono", u"PCM/uncompressed"},
        TWavPropertyCase{"ExtensibleFloat", Extensible(3, 24), 0, 0, 9216, 48000, 24, u"multichannel",
                         u"PCM/float/uncompressed"},
        TWavPropertyCase{"UnknownCodec", Fmt(0x55AA, 2, 8000, 2000, 4), 4000, 2, 16, 8000, 4, u"stereo", u""},
        // A byte rate of 0 gives no duration and no bit rate, and still loads.
        TWavPropertyCase{"ZeroByteRate", Fmt(1, 2, 0, 0, 16), 100, 0, 0, 0, 16, u"stereo", u"PCM/uncompressed"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each is refused in turn: a RIFF of type AVI, a WAVE without a fmt chunk, a fmt chunk of 10 bytes
// (shorter than the 16 Fmt writes), and a file holding only the four id bytes.
TEST(WavLoad, NotAWaveFileOrNoFormatChunkDoesNotLoad) {
  TempDir dir;
  for (const TBytes& bytes : {Container("RIFF", "AVI ", {{"fmt ", PcmFmt()}}, false), Wav({{"data", kAudio}}),
                              Wav({{"fmt ", TBytes(10)}, {"data", kAudio}}), Bytes("RIFF")}) {
    const auto name = Write(dir, bytes);
    TFileTagData d;
    TBytes cover;
    EXPECT_FALSE(LoadWavTags(d, name, cover));
  }
}

TEST(WavLoad, InfoFieldsAndTheId3ChunkTakesPrecedence) {
  TempDir dir;
  // Trailing NULs and spaces are stripped on reading, so "Art  \0" becomes Art; the 5-byte Tool
  // value gets a pad byte.
  const TBytes info = Info({{"INAM", std::string("Abc\0", 4)},
                            {"IART", std::string("Art  \0", 6)},
                            {"ITRK", std::string("7\0", 2)},
                            {"ICOP", std::string("Label\0", 6)},
                            {"ISFT", std::string("Tool\0", 5)}});
  const auto name = Write(dir, Wav({{"fmt ", PcmFmt()}, {"LIST", info}, {"data", kAudio}}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadWavTags(d, name, cover));
  EXPECT_EQ(d.Title, u"Abc");
  EXPECT_EQ(d.Artist, u"Art");
  EXPECT_EQ(d.TrackNr, u"7");
  EXPECT_EQ(d.LabelTitle, u"Label");
  // A LIST INFO on its own does not set TagExists, but it does name the tag version.
  EXPECT_FALSE(d.TagExists);
  EXPECT_EQ(d.FileProperties.TagVersion, u"LIST INFO");

  // An upper-case ID3 chunk is read; its fields win over the list's.
  WriteBytes(name, Wav({{"fmt ", PcmFmt()}, {"LIST", info}, {"data", kAudio}, {"ID3 ", Id3Tag(u"Tagged")}}));
  // The ID3 chunk replaces the list's fields as a whole: the artist comes back empty even though
  // the list has one.
  ASSERT_TRUE(LoadWavTags(d, name, cover));
  EXPECT_TRUE(d.TagExists);
  EXPECT_EQ(d.Title, u"Tagged");
  EXPECT_EQ(d.Artist, u"");
  EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.3/LIST INFO");
  EXPECT_EQ(d.FileProperties.Samplerate, 8000);
}

TEST(WavLoad, TheSamplesThroughTheFront) {
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, SourcePath("samples/sample.wav"), nullptr, true));
  EXPECT_EQ(d.Title, u"Morning Light");
  EXPECT_EQ(d.Artist, u"The Quiet Hours");
  EXPECT_EQ(d.LabelTitle, u"Quiet Hours Music");
  EXPECT_EQ(d.FileProperties.Duration, 1);
  EXPECT_EQ(d.FileProperties.Samplerate, 8000);
  ASSERT_TRUE(LoadTagsFromFile(d, SourcePath("samples/sample-id3.wav"), nullptr, true));
  EXPECT_EQ(d.Title, u"Caf\u00E9 Lumi\u00E8re");
  EXPECT_EQ(d.TrackNr, u"4/9");
  EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.3/LIST INFO");
  EXPECT_EQ(d.FileProperties.BitDepth, 8);
}

TEST(WavInfo, EncodingWritesTheTableThenKeepsUnknownSubChunks) {
  TWavFile wav;
  // INFOTagStream holds the list without its INFO form type, hence the offset of 4.
  const TBytes old = Info({{"INAM", std::string("Old\0", 4)}, {"ISFT", std::string("Lavf\0", 5)},
                           {"itrk", std::string("9\0", 2)}});
  wav.INFOTagStream.assign(old.begin() + 4, old.end());
  TFileTagData d;
  d.Title = u"Abc";
  d.Artist = u"Ab  ";
  d.TrackNr = u"4";
  d.Comment = u"   ";
  // Expected: the known ids in table order IART, INAM, ITRK and itrk, each value trimmed and
  // NUL-ended; the all-space comment is left out, the old INAM is replaced, and the unknown ISFT
  // is kept as it was, after them.
  wav.EcodeTagToINFO(d);
  const TBytes expected = Info({{"IART", std::string("Ab\0", 3)},
                                {"INAM", std::string("Abc\0", 4)},
                                {"ITRK", std::string("4\0", 2)},
                                {"itrk", std::string("4\0", 2)},
                                {"ISFT", std::string("Lavf\0", 5)}});
  EXPECT_EQ(wav.INFOTagStream, TBytes(expected.begin() + 4, expected.end()));

  TFileTagData back;
  wav.DecodeTagFromINFO(back);
  EXPECT_EQ(back.Title, u"Abc");
  EXPECT_EQ(back.Artist, u"Ab");
  EXPECT_EQ(back.TrackNr, u"4");
}

// Other taggers' ids (IPRT for the track, ITCH, IMUS): read where the field
// is blank (ours win), kept in their place with the field's value by a save,
// byte for byte when they show it already, dropped when it is cleared.
TEST(WavInfo, OtherTaggersIdsAreReadAndKeptInStep) {
  TWavFile wav;
  const TBytes old = Info({{"IPRT", std::string("6\0", 2)},
                           {"ITCH", std::string("Enc \0", 5)},
                           {"IMUS", std::string("Comp\0", 5)},
                           {"ISFT", std::string("Lavf\0", 5)}});
  wav.INFOTagStream.assign(old.begin() + 4, old.end());
  TFileTagData d;
  // IPRT, ITCH and IMUS fill the blank track, encoder and composer; the space after Enc is
  // trimmed.
  wav.DecodeTagFromINFO(d);
  EXPECT_EQ(d.TrackNr, u"6");
  EXPECT_EQ(d.EncodedBy, u"Enc");
  EXPECT_EQ(d.Composer, u"Comp");

  TWavFile both;
  const TBytes withOurs = Info({{"IPRT", std::string("6\0", 2)}, {"ITRK", std::string("7\0", 2)}});
  both.INFOTagStream.assign(withOurs.begin() + 4, withOurs.end());
  TFileTagData b;
  both.DecodeTagFromINFO(b);
  // ITRK is present, so its 7 wins over IPRT's 6.
  EXPECT_EQ(b.TrackNr, u"7");

  d.TrackNr = u"8/9";
  d.Composer = u"";
  // Traced: the table writes ITRK and itrk with 8/9, IPRT takes the new track in its old place,
  // ITCH stays byte for byte because Enc matches, IMUS goes with the cleared composer, and ISFT is
  // kept.
  wav.EcodeTagToINFO(d);
  const TBytes expected = Info({{"ITRK", std::string("8/9\0", 4)},
                                {"itrk", std::string("8/9\0", 4)},
                                {"IPRT", std::string("8/9\0", 4)},
                                {"ITCH", std::string("Enc \0", 5)},
                                {"ISFT", std::string("Lavf\0", 5)}});
  EXPECT_EQ(wav.INFOTagStream, TBytes(expected.begin() + 4, expected.end()));
}

TEST(WavInfo, ADamagedListIsReadAsFarAsItGoes) {
  TWavFile wav;
  TBytes s = Info({{"INAM", std::string("Abc\0", 4)}});
  s.erase(s.begin(), s.begin() + 4);
  // An IART sub-chunk whose size runs far past the three bytes that follow it.
  const TBytes tail = Bytes("IART\xFF\xFF\xFF\x7F" "abc");
  s.insert(s.end(), tail.begin(), tail.end());
  wav.INFOTagStream = s;
  TFileTagData d;
  wav.DecodeTagFromINFO(d);
  EXPECT_EQ(d.Title, u"Abc");
  EXPECT_EQ(d.Artist, u"");
  wav.EcodeTagToINFO(d);
  // Re-encoding keeps only the intact part: the 8-byte INAM header plus Abc and its NUL, 12 bytes
  // in all. The damaged tail is dropped and nothing is written for the empty artist.
  EXPECT_EQ(wav.INFOTagStream, TBytes(s.begin(), s.begin() + 12));
}

// The chunks before a save, the list-before-ID3 setting, and the chunk ids expected after the
// save.
struct TSaveLayoutCase {
  const char* Name;
  std::vector<TChunkDef> Before;
  bool InfoBeforeId3;
  std::vector<std::string> After;
};

void PrintTo(const TSaveLayoutCase& c, std::ostream* os) { *os << c.Name; }

class WavSaveLayout : public ::testing::TestWithParam<TSaveLayoutCase> {};

// Where each chunk goes, and that the audio never moves and stays whole.
TEST_P(WavSaveLayout, ChunksGoWhereTheSettingsSayAndTheAudioStays) {
  const auto& c = GetParam();
  TWavOptions options;
  // The options object puts this setting back when the test ends.
  WriteTagsOptions.SaveWavListInfoChunkBeforeId3Chunk = c.InfoBeforeId3;
  TempDir dir;
  const TBytes before = Wav(c.Before);
  const auto name = Write(dir, before);
  // Read leniently, because one case has a trailing chunk that reaches past the end; the data
  // offset found here must survive the save unchanged.
  const auto dataBefore = *Find(ChunksOf(before, false, true), "data");

  TFileTagData d;
  d.Title = u"New title";
  d.Artist = u"Someone";
  ASSERT_TRUE(SaveWavTags(d, name, nullptr));
  const TBytes after = ReadBytes(name);
  EXPECT_EQ(IdsOf(after, false), c.After);
  ExpectRiffSize(after);
  const auto chunks = ChunksOf(after, false);
  const auto* data = Find(chunks, "data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->Offset, dataBefore.Offset);
  EXPECT_EQ(data->Content, kAudio);

  TFileTagData back;
  TBytes cover;
  ASSERT_TRUE(LoadWavTags(back, name, cover));
  EXPECT_EQ(back.Title, u"New title");
  EXPECT_EQ(back.Artist, u"Someone");
  EXPECT_EQ(back.FileProperties.TagVersion, u"ID3v2.3/LIST INFO");
  // The title is cleared and then decoded from the LIST alone, because the loaded title could have
  // come from the ID3 chunk.
  back.Title = u"";
  TWavFile wav;
  ASSERT_TRUE(wav.LoadFromFile(name));
  wav.DecodeTagFromINFO(back);
  EXPECT_EQ(back.Title, u"New title");
}

const TBytes kInfo = Info({{"INAM", std::string("Old\0", 4)}});

// A tag chunk before the data becomes JUNK, so the audio keeps its offset. New tags go into a
// lower-case id3 chunk even when the old one was ID3, and the LIST comes after it unless the
// setting puts the list first. The last case's JUNK claims 5000 bytes but holds 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavSaveLayout,
    ::testing::Values(
        TSaveLayoutCase{"ListBeforeDataBecomesJunk",
                        {{"fmt ", PcmFmt()}, {"LIST", kInfo}, {"data", kAudio}},
                        false,
                        {"fmt ", "JUNK", "data", "id3 ", "LIST"}},
        TSaveLayoutCase{"TagsAfterData", {{"fmt ", PcmFmt()}, {"data", kAudio}, {"LIST", kInfo}, {"id3 ", Id3Tag(u"x")}},
                        false, {"fmt ", "data", "id3 ", "LIST"}},
        TSaveLayoutCase{"TagsAfterDataListFirst",
                        {{"fmt ", PcmFmt()}, {"data", kAudio}, {"LIST", kInfo}, {"id3 ", Id3Tag(u"x")}},
                        true,
                        {"fmt ", "data", "LIST", "id3 "}},
        TSaveLayoutCase{"Id3BeforeDataBecomesJunk",
                        {{"fmt ", PcmFmt()}, {"ID3 ", Id3Tag(u"old")}, {"data", kAudio}, {"LIST", kInfo}},
                        false,
                        {"fmt ", "JUNK", "data", "id3 ", "LIST"}},
        TSaveLayoutCase{"Id3KeepsItsPlaceBeforeAnotherChunk",
                        {{"fmt ", PcmFmt()}, {"data", kAudio}, {"id3 ", Id3Tag(u"a much longer old title")},
                         {"cue ", Fill(11)}},
                        false,
                        {"fmt ", "data", "id3 ", "cue ", "LIST"}},
        // The zero-size chunk is an empty chunk; the chunks after it stay.
        TSaveLayoutCase{"ZeroSizeChunkInTheMiddle",
                        {{"fmt ", PcmFmt()}, {"fact", {}}, {"data", kAudio}, {"smpl", Fill(6)}},
                        false,
                        {"fmt ", "fact", "data", "smpl", "id3 ", "LIST"}},
        // An incomplete trailing chunk is dropped.
        TSaveLayoutCase{"IncompleteTrailingChunk",
                        {{"fmt ", PcmFmt()}, {"data", kAudio}, {"JUNK", Fill(10), true, 5000}},
                        false,
                        {"fmt ", "data", "id3 ", "LIST"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The new ID3 chunk of a file without one goes to the end.
TEST(WavSave, AnEmptyRecordRemovesTheListAndKeepsTheOtherChunks) {
  // An empty record drops the LIST yet still gets an id3 chunk; the 3-byte bext keeps its content.
  TempDir dir;
  const auto name = Write(dir, Wav({{"fmt ", PcmFmt()}, {"data", kAudio}, {"LIST", kInfo}, {"bext", Fill(3)}}));
  TFileTagData d;
  ASSERT_TRUE(SaveWavTags(d, name, nullptr));
  const TBytes after = ReadBytes(name);
  EXPECT_EQ(IdsOf(after, false), (std::vector<std::string>{"fmt ", "data", "bext", "id3 "}));
  EXPECT_EQ(Find(ChunksOf(after, false), "bext")->Content, Fill(3));
}

TEST(WavSave, ALastChunkOfOddSizeWithoutItsPadByteGainsIt) {
  TempDir dir;
  const TBytes odd = Fill(4001);
  // Pad false leaves the 4001-byte data chunk without a pad byte at the end of the file; strict
  // ChunksOf rejects the result unless the save adds one before the id3 chunk.
  const auto name = Write(dir, Wav({{"fmt ", PcmFmt()}, {"data", odd, false}}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadWavTags(d, name, cover));
  d.Title = u"T";
  ASSERT_TRUE(SaveWavTags(d, name, nullptr));
  const TBytes after = ReadBytes(name);
  EXPECT_EQ(IdsOf(after, false), (std::vector<std::string>{"fmt ", "data", "id3 ", "LIST"}));
  EXPECT_EQ(Find(ChunksOf(after, false), "data")->Content, odd);
  ExpectRiffSize(after);

  // Removal must keep that pad byte too, or the strict reading below fails at the file's end.
  ASSERT_TRUE(RemoveWavTags(name));
  const TBytes removed = ReadBytes(name);
  EXPECT_EQ(IdsOf(removed, false), (std::vector<std::string>{"fmt ", "data"}));
  EXPECT_EQ(Find(ChunksOf(removed, false), "data")->Content, odd);
}

TEST(WavSave, AnUnfinishedDataChunkIsRefusedAndTheFileLeftAlone) {
  TempDir dir;
  // The data chunk claims 0xFFFFFFFF, 0 or 9000 bytes against the 4000 it holds. Each file still
  // loads with the list's title Old, yet save and remove throw an error naming the problem and the
  // file.
  for (std::int64_t claimed : {std::int64_t{0xFFFFFFFF}, std::int64_t{0}, std::int64_t{9000}}) {
    const TBytes bytes = Wav({{"fmt ", PcmFmt()}, {"LIST", kInfo}, {"data", kAudio, true, claimed}});
    SCOPED_TRACE(claimed);
    ExpectChangesRefused({LoadWavTags, SaveWavTags, RemoveWavTags}, Write(dir, bytes), u"Old",
                         {"incorrect \"data\" wave chunk", "a.wav"});
  }
}

// A damaged size field in front of the data chunk makes a chunk that runs to
// the end of the file and holds the audio; cutting it off as an incomplete
// trailing chunk would leave a file without sound (found by fuzz_riff).
TEST(WavSave, AChunkBeforeTheDataThatReachesPastTheEndIsRefusedAndTheFileLeftAlone) {
  TempDir dir;
  TBytes hidden = Bytes("data");
  // kAudio's size as a 4-byte little-endian field, so the content built here is a complete data
  // chunk.
  for (int shift : {0, 8, 16, 24}) hidden.push_back(static_cast<std::uint8_t>(kAudio.size() >> shift));
  hidden.insert(hidden.end(), kAudio.begin(), kAudio.end());
  // The chunk after the LIST claims a size far beyond the file, so the hidden data chunk and its
  // audio lie inside it.
  const TBytes bytes = Wav({{"fmt ", PcmFmt()}, {"LIST", kInfo}, {std::string("\0\x08\0L", 4), hidden, true, 0x92545349}});
  ExpectChangesRefused({LoadWavTags, SaveWavTags, RemoveWavTags}, Write(dir, bytes), u"Old",
                       {"reaches past the end of the file", "a.wav"});
}

// After the data, a chunk that reaches past the end is cut off by a save;
// but never the format chunk, without which the file is no longer one (a
// file with the data first and the format last, found by fuzz_riff).
TEST(WavSave, AFormatChunkAfterTheDataThatReachesPastTheEndIsRefusedAndTheFileLeftAlone) {
  TempDir dir;
  TBytes fmt = PcmFmt();
  fmt.insert(fmt.end(), kAudio.begin(), kAudio.end());
  // The data holds 16 bytes; the fmt chunk holds 16 + 4000 = 4016 bytes but claims 8000, so it
  // reaches past the end.
  const TBytes bytes = Wav({{"data", Fill(16)}, {"LIST", kInfo}, {"fmt ", fmt, true, 8000}});
  ExpectChangesRefused({LoadWavTags, SaveWavTags, RemoveWavTags}, Write(dir, bytes), u"Old",
                       {"describes the audio reaches past the end of the file", "a.wav"});
}

// A file has one format chunk: a later one that reaches past the end is
// damage that a save cuts off, so it never describes the stream (found by
// fuzz_riff: a second format chunk gave other channels).
TEST(WavLoad, ASecondFormatChunkPastTheEndIsNotTheStream) {
  TempDir dir;
  {
    // The first fmt chunk is mono PCM at 8000 Hz; the second claims 9000 bytes and six channels
    // but holds only 16.
    const TBytes bytes = Wav({{"fmt ", PcmFmt()}, {"data", Fill(48000)}, {"fmt ", Fmt(1, 6, 48000, 576000, 16), true, 9000}});
    const fs::path name = Write(dir, bytes);
    TFileTagData before;
    TBytes cover;
    ASSERT_TRUE(LoadWavTags(before, name, cover));
    EXPECT_EQ(before.FileProperties.Channels, u"mono");
    EXPECT_EQ(before.FileProperties.Duration, 3);  // 48000 bytes at 16000 a second
    EXPECT_EQ(before.FileProperties.Samplerate, 8000);
    before.Title = u"New";
    ASSERT_TRUE(SaveWavTags(before, name, nullptr));
    TFileTagData after;
    ASSERT_TRUE(LoadWavTags(after, name, cover));
    EXPECT_EQ(after.Title, u"New");
    EXPECT_EQ(after.FileProperties.Channels, before.FileProperties.Channels);
    EXPECT_EQ(after.FileProperties.Samplerate, before.FileProperties.Samplerate);
    EXPECT_EQ(after.FileProperties.Duration, before.FileProperties.Duration);
  }
}

TEST(WavRemove, TagsAfterTheDataAreCutAndTagsBeforeItBecomeJunk) {
  TempDir dir;
  const auto name = Write(dir, Wav({{"fmt ", PcmFmt()}, {"id3 ", Id3Tag(u"a")}, {"data", kAudio}, {"LIST", kInfo},
                                    {"cue ", Fill(4)}}));
  // The id3 chunk before the data becomes JUNK; the LIST after the data is cut, while cue is kept
  // even though it follows the LIST.
  ASSERT_TRUE(RemoveWavTags(name));
  const TBytes after = ReadBytes(name);
  EXPECT_EQ(IdsOf(after, false), (std::vector<std::string>{"fmt ", "JUNK", "data", "cue "}));
  ExpectRiffSize(after);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadWavTags(d, name, cover));
  EXPECT_EQ(d.Title, u"");
  EXPECT_EQ(d.FileProperties.TagVersion, u"");

  // Nothing to remove: the file is not touched.
  const TBytes plain = Wav({{"fmt ", PcmFmt()}, {"data", kAudio}});
  WriteBytes(name, plain);
  EXPECT_TRUE(RemoveWavTags(name));
  EXPECT_EQ(ReadBytes(name), plain);
}

TEST(WavSave, ThroughTheFrontTheVersionIsId3v23AndTheSampleKeepsItsAudio) {
  TempDir dir;
  const fs::path name = dir / "copy.wav";
  fs::copy_file(SourcePath("samples/sample.wav"), name);
  const TBytes before = ReadBytes(name);
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  // The front saves through SaveTagsToFile, after which d's tag version reads ID3v2.3; the audio
  // bytes match the copy's, and the artist read from the sample survives.
  d.Title = u"Abend";
  ASSERT_TRUE(SaveTagsToFile(d, name));
  EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.3");
  const TBytes after = ReadBytes(name);
  EXPECT_EQ(Find(ChunksOf(after, false), "data")->Content, Find(ChunksOf(before, false), "data")->Content);
  TFileTagData back;
  ASSERT_TRUE(LoadTagsFromFile(back, name, nullptr, true));
  EXPECT_EQ(back.Title, u"Abend");
  EXPECT_EQ(back.Artist, u"The Quiet Hours");
  ASSERT_TRUE(RemoveTagsFromFile(name));
  ASSERT_TRUE(LoadTagsFromFile(back, name, nullptr, true));
  EXPECT_EQ(back.Title, u"");
}

// The safe rewrite, taken when the audio would have to move or the chunks
// after it are too many bytes to hold in memory: the result is the same
// chunk list an in-place save gives.
TEST(RiffChunkWriter, TheSafeRewriteWritesTheSameChunkList) {
  TempDir dir;
  const TBytes odd = Fill(4001);
  struct Case {
    const char* Name;
    std::int64_t MaxInPlaceTail;
    bool DropListBeforeData;
  };
  // TailTooBig sets the in-place limit to 0, so the tail cannot be held in memory; AudioMoves
  // drops the LIST before the data, so the audio would have to shift.
  for (const Case& c : {Case{"InPlace", kMaxInPlaceTail, false}, Case{"TailTooBig", 0, false},
                        Case{"AudioMoves", kMaxInPlaceTail, true}}) {
    SCOPED_TRACE(c.Name);
    const auto name = Write(dir, Wav({{"fmt ", PcmFmt()}, {"LIST", kInfo}, {"data", odd, false}}));
    TFile file = TFile::Open(name, TFileMode::ReadWrite, TFileShare::Read);
    // chunks[2] is the data chunk, the last of the three.
    const auto chunks = WalkChunks(file, false);
    ASSERT_EQ(chunks.size(), 3u);
    auto pieces = PiecesOf(chunks, "data", name);
    // Index 1 is the LIST piece, between fmt and data.
    if (c.DropListBeforeData) pieces.erase(pieces.begin() + 1);
    pieces.push_back(TChunkPiece::OfNew("id3 ", Fill(3)));
    WriteChunkList(file, name, pieces, chunks[2].End, false, c.MaxInPlaceTail);
    file.Close();
    const TBytes after = ReadBytes(name);
    const std::vector<std::string> expected =
        c.DropListBeforeData ? std::vector<std::string>{"fmt ", "data", "id3 "}
                             : std::vector<std::string>{"fmt ", "LIST", "data", "id3 "};
    EXPECT_EQ(IdsOf(after, false), expected);
    const auto found = ChunksOf(after, false);
    // The 4001-byte data had no pad byte, so strict ChunksOf passes only if the writer supplied
    // one.
    EXPECT_EQ(Find(found, "data")->Content, odd);
    EXPECT_EQ(Find(found, "id3 ")->Content, Fill(3));
    ExpectRiffSize(after);
  }
}

// A file beyond 4 GiB (sparse: its audio is never read): sizes are 64-bit,
// and the RIFF size field holds the largest value it can.
TEST(WavLarge, AFileBeyondFourGibibytesLoadsSavesAndRemoves) {
  TempDir dir;
  // The header is 44 bytes (12 RIFF + 24 fmt + 8 data header), so the file is 44 + 4294967280 =
  // 4294967324 bytes, past 4 GiB.
  const std::uint32_t dataSize = 0xFFFFFFF0u;
  TBytes head = Wav({{"fmt ", PcmFmt()}});
  const TBytes dataHeader = Bytes("data");
  head.insert(head.end(), dataHeader.begin(), dataHeader.end());
  AppendLE(head, dataSize, 4);
  // The true size less 8 does not fit in 32 bits, so the RIFF size field holds 0xFFFFFFFF.
  PutLE(head.data() + 4, 0xFFFFFFFFu, 4);
  const auto name = Write(dir, head);
  const std::uint64_t size = head.size() + std::uint64_t{dataSize};
  fs::resize_file(name, size);

  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadWavTags(d, name, cover));
  EXPECT_EQ(d.FileProperties.FileSize, static_cast<std::int64_t>(size));
  // 4294967280 bytes at 16000 a second is 268435.45 s, reported as 268435.
  EXPECT_EQ(d.FileProperties.Duration, 268435);
  d.Title = u"Long";
  ASSERT_TRUE(SaveWavTags(d, name, nullptr));
  EXPECT_GT(fs::file_size(name), size);
  TFileTagData back;
  ASSERT_TRUE(LoadWavTags(back, name, cover));
  EXPECT_EQ(back.Title, u"Long");
  ASSERT_TRUE(RemoveWavTags(name));
  EXPECT_EQ(fs::file_size(name), size);
  // Only the first 44 bytes are read back, not the whole file; they must equal the header, RIFF
  // size field included.
  const TBytes start = [&] {
    TBytes all(head.size());
    TFile f = TFile::Open(name, TFileMode::Read);
    f.ReadExact(all.data(), all.size());
    return all;
  }();
  EXPECT_EQ(start, head);
}

// AfterSavingWav: 0 writes the list, 1 only into a file that has one, 2
// removes it, any other value leaves it as it is.
TEST(WavSave, TheListFollowsAfterSavingWav) {
  TWavOptions options;
  TempDir dir;
  struct Case {
    int Mode;
    bool HadList;
    std::vector<std::string> After;
  };
  // Mode 3 leaves the old LIST, title Old, where it was and byte for byte, so the new id3 chunk
  // lands after it; the other modes put any LIST after id3.
  for (const Case& c : {Case{0, false, {"fmt ", "data", "id3 ", "LIST"}}, Case{1, false, {"fmt ", "data", "id3 "}},
                        Case{1, true, {"fmt ", "data", "id3 ", "LIST"}}, Case{2, true, {"fmt ", "data", "id3 "}},
                        Case{3, true, {"fmt ", "data", "LIST", "id3 "}}}) {
    SCOPED_TRACE(c.Mode);
    WriteTagsOptions.AfterSavingWav = c.Mode;
    std::vector<TChunkDef> chunks{{"fmt ", PcmFmt()}, {"data", kAudio}};
    if (c.HadList) chunks.push_back({"LIST", kInfo});
    const auto name = Write(dir, Wav(chunks));
    TFileTagData d;
    d.Title = u"New";
    ASSERT_TRUE(SaveWavTags(d, name, nullptr));
    const TBytes after = ReadBytes(name);
    EXPECT_EQ(IdsOf(after, false), c.After);
    if (c.Mode == 3) {
      EXPECT_EQ(Find(ChunksOf(after, false), "LIST")->Content, kInfo);
    }
  }
}
