// The MP4 items and their mapping onto the tag record: typed accessors,
// items longer than the reader needs, covers, the media kind, and files made
// by ffmpeg and tagged by mutagen (tests/data/mp4).
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "UnchangedSave.h"
#include "test_mp4_builders.h"
#include "vtnErrors.h"
#include "vtnFileMp4.h"
#include "vtnFormatRoutines.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagData.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::test::mp4;

namespace {

fs::path FileWithItems(const TempDir& dir, const TBytes& items, const TBytes& xtra = {}) {
  TFileLayout s;
  s.Items = items;
  s.Xtra = xtra;
  fs::path p = dir / "a.m4a";
  WriteBytes(p, BuildFile(s));
  return p;
}

TBytes PairItem(const char* type, std::uint16_t n, std::uint16_t t, std::size_t payloadSize) {
  TBytes payload = Cat({BE(0, 2), BE(n, 2), BE(t, 2)});
  payload.resize(payloadSize, 0);
  return Atom(type, Data(0, payload));
}

// Items whose payload is longer than the reader needs are read (and so kept
// on the next save); of two data atoms the first is read.
TEST(Mp4Items, LongerItemsAndSecondDataAtomsAreRead) {
  TBytes items = Cat({
      PairItem("trkn", 1, 12, 8),
      PairItem("disk", 1, 2, 8),  // 24 content bytes, as some writers store it
      Atom("\xA9nam", Cat({Data(1, Text("First")), Data(1, Text("Second"))})),
      Atom("tmpo", Data(21, BE(120, 4))),
      Atom("cpil", Data(21, BE(1, 2))),
      Atom("tvsn", Data(21, BE(3, 1))),
  });
  TempDir dir;
  fs::path p = FileWithItems(dir, items);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.TrackNr, u"01/12");
  EXPECT_EQ(d.DiscNr, u"01/02");
  EXPECT_EQ(d.Title, u"First");
  EXPECT_EQ(d.BPM, u"120");
  EXPECT_TRUE(d.PartOfACompilation);
  EXPECT_EQ(d.SeasonNumber, u"3");

  // Saved back unchanged, the disc survives.
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  TFileTagData again;
  ASSERT_TRUE(LoadMp4Tags(again, p, cover));
  EXPECT_EQ(again.DiscNr, u"01/02");
  EXPECT_EQ(again.TrackNr, u"01/12");
  EXPECT_EQ(again.Title, u"First");
}

TEST(Mp4Items, WrittenValuesByTable) {
  TMp4File mp4;
  struct TCase {
    void (TMp4File::*Set)(std::u16string_view);
    std::u16string (TMp4File::*Get)() const;
    const char16_t* Written;
    const char16_t* Read;
  } cases[] = {
      {&TMp4File::SetTrackText, &TMp4File::GetTrackText, u"01/12", u"01/12"},
      {&TMp4File::SetTrackText, &TMp4File::GetTrackText, u" 3 ", u"03"},
      {&TMp4File::SetTrackText, &TMp4File::GetTrackText, u"/5", u"/05"},
      {&TMp4File::SetTrackText, &TMp4File::GetTrackText, u"0/0", u""},
      {&TMp4File::SetDiscText, &TMp4File::GetDiscText, u"2/10", u"02/10"},
      {&TMp4File::SetTempoText, &TMp4File::GetTempoText, u"120,7", u"120"},
      {&TMp4File::SetTempoText, &TMp4File::GetTempoText, u"1200", u"999"},
      {&TMp4File::SetTempoText, &TMp4File::GetTempoText, u"abc", u""},
      {&TMp4File::SetSeasonNumber, &TMp4File::GetSeasonText, u"S02", u"2"},
      {&TMp4File::SetSeasonNumber, &TMp4File::GetSeasonText, u"Season one", u""},
      {&TMp4File::SetEpisodeNumber, &TMp4File::GetEpisodeText, u"Ep 12", u"12"},
      {&TMp4File::SetGenreIndex, &TMp4File::GetGenreText, u"Rock", u"Rock"},
      {&TMp4File::SetGenreIndex, &TMp4File::GetGenreText, u"Chill Hop", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Utf16ToUtf8(c.Written)));
    (mp4.*c.Set)(c.Written);
    EXPECT_EQ((mp4.*c.Get)(), c.Read);
  }
  mp4.SetTrackText(u"0/0");
  EXPECT_FALSE(mp4.HasItem("trkn"));
}

TEST(Mp4Items, RatingFromXtraNumbers) {
  struct {
    std::uint8_t Number;
    int Rating;
  } cases[] = {{0, 0}, {1, 1}, {24, 1}, {25, 2}, {49, 3}, {74, 4}, {97, 4}, {98, 0}, {99, 5}, {255, 5}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::path p = FileWithItems(
        dir, TextItem("\xA9nam", "T"),
        XtraEntry("WM/SharedUserRating", 1, TBytes{0x00, 0x13, c.Number, 0, 0, 0, 0, 0, 0, 0}));
    TMp4File mp4;
    ASSERT_TRUE(mp4.LoadFromFile(p));
    EXPECT_EQ(mp4.GetRatingValue(), c.Rating) << int(c.Number);
  }
}

TEST(Mp4Items, GenreFromNumberAndNameWins) {
  TempDir dir;
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, FileWithItems(dir, Atom("gnre", Data(0, BE(9, 2)))), cover));
  EXPECT_EQ(d.Genre, u"Jazz");  // number 8 of the ID3v1 list
  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, FileWithItems(dir, Cat({Atom("gnre", Data(0, BE(9, 2))), TextItem("\xA9gen", "Blues")})),
                          cover));
  EXPECT_EQ(d.Genre, u"Blues");
  for (std::uint16_t bad : {0, 149, 500}) {
    d = {};
    ASSERT_TRUE(LoadMp4Tags(d, FileWithItems(dir, Atom("gnre", Data(0, BE(bad, 2)))), cover));
    EXPECT_EQ(d.Genre, u"");
  }
}

// A music file without a media kind does not get one that marks it as a
// movie; a file that had one keeps it, and a chosen kind is written.
TEST(Mp4Mapping, MediaKindOnlyWhenPresentOrChosen) {
  TempDir dir;
  TBytes cover;
  fs::path p = FileWithItems(dir, TextItem("\xA9nam", "Song"));
  TFileTagData d;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_FALSE(mp4.HasItem("stik"));
  EXPECT_TRUE(mp4.HasItem("cpil"));

  p = FileWithItems(dir, Cat({TextItem("\xA9nam", "Song"), Atom("stik", Data(21, BE(0, 1)))}));
  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_TRUE(mp4.HasItem("stik"));
  EXPECT_EQ(mp4.GetMediaKind(), 0);

  p = FileWithItems(dir, TextItem("\xA9nam", "Song"));
  d = {};
  d.VideoKind = 2;
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_EQ(mp4.GetMediaKind(), 2);

  // 255, which no new value may take, stays while the field is unchanged.
  p = FileWithItems(dir, Atom("stik", Data(21, BE(255, 1))));
  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.VideoKind, 255);
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_EQ(mp4.GetMediaKind(), 255);
  d.VideoKind = 300;
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_EQ(mp4.GetMediaKind(), 0);
}

TEST(Mp4Mapping, CoverWithTwoImages) {
  const TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
  const TBytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 9, 9, 9, 9};
  TempDir dir;
  fs::path p = FileWithItems(dir, Atom("covr", Cat({Data(13, jpeg), Data(14, png)})));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(cover, jpeg);

  // A new cover replaces the first image only.
  TBytes newCover = png;
  newCover.push_back(1);
  ASSERT_TRUE(SaveMp4Tags(d, p, &newCover));
  cover.clear();
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(cover, newCover);

  // An empty cover removes the first image and keeps the second.
  TBytes empty;
  ASSERT_TRUE(SaveMp4Tags(d, p, &empty));
  cover.clear();
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(cover, png);
  ASSERT_TRUE(SaveMp4Tags(d, p, &empty));
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_FALSE(mp4.HasItem("covr"));
}

// A covr item whose content does not start with a data atom holds no
// picture: the cover is the next item's, and removing it keeps that item.
TEST(Mp4Mapping, CoverItemOfOtherAtomsFirst) {
  const TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8};
  const TBytes other = Cat({Atom("mean", TBytes{0, 0, 0, 0, 'x'}), Data(1, TBytes{'t', 'e', 'x', 't', 1, 2, 3})});
  TempDir dir;
  fs::path p = FileWithItems(dir, Cat({Atom("covr", other), Atom("covr", Data(13, jpeg))}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(cover, jpeg);

  TBytes empty;
  ASSERT_TRUE(SaveMp4Tags(d, p, &empty));
  cover.clear();
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_TRUE(cover.empty());
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  const auto& items = mp4.Items();
  auto covr = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.FName == BoxName("covr"); });
  ASSERT_NE(covr, items.end());
  EXPECT_EQ(covr->FData, other);
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.FName == BoxName("covr"); }), 1);
}

// A save of the fields a load gave keeps what the file holds where a field
// reads it as it is: values beyond what a new value may be, and a first item
// that cannot be read in front of one that can (an empty field must not
// remove it and bring the later one forward). A field read from another
// place than its own item reads the same after the save writes that item.
TEST(Mp4Mapping, ItemsReadAsTheyAreSurviveASaveOfTheUnchangedFields) {
  const TBytes unreadable = Data(21, TBytes(9, 1));
  const std::string longText(300, 'x');
  const struct {
    const char* Name;
    TBytes Items;
    TBytes Xtra = {};
  } cases[] = {
      {"track behind an unreadable one", Cat({Atom("trkn", Data(0, {0, 0})), PairItem("trkn", 3, 12, 8)})},
      {"disc behind an unreadable one", Cat({Atom("disk", Data(0, {0, 0})), PairItem("disk", 1, 2, 6)})},
      {"tempo behind an unreadable one", Cat({Atom("tmpo", unreadable), Atom("tmpo", Data(21, BE(120, 2)))})},
      {"season above 32 bits", Atom("tvsn", Data(21, BE(5000000000ull, 8)))},
      {"episode behind an unreadable one", Cat({Atom("tves", unreadable), Atom("tves", Data(21, BE(7, 4)))})},
      {"podcast flag behind one that is not 1", Cat({Atom("pcst", Data(21, {1, 1})), Atom("pcst", Data(21, {1}))})},
      {"rating behind an unreadable one", Cat({Atom("rati", Data(21, {0, 4, 0})), Atom("rati", Data(21, BE(4, 2)))})},
      {"title above 255 bytes", TextItem("\xA9nam", std::string(300, 'a'))},
      {"long description behind a shorter one", Cat({TextItem("ldes", "http://x/feed"), TextItem("ldes", longText)})},
      {"description in desc, a shorter and a longer ldes after it",
       Cat({TextItem("desc", std::string(100, 'd')), TextItem("ldes", "short"), TextItem("ldes", longText)})},
      {"copyright above 255 bytes in cprt only", TextItem("cprt", longText)},
      {"album artist above 255 bytes in orch only", TextItem("orch", longText)},
      {"label above 255 bytes in the Xtra atom only", TextItem("\xA9nam", "T"),
       XtraEntry("WM/Publisher", 1, XtraString(std::u16string(300, u'p')))},
      {"disc number in the Xtra atom only", TextItem("\xA9nam", "T"), XtraEntry("WM/PartOfSet", 1, XtraString(u"3/7"))},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path p = FileWithItems(dir, c.Items, c.Xtra);
    TFileTagData before;
    TBytes cover;
    ASSERT_TRUE(LoadMp4Tags(before, p, cover));
    TFileTagData record = before;
    ASSERT_TRUE(SaveMp4Tags(record, p, nullptr));
    TFileTagData after;
    ASSERT_TRUE(LoadMp4Tags(after, p, cover));
    EXPECT_EQ(UnchangedSaveDifference(before, after), "");
  }
}

// A long description read from ldes, unchanged, stays there whole; desc
// keeps to its 255 bytes (it was written whole into desc).
TEST(Mp4Mapping, UnchangedLongDescriptionKeepsDescShort) {
  TempDir dir;
  const std::string text(300, 'x');
  const fs::path p = FileWithItems(dir, Cat({TextItem("desc", text.substr(0, 255)), TextItem("ldes", text)}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  ASSERT_EQ(d.PodcastDescription.size(), 300u);
  d.Title = u"Another title";
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_EQ(mp4.GetItemText("desc"), std::u16string(255, u'x'));
  EXPECT_EQ(mp4.GetItemText("ldes"), std::u16string(300, u'x'));
}

// A cleared field removes every item of its name: a later one must not come
// forward and give the field its text.
TEST(Mp4Mapping, ClearedFieldTakesEveryItemOfTheName) {
  TempDir dir;
  const fs::path p = FileWithItems(
      dir, Cat({TextItem("\xA9nam", "One"), TextItem("\xA9nam", "Two"), TextItem("ldes", "short"),
                TextItem("ldes", std::string(300, 'x')), TextItem("\xA9lyr", "La"), TextItem("\xA9lyr", "Lo")}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.Title, u"One");
  EXPECT_EQ(d.PodcastDescription, u"short");
  d.Title.clear();
  d.PodcastDescription.clear();
  d.Lyrics.clear();
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.Title, u"");
  EXPECT_EQ(d.PodcastDescription, u"");
  EXPECT_EQ(d.Lyrics, u"");
}

// Removing the tag removes every item of a removed kind, the ones that
// read as empty included (the later readable ones must not come forward).
TEST(Mp4Mapping, RemovalTakesEveryItemOfTheName) {
  TempDir dir;
  const fs::path p = FileWithItems(dir, Cat({Atom("\xA9nam", Data(255, Text("odd"))), TextItem("\xA9nam", "Title"),
                                             Atom("trkn", Data(0, {0, 0})), PairItem("trkn", 3, 12, 8),
                                             TextItem("tvsh", "Show")}));
  ASSERT_TRUE(RemoveMp4Tags(p));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.Title, u"");
  EXPECT_EQ(d.TrackNr, u"");
  EXPECT_EQ(d.ShowTitle, u"Show");
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_FALSE(mp4.HasItem("\xA9nam"));
  EXPECT_FALSE(mp4.HasItem("trkn"));
}

TEST(Mp4Mapping, AlbumArtistDescriptionAndTextLimits) {
  TempDir dir;
  fs::path p = FileWithItems(dir, Cat({TextItem("aART", " "), TextItem("orch", "Studio Ensemble")}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.AlbumArtist, u"Studio Ensemble");
  d.PodcastDescription = std::u16string(300, u'\u00e9');  // two UTF-8 bytes each
  d.Title = std::u16string(200, u'\u00e9');
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_EQ(mp4.GetItemText("aART"), u"Studio Ensemble");
  EXPECT_FALSE(mp4.HasItem("orch"));
  EXPECT_EQ(mp4.GetItemText("desc"), std::u16string(127, u'\u00e9'));  // 255 bytes, no broken character
  EXPECT_EQ(mp4.GetItemText("ldes").size(), 300u);
  EXPECT_EQ(mp4.GetItemText("\xA9nam"), std::u16string(127, u'\u00e9'));
  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.PodcastDescription.size(), 300u);

  // Fewer than 256 characters that need more than the 255 bytes of desc.
  d.PodcastDescription = std::u16string(200, u'\u00e9');
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.PodcastDescription, std::u16string(200, u'\u00e9'));
}

TEST(Mp4Mapping, SaveAndRemoveSayWhetherTheFileWasWritten) {
  TempDir dir;
  fs::path p = FileWithItems(dir, Cat({TextItem("\xA9nam", "Song"), TextItem("\xA9grp", "Group"),
                                       TextItem("tvsh", "Show"), Atom("----", Cat({Atom("mean", Cat({Zeros(4), Text("com.apple.iTunes")})),
                                                                                  Atom("name", Cat({Zeros(4), Text("OTHER")})),
                                                                                  Data(1, Text("kept"))}))}));
  EXPECT_TRUE(RemoveMp4Tags(p));
  TMp4File mp4;
  ASSERT_TRUE(mp4.LoadFromFile(p));
  EXPECT_FALSE(mp4.HasItem("\xA9nam"));
  EXPECT_EQ(mp4.GetItemText("\xA9grp"), u"Group");
  EXPECT_EQ(mp4.GetItemText("tvsh"), u"Show");
  EXPECT_EQ(mp4.GetFreeformText(u"OTHER"), u"kept");

  fs::path notMp4 = dir / "b.m4a";
  WriteBytes(notMp4, Bytes("not an mp4 file at all"));
  TFileTagData d;
  EXPECT_FALSE(SaveMp4Tags(d, notMp4, nullptr));
  EXPECT_FALSE(RemoveMp4Tags(notMp4));
}

// ---- files made by ffmpeg and tagged by mutagen ------------------------------

std::vector<TBytes> ChunkStarts(const TBytes& f) {
  std::vector<std::uint64_t> offsets;
  for (const auto& t : TopLevel(f))
    if (t.Type == "moov") CollectOffsets(f, t.Offset, t.Offset + t.Size, offsets);
  std::vector<TBytes> out;
  for (auto o : offsets) out.emplace_back(f.begin() + static_cast<long>(o), f.begin() + static_cast<long>(std::min<std::uint64_t>(o + 32, f.size())));
  return out;
}

TEST(Mp4RealFiles, LoadMatchesWhatMutagenWrote) {
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, SourcePath("tests/data/mp4/aac_front.m4a"), cover));
  EXPECT_EQ(d.Title, u"Front Title");
  EXPECT_EQ(d.Artist, u"Artist \u00fc");
  EXPECT_EQ(d.TrackNr, u"03/12");
  EXPECT_EQ(d.DiscNr, u"01/02");
  EXPECT_EQ(d.BPM, u"128");
  EXPECT_TRUE(d.PartOfACompilation);
  EXPECT_EQ(d.Genre, u"Chill Hop");
  EXPECT_EQ(d.InitialKey, u"Am");
  EXPECT_EQ(d.Sorting.Artist, u"Sort Artist");
  EXPECT_EQ(d.Lyrics, u"line1\r\nline2");
  EXPECT_EQ(cover.size(), 22u);
  EXPECT_EQ(d.FileProperties.Samplerate, 8000);
  EXPECT_EQ(d.FileProperties.Duration, 1);  // 0.628 s

  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, SourcePath("tests/data/mp4/video.m4v"), cover));
  EXPECT_EQ(d.ShowTitle, u"Show");
  EXPECT_EQ(d.SeasonNumber, u"2");
  EXPECT_EQ(d.EpisodeNumber, u"5");
  EXPECT_EQ(d.VideoKind, 10);
  EXPECT_EQ(d.FileProperties.Samplerate, 8000);  // from the audio track, not the video one

  d = {};
  ASSERT_TRUE(LoadMp4Tags(d, SourcePath("tests/data/mp4/book.m4b"), cover));
  EXPECT_TRUE(d.Podcast);
  EXPECT_EQ(d.PodcastDescription.size(), 399u);  // the longer ldes wins, trailing blank trimmed
  EXPECT_EQ(d.VideoKind, 2);
}

TEST(Mp4RealFiles, GrowingSaveKeepsTheMediaInEveryLayout) {
  for (const char* name : {"aac_front.m4a", "aac_end.m4a", "alac.m4a", "book.m4b", "video.m4v"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    fs::path p = dir / name;
    const TBytes original = ReadBytes(SourcePath(std::string("tests/data/mp4/") + name));
    WriteBytes(p, original);
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadMp4Tags(d, p, cover));
    const TFileTagData loaded = d;
    d.Lyrics = std::u16string(5000, u'x');
    d.Artist = u"New Artist";
    ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
    TBytes saved = ReadBytes(p);
    EXPECT_EQ(ChunkStarts(saved), ChunkStarts(original));
    TFileTagData again;
    TBytes cover2;
    ASSERT_TRUE(LoadMp4Tags(again, p, cover2));
    EXPECT_EQ(again.Artist, u"New Artist");
    EXPECT_EQ(again.Title, loaded.Title);
    EXPECT_EQ(again.ShowTitle, loaded.ShowTitle);
    EXPECT_EQ(cover2, cover);
    EXPECT_EQ(again.FileProperties.Duration, loaded.FileProperties.Duration);
  }
}

TEST(Mp4RealFiles, FragmentedFileLoadsAndRefusesAGrowingSave) {
  TempDir dir;
  fs::path p = dir / "frag.m4a";
  const TBytes original = ReadBytes(SourcePath("tests/data/mp4/frag.m4a"));
  WriteBytes(p, original);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.FileProperties.Samplerate, 8000);
  d.Title = u"Title";
  EXPECT_THROW(SaveMp4Tags(d, p, nullptr), ETagError);
  EXPECT_EQ(ReadBytes(p), original);
  // Through the front: a false result with the message kept.
  ScriptedPrompt prompt({TPromptAnswer::Ok});
  EXPECT_FALSE(SaveTagsToFile(d, p, nullptr));
  EXPECT_NE(LastTagErrorMessage().find(u"fragmented"), std::u16string::npos);
  EXPECT_EQ(ReadBytes(p), original);
}

}  // namespace

// Items of other taggers ("cprt", freeform items) show where ours are
// blank, follow a save and go with a removal; an item a save need not
// change keeps its bytes.
TEST(Mp4Mapping, OtherTaggersItems) {
  auto freeform = [](std::string_view name, std::string_view value) {
    return Atom("----", Cat({Atom("mean", Cat({BE(0, 4), Text("com.apple.iTunes")})),
                             Atom("name", Cat({BE(0, 4), Text(name)})), Data(1, Text(value))}));
  };
  const TBytes keep = freeform("KEEP", "kept");
  const TBytes items = Cat({TextItem("cprt", "(c) Other"), freeform("mood", "Calm"), freeform("LABEL", "Lbl"),
                            freeform("SUBTITLE", "Sub"), keep});
  TempDir dir;
  fs::path p = FileWithItems(dir, items);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadMp4Tags(d, p, cover));
  EXPECT_EQ(d.Copyright, u"(c) Other");
  EXPECT_EQ(d.Mood, u"Calm");
  EXPECT_EQ(d.LabelTitle, u"Lbl");
  EXPECT_EQ(d.Subtitle, u"Sub");

  // Ours wins where both are there.
  TempDir other;
  fs::path both = FileWithItems(other, Cat({TextItem("\xA9" "cpy", "Ours"), TextItem("cprt", "(c) Other")}));
  TFileTagData b;
  ASSERT_TRUE(LoadMp4Tags(b, both, cover));
  EXPECT_EQ(b.Copyright, u"Ours");

  // Unchanged, the other items keep their bytes; changed, they follow.
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  auto holds = [](const fs::path& file, const TBytes& atom) {
    const TBytes bytes = ReadBytes(file);
    return std::search(bytes.begin(), bytes.end(), atom.begin(), atom.end()) != bytes.end();
  };
  EXPECT_TRUE(holds(p, freeform("mood", "Calm")));
  d.Mood = u"Heiter";
  d.Copyright = u"";
  ASSERT_TRUE(SaveMp4Tags(d, p, nullptr));
  EXPECT_TRUE(holds(p, freeform("MOOD", "Heiter")));
  EXPECT_FALSE(holds(p, TextItem("cprt", "(c) Other")));
  EXPECT_TRUE(holds(p, keep));
  TFileTagData again;
  ASSERT_TRUE(LoadMp4Tags(again, p, cover));
  EXPECT_EQ(again.Mood, u"Heiter");
  EXPECT_EQ(again.Copyright, u"");

  // A removal takes them with the fields; the subtitle, which a removal
  // keeps, keeps its other item too.
  ASSERT_TRUE(RemoveMp4Tags(p));
  TFileTagData removed;
  ASSERT_TRUE(LoadMp4Tags(removed, p, cover));
  EXPECT_EQ(removed.Mood, u"");
  EXPECT_EQ(removed.LabelTitle, u"");
  EXPECT_EQ(removed.Subtitle, u"Sub");
  EXPECT_TRUE(holds(p, keep));
}
