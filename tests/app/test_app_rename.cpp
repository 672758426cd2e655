// The renamer: names from masks, the preview, unique names, the renaming of
// real files in a folder, the saved masks and their registry values.
#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"
#include "UnitFormRenameFiles.h"
#include "UnitMiscFunctions.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

namespace {

// Builds a record that counts as having a tag, with only artist and title set, so each test adds
// just the fields its masks read.
TFileTagData Tag(std::u16string artist, std::u16string title) {
  TFileTagData t;
  t.TagExists = true;
  t.Artist = std::move(artist);
  t.Title = std::move(title);
  return t;
}

std::u16string NameOf(const std::optional<fs::path>& p) { return p ? FileNameText(p->filename()) : u"<none>"; }

// A loader that hands out records by file name instead of reading tags.
struct FakeTags {
  std::map<std::u16string, TFileTagData> ByName;
  // The returned loader captures this object by pointer, so the FakeTags must outlive every
  // RenameFiles call that uses it; entries added after Loader() is called are still seen.
  TTagLoader Loader() {
    return [this](TFileTagData& t, const fs::path& file) {
      auto it = ByName.find(FileNameText(file.filename()));
      // A file with no entry makes the loader report failure, which RenameFiles records as
      // LoadFailed.
      if (it == ByName.end()) return false;
      t = it->second;
      return true;
    };
  }
};

// Gives each file distinct content where needed, so later reads can tell which original file ended
// up under which name.
void Touch(const fs::path& p, std::string_view content = "x") { WriteBytes(p, Bytes(content)); }

}  // namespace

TEST(RenameMask, BuildsNamesFromTheTag) {
  TFileTagData t = Tag(u"AC/DC", u"Intro");
  t.TrackNr = u"3/12";
  t.DiscNr = u"2";
  t.Album = u"Back\\Side";
  t.Comment = u"First line that is quite long, longer than seventy characters all told, yes\r\nsecond";
  t.FileProperties.Bitrate = 192;
  t.FileProperties.IsVBR = true;
  t.FileProperties.Duration = 245;
  t.Year = u"1980";
  t.BPM = u"120";
  t.AlbumArtist = u"Various";
  t.Composer = u"Young";
  t.Conductor = u"Nobody";
  t.ReleaseTime = u"1980-07-25";
  t.Mood = u"Loud";
  t.LabelTitle = u"Atlantic";
  t.RemixedBy = u"Mixer";
  t.Genre = u"Rock";
  // The file's folder must carry over to every built name, and its stem "x" and extension ".flac"
  // feed %7 and the kept extension.
  const fs::path present = fs::path("music") / "x.flac";
  struct Case {
    std::u16string Mask;
    int Position;
    std::u16string Expected;
  } cases[] = {
      {u"%6. %2", 0, u"03. Intro.flac"},
      {u"%1 - %2", 0, u"ACDC - Intro.flac"},        // the slash is cleaned away
      {u"%3", 0, u"Back_Side.flac"},                // a backslash of a value
      {u"%8 %7", 0, u"00 x.flac"},
      {u"%8", 10, u"10.flac"},
      {u"%8", 123, u"123.flac"},
      {u"%#-%6", 0, u"02-03.flac"},
      {u"%0 %t", 0, u"VBR192 04-05.flac"},
      {u"%4 %5 %b %aa %cp %co %rt %md %lb %rb", 0, u"1980 Rock 120 Various Young Nobody 1980-07-25 Loud Atlantic Mixer.flac"},
      {u"%9", 0, u"First line that is quite long, longer than seventy characters all told.flac"},
      {u"a\\b %2", 0, u"a_b Intro.flac"},           // a backslash of the mask
      {u"%%2%", 0, u"%Intro%.flac"},
  };
  // Each mask is built with the Windows limits; %6 takes the part of "3/12" before the slash as
  // two digits, %8 pads the position to two digits without cutting longer ones, %# pads the disc
  // number, and %9 keeps exactly the first 70 characters of the comment's first line.
  for (const auto& c : cases) {
    auto name = BuildNewFileName(t, c.Position, present, c.Mask, WindowsNameLimits());
    EXPECT_EQ(Utf16ToUtf8(NameOf(name)), Utf16ToUtf8(c.Expected)) << Utf16ToUtf8(c.Mask);
    if (name) {
      EXPECT_EQ(name->parent_path(), present.parent_path());
    }
  }
  t.FileProperties.IsVBR = false;
  t.FileProperties.Duration = 3725;
  // Without VBR the bitrate has no prefix, and 3725 seconds reach an hour, so the time gains a
  // field: 1 h, 2 min, 5 s gives "01-02-05", where 245 seconds gave "04-05".
  EXPECT_EQ(NameOf(BuildNewFileName(t, 0, present, u"%0 %t")), u"192 01-02-05.flac");
}

TEST(RenameMask, ValuesAreNeverTakenForTokens) {
  TFileTagData t = Tag(u"%2 %6", u"100%2 mix");
  t.TrackNr = u"7";
  // Text taken from a tag is put in once and never scanned again, so "%2" inside the title stays
  // literal instead of expanding.
  EXPECT_EQ(NameOf(BuildNewFileName(t, 0, "a.mp3", u"%2")), u"100%2 mix.mp3");
  EXPECT_EQ(NameOf(BuildNewFileName(t, 0, "a.mp3", u"%1 %6")), u"%2 %6 07.mp3");
}

TEST(RenameMask, NoNameWithoutTagOrText) {
  TFileTagData t = Tag(u"Artist", u"");
  // An empty title gives no name, and blanks around the token do not count as text either.
  EXPECT_FALSE(BuildNewFileName(t, 0, "a.mp3", u"%2"));
  EXPECT_FALSE(BuildNewFileName(t, 0, "a.mp3", u"  %2  "));
  t.Title = u"???";  // nothing is left once cleaned
  EXPECT_FALSE(BuildNewFileName(t, 0, "a.mp3", u"%2"));
  t.Title = u"..";  // a name of dots alone
  // The present file "a" has no extension, so the built name would be ".." alone, which is
  // refused.
  EXPECT_FALSE(BuildNewFileName(t, 0, "a", u"%2"));
  t.Title = u"Song";
  t.TagExists = false;
  // Even with a title present, a record whose TagExists is false yields no name.
  EXPECT_FALSE(BuildNewFileName(t, 0, "a.mp3", u"%2"));
}

TEST(RenameMask, ControlCharactersLeaveTheName) {
  TFileTagData t = Tag(u"A\tB", u"C\x01" u"D\r\nE");
  // Tab, \x01 and CR LF are dropped outright rather than turned into spaces, so "A\tB" becomes
  // "AB".
  EXPECT_EQ(NameOf(BuildNewFileName(t, 0, "x.ogg", u"%1 %2")), u"AB CDE.ogg");
}

TEST(RenameMask, LongNamesAreCutInTheirNamePartOnly) {
  const TNameLimits windows = WindowsNameLimits();
  TFileTagData t = Tag(u"", std::u16string(300, u'a'));
  // One name may hold 255 units: the stem is cut, the extension stays.
  auto name = BuildNewFileName(t, 0, "x.flac", u"%2", windows);
  ASSERT_TRUE(name);
  EXPECT_EQ(NameOf(name), std::u16string(250, u'a') + u".flac");

  // A deep folder leaves less room: the whole path stays within 259.
  const std::u16string folder = u"C:\\" + std::u16string(200, u'f');
  const fs::path present = PathOfText(folder) / "x.flac";
  name = BuildNewFileName(t, 0, present, u"%2", windows);
  ASSERT_TRUE(name);
  // "C:\" plus 200 units plus a separator is 204, so 55 units are left for the name: a 50-unit
  // stem plus ".flac", and the whole path is exactly 259.
  EXPECT_EQ(FileNameText(*name).size(), 259u);
  EXPECT_EQ(FileNameText(name->parent_path()), FileNameText(present.parent_path()));

  // A folder that leaves no room for even one character: no name.
  const fs::path deep = PathOfText(u"C:\\" + std::u16string(252, u'f')) / "x.flac";
  // "C:\" plus 252 units plus a separator is 256, leaving 3 units, too few for ".flac" and any
  // stem.
  EXPECT_FALSE(BuildNewFileName(t, 0, deep, u"%2", windows));

  // A surrogate pair is never split, and blanks at the cut go.
  t.Title = std::u16string(249, u'b') + u"\U0001F3B5\U0001F3B5";  // a cut at 250 would split the first
  // The title is 249 units plus two surrogate pairs; a cut at 250 would fall inside the first
  // pair, so the cut steps back to 249.
  EXPECT_EQ(NameOf(BuildNewFileName(t, 0, "x.flac", u"%2", windows)), std::u16string(249, u'b') + u".flac");
  t.Title = std::u16string(247, u'b') + u" \U0001F3B5\U0001F3B5";
  // Here the blank and the first pair end exactly at unit 250, so that pair survives whole and
  // only the second is dropped.
  EXPECT_EQ(NameOf(BuildNewFileName(t, 0, "x.flac", u"%2", windows)),
            std::u16string(247, u'b') + u" \U0001F3B5.flac");
  t.Title = std::u16string(248, u'b') + u"  \U0001F3B5";
  // The cut at 250 leaves 248 letters and two blanks, and the trailing blanks are trimmed away.
  EXPECT_EQ(NameOf(BuildNewFileName(t, 0, "x.flac", u"%2", windows)), std::u16string(248, u'b') + u".flac");

  // POSIX counts bytes of UTF-8: 3 for each of these characters.
  t.Title = std::u16string(100, u'音');
  // With a 255-byte name limit, 5 bytes go to ".flac" and 250 remain; at 3 bytes per character, 83
  // characters (249 bytes) fit.
  name = BuildNewFileName(t, 0, "x.flac", u"%2", TNameLimits{4095, 255, true});
  ASSERT_TRUE(name);
  EXPECT_EQ(NameOf(name), std::u16string(83, u'音') + u".flac");
}

TEST(RenameMask, Preview) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"%1 - %2", u"Artist - Title.mp3"},
      {u"%1\\%2", u"Artist_Title.mp3"},
      {u"%6. %2", u"Track #. Title.mp3"},
      {u"%aa|%cp:%co", u"Album ArtistComposerConductor.mp3"},
      {u"%t %# %8", u"Play time Disc # File number.mp3"},
      {u"", u".mp3"},
  };
  // The preview puts a display name in place of each token and always appends ".mp3"; a backslash
  // becomes "_" while "|" and ":" are dropped, and an empty mask leaves only the extension.
  for (const auto& [mask, preview] : cases) EXPECT_EQ(Utf16ToUtf8(RenamePreview(mask)), Utf16ToUtf8(preview));
}

TEST(RenameMask, VariablesMenuInItsOrder) {
  const auto& v = MaskVariables();
  ASSERT_EQ(v.size(), 20u);
  EXPECT_EQ(v[0].MenuItem, u"Artist (%1)");
  EXPECT_EQ(v[5].PreviewName, u"<Track #>");
  EXPECT_EQ(v[13].Token, u"%aa");
  EXPECT_EQ(v[13].MenuItem, u"A. Artist (%aa)");
  EXPECT_EQ(v[19].MenuItem, u"Remixed by (%rb)");
  // Every menu entry must show its own token, so the menu text and the inserted token cannot drift
  // apart.
  for (const auto& item : v) EXPECT_NE(item.MenuItem.find(item.Token), std::u16string_view::npos);
}

TEST(RenameFiles, DuplicatesGetNumbersAndStayOnASecondRun) {
  TempDir dir;
  FakeTags tags;
  for (const char* n : {"a.mp3", "b.mp3", "c.mp3"}) Touch(dir / n, n);
  tags.ByName[u"a.mp3"] = Tag(u"X", u"Name");
  tags.ByName[u"b.mp3"] = Tag(u"X", u"Name");
  tags.ByName[u"c.mp3"] = Tag(u"X", u"Name");
  // The third argument false makes the renaming real; files are handled in list order, so a takes
  // the plain name and b and c get (1) and (2).
  TRenameReport r = RenameFiles({dir / "a.mp3", dir / "b.mp3", dir / "c.mp3"}, u"%2", false, tags.Loader());
  EXPECT_EQ(r.Renamed, 3);
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"Name (1).mp3", "Name (2).mp3", "Name.mp3"}));
  EXPECT_EQ(ReadBytes(dir / "Name.mp3"), Bytes("a.mp3"));
  EXPECT_EQ(ReadBytes(dir / "Name (2).mp3"), Bytes("c.mp3"));

  // The same mask again: every file keeps its name.
  tags.ByName[u"Name.mp3"] = Tag(u"X", u"Name");
  tags.ByName[u"Name (1).mp3"] = Tag(u"X", u"Name");
  tags.ByName[u"Name (2).mp3"] = Tag(u"X", u"Name");
  // A file already under a numbered form of its wanted name keeps it instead of moving up, and
  // such unchanged files still count as renamed.
  r = RenameFiles({dir / "Name.mp3", dir / "Name (1).mp3", dir / "Name (2).mp3"}, u"%2", false, tags.Loader());
  EXPECT_EQ(r.Renamed, 3);
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"Name (1).mp3", "Name (2).mp3", "Name.mp3"}));
  EXPECT_EQ(ReadBytes(dir / "Name (1).mp3"), Bytes("b.mp3"));
}

TEST(RenameFiles, NothingIsEverOverwritten) {
  TempDir dir;
  FakeTags tags;
  Touch(dir / "a.mp3", "mine");
  Touch(dir / "Song.mp3", "someone else's");
  fs::create_directory(dir / "Folder.mp3");
  tags.ByName[u"a.mp3"] = Tag(u"", u"Song");
  // The wanted "Song.mp3" belongs to another file, so the rename takes the first free number, and
  // the other file's content stays intact.
  TRenameReport r = RenameFiles({dir / "a.mp3"}, u"%2", false, tags.Loader());
  EXPECT_EQ(r.Renamed, 1);
  EXPECT_EQ(r.Outcomes[0].NewPath, dir / "Song (1).mp3");
  EXPECT_EQ(ReadBytes(dir / "Song.mp3"), Bytes("someone else's"));
  EXPECT_EQ(ReadBytes(dir / "Song (1).mp3"), Bytes("mine"));

  // A folder holding the name counts as taken too.
  tags.ByName[u"Song (1).mp3"] = Tag(u"", u"Folder");
  // A directory named "Folder.mp3" blocks that name exactly as a file would.
  r = RenameFiles({dir / "Song (1).mp3"}, u"%2", false, tags.Loader());
  EXPECT_EQ(r.Outcomes[0].NewPath, dir / "Folder (1).mp3");
  EXPECT_TRUE(fs::is_directory(dir / "Folder.mp3"));
}

TEST(RenameFiles, SkippedFilesAreNotCounted) {
  TempDir dir;
  FakeTags tags;
  Touch(dir / "empty.flac");
  Touch(dir / "unreadable.flac");
  Touch(dir / "ok.flac");
  tags.ByName[u"empty.flac"] = Tag(u"A", u"");
  tags.ByName[u"ok.flac"] = Tag(u"A", u"T");
  // The first file does not exist, the second builds no name from its empty title, and the third
  // has no loader entry; Total counts all four, Renamed only the last.
  TRenameReport r = RenameFiles({dir / "missing.flac", dir / "empty.flac", dir / "unreadable.flac", dir / "ok.flac"},
                                u"%2", false, tags.Loader());
  EXPECT_EQ(r.Renamed, 1);
  EXPECT_EQ(r.Total, 4);
  EXPECT_EQ(r.Outcomes[0].Status, TRenameStatus::Missing);
  EXPECT_EQ(r.Outcomes[1].Status, TRenameStatus::NoName);
  EXPECT_EQ(r.Outcomes[2].Status, TRenameStatus::LoadFailed);
  EXPECT_EQ(r.Outcomes[3].Status, TRenameStatus::Renamed);
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"T.flac", "empty.flac", "unreadable.flac"}));
  EXPECT_EQ(Utf16ToUtf8(RenameReportText(r.Renamed, r.Total)), "从 1 4 个文件已成功更名");
  EXPECT_EQ(Utf16ToUtf8(RenameWindowCaption(3)), "Quillora 重命名 [3 文件(s)]");
}

TEST(RenameFiles, DryRunMovesNothingAndKeepsItsOwnNamesApart) {
  TempDir dir;
  FakeTags tags;
  Touch(dir / "a.ogg");
  Touch(dir / "b.ogg");
  tags.ByName[u"a.ogg"] = Tag(u"", u"Same");
  tags.ByName[u"b.ogg"] = Tag(u"", u"Same");
  // true makes this a dry run: nothing moves, yet the names planned earlier in the run count as
  // taken, so the second file is given "Same (1).ogg".
  TRenameReport r = RenameFiles({dir / "a.ogg", dir / "b.ogg"}, u"%2", true, tags.Loader());
  EXPECT_EQ(r.Renamed, 2);
  EXPECT_EQ(r.Outcomes[0].NewPath, dir / "Same.ogg");
  EXPECT_EQ(r.Outcomes[1].NewPath, dir / "Same (1).ogg");
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"a.ogg", "b.ogg"}));
}

TEST(RenameFiles, UniqueNamesFitTheLimits) {
  TempDir dir;
  // Where the wanted name fills the room, the number takes the stem's end.
  const TNameLimits tight{4095, 12, true};
  Touch(dir / "abcdefg.mp3");  // 11 bytes
  // The 12-byte limit cannot hold "abcdefg (1).mp3" (15 bytes), so the stem is cut to 12 − 4 for "
  // (1)" − 4 for ".mp3" = 4 bytes, giving "abcd".
  auto unique = MakeUniqueFileName(dir / "abcdefg.mp3", dir / "other.mp3", NameExists, tight);
  ASSERT_TRUE(unique);
  EXPECT_EQ(FileNameText(unique->filename()), u"abcd (1).mp3");
  // The present file itself may keep its numbered name.
  Touch(dir / "abcdefg (2).mp3");
  // The predicate reports every name as taken, yet the present path is accepted because it already
  // is one of the numbered forms of the wanted name.
  unique = MakeUniqueFileName(dir / "abcdefg.mp3", dir / "abcdefg (2).mp3", [](const fs::path&) { return true; });
  EXPECT_EQ(unique, dir / "abcdefg (2).mp3");
  // Every number taken: nothing.
  EXPECT_FALSE(MakeUniqueFileName(dir / "x.mp3", dir / "y.mp3", [](const fs::path&) { return true; }));
}

TEST(RenameFiles, RealFilesThroughTheFront) {
  TempDir dir;
  const fs::path file = dir / "x.flac";
  fs::copy_file(SourcePath("samples/sample.flac"), file);
  TFileTagData t;
  // Writing real tags into a copy of the sample lets the call with only two arguments use its own
  // tag reading and a real rename.
  ASSERT_TRUE(LoadTagsFromFile(t, file, nullptr, true));
  t.TrackNr = u"3/12";
  t.Title = u"Intro";
  ASSERT_TRUE(SaveTagsToFile(t, file));
  TRenameReport r = RenameFiles({file}, u"%6. %2");
  EXPECT_EQ(r.Renamed, 1);
  EXPECT_EQ(dir.FileNames(), (std::vector<std::string>{"03. Intro.flac"}));
}

TEST(MoveFileNoReplace, RefusesATakenName) {
  TempDir dir;
  Touch(dir / "a", "a");
  Touch(dir / "b", "b");
  // A taken target, whether file or directory, makes the move fail and leaves both sides' content
  // as it was.
  EXPECT_FALSE(MoveFileNoReplace(dir / "a", dir / "b"));
  EXPECT_EQ(ReadBytes(dir / "a"), Bytes("a"));
  EXPECT_EQ(ReadBytes(dir / "b"), Bytes("b"));
  fs::create_directory(dir / "d");
  EXPECT_FALSE(MoveFileNoReplace(dir / "a", dir / "d"));
  EXPECT_TRUE(MoveFileNoReplace(dir / "a", dir / "c"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(ReadBytes(dir / "c"), Bytes("a"));
  // A missing source also fails.
  EXPECT_FALSE(MoveFileNoReplace(dir / "missing", dir / "e"));
}

TEST(SavedMasks, ListOperations) {
  std::vector<std::u16string> masks = {u"%1 - %2", u"%6. %2", u"%2"};
  // Saving returns the index of the saved mask; an existing mask is moved to the top rather than
  // added twice.
  EXPECT_EQ(SaveMaskToList(masks, u"%2"), 0);  // already there: moves to the top
  EXPECT_EQ(masks, (std::vector<std::u16string>{u"%2", u"%1 - %2", u"%6. %2"}));
  EXPECT_EQ(SaveMaskToList(masks, u"%3"), 0);
  EXPECT_EQ(masks.size(), 4u);
  // A blank mask is refused with -1 and the list is left unchanged.
  EXPECT_EQ(SaveMaskToList(masks, u"   "), -1);
  EXPECT_EQ(masks.size(), 4u);

  // A move past either end leaves the list as it is and returns the same index.
  EXPECT_EQ(MoveMaskInList(masks, 3, +1), 3);  // Alt+Down on the last does nothing
  EXPECT_EQ(MoveMaskInList(masks, 0, -1), 0);
  // Moving index 1 down swaps it with index 2 and returns 2, the mask's new place.
  EXPECT_EQ(MoveMaskInList(masks, 1, +1), 2);
  EXPECT_EQ(masks, (std::vector<std::u16string>{u"%3", u"%1 - %2", u"%2", u"%6. %2"}));

  // The returned index is the one to select next: the element that slid into the removed place, or
  // the new last one when the last was removed.
  EXPECT_EQ(RemoveMaskFromList(masks, 1), 1);  // the next one moves up into the selection
  EXPECT_EQ(masks, (std::vector<std::u16string>{u"%3", u"%2", u"%6. %2"}));
  EXPECT_EQ(RemoveMaskFromList(masks, 2), 1);  // the last gone: the new last
  // An invalid index changes nothing and returns -1, as does removing the only mask.
  EXPECT_EQ(RemoveMaskFromList(masks, -1), -1);
  EXPECT_EQ(masks.size(), 2u);
  RemoveMaskFromList(masks, 0);
  EXPECT_EQ(RemoveMaskFromList(masks, 0), -1);
  EXPECT_TRUE(masks.empty());
}

TEST(SavedMasks, RegistryValues) {
  TMemoryRegistry r;
  const std::u16string key = shellext::kProgramSettingsKey;
  TRenameSettings s = LoadRenameSettings(r);
  // With nothing stored, both values are absent rather than empty.
  EXPECT_FALSE(s.Mask);
  EXPECT_FALSE(s.Masks);

  // The empty entry in the middle is not stored, so the list holds two strings, each
  // null-terminated, plus a final null: 11 units.
  ASSERT_TRUE(StoreRenameSettings(r, u"%1 - %2", {u"%2", u"", u"%6. %2"}));
  EXPECT_EQ(r.ReadValue(TRegRoot::CurrentUser, key, u"RenameMask"), TRegValue::Text(u"%1 - %2"));
  TRegRawValue raw;
  ASSERT_EQ(r.ReadRawValue(TRegRoot::CurrentUser, key, u"RenameMasks", raw), TRegReadStatus::Ok);
  EXPECT_EQ(raw.Type, kRegMultiSz);
  EXPECT_EQ(Utf16FromBytes(raw.Data.data(), raw.Data.size(), false), std::u16string(u"%2\0%6. %2\0\0", 11));
  s = LoadRenameSettings(r);
  EXPECT_EQ(s.Mask, u"%1 - %2");
  EXPECT_EQ(s.Masks, (std::vector<std::u16string>{u"%2", u"%6. %2"}));

  // An empty list is one null character; values of other types are ignored;
  // a list ends at its first empty string.
  ASSERT_TRUE(StoreRenameSettings(r, u"", {}));
  ASSERT_EQ(r.ReadRawValue(TRegRoot::CurrentUser, key, u"RenameMasks", raw), TRegReadStatus::Ok);
  // An empty list is stored as one UTF-16 null, two zero bytes.
  EXPECT_EQ(raw.Data, (TBytes{0, 0}));
  r.WriteValue(TRegRoot::CurrentUser, key, u"RenameMask", TRegValue::Number(3));
  // After "a" comes an empty string, which ends the list, so "b" is never read.
  r.WriteRawValue(TRegRoot::CurrentUser, key, u"RenameMasks", {kRegMultiSz, Bytes(std::string("a\0\0\0\0\0b\0\0\0\0\0", 12))});
  s = LoadRenameSettings(r);
  EXPECT_FALSE(s.Mask);
  EXPECT_EQ(s.Masks, (std::vector<std::u16string>{u"a"}));
  r.WriteValue(TRegRoot::CurrentUser, key, u"RenameMasks", TRegValue::Text(u"%2"));
  // A list stored as plain text is not of the list type and is ignored.
  EXPECT_FALSE(LoadRenameSettings(r).Masks);
}
