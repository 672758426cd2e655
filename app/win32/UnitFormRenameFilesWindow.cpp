// The renamer window: the mask with its variables menu and preview, the
// saved masks, and the renaming with its report.
#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <vector>

#include "UnitFormRenameFiles.h"
#include "UnitFormRenameFilesWindow.h"
#include "UnitWin32Ui.h"
#include "UnitWindowHelpers.h"
#include "vtnPlatformFile.h"
#include "vtnRegistry.h"

namespace quillora::app {

namespace {

// Builds the rename dialog in code, previews a file-name mask as it is typed, keeps a saved list
// of masks, and renames the given files. DialogProc finds the TRenameWindow through DWLP_USER, and
// Create adds the controls and then loads the last mask and the saved masks from the registry. The
// saved list is edited only through FMasks, and FillList rebuilds the list box from it after each
// change and selects the index the list helpers return. The mask and list are written back at
// WM_DESTROY, whichever way the dialog closes.
enum : int {
  kIdMaskLabel = 101,
  kIdMask,
  kIdInsertVariable,
  kIdPreviewLabel,
  kIdPreview,
  kIdSavedLabel,
  kIdSavedMasks,
  kIdSaveMask,
  kIdRemoveMask,
  kIdRename,
  kIdCancel,
  // Menu item IDs of the variables menu are kIdFirstVariable plus the variable's index.
  kIdFirstVariable = 1000,
};

class TRenameWindow {
 public:
  explicit TRenameWindow(std::vector<std::filesystem::path> files) : FFiles(std::move(files)) {}
  ~TRenameWindow() {
    if (FFont) DeleteObject(FFont);
  }

  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG find no pointer and get FALSE.
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<TRenameWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self ? self->Handle(dialog, message, wParam, lParam) : FALSE;
  }

 private:
  INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_INITDIALOG:
        FWindow = dialog;
        Create();
        return FALSE;  // the focus was set
      case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
      case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
      case WM_DESTROY:
        // Also after Cancel: the mask and the saved list are kept.
        StoreRenameSettings(SystemRegistry(), U(GetItemText(FWindow, kIdMask)), FMasks);
        return TRUE;
    }
    return FALSE;
  }

  // A subclass procedure for the saved-masks list box; data is the TRenameWindow passed to
  // SetWindowSubclass.
  static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    // Alt+Up and Alt+Down move the selected mask.
    if (message == WM_SYSKEYDOWN && (wParam == VK_UP || wParam == VK_DOWN)) {
      reinterpret_cast<TRenameWindow*>(data)->MoveSelected(wParam == VK_UP ? -1 : +1);
      return 0;
    }
    // GetKeyState is negative while the key is down. The WM_SYSCHAR of an Alt+arrow press is
    // consumed so the press goes no further than the move.
    if (message == WM_SYSCHAR && (GetKeyState(VK_UP) < 0 || GetKeyState(VK_DOWN) < 0)) return 0;
    return DefSubclassProc(list, message, wParam, lParam);
  }

  void Create() {
    const UINT dpi = WindowDpi(FWindow);
    FFont = CreateMessageFont(dpi);
    SetProgramIcon(FWindow);
    auto add = [&](int id, const wchar_t* cls, const std::wstring& text, DWORD style, DWORD ex, int x, int y, int w,
                   int h) { return AddControl(FWindow, id, cls, text, style, ex, x, y, w, h, dpi, FFont); };
    add(kIdMaskLabel, L"STATIC", L"重命名标签：", 0, 0, 10, 10, 440, 18);
    add(kIdMask, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 10, 30, 330, 24);
    add(kIdInsertVariable, L"BUTTON", L"插入变量", WS_TABSTOP | BS_PUSHBUTTON, 0, 350, 29, 100, 26);
    add(kIdPreviewLabel, L"STATIC", L"重命名预览：", 0, 0, 10, 64, 440, 18);
    // Read-only edits are drawn in the button-face colour.
    add(kIdPreview, L"EDIT", L"", ES_READONLY | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 10, 84, 440, 24);
    add(kIdSavedLabel, L"STATIC", L"已保存的标签：", 0, 0, 10, 118, 440, 18);
    HWND list = add(kIdSavedMasks, L"LISTBOX", L"", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                    WS_EX_CLIENTEDGE, 10, 138, 330, 140);
    SetWindowSubclass(list, ListProc, 1, reinterpret_cast<DWORD_PTR>(this));
    add(kIdSaveMask, L"BUTTON", L"保存的标签", WS_TABSTOP | BS_PUSHBUTTON, 0, 350, 138, 100, 26);
    add(kIdRemoveMask, L"BUTTON", L"移除标签", WS_TABSTOP | BS_PUSHBUTTON, 0, 350, 170, 100, 26);
    add(kIdRename, L"BUTTON", L"重命名(&R)", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 250, 292, 100, 28);
    add(kIdCancel, L"BUTTON", L"取消(&C)", WS_TABSTOP | BS_PUSHBUTTON, 0, 360, 292, 90, 28);
    SizeAndPlace(FWindow, 460, 330, dpi, false);
    SetText(FWindow, W(RenameWindowCaption(static_cast<int>(FFiles.size()))));

    // Settings are loaded after the controls exist. A missing masks entry leaves FMasks empty, and
    // a missing mask leaves the edit empty.
    const TRenameSettings settings = LoadRenameSettings(SystemRegistry());
    if (settings.Masks) FMasks = *settings.Masks;
    // -1 leaves the list with no selection.
    FillList(-1);
    SetText(GetDlgItem(FWindow, kIdMask), settings.Mask ? W(*settings.Mask) : L"");
    // Called directly so the preview and the Save button match the loaded mask from the start.
    MaskChanged();
    SetFocus(GetDlgItem(FWindow, kIdMask));
  }

  void FillList(int select) {
    HWND list = GetDlgItem(FWindow, kIdSavedMasks);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const auto& mask : FMasks) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(mask).c_str()));
    // select comes from the list helpers; -1 clears the selection.
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(select), 0);
  }

  // LB_GETCURSEL returns -1 (LB_ERR) when nothing is selected; callers test for a negative value.
  int Selected() const { return static_cast<int>(SendDlgItemMessageW(FWindow, kIdSavedMasks, LB_GETCURSEL, 0, 0)); }

  void MaskChanged() {
    const std::u16string mask = U(GetItemText(FWindow, kIdMask));
    SetText(GetDlgItem(FWindow, kIdPreview), W(RenamePreview(mask)));
    // A blank mask cannot be saved.
    EnableWindow(GetDlgItem(FWindow, kIdSaveMask), !IsBlank(mask));
  }

  void MoveSelected(int delta) {
    const int selected = Selected();
    if (selected < 0) return;
    // MoveMaskInList returns the mask's new index, so the moved mask stays selected.
    FillList(MoveMaskInList(FMasks, selected, delta));
  }

  void InsertVariable() {
    HMENU menu = CreatePopupMenu();
    const auto& variables = MaskVariables();
    for (std::size_t i = 0; i < variables.size(); ++i)
      AppendMenuW(menu, MF_STRING, kIdFirstVariable + i, W(std::u16string(variables[i].MenuItem)).c_str());
    RECT button = {};
    GetWindowRect(GetDlgItem(FWindow, kIdInsertVariable), &button);
    // TPM_RETURNCMD returns the chosen ID instead of sending WM_COMMAND, and returns 0 when the
    // menu is dismissed. The menu opens below the button, using its screen rectangle.
    const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, button.left, button.bottom,
                                      0, FWindow, nullptr);
    DestroyMenu(menu);
    // Rejects 0 (dismissed) and any ID outside the variables.
    if (chosen < kIdFirstVariable || chosen >= kIdFirstVariable + static_cast<int>(variables.size())) return;
    // The token takes the place of the selection, or goes in at the caret.
    const std::wstring token = W(std::u16string(variables[chosen - kIdFirstVariable].Token));
    HWND edit = GetDlgItem(FWindow, kIdMask);
    // TRUE lets the insertion be undone.
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(token.c_str()));
    SetFocus(edit);
  }

  void Rename() {
    const std::u16string mask = U(GetItemText(FWindow, kIdMask));
    // The window is disabled while RenameFiles runs, so no input reaches it.
    EnableWindow(FWindow, FALSE);
    const TRenameReport report = RenameFiles(FFiles, mask);
    EnableWindow(FWindow, TRUE);
    MessageBoxW(FWindow, W(RenameReportText(report.Renamed, report.Total)).c_str(), L"Quillora",
                MB_OK | MB_ICONINFORMATION);
    EndDialog(FWindow, 0);
  }

  void Command(int id, int code) {
    switch (id) {
      case kIdMask:
        if (code == EN_CHANGE) MaskChanged();
        break;
      case kIdInsertVariable: InsertVariable(); break;
      case kIdSaveMask: {
        // SaveMaskToList returns the index of the saved mask, or a negative value when nothing was
        // added; the list is then left as it is.
        const int at = SaveMaskToList(FMasks, U(GetItemText(FWindow, kIdMask)));
        if (at >= 0) FillList(at);
        break;
      }
      case kIdRemoveMask: {
        const int selected = Selected();
        // RemoveMaskFromList returns the index to select after the removal.
        if (selected >= 0) FillList(RemoveMaskFromList(FMasks, selected));
        break;
      }
      case kIdSavedMasks:
        if (code == LBN_DBLCLK) {
          const int selected = Selected();
          // A double click copies the mask into the edit; the bounds check covers a list box that
          // is out of step with FMasks.
          if (selected >= 0 && selected < static_cast<int>(FMasks.size()))
            SetText(GetDlgItem(FWindow, kIdMask), W(FMasks[selected]));
        }
        break;
      case kIdRename:
      case IDOK: Rename(); break;
      case kIdCancel:
      case IDCANCEL: EndDialog(FWindow, 0); break;
    }
  }

  std::vector<std::filesystem::path> FFiles;
  std::vector<std::u16string> FMasks;
  HWND FWindow = nullptr;
  HFONT FFont = nullptr;
};

}  // namespace

int RunRenameWindow(const std::vector<std::wstring>& files) {
  // Turns the given names into paths; the window takes ownership of them.
  std::vector<std::filesystem::path> paths(files.begin(), files.end());
  TRenameWindow window(std::move(paths));
  std::vector<WORD> dialog = EmptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                                 WS_EX_APPWINDOW | WS_EX_CONTROLPARENT);
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(dialog.data()), nullptr,
                          TRenameWindow::DialogProc, reinterpret_cast<LPARAM>(&window));
  // Always 0, whether or not files were renamed.
  return 0;
}

}  // namespace quillora::app
