// The mapping between ID3v2 frames and the tag record, on its own and
// through the library front on MPEG audio files.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "test_id3v2_builders.h"
#include "vtnAnsiCodePage.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagData.h"
#include "vtnTagID3v2.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::id3test;

namespace {

// Fixture for the mapping tests: each test gets a temporary directory for files, and TearDown puts
// back the global write options and the ANSI code page that tests may change, so no test leaks its
// settings into the next.
class ID3v2Mapping : public ::testing::Test {
 protected:
  // WriteTagsOptions is global and some tests change it (for example MarkCoverArtAsFront), so it
  // is saved first; the code page is fixed so that single-byte text such as "é" is encoded the
  // same on every machine.
  void SetUp() override {
    FSavedOptions = WriteTagsOptions;
    SetAnsiCodePage(1252);
  }
  void TearDown() override {
    WriteTagsOptions = FSavedOptions;
    SetAnsiCodePage(FSavedCodePage);
  }
  // Loads the frame bytes as a tag of the given major version (2.3 by default) and returns the
  // record; cover is filled only when a buffer is passed.
  static TFileTagData Read(const TBytes& frames, TBytes* cover = nullptr, int major = 3) {
    TID3v2Tag tag;
    tag.LoadFromStream(Tag(major, frames));
    TFileTagData d;
    tag.GetTagData(d, cover);
    return d;
  }
  // The version 2.3 tag written after setting the record on a tag that holds the frames.
  static TWrittenTag Written(const TBytes& frames, const TFileTagData& d, const TBytes* cover = nullptr) {
    TID3v2Tag tag;
    tag.LoadFromStream(Tag(3, frames));
    // The cover pointer is passed through as is: nullptr, a pointer to an empty buffer and a
    // pointer to image bytes lead to the three different cover outcomes checked in
    // CoverStreamAbsentKeepsEmptyRemovesBytesReplace.
    tag.SetTagData(d, cover);
    TBytes out;
    tag.SaveToStream(out);
    return ReadWrittenTag(out);
  }
  // What reading gives after setting the record on a tag that holds the frames.
  static TFileTagData Reread(const TBytes& frames, const TFileTagData& d, TBytes* cover = nullptr) {
    TID3v2Tag tag;
    tag.LoadFromStream(Tag(3, frames));
    tag.SetTagData(d, cover);
    TBytes out;
    tag.SaveToStream(out);
    // A fresh tag loads the saved bytes, so only what was written reaches the returned record and
    // nothing of the first tag's state.
    TID3v2Tag again;
    again.LoadFromStream(out);
    TFileTagData r;
    again.GetTagData(r, nullptr);
    return r;
  }
  // Each call writes the content to the same default name inside FDir, replacing any earlier file
  // of that name.
  fs::path Mp3(const TBytes& content, const char* name = "song.mp3") {
    fs::path p = FDir / name;
    WriteBytes(p, content);
    return p;
  }

  TempDir FDir;
  ScriptedPrompt FPrompt;
  TWriteTagsOptions FSavedOptions;
  // Initialised when the fixture is built, before SetUp sets 1252, so TearDown restores the page
  // that was active before the test.
  unsigned FSavedCodePage = GetAnsiCodePage();
};

// Keeps only fields that a test can set and compare: derived file and cover properties and the
// TagExists flag are filled by reading. rfind(prefix, 0) == 0 is a prefix test, so
// "FileProperties.TagVersion" is skipped.
bool IsRecordField(const TFieldInfo& f) {
  std::string_view name = f.Name;
  return name.rfind("FileProperties.", 0) != 0 && name.rfind("CoverImageProperties.", 0) != 0 && name != "TagExists";
}

// Fixed picture bytes used as a new cover; the tests compare them byte for byte after saving and
// reading.
const TBytes kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                     0,    0,   0,   48,  0,    0,    0,    48,   8, 3, 0, 0,  0, 1,   2,   3};
const TBytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 3, 4, 5};

}  // namespace

// For each write mode, fills every text field, saves through the library front with a cover,
// checks the encoding byte of the title frame and that the audio bytes are unchanged, reads
// everything back, and finally saves an empty record.
TEST_F(ID3v2Mapping, EveryFieldRoundTripsThroughTheFrontInTheChosenEncoding) {
  // expectedEncoding is the first body byte of the written TIT2 frame: 0 for single-byte text, 1
  // for Unicode, as these modes produce it.
  struct Mode {
    const char* what;
    bool alwaysUnicode, alwaysAscii;
    enum { None, TitleOnly, All } chinese;
    std::uint8_t expectedEncoding;
  } modes[] = {
      {"always Unicode", true, false, Mode::All, 1},
      {"always single-byte", false, true, Mode::None, 0},
      {"chosen, Latin-1 texts", false, false, Mode::None, 0},
      {"chosen, one Chinese title", false, false, Mode::TitleOnly, 1},
  };
  const TBytes audio = Mp3Audio();
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    WriteTagsOptions.AlwaysSaveUnicodeToID3 = m.alwaysUnicode;
    WriteTagsOptions.AlwaysSaveASCIIToID3 = m.alwaysAscii;
    TFileTagData d;
    for (const TFieldInfo& f : TagDataFields()) {
      // Only text fields are filled through their address; booleans and integers are set by hand
      // below.
      if (!IsRecordField(f) || f.Kind != TFieldKind::Text) continue;
      std::string name = f.Name;
      // In the chosen modes the suffix decides the encoding: "é" fits the single-byte code page,
      // while Chinese characters do not. With TitleOnly only Title gets " 月亮", and TIT2 must then
      // be written with encoding 1.
      std::u16string suffix = m.chinese == Mode::All || (m.chinese == Mode::TitleOnly && name == "Title") ? u" 月亮" : u" é";
      std::u16string value = U16(name) + suffix;
      // Fields whose frames hold numbers or number pairs get values that survive unchanged; other
      // text would be reduced (as NumbersFlagsAndSortNamesUseTheirOwnFrames shows, "Season 2" is
      // stored as "2").
      if (name == "Year") value = u"1977";
      if (name == "TrackNr") value = u"3/12";
      if (name == "DiscNr") value = u"1/2";
      if (name == "BPM") value = u"120";
      if (name == "SeasonNumber") value = u"2";
      if (name == "EpisodeNumber") value = u"15";
      // Comment and lyrics get a CRLF line break, so the round trip also covers multi-line text.
      if (name == "Comment" || name == "Lyrics") value = U16(name) + u" line 1\r\nline 2" + suffix;
      // Every link field gets a plain ASCII link, since link frames hold such text.
      if (name == "URL" || name.find("Page") != std::string::npos || name == "PodcastURL")
        value = U16("http://example.com/" + name);
      *static_cast<std::u16string*>(f.Address(d)) = value;
    }
    // The non-text fields get values that differ from their defaults, so the round trip shows they
    // were written.
    d.PartOfACompilation = true;
    d.Podcast = true;
    d.Rating = 4;
    d.VideoKind = 10;

    fs::path name = Mp3(audio);
    TBytes cover = kPng;
    ASSERT_TRUE(SaveTagsToFile(d, name, &cover)) << Utf16ToUtf8(LastTagErrorMessage());
    TBytes file = ReadBytes(name);
    TWrittenTag w = ReadWrittenTag(file);
    ASSERT_NE(w.First("TIT2"), nullptr);
    // Body[0] of a text frame is its encoding byte.
    EXPECT_EQ(w.First("TIT2")->Body[0], m.expectedEncoding);
    // The last audio.size() bytes of the file must equal the audio: the tag goes before the audio
    // and the audio must not be touched.
    EXPECT_EQ(TBytes(file.end() - static_cast<std::ptrdiff_t>(audio.size()), file.end()), audio);

    TFileTagData r;
    TBytes coverRead;
    ASSERT_TRUE(LoadTagsFromFile(r, name, &coverRead, true));
    EXPECT_TRUE(r.TagExists);
    // The front writes version 2.3 in every mode.
    EXPECT_EQ(r.FileProperties.TagVersion, u"ID3v2.3");
    EXPECT_EQ(coverRead, kPng);
    // Each record field is compared by kind; kinds other than text, boolean and integer are not
    // compared.
    for (const TFieldInfo& f : TagDataFields()) {
      if (!IsRecordField(f)) continue;
      switch (f.Kind) {
        case TFieldKind::Text:
          // Compared as UTF-8 so that a failure prints readable text together with the field name.
          EXPECT_EQ(Utf16ToUtf8(*static_cast<std::u16string*>(f.Address(r))),
                    Utf16ToUtf8(*static_cast<std::u16string*>(f.Address(d))))
              << f.Name;
          break;
        case TFieldKind::Boolean:
          EXPECT_EQ(*static_cast<bool*>(f.Address(r)), *static_cast<bool*>(f.Address(d))) << f.Name;
          break;
        case TFieldKind::Integer:
          EXPECT_EQ(*static_cast<std::int32_t*>(f.Address(r)), *static_cast<std::int32_t*>(f.Address(d))) << f.Name;
          break;
        default: break;
      }
    }

    // Clearing every field removes its frame; the empty comment stays.
    TFileTagData empty;
    // A pointer to an empty buffer removes the cover; a nullptr would keep it.
    TBytes noCover;
    ASSERT_TRUE(SaveTagsToFile(empty, name, &noCover));
    w = ReadWrittenTag(ReadBytes(name));
    EXPECT_EQ(w.Ids(), std::vector<std::string>{"COMM"});
  }
}

TEST_F(ID3v2Mapping, RatingComesFromPopularimetersThenTheOtherRatingFrames) {
  // Owner string of one player: its popularimeter wins over the others whatever their order.
  // Without it, the first popularimeter with a nonzero byte is used: "two other players" reads 64
  // as 2 stars, and "unrated first" skips byte 0 and reads 130 as 4.
  const std::string wmp = "Windows Media Player 9 Series";
  struct Case {
    const char* what;
    TBytes frames;
    int stars;
  } cases[] = {
      {"player's frame", Frame23("POPM", PopmBody(wmp, 196)), 4},
      {"other player first", Cat({Frame23("POPM", PopmBody("other", 64)), Frame23("POPM", PopmBody(wmp, 196))}), 4},
      {"other player after", Cat({Frame23("POPM", PopmBody(wmp, 196)), Frame23("POPM", PopmBody("other", 64))}), 4},
      {"two other players", Cat({Frame23("POPM", PopmBody("a", 64)), Frame23("POPM", PopmBody("b", 196))}), 2},
      {"unrated first", Cat({Frame23("POPM", PopmBody("a", 0, {0, 9})), Frame23("POPM", PopmBody("b", 130))}), 4},
      {"preference words", Frame23("COMM", CommBody(0, "eng", u"MusicMatch_Preference", u" very GOOD ")), 4},
      {"preference, unknown words", Frame23("COMM", CommBody(1, "eng", u"MusicMatch_Preference", u"splendid")), 0},
      {"rating text", Frame23("TXXX", DescValueBody(0, u"#Helium2 Rating", u"3")), 3},
      {"rating text in UTF-16 is not read", Frame23("TXXX", DescValueBody(1, u"#Helium2 Rating", u"3")), 0},
  };
  // The preference comment is still matched with spaces around its words and mixed case, and the
  // rating text is read only from single-byte TXXX frames.
  for (const Case& c : cases) EXPECT_EQ(Read(c.frames).Rating, c.stars) << c.what;

  // Byte to stars: 0 gives 0, 1 to 29 give 1, 30 to 89 give 2, 90 to 129 give 3, 130 to 199 give
  // 4, 200 to 255 give 5; each pair tests one edge of a range.
  const std::pair<int, int> thresholds[] = {{0, 0},   {1, 1},   {29, 1},  {30, 2},  {89, 2},  {90, 3},
                                            {129, 3}, {130, 4}, {199, 4}, {200, 5}, {255, 5}};
  for (auto [byte, stars] : thresholds)
    EXPECT_EQ(Read(Frame23("POPM", PopmBody("x", static_cast<std::uint8_t>(byte)))).Rating, stars) << byte;
}

// Saving 3 stars writes byte 128 into every popularimeter, keeps a play counter such as {0,0,0,3},
// and rewrites the existing rating TXXX as "3". Saving 0 drops the popularimeter that has no
// counter and keeps the one with a counter at byte 0.
TEST_F(ID3v2Mapping, SavingARatingSetsEveryPopularimeter) {
  const TBytes two = Cat({Frame23("POPM", PopmBody("a", 64, {0, 0, 0, 3})), Frame23("POPM", PopmBody("b", 10)),
                          Frame23("TXXX", DescValueBody(0, u"#Helium2 Rating", u"1"))});
  TFileTagData d = Read(two);
  d.Rating = 3;
  TWrittenTag w = Written(two, d);
  ASSERT_EQ(w.All("POPM").size(), 2u);
  EXPECT_EQ(w.All("POPM")[0]->Body, PopmBody("a", 128, {0, 0, 0, 3}));
  EXPECT_EQ(w.All("POPM")[1]->Body, PopmBody("b", 128));
  EXPECT_EQ(w.First("TXXX")->Body, DescValueBody(0, u"#Helium2 Rating", u"3"));

  d.Rating = 0;
  w = Written(two, d);
  ASSERT_EQ(w.All("POPM").size(), 1u);  // the play count stays
  EXPECT_EQ(w.All("POPM")[0]->Body, PopmBody("a", 0, {0, 0, 0, 3}));

  // Stars to byte for a tag without rating frames: one popularimeter for the player is created
  // with 1, 64, 128, 196 or 255, and no rating TXXX is added.
  const std::pair<int, std::uint8_t> bytes[] = {{1, 1}, {2, 64}, {3, 128}, {4, 196}, {5, 255}};
  for (auto [stars, byte] : bytes) {
    TFileTagData r;
    r.Rating = stars;
    w = Written({}, r);
    ASSERT_NE(w.First("POPM"), nullptr);
    EXPECT_EQ(w.First("POPM")->Body, PopmBody("Windows Media Player 9 Series", byte));
    EXPECT_EQ(w.First("TXXX"), nullptr);
  }
}

TEST_F(ID3v2Mapping, TheCommentShownIsTheOneChangedAndOtherLanguagesStay) {
  // The only comment is single-byte: saving an empty comment leaves one empty English comment.
  TWrittenTag w = Written(Frame23("COMM", CommBody(0, "eng", u"", u"old")), TFileTagData());
  ASSERT_EQ(w.All("COMM").size(), 1u);
  // Encoding 0, language "eng", the terminator of the empty description and no text.
  EXPECT_EQ(w.First("COMM")->Body, Cat({{0}, B("eng"), {0}}));

  // Two Unicode comments in different languages: the English one is shown and changed, and the
  // French one is written back as it was.
  const TBytes twoLanguages =
      Cat({Frame23("COMM", CommBody(1, "eng", u"", u"English")), Frame23("COMM", CommBody(1, "fra", u"", u"Français"))});
  TFileTagData d = Read(twoLanguages);
  EXPECT_EQ(d.Comment, u"English");
  d.Comment = u"Changed";
  w = Written(twoLanguages, d);
  ASSERT_EQ(w.All("COMM").size(), 2u);
  EXPECT_EQ(w.All("COMM")[0]->Body, CommBody(1, "eng", u"", u"Changed"));
  EXPECT_EQ(w.All("COMM")[1]->Body, CommBody(1, "fra", u"", u"Français"));

  // A single-byte twin of the shown comment goes with the change.
  const TBytes twins = Cat({Frame23("COMM", CommBody(0, "eng", u"", u"same")), Frame23("COMM", CommBody(1, "eng", u"", u"same"))});
  d = Read(twins);
  d.Comment = u"new";
  w = Written(twins, d);
  ASSERT_EQ(w.All("COMM").size(), 1u);
  EXPECT_EQ(w.First("COMM")->Body, CommBody(1, "eng", u"", u"new"));

  // A single-byte comment shown for want of a Unicode one becomes Unicode in its own language.
  const TBytes french = Frame23("COMM", CommBody(0, "fra", u"", u"Seul"));
  d = Read(french);
  EXPECT_EQ(d.Comment, u"Seul");
  d.Comment = u"Seul 月";
  w = Written(french, d);
  ASSERT_EQ(w.All("COMM").size(), 1u);
  EXPECT_EQ(w.First("COMM")->Body, CommBody(1, "fra", u"", u"Seul 月"));

  // Descriptions of their own: catalogue number and sort show.
  d = TFileTagData();
  d.CatalogNr = u"CAT-1";
  d.Sorting.Show = u"Show, The";
  TFileTagData r = Reread({}, d);
  EXPECT_EQ(r.CatalogNr, u"CAT-1");
  EXPECT_EQ(r.Sorting.Show, u"Show, The");
}

TEST_F(ID3v2Mapping, SettingTheMoodChangesWhatReadingShows) {
  // Two mood private frames, a private frame of another owner and a mood comment: the first
  // private frame is shown.
  const TBytes frames = Cat({Frame23("PRIV", PrivMood(u"first")), Frame23("PRIV", PrivMood(u"second")),
                             Frame23("PRIV", Cat({B("other owner"), {0, 1, 2}})),
                             Frame23("COMM", CommBody(0, "eng", u"MusicMatch_Mood", u"mm"))});
  TFileTagData d = Read(frames);
  EXPECT_EQ(d.Mood, u"first");
  d.Mood = u"平静";
  TWrittenTag w = Written(frames, d);
  // Two remain: the changed mood and the other owner's frame; the second mood frame is gone.
  EXPECT_EQ(w.All("PRIV").size(), 2u);
  EXPECT_EQ(w.All("PRIV")[0]->Body, PrivMood(u"平静"));
  EXPECT_EQ(Reread(frames, d).Mood, u"平静");

  // Clearing removes every mood private frame and keeps the other owner's bytes; the reread shows
  // an empty mood, so the mood comment does not come back.
  d.Mood = u"";
  w = Written(frames, d);
  ASSERT_EQ(w.All("PRIV").size(), 1u);
  EXPECT_EQ(w.All("PRIV")[0]->Body, Cat({B("other owner"), {0, 1, 2}}));
  EXPECT_EQ(Reread(frames, d).Mood, u"");

  // Without the private frame the MusicMatch comment is read.
  EXPECT_EQ(Read(Frame23("COMM", CommBody(1, "eng", u"MusicMatch_Mood", u"calm"))).Mood, u"calm");
}

TEST_F(ID3v2Mapping, RepeatedLinksShowAndChangeTheirFirstFrame) {
  // Two artist-page frames and three user links, two of them with an empty description: the first
  // of each kind is shown.
  const TBytes frames = Cat({Frame23("WOAR", B("http://a.example.com/")), Frame23("WOAR", B("http://b.example.com/")),
                             Frame23("WXXX", WxxxBody(1, u"", "http://user.example.com/")),
                             Frame23("WXXX", WxxxBody(0, u"shop", "http://shop.example.com/")),
                             Frame23("WXXX", WxxxBody(0, u"", "http://second.example.com/"))});
  TFileTagData d = Read(frames);
  EXPECT_EQ(d.ArtistPage, u"http://a.example.com/");
  EXPECT_EQ(d.URL, u"http://user.example.com/");
  d.ArtistPage = u"http://c.example.com/";
  d.URL = u"http://new.example.com/";
  TWrittenTag w = Written(frames, d);
  // Only the first artist-page frame is changed; the second stays.
  ASSERT_EQ(w.All("WOAR").size(), 2u);
  EXPECT_EQ(w.All("WOAR")[0]->Body, B("http://c.example.com/"));
  EXPECT_EQ(w.All("WOAR")[1]->Body, B("http://b.example.com/"));
  // The first user link with an empty description is changed and written single-byte, the later
  // one with an empty description is dropped, and the "shop" link stays.
  ASSERT_EQ(w.All("WXXX").size(), 2u);
  EXPECT_EQ(w.All("WXXX")[0]->Body, WxxxBody(0, u"", "http://new.example.com/"));
  EXPECT_EQ(w.All("WXXX")[1]->Body, WxxxBody(0, u"shop", "http://shop.example.com/"));

  // After clearing, a fresh read finds neither link, so no frame with the same role is left behind
  // to show up instead.
  d.ArtistPage = u"";
  d.URL = u"";
  TFileTagData r = Reread(frames, d);
  EXPECT_EQ(r.ArtistPage, u"");
  EXPECT_EQ(r.URL, u"");
}

TEST_F(ID3v2Mapping, GenreReferencesAreResolved) {
  // A "(n)" reference at the start, after optional spaces, becomes the genre name, and text after
  // it wins: "(17)Rock" gives "Rock". 147 is the last number that resolves; 148 gives an empty
  // genre. A text code, a number out of range, a negative number, a reference after text and an
  // unclosed parenthesis are all kept as written.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"(13)", u"Pop"}, {u"(17)Rock", u"Rock"}, {u" (0)", u"Blues"}, {u"(147)", u"Synthpop"}, {u"(148)", u""},
      {u"(RX)", u"(RX)"}, {u"(300)", u"(300)"}, {u"(-1)", u"(-1)"},  {u"Rock (17)", u"Rock (17)"}, {u"(13", u"(13"},
  };
  for (const auto& [stored, shown] : cases)
    EXPECT_EQ(Read(Frame23("TCON", TextBody(0, stored))).Genre, shown) << Utf16ToUtf8(stored);
}

TEST_F(ID3v2Mapping, NumbersFlagsAndSortNamesUseTheirOwnFrames) {
  // "Season 2" is written as "2" in a SeasonNumber TXXX; "no digits" and VideoKind 0 write
  // nothing, which leaves exactly one TXXX.
  TFileTagData d;
  d.SeasonNumber = u"Season 2";
  d.EpisodeNumber = u"no digits";
  d.VideoKind = 0;
  d.PartOfACompilation = true;
  d.Sorting.AlbumArtist = u"Band, The";
  d.Podcast = true;
  TWrittenTag w = Written({}, d);
  ASSERT_EQ(w.All("TXXX").size(), 1u);
  EXPECT_EQ(w.First("TXXX")->Body, DescValueBody(0, u"SeasonNumber", u"2"));
  // Encoding 0, the digit '1' and a terminating zero.
  EXPECT_EQ(w.First("TCMP")->Body, (TBytes{0, '1', 0}));
  // The album-artist sort name goes to TSO2, not to the artist sort frame TSOP.
  EXPECT_NE(w.First("TSO2"), nullptr);
  EXPECT_EQ(w.First("TSOP"), nullptr);
  EXPECT_EQ(w.First("PCST")->Body, TBytes(4, 0));

  // Reading: TXXX of either kind; TCMP must be 1.
  TFileTagData r = Read(Cat({Frame23("TXXX", DescValueBody(1, u"EpisodeNumber", u"Ep. 12")),
                             Frame23("TXXX", DescValueBody(0, u"VideoKind", u"9")), Frame23("TCMP", TextBody(0, u" 2"))}));
  EXPECT_EQ(r.EpisodeNumber, u"12");
  EXPECT_EQ(r.VideoKind, 9);
  EXPECT_FALSE(r.PartOfACompilation);

  // Removing the podcast flag removes its frame.
  d.Podcast = false;
  EXPECT_EQ(Written(Frame23("PCST", TBytes(4, 0)), d).First("PCST"), nullptr);
}

TEST_F(ID3v2Mapping, CoverStreamAbsentKeepsEmptyRemovesBytesReplace) {
  // A back cover (picture type 4) comes before the front cover (type 3); reading still shows the
  // front cover.
  const TBytes frames = Cat({Frame23("APIC", ApicBody(0, "image/jpeg", 4, u"back", kJpeg)),
                             Frame23("APIC", ApicBody(1, "image/jpeg", 3, u"front", kJpeg))});
  TBytes cover;
  TFileTagData d = Read(frames, &cover);
  EXPECT_EQ(cover, kJpeg);

  // With nullptr both pictures stay.
  TWrittenTag w = Written(frames, d, nullptr);
  EXPECT_EQ(w.All("APIC").size(), 2u);

  // New bytes replace the front cover in place: single-byte encoding, the new MIME type, type 3
  // kept and the description emptied; the back cover is untouched.
  w = Written(frames, d, &kPng);
  ASSERT_EQ(w.All("APIC").size(), 2u);
  EXPECT_EQ(w.All("APIC")[0]->Body, ApicBody(0, "image/jpeg", 4, u"back", kJpeg));
  EXPECT_EQ(w.All("APIC")[1]->Body, ApicBody(0, "image/png", 3, u"", kPng));

  const TBytes none;
  // An empty buffer removes only the shown front cover.
  w = Written(frames, d, &none);
  ASSERT_EQ(w.All("APIC").size(), 1u);
  EXPECT_EQ(w.All("APIC")[0]->Body, ApicBody(0, "image/jpeg", 4, u"back", kJpeg));

  // Without a front cover the first picture is shown, and replaced.
  const TBytes back = Frame23("APIC", ApicBody(0, "image/jpeg", 4, u"back", kJpeg));
  EXPECT_EQ(Read(back, &cover).Title, u"");
  EXPECT_EQ(cover, kJpeg);
  // Changed here only; TearDown restores the option. With it off, the replacement picture gets
  // type 0.
  WriteTagsOptions.MarkCoverArtAsFront = false;
  w = Written(back, d, &kPng);
  ASSERT_EQ(w.All("APIC").size(), 1u);
  EXPECT_EQ(w.First("APIC")->Body, ApicBody(0, "image/png", 0, u"", kPng));

  // A picture without image bytes is never shown, even as the front cover;
  // passing back no cover leaves it, and a new cover replaces the one shown.
  const TBytes emptyFirst = Cat({Frame23("APIC", ApicBody(0, "image/jpeg", 3, u"none", {})),
                                 Frame23("APIC", ApicBody(0, "image/jpeg", 4, u"back", kJpeg))});
  cover.clear();
  Read(emptyFirst, &cover);
  EXPECT_EQ(cover, kJpeg);
  // An empty buffer removes the shown back cover and keeps the picture without bytes.
  w = Written(emptyFirst, d, &none);
  ASSERT_EQ(w.All("APIC").size(), 1u);
  EXPECT_EQ(w.First("APIC")->Body, ApicBody(0, "image/jpeg", 3, u"none", {}));
  // Only one picture has bytes and it was removed, so the new cover is written as a second frame,
  // with type 0 because MarkCoverArtAsFront is still off.
  w = Written(emptyFirst, d, &kPng);
  ASSERT_EQ(w.All("APIC").size(), 2u);
  EXPECT_EQ(w.All("APIC")[1]->Body, ApicBody(0, "image/png", 0, u"", kPng));
  const TBytes onlyEmpty = Frame23("APIC", ApicBody(0, "image/jpeg", 0, u"none", {}));
  // The buffer is preset, and reading a tag whose only picture has no bytes empties it; removing
  // then finds no shown picture and leaves the frame.
  cover = kJpeg;
  Read(onlyEmpty, &cover);
  EXPECT_TRUE(cover.empty());
  EXPECT_EQ(Written(onlyEmpty, d, &none).All("APIC").size(), 1u);
}

TEST_F(ID3v2Mapping, FramesTheRecordDoesNotNameSurviveASaveUnchanged) {
  // Frames the record has no field for, including a TXXX with another description and a TSSE frame
  // with its flag bytes set to 0x40 and 0.
  const TBytes untouched = Cat({
      Frame23("TLEN", TextBody(0, u"1000")),
      Frame23("TSSE", TextBody(0, u"LAME 3.100 "), 0x40, 0),
      Frame23("TMED", TextBody(1, u"CD")),
      Frame23("GEOB", Cat({{0}, B("application/x"), {0}, B("f.bin"), {0}, B("d"), {0}, B("payload")})),
      Frame23("PRIV", Cat({B("www.example.com"), {0, 9, 8, 7}})),
      Frame23("TXXX", DescValueBody(1, u"REPLAYGAIN_TRACK_GAIN", u"-6.2 dB")),
      Frame23("UFID", Cat({B("http://musicbrainz.org"), {0}, B("1234")})),
      Frame23("MCDI", TBytes(20, 7)),
      Frame23("USER", Cat({{0}, B("eng"), B("terms")})),
  });
  const TBytes audio = Mp3Audio();
  // The file starts with a 2.3 tag holding a title and the frames above, followed by audio.
  fs::path name = Mp3(Cat({Tag(3, Cat({Frame23("TIT2", TextBody(0, u"Old")), untouched}), 64), audio}));
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  d.Title = u"New title";
  d.Artist = u"New artist";
  ASSERT_TRUE(SaveTagsToFile(d, name));
  TWrittenTag w = ReadWrittenTag(ReadBytes(name));
  TWrittenTag before = ReadWrittenTag(Tag(3, untouched));
  // Each frame must appear in the saved tag with the same body and both flag bytes; other frames
  // may sit between them.
  for (const auto& f : before.Frames) {
    auto written = w.All(f.Id);
    bool found = false;
    for (const auto* g : written)
      found = found || (g->Body == f.Body && g->Flags[0] == f.Flags[0] && g->Flags[1] == f.Flags[1]);
    EXPECT_TRUE(found) << f.Id;
  }
}

// Reads the two sample files in the source tree, compares the fields their taggers wrote, then
// saves a copy of each without changes and checks that it reads back the same.
TEST_F(ID3v2Mapping, TheSampleFilesReadAsTheirTaggersWroteThem) {
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadTagsFromFile(d, SourcePath("samples/sample.mp3"), &cover, true)) << Utf16ToUtf8(LastTagErrorMessage());
  EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.3");
  EXPECT_EQ(d.Title, u"月亮代表我的心");
  EXPECT_EQ(d.Artist, u"林小月");
  EXPECT_EQ(d.Album, u"夜来香 — 经典老歌");
  EXPECT_EQ(d.AlbumArtist, u"林小月");
  EXPECT_EQ(d.Year, u"1977");
  EXPECT_EQ(d.Genre, u"Pop");
  EXPECT_EQ(d.TrackNr, u"3/12");
  EXPECT_EQ(d.DiscNr, u"1/2");
  EXPECT_EQ(d.Comment, u"示例文件：一秒钟的正弦波");
  EXPECT_EQ(d.Composer, u"王志明");
  EXPECT_EQ(d.CoverImageProperties.ImageType, citJpeg);
  // The JPEG cover of the first sample is 896 bytes.
  EXPECT_EQ(cover.size(), 896u);

  TFileTagData v;
  ASSERT_TRUE(LoadTagsFromFile(v, SourcePath("samples/sample-vbr.mp3"), nullptr, true));
  // The second sample holds a version 2.4 tag.
  EXPECT_EQ(v.FileProperties.TagVersion, u"ID3v2.4");
  EXPECT_EQ(v.Title, u"Noël à Montréal");
  EXPECT_EQ(v.Artist, u"Zoë Lefèvre");
  EXPECT_EQ(v.Year, u"2019");
  EXPECT_EQ(v.Genre, u"Chanson");
  EXPECT_EQ(v.TrackNr, u"7/10");
  EXPECT_EQ(v.Comment, u"Enregistré en une prise");
  EXPECT_EQ(v.Composer, u"François Côté");

  // Saved without changes, both read back the same.
  for (const char* sample : {"sample.mp3", "sample-vbr.mp3"}) {
    SCOPED_TRACE(sample);
    fs::path copy = FDir / sample;
    // A copy is saved, so the sample files in the source tree stay unchanged.
    fs::copy_file(SourcePath(std::string("samples/") + sample), copy);
    TFileTagData before, after;
    TBytes coverBefore, coverAfter;
    ASSERT_TRUE(LoadTagsFromFile(before, copy, &coverBefore, true));
    TFileTagData toSave = before;
    ASSERT_TRUE(SaveTagsToFile(toSave, copy));
    ASSERT_TRUE(LoadTagsFromFile(after, copy, &coverAfter, true));
    for (const TFieldInfo& f : TagDataFields()) {
      if (!IsRecordField(f) || f.Kind != TFieldKind::Text) continue;
      EXPECT_EQ(*static_cast<std::u16string*>(f.Address(after)), *static_cast<std::u16string*>(f.Address(before))) << f.Name;
    }
    EXPECT_EQ(after.Rating, before.Rating);
    EXPECT_EQ(coverAfter, coverBefore);
    // After saving, both copies hold a version 2.3 tag, including the sample that was read as 2.4.
    EXPECT_EQ(after.FileProperties.TagVersion, u"ID3v2.3");
  }
}

TEST_F(ID3v2Mapping, TheLyricsShownAreTheLyricsChangedAndOtherLyricsStay) {
  // German lyrics with a descriptor come before English lyrics without one; the first USLT frame
  // is shown.
  const TBytes frames = Cat({Frame23("USLT", CommBody(1, "deu", u"Text", u"Erster Liedtext")),
                             Frame23("USLT", CommBody(1, "eng", u"", u"Second lyrics"))});
  TFileTagData d = Read(frames);
  EXPECT_EQ(d.Lyrics, u"Erster Liedtext");
  d.Lyrics = u"Neuer Text";
  TWrittenTag w = Written(frames, d);
  ASSERT_EQ(w.All("USLT").size(), 2u);
  // Only the shown lyrics change; their language "deu" and descriptor "Text" are kept.
  EXPECT_EQ(w.All("USLT")[0]->Body, CommBody(1, "deu", u"Text", u"Neuer Text"));
  EXPECT_EQ(w.All("USLT")[1]->Body, CommBody(1, "eng", u"", u"Second lyrics"));

  // A tag without lyrics gets English ones without descriptor.
  w = Written({}, d);
  ASSERT_EQ(w.All("USLT").size(), 1u);
  // Written with encoding 1 under the fixture's default options, even though the text is ASCII.
  EXPECT_EQ(w.First("USLT")->Body, CommBody(1, "eng", u"", u"Neuer Text"));
}

// Frames of other taggers: read where the field's own frame gives nothing
// (ours wins), kept in step by a save, removed with the field, and left as
// they were when they show the value already.
TEST_F(ID3v2Mapping, OtherTaggersFramesAreReadAndKeptInStep) {
  // encoding is that of the other tagger's frame; field is the record member both frames map to.
  struct Case {
    const char* id;  // a text frame, or TXXX with the description
    const char16_t* description;
    int encoding;
    std::u16string TFileTagData::*field;
    TBytes ours;  // our own frame, value "Ours"
  };
  const Case cases[] = {
      {"TMOO", nullptr, 1, &TFileTagData::Mood, Frame23("PRIV", PrivMood(u"Ours"))},
      {"TXXX", u"mood", 1, &TFileTagData::Mood, Frame23("COMM", CommBody(0, "eng", u"MusicMatch_Mood", u"Ours"))},
      {"TXXX", u"comment", 0, &TFileTagData::Comment, Frame23("COMM", CommBody(0, "eng", u"", u"Ours"))},
      {"TXXX", u"USLT", 0, &TFileTagData::Lyrics, Frame23("USLT", CommBody(0, "eng", u"", u"Ours"))},
      {"TXXX", u"CONDUCTOR", 0, &TFileTagData::Conductor, Frame23("TPE3", TextBody(0, u"Ours"))},
      {"TXXX", u"lyricist", 0, &TFileTagData::Lyricist, Frame23("TEXT", TextBody(0, u"Ours"))},
      {"TXXX", u"isrc", 0, &TFileTagData::ISRC, Frame23("TSRC", TextBody(0, u"Ours"))},
      {"TXXX", u"CATALOGNUMBER", 1, &TFileTagData::CatalogNr,
       Frame23("COMM", CommBody(0, "eng", u"Catalog Number", u"Ours"))},
      {"TXXX", u"LABEL", 0, &TFileTagData::LabelTitle, Frame23("TPUB", TextBody(0, u"Ours"))},
      {"TXXX", u"ALBUM ARTIST", 0, &TFileTagData::AlbumArtist, Frame23("TPE2", TextBody(0, u"Ours"))},
  };
  // Builds the other tagger's frame: a TXXX with the description when there is one, otherwise a
  // plain text frame.
  auto frameOf = [](const Case& c, int encoding, std::u16string_view value) {
    return c.description ? Frame23(c.id, DescValueBody(encoding, c.description, value))
                         : Frame23(c.id, TextBody(encoding, value));
  };
  // Rebuilds each written frame in 2.3 layout (id, big-endian size, two flag bytes, body) and
  // compares it with a whole frame, so encoding, description and flags must all match.
  auto holds = [](const TWrittenTag& w, const TBytes& frame) {
    for (const auto& f : w.Frames)
      if (Cat({B(f.Id), Be32(static_cast<std::uint32_t>(f.Body.size())), {f.Flags[0], f.Flags[1]}, f.Body}) == frame)
        return true;
    return false;
  };
  // A TXXX no field names; it must survive every save.
  const TBytes untouched = Frame23("TXXX", DescValueBody(0, u"REPLAYGAIN_TRACK_GAIN", u"-1 dB"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.description ? Utf16ToUtf8(c.description) : ""));
    const TBytes other = frameOf(c, c.encoding, u"Other");
    const TBytes frames = Cat({other, untouched});
    TFileTagData d = Read(frames);
    EXPECT_EQ(d.*c.field, u"Other");
    // When our own frame is present, its value is shown instead of the other tagger's.
    EXPECT_EQ(Read(Cat({other, c.ours})).*c.field, u"Ours");
    // A save that does not change the field must leave the other frame as it was, down to its
    // encoding byte.
    EXPECT_TRUE(holds(Written(frames, d), other)) << "saved unchanged, the frame stays as it was";

    d.*c.field = u"新";
    TWrittenTag w = Written(frames, d);
    // "新" needs Unicode, so the other tagger's frame is rewritten with encoding 1 even where it
    // was single-byte.
    EXPECT_TRUE(holds(w, frameOf(c, 1, u"新"))) << "the frame follows the field, in Unicode where needed";
    EXPECT_TRUE(holds(w, untouched));

    d.*c.field = u"";
    w = Written(frames, d);
    EXPECT_FALSE(holds(w, other));
    // A cleared text frame leaves no frame of its id; for TXXX the one frame left is the untouched
    // ReplayGain TXXX.
    EXPECT_EQ(w.All(c.id).size(), c.description ? 1u : 0u) << "the frame went with the field";
    EXPECT_EQ(Reread(frames, d).*c.field, u"");
  }

  // The compilation flag and the rating fractions of other taggers.
  EXPECT_TRUE(Read(Frame23("TXXX", DescValueBody(0, u"TCMP", u"1"))).PartOfACompilation);
  EXPECT_FALSE(Read(Cat({Frame23("TXXX", DescValueBody(0, u"TCMP", u"1")), Frame23("TCMP", TextBody(0, u"0"))}))
                   .PartOfACompilation);
  // Clearing the flag removes the other tagger's COMPILATION frame, so the reread shows false.
  TFileTagData d = Read(Frame23("TXXX", DescValueBody(0, u"COMPILATION", u"1")));
  d.PartOfACompilation = false;
  EXPECT_FALSE(Reread(Frame23("TXXX", DescValueBody(0, u"COMPILATION", u"1")), d).PartOfACompilation);

  // The fraction is stars divided by 5: 0.6 reads as 3 stars, and 4 stars are written as 4 / 5 =
  // 0.8 into the same frame.
  EXPECT_EQ(Read(Frame23("TXXX", DescValueBody(0, u"FMPS_Rating", u"0.6"))).Rating, 3);
  d = Read(Frame23("TXXX", DescValueBody(0, u"FMPS_Rating", u"0.6")));
  d.Rating = 4;
  EXPECT_EQ(Written(Frame23("TXXX", DescValueBody(0, u"FMPS_Rating", u"0.6")), d).First("TXXX")->Body,
            DescValueBody(0, u"FMPS_Rating", u"0.8"));
}

// Popularimeters of taggers that count 0 to 255 evenly (51 a star) read
// and write in their own scale; others use the thresholds.
TEST_F(ID3v2Mapping, EvenScalePopularimeters) {
  // Each star is worth 51 on this scale; a nonzero byte below 51 still reads as one star, as 10
  // shows.
  const std::pair<std::uint8_t, int> even[] = {{51, 1}, {102, 2}, {153, 3}, {204, 4}, {255, 5}, {10, 1}, {0, 0}};
  for (auto [byte, stars] : even) {
    EXPECT_EQ(Read(Frame23("POPM", PopmBody("users@musicbrainz.org", byte))).Rating, stars) << int{byte};
    EXPECT_EQ(Read(Frame23("POPM", PopmBody("quodlibet@lists.sacredchao.net", byte))).Rating, stars) << int{byte};
  }
  // The even-scale frame comes first and holds a play counter; the player's frame after it uses
  // the thresholds.
  const TBytes both = Cat({Frame23("POPM", PopmBody("users@musicbrainz.org", 153, {0, 0, 0, 7})),
                           Frame23("POPM", PopmBody("Windows Media Player 9 Series", 128))});
  TFileTagData d = Read(both);
  EXPECT_EQ(d.Rating, 3);
  d.Rating = 4;
  TWrittenTag w = Written(both, d);
  ASSERT_EQ(w.All("POPM").size(), 2u);
  // 4 stars are 4 × 51 = 204 on the even scale, with the counter kept; the other owner gets 196,
  // as in the thresholds table.
  EXPECT_EQ(w.All("POPM")[0]->Body, PopmBody("users@musicbrainz.org", 204, {0, 0, 0, 7}));
  EXPECT_EQ(w.All("POPM")[1]->Body, PopmBody("Windows Media Player 9 Series", 196));
}
