// The MP4 atom tree and its save, on byte-level files: every layout of the
// top level, chunk offsets that must (and must not) move, the padding rules,
// fragmented and damaged files, and the Xtra atom.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "test_mp4_builders.h"
#include "vtnErrors.h"
#include "vtnFileMp4.h"
#include "vtnFormatRoutines.h"
#include "vtnTagData.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::test::mp4;

namespace {

const std::u16string kLong(3000, u'L');

fs::path WriteFile(const TempDir& dir, const TBytes& bytes, const char* name = "a.m4a") {
  fs::path p = dir / name;
  WriteBytes(p, bytes);
  return p;
}

std::size_t ChunkCount(const TFileLayout& s) {
  std::size_t n = 0;
  for (const auto& t : s.Top) n += t.rfind("mdat", 0) == 0 ? 2 : 0;
  return n;
}

std::vector<std::string> TopTypes(const TBytes& f) {
  std::vector<std::string> out;
  for (const auto& t : TopLevel(f)) out.push_back(t.Type);
  return out;
}

struct TLayoutCase {
  const char* Name;
  std::vector<std::string> Top;
  bool Co64 = false;
  bool Mdat64 = false;
  bool VideoFirst = false;
  bool WithUdta = true;
  bool WithMeta = true;
  bool AtTheEnd = false;  // what the load must say
};

void PrintTo(const TLayoutCase& c, std::ostream* os) { *os << c.Name; }

class Mp4Layouts : public ::testing::TestWithParam<TLayoutCase> {};

// A tag that outgrows every padding moves the media data that follow the
// movie atom; every chunk offset must still point at its own chunk, whatever
// lies between the file type and the movie atom and wherever the media are.
TEST_P(Mp4Layouts, GrowingTagKeepsEveryChunkOffsetOnItsChunk) {
  const auto& c = GetParam();
  TFileLayout s;
  s.Top = c.Top;
  s.Co64 = c.Co64;
  s.Mdat64 = c.Mdat64;
  s.VideoTrackFirst = c.VideoFirst;
  s.WithUdta = c.WithUdta;
  s.WithMeta = c.WithMeta;
  TBytes original = BuildFile(s);
  ASSERT_TRUE(OffsetsPointAtChunks(original, ChunkCount(s)));
  TempDir dir;
  fs::path p = WriteFile(dir, original);

  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_EQ(mp4.TagIsAtTheEnd(), c.AtTheEnd);
  EXPECT_EQ(mp4.Samplearate(), 8000);
  EXPECT_EQ(mp4.Chanels(), 2);
  EXPECT_EQ(mp4.Duration(), 2);
  mp4.SetItemText("\xA9lyr", kLong);
  ASSERT_TRUE(mp4.SaveToFile());

  TBytes saved = ReadBytes(p);
  EXPECT_GT(saved.size(), original.size() + kLong.size());
  EXPECT_EQ(TopTypes(saved), TopTypes(original));
  EXPECT_TRUE(OffsetsPointAtChunks(saved, ChunkCount(s)));
  TMp4File again;
  ASSERT_TRUE(again.LoadFromFile(p));
  EXPECT_EQ(again.GetItemText("\xA9lyr"), kLong);
  if (c.WithUdta && c.WithMeta) {
    EXPECT_EQ(again.GetItemText("\xA9nam"), u"Title");
  }
  EXPECT_EQ(again.Padding(), 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Mp4Layouts,
    ::testing::Values(
        TLayoutCase{"MoovFirst", {"ftyp", "moov", "mdat1"}},
        TLayoutCase{"MoovLast", {"ftyp", "mdat1", "moov"}, false, false, false, true, true, true},
        TLayoutCase{"UuidBeforeMoov", {"ftyp", "uuid", "moov", "mdat1"}},
        TLayoutCase{"FreePdinSkipBeforeMoov", {"ftyp", "free", "pdin", "skip", "moov", "mdat1"}},
        TLayoutCase{"MdatMoovMdat", {"ftyp", "mdat1", "moov", "mdat2"}},
        TLayoutCase{"MdatMoovMdatCo64", {"ftyp", "mdat1", "moov", "mdat2"}, true},
        TLayoutCase{"Co64MoovFirst", {"ftyp", "free", "moov", "mdat1"}, true},
        TLayoutCase{"WideMdatFirst", {"ftyp", "mdat1", "moov", "mdat2"}, false, true},
        TLayoutCase{"WideMdatAfterMoov", {"ftyp", "moov", "mdat1", "mdat2"}, true, true},
        TLayoutCase{"VideoTrackFirst", {"ftyp", "moov", "mdat1"}, false, false, true},
        TLayoutCase{"NoUserData", {"ftyp", "moov", "mdat1"}, false, false, false, false},
        TLayoutCase{"NoMetaAtom", {"ftyp", "uuid", "moov", "mdat1"}, false, false, false, true, false},
        TLayoutCase{"NoUserDataMoovLast", {"ftyp", "mdat1", "moov"}, false, false, false, false, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// The padding of the meta atom: a room of 2 bytes or more left after the new
// item list is written in place; less rewrites the file with 1024 bytes.
TEST(Mp4Padding, RoomOfTwoInPlaceRoomOfOneRewrites) {
  struct {
    std::size_t Added;
    bool InPlace;
  } cases[] = {{0, true}, {60, true}, {98, true}, {99, false}, {100, false}, {400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Added);
    TFileLayout s;  // "Title" in a padding of 100 bytes
    TBytes original = BuildFile(s);
    TempDir dir;
    fs::path p = WriteFile(dir, original);
    TMp4File mp4;
    ASSERT_TRUE(mp4.LoadFromFile(p));
    mp4.SetItemText("\xA9nam", u"Title" + std::u16string(c.Added, u'x'));
    ASSERT_TRUE(mp4.SaveToFile());
    TBytes saved = ReadBytes(p);
    EXPECT_EQ(saved.size() == original.size(), c.InPlace);
    EXPECT_TRUE(OffsetsPointAtChunks(saved, 2));
    TMp4File again;
    ASSERT_TRUE(again.LoadFromFile(p));
    EXPECT_EQ(again.GetItemText("\xA9nam"), u"Title" + std::u16string(c.Added, u'x'));
    EXPECT_EQ(again.Padding(), c.InPlace ? 100 - static_cast<std::int64_t>(c.Added) : 1024);
  }
}

TEST(Mp4Padding, PaddingAboveTheLimitIsGivenBack) {
  TFileLayout s;
  s.Padding = 301 * 1024;
  TBytes original = BuildFile(s);
  TempDir dir;
  fs::path p = WriteFile(dir, original);
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  mp4.SetItemText("\xA9nam", u"T");
  ASSERT_TRUE(mp4.SaveToFile());
  TBytes saved = ReadBytes(p);
  EXPECT_LT(saved.size(), original.size() - 300 * 1024);
  EXPECT_TRUE(OffsetsPointAtChunks(saved, 2));
}

// A free atom right after the movie atom takes up its growth in place; when
// the growth does not fit, the file is rewritten.
TEST(Mp4Padding, FreeAtomAfterMoovTakesUpTheGrowth) {
  for (bool fits : {true, false}) {
    TFileLayout s;
    s.Top = {"ftyp", "moov", "freeAfter", "mdat1"};
    s.Padding = -1;  // no padding in the meta: 1032 bytes are added
    TBytes original = BuildFile(s);
    TempDir dir;
    fs::path p = WriteFile(dir, original);
    TMp4File mp4;
    ASSERT_TRUE(mp4.LoadFromFile(p));
    mp4.SetItemText("\xA9nam", fits ? u"Tit" : kLong);
    ASSERT_TRUE(mp4.SaveToFile());
    TBytes saved = ReadBytes(p);
    EXPECT_EQ(saved.size() == original.size(), fits);
    EXPECT_EQ(TopTypes(saved), TopTypes(original));
    EXPECT_TRUE(OffsetsPointAtChunks(saved, 2));
    ASSERT_TRUE(mp4.LoadFromFile(p));
    EXPECT_EQ(mp4.Padding(), 1024);
  }
}

TEST(Mp4Fragments, GrowingMoovOfAFragmentedFileIsRefusedAndTheFileKept) {
  for (auto top : {std::vector<std::string>{"ftyp", "moov", "moof", "mdat1", "mfra"},
                   std::vector<std::string>{"ftyp", "moov", "mdat1", "mfra"}}) {
    for (bool mvex : {false, true}) {
      TFileLayout s;
      s.Top = top;
      s.Mvex = mvex;
      TBytes original = BuildFile(s);
      TempDir dir;
      fs::path p = WriteFile(dir, original);
      TMp4File mp4;
      ASSERT_TRUE(mp4.LoadFromFile(p));
      mp4.SetItemText("\xA9lyr", kLong);
      try {
        mp4.SaveToFile();
        ADD_FAILURE() << "saved";
      } catch (const ETagError& e) {
        EXPECT_NE(e.Message().find(u"fragmented"), std::u16string::npos);
      }
      EXPECT_EQ(ReadBytes(p), original);
      // A change that fits into the padding is written in place.
      ASSERT_TRUE(mp4.LoadFromFile(p));
      mp4.SetItemText("\xA9nam", u"Other");
      ASSERT_TRUE(mp4.SaveToFile());
      EXPECT_EQ(ReadBytes(p).size(), original.size());
    }
  }
}

TEST(Mp4Fragments, MvexAloneAlsoRefusesAMovingSave) {
  TFileLayout s;
  s.Mvex = true;
  TBytes original = BuildFile(s);
  TempDir dir;
  fs::path p = WriteFile(dir, original);
  TFileTagData d;
  d.Lyrics = kLong;
  EXPECT_THROW(SaveMp4Tags(d, p, nullptr), ETagError);
  EXPECT_EQ(ReadBytes(p), original);
}

// Damaged sizes anywhere give a clear error or a failed load, never a crash
// or a damaged file.
TEST(Mp4Damaged, BadAtomSizesAreRefusedAndTheFileKept) {
  TFileLayout s;
  s.Top = {"ftyp", "moov", "mdat1"};
  const TBytes good = BuildFile(s);
  auto find = [&](const TBytes& f, std::string_view type) {
    for (std::size_t i = 4; i + 4 <= f.size(); ++i)
      if (std::memcmp(f.data() + i, type.data(), 4) == 0) return i - 4;
    return std::size_t{0};
  };
  auto setSize = [](TBytes f, std::size_t at, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    return f;
  };
  struct TCase {
    const char* Name;
    TBytes File;
  };
  std::vector<TCase> cases = {
      {"moov larger than the file", setSize(good, find(good, "moov"), 0x7FFFFFF0)},
      {"moov of 4 bytes", setSize(good, find(good, "moov"), 4)},
      {"trak larger than moov", setSize(good, find(good, "trak"), 0x10000)},
      {"trak of 3 bytes", setSize(good, find(good, "trak"), 3)},
      {"udta child of size 0", setSize(good, find(good, "meta"), 0)},
      {"meta larger than udta", setSize(good, find(good, "meta"), 0x1000)},
      {"item larger than ilst", setSize(good, find(good, "\xA9nam"), 0x1000)},
      {"item of 7 bytes", setSize(good, find(good, "\xA9nam"), 7)},
      {"ilst of 2 bytes", setSize(good, find(good, "ilst"), 2)},
      {"ftyp larger than the file", setSize(good, 0, 0x7FFFFFF0)},
      {"cut in the moov", TBytes(good.begin(), good.begin() + static_cast<long>(find(good, "udta")))},
      {"not an MP4 file", Cat({Atom("RIFF", Zeros(16)), good})},
      {"empty", TBytes()},
  };
  // A 64-bit mdat size that runs past the file, before the moov.
  TFileLayout w;
  w.Top = {"ftyp", "mdat1", "moov"};
  w.Mdat64 = true;
  TBytes wide = BuildFile(w);
  for (int i = 0; i < 8; ++i) wide[find(wide, "mdat") + 8 + static_cast<std::size_t>(i)] = 0x7F;
  cases.push_back({"wide mdat past the end", wide});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    fs::path p = WriteFile(dir, c.File);
    TFileTagData d;
    TBytes cover;
    bool loaded = false;
    try {
      loaded = LoadMp4Tags(d, p, cover);
    } catch (const ETagError& e) {
      EXPECT_NE(e.Message().find(u"Error reading m4a information from file"), std::u16string::npos);
    }
    EXPECT_EQ(loaded, false);
    d.Title = u"New";
    d.Lyrics = kLong;
    try {
      EXPECT_FALSE(SaveMp4Tags(d, p, nullptr));
    } catch (const ETagError& e) {
      EXPECT_NE(e.Message().find(u"Error writing m4a information to file"), std::u16string::npos);
    }
    EXPECT_EQ(ReadBytes(p), c.File);
  }
}

// A meta atom without an item list, or one that holds another kind of
// metadata, is not filled: the save is refused and the file kept.
TEST(Mp4Damaged, MetaThatIsNotAnItemListRefusesTheSave) {
  TFileLayout noIlst;
  noIlst.WithIlst = false;
  TFileLayout keyed;
  keyed.MetaHandler = "mdta";
  for (const auto& s : {noIlst, keyed}) {
    const TBytes original = BuildFile(s);
    TempDir dir;
    fs::path p = WriteFile(dir, original);
    TFileTagData d;
    d.Title = u"New";
    try {
      SaveMp4Tags(d, p, nullptr);
      ADD_FAILURE() << "saved";
    } catch (const ETagError& e) {
      EXPECT_NE(e.Message().find(u"Can't write tag to this tipe of file"), std::u16string::npos);
    }
    EXPECT_EQ(ReadBytes(p), original);
  }
}

// Track atoms nested in one another: a few levels still get their chunk
// offsets moved; tens of thousands (160 KB of headers) are refused with a
// clear message before anything is written, instead of running the walk out
// of stack (a shell thread has 1 MB).
TEST(Mp4Damaged, DeeplyNestedTracksAreRefusedNotWalkedOffTheStack) {
  struct TCase {
    std::size_t Nesting;
    bool Saved;
  } cases[] = {{3, true}, {static_cast<std::size_t>(kMaxMp4ContainerDepth), false}, {20000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Nesting);
    TFileLayout s;
    s.TrakNesting = c.Nesting;
    const TBytes original = BuildFile(s);
    TempDir dir;
    fs::path p = WriteFile(dir, original);
    TMp4File mp4;
    ASSERT_TRUE(mp4.LoadFromFile(p));
    mp4.SetItemText("\xA9lyr", kLong);
    if (c.Saved) {
      ASSERT_TRUE(mp4.SaveToFile());
      const TBytes saved = ReadBytes(p);
      EXPECT_GT(saved.size(), original.size());
      EXPECT_TRUE(OffsetsPointAtChunks(saved, 2));
      continue;
    }
    try {
      mp4.SaveToFile();
      ADD_FAILURE() << "saved";
    } catch (const ETagError& e) {
      EXPECT_NE(e.Message().find(u"nest more than"), std::u16string::npos) << Utf16ToUtf8(e.Message());
    }
    EXPECT_EQ(ReadBytes(p), original);
    // Through the routine of the front: its message box text, the walk's reason.
    TFileTagData d;
    d.Lyrics = kLong;
    try {
      SaveMp4Tags(d, p, nullptr);
      ADD_FAILURE() << "saved";
    } catch (const ETagError& e) {
      EXPECT_NE(e.Message().find(u"Error writing m4a information to file"), std::u16string::npos);
      EXPECT_EQ(e.Reason().find(u"Damaged track atom: its atoms nest more than"), 0u) << Utf16ToUtf8(e.Reason());
    }
    EXPECT_EQ(ReadBytes(p), original);
  }
}

// The item list: up to kMaxMp4Items items load; one more is refused (each
// 8-byte item would cost some 64 bytes of memory), and a list grown past the
// limit in memory is not written.
TEST(Mp4Damaged, ItemListsBeyondTheLimitAreRefused) {
  const TBytes emptyItem = Atom("\xA9" "cmt", {});
  for (std::size_t count : {kMaxMp4Items, kMaxMp4Items + 1}) {
    SCOPED_TRACE(count);
    TFileLayout s;
    TBytes items = TextItem("\xA9nam", "Title");
    items.reserve(items.size() + count * emptyItem.size());
    for (std::size_t i = 1; i < count; ++i) items.insert(items.end(), emptyItem.begin(), emptyItem.end());
    s.Items = items;
    TempDir dir;
    fs::path p = WriteFile(dir, BuildFile(s));
    TFileTagData d;
    TBytes cover;
    if (count <= kMaxMp4Items) {
      ASSERT_TRUE(LoadMp4Tags(d, p, cover));
      EXPECT_EQ(d.Title, u"Title");
      continue;
    }
    try {
      LoadMp4Tags(d, p, cover);
      ADD_FAILURE() << "loaded";
    } catch (const ETagError& e) {
      EXPECT_EQ(e.Reason(), u"Damaged item list atom: it holds " + IntToStr(static_cast<long long>(count)) +
                                u" items, more than " + IntToStr(static_cast<long long>(kMaxMp4Items)) + u".");
    }
  }

  TMp4UserDataFrame item;
  item.FName = BoxName("\xA9" "cmt");
  item.SetCaptionText(u"v");
  TMp4File mp4;
  mp4.Items().assign(kMaxMp4Items, item);
  EXPECT_NO_THROW(mp4.BuildIlstAtom());
  mp4.Items().push_back(item);
  EXPECT_THROW(mp4.BuildIlstAtom(), ETagError);
}

// Zero scales, durations and rates give 0 for what derives from them.
TEST(Mp4Damaged, ZeroTimeScaleDurationAndRateLoad) {
  struct {
    std::uint32_t Scale, Duration;
    std::uint16_t Rate, Channels;
  } cases[] = {{0, 16000, 8000, 2}, {8000, 0, 8000, 2}, {0, 0, 0, 0}, {8000, 16000, 0, 1}};
  for (const auto& c : cases) {
    TFileLayout s;
    s.TimeScale = c.Scale;
    s.Duration = c.Duration;
    s.SampleRate = c.Rate;
    s.Channels = c.Channels;
    TempDir dir;
    fs::path p = WriteFile(dir, BuildFile(s));
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadMp4Tags(d, p, cover));
    const bool timed = c.Scale != 0 && c.Duration != 0;
    EXPECT_EQ(d.FileProperties.Duration, timed ? 2 : 0);
    EXPECT_EQ(d.FileProperties.Bitrate, 0);
    EXPECT_EQ(d.FileProperties.Samplerate, c.Rate);
    EXPECT_EQ(d.FileProperties.Channels, c.Channels == 1 ? u"mono" : u"stereo");
    EXPECT_EQ(d.Title, u"Title");
  }
}

TEST(Mp4Load, RateOf22664MeansHighRateAndBitRateFromSampleSizes) {
  TFileLayout s;
  s.SampleRate = 22664;
  s.TimeScale = 1000;
  s.Duration = 1000;  // 1 s; 2 chunks of 16 bytes: 256 bit/s
  TempDir dir;
  fs::path p = WriteFile(dir, BuildFile(s));
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_EQ(mp4.Samplearate(), 88200);
  EXPECT_EQ(mp4.Bitrate(), 0);  // 0.256 kbit/s
  EXPECT_EQ(mp4.Duration(), 1);
}

// A reader reads a large cover where it lies in the movie atom as read:
// everything reads the same, and the object refuses a save.
TEST(Mp4Load, LoadForReadingOnlyReadsTheSameAndIsNeverSaved) {
  TBytes image(70000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 253);
  image[0] = 0xFF;
  image[1] = 0xD8;
  TFileLayout s;
  s.Items = Cat({TextItem("\xA9nam", "Title"), Atom("covr", Data(13, image)), TextItem("\xA9" "ART", "Artist")});
  TempDir dir;
  const fs::path p = WriteFile(dir, BuildFile(s));
  const TBytes before = ReadBytes(p);
  for (bool readingOnly : {false, true}) {
    SCOPED_TRACE(readingOnly ? "reading only" : "for saving");
    TMp4File mp4;
    ASSERT_TRUE(mp4.LoadFromFile(p, readingOnly));
    EXPECT_EQ(mp4.GetItemText("\xA9" "ART"), u"Artist");
    EXPECT_EQ(mp4.Duration(), 2);
    TBytes cover;
    mp4.GetCoverToStream(cover);
    EXPECT_EQ(cover, image);
    if (readingOnly) {
      mp4.SetItemText("\xA9nam", u"Changed");
      const TBytes other = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3};
      mp4.SetCoverFromStream(&other);
      cover.clear();
      mp4.GetCoverToStream(cover);
      EXPECT_EQ(cover, other);
      EXPECT_THROW(mp4.SaveToFile(), ETagError);
      EXPECT_EQ(ReadBytes(p), before);
    }
  }
}

// Rates above 65535 Hz do not fit the 16-bit field of the sample entry:
// writers leave 0 or the low 16 bits there, and the rate comes from the
// ALAC configuration or the media time scale.
TEST(Mp4Load, SampleRatesAboveTheSixteenBitField) {
  // version and flags, frame length, version, bit depth, pb, mb, kb,
  // channels, maximum run, maximum frame bytes, mean bit rate, sample rate
  auto cookie = [](std::uint32_t rate) {
    return Atom("alac", Cat({Zeros(4), BE(4096, 4), TBytes{0, 24, 40, 10, 14, 2}, Zeros(10), BE(rate, 4)}));
  };
  struct Case {
    const char* name;
    const char* format;
    TBytes children;
    std::uint16_t field;
    std::uint32_t scale;
    std::int32_t rate;
  } cases[] = {
      {"96 kHz: field 0, the time scale", "mp4a", {}, 0, 96000, 96000},
      {"192 kHz: field 0, the time scale", "mp4a", {}, 0, 192000, 192000},
      {"the low 16 bits of 88.2 kHz", "mp4a", {}, 22664, 88200, 88200},
      {"the low 16 bits of 96 kHz", "mp4a", {}, 30464, 96000, 96000},
      {"ALAC: the rate of its configuration", "alac", cookie(176400), 0, 1000, 176400},
      {"ALAC without a rate in its configuration", "alac", cookie(0), 0, 96000, 96000},
      {"ALAC with a configuration cut short", "alac", Atom("alac", Zeros(12)), 0, 192000, 192000},
      {"a rate the field holds stays", "mp4a", {}, 48000, 96000, 48000},
      {"a time scale the field could hold is no rate", "mp4a", {}, 0, 44100, 0},
      {"22664 without a matching time scale", "mp4a", {}, 22664, 1000, 88200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFileLayout s;
    s.AudioFormat = c.format;
    s.EntryChildren = c.children;
    s.SampleRate = c.field;
    s.TimeScale = c.scale;
    s.Duration = 3 * c.scale;
    TempDir dir;
    fs::path p = WriteFile(dir, BuildFile(s));
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadMp4Tags(d, p, cover));
    EXPECT_EQ(d.FileProperties.Samplerate, c.rate);
    EXPECT_EQ(d.FileProperties.Duration, 3);
    EXPECT_EQ(d.Title, u"Title");
  }
}

// Durations far beyond the 32-bit field are clamped into it, never wrapped.
TEST(Mp4Load, HugeDurationsAreClampedIntoTheField) {
  struct {
    std::uint32_t Scale, Duration;
    std::uint64_t Duration64;
  } cases[] = {{1, 0xFFFFFFFE, 0}, {1, 0, 0xFFFFFFFFFFFFFFFE}, {1000, 0, 0x7FFFFFFFFFFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Duration64);
    TFileLayout s;
    s.TimeScale = c.Scale;
    s.Duration = c.Duration;
    s.Duration64 = c.Duration64;
    TempDir dir;
    fs::path p = WriteFile(dir, BuildFile(s));
    TMp4File mp4;
    ASSERT_TRUE(mp4.LoadFromFile(p));
    EXPECT_EQ(mp4.Duration(), INT32_MAX);
    EXPECT_EQ(mp4.Bitrate(), 0);  // 32 bytes over so long
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadMp4Tags(d, p, cover));
    EXPECT_EQ(d.FileProperties.Duration, INT32_MAX);
  }
}

// Offsets of the item save are refused from 2^31 bytes on: such a file is
// not loaded, and a save says why. Sparse files keep this cheap.
TEST(Mp4Load, FilesFrom2GbOnAreNotLoaded) {
  TFileLayout s;
  const TBytes small = BuildFile(s);
  for (std::uintmax_t size : {(std::uintmax_t{1} << 31) - 1, std::uintmax_t{1} << 31}) {
    TempDir dir;
    fs::path p = WriteFile(dir, small);
    fs::resize_file(p, size);
    TMp4File mp4;
    const bool big = size == (std::uintmax_t{1} << 31);
    EXPECT_EQ(mp4.LoadFromFile(p), !big);
    EXPECT_EQ(mp4.FileIsBiggerThan2Gb(), big);
    if (big) {
      TFileTagData d;
      try {
        SaveMp4Tags(d, p, nullptr);
        ADD_FAILURE() << "saved";
      } catch (const ETagError& e) {
        EXPECT_NE(e.Message().find(u"mp4 files bigger that 2GB is not supported"), std::u16string::npos);
      }
    }
  }
}

TEST(Mp4Load, FileThatIsNotMp4OrHasNoTrackIsNotLoaded) {
  TempDir dir;
  TMp4File mp4;
  EXPECT_FALSE(mp4.LoadFromFile(WriteFile(dir, Cat({Atom("ftyp", Zeros(8)), Atom("mdat", Zeros(8))}))));
  EXPECT_FALSE(mp4.LoadFromFile(
      WriteFile(dir, Cat({Atom("ftyp", Zeros(8)), Atom("moov", Atom("mvhd", Zeros(100)))}))));
  EXPECT_FALSE(mp4.LoadFromFile(WriteFile(dir, Cat({Atom("moov", Zeros(8)), Atom("ftyp", Zeros(8))}))));
}

// ---- Xtra -----------------------------------------------------------------

// An entry with two values, which the mapping does not know.
TBytes UnknownXtraEntry() {
  return Cat({BE(4 + 4 + 6 + 4 + 8 + 8, 4), BE(6, 4), Text("WM/Odd"), BE(2, 4), BE(8, 4), TBytes{0x00, 0x13, 'a', 'b'},
              BE(8, 4), Text("cdef")});
}

TBytes XtraWithUnknown() {
  return Cat({XtraEntry("WM/Publisher", 1, XtraString(u"Label X")), UnknownXtraEntry(),
              XtraEntry("WM/SharedUserRating", 1, TBytes{0x00, 0x13, 99, 0, 0, 0, 0, 0, 0, 0})});
}

TEST(Mp4Xtra, EntriesAreReadAndUntouchedOnesKeptByteForByte) {
  TFileLayout s;
  s.Xtra = XtraWithUnknown();
  TempDir dir;
  fs::path p = WriteFile(dir, BuildFile(s));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.LabelTitle, u"Label X");
  EXPECT_EQ(d.Rating, 5);
  d.Mood = u"Calm";
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  ASSERT_TRUE(mp4.XtraParsedWhole());
  const TBytes& x = mp4.XtraFrameData();
  const TBytes unknown = UnknownXtraEntry();
  EXPECT_NE(std::search(x.begin(), x.end(), unknown.begin(), unknown.end()), x.end());
  EXPECT_EQ(mp4.GetXtraText(u"WM/Mood"), u"Calm");
  EXPECT_EQ(mp4.GetXtraText(u"WM/Publisher"), u"Label X");
  EXPECT_EQ(mp4.GetRatingValue(), 5);
  EXPECT_EQ(mp4.GetItemText("labl"), u"Label X");

  // Clearing the rating removes the rati item and the Xtra entry.
  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  d.Rating = 0;
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_EQ(mp4.GetRatingValue(), 0);
  EXPECT_FALSE(mp4.HasItem("rati"));
}

TEST(Mp4Xtra, AtomThatDoesNotParseToItsEndIsLeftAlone) {
  for (bool before : {false, true}) {
    TFileLayout s;
    s.XtraBeforeMeta = before;
    TBytes xtra = XtraEntry("WM/Mood", 1, XtraString(u"Sad"));
    xtra.push_back(0x00);  // a stray byte: the atom does not parse to its end
    xtra.push_back(0x01);
    xtra.push_back(0x02);
    s.Xtra = xtra;
    TempDir dir;
    fs::path p = WriteFile(dir, BuildFile(s));
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadMp4Tags(d, p, cover));
    EXPECT_EQ(d.Mood, u"Sad");
    d.Mood = u"Happy";
    d.Lyrics = kLong;  // and a rewrite
    ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
    TMp4File mp4;
    ASSERT_TRUE(mp4.LoadFromFile(p));
    EXPECT_EQ(mp4.XtraFrameData(), xtra);
    EXPECT_EQ(mp4.GetItemText("mood"), u"Happy");
    EXPECT_TRUE(OffsetsPointAtChunks(ReadBytes(p), 2));
  }
}

TEST(Mp4Xtra, FileWithoutXtraGetsNoneByDefault) {
  TFileLayout s;
  TempDir dir;
  fs::path p = WriteFile(dir, BuildFile(s));
  TFileTagData d;
  d.Mood = u"Calm";
  d.Rating = 3;
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_TRUE(mp4.XtraItems().empty());
  EXPECT_EQ(mp4.GetRatingValue(), 3);
}

// The library setting decides whether the Xtra atom is written: 0 adds
// one, 2 empties an existing one, 1 (the default) never adds one.
TEST(Mp4Xtra, AfterSavingSettingDecidesTheAtom) {
  struct {
    int Setting;
    bool HadXtra;
    const char16_t* ExpectedMood;  // in the Xtra atom after the save
  } cases[] = {{0, false, u"Calm"}, {1, false, u""}, {1, true, u"Calm"}, {2, true, u""}, {3, true, u"Sad"}};
  struct TRestore {
    int Value = WriteTagsOptions.AfterSavingMp4;
    ~TRestore() { WriteTagsOptions.AfterSavingMp4 = Value; }
  } restore;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setting);
    WriteTagsOptions.AfterSavingMp4 = c.Setting;
    TFileLayout s;
    if (c.HadXtra) s.Xtra = XtraEntry("WM/Mood", 1, XtraString(u"Sad"));
    TempDir dir;
    fs::path p = WriteFile(dir, BuildFile(s));
    TFileTagData d;
    d.Mood = u"Calm";
    EXPECT_TRUE(SaveMp4Tags(d, p, nullptr));
    TMp4File mp4;
    ASSERT_TRUE(mp4.LoadFromFile(p));
    EXPECT_EQ(mp4.GetXtraText(u"WM/Mood"), c.ExpectedMood);
    EXPECT_EQ(mp4.GetItemText("mood"), u"Calm");
    EXPECT_TRUE(OffsetsPointAtChunks(ReadBytes(p), 2));
  }
}

}  // namespace
