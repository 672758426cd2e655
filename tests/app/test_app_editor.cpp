// The tag editor's logic: the field table, the lists and their mappings,
// the control rules, and the session's loads and saves in both modes
// through the real library front on real files.
#include <gtest/gtest.h>

#include <deque>

#include "TestSupport.h"
#include "UnitFormTagEditor.h"
#include "AppTestSupport.h"
#include "UnitQuilloraTextConstants.h"
#include "VtnrCustomGroupBox.h"
#include "vtnImageCodec.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnTagID3v1.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

namespace {

using quillora::app::test::Answers;

// Fills all 36 bytes of a 4 by 3 RGB image (4 * 3 * 3) with one shade and encodes it as PNG.
// Different shades give different byte streams, so the tests can tell covers apart by plain byte
// comparison.
TBytes PngCover(std::uint8_t shade) {
  TRgbImage image;
  image.Width = 4;
  image.Height = 3;
  image.Pixels.assign(4 * 3 * 3, shade);
  return EncodeImage(image, TImageFormat::Png, 90);
}

// --- the field table and lists ---------------------------------------------

TEST(TagEditorTable, EveryFieldControlMapsToItsRecordField) {
  // The table must hold exactly 50 entries. Each entry adds four identifiers to one shared set:
  // field, check box, label and link button.
  const auto& fields = EditorFields();
  EXPECT_EQ(fields.size(), 50u);
  std::set<int> ids;
  for (const TFieldDef& f : fields) {
    SCOPED_TRACE(f.ControlName);
    // Identifiers of fields, check boxes, labels and link buttons never meet
    // each other or the fixed identifiers of the other controls.
    for (int id : {f.Tag, f.Tag + kCheckBoxIdOffset, f.Tag + kLabelIdOffset, f.Tag + kLinkButtonIdOffset}) {
      // insert's second member is false on a duplicate, so an offset that makes two controls
      // collide fails here and prints the clashing id. Every id must also stay above 100.
      EXPECT_TRUE(ids.insert(id).second) << id;
      EXPECT_GT(id, 100);
    }
    // The lookup must return the table's own entry, not an equal copy, so lookup by tag and
    // iteration over the table agree.
    EXPECT_EQ(FindEditorField(f.Tag), &f);
    // rfind with position 0 only matches at the start, so this is a starts-with test on the check
    // box name.
    EXPECT_EQ(std::string(f.CheckBoxName).rfind("CheckBox", 0), 0u);
    // ASSERT ends the whole test when a record field name is unknown, because the checks below
    // would dereference the null info.
    const TFieldInfo* info = FindTagDataField(f.RecordField);
    ASSERT_NE(info, nullptr) << f.RecordField;
    // The value carries the control name, so it is different for each field. An accessor that
    // writes into a different record field than the one named would fail the comparison through
    // ConstAddress.
    if (f.Value == TFieldValueKind::Text) {
      // Writing through the table's accessor is writing the named field.
      TFileTagData record;
      ClearTagData(record);
      f.Text(record) = u"值 " + Latin1ToUtf16(f.ControlName);
      EXPECT_EQ(*static_cast<const std::u16string*>(info->ConstAddress(record)), u"值 " + Latin1ToUtf16(f.ControlName));
    } else {
      // Fields whose value is not text have no text accessor, and every such field must be a fixed
      // combo box.
      EXPECT_EQ(f.Text, nullptr);
      EXPECT_EQ(f.Kind, TFieldControlKind::ComboFixed);
    }
    // Only the lyrics field has an empty label (first character 0); every other field has a
    // caption.
    EXPECT_EQ(f.Label[0] == 0, f.Tag == tagLyrics);
  }
  // Spot checks of captions and rules.
  EXPECT_EQ(std::u16string(FindEditorField(102)->Label), u"艺术家");
  EXPECT_EQ(std::u16string(FindEditorField(301)->Label), u"专辑艺术家");
  EXPECT_STREQ(FindEditorField(301)->CheckBoxName, "CheckBoxAlbumArtist");
  EXPECT_STREQ(FindEditorField(307)->CheckBoxName, "CheckBoxFileInformationWebpage");
  EXPECT_STREQ(FindEditorField(312)->CheckBoxName, "CheckBoxIsrcNr");
  EXPECT_EQ(std::u16string(FindEditorField(412)->Label), u"季#");
  // Season and episode numbers accept digits only, up to 9 of them.
  for (int tag : {tagSeasonNumber, tagEpisodeNumber}) {
    EXPECT_TRUE(FindEditorField(tag)->DigitsOnly);
    EXPECT_EQ(FindEditorField(tag)->MaxLength, 9);
  }
  int links = 0;
  // Adding the bool to an int counts the link-edit fields; there must be 7.
  for (const TFieldDef& f : fields) links += f.Kind == TFieldControlKind::LinkEdit;
  EXPECT_EQ(links, 7);
  EXPECT_TRUE(FindEditorField(tagGenre)->Sorted);
  EXPECT_FALSE(FindEditorField(tagTrackNr)->Sorted);
  EXPECT_EQ(FindEditorField(99), nullptr);
}

TEST(TagEditorTable, FixedLists) {
  // Track items are two-digit and zero-padded: index i holds i + 1, so index 8 is "09" and index
  // 29 is "30".
  auto tracks = TrackNumberItems();
  ASSERT_EQ(tracks.size(), 30u);
  EXPECT_EQ(tracks[0], u"01");
  EXPECT_EQ(tracks[8], u"09");
  EXPECT_EQ(tracks[9], u"10");
  EXPECT_EQ(tracks[29], u"30");
  EXPECT_EQ(MoodItems().size(), 12u);
  auto genres = GenreItems();
  // 149 genre names, and the last entry is the empty string.
  ASSERT_EQ(genres.size(), 149u);
  EXPECT_EQ(genres.front(), u"Blues");
  EXPECT_EQ(genres.back(), u"");
  // The rating labels are loaded before RatingItems is read. The list ends with "Unrated" at index
  // 5.
  LoadRatingLabels();
  EXPECT_EQ(RatingItems(),
            (std::vector<std::u16string>{u"1 Star", u"2 Stars", u"3 Stars", u"4 Stars", u"5 Stars", u"Unrated"}));
  EXPECT_EQ(VideoKindItems(),
            (std::vector<std::u16string>{u"Movie", u"Normal", u"Audiobook", u"Whacked Bookmark", u"Music Video",
                                         u"Short Film", u"TV Show", u"Booklet", u"Ringtone", u"Unknown"}));
}

TEST(TagEditorTable, RatingAndVideoKindMapping) {
  struct RatingCase {
    int Rating, Index;
  } ratings[] = {{0, 5}, {1, 0}, {3, 2}, {5, 4}, {6, 5}, {-1, 5}};
  for (auto c : ratings) EXPECT_EQ(RatingToIndex(c.Rating), c.Index) << c.Rating;
  // The second argument is the file's current rating. Index 2 gives 3 stars, Unrated gives 0, and
  // no selection (-1) returns the current rating unchanged.
  EXPECT_EQ(IndexToRating(2, 0), 3);
  EXPECT_EQ(IndexToRating(5, 4), 0);   // "Unrated" saves 0
  EXPECT_EQ(IndexToRating(-1, 4), 4);  // no selection keeps the file's rating

  struct KindCase {
    int Code, Index;
  } kinds[] = {{0, 0}, {1, 1}, {2, 2}, {5, 3}, {6, 4}, {9, 5}, {10, 6}, {11, 7}, {14, 8},
               {3, 9}, {4, 9}, {7, 9}, {8, 9}, {12, 9}, {13, 9}, {15, 9}, {-1, 9}};
  for (auto c : kinds) {
    EXPECT_EQ(VideoKindToIndex(c.Code), c.Index) << c.Code;
    // Shown and saved unchanged, whatever the code.
    EXPECT_EQ(IndexToVideoKind(VideoKindToIndex(c.Code), c.Code), c.Code);
  }
  EXPECT_EQ(IndexToVideoKind(kVideoKindUnknownIndex, 7), 7);
  EXPECT_EQ(IndexToVideoKind(-1, 7), 7);
  // A real choice overrides the stored code: index 6 (TV Show) gives 10 even though the file held
  // 7.
  EXPECT_EQ(IndexToVideoKind(6, 7), 10);
}

TEST(TagEditorRules, LinkButtonsDigitsAndTexts) {
  struct LinkCase {
    std::u16string Text;
    bool Openable;
  } links[] = {{u"http://example.com", true}, {u"HTTP://EXAMPLE.COM", true}, {u"hTtP://x", true},
               {u"https://example.com/a", true}, {u"example.com", false}, {u"www.example.com", false},
               {u"ftp://example.com", false}, {u"http:/x", false}, {u" http://x", false}, {u"", false},
               {u"file:///c:/windows", false}};
  for (const auto& c : links) {
    EXPECT_EQ(IsOpenableLink(c.Text), c.Openable) << Utf16ToUtf8(c.Text);
    // The second argument gates the button: with false it stays disabled whatever the text.
    EXPECT_EQ(LinkButtonEnabled(c.Text, true), c.Openable);
    EXPECT_FALSE(LinkButtonEnabled(c.Text, false));
  }
  for (char16_t k = u'0'; k <= u'9'; ++k) EXPECT_TRUE(DigitsOnlyKeyAllowed(k));
  // Only ASCII digits pass. Arabic-Indic and full-width digits, carriage return (13) and DEL (127)
  // are refused.
  for (char16_t k : {u'a', u'Z', u'-', u'+', u' ', u'.', u'١', u'５', char16_t(13), char16_t(127)})
    EXPECT_FALSE(DigitsOnlyKeyAllowed(k)) << int(k);
  // Backspace (8) is let through so a digits-only field can still be edited.
  EXPECT_TRUE(DigitsOnlyKeyAllowed(8));  // backspace
  // Non-digits are dropped first, then the result is cut to the limit: "S01E02x" becomes "0102",
  // and eleven digits keep their first nine.
  EXPECT_EQ(DigitsOnlyText(u"S01E02x", 9), u"0102");
  EXPECT_EQ(DigitsOnlyText(u"12345678901", 9), u"123456789");

  // Track 0 means no track and gives empty text. Values below 10 get a leading zero; larger values
  // are printed as they are, up to 255.
  EXPECT_EQ(ID3v1TrackText(0), u"");
  EXPECT_EQ(ID3v1TrackText(5), u"05");
  EXPECT_EQ(ID3v1TrackText(12), u"12");
  EXPECT_EQ(ID3v1TrackText(255), u"255");

  // In multi mode the caption shows the file count and ignores the path argument. In single mode
  // the path appears verbatim, and the "%d" shows it is inserted literally, not used as a format.
  EXPECT_EQ(EditorCaption(true, "x", 3), u"Quillora 标签编辑 [3 文件(s)]");
  EXPECT_EQ(EditorCaption(false, PathOfText(u"/音乐/a%d.mp3"), 3), u"Quillora 标签编辑 [/音乐/a%d.mp3]");
}

TEST(TagEditorRules, FileInformationLines) {
  TFileTagData r;
  ClearTagData(r);
  r.FileProperties.Duration = 245;
  r.FileProperties.Bitrate = 192;
  r.FileProperties.IsVBR = true;
  r.FileProperties.Channels = u"joint stereo";
  r.FileProperties.Samplerate = 44100;
  r.FileProperties.Encoder = u"LAME3.100";
  r.FileProperties.AdditionalPropertyName = u"MPEG-1 layer 3\r\nCRC: no; ";
  // 245 seconds prints as 04:05 (minutes:seconds). VBR adds " (VBR)" after kbps. The additional
  // property name follows the encoder line with its own line breaks.
  EXPECT_EQ(FileInformationText(r),
            u"Duration: 04:05\r\nBitrate: 192 kbps (VBR)\r\nChannels: joint stereo\r\nSamplerate: 44100\r\n"
            u"Encoder: LAME3.100\r\nMPEG-1 layer 3\r\nCRC: no; ");
  // Without VBR a trailing space is left after kbps. 3725 seconds includes hours, so it prints as
  // 01:02:05. The property name and data are joined on the last line.
  r.FileProperties.IsVBR = false;
  r.FileProperties.Duration = 3725;
  r.FileProperties.AdditionalPropertyName = u"Protected: ";
  r.FileProperties.AdditionalPropertyData = u"no";
  EXPECT_EQ(FileInformationText(r),
            u"Duration: 01:02:05\r\nBitrate: 192 kbps \r\nChannels: joint stereo\r\nSamplerate: 44100\r\n"
            u"Encoder: LAME3.100\r\nProtected: no");
}

TEST(TagEditorRules, PlacementFocusAndGroupBoxCaption) {
  const TRectI work{0, 0, 1000, 700};
  struct Case {
    TPointI Mouse;
    int X, Y;
  } cases[] = {{{100, 50}, 100, 50}, {{900, 50}, 600, 50}, {{100, 650}, 100, 300}, {{990, 690}, 600, 300}};
  for (auto c : cases) {
    TPointI p = PlaceAtMouse(c.Mouse, work, 400, 400);
    EXPECT_EQ(p.X, c.X);
    EXPECT_EQ(p.Y, c.Y);
  }
  // A window larger than the work area keeps its top left corner inside it;
  // a second monitor to the left has negative coordinates.
  TPointI big = PlaceAtMouse({10, 10}, work, 1200, 900);
  // A window larger than the 1000 by 700 area is clamped to the area's top-left corner (0, 0) on
  // both axes.
  EXPECT_EQ(big.X, 0);
  EXPECT_EQ(big.Y, 0);
  // In a work area from -1280 to 0, a mouse X of -100 plus 400 would overrun 0, so X becomes 0 -
  // 400 = -400.
  TPointI left = PlaceAtMouse({-100, 100}, TRectI{-1280, 0, 0, 1024}, 400, 400);
  EXPECT_EQ(left.X, -400);

  TFocusReturn focus;
  const std::uintptr_t next = 11, prev = 12, title = 21, artist = 22;
  // The first argument is the control that had focus when the mouse reached a move button. When
  // that is the button itself, AfterShow has nothing to return and gives 0.
  focus.MouseOverSaveMove(next, next, prev);  // the button itself had the focus: nothing kept
  EXPECT_EQ(focus.AfterShow(title, next), 0u);
  focus.MouseOverSaveMove(artist, next, prev);
  // When the focus was elsewhere, AfterShow returns that control (artist), while Handle still
  // reports the title control passed in.
  EXPECT_EQ(focus.AfterShow(title, next), artist);  // back to where the user typed
  EXPECT_EQ(focus.Handle(), title);

  // The expected captions drop any leading spaces and, when checked, add as many spaces as needed
  // to clear a box of width 13 at space width 4. That is 4 spaces, since 13 / 4 rounded up is 4,
  // and 3 spaces for width 12.
  EXPECT_EQ(CheckGroupBoxCaption(u"  艺术家", true, 13, 4), u"    艺术家");
  EXPECT_EQ(CheckGroupBoxCaption(u"艺术家", true, 12, 4), u"   艺术家");
  // Unchecked captions lose their leading spaces and get no padding.
  EXPECT_EQ(CheckGroupBoxCaption(u"   艺术家", false, 13, 4), u"艺术家");
  // A space width of 0 gives one space per unit of width, here 13.
  EXPECT_EQ(CheckGroupBoxCaption(u"x", true, 13, 0), std::u16string(13, u' ') + u"x");
}

TEST(TagEditorRules, RecordToFieldsAndBack) {
  TFileTagData r;
  ClearTagData(r);
  r.Title = u"标题";
  r.Sorting.Show = u"show sort";
  r.Rating = 3;
  r.VideoKind = 7;
  r.PartOfACompilation = true;
  // Rating 3 shows as "3 Stars", code 7 shows as Unknown, and a true compilation flag becomes
  // Checked.
  TEditorFields f = FieldsFromRecord(r);
  EXPECT_EQ(f.Text(tagTitle), u"标题");
  EXPECT_EQ(f.Text(tagSortShow), u"show sort");
  EXPECT_EQ(RatingItems()[f.RatingIndex], u"3 Stars");
  EXPECT_EQ(f.VideoKindIndex, kVideoKindUnknownIndex);
  EXPECT_EQ(f.Compilation, TCheckState::Checked);
  EXPECT_EQ(f.Podcast, TCheckState::Unchecked);

  // The fields are written onto a copy of the loaded record. Unrated saves 0, and the Unknown
  // index gives back the record's own 7.
  TFileTagData saved = r;
  f.SetText(tagArtist, u"A");
  f.RatingIndex = kRatingUnratedIndex;
  FieldsToRecord(f, saved);
  EXPECT_EQ(saved.Artist, u"A");
  EXPECT_EQ(saved.Title, u"标题");
  EXPECT_EQ(saved.Rating, 0);
  EXPECT_EQ(saved.VideoKind, 7);

  // Only ticked fields reach a file's record in multi-file mode.
  TFileTagData other;
  ClearTagData(other);
  other.Title = u"own title";
  other.Rating = 2;
  other.PartOfACompilation = true;
  TEditorFields multi = f;
  // Only the artist is ticked, so the changed rating and the file's own title must not be copied.
  multi.Ticked = {tagArtist};
  // Grey means mixed: the file keeps its own compilation flag.
  multi.Compilation = TCheckState::Grey;
  ApplyTickedFields(multi, other);
  EXPECT_EQ(other.Artist, u"A");
  EXPECT_EQ(other.Title, u"own title");
  EXPECT_EQ(other.Rating, 2);
  EXPECT_TRUE(other.PartOfACompilation);

  // Texts become empty, the rating becomes Unrated and the compilation flag becomes Grey, while
  // the set of ticked fields is untouched.
  ClearAllFields(multi);
  EXPECT_EQ(multi.Text(tagTitle), u"");
  EXPECT_EQ(multi.RatingIndex, kRatingUnratedIndex);
  EXPECT_EQ(multi.Compilation, TCheckState::Grey);
  EXPECT_EQ(multi.Ticked, std::set<int>{tagArtist});  // the ticks stay
}

// --- the session on real files --------------------------------------------

class EditorSession : public ::testing::Test {
 protected:
  fs::path Copy(const std::string& sample, const std::string& name) {
    // copy_file with default options fails when the target exists. That is why tests which rebuild
    // a.flac or b.flac remove the old copy first.
    fs::path p = FTemp / name;
    fs::copy_file(SourcePath("samples/" + sample), p);
    return p;
  }
  // A FLAC file with a known tag and cover.
  fs::path Flac(const std::string& name, std::u16string title, std::u16string artist, bool compilation,
                const TBytes& cover) {
    fs::path p = Copy("sample.flac", name);
    // The sample's tag is loaded first so the save below changes only these fields. The album is
    // derived from the file name, so each file gets its own album.
    TFileTagData r;
    EXPECT_TRUE(LoadTagsFromFile(r, p, nullptr, true));
    r.Title = std::move(title);
    r.Artist = std::move(artist);
    r.Album = u"Album of " + Latin1ToUtf16(name);
    r.PartOfACompilation = compilation;
    r.Rating = 3;
    // SaveTagsToFile takes a non-const pointer, so the cover is copied. An empty cover leaves the
    // file without a picture, as the multi-file test expects for b.flac.
    TBytes c = cover;
    EXPECT_TRUE(SaveTagsToFile(r, p, &c));
    return p;
  }
  static TFileTagData Load(const fs::path& p, TBytes* cover = nullptr) {
    TFileTagData r;
    // When cover is given, it receives the file's picture bytes, or stays empty if the file has
    // none.
    EXPECT_TRUE(LoadTagsFromFile(r, p, cover, true));
    return r;
  }

  // Captures the messages the library front shows; the failure tests check and clear
  // ShownMessages.
  ScriptedPrompt FPrompt;
  TempDir FTemp;
};

TEST_F(EditorSession, OneFileHidesTheMovingButtons) {
  fs::path a = Flac("a.flac", u"A", u"X", false, PngCover(10));
  TTagEditorSession one({a}, false);
  TEditorFields f = one.Show();
  TEditorViewState v = one.ViewState(f);
  // With a single file there is nowhere to move, so both move buttons are hidden. Check boxes and
  // three-state flags are single-edit features of multi mode and are off.
  EXPECT_FALSE(v[idButtonSaveAndNext].Visible);
  EXPECT_FALSE(v[idButtonSaveAndPrev].Visible);
  EXPECT_TRUE(v[idButtonSave].Visible && v[idButtonSave].Enabled);
  EXPECT_TRUE(v[idButtonRemoveTag].Visible && v[idButtonRemoveTag].Enabled);
  EXPECT_TRUE(v[idEditFileName].Visible);
  EXPECT_FALSE(v[idButtonCheckAll].Visible);
  EXPECT_FALSE(v[idButtonClearAll].Visible);
  EXPECT_FALSE(v[idButtonCopyFromId3Tag].Visible);  // FLAC has no ID3v1 tag
  EXPECT_FALSE(v[tagTitle + kCheckBoxIdOffset].Visible);
  EXPECT_TRUE(v[tagTitle].Enabled);
  EXPECT_FALSE(v.ThreeStateFlags);
  EXPECT_EQ(one.Caption(), u"Quillora 标签编辑 [" + FileNameText(a) + u"]");
  // The information text comes from the sample's audio properties and contains its 8000 sample
  // rate line.
  EXPECT_NE(one.FileInformation().find(u"Samplerate: 8000\r\n"), std::u16string::npos);

  // With two files the move buttons appear and Save & Next is usable.
  fs::path b = Flac("b.flac", u"B", u"Y", false, {});
  TTagEditorSession two({a, b}, false);
  v = two.ViewState(two.Show());
  EXPECT_TRUE(v[idButtonSaveAndNext].Visible && v[idButtonSaveAndNext].Enabled);
  EXPECT_TRUE(v[idButtonSaveAndPrev].Visible);
}

TEST_F(EditorSession, SaveAndNextWalksTheListAndClosesAfterTheLast) {
  fs::path a = Flac("a.flac", u"A", u"X", false, {});
  fs::path b = Flac("b.flac", u"B", u"X", false, {});
  fs::path c = Flac("c.flac", u"C", u"X", false, {});
  TTagEditorSession s({a, b, c}, false);
  // Show loads the current file into fields. It is called again after each move, because
  // SaveAndMove only changes the working file.
  TEditorFields f = s.Show();
  EXPECT_EQ(f.Text(tagTitle), u"A");
  f.SetText(tagTitle, u"A2");
  EXPECT_EQ(s.SaveAndMove(f, true), TTagEditorSession::TMoveResult::Moved);
  // After a forward move the Enter key goes to Save & Next.
  EXPECT_EQ(s.DefaultButton(), idButtonSaveAndNext);
  EXPECT_EQ(s.WorkingFileName(), b);
  f = s.Show();
  EXPECT_EQ(f.Text(tagTitle), u"B");
  EXPECT_EQ(s.SaveAndMove(f, true), TTagEditorSession::TMoveResult::Moved);
  f = s.Show();
  f.SetText(tagTitle, u"C2");
  // On the last file the save still happens (c becomes C2), then the window closes instead of
  // moving.
  EXPECT_EQ(s.SaveAndMove(f, true), TTagEditorSession::TMoveResult::Closed);
  EXPECT_EQ(Load(a).Title, u"A2");
  EXPECT_EQ(Load(c).Title, u"C2");

  // Save & Previous mirrors it: from b to a, then a closes.
  TTagEditorSession back({a, b}, false);
  back.Show();
  // The first Show loads a. Moving forward reaches b, and moving back returns to a.
  EXPECT_EQ(back.SaveAndMove(back.Show(), true), TTagEditorSession::TMoveResult::Moved);
  EXPECT_EQ(back.SaveAndMove(back.Show(), false), TTagEditorSession::TMoveResult::Moved);
  EXPECT_EQ(back.WorkingFileName(), a);
  // Moving back from the first file saves and closes, and the default button switches to Save &
  // Previous.
  EXPECT_EQ(back.SaveAndMove(back.Show(), false), TTagEditorSession::TMoveResult::Closed);
  EXPECT_EQ(back.DefaultButton(), idButtonSaveAndPrev);
}

TEST_F(EditorSession, FailedSaveStaysAndFailedLoadWritesNothing) {
  fs::path a = Flac("a.flac", u"A", u"X", false, {});
  fs::path missing = FTemp / "missing.flac";
  TTagEditorSession s({missing, a}, false);
  // The first file does not exist, so loading it fails and the front shows its error.
  TEditorFields f = s.Show();
  EXPECT_TRUE(s.LoadFailed());
  EXPECT_FALSE(FPrompt.ShownMessages.empty());  // the front showed its error
  TEditorViewState v = s.ViewState(f);
  EXPECT_FALSE(v[idButtonSave].Enabled);
  EXPECT_FALSE(v[idButtonSaveAndNext].Enabled);
  EXPECT_FALSE(v[idButtonSaveAndPrev].Enabled);
  EXPECT_FALSE(v[idButtonRemoveTag].Enabled);
  f.SetText(tagTitle, u"typed");
  // Nothing may be written for a file that never loaded. Save fails, the move stays on the missing
  // file and no file is created.
  EXPECT_FALSE(s.Save(f));
  EXPECT_EQ(s.SaveAndMove(f, true), TTagEditorSession::TMoveResult::Stayed);
  EXPECT_EQ(s.WorkingFileName(), missing);
  Answers yes({true});
  EXPECT_FALSE(s.RemoveTag(yes));
  // Removing the tag is refused before the question is asked.
  EXPECT_TRUE(yes.Asked.empty());
  EXPECT_FALSE(fs::exists(missing));

  // A save the front refuses (a read-only folder is not needed: the file
  // vanished after the load) leaves the window on the file.
  TTagEditorSession gone({a, a}, false);
  // Listing the same file twice gives a next file to move to. Deleting it after the load makes the
  // save fail.
  TEditorFields g = gone.Show();
  fs::remove(a);
  // Earlier messages are cleared so the check below sees only the save's error.
  FPrompt.ShownMessages.clear();
  EXPECT_EQ(gone.SaveAndMove(g, true), TTagEditorSession::TMoveResult::Stayed);
  // A failed save keeps the window on the same file, index 0, and records no saved tag.
  EXPECT_EQ(gone.WorkingIndex(), 0u);
  EXPECT_FALSE(gone.TagSaved());
  EXPECT_FALSE(FPrompt.ShownMessages.empty());
}

TEST_F(EditorSession, SingleSaveWritesEveryFieldAndKeepsTheCover) {
  const TBytes cover = PngCover(40);
  fs::path a = Flac("a.flac", u"A", u"X", true, cover);
  TTagEditorSession s({a}, false);
  TEditorFields f = s.Show();
  // The 4 by 3 PNG decodes, so the size label begins with its dimensions.
  EXPECT_TRUE(s.Cover().HasPicture());
  EXPECT_EQ(s.Cover().SizeLabel().rfind(u"Picture: 4 x 3, ", 0), 0u);
  EXPECT_EQ(RatingItems()[f.RatingIndex], u"3 Stars");
  f.SetText(tagComposer, u"作曲");
  f.SetText(tagSeasonNumber, u"3");
  f.RatingIndex = kRatingUnratedIndex;
  f.Compilation = TCheckState::Unchecked;
  // The title is not changed and must survive. Clearing the rating saves 0 and unchecking clears
  // the flag, while the cover is written back byte for byte.
  ASSERT_TRUE(s.Save(f));
  TBytes saved;
  TFileTagData r = Load(a, &saved);
  EXPECT_EQ(r.Title, u"A");
  EXPECT_EQ(r.Composer, u"作曲");
  EXPECT_EQ(r.SeasonNumber, u"3");
  EXPECT_EQ(r.Rating, 0);
  EXPECT_FALSE(r.PartOfACompilation);
  EXPECT_EQ(saved, cover);
}

TEST_F(EditorSession, CoverRemovedInSingleModeIsRemovedFromTheFile) {
  fs::path a = Flac("a.flac", u"A", u"X", false, PngCover(40));
  TTagEditorSession s({a}, false);
  TEditorFields f = s.Show();
  // A decodable cover makes the remove button available in single mode.
  ASSERT_TRUE(s.ViewState(f)[idButtonRemoveCover].Enabled);
  s.Cover().Remove();
  // After Remove the saver still gets a stream, which carries the removal to the file.
  ASSERT_NE(s.Cover().StreamForSave(false, false), nullptr);
  ASSERT_TRUE(s.Save(f));
  // saved starts non-empty, so the check below proves that Load emptied it because the file has no
  // picture.
  TBytes saved{1};
  Load(a, &saved);
  EXPECT_TRUE(saved.empty());
}

TEST_F(EditorSession, UndecodableCoverIsKept) {
  // JPEG's first bytes, then nothing a decoder can use.
  TBytes broken{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  fs::path a = Flac("a.flac", u"A", u"X", false, broken);
  TTagEditorSession s({a}, false);
  TEditorFields f = s.Show();
  EXPECT_FALSE(s.Cover().HasPicture());
  EXPECT_EQ(s.Cover().ImageStream(), broken);
  EXPECT_EQ(s.Cover().DropHintLabel(), u"Drag and drop cover art here");
  EXPECT_NE(s.Cover().SizeLabel(), u"");  // the user still sees that there is a cover
  // No stream goes to the saver, so saving leaves the file's own picture bytes untouched, as the
  // end of the test confirms.
  EXPECT_EQ(s.Cover().StreamForSave(false, false), nullptr);
  TEditorViewState v = s.ViewState(f);
  // Remove and save-to-file stay usable because a cover exists even though it cannot be shown.
  EXPECT_TRUE(v[idButtonRemoveCover].Enabled);
  EXPECT_TRUE(v[idButtonSaveCover].Enabled);
  f.SetText(tagTitle, u"new");
  ASSERT_TRUE(s.Save(f));
  TBytes saved;
  EXPECT_EQ(Load(a, &saved).Title, u"new");
  EXPECT_EQ(saved, broken);
}

TEST_F(EditorSession, MultiFileOnlyTheTickedArtistChanges) {
  const TBytes coverA = PngCover(10), coverC = PngCover(200);
  fs::path a = Flac("a.flac", u"TA", u"AA", false, coverA);
  fs::path b = Flac("b.flac", u"TB", u"AB", true, {});
  fs::path c = Flac("c.flac", u"TC", u"AC", false, coverC);
  const TFileTagData before[] = {Load(a), Load(b), Load(c)};
  TTagEditorSession s({a, b, c}, true);
  // The first file fills the fields. The compilation flags differ between files, so the flag
  // starts Grey, and nothing is ticked.
  TEditorFields f = s.Show();
  EXPECT_EQ(f.Text(tagTitle), u"TA");  // the first file is the starting point
  EXPECT_EQ(f.Compilation, TCheckState::Grey);
  EXPECT_TRUE(f.Ticked.empty());

  TEditorViewState v = s.ViewState(f);
  EXPECT_TRUE(v.ThreeStateFlags);
  // With nothing ticked every field is disabled. The single-file controls are hidden: moves, tag
  // removal, file name and ID3v1 copy.
  EXPECT_FALSE(v[tagArtist].Enabled);  // nothing ticked: every field disabled
  EXPECT_TRUE(v[tagArtist + kCheckBoxIdOffset].Visible);
  EXPECT_TRUE(v[idButtonCheckAll].Visible);
  EXPECT_FALSE(v[idButtonSaveAndNext].Visible);
  EXPECT_FALSE(v[idButtonRemoveTag].Visible);
  EXPECT_FALSE(v[idEditFileName].Visible);
  EXPECT_FALSE(v[idButtonCopyFromId3Tag].Visible);
  EXPECT_TRUE(v[idButtonAddCover].Enabled);
  // Adding a cover is always possible, but removal needs the cover box ticked.
  EXPECT_FALSE(v[idButtonRemoveCover].Enabled);  // the cover box is not ticked
  EXPECT_EQ(s.Caption(), u"Quillora 标签编辑 [3 文件(s)]");
  EXPECT_EQ(s.FileInformation(), u"");

  f.Ticked.insert(tagArtist);
  EXPECT_TRUE(s.ViewState(f)[tagArtist].Enabled);
  f.SetText(tagArtist, u"Artist X");
  f.SetText(tagTitle, u"not ticked");
  f.RatingIndex = kRatingUnratedIndex;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  // The callback runs once per saved file with the done and total counts, here 1 to 3 of 3.
  s.SaveAllFiles(f, [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); });
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));

  const fs::path files[] = {a, b, c};
  const TBytes covers[] = {coverA, {}, coverC};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TBytes cover;
    TFileTagData r = Load(files[i], &cover);
    EXPECT_EQ(r.Artist, u"Artist X");
    // Untouched fields, including the changed but unticked title and rating, keep each file's own
    // values, and so does each cover.
    EXPECT_EQ(r.Title, before[i].Title);
    EXPECT_EQ(r.Album, before[i].Album);
    EXPECT_EQ(r.Rating, before[i].Rating);
    EXPECT_EQ(r.PartOfACompilation, before[i].PartOfACompilation);
    EXPECT_EQ(cover, covers[i]);
  }
}

TEST_F(EditorSession, MultiFileCompilationFlag) {
  struct Case {
    TCheckState State;
    bool A, B;  // the flags afterwards (before: a false, b true)
  } cases[] = {{TCheckState::Grey, false, true}, {TCheckState::Checked, true, true},
               {TCheckState::Unchecked, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.State));
    // Flac copies over a fresh sample, which fails if the file is left from the previous case.
    fs::remove(FTemp / "a.flac");
    fs::remove(FTemp / "b.flac");
    fs::path a = Flac("a.flac", u"A", u"X", false, {});
    fs::path b = Flac("b.flac", u"B", u"Y", true, {});
    TTagEditorSession s({a, b}, true);
    TEditorFields f = s.Show();
    f.Compilation = c.State;
    s.SaveAllFiles(f);
    EXPECT_EQ(Load(a).PartOfACompilation, c.A);
    EXPECT_EQ(Load(b).PartOfACompilation, c.B);
  }
}

TEST_F(EditorSession, MultiFileCoverGoesOutOnlyWhenChangedAndTicked) {
  const TBytes coverA = PngCover(10), coverB = PngCover(90);
  auto fresh = [&] {
    fs::remove(FTemp / "a.flac");
    fs::remove(FTemp / "b.flac");
    return std::pair{Flac("a.flac", u"A", u"X", false, coverA), Flac("b.flac", u"B", u"Y", false, coverB)};
  };
  auto covers = [&](const fs::path& a, const fs::path& b) {
    TBytes ca, cb;
    Load(a, &ca);
    Load(b, &cb);
    return std::pair{ca, cb};
  };
  {
    // Ticked but unchanged: every file keeps its own cover.
    auto [a, b] = fresh();
    TTagEditorSession s({a, b}, true);
    TEditorFields f = s.Show();
    // Check All ticks the cover box and every field. Show then rebuilds the fields with no ticks,
    // so only the cover box is ticked again below.
    s.CheckAll(f, true);
    EXPECT_TRUE(f.CoverTicked);
    EXPECT_TRUE(f.IsTicked(tagTitle));
    f = s.Show();  // untick everything again
    f.CoverTicked = true;
    s.SaveAllFiles(f);
    // The cover is ticked but never changed, so nothing is sent and each file keeps its own cover.
    EXPECT_EQ(covers(a, b), (std::pair{coverA, coverB}));
  }
  {
    // Removed and ticked: every cover goes.
    auto [a, b] = fresh();
    TTagEditorSession s({a, b}, true);
    TEditorFields f = s.Show();
    // Remove plus a ticked cover box empties the picture in every file.
    s.Cover().Remove();
    f.CoverTicked = true;
    s.SaveAllFiles(f);
    EXPECT_EQ(covers(a, b), (std::pair{TBytes{}, TBytes{}}));
  }
  {
    // Removed but not ticked: nothing happens to the covers.
    auto [a, b] = fresh();
    TTagEditorSession s({a, b}, true);
    TEditorFields f = s.Show();
    s.Cover().Remove();
    // Remove without the tick writes no cover change.
    s.SaveAllFiles(f);
    EXPECT_EQ(covers(a, b), (std::pair{coverA, coverB}));
  }
  {
    // A new picture ticks the box and goes to every file.
    auto [a, b] = fresh();
    const TBytes added = PngCover(150);
    fs::path picture = FTemp / "new.png";
    WriteBytes(picture, added);
    TTagEditorSession s({a, b}, true);
    TEditorFields f = s.Show();
    // A loaded picture ticks the cover box by itself and enables removal, and the same bytes reach
    // both files.
    ASSERT_TRUE(s.AddCover(picture, f));
    EXPECT_TRUE(f.CoverTicked);
    EXPECT_TRUE(s.ViewState(f)[idButtonRemoveCover].Enabled);
    s.SaveAllFiles(f);
    EXPECT_EQ(covers(a, b), (std::pair{added, added}));
  }
}

TEST_F(EditorSession, MultiFileSkipsFilesThatFailToLoad) {
  fs::path a = Flac("a.flac", u"A", u"X", false, {});
  fs::path broken = FTemp / "broken.flac";
  WriteBytes(broken, Bytes("this is not a FLAC file at all"));
  TTagEditorSession s({broken, a}, true);
  TEditorFields f = s.Show();
  // In multi mode a failed load does not disable Save, because the other files can still be
  // written.
  EXPECT_TRUE(s.LoadFailed());
  EXPECT_TRUE(s.ViewState(f)[idButtonSave].Enabled);
  f.Ticked.insert(tagArtist);
  f.SetText(tagArtist, u"Z");
  std::size_t calls = 0;
  // The unloadable file is skipped, so only one progress call happens and its bytes stay
  // unchanged.
  s.SaveAllFiles(f, [&](std::size_t, std::size_t) { ++calls; });
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(ReadBytes(broken), Bytes("this is not a FLAC file at all"));
  EXPECT_EQ(Load(a).Artist, u"Z");
}

TEST_F(EditorSession, VideoKindSevenShowsUnknownAndIsKept) {
  fs::path m = Copy("sample.m4a", "v.m4a");
  TFileTagData r = Load(m);
  // Code 7 is outside the named kinds, so the editor shows it as Unknown.
  r.VideoKind = 7;
  ASSERT_TRUE(SaveTagsToFile(r, m, nullptr));
  ASSERT_EQ(Load(m).VideoKind, 7);
  TTagEditorSession s({m}, false);
  TEditorFields f = s.Show();
  EXPECT_EQ(VideoKindItems()[f.VideoKindIndex], u"Unknown");
  f.SetText(tagTitle, u"kept kind");
  ASSERT_TRUE(s.Save(f));
  // Saving another field writes the Unknown index back as the stored 7.
  EXPECT_EQ(Load(m).VideoKind, 7);
  EXPECT_EQ(Load(m).Title, u"kept kind");
}

TEST_F(EditorSession, ID3v1OnlyMp3ShowsItsFieldsAndASaveKeepsThem) {
  fs::path p = Copy("sample.mp3", "v1.mp3");
  // Removing every tag first leaves the ID3v1 tag written below as the only source of fields.
  ASSERT_TRUE(RemoveTagsFromFile(p));
  TId3v1Tag v1;
  v1.Title = u"Old title";
  v1.Artist = u"Old artist";
  v1.Album = u"Old album";
  v1.Year = u"1999";
  v1.Genre = u"Rock";
  v1.Comment = u"c";
  v1.TrackNr = 5;
  ASSERT_TRUE(WriteID3v1Tag(p, v1));

  TTagEditorSession s({p}, false);
  TEditorFields f = s.Show();
  EXPECT_EQ(f.Text(tagTitle), u"Old title");
  EXPECT_EQ(f.Text(tagGenre), u"Rock");
  // The numeric ID3v1 track 5 shows as "05", as ID3v1TrackText gives it.
  EXPECT_EQ(f.Text(tagTrackNr), u"05");
  TEditorViewState v = s.ViewState(f);
  EXPECT_TRUE(v[idButtonCopyFromId3Tag].Visible);
  EXPECT_TRUE(v[idButtonCopyFromId3Tag].Enabled);

  // Copy from ID3v1 after the user typed over the fields.
  f.SetText(tagTitle, u"typed");
  f.SetText(tagTrackNr, u"9");
  // Copying from the ID3v1 tag overwrites the typed title and track with the file's ID3v1 values.
  ASSERT_TRUE(s.CopyFromID3v1(f));
  EXPECT_EQ(f.Text(tagTitle), u"Old title");
  EXPECT_EQ(f.Text(tagTrackNr), u"05");

  f.SetText(tagComposer, u"New composer");
  ASSERT_TRUE(s.Save(f));
  TFileTagData r = Load(p);
  // The save creates the main tag with the ID3v1 values plus the new composer. BareNumber compares
  // the track as a number, whatever its padding.
  EXPECT_TRUE(r.TagExists);
  EXPECT_EQ(r.Title, u"Old title");
  EXPECT_EQ(r.Artist, u"Old artist");
  EXPECT_EQ(r.Album, u"Old album");
  EXPECT_EQ(r.Composer, u"New composer");
  EXPECT_EQ(BareNumber(r.TrackNr), 5);
  TId3v1Tag after;
  ReadID3v1Tag(p, after);
  // The ID3v1 tag is still there after the save, with its title and track.
  EXPECT_TRUE(after.TagExist);
  EXPECT_EQ(after.Title, u"Old title");
  EXPECT_EQ(after.TrackNr, 5);
}

TEST_F(EditorSession, CopyFromID3v1WithoutATagDisablesTheButton) {
  fs::path p = Copy("sample-vbr.mp3", "nov1.mp3");  // ID3v2 only
  TTagEditorSession s({p}, false);
  TEditorFields f = s.Show();
  TEditorViewState v = s.ViewState(f);
  EXPECT_TRUE(v[idButtonCopyFromId3Tag].Visible);
  // An MP3 shows the button, but it is disabled when the file has no ID3v1 tag.
  EXPECT_FALSE(v[idButtonCopyFromId3Tag].Enabled);
  TEditorFields before = f;
  EXPECT_FALSE(s.CopyFromID3v1(f));
  // A refused copy leaves every text field as it was.
  EXPECT_EQ(f.Texts, before.Texts);
}

TEST_F(EditorSession, RemoveTagAsksFirst) {
  fs::path a = Flac("a.flac", u"A", u"X", false, {});
  TTagEditorSession s({a}, false);
  s.Show();
  Answers no({false});
  EXPECT_FALSE(s.RemoveTag(no));
  // One question is asked. Answering no writes nothing, so the title stays.
  ASSERT_EQ(no.Asked, std::vector<std::u16string>{u"从文件中移除标签?"});
  EXPECT_EQ(Load(a).Title, u"A");
  Answers yes({true});
  EXPECT_TRUE(s.RemoveTag(yes));
  EXPECT_TRUE(s.TagRemoved());
  // After a yes the tag is gone and the title loads empty.
  EXPECT_EQ(Load(a).Title, u"");
}

TEST_F(EditorSession, ClearAllInMultiFileModeWritesOnlyTickedFieldsAsEmpty) {
  fs::path a = Flac("a.flac", u"A", u"X", true, PngCover(5));
  fs::path b = Flac("b.flac", u"B", u"Y", false, PngCover(6));
  TTagEditorSession s({a, b}, true);
  TEditorFields f = s.Show();
  f.Ticked = {tagTitle};
  // Clear All empties the shown cover and marks it Removed, but only the ticked title is written.
  s.ClearAll(f);
  EXPECT_FALSE(s.Cover().HasPicture());
  EXPECT_EQ(s.Cover().Change(), TCoverChange::Removed);
  s.SaveAllFiles(f);  // the cover box is not ticked: covers stay
  TBytes ca;
  TFileTagData ra = Load(a, &ca);
  EXPECT_EQ(ra.Title, u"");
  // Unticked fields keep each file's values. The cover box is not ticked, so the removal never
  // reaches the files.
  EXPECT_EQ(ra.Artist, u"X");
  EXPECT_TRUE(ra.PartOfACompilation);
  EXPECT_EQ(ca, PngCover(5));
  EXPECT_EQ(Load(b).Title, u"");
}

}  // namespace
