// The tag editor's logic, without any window: the table of field controls,
// the fixed lists, what each mode shows and enables, the texts the controls
// get from a record and the record(s) a save writes from them, the moves of
// Save & Next and Save & Previous, the ID3v1 copy and clear all. The window
// (app/win32) creates one control per table row and copies texts and states
// to and from a TEditorFields; TTagEditorSession does the loading and saving
// through the library front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "UnitEditorCoverBox.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora {
struct TId3v1Tag;
}

namespace quillora::app {

// ---------------------------------------------------------------------------
// Control identifiers. A field control's identifier is its tag (101 to 506);
// its check box, its label and (link edits) its button are tag + 1000, 2000
// and 3000. The other controls have the fixed identifiers below.

constexpr int kCheckBoxIdOffset = 1000;
constexpr int kLabelIdOffset = 2000;
constexpr int kLinkButtonIdOffset = 3000;

enum TEditorControlId : int {
  idButtonSave = 1,    // IDOK: the default button at first
  idButtonCancel = 2,  // IDCANCEL: Esc closes without saving
  idTabControl = 10,
  idLabelFileName = 11,
  idEditFileName = 12,
  idGroupFileInformation = 13,
  idMemoFileInformation = 14,
  idCheckBoxPartOfACompilation = 15,
  idCheckBoxPodcast = 16,
  idButtonCheckAll = 20,
  idButtonUncheckAll = 21,
  idButtonClearAll = 22,
  idButtonCopyFromId3Tag = 23,
  idButtonSaveAndPrev = 24,
  idButtonRemoveTag = 25,
  idButtonSaveAndNext = 26,
  idProgressBar = 27,
  // The cover art box (general page).
  idGroupBoxCoverArt = 30,
  idCheckBoxCoverArt = 31,  // the check box on the group box's frame
  idImageCoverArt = 32,
  idLabelPictureSize = 33,
  idLabelDropHere = 34,
  idButtonAddCover = 35,
  idButtonSaveCover = 36,
  idButtonRemoveCover = 37,
  // The lyrics page.
  idButtonLyricsLoad = 40,
  idButtonLyricsSave = 41,
  idButtonLyricsClear = 42,
  idButtonLyricsRemoveLeadingSpaces = 43,
};

enum class TEditorPage { General, Lyrics, Additional, MoreAdditional, Sorting };
constexpr int kEditorPageCount = 5;
// The caption of a tab page.
const char16_t* EditorPageCaption(TEditorPage page);

// ---------------------------------------------------------------------------
// The field table.

enum class TFieldControlKind {
  Edit,         // one-line edit
  LinkEdit,     // one-line edit with a button at its right end that opens the link
  ComboEdit,    // editable list (drop-down combo box); Sorted says whether sorted
  ComboFixed,   // pick-only list (drop-down list)
  Memo,         // multi-line edit, vertical scroll bar (the comment)
  MemoLyrics,   // multi-line edit, both scroll bars, no word wrap (the lyrics)
};

// What a field control stands for in the record.
enum class TFieldValueKind { Text, Rating, VideoKind };

struct TFieldDef {
  int Tag;                     // the control identifier
  TEditorPage Page;
  const char16_t* Label;       // the label before the control; empty for the lyrics memo
  const char* ControlName;     // "EditTitle"
  const char* CheckBoxName;    // "CheckBoxTitle"
  TFieldControlKind Kind;
  bool Sorted;                 // lists shown sorted (genre, mood)
  int MaxLength;               // 0: no limit
  bool DigitsOnly;             // only 0 to 9 (and backspace) may be typed
  TFieldValueKind Value;
  const char* RecordField;     // "Title", "Sorting.Artist", "Rating": the record field
  // The record's text field (Value == Text), else null.
  std::u16string& (*Text)(TFileTagData&);
};

// Every field control, in the order of the pages and of the controls on
// them (which is also the tab order).
const std::vector<TFieldDef>& EditorFields();
const TFieldDef* FindEditorField(int tag);

// Tags of some fields the rules name.
enum TFieldTag : int {
  tagTitle = 101, tagArtist = 102, tagAlbum = 103, tagYear = 104, tagGenre = 105, tagComment = 106,
  tagComposer = 107, tagOrigArtist = 108, tagCopyright = 109, tagUrl = 110, tagEncodedBy = 111,
  tagTrackNr = 112, tagDiscNr = 113, tagRating = 114, tagMood = 115, tagBpm = 116,
  tagLyrics = 201,
  tagAlbumArtist = 301, tagFilePage = 307, tagArtistPage = 308, tagSourcePage = 309, tagRadioPage = 310,
  tagBuyPage = 311,
  tagPodcastURL = 407, tagVideoKind = 408, tagSeasonNumber = 411, tagEpisodeNumber = 412,
  tagSortTitle = 501, tagSortShow = 506,
};

// ---------------------------------------------------------------------------
// The fixed lists.

// "01" to "09", "10" to "30".
std::vector<std::u16string> TrackNumberItems();
// The twelve moods, sorted.
std::vector<std::u16string> MoodItems();
// The 149 genre lines of the library (the last one empty), in table order.
std::vector<std::u16string> GenreItems();
// The six rating labels: index 0 one star ... 4 five stars, 5 unrated.
std::vector<std::u16string> RatingItems();
// "Movie", "Normal", "Audiobook", "Whacked Bookmark", "Music Video",
// "Short Film", "TV Show", "Booklet", "Ringtone", "Unknown".
std::vector<std::u16string> VideoKindItems();

constexpr int kRatingUnratedIndex = 5;
constexpr int kVideoKindUnknownIndex = 9;

// Rating 1 to 5 -> index 0 to 4; 0 (and anything out of range) -> 5.
int RatingToIndex(int rating);
// Index 0 to 4 -> 1 to 5; 5 -> 0; no selection (-1 or out of range) keeps fileRating.
int IndexToRating(int index, int fileRating);
// A code of the list -> its index; any other code -> kVideoKindUnknownIndex.
int VideoKindToIndex(int code);
// Index 0 to 8 -> its code; "Unknown" or no selection keeps fileCode.
int IndexToVideoKind(int index, int fileCode);

// Puts the program's rating labels into the library settings (done each
// time the editor window is shown, before the rating list is filled).
void LoadRatingLabels();

// ---------------------------------------------------------------------------
// The values of the controls.

enum class TCheckState { Unchecked, Checked, Grey };

// What the window's field controls hold; the window copies it to and from
// the controls. Texts are the edit, memo and editable-list texts by tag
// (a tag missing from the map counts as the empty text).
struct TEditorFields {
  std::map<int, std::u16string> Texts;
  int RatingIndex = kRatingUnratedIndex;        // -1: no selection
  int VideoKindIndex = kVideoKindUnknownIndex;  // -1: no selection
  TCheckState Compilation = TCheckState::Unchecked;
  TCheckState Podcast = TCheckState::Unchecked;
  // Multi-file mode: the tags whose check box is ticked, and the cover box's check box.
  std::set<int> Ticked;
  bool CoverTicked = false;

  const std::u16string& Text(int tag) const;
  void SetText(int tag, std::u16string text) { Texts[tag] = std::move(text); }
  bool IsTicked(int tag) const { return Ticked.count(tag) != 0; }
  // Ticks or unticks every field (not the cover box).
  void TickAll(bool value);
};

// The controls' values for a record: texts as they are, the rating and
// video kind by the list rules, the two flags checked or not.
TEditorFields FieldsFromRecord(const TFileTagData& record);
// Single-file save: every field takes its control's value, whether or not
// the user changed it; the flags take their check boxes (grey counts as
// unchanged). Rating and video kind follow the list rules.
void FieldsToRecord(const TEditorFields& fields, TFileTagData& record);
// Multi-file save for one file's record: only ticked fields take their
// control's value; the flags only when they are not grey.
void ApplyTickedFields(const TEditorFields& fields, TFileTagData& record);

// Clear all: every text field empty, the rating "Unrated", the video kind
// list without selection (keeps each file's kind), both flags grey. Ticks are left as
// they are. (The cover is removed by the session.)
void ClearAllFields(TEditorFields& fields);

// The ID3v1 copy: title, artist, album, year, genre and comment; the track
// as TrackText gives it.
void CopyID3v1ToFields(const TId3v1Tag& tag, TEditorFields& fields);
// Track byte -> list text: "" for 0, "01" to "09", then the plain number.
std::u16string ID3v1TrackText(std::uint8_t track);

// ---------------------------------------------------------------------------
// Small rules of the controls.

// A link edit's button is enabled when the edit is enabled and its text
// begins with "http://" or "https://" (letter case ignored).
bool IsOpenableLink(std::u16string_view text);
bool LinkButtonEnabled(std::u16string_view text, bool editEnabled);
// A key typed into a digits-only edit: the digits 0 to 9 and backspace (8)
// pass, everything else is refused.
bool DigitsOnlyKeyAllowed(char16_t key);
// Text pasted or set into a digits-only edit: its digits, at most maxLength.
std::u16string DigitsOnlyText(std::u16string_view text, int maxLength);

// The file information memo (single-file mode): duration, bit rate,
// channels, sample rate, encoder, each line ended by CR LF, then the
// additional property line; line breaks CR LF.
std::u16string FileInformationText(const TFileTagData& record);

// The window caption: "Quillora 标签编辑 [n 文件(s)]" or "Quillora 标签编辑 [path]".
std::u16string EditorCaption(bool multiFiles, const std::filesystem::path& workingFile, std::size_t fileCount);

// Placement at the mouse: the left edge at the mouse's x and the top at its
// y, moved back inside the work area where the window would stick out
// (right/bottom first, then left/top).
struct TRectI {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct TPointI {
  int X = 0, Y = 0;
};
TPointI PlaceAtMouse(TPointI mouse, const TRectI& workArea, int width, int height);

// Focus return after Save & Next / Save & Previous started with the mouse.
// Handles are opaque numbers (the window's HWND values); 0 is none.
class TFocusReturn {
 public:
  // The mouse moved over one of the two buttons: remembers the focused
  // control unless one of the two buttons has the focus.
  void MouseOverSaveMove(std::uintptr_t focused, std::uintptr_t saveNext, std::uintptr_t savePrev);
  // After the window showed the next file: the control to give the focus
  // back to (0: leave it), remembering the one that had it until then.
  std::uintptr_t AfterShow(std::uintptr_t focused, std::uintptr_t saveNext);
  std::uintptr_t Handle() const { return FFocHandle; }

 private:
  std::uintptr_t FFocHandle = 0;
};

// ---------------------------------------------------------------------------
// What the window shows and enables.

struct TControlState {
  bool Visible = true;
  bool Enabled = true;
};

// Every control's state by identifier: the field controls, their check
// boxes and link buttons, the buttons, the file name and information
// controls, the progress bar and the cover box's controls. The window
// applies each entry (show/hide, enable/disable); labels follow their field.
struct TEditorViewState {
  std::map<int, TControlState> Controls;
  // Three-state (multi-file mode) or two-state flags.
  bool ThreeStateFlags = false;
  const TControlState& operator[](int id) const;
};

// ---------------------------------------------------------------------------
// Questions the window asks the user (Yes / No). Errors of the library
// front go through its own prompt (vtnUserPrompt.h).
class IEditorPrompt {
 public:
  virtual ~IEditorPrompt() = default;
  virtual bool AskYesNo(const std::u16string& text) = 0;
};

// The editor's state across the window's life: the files, the mode, the
// record and cover of the file on show, loading and saving through the front.
class TTagEditorSession {
 public:
  // files must not be empty; in single-file mode the first is shown first.
  TTagEditorSession(std::vector<std::filesystem::path> files, bool multiFiles);

  bool MultiFilesFlag() const { return FMulti; }
  const std::vector<std::filesystem::path>& FilesList() const { return FFiles; }
  // The file on show (multi-file mode: the first file, whose values are the
  // starting point of the ticked fields).
  const std::filesystem::path& WorkingFileName() const { return FFiles[FIndex]; }
  std::size_t WorkingIndex() const { return FIndex; }

  // Loads the file on show through the front (errors shown), with the
  // ID3v1 fall-back, its cover into the cover box and the ID3v1 state, and
  // returns the controls' values (multi-file mode: nothing ticked, the
  // flags grey). Called when the window is shown and after each move.
  TEditorFields Show();
  bool LoadFailed() const { return FLoadFailed; }
  const TFileTagData& Record() const { return FRecord; }
  // The ID3v1 button: shown for MPEG audio and APEv2-group files in
  // single-file mode, enabled when the file has an ID3v1 tag.
  bool ID3v1ButtonShown() const;
  bool ID3v1ButtonEnabled() const { return FID3v1Exists; }

  std::u16string Caption() const;
  // Empty in multi-file mode.
  std::u16string FileInformation() const;
  // The state of every control for the given values; generalPageActive:
  // the cover buttons work only while the general page is shown.
  TEditorViewState ViewState(const TEditorFields& fields, bool generalPageActive = true) const;
  // The button Enter presses (idButtonSave, or the last Save & Next / Previous).
  int DefaultButton() const { return FDefaultButton; }

  TEditorCoverBox& Cover() { return FCover; }
  const TEditorCoverBox& Cover() const { return FCover; }
  // Add and drop of a cover: the box's LoadFromFile; in multi-file mode a
  // cover that was taken ticks the cover box. False when nothing changed.
  bool AddCover(const std::filesystem::path& file, TEditorFields& fields);
  bool DropCover(const std::filesystem::path& file, TEditorFields& fields);

  // "保存(&S)" in single-file mode: writes the record built from the fields
  // with the cover rule of the box. Returns the result (FTagSavedFlag); the
  // window closes after a success. Refused (false, nothing written) after a
  // failed load.
  bool Save(const TEditorFields& fields);
  bool TagSaved() const { return FTagSaved; }

  enum class TMoveResult {
    Moved,   // saved, and the next (previous) file is shown: call Show()
    Closed,  // saved the last (first) file: the window closes
    Stayed,  // the save failed: the window stays on the file with the user's edits
  };
  // Save & Next (forward) / Save & Previous.
  TMoveResult SaveAndMove(const TEditorFields& fields, bool forward);

  // Multi-file save: every file is loaded afresh (a file that fails to load
  // is skipped), takes the ticked fields and the flags that are not grey,
  // the cover only when the box is ticked and the cover was changed, and is
  // saved. progress(done, total) after each file saved. The window then closes.
  void SaveAllFiles(const TEditorFields& fields,
                    const std::function<void(std::size_t done, std::size_t total)>& progress = {});

  // "移除标签(&R)": asks first; on Yes removes the tags of the file on show.
  // Returns whether the window closes (true after Yes, whatever the
  // result), false after No. Refused (false) after a failed load.
  bool RemoveTag(IEditorPrompt& prompt);
  bool TagRemoved() const { return FTagRemoved; }

  // "从 I&D3v1 标签复制": the file's ID3v1 fields into the controls. False
  // (and the button disabled from then on) when the file has no ID3v1 tag.
  bool CopyFromID3v1(TEditorFields& fields);

  // "清除全部": ClearAllFields and the cover removed.
  void ClearAll(TEditorFields& fields);
  // "全部选择" / "全部取消选择" (multi-file mode): every field's check box and the cover box.
  void CheckAll(TEditorFields& fields, bool value) const;

 private:
  bool SaveSingle(const TEditorFields& fields);

  std::vector<std::filesystem::path> FFiles;
  bool FMulti;
  std::size_t FIndex = 0;
  TFileTagData FRecord;
  TEditorCoverBox FCover;
  bool FLoadFailed = false;
  bool FID3v1Exists = false;
  bool FTagSaved = false;
  bool FTagRemoved = false;
  int FDefaultButton = idButtonSave;
};

}  // namespace quillora::app
