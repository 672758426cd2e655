// The tag editor's real windows under Wine: created in this process as the
// program creates them, driven through window messages (typing, ticking,
// clicking), with the files read back through the library; drops through a
// data object of our own; QuilloraApp.exe started as the context menu starts
// it; and a picture of every page in both modes kept as a test artefact.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "UnitCoverArtPanel.h"
#include "UnitFormTagEditor.h"
#include "UnitFormTagEditorWindow.h"
#include "UnitProgramEntry.h"
#include "UnitWin32Ui.h"
#include "vtnImageCodec.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnRegistry.h"
#include "vtnTagID3v1.h"
#include "vtnUnitDragDrop.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

namespace {

// A build path as Wine sees it (the root of the Unix file system is Z:).
std::wstring WinePath(const char* unixPath) {
  // Each byte becomes one wide character, so the path is expected to be plain ASCII. For example
  // "/build/app" becomes "Z:\build\app", while a relative path gets no drive and only has its
  // slashes turned.
  std::string p = unixPath;
  std::wstring w(p.begin(), p.end());
  if (!w.empty() && w[0] == L'/') w = L"Z:" + w;
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

// ---------------------------------------------------------------------------
// Driving a window.

void Pump() {
  // Delivers every waiting message so that the effects a click or a typed text posts (page
  // changes, closing, focus moves) have happened before the test looks at the window.
  MSG message;
  for (int round = 0; round < 50; ++round) {
    bool any = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      // A posted quit is swallowed rather than ending anything, so a window that asks to end the
      // loop does not stop the test's own pumping.
      if (message.message == WM_QUIT) continue;
      // Messages the editor's dialog handling takes (keyboard navigation, Escape, page turning)
      // are neither translated nor dispatched a second time.
      if (TagEditorIsDialogMessage(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // A round that found nothing ends the pump; the cap of 50 rounds keeps a window that keeps
    // posting to itself from hanging the test.
    if (!any) break;
  }
}

HWND Item(HWND editor, int id) { return GetDlgItem(editor, id); }

void Click(HWND editor, int id) {
  // BM_CLICK runs the button's click synchronously, and on a disabled button it does nothing,
  // which the tests on refused actions rely on.
  SendMessageW(Item(editor, id), BM_CLICK, 0, 0);
  Pump();
}

void Type(HWND editor, int id, const std::u16string& text) {
  // The temporary wide string lives until the end of the full expression, so its pointer stays
  // valid for the whole synchronous send.
  SendMessageW(Item(editor, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
  Pump();
}

std::u16string TextOf(HWND editor, int id) { return U(GetText(Item(editor, id))); }

// Reads the control's own WS_VISIBLE bit instead of calling IsWindowVisible, so the answer does
// not depend on whether the editor window itself is on screen.
bool Visible(HWND editor, int id) { return (GetWindowLongW(Item(editor, id), GWL_STYLE) & WS_VISIBLE) != 0; }
bool Enabled(HWND editor, int id) { return IsWindowEnabled(Item(editor, id)) != FALSE; }
LRESULT CheckOf(HWND editor, int id) { return SendMessageW(Item(editor, id), BM_GETCHECK, 0, 0); }

void ShowPage(HWND editor, TEditorPage page) {
  HWND tabs = Item(editor, idTabControl);
  // TCM_SETCURSEL moves the tab highlight without sending TCN_SELCHANGE, so the notification is
  // built and sent by hand to make the editor swap the page's controls.
  SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
  NMHDR header = {tabs, static_cast<UINT_PTR>(idTabControl), static_cast<UINT>(TCN_SELCHANGE)};
  SendMessageW(editor, WM_NOTIFY, idTabControl, reinterpret_cast<LPARAM>(&header));
  Pump();
}

// The questions and file dialogs, answered from a script.
class TScriptedDialogs final : public ITagEditorDialogs {
 public:
  // Registering in the constructor and clearing in the destructor ties the scripted answers to the
  // fixture's lifetime, so every window of a test asks this object.
  TScriptedDialogs() { SetTagEditorDialogs(this); }
  ~TScriptedDialogs() override { SetTagEditorDialogs(nullptr); }
  // Every question is recorded; answers are taken from the front in order, and once the script
  // runs out every further question is answered No.
  bool AskYesNo(const std::u16string& text) override {
    Questions.push_back(text);
    if (Answers.empty()) return false;
    bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  // Records the dialog title and hands back the next scripted path, or an empty string once none
  // are left.
  std::wstring OpenFile(HWND, const std::wstring& title, const std::wstring&, const std::wstring&) override {
    Titles.push_back(title);
    return Next();
  }
  std::wstring SaveFile(HWND, const std::wstring& title, const std::wstring& filter, const std::wstring&,
                        const std::wstring& proposed) override {
    // Title, proposed name and filter are recorded in parallel, so the same index in each list
    // belongs to the same save dialog.
    Titles.push_back(title);
    Proposed.push_back(proposed);
    Filters.push_back(filter);
    return Next();
  }
  // Links are only recorded, so clicking a link button opens nothing during the test.
  void OpenLink(const std::wstring& url) override { Links.push_back(url); }

  std::deque<bool> Answers;
  // One queue serves both open and save dialogs, so paths must be scripted in the order the
  // dialogs will appear.
  std::deque<std::wstring> Paths;
  std::vector<std::u16string> Questions;
  std::vector<std::wstring> Titles, Proposed, Filters, Links;

 private:
  std::wstring Next() {
    if (Paths.empty()) return {};
    std::wstring path = Paths.front();
    Paths.pop_front();
    return path;
  }
};

// One editor window of this process, closed with the test if still open.
class TEditor {
 public:
  // The file list must not be empty, since its first entry becomes the working file; false asks
  // for a window that is not the program's main one, unlike the test that passes true and then
  // runs the message loop.
  TEditor(std::vector<fs::path> files, bool multi) {
    TTagEditorStart start;
    start.FilesList = std::move(files);
    start.MultiFilesFlag = multi;
    start.WorkingFileName = start.FilesList.front();
    FWindow = CreateTagEditorWindow(start, false);
    Pump();
  }
  ~TEditor() {
    // A successful save or Escape may already have destroyed the window, so it is only destroyed
    // when still alive.
    if (IsWindow(FWindow)) DestroyWindow(FWindow);
    Pump();
  }
  HWND operator*() const { return FWindow; }
  bool Open() const { return IsWindow(FWindow) != FALSE; }

 private:
  HWND FWindow;
};

TFileTagData ReadBack(const fs::path& file, TBytes* cover = nullptr) {
  TFileTagData data;
  // EXPECT rather than ASSERT, so a failed read is reported but the test goes on comparing against
  // default-constructed data.
  EXPECT_TRUE(LoadTagsFromFile(data, file, cover, true)) << file.string();
  return data;
}

fs::path CopySample(const TempDir& dir, const std::string& sample, const std::string& name) {
  fs::path target = dir / name;
  // copy_file with default options fails if the target exists, so each name may be used once per
  // temporary folder.
  fs::copy_file(SourcePath("samples/" + sample), target);
  return target;
}

void SetFields(const fs::path& file, const std::function<void(TFileTagData&)>& change, TBytes* cover = nullptr) {
  TFileTagData data;
  // An ASSERT inside this helper returns only from the helper; the fatal failure is still recorded
  // for the calling test.
  ASSERT_TRUE(LoadTagsFromFile(data, file, nullptr, true));
  change(data);
  // The cover pointer is passed straight to the save; the tests pass an empty byte vector to store
  // a file with no picture.
  ASSERT_TRUE(SaveTagsToFile(data, file, cover));
}

TBytes SmallPicture(TImageFormat format, std::uint32_t width = 8, std::uint32_t height = 6) {
  TRgbImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.assign(static_cast<size_t>(width) * height * 3, 0);
  // Red is always 200, blue 0, and green is the byte offset modulo 256; for the default 8 x 6
  // picture that is 144 bytes, the second pixel getting green 3.
  for (size_t i = 0; i < image.Pixels.size(); i += 3) {
    image.Pixels[i] = 200;
    image.Pixels[i + 1] = static_cast<std::uint8_t>(i % 256);
  }
  return EncodeImage(image, format, 90);
}

std::u16string SingleCaption(const fs::path& file) {
  // The single-file caption shown by the editor: the fixed prefix followed by the full path in
  // square brackets.
  std::u16string caption = u"Quillora 标签编辑 [";
  caption += file.u16string();
  caption += u"]";
  return caption;
}

class AppWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Members are built before SetUp, so the temporary folder and the scripted dialogs exist even
    // when the display check fails; a fatal failure here skips the test body.
    char display[256] = {};
    if (!GetEnvironmentVariableA("DISPLAY", display, sizeof display))
      GTEST_FAIL() << "the window tests need an X display: set DISPLAY (scripts/test.sh starts Xvfb)";
    // Called before any editor window is created in every test.
    InitTagEditorWindows();
  }
  TempDir FDir;
  TScriptedDialogs FDialogs;
  ScriptedPrompt FPrompt;
};

// ---------------------------------------------------------------------------
// Single-file mode.

TEST_F(AppWindows, SingleFileModeSavesWhatWasTypedAndWalksTheList) {
  fs::path a = CopySample(FDir, "sample.mp3", "a.mp3");
  fs::path b = CopySample(FDir, "sample.flac", "b.flac");
  fs::path c = CopySample(FDir, "sample.m4a", "c.m4a");
  // Three files of three formats in single-file mode, starting on the first.
  TEditor editor({a, b, c}, false);
  ASSERT_TRUE(editor.Open());
  EXPECT_EQ(U(GetText(*editor)), SingleCaption(a));
  EXPECT_EQ(TextOf(*editor, idEditFileName), a.u16string());
  // The title field starts with what the library reads from the file, so the editor and the
  // library must agree on every format.
  EXPECT_EQ(TextOf(*editor, tagTitle), ReadBack(a).Title);
  EXPECT_TRUE(Visible(*editor, idButtonSaveAndNext));
  EXPECT_TRUE(Visible(*editor, idButtonSaveAndPrev));
  EXPECT_FALSE(Visible(*editor, idButtonCheckAll));
  // Adding kCheckBoxIdOffset to a field's id gives the id of its tick box, which only the
  // multi-file mode shows.
  EXPECT_FALSE(Visible(*editor, tagTitle + kCheckBoxIdOffset));
  EXPECT_EQ(GetFocus(), Item(*editor, tagTitle));

  Type(*editor, tagTitle, u"第一首");
  Type(*editor, tagArtist, u"艺术家 A");
  // CB_SETCURSEL sends no selection notification, so the editor must read the combo box when
  // saving; index 2 comes back as Rating 3 below.
  SendMessageW(Item(*editor, tagRating), CB_SETCURSEL, 2, 0);  // "3 Stars"
  Click(*editor, idCheckBoxPartOfACompilation);
  Type(*editor, tagLyrics, u"line one\r\nline two");
  Type(*editor, tagSortTitle, u"First");
  // Save & Next writes the first file and loads the second; window caption and file name field
  // follow.
  Click(*editor, idButtonSaveAndNext);
  ASSERT_TRUE(editor.Open());
  EXPECT_EQ(TextOf(*editor, idEditFileName), b.u16string());
  EXPECT_EQ(U(GetText(*editor)), SingleCaption(b));

  Type(*editor, tagTitle, u"Second");
  // Save & Previous writes the second file and reloads the first from disk, so the checks below
  // see what was saved, including the rating index.
  Click(*editor, idButtonSaveAndPrev);
  ASSERT_TRUE(editor.Open());
  EXPECT_EQ(TextOf(*editor, idEditFileName), a.u16string());
  EXPECT_EQ(TextOf(*editor, tagTitle), u"第一首");
  EXPECT_EQ(SendMessageW(Item(*editor, tagRating), CB_GETCURSEL, 0, 0), 2);

  Type(*editor, tagComposer, u"Composer");
  // With the window on a single remaining change, Save writes the file and closes the editor.
  Click(*editor, idButtonSave);
  EXPECT_FALSE(editor.Open()) << "a successful save closes the window";

  TFileTagData first = ReadBack(a);
  EXPECT_EQ(first.Title, u"第一首");
  EXPECT_EQ(first.Artist, u"艺术家 A");
  EXPECT_EQ(first.Rating, 3);
  EXPECT_TRUE(first.PartOfACompilation);
  EXPECT_EQ(first.Lyrics, u"line one\r\nline two");
  EXPECT_EQ(first.Sorting.Title, u"First");
  EXPECT_EQ(first.Composer, u"Composer");
  EXPECT_EQ(ReadBack(b).Title, u"Second");
  // No message box was shown on the way, so every save succeeded without a report.
  EXPECT_TRUE(FPrompt.ShownMessages.empty());
}

TEST_F(AppWindows, OneFileHidesTheMoveButtonsAndEscapeClosesWithoutSaving) {
  fs::path a = CopySample(FDir, "sample.ogg", "a.ogg");
  // The raw bytes are kept to prove that closing with Escape writes nothing at all.
  TBytes before = ReadBytes(a);
  TEditor editor({a}, false);
  ASSERT_TRUE(editor.Open());
  // With a single file the move buttons are hidden while Remove tag stays.
  EXPECT_FALSE(Visible(*editor, idButtonSaveAndNext));
  EXPECT_FALSE(Visible(*editor, idButtonSaveAndPrev));
  EXPECT_TRUE(Visible(*editor, idButtonRemoveTag));
  // Ctrl+Tab and Ctrl+Shift+Tab turn the pages.
  auto pressTab = [&](bool shift) {
    // The editor reads the modifier state rather than the message, so Ctrl (and Shift when going
    // back) are marked pressed (high bit 0x80) around a posted Tab key and cleared again
    // afterwards.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    // Posted, not sent, so the key goes through the pump's dialog handling the way a real key
    // press would.
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    Pump();
    keys[VK_CONTROL] = keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
  };
  SetFocus(Item(*editor, tagTitle));
  pressTab(false);
  // From the first page, Ctrl+Tab moves to page 1, the lyrics page.
  EXPECT_EQ(SendMessageW(Item(*editor, idTabControl), TCM_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(Visible(*editor, tagLyrics));
  EXPECT_FALSE(Visible(*editor, tagTitle));
  pressTab(true);
  // Two steps back from page 1 reach page 0 and then wrap round to the last page.
  pressTab(true);
  EXPECT_EQ(SendMessageW(Item(*editor, idTabControl), TCM_GETCURSEL, 0, 0), kEditorPageCount - 1);
  // One step forward from the last page wraps to the first, where the title field is visible
  // again.
  pressTab(false);
  EXPECT_TRUE(Visible(*editor, tagTitle));

  Type(*editor, tagTitle, u"never saved");
  SetFocus(Item(*editor, tagTitle));
  // Escape is posted to the focused edit so it is handled by the editor's keyboard handling, not
  // by the edit control alone.
  PostMessageW(Item(*editor, tagTitle), WM_KEYDOWN, VK_ESCAPE, 0);
  Pump();
  EXPECT_FALSE(editor.Open());
  EXPECT_EQ(ReadBytes(a), before);
}

TEST_F(AppWindows, SmallRulesOfTheControls) {
  fs::path a = CopySample(FDir, "sample.m4a", "a.m4a");
  SetFields(a, [](TFileTagData& d) {
    d.Rating = 3;
    // Rating 3 should show as index 2, and VideoKind 7 has no entry, so the combo box shows the
    // Unknown index while a save still writes 7.
    d.VideoKind = 7;  // not in the list: "Unknown", kept by a save
  });
  TEditor editor({a}, false);
  ASSERT_TRUE(editor.Open());
  EXPECT_EQ(SendMessageW(Item(*editor, tagRating), CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(Item(*editor, tagVideoKind), CB_GETCURSEL, 0, 0), kVideoKindUnknownIndex);

  // Season number: digits and backspace only.
  HWND season = Item(*editor, tagSeasonNumber);
  // Only digits and backspace are accepted: 'a', 'x' and the space are dropped, "12" is typed,
  // backspace removes the 2 and '3' follows, leaving "13".
  for (wchar_t key : {L'a', L'1', L'x', L'2', L'\b', L'3', L' '}) SendMessageW(season, WM_CHAR, key, 0);
  EXPECT_EQ(TextOf(*editor, tagSeasonNumber), u"13");

  // Link edits: the button works for web links only.
  const int button = tagUrl + kLinkButtonIdOffset;
  // An upper-case scheme still enables the button, so the web-link test is not case-sensitive.
  Type(*editor, tagUrl, u"HTTP://example.com/a");
  EXPECT_TRUE(Enabled(*editor, button));
  Click(*editor, button);
  ASSERT_EQ(FDialogs.Links.size(), 1u);
  EXPECT_EQ(FDialogs.Links[0], L"HTTP://example.com/a");
  // Without a scheme the text is not taken as a web link and the button is disabled.
  Type(*editor, tagUrl, u"example.com/a");
  EXPECT_FALSE(Enabled(*editor, button));
  Type(*editor, tagUrl, u"");

  // Choosing the unrated entry saves Rating 0, as read back below.
  SendMessageW(Item(*editor, tagRating), CB_SETCURSEL, kRatingUnratedIndex, 0);
  Click(*editor, idButtonSave);
  EXPECT_FALSE(editor.Open());
  TFileTagData back = ReadBack(a);
  EXPECT_EQ(back.Rating, 0);
  EXPECT_EQ(back.VideoKind, 7);
  EXPECT_EQ(back.SeasonNumber, u"13");
}

TEST_F(AppWindows, AFileThatFailedToLoadIsNeverWritten) {
  fs::path broken = FDir / "broken.flac";
  // The data starts like a FLAC file but holds nothing else, so loading it fails and the editor
  // must refuse to write it.
  WriteBytes(broken, Bytes("fLaC but nothing a FLAC file holds"));
  TBytes before = ReadBytes(broken);
  TEditor editor({broken}, false);
  ASSERT_TRUE(editor.Open());
  EXPECT_FALSE(Enabled(*editor, idButtonSave));
  EXPECT_FALSE(Enabled(*editor, idButtonRemoveTag));
  Type(*editor, tagTitle, u"would damage");
  // Both buttons are disabled, so these clicks do nothing: the window stays open and the bytes
  // stay as they were.
  Click(*editor, idButtonSave);
  Click(*editor, idButtonRemoveTag);
  EXPECT_TRUE(editor.Open());
  EXPECT_EQ(ReadBytes(broken), before);
}

TEST_F(AppWindows, RemoveTagAsksFirst) {
  fs::path a = CopySample(FDir, "sample.flac", "a.flac");
  SetFields(a, [](TFileTagData& d) { d.Title = u"to be removed"; });
  // The first question is answered No and the second Yes.
  FDialogs.Answers = {false, true};
  {
    TEditor editor({a}, false);
    Click(*editor, idButtonRemoveTag);
    EXPECT_TRUE(editor.Open()) << "No keeps the window and the tag";
    EXPECT_EQ(ReadBack(a).Title, u"to be removed");
    Click(*editor, idButtonRemoveTag);
    EXPECT_FALSE(editor.Open());
  }
  ASSERT_EQ(FDialogs.Questions.size(), 2u);
  EXPECT_EQ(FDialogs.Questions[0], u"从文件中移除标签?");
  EXPECT_EQ(ReadBack(a).Title, u"");
}

TEST_F(AppWindows, AnID3v1OnlyFileShowsItsFieldsAndCopiesThemBack) {
  fs::path a = CopySample(FDir, "sample.mp3", "a.mp3");
  // All tags are removed first so the file holds only the old ID3v1 tag written next.
  ASSERT_TRUE(RemoveTagsFromFile(a));
  TId3v1Tag old;
  old.Title = u"Old Title";
  old.Artist = u"Old Artist";
  old.Year = u"1999";
  old.Genre = u"Rock";
  old.TrackNr = 5;
  ASSERT_TRUE(WriteID3v1Tag(a, old));

  TEditor editor({a}, false);
  ASSERT_TRUE(editor.Open());
  EXPECT_EQ(TextOf(*editor, tagTitle), u"Old Title");
  // Track 5 is shown with two digits.
  EXPECT_EQ(TextOf(*editor, tagTrackNr), u"05");
  EXPECT_TRUE(Visible(*editor, idButtonCopyFromId3Tag));
  EXPECT_TRUE(Enabled(*editor, idButtonCopyFromId3Tag));
  Type(*editor, tagTitle, u"typed over");
  Type(*editor, tagTrackNr, u"");
  // Copying from the ID3v1 tag puts back the fields that were typed over or cleared, genre
  // included.
  Click(*editor, idButtonCopyFromId3Tag);
  EXPECT_EQ(TextOf(*editor, tagTitle), u"Old Title");
  EXPECT_EQ(TextOf(*editor, tagTrackNr), u"05");
  EXPECT_EQ(TextOf(*editor, tagGenre), u"Rock");

  Type(*editor, tagAlbum, u"New Album");
  Click(*editor, idButtonSave);
  EXPECT_FALSE(editor.Open());
  TFileTagData back = ReadBack(a);
  EXPECT_EQ(back.Title, u"Old Title") << "a save keeps the fields the user saw";
  EXPECT_EQ(back.Artist, u"Old Artist");
  EXPECT_EQ(back.Album, u"New Album");
  // BareNumber compares the track number without its leading zero.
  EXPECT_EQ(BareNumber(back.TrackNr), 5);
}

TEST_F(AppWindows, SaveAndNextGivesTheFocusBackAndTheWindowOpensAtTheMouse) {
  fs::path a = CopySample(FDir, "sample.flac", "a.flac");
  fs::path b = CopySample(FDir, "sample.ogg", "b.ogg");
  RECT work = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The cursor sits five pixels inside the bottom-right corner of the work area, so a window
  // opened at the mouse has to be moved back inside it.
  SetCursorPos(work.right - 5, work.bottom - 5);
  TEditor editor({a, b}, false);
  ASSERT_TRUE(editor.Open());
  RECT rect = {};
  GetWindowRect(*editor, &rect);
  EXPECT_LE(rect.right, work.right) << "kept inside the work area";
  EXPECT_LE(rect.bottom, work.bottom);
  EXPECT_GT(rect.left, work.left);

  HWND album = Item(*editor, tagAlbum);
  // Focus on the album field before saving; the checks below expect it there again on the next
  // file.
  SetFocus(album);
  HWND next = Item(*editor, idButtonSaveAndNext);
  SendMessageW(next, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
  Click(*editor, idButtonSaveAndNext);
  ASSERT_TRUE(editor.Open());
  EXPECT_EQ(TextOf(*editor, idEditFileName), b.u16string());
  EXPECT_EQ(GetFocus(), album) << "the user keeps typing where they were";
  // After Save & Next, that button carries the default push-button style, so Enter repeats it.
  EXPECT_EQ(GetWindowLongW(next, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "Enter repeats the last way of saving";
  // Save & Next on the last file saves and closes.
  Type(*editor, tagTitle, u"last");
  // On the last file Save & Next has no next file to show; it saves and closes.
  Click(*editor, idButtonSaveAndNext);
  EXPECT_FALSE(editor.Open());
  EXPECT_EQ(ReadBack(b).Title, u"last");
}

TEST_F(AppWindows, TheMainWindowEndsTheMessageLoopAndFollowsTheMonitorsDpi) {
  fs::path a = CopySample(FDir, "sample.flac", "a.flac");
  TTagEditorStart start;
  start.FilesList = {a};
  start.WorkingFileName = a;
  // true makes this window the one whose closing ends the message loop, so it is not wrapped in
  // TEditor.
  HWND editor = CreateTagEditorWindow(start, true);
  ASSERT_NE(editor, nullptr);
  Pump();

  // Moved to a monitor of 1.5 times the DPI: every control grows with it.
  RECT before = {}, after = {};
  GetWindowRect(Item(editor, tagTitle), &before);
  RECT window = {};
  GetWindowRect(editor, &window);
  // The suggested rectangle keeps the top-left corner and grows width and height by 3/2, e.g. 400
  // pixels wide become 600.
  RECT suggested = {window.left, window.top, window.left + (window.right - window.left) * 3 / 2,
                    window.top + (window.bottom - window.top) * 3 / 2};
  // For a window at 96 DPI this asks for 144.
  UINT dpi = WindowDpi(editor) * 3 / 2;
  SendMessageW(editor, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  GetWindowRect(Item(editor, tagTitle), &after);
  // Two pixels of slack allow for rounding when control sizes are scaled.
  EXPECT_NEAR(after.right - after.left, (before.right - before.left) * 3 / 2, 2);
  EXPECT_NEAR(after.bottom - after.top, (before.bottom - before.top) * 3 / 2, 2);

  // Posted rather than sent, so the cancel is handled inside RunMessageLoop, which must then
  // return 0 with the window destroyed.
  PostMessageW(editor, WM_COMMAND, MAKEWPARAM(idButtonCancel, BN_CLICKED),
               reinterpret_cast<LPARAM>(Item(editor, idButtonCancel)));
  EXPECT_EQ(RunMessageLoop(), 0);
  EXPECT_FALSE(IsWindow(editor));
}

TEST_F(AppWindows, AFailedSaveKeepsTheWindowOnTheFileWithTheEdits) {
  fs::path a = CopySample(FDir, "sample.flac", "a.flac");
  fs::path b = CopySample(FDir, "sample.ogg", "b.ogg");
  TBytes before = ReadBytes(a);
  TEditor editor({a, b}, false);
  ASSERT_TRUE(editor.Open());
  Type(*editor, tagTitle, u"kept in the window");
  {
    // Another program holds the file open without sharing it.
    HANDLE lock = CreateFileW(a.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    // The failed Save & Next must not move on: the window stays on the first file with the typed
    // title.
    Click(*editor, idButtonSaveAndNext);
    EXPECT_TRUE(editor.Open());
    EXPECT_EQ(TextOf(*editor, idEditFileName), a.u16string());
    EXPECT_EQ(TextOf(*editor, tagTitle), u"kept in the window");
    Click(*editor, idButtonSave);
    EXPECT_TRUE(editor.Open()) << "a failed save does not close the window";
    CloseHandle(lock);
  }
  // The failed saves were reported through the fixture's prompt.
  EXPECT_FALSE(FPrompt.ShownMessages.empty()) << "the front reports the failed save";
  EXPECT_EQ(ReadBytes(a), before);
  // With the handle closed the same window saves the kept edit and closes.
  Click(*editor, idButtonSave);
  EXPECT_FALSE(editor.Open());
  EXPECT_EQ(ReadBack(a).Title, u"kept in the window");
}

// ---------------------------------------------------------------------------
// Multi-file mode.

TEST_F(AppWindows, MultiFileModeWritesOnlyTheTickedFields) {
  fs::path a = CopySample(FDir, "sample.mp3", "a.mp3");
  fs::path b = CopySample(FDir, "sample.flac", "b.flac");
  fs::path c = CopySample(FDir, "sample.m4a", "c.m4a");
  TBytes cover = SmallPicture(TImageFormat::Png);
  // Each file gets its own title, and only the first is part of a compilation, so the flag is
  // mixed across the files.
  SetFields(a, [](TFileTagData& d) { d.Title = u"A"; d.PartOfACompilation = true; });
  // Only the second file has a cover, used below to check that an untouched cover box keeps it.
  SetFields(b, [](TFileTagData& d) { d.Title = u"B"; }, &cover);
  SetFields(c, [](TFileTagData& d) { d.Title = u"C"; d.Album = u"Album C"; });

  TEditor editor({a, b, c}, true);
  ASSERT_TRUE(editor.Open());
  EXPECT_EQ(U(GetText(*editor)), u"Quillora 标签编辑 [3 文件(s)]");
  EXPECT_TRUE(Visible(*editor, idButtonCheckAll));
  EXPECT_FALSE(Visible(*editor, idButtonSaveAndNext));
  EXPECT_FALSE(Visible(*editor, idButtonRemoveTag));
  EXPECT_FALSE(Visible(*editor, idButtonCopyFromId3Tag));
  // Save and Cancel take the places of Remove tag and Save & Next.
  RECT client = {}, cancel = {};
  GetClientRect(*editor, &client);
  GetWindowRect(Item(*editor, idButtonCancel), &cancel);
  // Screen coordinates are turned into the editor's client coordinates so the button can be
  // compared with the client width.
  MapWindowPoints(nullptr, *editor, reinterpret_cast<POINT*>(&cancel), 2);
  // The Cancel button ends in the left three quarters of the client area, where the hidden buttons
  // would stand.
  EXPECT_LT(cancel.right, client.right * 3 / 4);
  EXPECT_TRUE(Visible(*editor, tagArtist + kCheckBoxIdOffset));
  EXPECT_FALSE(Enabled(*editor, tagArtist)) << "fields start disabled until ticked";
  // One file has the flag and the others do not, so the box starts grey.
  EXPECT_EQ(CheckOf(*editor, idCheckBoxPartOfACompilation), BST_INDETERMINATE);
  EXPECT_EQ(TextOf(*editor, tagTitle), u"A") << "the first file's values are the starting point";

  // Ticking a field's box enables the field; only ticked fields are written to the files.
  Click(*editor, tagArtist + kCheckBoxIdOffset);
  EXPECT_TRUE(Enabled(*editor, tagArtist));
  Type(*editor, tagArtist, u"Artist X");
  // The title is changed but its box stays unticked, so each file keeps its own title.
  Type(*editor, tagTitle, u"not ticked, not written");
  Click(*editor, idButtonSave);
  EXPECT_FALSE(editor.Open());

  TBytes bCover;
  TFileTagData ra = ReadBack(a), rb = ReadBack(b, &bCover), rc = ReadBack(c);
  EXPECT_EQ(ra.Artist, u"Artist X");
  EXPECT_EQ(rb.Artist, u"Artist X");
  EXPECT_EQ(rc.Artist, u"Artist X");
  EXPECT_EQ(ra.Title, u"A");
  EXPECT_EQ(rb.Title, u"B");
  EXPECT_EQ(rc.Title, u"C");
  EXPECT_EQ(rc.Album, u"Album C");
  // The grey compilation box leaves the first file set and the others unset.
  EXPECT_TRUE(ra.PartOfACompilation) << "a grey flag keeps each file's own";
  EXPECT_FALSE(rb.PartOfACompilation);
  EXPECT_EQ(bCover, cover) << "the cover of an untouched box is kept";
}

TEST_F(AppWindows, MultiFileFlagsAndCoverBox) {
  fs::path a = CopySample(FDir, "sample.flac", "a.flac");
  fs::path b = CopySample(FDir, "sample.ogg", "b.ogg");
  TBytes cover = SmallPicture(TImageFormat::Jpeg);
  SetFields(a, [](TFileTagData&) {}, &cover);
  SetFields(b, [](TFileTagData&) {}, &cover);

  TEditor editor({a, b}, true);
  ASSERT_TRUE(editor.Open());
  // Check all ticks every field's box (the sorting page included) and enables the fields; Uncheck
  // all reverses both.
  Click(*editor, idButtonCheckAll);
  EXPECT_EQ(CheckOf(*editor, tagSortShow + kCheckBoxIdOffset), BST_CHECKED);
  EXPECT_TRUE(Enabled(*editor, tagSortShow));
  Click(*editor, idButtonUncheckAll);
  EXPECT_EQ(CheckOf(*editor, tagTitle + kCheckBoxIdOffset), BST_UNCHECKED);
  EXPECT_FALSE(Enabled(*editor, tagTitle));
  // Clear all empties the texts, sets the rating to unrated and turns the flags grey.
  Click(*editor, idButtonClearAll);
  EXPECT_EQ(TextOf(*editor, tagTitle), u"");
  EXPECT_EQ(SendMessageW(Item(*editor, tagRating), CB_GETCURSEL, 0, 0), kRatingUnratedIndex);
  EXPECT_EQ(CheckOf(*editor, idCheckBoxPodcast), BST_INDETERMINATE);
  // Grey -> ticked sets the flag everywhere.
  HWND compilation = Item(*editor, idCheckBoxPartOfACompilation);
  // BM_SETCHECK sets the box from grey to ticked, so the flag is written to both files.
  SendMessageW(compilation, BM_SETCHECK, BST_CHECKED, 0);
  // Clear all removed the picture; with the box ticked that removes every cover.
  EXPECT_EQ(TextOf(*editor, idLabelDropHere), u"Drag and drop cover art here");
  // Ticking the cover box with no picture shown makes the save remove the covers of both files.
  Click(*editor, idCheckBoxCoverArt);
  EXPECT_EQ(CheckOf(*editor, idCheckBoxCoverArt), BST_CHECKED);
  Click(*editor, idButtonSave);
  EXPECT_FALSE(editor.Open());
  for (const fs::path& file : {a, b}) {
    TBytes back;
    TFileTagData data = ReadBack(file, &back);
    EXPECT_TRUE(data.PartOfACompilation) << file.string();
    EXPECT_TRUE(back.empty()) << file.string();
  }
}

// ---------------------------------------------------------------------------
// The cover art box and the lyrics page.

TEST_F(AppWindows, CoverAddSaveToFileAndRemove) {
  fs::path a = CopySample(FDir, "sample.flac", "a.flac");
  fs::path picture = FDir / "picture.png";
  TBytes png = SmallPicture(TImageFormat::Png, 40, 30);
  WriteBytes(picture, png);
  TBytes none;
  // An empty cover saves the file without a picture, so the box starts with the drop hint and
  // disabled buttons.
  SetFields(a, [](TFileTagData&) {}, &none);

  TEditor editor({a}, false);
  ASSERT_TRUE(editor.Open());
  EXPECT_EQ(TextOf(*editor, idLabelDropHere), u"Drag and drop cover art here");
  EXPECT_FALSE(Enabled(*editor, idButtonSaveCover));
  EXPECT_FALSE(Enabled(*editor, idButtonRemoveCover));

  // The first path answers the open dialog of Add, the second the save dialog of Save cover.
  FDialogs.Paths = {picture.wstring(), (FDir / "cover.jpeg").wstring()};
  Click(*editor, idButtonAddCover);
  EXPECT_EQ(FDialogs.Titles.back(), L"查找艺术家图片文件.");
  // rfind with position 0 tests that the label starts with the prefix; the streamed value is the
  // label's length, shown when it does not.
  EXPECT_EQ(TextOf(*editor, idLabelPictureSize).rfind(u"Picture: 40 x 30, ", 0), 0u) << W(TextOf(*editor, idLabelPictureSize)).size();
  EXPECT_EQ(TextOf(*editor, idLabelDropHere), u"");
  EXPECT_TRUE(Enabled(*editor, idButtonRemoveCover));

  Click(*editor, idButtonSaveCover);
  ASSERT_FALSE(FDialogs.Proposed.empty());
  // The proposed name follows the picture's format, here PNG.
  EXPECT_EQ(FDialogs.Proposed.back(), L"folder.png");
  // The chosen path ends in ".jpeg", yet the picture is written under that name with ".png" added.
  EXPECT_EQ(ReadBytes(FDir / "cover.jpeg.png"), png);

  // Saved with the tag, then removed and saved again.
  Click(*editor, idButtonSave);
  EXPECT_FALSE(editor.Open());
  TBytes back;
  ReadBack(a, &back);
  EXPECT_EQ(back, png);

  // A second editor on the same file shows the saved cover, which Remove then takes away before
  // saving again.
  TEditor again({a}, false);
  EXPECT_TRUE(Enabled(*again, idButtonRemoveCover));
  Click(*again, idButtonRemoveCover);
  EXPECT_EQ(TextOf(*again, idLabelPictureSize), u"");
  EXPECT_FALSE(Enabled(*again, idButtonSaveCover));
  Click(*again, idButtonSave);
  EXPECT_FALSE(again.Open());
  ReadBack(a, &back);
  EXPECT_TRUE(back.empty());
}

TEST_F(AppWindows, ACoverThatCannotBeShownIsKept) {
  fs::path a = CopySample(FDir, "sample.mp3", "a.mp3");
  // Bytes the editor cannot show as a picture; the drop hint stays visible, and a save must still
  // keep them unchanged.
  TBytes junk = Bytes("\xFF\xD8\xFF\xE0 not really a JPEG picture at all");
  SetFields(a, [](TFileTagData&) {}, &junk);
  TBytes stored;
  ReadBack(a, &stored);
  ASSERT_FALSE(stored.empty());

  TEditor editor({a}, false);
  EXPECT_EQ(TextOf(*editor, idLabelDropHere), u"Drag and drop cover art here");
  Type(*editor, tagTitle, u"changed");
  Click(*editor, idButtonSave);
  EXPECT_FALSE(editor.Open());
  TBytes back;
  EXPECT_EQ(ReadBack(a, &back).Title, u"changed");
  EXPECT_EQ(back, stored);
}

TEST_F(AppWindows, LyricsLoadCleanSaveAndClear) {
  fs::path a = CopySample(FDir, "sample.ogg", "a.ogg");
  fs::path text = FDir / "lyrics.txt";
  WriteBytes(text, Bytes("\xEF\xBB\xBF\r\n  \r\n  \xE7\xAC\xAC\xE4\xB8\x80\xE8\xA1\x8C\r\n\tline two\n"));
  // The first path answers Load, the second the save dialog of Save.
  FDialogs.Paths = {text.wstring(), (FDir / "saved").wstring()};

  TEditor editor({a}, false);
  ShowPage(*editor, TEditorPage::Lyrics);
  EXPECT_TRUE(Visible(*editor, tagLyrics));
  EXPECT_FALSE(Visible(*editor, tagTitle));
  // Off the general page the cover buttons are disabled.
  EXPECT_FALSE(Enabled(*editor, idButtonAddCover)) << "the cover buttons work on the general page only";
  Click(*editor, idButtonLyricsLoad);
  // The lyrics are the file's text with the bare line ending at the end widened to \r\n; blank
  // lines and leading spaces are kept at this point.
  EXPECT_EQ(TextOf(*editor, tagLyrics), u"\r\n  \r\n  第一行\r\n\tline two\r\n");
  Click(*editor, idButtonLyricsRemoveLeadingSpaces);
  // Removing leading spaces also drops the blank lines and the tab at the start of the second
  // line.
  EXPECT_EQ(TextOf(*editor, tagLyrics), u"第一行\r\nline two\r\n");
  Click(*editor, idButtonLyricsSave);
  // The path given without extension is saved with ".txt" added.
  EXPECT_EQ(LoadLyricsFile(FDir / "saved.txt"), u"第一行\r\nline two\r\n");
  Click(*editor, idButtonLyricsClear);
  EXPECT_EQ(TextOf(*editor, tagLyrics), u"");
}

// ---------------------------------------------------------------------------
// Drag and drop, through a data object of our own.

class TTestDataObject final : public IDataObject {
 public:
  // One format the object offers; Index -1 matches any lindex asked for, other values only that
  // lindex.
  struct TFormat {
    CLIPFORMAT Format;
    TBytes Bytes;
    DWORD Tymed;  // TYMED_HGLOBAL or TYMED_ISTREAM
    LONG Index;
  };
  // The formats, in the order EnumFormatEtc reports them.
  std::vector<TFormat> Formats;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --FRefs; }  // lives on the test's stack
  // Each call hands out a fresh copy; pUnkForRelease stays null from the reset, so the receiver
  // frees the medium.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* etc, STGMEDIUM* medium) override {
    const TFormat* format = Find(etc);
    if (!format) return DV_E_FORMATETC;
    *medium = {};
    if (format->Tymed == TYMED_HGLOBAL) {
      // At least one byte is allocated, since an empty payload would otherwise leave no memory to
      // lock.
      HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, format->Bytes.size() ? format->Bytes.size() : 1);
      void* data = GlobalLock(memory);
      if (!format->Bytes.empty()) memcpy(data, format->Bytes.data(), format->Bytes.size());
      GlobalUnlock(memory);
      medium->tymed = TYMED_HGLOBAL;
      medium->hGlobal = memory;
    } else {
      medium->tymed = TYMED_ISTREAM;
      // The stream is made from a copy of the bytes, so it does not depend on this object staying
      // alive.
      medium->pstm = SHCreateMemStream(format->Bytes.data(), static_cast<UINT>(format->Bytes.size()));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* etc) override { return Find(etc) ? S_OK : DV_E_FORMATETC; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    // The out parameter's device pointer is cleared even though no canonical format is given.
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  // The direction is ignored; the same list is returned for every request.
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    std::vector<FORMATETC> list;
    for (const auto& f : Formats) list.push_back({f.Format, nullptr, DVASPECT_CONTENT, f.Index, f.Tymed});
    return SHCreateStdEnumFmtEtc(static_cast<UINT>(list.size()), list.data(), out);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  // Matches on clipboard format, on any medium type in common with the request's bitmask, and on
  // the index rule of TFormat.
  const TFormat* Find(const FORMATETC* etc) const {
    for (const auto& f : Formats)
      if (f.Format == etc->cfFormat && (etc->tymed & f.Tymed) && (f.Index == -1 || etc->lindex == f.Index)) return &f;
    return nullptr;
  }
  // Starts at 1 for the reference the test holds itself.
  ULONG FRefs = 1;
};

TBytes HDropBlock(const std::wstring& name) {
  DROPFILES header = {};
  // pFiles is the offset of the names from the block start, here right after the header, and fWide
  // marks them as wide strings.
  header.pFiles = sizeof header;
  header.fWide = TRUE;
  TBytes block(sizeof header);
  memcpy(block.data(), &header, sizeof header);
  // The list ends with two nulls; for a 4-character name that gives 6 wide characters, 12 bytes
  // after the header.
  std::wstring names = name + L'\0' + L'\0';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(names.c_str());
  block.insert(block.end(), bytes, bytes + names.size() * sizeof(wchar_t));
  return block;
}

TBytes GroupDescriptorW(const std::wstring& name, std::uint64_t size) {
  FILEGROUPDESCRIPTORW group = {};
  group.cItems = 1;
  group.fgd[0].dwFlags = FD_FILESIZE;
  // Only the low 32 bits of the size are stored; the largest size used, 65 MiB, fits.
  group.fgd[0].nFileSizeLow = static_cast<DWORD>(size);
  // lstrcpynW copies at most MAX_PATH characters including the terminator, so a longer name is
  // cut.
  lstrcpynW(group.fgd[0].cFileName, name.c_str(), MAX_PATH);
  TBytes block(sizeof group);
  memcpy(block.data(), &group, sizeof group);
  return block;
}

TBytes GroupDescriptorA(const std::string& name, std::uint64_t size) {
  FILEGROUPDESCRIPTORA group = {};
  group.cItems = 1;
  group.fgd[0].dwFlags = FD_FILESIZE;
  group.fgd[0].nFileSizeLow = static_cast<DWORD>(size);
  lstrcpynA(group.fgd[0].cFileName, name.c_str(), MAX_PATH);
  TBytes block(sizeof group);
  memcpy(block.data(), &group, sizeof group);
  return block;
}

// The braced-GUID files in the temporary folder (a virtual file's copy).
std::set<fs::path> TemporaryCopies() {
  std::set<fs::path> found;
  std::error_code ec;
  // The error_code overload makes a missing temporary folder give an empty set instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(GetTempDirectory(), ec))
    if (IsBracedGuidName(entry.path().stem().u16string()) && entry.path().has_extension()) found.insert(entry.path());
  return found;
}

TEST_F(AppWindows, DropFromTheFileManagerAndAsVirtualFiles) {
  fs::path a = CopySample(FDir, "sample.flac", "a.flac");
  TBytes png = SmallPicture(TImageFormat::Png, 24, 12);
  TBytes jpeg = SmallPicture(TImageFormat::Jpeg, 16, 16);
  fs::path jpegFile = FDir / "dropped.JPG";
  WriteBytes(jpegFile, jpeg);
  fs::path textFile = FDir / "notes.txt";
  WriteBytes(textFile, Bytes("text"));
  const TDropFormats& formats = DropFormats();
  // The copies already there before the test, so each check compares against this set rather than
  // against nothing.
  std::set<fs::path> before = TemporaryCopies();

  TEditor editor({a}, false);
  IDropTarget* target = TagEditorDropTarget(*editor);
  ASSERT_NE(target, nullptr);
  POINTL point = {10, 10};

  struct TCase {
    const char* What;
    std::vector<TTestDataObject::TFormat> Formats;
    DWORD Expected;
    const char16_t* SizeLabel;  // the start of the size label after the drop
  };
  // The cases run in order on one window; a refused drop keeps the picture of the drop before it,
  // which is why the text file case expects the 16 x 16 JPEG label.
  const TCase cases[] = {
      {"a picture file from the file manager", {{CF_HDROP, HDropBlock(jpegFile.wstring()), TYMED_HGLOBAL, -1}},
       DROPEFFECT_COPY, u"Picture: 16 x 16, "},
      {"a text file", {{CF_HDROP, HDropBlock(textFile.wstring()), TYMED_HGLOBAL, -1}}, DROPEFFECT_NONE,
       u"Picture: 16 x 16, "},
      {"a virtual file in global memory",
       {{formats.FileGroupDescriptorW, GroupDescriptorW(L"web image.png", png.size()), TYMED_HGLOBAL, -1},
        {formats.FileContents, png, TYMED_HGLOBAL, 0}},
       DROPEFFECT_COPY, u"Picture: 24 x 12, "},
      {"a virtual file as a stream",
       {{formats.FileGroupDescriptorW, GroupDescriptorW(L"photo.jpeg", jpeg.size()), TYMED_HGLOBAL, -1},
        {formats.FileContents, jpeg, TYMED_ISTREAM, 0}},
       DROPEFFECT_COPY, u"Picture: 16 x 16, "},
      {"a virtual file of an older source (names in the system code page)",
       {{formats.FileGroupDescriptor, GroupDescriptorA("image.PNG", png.size()), TYMED_HGLOBAL, -1},
        {formats.FileContents, png, TYMED_HGLOBAL, 0}},
       DROPEFFECT_COPY, u"Picture: 24 x 12, "},
      {"a JPEG file from the file manager again", {{CF_HDROP, HDropBlock(jpegFile.wstring()), TYMED_HGLOBAL, -1}},
       DROPEFFECT_COPY, u"Picture: 16 x 16, "},
      {"a virtual file without extension",
       {{formats.FileGroupDescriptorW, GroupDescriptorW(L"picture", png.size()), TYMED_HGLOBAL, -1},
        {formats.FileContents, png, TYMED_HGLOBAL, 0}},
       DROPEFFECT_NONE, u"Picture: 16 x 16, "},
      {"a virtual file larger than a cover may be",
       {{formats.FileGroupDescriptorW, GroupDescriptorW(L"huge.png", 65ull * 1024 * 1024), TYMED_HGLOBAL, -1},
        {formats.FileContents, png, TYMED_HGLOBAL, 0}},
       DROPEFFECT_NONE, u"Picture: 16 x 16, "},
      {"a descriptor too short for its count",
       {{formats.FileGroupDescriptorW, TBytes{1, 0, 0, 0, 0, 0}, TYMED_HGLOBAL, -1},
        {formats.FileContents, png, TYMED_HGLOBAL, 0}},
       DROPEFFECT_NONE, u"Picture: 16 x 16, "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTestDataObject data;
    data.Formats = c.Formats;
    // Every effect is offered on entering; the target must answer with copy or none only.
    DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    ASSERT_EQ(target->DragEnter(&data, 0, point, &effect), S_OK);
    EXPECT_EQ(effect, c.Expected);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    // With Shift held and move allowed, a picture is still only copied.
    target->DragOver(MK_SHIFT, point, &effect);
    EXPECT_EQ(effect, c.Expected) << "Shift moves only a folder's cover";
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(target->Drop(&data, 0, point, &effect), S_OK);
    EXPECT_EQ(effect, c.Expected);
    Pump();
    EXPECT_EQ(TextOf(*editor, idLabelPictureSize).rfind(c.SizeLabel, 0), 0u);
    // After each drop, accepted or not, the temporary folder holds the same copies as before.
    EXPECT_EQ(TemporaryCopies(), before) << "no temporary copy is left";
  }

  // A drag the user cancels leaves no temporary copy either; one the source
  // allows only to link is refused.
  TTestDataObject data;
  // Contents given as a stream, so the target has to make a temporary copy of the virtual file.
  data.Formats = {{formats.FileGroupDescriptorW, GroupDescriptorW(L"left.png", png.size()), TYMED_HGLOBAL, -1},
                  {formats.FileContents, png, TYMED_ISTREAM, 0}};
  DWORD effect = DROPEFFECT_COPY;
  target->DragEnter(&data, 0, point, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_COPY});
  // The copy exists from DragEnter on, and DragLeave must delete it.
  EXPECT_EQ(TemporaryCopies().size(), before.size() + 1) << "the copy lives from DragEnter";
  target->DragLeave();
  EXPECT_EQ(TemporaryCopies(), before);
  // A source that allows only linking is refused on entering.
  effect = DROPEFFECT_LINK;
  target->DragEnter(&data, 0, point, &effect);
  EXPECT_EQ(effect, DWORD{DROPEFFECT_NONE});
  target->DragLeave();
  EXPECT_EQ(TemporaryCopies(), before);

  // The last dropped picture goes into the file with the save.
  Click(*editor, idButtonSave);
  TBytes back;
  ReadBack(a, &back);
  EXPECT_EQ(back, jpeg);
}

// ---------------------------------------------------------------------------
// Pictures of every page in both modes.

// The window's client area as the screen shows it, as a PNG file. (There is
// no window manager under Xvfb, so there is no title bar to take.)
void SaveScreenshot(HWND window, const fs::path& file) {
  // A full synchronous repaint of frame and children, then a pump, so the screen holds the current
  // page before it is copied.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  Pump();
  RECT rect;
  GetClientRect(window, &rect);
  // The client rectangle is turned into screen coordinates because the copy is taken from the
  // screen's device context.
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height gives a top-down bitmap, so row 0 of the buffer is the top row of the
  // window.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  // GDI may batch the copy; flushing makes sure the pixels are in the buffer before it is read.
  GdiFlush();
  TRgbImage image;
  image.Width = static_cast<std::uint32_t>(width);
  image.Height = static_cast<std::uint32_t>(height);
  image.Pixels.resize(static_cast<size_t>(width) * height * 3);
  // Rows are padded to a multiple of four bytes: 10 pixels take 30 bytes and a stride of 32.
  size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto* in = static_cast<const std::uint8_t*>(bits) + y * stride + x * 3;
      auto* out = &image.Pixels[(static_cast<size_t>(y) * width + x) * 3];
      // The section stores blue, green, red; the picture wants red, green, blue.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
    }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  fs::create_directories(file.parent_path());
  WriteBytes(file, EncodeImage(image, TImageFormat::Png, 0));
}

// One name per page, indexed by page number, so the order must match the pages of TEditorPage.
const char* const kPageNames[] = {"general", "lyrics", "additional", "more-additional", "sorting"};

TEST_F(AppWindows, ScreenshotsOfEveryPage) {
  // File names outside ASCII, so the captions and file fields in the pictures show wide text.
  fs::create_directory(FDir / "Music");
  fs::path a = FDir / "Music" / u"月亮代表我的心.flac";
  fs::path b = FDir / "Music" / u"甜蜜蜜.mp3";
  fs::copy_file(SourcePath("samples/sample.flac"), a);
  fs::copy_file(SourcePath("samples/sample.mp3"), b);
  // A calm cover for the pictures: a gradient with a lighter disc.
  TRgbImage art;
  // A 160 x 160 picture with a disc of radius 45 at its centre; the centre pixel gets red
  // 30+20+120=170, green 60+26+90=176, blue 140+26=166, and every channel stays below 256.
  art.Width = art.Height = 160;
  art.Pixels.resize(160 * 160 * 3);
  for (std::uint32_t y = 0; y < 160; ++y)
    for (std::uint32_t x = 0; x < 160; ++x) {
      auto* px = &art.Pixels[(y * 160 + x) * 3];
      int dx = static_cast<int>(x) - 80, dy = static_cast<int>(y) - 80;
      bool disc = dx * dx + dy * dy < 45 * 45;
      px[0] = static_cast<std::uint8_t>(30 + x / 4 + (disc ? 120 : 0));
      px[1] = static_cast<std::uint8_t>(60 + y / 3 + (disc ? 90 : 0));
      px[2] = static_cast<std::uint8_t>(140 + (x + y) / 6);
    }
  TBytes cover = EncodeImage(art, TImageFormat::Jpeg, 90);
  SetFields(a, [](TFileTagData& d) {
    d.Title = u"月亮代表我的心";
    d.Artist = u"邓丽君";
    d.Album = u"淡淡幽情";
    d.Year = u"1983";
    d.Genre = u"Pop";
    d.TrackNr = u"03";
    d.Comment = u"A comment, 注释";
    d.Lyrics = u"你问我爱你有多深\r\n我爱你有几分";
    d.AlbumArtist = u"邓丽君";
    d.Rating = 5;
    d.Sorting.Artist = u"Deng Lijun";
  }, &cover);
  // The build's artefact folder, turned into a path Wine can open.
  fs::path artifacts = fs::path(WinePath(QUILLORA_APP_ARTIFACTS));
  // scripts/screenshots.sh asks for the README's pictures as well.
  wchar_t readmeDir[1024] = {};
  // An empty buffer after this call means no README pictures are wanted.
  GetEnvironmentVariableW(L"QUILLORA_README_SCREENSHOTS", readmeDir, 1024);

  for (bool multi : {false, true}) {
    TEditor editor(multi ? std::vector<fs::path>{a, b} : std::vector<fs::path>{a, b}, multi);
    ASSERT_TRUE(editor.Open());
    // Moved to the top-left corner of the screen and shown on top, size unchanged, so the screen
    // copy catches the whole client area.
    SetWindowPos(*editor, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    if (multi) {
      // Two ticked boxes in multi-file mode, so the pictures show enabled and disabled fields side
      // by side.
      Click(*editor, tagArtist + kCheckBoxIdOffset);
      Click(*editor, tagGenre + kCheckBoxIdOffset);
    }
    for (int page = 0; page < kEditorPageCount; ++page) {
      ShowPage(*editor, static_cast<TEditorPage>(page));
      // For example the lyrics page in multi-file mode becomes "tag-editor-multi-lyrics.png".
      fs::path shot = artifacts / ((multi ? "tag-editor-multi-" : "tag-editor-single-") + std::string(kPageNames[page]) + ".png");
      SaveScreenshot(*editor, shot);
      EXPECT_TRUE(fs::exists(shot));
      if (*readmeDir) {
        fs::path dir = fs::path(std::wstring(readmeDir));
        // Only three of the pages are copied for the README: both modes' general pages and the
        // single-file lyrics page.
        const char* name = !multi && page == 0 ? "tag-editor.png"
                           : multi && page == 0  ? "tag-editor-multi.png"
                           : !multi && page == 1 ? "tag-editor-lyrics.png"
                                                 : nullptr;
        if (name) WriteBytes(dir / name, ReadBytes(shot));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// QuilloraApp.exe, started as the context menu starts it.

const std::wstring kApp = WinePath(QUILLORA_APP_EXE);

struct TProcess {
  PROCESS_INFORMATION Info = {};
  bool Started = false;
  // The program path is quoted so a path with spaces stays one argument; the parameters are
  // appended as given.
  explicit TProcess(const std::wstring& parameters) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::wstring line = L"\"" + kApp + L"\" " + parameters;
    // No console or window settings are passed beyond the structure size, and no handles are
    // inherited.
    Started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &Info) != FALSE;
  }
  ~TProcess() {
    if (!Started) return;
    // A process still running when the test ends is killed with exit code 99 so it cannot outlive
    // the test.
    if (WaitForSingleObject(Info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(Info.hProcess, 99);
    CloseHandle(Info.hThread);
    CloseHandle(Info.hProcess);
  }
  DWORD Wait() {
    // Waits up to 60 seconds; on timeout it returns 0xFFFFFFFF, which no check here expects.
    if (WaitForSingleObject(Info.hProcess, 60000) != WAIT_OBJECT_0) return 0xFFFFFFFF;
    DWORD code = 0;
    GetExitCodeProcess(Info.hProcess, &code);
    return code;
  }
};

HWND WaitForWindow(const std::wstring& caption) {
  for (int i = 0; i < 600; ++i) {
    // Polls for a top-level window whose caption matches exactly, every 100 ms for about 60
    // seconds.
    if (HWND window = FindWindowW(nullptr, caption.c_str())) return window;
    Sleep(100);
  }
  return nullptr;
}

std::wstring RemoteText(HWND control) {
  wchar_t text[1024] = {};
  // WM_GETTEXT is carried across processes by the system, so this reads the other program's
  // control; text past 1023 characters is cut.
  SendMessageW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

fs::path WriteListFile(const std::vector<fs::path>& files, bool bom) {
  GUID guid;
  CoCreateGuid(&guid);
  wchar_t name[64];
  StringFromGUID2(guid, name, 64);
  // The list file is named by a new braced GUID in the temporary folder.
  fs::path list = GetTempDirectory() / name;
  std::wstring text = bom ? L"\xFEFF" : L"";
  // Each path is followed by \r\n, written as the in-memory wide characters, with U+FEFF in front
  // when a byte order mark is asked for.
  for (const auto& f : files) text += f.wstring() + L"\r\n";
  TBytes bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
               reinterpret_cast<const std::uint8_t*>(text.data() + text.size()));
  WriteBytes(list, bytes);
  return list;
}

TEST_F(AppWindows, TheProgramEditsTheFilesOfAListFile) {
  fs::path a = CopySample(FDir, "sample.mp3", "a.mp3");
  fs::path list = WriteListFile({a}, false);
  // The value is deleted first so the check below proves the started program writes it again.
  SystemRegistry().DeleteValue(TRegRoot::CurrentUser, u"SOFTWARE\\Veltrane\\Quillora", u"AppExeName");

  TProcess app(L"\"" + list.wstring() + L"\" -e");
  ASSERT_TRUE(app.Started);
  HWND window = WaitForWindow(L"Quillora 标签编辑 [" + a.wstring() + L"]");
  ASSERT_NE(window, nullptr);
  // The list file is already gone once the window is shown.
  EXPECT_FALSE(fs::exists(list)) << "the list file is deleted once read";
  auto exe = SystemRegistry().ReadValue(TRegRoot::CurrentUser, u"SOFTWARE\\Veltrane\\Quillora", u"AppExeName");
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(fs::path(exe->String).filename(), fs::path(L"QuilloraApp.exe"));

  std::wstring title = L"从另一个进程";
  // WM_SETTEXT is also carried across processes, so this types into the other program's title
  // field.
  SendMessageW(GetDlgItem(window, tagTitle), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title.c_str()));
  EXPECT_EQ(RemoteText(GetDlgItem(window, tagTitle)), title);
  // A click sent to another process's button does not click under Wine: send its command.
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(idButtonSave, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, idButtonSave)));
  // Exit code 0 after the save; the title is then read back through the library.
  EXPECT_EQ(app.Wait(), 0u);
  EXPECT_EQ(ReadBack(a).Title, U(title));
}

TEST_F(AppWindows, TheProgramOpensManyFilesAtOnceFromAListWithAByteOrderMark) {
  fs::path a = CopySample(FDir, "sample.flac", "a.flac");
  fs::path b = CopySample(FDir, "sample.ogg", "b.ogg");
  fs::path list = WriteListFile({a, b}, true);
  // "/M" opens every listed file in one multi-file window, which the caption's file count shows.
  TProcess app(L"\"" + list.wstring() + L"\" /M");
  ASSERT_TRUE(app.Started);
  HWND window = WaitForWindow(L"Quillora 标签编辑 [2 文件(s)]");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(fs::exists(list));
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(idButtonCancel, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, idButtonCancel)));
  EXPECT_EQ(app.Wait(), 0u);
}

TEST_F(AppWindows, AMusicFileAsTheFirstParameterIsEditedAndKept) {
  fs::path a = CopySample(FDir, "sample.m4a", "song.m4a");
  // A music file given directly is opened like a list entry, but unlike a list file it must still
  // exist after the program ends.
  TProcess app(L"\"" + a.wstring() + L"\" -e");
  ASSERT_TRUE(app.Started);
  HWND window = WaitForWindow(L"Quillora 标签编辑 [" + a.wstring() + L"]");
  ASSERT_NE(window, nullptr);
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
  EXPECT_TRUE(fs::exists(a));
}

}  // namespace
