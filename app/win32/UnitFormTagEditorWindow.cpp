// The tag editor window. The logic (field table, modes, loading and saving,
// cover box, lyrics helpers) is the portable TTagEditorSession and its
// helpers; this unit makes the standard controls, copies values between
// them and a TEditorFields, and applies the view state the session gives.
#include "UnitFormTagEditorWindow.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "UnitCoverArtPanel.h"
#include "UnitEditorCoverBox.h"
#include "UnitQuilloraTextConstants.h"
#include "UnitWin32Ui.h"
#include "VtnrCustomGroupBox.h"
#include "vtnErrors.h"
#include "vtnImageCodec.h"
#include "vtnUnitDragDrop.h"
#include "vtnUserPrompt.h"

namespace quillora::app {

namespace {

// ---------------------------------------------------------------------------
// The dialogs of a real run.

// "name|pattern|name|pattern" -> the double-null list of the file dialogs.
std::wstring DialogFilter(const std::wstring& filter) {
  // Works on a copy, so the caller's string stays as given. Every bar becomes a null, and two
  // nulls close the list. Example: "Pictures|*.jpg" becomes "Pictures\0*.jpg\0\0", and c_str adds
  // one more null.
  std::wstring result = filter;
  for (auto& c : result)
    if (c == L'|') c = L'\0';
  result.push_back(L'\0');
  result.push_back(L'\0');
  return result;
}

// The real Windows dialogs behind ITagEditorDialogs. gDialogs points here by default,
// SetTagEditorDialogs can put another implementation in its place, and every command of the window
// calls gDialogs rather than this class.
class TSystemDialogs final : public ITagEditorDialogs {
 public:
  bool AskYesNo(const std::u16string& text) override {
    // The owner is whatever window is active at the call. Only an explicit Yes returns true, so
    // closing the box counts as No.
    return MessageBoxW(GetActiveWindow(), W(text).c_str(), W(kApplicationTitle).c_str(),
                       MB_YESNO | MB_ICONQUESTION) == IDYES;
  }
  std::wstring OpenFile(HWND owner, const std::wstring& title, const std::wstring& filter,
                        const std::wstring& folder) override {
    return Run(owner, title, filter, folder, L"", false);
  }
  std::wstring SaveFile(HWND owner, const std::wstring& title, const std::wstring& filter,
                        const std::wstring& folder, const std::wstring& proposedName) override {
    return Run(owner, title, filter, folder, proposedName, true);
  }
  void OpenLink(const std::wstring& url) override {
    // Hands the text to the shell with its default verb. The result is not checked, so if the link
    // fails to open, nothing is shown.
    ShellExecuteW(nullptr, nullptr, url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

 private:
  // Shared body of OpenFile and SaveFile. An empty result means the user cancelled or the dialog
  // failed, and callers stop on an empty string without telling the two apart.
  static std::wstring Run(HWND owner, const std::wstring& title, const std::wstring& filter,
                          const std::wstring& folder, const std::wstring& proposed, bool save) {
    std::wstring filters = DialogFilter(filter);
    // The proposed name becomes the dialog's initial file name. The buffer is then padded with
    // nulls to 32768 characters so a long chosen path fits, and nMaxFile gives the dialog that
    // size.
    std::wstring name = proposed;
    name.resize(32768, L'\0');
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    // An empty folder passes null, so the dialog picks its own starting folder.
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = title.c_str();
    // OFN_NOCHANGEDIR stops browsing in the dialog from changing the process's current directory.
    dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST;
    BOOL ok;
    if (save) {
      ok = GetSaveFileNameW(&dialog);
    } else {
      // Only the open dialog requires the file to exist and lists hidden files.
      dialog.Flags |= OFN_FILEMUSTEXIST | OFN_FORCESHOWHIDDEN;
      ok = GetOpenFileNameW(&dialog);
    }
    if (!ok) return {};
    // The dialog writes a null-terminated path into the padded buffer, and cutting at the first
    // null drops the padding.
    name.resize(wcslen(name.c_str()));
    return name;
  }
};

// The static instance that gDialogs points to unless a replacement was set.
TSystemDialogs gSystemDialogs;
ITagEditorDialogs* gDialogs = &gSystemDialogs;

// ---------------------------------------------------------------------------
// Layout, in pixels at 96 DPI.

constexpr int kClientWidth = 664;
constexpr int kTabTop = 8;
constexpr int kTabHeight = 24;
constexpr int kPageTop = kTabTop + kTabHeight;  // the frame drawn under the tab strip
constexpr int kPageHeight = 446;
constexpr int kPageLeft = 8;
// The page frame is 664 - 16 = 648 wide, leaving 8 on each side of the client area.
constexpr int kPageWidth = kClientWidth - 16;
constexpr int kContentLeft = kPageLeft + 10;
constexpr int kContentTop = kPageTop + 10;
// At 96 DPI, content runs from X 18 to X 646.
constexpr int kContentRight = kPageLeft + kPageWidth - 10;
// Buttons start at 32 + 446 + 10 = 488, which makes the client area 488 + 25 + 10 = 523 high.
constexpr int kButtonTop = kPageTop + kPageHeight + 10;
constexpr int kButtonHeight = 25;
constexpr int kClientHeight = kButtonTop + kButtonHeight + 10;
constexpr int kRowStep = 27;
constexpr int kRowHeight = 22;
constexpr int kCheckWidth = 18;
// General-page fields end at 18 + 404 = 422, and the cover column starts 12 further on, at 434.
constexpr int kGeneralColumnRight = kContentLeft + 404;
constexpr int kRightColumnLeft = kGeneralColumnRight + 12;

// The bottom buttons: single-file places, and the multi-file places of Save and Cancel.
struct TButtonPlace {
  // Position and width at 96 DPI. Layout scales them with the window's DPI.
  int Id, X, Width;
};
// Listed left to right. CreateControls creates the buttons in this order, which also sets their
// tab order, and looks up each caption by Id.
constexpr TButtonPlace kBottomButtons[] = {
    {idButtonCopyFromId3Tag, 8, 132}, {idButtonRemoveTag, 146, 104},  {idButtonSaveAndPrev, 262, 110},
    {idButtonSaveAndNext, 376, 110},  {idButtonSave, 490, 80},        {idButtonCancel, 576, 80},
};
// These equal the X of Remove tag and of Save & Next, whose places Save and Cancel take in
// multi-file mode. Layout applies the swap.
constexpr int kMultiSaveX = 146;
constexpr int kMultiCancelX = 376;

// A rectangle in 96-DPI units, which Layout converts with Scale for the current DPI.
struct TDipRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// One created control as Layout and ApplyViewState see it: the window, the id used for view-state
// lookups, the page used for visibility, and the unscaled rectangle.
struct TPlaced {
  HWND Window = nullptr;
  int Id = 0;
  int Page = -1;  // the tab page it belongs to; -1: below the pages
  TDipRect Rect;
};

// The tab index of a page. FActivePage is compared with these numbers, so the order of the page
// enum is the order of the tabs.
int PageIndex(TEditorPage page) { return static_cast<int>(page); }

// ---------------------------------------------------------------------------

class TTagEditorWindow;
// Every open editor, keyed by its dialog handle. DialogProc adds an entry at WM_INITDIALOG and
// removes it at WM_NCDESTROY, and the message loop and TagEditorDropTarget look windows up here.
std::map<HWND, TTagEditorWindow*> gWindows;

// Finds a control under the dialog by id. A missing id yields null, which UpdateLinkButton tests
// for.
HWND ItemOf(HWND window, int id) { return GetDlgItem(window, id); }

// One editor window. FormCreate builds and places the controls, and FormShow loads the session's
// current file into them. Each command reads the controls into a TEditorFields, lets FSession act,
// then writes the values back and reapplies the view state. The object is deleted by DialogProc
// when its window is gone.
class TTagEditorWindow {
 public:
  // The session keeps the file list and the multi-file flag, and the window never changes either
  // of them.
  TTagEditorWindow(const TTagEditorStart& start, bool mainWindow)
      : FSession(start.FilesList, start.MultiFilesFlag), FMainWindow(mainWindow) {}
  // The window owns the font and the cover bitmap, so both GDI objects are freed with it.
  ~TTagEditorWindow() {
    if (FFont) DeleteObject(FFont);
    if (FCoverBitmap) DeleteObject(FCoverBitmap);
  }

  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Null until FormShow first creates the cover drop target, and null again after WM_DESTROY
  // releases it.
  IDropTarget* DropTarget() const { return FDropTarget; }
  // The next (+1) or previous (-1) page, with the focus on the strip of tabs.
  void TurnPage(int step) {
    // Adding the page count before the modulo keeps the index non-negative. With N pages, page 0
    // and step -1 give (0 - 1 + N) % N = N - 1, the last page.
    ShowPage((FActivePage + step + kEditorPageCount) % kEditorPageCount);
    // The focus lands on the strip rather than on a control that ShowPage may have just hidden.
    SetFocus(ItemOf(FWindow, idTabControl));
  }

 private:
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void FormCreate();
  void CreateControls();
  HWND Add(int page, const wchar_t* className, const std::wstring& text, DWORD style, DWORD exStyle, int id,
           TDipRect rect);
  void AddField(const TFieldDef& field, TDipRect cell, int labelWidth);
  void Layout();
  void FormShow();
  void Close();

  TEditorFields ReadFields() const;
  void WriteFields(const TEditorFields& fields);
  void ApplyViewState();
  void ShowCover();
  void UpdateLinkButton(int tag);
  void ShowPage(int page);
  void MakeDefaultSaveButton(int id);

  void Command(int id, int code, HWND control);
  void Save();
  void SaveAndMove(int button, bool forward);
  void AddCover();
  void SaveCover();
  void LyricsLoad();
  void LyricsSave();
  void CoverDropped(const std::filesystem::path& file);
  void ShowError(const std::u16string& text);
  std::wstring WorkingFolder() const;
  void DrawCover(const DRAWITEMSTRUCT& item);

  static LRESULT CALLBACK DigitsEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR data);
  static LRESULT CALLBACK SaveMoveButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                             DWORD_PTR data);

  // Holds the editing state and logic; the window only mirrors them into controls.
  TTagEditorSession FSession;
  // When the main window is destroyed, DialogProc posts the quit that ends the message loop.
  bool FMainWindow;
  HWND FWindow = nullptr;
  HFONT FFont = nullptr;
  // The window's current DPI, set in FormCreate and on WM_DPICHANGED, and used by every Scale
  // call.
  UINT FDpi = 96;
  // One tooltip for the whole window. AddField registers each link button with it.
  HWND FTooltip = nullptr;
  // Every control made by Add, plus the cover box's two windows, in creation order. Layout moves
  // them, and ApplyViewState shows, hides and enables them from this list.
  std::vector<TPlaced> FPlaced;
  TVtnrCheckGroupBox FCoverBox;
  // The cover box's unscaled bounds, kept apart because the box is placed with SetBounds and not
  // through FPlaced.
  TDipRect FCoverBoxRect;
  // Index of the tab page on show.
  int FActivePage = 0;
  // True until the first FormShow has set the initial focus. Later shows, after moving between
  // files, leave the focus to FFocus.
  bool FFormCreationFlag = true;
  bool FSaveAndNextFlag = false;  // the drop target is registered
  // Remembers which control had the focus before a Save & Next or Save & Previous click, so
  // FormShow can give the focus back to it.
  TFocusReturn FFocus;
  IDropTarget* FDropTarget = nullptr;
  // Holds only the windows where RegisterDragDrop succeeded, so WM_DESTROY revokes exactly those.
  std::vector<HWND> FDropWindows;
  HBITMAP FCoverBitmap = nullptr;
  // The size the cover is drawn at. It differs from the bitmap's own size when a small picture is
  // stretched up.
  SIZE FCoverBitmapSize = {};
  // Set by Close, so a second WM_CLOSE or Cancel does not call DestroyWindow again on a window
  // that is already being destroyed.
  bool FClosing = false;
};

INT_PTR CALLBACK TTagEditorWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TTagEditorWindow* self;
  // At WM_INITDIALOG, lParam is the object passed to CreateDialogIndirectParamW. It is stored in
  // DWLP_USER so later messages find it.
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<TTagEditorWindow*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->FWindow = window;
    gWindows[window] = self;
  } else {
    self = reinterpret_cast<TTagEditorWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  }
  // Messages that arrive before WM_INITDIALOG find no object and get the dialog manager's default
  // handling.
  if (!self) return FALSE;
  INT_PTR result = self->Handle(message, wParam, lParam);
  // WM_NCDESTROY is the last message the window gets. The object is deleted only after its own
  // handler has run and after gWindows has dropped it.
  if (message == WM_NCDESTROY) {
    gWindows.erase(window);
    // Read before the delete, since the member is gone afterwards.
    bool mainWindow = self->FMainWindow;
    delete self;
    // Closing the main window ends RunMessageLoop; any other editor window only frees itself.
    if (mainWindow) PostQuitMessage(0);
  }
  return result;
}

// Returns TRUE for a handled message and FALSE to let the dialog manager do its default work.
INT_PTR TTagEditorWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      try {
        FormCreate();
        FormShow();
      } catch (const std::exception& error) {
        ShowError(ExceptionMessage(error));
        // The close is posted rather than done at once, so it runs from the message loop after the
        // dialog's creation has finished.
        PostMessageW(FWindow, WM_CLOSE, 0, 0);
      }
      // The focus was set by FormShow.
      return FALSE;
    case WM_COMMAND:
      // Nothing may escape a window procedure: a failure is shown, and the
      // window stays as it was.
      try {
        // LOWORD is the control id, HIWORD the notification code, and lParam the control's handle.
        Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      } catch (const std::exception& error) {
        ShowError(ExceptionMessage(error));
      }
      return TRUE;
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      // TCN_SELCHANGE comes after the selection has changed, so the current selection is already
      // the new page.
      if (header->idFrom == idTabControl && header->code == TCN_SELCHANGE) {
        ShowPage(TabCtrl_GetCurSel(header->hwndFrom));
        return TRUE;
      }
      return FALSE;
    }
    case WM_DRAWITEM: {
      const DRAWITEMSTRUCT* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Only the owner-drawn cover image is painted here; other owner-drawn items are left to the
      // default handling.
      if (item->CtlID == idImageCoverArt) {
        DrawCover(*item);
        return TRUE;
      }
      return FALSE;
    }
    case WM_PAINT: {
      // The frame of the tab pages, under the strip of tabs.
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(FWindow, &paint);
      RECT frame = {Scale(kPageLeft, FDpi), Scale(kPageTop, FDpi), Scale(kPageLeft + kPageWidth, FDpi),
                    Scale(kPageTop + kPageHeight, FDpi)};
      // There is no top edge, because the strip of tabs sits on top of the frame.
      DrawEdge(dc, &frame, EDGE_RAISED, BF_LEFT | BF_RIGHT | BF_BOTTOM);
      EndPaint(FWindow, &paint);
      return TRUE;
    }
    case WM_DPICHANGED: {
      // HIWORD holds the new DPI. The suggested rectangle is applied first, and Layout then
      // rescales the font and every control for that DPI.
      FDpi = HIWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(FWindow, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return TRUE;
    }
    case WM_CLOSE:
      // Handled through Close rather than by default, so the FClosing guard covers the title-bar
      // close too.
      Close();
      return TRUE;
    case WM_DESTROY:
      // FormClose: the drop target goes with the window.
      for (HWND target : FDropWindows) RevokeDragDrop(target);
      FDropWindows.clear();
      if (FDropTarget) {
        // Drops the reference taken when FormShow created the target with new.
        FDropTarget->Release();
        FDropTarget = nullptr;
      }
      return TRUE;
  }
  return FALSE;
}

// ---------------------------------------------------------------------------
// Creation.

HWND TTagEditorWindow::Add(int page, const wchar_t* className, const std::wstring& text, DWORD style,
                           DWORD exStyle, int id, TDipRect rect) {
  // Controls are created with zero size, and Layout gives them their scaled places. Unless the
  // style includes WS_VISIBLE, they stay hidden until ApplyViewState shows those of the active
  // page.
  HWND control = CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | style, 0, 0, 0, 0, FWindow,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(FWindow, GWLP_HINSTANCE)), nullptr);
  // This is the font of creation time; Layout sends the new font after a DPI change.
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
  // Recorded with its unscaled rectangle so Layout and ApplyViewState can revisit it.
  FPlaced.push_back({control, id, page, rect});
  return control;
}

// One field: its check box (multi-file mode), its label right before its
// control (so the label's mnemonic and the tab order lead to it), the
// control, and a link edit's button.
void TTagEditorWindow::AddField(const TFieldDef& field, TDipRect cell, int labelWidth) {
  // Id scheme: the field's control uses Tag, its tick box Tag + kCheckBoxIdOffset, its label Tag +
  // kLabelIdOffset, and a link button Tag + kLinkButtonIdOffset. Command and ApplyViewState tell
  // the kinds apart by these ranges.
  int page = PageIndex(field.Page);
  Add(page, L"BUTTON", L"", WS_TABSTOP | BS_AUTOCHECKBOX, 0, field.Tag + kCheckBoxIdOffset,
      {cell.X, cell.Y + 3, kCheckWidth - 2, 16});
  // Worked numbers for a full general row: a cell at X 18, 404 wide, with a label width of 96 puts
  // the tick box at 18, the label at 36 with width 92, and the control at 132 with width 18 + 404
  // - 132 = 290.
  int x = cell.X + kCheckWidth;
  // A field with no label gives all the width after the tick box to its control.
  if (field.Label && *field.Label) {
    Add(page, L"STATIC", W(field.Label), SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, 0, field.Tag + kLabelIdOffset,
        {x, cell.Y, labelWidth - 4, kRowHeight});
    x += labelWidth;
  }
  int width = cell.X + cell.Width - x;
  switch (field.Kind) {
    case TFieldControlKind::Edit: {
      DWORD style = WS_TABSTOP | ES_AUTOHSCROLL;
      HWND edit = Add(page, L"EDIT", L"", style, WS_EX_CLIENTEDGE, field.Tag, {x, cell.Y, width, kRowHeight});
      // Only a positive limit is applied; zero or less keeps the edit's default limit.
      if (field.MaxLength > 0) SendMessageW(edit, EM_SETLIMITTEXT, static_cast<WPARAM>(field.MaxLength), 0);
      // The subclass data is the length limit, which DigitsEditProc uses to trim pasted text.
      if (field.DigitsOnly) SetWindowSubclass(edit, DigitsEditProc, 1, static_cast<DWORD_PTR>(field.MaxLength));
      break;
    }
    case TFieldControlKind::LinkEdit: {
      // Example: a 290-wide cell gives an edit 264 wide and the 24-wide button at X + 266, leaving
      // a 2-pixel gap between them.
      int buttonWidth = 24;
      Add(page, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, field.Tag,
          {x, cell.Y, width - buttonWidth - 2, kRowHeight});
      HWND button = Add(page, L"BUTTON", W(kLinkButtonCaption), WS_TABSTOP | BS_PUSHBUTTON, 0,
                        field.Tag + kLinkButtonIdOffset, {x + width - buttonWidth, cell.Y, buttonWidth, kRowHeight});
      TOOLINFOW tool = {};
      tool.cbSize = sizeof tool;
      // TTF_IDISHWND makes uId the button's handle, and TTF_SUBCLASS lets the tooltip watch the
      // button's mouse messages itself.
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = FWindow;
      tool.uId = reinterpret_cast<UINT_PTR>(button);
      std::wstring hint = W(kHintOpenUrl);
      tool.lpszText = hint.data();
      SendMessageW(FTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
      break;
    }
    case TFieldControlKind::ComboEdit:
      // For a combo box the height of 220 is that of the dropped-down list, not of the visible
      // edit part.
      Add(page, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL | (field.Sorted ? CBS_SORT : 0),
          0, field.Tag, {x, cell.Y, width, 220});
      break;
    case TFieldControlKind::ComboFixed:
      Add(page, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0, field.Tag, {x, cell.Y, width, 220});
      break;
    case TFieldControlKind::Memo:
      Add(page, L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
          WS_EX_CLIENTEDGE, field.Tag, {x, cell.Y, width, cell.Height});
      break;
    case TFieldControlKind::MemoLyrics:
      Add(page, L"EDIT", L"",
          WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN,
          WS_EX_CLIENTEDGE, field.Tag, {x, cell.Y, width, cell.Height});
      break;
  }
}

void TTagEditorWindow::CreateControls() {
  // One tooltip for the whole window. It is created before the fields so AddField can add the
  // link-button hints to it.
  FTooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, FWindow, nullptr,
                             reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(FWindow, GWLP_HINSTANCE)), nullptr);

  // The strip of tabs; the page frame is drawn by the window, and every
  // page's controls are children of the window itself.
  HWND tabs = Add(-1, WC_TABCONTROLW, L"", WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, 0, idTabControl,
                  {kPageLeft, kTabTop, kPageWidth, kTabHeight + 2});
  // Tabs are inserted in page-enum order, so tab index i is page i.
  for (int i = 0; i < kEditorPageCount; ++i) {
    std::wstring caption = W(EditorPageCaption(static_cast<TEditorPage>(i)));
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    TabCtrl_InsertItem(tabs, i, &item);
  }

  const int general = PageIndex(TEditorPage::General);
  // The file on show (single-file mode).
  Add(general, L"STATIC", W(kLabelFileName), SS_LEFT | SS_CENTERIMAGE, 0, idLabelFileName,
      {kContentLeft + kCheckWidth, kContentTop, 56, kRowHeight});
  // Read-only. FormShow fills it in single-file mode and leaves it empty in multi-file mode.
  Add(general, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, WS_EX_CLIENTEDGE, idEditFileName,
      {kContentLeft + kCheckWidth + 60, kContentTop, kContentRight - kContentLeft - kCheckWidth - 60, kRowHeight});

  // Field rows: full-width rows, and pairs of short fields on one row.
  const int fullLabel = 96;
  // Label widths are 96 for full rows and 62 for half rows; the other pages use 132.
  const int halfLabel = 62;
  // Each page stacks its own fields from the top, so each page keeps its own running Y.
  int y[kEditorPageCount];
  for (int i = 0; i < kEditorPageCount; ++i) y[i] = kContentTop;
  // The general page starts one row plus 4 lower, at 42 + 27 + 4 = 73, below the file name row.
  y[general] = kContentTop + kRowStep + 4;
  // Two half cells with an 8-pixel gap: (404 - 8) / 2 = 198 each, at X 18 and X 224.
  const int halfWidth = (kGeneralColumnRight - kContentLeft - 8) / 2;
  auto leftHalf = [&](int row) { return TDipRect{kContentLeft, row, halfWidth, kRowHeight}; };
  auto rightHalf = [&](int row) { return TDipRect{kContentLeft + halfWidth + 8, row, halfWidth, kRowHeight}; };
  // The layout depends on the order of EditorFields. Each left-half field must come right before
  // its right-half partner, because only the right half moves the row down.
  for (const TFieldDef& field : EditorFields()) {
    int page = PageIndex(field.Page);
    int& row = y[page];
    if (field.Page == TEditorPage::General) {
      switch (field.Tag) {
        case tagYear: case tagTrackNr: case tagRating:
          AddField(field, leftHalf(row), halfLabel);
          continue;  // the row goes on with its right half
        case tagGenre: case tagDiscNr: case tagMood:
          AddField(field, rightHalf(row), halfLabel);
          row += kRowStep;
          continue;
        case tagBpm:
          AddField(field, leftHalf(row), halfLabel);
          Add(general, L"BUTTON", W(kCheckBoxPartOfACompilation), WS_TABSTOP | BS_AUTOCHECKBOX, 0,
              idCheckBoxPartOfACompilation, {rightHalf(row).X + kCheckWidth, row, halfWidth - kCheckWidth, kRowHeight});
          row += kRowStep;
          continue;
        case tagComment:
          // The comment memo is 22 + 2 * 27 = 76 high, and the row moves on by 81, keeping the
          // usual 5-pixel gap below it.
          AddField(field, {kContentLeft, row, kGeneralColumnRight - kContentLeft, kRowHeight + 2 * kRowStep}, fullLabel);
          row += 3 * kRowStep;
          continue;
        default:
          AddField(field, {kContentLeft, row, kGeneralColumnRight - kContentLeft, kRowHeight}, fullLabel);
          row += kRowStep;
          continue;
      }
    }
    if (field.Page == TEditorPage::Lyrics) {
      // The lyrics memo fills the page down to the lyrics buttons: 446 - 20 - 27 - 8 = 391 high,
      // with a label width of 0 and no row step afterwards.
      AddField(field, {kContentLeft, row, kContentRight - kContentLeft, kPageHeight - 20 - kRowStep - 8}, 0);
      continue;
    }
    // On the other pages each field gets one full-width row with a 132-wide label.
    AddField(field, {kContentLeft, row, kContentRight - kContentLeft, kRowHeight}, 132);
    row += kRowStep;
    if (field.Tag == 403) {
      // The podcast flag stands before the podcast's fields.
      Add(PageIndex(TEditorPage::MoreAdditional), L"BUTTON", W(kCheckBoxPodcast), WS_TABSTOP | BS_AUTOCHECKBOX, 0,
          idCheckBoxPodcast, {kContentLeft + kCheckWidth, row, 200, kRowHeight});
      row += kRowStep;
    }
  }

  // The cover art box, right of the general page's fields.
  int boxTop = kContentTop + kRowStep + 4;
  // The box starts level with the first general field row (Y 73) at X 434. It is 212 wide,
  // reaching 646, and 238 high.
  FCoverBoxRect = {kRightColumnLeft, boxTop, kContentRight - kRightColumnLeft, 238};
  FCoverBox.Create(FWindow, idGroupBoxCoverArt, idCheckBoxCoverArt, W(kGroupBoxCoverArt), FFont);
  // The cover box's own windows go into FPlaced with an empty rectangle. Layout skips them and
  // places the box with SetBounds, while ApplyViewState still shows and hides them by page.
  FPlaced.push_back({FCoverBox.CheckBox(), idCheckBoxCoverArt, general, {}});
  FPlaced.push_back({FCoverBox.Box(), idGroupBoxCoverArt, general, {}});
  // Inner content is inset 10 on each side: 192 wide, starting at X 444.
  int inner = kRightColumnLeft + 10;
  int innerWidth = FCoverBoxRect.Width - 20;
  Add(general, L"STATIC", L"", SS_OWNERDRAW, 0, idImageCoverArt, {inner, boxTop + 22, innerWidth, 128});
  // The drop hint lies over the middle of the image: 74 to 106 below boxTop, against the image's
  // 22 to 150.
  Add(general, L"STATIC", L"", SS_CENTER | SS_NOPREFIX, 0, idLabelDropHere, {inner, boxTop + 22 + 52, innerWidth, 32});
  Add(general, L"STATIC", L"", SS_CENTER | SS_NOPREFIX, 0, idLabelPictureSize, {inner, boxTop + 154, innerWidth, 18});
  // Two buttons side by side, (192 - 6) / 2 = 93 wide each, with a 6-pixel gap.
  int half = (innerWidth - 6) / 2;
  Add(general, L"BUTTON", W(kButtonAddCover), WS_TABSTOP | BS_PUSHBUTTON, 0, idButtonAddCover,
      {inner, boxTop + 176, half, kButtonHeight});
  Add(general, L"BUTTON", W(kButtonRemoveCover), WS_TABSTOP | BS_PUSHBUTTON, 0, idButtonRemoveCover,
      {inner + half + 6, boxTop + 176, half, kButtonHeight});
  Add(general, L"BUTTON", W(kButtonSaveCover), WS_TABSTOP | BS_PUSHBUTTON, 0, idButtonSaveCover,
      {inner, boxTop + 205, innerWidth, kButtonHeight});

  // File information (single-file mode), or the buttons of multi-file mode in its place.
  int infoTop = boxTop + FCoverBoxRect.Height + 8;
  int infoHeight = kPageTop + kPageHeight - 10 - infoTop;
  Add(general, L"BUTTON", W(kGroupFileInformation), BS_GROUPBOX, 0, idGroupFileInformation,
      {kRightColumnLeft, infoTop, FCoverBoxRect.Width, infoHeight});
  Add(general, L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0,
      idMemoFileInformation, {kRightColumnLeft + 8, infoTop + 18, FCoverBoxRect.Width - 16, infoHeight - 26});
  // These three buttons share the file information's place, at 31-pixel steps; the view state
  // decides which set is shown.
  Add(general, L"BUTTON", W(kButtonCheckAll), WS_TABSTOP | BS_PUSHBUTTON, 0, idButtonCheckAll,
      {kRightColumnLeft, infoTop + 8, FCoverBoxRect.Width, kButtonHeight});
  Add(general, L"BUTTON", W(kButtonUncheckAll), WS_TABSTOP | BS_PUSHBUTTON, 0, idButtonUncheckAll,
      {kRightColumnLeft, infoTop + 8 + 31, FCoverBoxRect.Width, kButtonHeight});
  Add(general, L"BUTTON", W(kButtonClearAll), WS_TABSTOP | BS_PUSHBUTTON, 0, idButtonClearAll,
      {kRightColumnLeft, infoTop + 8 + 62, FCoverBoxRect.Width, kButtonHeight});

  // The lyrics page's buttons.
  const int lyrics = PageIndex(TEditorPage::Lyrics);
  // The lyrics buttons sit on the page's last row, at 32 + 446 - 10 - 25 = 443.
  int lyricsButtons = kPageTop + kPageHeight - 10 - kButtonHeight;
  const std::pair<int, const char16_t*> lyricsButtonList[] = {
      {idButtonLyricsLoad, kButtonLyricsLoad},
      {idButtonLyricsSave, kButtonLyricsSave},
      {idButtonLyricsClear, kButtonLyricsClear},
      {idButtonLyricsRemoveLeadingSpaces, kButtonLyricsRemoveLeadingSpaces},
  };
  int x = kContentLeft + kCheckWidth;
  const int widths[] = {120, 120, 80, 170};
  // Placed left to right with 6-pixel gaps, from X 36 to X 544.
  for (int i = 0; i < 4; ++i) {
    Add(lyrics, L"BUTTON", W(lyricsButtonList[i].second), WS_TABSTOP | BS_PUSHBUTTON, 0, lyricsButtonList[i].first,
        {x, lyricsButtons, widths[i], kButtonHeight});
    x += widths[i] + 6;
  }

  // Below the pages.
  const std::pair<int, const char16_t*> bottomCaptions[] = {
      {idButtonCopyFromId3Tag, kButtonCopyFromId3Tag}, {idButtonRemoveTag, kButtonRemoveTag},
      {idButtonSaveAndPrev, kButtonSaveAndPrev},       {idButtonSaveAndNext, kButtonSaveAndNext},
      {idButtonSave, kButtonSave},                     {idButtonCancel, kButtonCancel},
  };
  // Captions are matched by id, so kBottomButtons alone sets the order and the places. An id
  // missing from bottomCaptions gets an empty caption.
  for (const auto& place : kBottomButtons) {
    const char16_t* caption = u"";
    for (const auto& c : bottomCaptions)
      if (c.first == place.Id) caption = c.second;
    // Save starts as the default button; FormShow then applies the session's choice through
    // MakeDefaultSaveButton.
    DWORD style = WS_TABSTOP | (place.Id == idButtonSave ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    HWND button = Add(-1, L"BUTTON", W(caption), style, 0, place.Id, {place.X, kButtonTop, place.Width, kButtonHeight});
    // The two move buttons get SaveMoveButtonProc with this object as its data, so the focus is
    // noted before they are clicked.
    if (place.Id == idButtonSaveAndNext || place.Id == idButtonSaveAndPrev)
      SetWindowSubclass(button, SaveMoveButtonProc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  // Takes the same place as Copy from ID3 tag. Save shows it only while saving many files.
  Add(-1, PROGRESS_CLASSW, L"", 0, 0, idProgressBar, {8, kButtonTop + 4, 132, kButtonHeight - 8});
}

// Called at the end of FormCreate and after each DPI change. It makes a font for FDpi, gives it to
// every control, and moves each control to its scaled rectangle.
void TTagEditorWindow::Layout() {
  if (FFont) DeleteObject(FFont);
  FFont = CreateMessageFont(FDpi);
  for (const TPlaced& placed : FPlaced) {
    SendMessageW(placed.Window, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    // The cover box's windows get the font, but their place comes from SetBounds below.
    if (placed.Id == idGroupBoxCoverArt || placed.Id == idCheckBoxCoverArt) continue;
    TDipRect rect = placed.Rect;
    // Multi-file mode: Save and Cancel take the places of Remove tag and Save & Next.
    if (FSession.MultiFilesFlag() && placed.Id == idButtonSave) rect.X = kMultiSaveX;
    if (FSession.MultiFilesFlag() && placed.Id == idButtonCancel) rect.X = kMultiCancelX;
    // Controls are moved without a redraw; the single InvalidateRect at the end repaints
    // everything once.
    MoveWindow(placed.Window, Scale(rect.X, FDpi), Scale(rect.Y, FDpi), Scale(rect.Width, FDpi),
               Scale(rect.Height, FDpi), FALSE);
  }
  FCoverBox.SetBounds(Scale(FCoverBoxRect.X, FDpi), Scale(FCoverBoxRect.Y, FDpi), Scale(FCoverBoxRect.Width, FDpi),
                      Scale(FCoverBoxRect.Height, FDpi));
  // The image control's size may have changed, so the cover is scaled again for it.
  ShowCover();
  InvalidateRect(FWindow, nullptr, TRUE);
}

void TTagEditorWindow::FormCreate() {
  // The DPI and the font must exist before CreateControls, because Add hands the font to each
  // control.
  FDpi = WindowDpi(FWindow);
  FFont = CreateMessageFont(FDpi);
  CreateControls();

  // The size, then the place: at the mouse, inside the work area.
  RECT frame = {0, 0, Scale(kClientWidth, FDpi), Scale(kClientHeight, FDpi)};
  DWORD style = static_cast<DWORD>(GetWindowLongW(FWindow, GWL_STYLE));
  DWORD exStyle = static_cast<DWORD>(GetWindowLongW(FWindow, GWL_EXSTYLE));
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  POINT mouse = {};
  RECT work = {};
  // Uses the work area of the monitor nearest the mouse when it can be found, and otherwise the
  // primary work area from SystemParametersInfoW. If the cursor position or the work area can't be
  // read, only the size is set.
  if (GetCursorPos(&mouse) && SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
    HMONITOR monitor = MonitorFromPoint(mouse, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (monitor && GetMonitorInfoW(monitor, &info)) work = info.rcWork;
    // PlaceAtMouse is given the work area as left, top, right, bottom.
    TPointI place = PlaceAtMouse({mouse.x, mouse.y}, {work.left, work.top, work.right, work.bottom}, width, height);
    SetWindowPos(FWindow, nullptr, place.X, place.Y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowPos(FWindow, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }

  // The program's icon, large and small.
  HINSTANCE program = GetModuleHandleW(nullptr);
  // With LR_SHARED the system owns the icons, so the window never destroys them.
  HICON big = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON), LR_SHARED));
  HICON small = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                              LR_SHARED));
  if (big) SendMessageW(FWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(FWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));

  // The fixed lists.
  auto fill = [&](int id, const std::vector<std::u16string>& items) {
    HWND list = ItemOf(FWindow, id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(item).c_str()));
  };
  fill(tagTrackNr, TrackNumberItems());
  fill(tagMood, MoodItems());
  fill(tagVideoKind, VideoKindItems());
  // Layout runs last, after the lists are filled, and sets the place and font of every control.
  Layout();
}

// Runs at creation and again after each move to another file. It refills the lists, loads the
// session's current values into the controls, and applies the view state.
void TTagEditorWindow::FormShow() {
  // The rating labels and the genres, refilled on every show.
  LoadRatingLabels();
  auto fill = [&](int id, const std::vector<std::u16string>& items) {
    HWND list = ItemOf(FWindow, id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const auto& item : items) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(item).c_str()));
  };
  fill(tagRating, RatingItems());
  fill(tagGenre, GenreItems());

  TEditorFields fields = FSession.Show();
  // Three-state flags in multi-file mode, before they get their grey state.
  for (int id : {idCheckBoxPartOfACompilation, idCheckBoxPodcast})
    SendMessageW(ItemOf(FWindow, id), BM_SETSTYLE, FSession.MultiFilesFlag() ? BS_AUTO3STATE : BS_AUTOCHECKBOX, TRUE);
  WriteFields(fields);
  // The file name is shown only in single-file mode.
  SetText(ItemOf(FWindow, idEditFileName), FSession.MultiFilesFlag() ? L"" : FSession.WorkingFileName().wstring());
  SetText(ItemOf(FWindow, idMemoFileInformation), W(FSession.FileInformation()));
  SetWindowTextW(FWindow, W(FSession.Caption()).c_str());
  ShowCover();
  // ApplyViewState reads the controls back, so it must come after WriteFields.
  ApplyViewState();
  MakeDefaultSaveButton(FSession.DefaultButton());

  if (!FSession.MultiFilesFlag()) {
    // The focus goes to Title only on the first show, and only when the general page is active.
    if (FFormCreationFlag && FActivePage == PageIndex(TEditorPage::General)) SetFocus(ItemOf(FWindow, tagTitle));
    FFormCreationFlag = false;
    // AfterShow is given the current focus and the handle of Save & Next, and returns the control
    // to focus, or zero for none. The IsWindow test skips a handle that no longer names a window.
    HWND back = reinterpret_cast<HWND>(FFocus.AfterShow(reinterpret_cast<std::uintptr_t>(GetFocus()),
                                                        reinterpret_cast<std::uintptr_t>(ItemOf(FWindow, idButtonSaveAndNext))));
    if (back && IsWindow(back)) SetFocus(back);
  } else if (FFormCreationFlag) {
    // In multi-file mode the first focus goes to Title's tick box.
    SetFocus(ItemOf(FWindow, tagTitle + kCheckBoxIdOffset));
    FFormCreationFlag = false;
  }

  // FormShow runs again after each move, but the drop target is created and registered only once;
  // WM_DESTROY undoes this.
  if (!FSaveAndNextFlag) {
    // On a drop the callback hands the file to CoverDropped; its DWORD argument is ignored.
    FDropTarget = new TvtnCoverDropTarget(false, [this](const std::filesystem::path& file, DWORD) { CoverDropped(file); });
    for (int id : {idGroupBoxCoverArt, idImageCoverArt, idLabelDropHere, idLabelPictureSize}) {
      HWND target = ItemOf(FWindow, id);
      // A window that fails to register is left out of FDropWindows, so it is never revoked.
      if (SUCCEEDED(RegisterDragDrop(target, FDropTarget))) FDropWindows.push_back(target);
    }
    FSaveAndNextFlag = true;
  }
}

// DestroyWindow sends WM_DESTROY and then WM_NCDESTROY, in which DialogProc deletes this object.
// Callers must not touch members after Close.
void TTagEditorWindow::Close() {
  if (FClosing) return;
  FClosing = true;
  DestroyWindow(FWindow);
}

// ---------------------------------------------------------------------------
// Values and states.

TEditorFields TTagEditorWindow::ReadFields() const {
  // Builds the values from the controls: each field by its value kind, then the tick boxes, the
  // two flags and the cover box's tick.
  TEditorFields fields;
  for (const TFieldDef& field : EditorFields()) {
    HWND control = ItemOf(FWindow, field.Tag);
    switch (field.Value) {
      case TFieldValueKind::Text:
        fields.SetText(field.Tag, U(GetText(control)));
        break;
      case TFieldValueKind::Rating:
        // CB_GETCURSEL gives CB_ERR (-1) when nothing is chosen, so the index may be -1.
        fields.RatingIndex = static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0));
        break;
      case TFieldValueKind::VideoKind:
        fields.VideoKindIndex = static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0));
        break;
    }
    // Only a fully checked tick box counts as ticked.
    if (SendMessageW(ItemOf(FWindow, field.Tag + kCheckBoxIdOffset), BM_GETCHECK, 0, 0) == BST_CHECKED)
      fields.Ticked.insert(field.Tag);
  }
  auto flag = [&](int id) {
    // BST_INDETERMINATE maps to Grey. A box in two-state style only reports checked or unchecked.
    switch (SendMessageW(ItemOf(FWindow, id), BM_GETCHECK, 0, 0)) {
      case BST_CHECKED: return TCheckState::Checked;
      case BST_INDETERMINATE: return TCheckState::Grey;
      default: return TCheckState::Unchecked;
    }
  };
  fields.Compilation = flag(idCheckBoxPartOfACompilation);
  fields.Podcast = flag(idCheckBoxPodcast);
  fields.CoverTicked = FCoverBox.Checked();
  return fields;
}

void TTagEditorWindow::WriteFields(const TEditorFields& fields) {
  // The inverse of ReadFields. Every tick box is set, so a tick that is absent from fields is
  // cleared.
  for (const TFieldDef& field : EditorFields()) {
    HWND control = ItemOf(FWindow, field.Tag);
    switch (field.Value) {
      case TFieldValueKind::Text:
        SetText(control, W(fields.Text(field.Tag)));
        break;
      case TFieldValueKind::Rating:
        // An index of -1 sets no selection and leaves the combo empty.
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(fields.RatingIndex), 0);
        break;
      case TFieldValueKind::VideoKind:
        SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(fields.VideoKindIndex), 0);
        break;
    }
    SendMessageW(ItemOf(FWindow, field.Tag + kCheckBoxIdOffset), BM_SETCHECK,
                 fields.IsTicked(field.Tag) ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  auto flag = [&](int id, TCheckState state) {
    // Grey only shows when the box has the three-state style, which FormShow and ApplyViewState
    // set beforehand.
    SendMessageW(ItemOf(FWindow, id), BM_SETCHECK,
                 state == TCheckState::Checked ? BST_CHECKED
                 : state == TCheckState::Grey  ? BST_INDETERMINATE
                                               : BST_UNCHECKED,
                 0);
  };
  flag(idCheckBoxPartOfACompilation, fields.Compilation);
  flag(idCheckBoxPodcast, fields.Podcast);
  FCoverBox.SetChecked(fields.CoverTicked);
}

void TTagEditorWindow::ApplyViewState() {
  // The session decides visibility and enabling from the current values and from whether the
  // general page is active. This method applies that decision to every placed control.
  TEditorViewState state = FSession.ViewState(ReadFields(), FActivePage == PageIndex(TEditorPage::General));
  // Two-state or three-state flags.
  for (int id : {idCheckBoxPartOfACompilation, idCheckBoxPodcast}) {
    HWND box = ItemOf(FWindow, id);
    // BS_TYPEMASK isolates the button type from the rest of the style.
    DWORD type = static_cast<DWORD>(GetWindowLongW(box, GWL_STYLE)) & BS_TYPEMASK;
    DWORD wanted = state.ThreeStateFlags ? BS_AUTO3STATE : BS_AUTOCHECKBOX;
    // The style changes only when needed. The check is read before BM_SETSTYLE and written back
    // afterwards, except that grey becomes unchecked when the box turns two-state.
    if (type == wanted) continue;
    LRESULT check = SendMessageW(box, BM_GETCHECK, 0, 0);
    SendMessageW(box, BM_SETSTYLE, wanted, TRUE);
    if (!state.ThreeStateFlags && check == BST_INDETERMINATE) check = BST_UNCHECKED;
    SendMessageW(box, BM_SETCHECK, static_cast<WPARAM>(check), 0);
  }
  FCoverBox.SetShowCheckBox(state[idCheckBoxCoverArt].Visible);
  for (const TPlaced& placed : FPlaced) {
    int id = placed.Id;
    // A label follows its field.
    if (id > kLabelIdOffset && id < kLinkButtonIdOffset) id -= kLabelIdOffset;
    const TControlState& control = state[id];
    // Controls on page -1 sit below the pages and show on every page; all others show only on the
    // active page.
    bool onPage = placed.Page < 0 || placed.Page == FActivePage;
    // The tab strip is left untouched.
    if (placed.Id == idTabControl) continue;
    if (placed.Id == idCheckBoxCoverArt) {
      ShowWindow(placed.Window, onPage && control.Visible ? SW_SHOW : SW_HIDE);
      EnableWindow(placed.Window, control.Enabled);
      continue;
    }
    ShowWindow(placed.Window, onPage && control.Visible ? SW_SHOW : SW_HIDE);
    // Labels are shown or hidden but never disabled.
    if (placed.Id < kLabelIdOffset || placed.Id >= kLinkButtonIdOffset) EnableWindow(placed.Window, control.Enabled);
  }
  // The drop hint lies over the picture: shown only while there is no picture.
  if (FSession.Cover().DropHintLabel().empty()) ShowWindow(ItemOf(FWindow, idLabelDropHere), SW_HIDE);
  // These link buttons depend on their edit's text and enabled state, so they are refreshed after
  // the loop has enabled or disabled the edits.
  for (int tag : {110, 307, 308, 309, 310, 311, 407}) UpdateLinkButton(tag);
}

void TTagEditorWindow::UpdateLinkButton(int tag) {
  HWND edit = ItemOf(FWindow, tag);
  HWND button = ItemOf(FWindow, tag + kLinkButtonIdOffset);
  // A tag without a link button has no control with the button's id, so it returns here.
  if (!edit || !button) return;
  EnableWindow(button, LinkButtonEnabled(U(GetText(edit)), IsWindowEnabled(edit) != FALSE));
}

void TTagEditorWindow::ShowPage(int page) {
  // Keeps the tab strip's selection in step when the page is chosen from code, such as by
  // TurnPage. It then shows the page's controls and repaints the frame.
  FActivePage = page;
  TabCtrl_SetCurSel(ItemOf(FWindow, idTabControl), page);
  ApplyViewState();
  InvalidateRect(FWindow, nullptr, TRUE);
}

void TTagEditorWindow::MakeDefaultSaveButton(int id) {
  // BM_SETSTYLE moves the default look to the chosen button, and DM_SETDEFID makes Enter press it.
  for (int button : {idButtonSaveAndNext, idButtonSaveAndPrev, idButtonSave})
    SendMessageW(ItemOf(FWindow, button), BM_SETSTYLE, button == id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  SendMessageW(FWindow, DM_SETDEFID, static_cast<WPARAM>(id), 0);
}

// The picture, shrunk by area averaging to fit the image control (never enlarged past it).
void TTagEditorWindow::ShowCover() {
  // Rebuilds the cover bitmap from the session's picture at the image control's current size, then
  // refreshes the size and drop-hint labels.
  if (FCoverBitmap) {
    DeleteObject(FCoverBitmap);
    FCoverBitmap = nullptr;
  }
  const TRgbImage* picture = FSession.Cover().Picture();
  HWND image = ItemOf(FWindow, idImageCoverArt);
  RECT box = {};
  GetClientRect(image, &box);
  // With no picture, or before the control has a size, no bitmap is made, and DrawCover paints
  // only the background.
  if (picture && picture->Width > 0 && picture->Height > 0 && box.right > 0 && box.bottom > 0) {
    // Worked numbers: for a 192 x 128 control, a 500 x 500 picture gives scale = min(0.384, 0.256)
    // = 0.256, so 128 x 128. A 100 x 50 picture gives min(1.92, 2.56) = 1.92, so 192 x 96.
    double scale = std::min(static_cast<double>(box.right) / picture->Width,
                            static_cast<double>(box.bottom) / picture->Height);
    // Truncation can give 0 for a very thin picture, so at least 1 pixel is kept.
    std::uint32_t width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(picture->Width * scale));
    std::uint32_t height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(picture->Height * scale));
    // Only a shrink resamples; a picture that already fits keeps its own pixels.
    TRgbImage shown = scale < 1.0 ? ScaleImageAreaAverage(*picture, width, height) : *picture;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(shown.Width);
    // A negative height makes a top-down DIB, so row 0 is the top row, as in the picture.
    info.bmiHeader.biHeight = -static_cast<LONG>(shown.Height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    FCoverBitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (FCoverBitmap && bits) {
      // DIB rows are padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and gets a
      // stride of 304.
      std::size_t stride = (shown.Width * 3 + 3) & ~std::size_t{3};
      auto* out = static_cast<std::uint8_t*>(bits);
      for (std::uint32_t row = 0; row < shown.Height; ++row)
        for (std::uint32_t col = 0; col < shown.Width; ++col) {
          const std::uint8_t* in = &shown.Pixels[(static_cast<std::size_t>(row) * shown.Width + col) * 3];
          std::uint8_t* px = out + row * stride + col * 3;
          // The picture is stored as red, green, blue, while a 24-bit DIB wants blue, green, red.
          px[0] = in[2];
          px[1] = in[1];
          px[2] = in[0];
        }
      FCoverBitmapSize = {static_cast<LONG>(shown.Width), static_cast<LONG>(shown.Height)};
      // Enlarged to fit when smaller than the control.
      if (scale > 1.0) FCoverBitmapSize = {static_cast<LONG>(width), static_cast<LONG>(height)};
    }
  }
  SetText(ItemOf(FWindow, idLabelPictureSize), W(FSession.Cover().SizeLabel()));
  std::u16string hint = FSession.Cover().DropHintLabel();
  SetText(ItemOf(FWindow, idLabelDropHere), W(hint));
  // An empty hint hides the label; ApplyViewState does the same after its loop.
  if (hint.empty()) ShowWindow(ItemOf(FWindow, idLabelDropHere), SW_HIDE);
  InvalidateRect(image, nullptr, TRUE);
}

void TTagEditorWindow::DrawCover(const DRAWITEMSTRUCT& item) {
  // The background is filled first, so an old picture is erased when there is none.
  FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_BTNFACE));
  if (!FCoverBitmap) return;
  HDC memory = CreateCompatibleDC(item.hDC);
  HGDIOBJ old = SelectObject(memory, FCoverBitmap);
  BITMAP bitmap = {};
  GetObjectW(FCoverBitmap, sizeof bitmap, &bitmap);
  int width = item.rcItem.right - item.rcItem.left, height = item.rcItem.bottom - item.rcItem.top;
  // The cover is centred in the control: a 192 x 96 picture in a 192 x 128 control gets a Y offset
  // of 16.
  int x = item.rcItem.left + (width - FCoverBitmapSize.cx) / 2;
  int y = item.rcItem.top + (height - FCoverBitmapSize.cy) / 2;
  // When stretching, COLORONCOLOR drops rows or columns instead of blending them.
  SetStretchBltMode(item.hDC, COLORONCOLOR);
  StretchBlt(item.hDC, x, y, FCoverBitmapSize.cx, FCoverBitmapSize.cy, memory, 0, 0, bitmap.bmWidth, bitmap.bmHeight,
             SRCCOPY);
  // The memory DC's first object is put back before the DC is deleted, so the cover bitmap stays
  // intact for the next paint.
  SelectObject(memory, old);
  DeleteDC(memory);
}

// ---------------------------------------------------------------------------
// Commands.

void TTagEditorWindow::ShowError(const std::u16string& text) { GetUserPrompt().ShowError(text, false); }

// The working file's folder, given to the file dialogs as their start. An empty result lets the
// dialog choose.
std::wstring TTagEditorWindow::WorkingFolder() const { return FSession.WorkingFileName().parent_path().wstring(); }

void TTagEditorWindow::Command(int id, int code, HWND control) {
  // Dispatches by id range first: link buttons, then tick boxes, then field controls, and last the
  // named buttons. Ids above kLinkButtonIdOffset are link buttons, and subtracting the offset
  // gives their edit.
  if (id > kLinkButtonIdOffset && code == BN_CLICKED) {
    std::u16string text = U(GetItemText(FWindow, id - kLinkButtonIdOffset));
    // Text that IsOpenableLink rejects is ignored without a message.
    if (IsOpenableLink(text)) gDialogs->OpenLink(W(text));
    return;
  }
  // Tick-box ids. Any click can change which controls the view state enables.
  if (id > kCheckBoxIdOffset && id < kLabelIdOffset) {
    if (code == BN_CLICKED) ApplyViewState();
    return;
  }
  // Field controls start at id 100. Only edit changes matter here; they refresh that field's link
  // button if it has one.
  if (id >= 100 && id < kCheckBoxIdOffset) {
    if (code == EN_CHANGE) UpdateLinkButton(id);
    return;
  }
  // Other notifications from named buttons are dropped, but Cancel passes with any code.
  if (code != BN_CLICKED && id != idButtonCancel) return;
  switch (id) {
    case idButtonSave:
      Save();
      break;
    case idButtonCancel:
      Close();
      break;
    case idButtonSaveAndNext:
      SaveAndMove(idButtonSaveAndNext, true);
      break;
    case idButtonSaveAndPrev:
      SaveAndMove(idButtonSaveAndPrev, false);
      break;
    case idButtonRemoveTag:
      // The session decides and may ask through gDialogs; the window closes only when it returns
      // true.
      if (FSession.RemoveTag(*gDialogs)) Close();
      break;
    case idButtonCopyFromId3Tag: {
      TEditorFields fields = ReadFields();
      // The values change only when the session reports a copy, but the view state is reapplied
      // either way.
      if (FSession.CopyFromID3v1(fields)) WriteFields(fields);
      ApplyViewState();
      break;
    }
    case idButtonCheckAll:
    case idButtonUncheckAll: {
      TEditorFields fields = ReadFields();
      // CheckAll changes only the ticks in fields, which are then written back.
      FSession.CheckAll(fields, id == idButtonCheckAll);
      WriteFields(fields);
      ApplyViewState();
      break;
    }
    case idButtonClearAll: {
      TEditorFields fields = ReadFields();
      FSession.ClearAll(fields);
      WriteFields(fields);
      // The cover is redrawn from whatever the session holds after the clearing.
      ShowCover();
      ApplyViewState();
      break;
    }
    case idCheckBoxCoverArt:
      ApplyViewState();
      break;
    case idButtonAddCover:
      AddCover();
      break;
    case idButtonSaveCover:
      SaveCover();
      break;
    case idButtonRemoveCover:
      // Remove changes only the session's cover; the controls are then refreshed from it.
      FSession.Cover().Remove();
      ShowCover();
      ApplyViewState();
      break;
    case idButtonLyricsLoad:
      LyricsLoad();
      break;
    case idButtonLyricsSave:
      LyricsSave();
      break;
    case idButtonLyricsClear:
      // Only the memo is cleared; nothing is written until a save.
      SetText(ItemOf(FWindow, tagLyrics), L"");
      break;
    case idButtonLyricsRemoveLeadingSpaces: {
      HWND memo = ItemOf(FWindow, tagLyrics);
      SetText(memo, W(RemoveLeadingSpaces(U(GetText(memo)))));
      break;
    }
  }
}

void TTagEditorWindow::Save() {
  // In multi-file mode the progress bar shows while SaveAllFiles runs, and the window closes once
  // it returns. In single-file mode the window closes only when Save reports success.
  TEditorFields fields = ReadFields();
  if (FSession.MultiFilesFlag()) {
    HWND progress = ItemOf(FWindow, idProgressBar);
    ShowWindow(progress, SW_SHOW);
    FSession.SaveAllFiles(fields, [&](std::size_t done, std::size_t total) {
      // The range is set on every callback, because the total is only known there.
      SendMessageW(progress, PBM_SETRANGE32, 0, static_cast<LPARAM>(total));
      SendMessageW(progress, PBM_SETPOS, static_cast<WPARAM>(done), 0);
      // Repaints the bar at once, because the message loop gets no turn while the saving runs.
      UpdateWindow(progress);
    });
    // Reset and hidden, so the bar does not stay after the save.
    SendMessageW(progress, PBM_SETPOS, 0, 0);
    ShowWindow(progress, SW_HIDE);
    Close();
    return;
  }
  if (FSession.Save(fields)) Close();
}

void TTagEditorWindow::SaveAndMove(int button, bool forward) {
  TEditorFields fields = ReadFields();
  // Moved means the session is now on the next or previous file. FormShow then reloads the
  // controls, and the button just used becomes the default, so Enter repeats the same direction.
  // Stayed leaves everything as it is.
  switch (FSession.SaveAndMove(fields, forward)) {
    case TTagEditorSession::TMoveResult::Moved:
      FormShow();
      MakeDefaultSaveButton(button);
      break;
    case TTagEditorSession::TMoveResult::Closed:
      Close();
      break;
    case TTagEditorSession::TMoveResult::Stayed:
      break;
  }
}

void TTagEditorWindow::AddCover() {
  std::wstring file = gDialogs->OpenFile(FWindow, W(kStrAddCoverTitle), W(kStrAddCoverFilter), WorkingFolder());
  // An empty path means the dialog was cancelled.
  if (file.empty()) return;
  // The session may change field values while adding a cover, so they are read first and written
  // back only on success.
  TEditorFields fields = ReadFields();
  if (FSession.AddCover(file, fields)) WriteFields(fields);
  ShowCover();
  ApplyViewState();
}

void TTagEditorWindow::CoverDropped(const std::filesystem::path& file) {
  TEditorFields fields = ReadFields();
  // Called from the drop target's callback. It takes the same path as AddCover, using the dropped
  // file.
  if (FSession.DropCover(file, fields)) WriteFields(fields);
  ShowCover();
  ApplyViewState();
}

void TTagEditorWindow::SaveCover() {
  const TEditorCoverBox& cover = FSession.Cover();
  // When the session has nothing to save, the button is disabled and no dialog opens.
  if (!cover.SaveEnabled()) {
    EnableWindow(ItemOf(FWindow, idButtonSaveCover), FALSE);
    return;
  }
  std::wstring file = gDialogs->SaveFile(FWindow, W(kStrSaveCoverTitle), W(cover.SaveDialogFilter()), WorkingFolder(),
                                         W(cover.ProposedSaveName()));
  if (file.empty()) return;
  try {
    // The error is shown here, so a failed write does not leave this method.
    cover.SaveToFile(file, *gDialogs);
  } catch (const std::exception& error) {
    ShowError(ExceptionMessage(error));
  }
}

void TTagEditorWindow::LyricsLoad() {
  std::wstring file = gDialogs->OpenFile(FWindow, W(kStrLoadLyricsTitle), W(kStrLyricsFilter), WorkingFolder());
  if (file.empty()) return;
  try {
    // The memo is replaced only when LoadLyricsFile returns. If it throws, the memo keeps its
    // text.
    SetText(ItemOf(FWindow, tagLyrics), W(LoadLyricsFile(file)));
  } catch (const std::exception& error) {
    ShowError(ExceptionMessage(error));
  }
}

void TTagEditorWindow::LyricsSave() {
  std::wstring file = gDialogs->SaveFile(FWindow, W(kStrSaveLyricsTitle), W(kStrLyricsFilter), WorkingFolder(), L"");
  if (file.empty()) return;
  try {
    // Saves the memo's current text, not the session's.
    SaveLyricsFile(file, U(GetItemText(FWindow, tagLyrics)), *gDialogs);
  } catch (const std::exception& error) {
    ShowError(ExceptionMessage(error));
  }
}

// Season and episode numbers: digits and backspace only, pasted text too.
LRESULT CALLBACK TTagEditorWindow::DigitsEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                  DWORD_PTR data) {
  // Characters below 32, such as backspace and control keys, pass unfiltered. Any other character
  // that DigitsOnlyKeyAllowed refuses is swallowed.
  if (message == WM_CHAR && wParam >= 32 && !DigitsOnlyKeyAllowed(static_cast<char16_t>(wParam))) return 0;
  // The paste is done here instead of by the default handler. The clipboard text is filtered
  // through DigitsOnlyText with the field's length limit and inserted with EM_REPLACESEL, where
  // TRUE allows undo.
  if (message == WM_PASTE) {
    std::u16string pasted;
    if (OpenClipboard(window)) {
      if (HANDLE text = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* chars = static_cast<const wchar_t*>(GlobalLock(text))) {
          pasted = U(chars);
          GlobalUnlock(text);
        }
      }
      CloseClipboard();
    }
    std::wstring digits = W(DigitsOnlyText(pasted, static_cast<int>(data)));
    SendMessageW(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(digits.c_str()));
    // Returning 0 keeps the default paste from also inserting the unfiltered text.
    return 0;
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// The mouse over Save & Next or Save & Previous: the control the user was
// typing in gets the focus back after the move.
LRESULT CALLBACK TTagEditorWindow::SaveMoveButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                      UINT_PTR, DWORD_PTR data) {
  // Each mouse move notes the focus before a click can move it to the button itself. FFocus
  // compares that focus with the two buttons' handles.
  if (message == WM_MOUSEMOVE) {
    auto* self = reinterpret_cast<TTagEditorWindow*>(data);
    self->FFocus.MouseOverSaveMove(reinterpret_cast<std::uintptr_t>(GetFocus()),
                                   reinterpret_cast<std::uintptr_t>(ItemOf(self->FWindow, idButtonSaveAndNext)),
                                   reinterpret_cast<std::uintptr_t>(ItemOf(self->FWindow, idButtonSaveAndPrev)));
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// An empty dialog template: the window makes its controls itself.
std::vector<WORD> EmptyDialogTemplate() {
  // Zero-filled, so every field not set below is 0. The vector holds the header's words plus three
  // more.
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
  auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
  // No WS_CLIPCHILDREN: the group boxes do not paint their inside, the window does.
  header->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME;
  // WS_EX_APPWINDOW gives the window its own taskbar button.
  header->dwExtendedStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
  // The template has no controls; CreateControls adds them all.
  header->cdit = 0;
  // No menu, the default class, an empty title: the three zero words after the header.
  return words;
}

}  // namespace

// The dialogs in use: the system ones unless a replacement was set.
ITagEditorDialogs& TagEditorDialogs() { return *gDialogs; }
// Passing null restores the system dialogs, so gDialogs is never null.
void SetTagEditorDialogs(ITagEditorDialogs* dialogs) { gDialogs = dialogs ? dialogs : &gSystemDialogs; }

void InitTagEditorWindows() {
  // The body runs once per process; the static flag makes later calls return at once.
  static bool done = false;
  if (done) return;
  done = true;
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_WIN95_CLASSES;
  // Registers the common control classes, such as tab, progress and tooltip, before any editor is
  // created.
  InitCommonControlsEx(&controls);
  DropFormats();
}

HWND CreateTagEditorWindow(const TTagEditorStart& start, bool mainWindow) {
  // An empty file list creates nothing and returns null.
  if (start.FilesList.empty()) return nullptr;
  InitTagEditorWindows();
  // DialogProc deletes the object at WM_NCDESTROY; if creation fails, it is deleted here instead.
  auto* window = new TTagEditorWindow(start, mainWindow);
  // The template vector lives until CreateDialogIndirectParamW returns.
  std::vector<WORD> dialog = EmptyDialogTemplate();
  // Modeless. The call returns after WM_INITDIALOG has run, so FormCreate and FormShow are done,
  // and the window then relies on the message loop.
  HWND handle = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(dialog.data()),
                                           nullptr, TTagEditorWindow::DialogProc, reinterpret_cast<LPARAM>(window));
  if (!handle) {
    delete window;
    return nullptr;
  }
  ShowWindow(handle, SW_SHOWNORMAL);
  return handle;
}

bool TagEditorIsDialogMessage(MSG& message) {
  // For a message aimed at an editor or any of its controls, Ctrl+Tab is handled here and the rest
  // goes to IsDialogMessageW for keyboard navigation. True means the caller must not dispatch the
  // message.
  for (const auto& [window, editor] : gWindows) {
    if (window != message.hwnd && !IsChild(window, message.hwnd)) continue;
    // Ctrl+Tab and Ctrl+Shift+Tab turn the pages.
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && (GetKeyState(VK_CONTROL) & 0x8000)) {
      editor->TurnPage((GetKeyState(VK_SHIFT) & 0x8000) ? -1 : 1);
      return true;
    }
    // Stops at the first editor that owns the message.
    return IsDialogMessageW(window, &message) != FALSE;
  }
  return false;
}

int RunMessageLoop() {
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on an error, and either ends the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (TagEditorIsDialogMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // After WM_QUIT, wParam holds the quit's exit code: 0 from the PostQuitMessage in DialogProc.
  return static_cast<int>(message.wParam);
}

IDropTarget* TagEditorDropTarget(HWND editor) {
  auto found = gWindows.find(editor);
  // Null for a handle that is not an editor, or before FormShow has created the drop target.
  return found == gWindows.end() ? nullptr : found->second->DropTarget();
}

}  // namespace quillora::app
