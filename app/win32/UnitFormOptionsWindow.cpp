// The options window (the extensions the shell extension handles, and the
// About page with the update check), the removal of every registration for
// the switch u, and the automatic update check.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <memory>
#include <vector>

#include "UnitFormOptions.h"
#include "UnitFormOptionsWindow.h"
#include "UnitUpdateCheck.h"
#include "UnitWin32Ui.h"
#include "UnitWindowHelpers.h"
#include "vtnRegistry.h"
#include "vtnUnitHttpGetStringTread.h"

namespace quillora::app {

namespace {

// Builds a two-page options dialog in code on an empty template, runs the update check either from
// that dialog or from a hidden window, and removes every registration without a window.
// TOptionsWindow is reached through the pointer that DialogProc stores in DWLP_USER at
// WM_INITDIALOG. Create adds every control and fills the extension list from TExtensionRegistrar,
// and ShowPage switches pages by showing and hiding two sets of controls. A TUpdateCheck holds the
// state it shares with the HTTP worker: Start hands the worker a window, the worker's
// WM_QUILLORA_DOWNLOAD_DONE message leads to Finish, and UpdateCheckDone reports the result.
enum : int {
  kIdTabs = 201,
  kIdExtensionsLabel,
  kIdExtensions,
  kIdSelectAll,
  kIdSelectNone,
  kIdRunAdmin,
  kIdExtHidden,
  kIdIcon,
  kIdTitle,
  kIdVersion,
  kIdCopyright,
  kIdDownloadLabel,
  kIdProductPage,
  kIdContactLabel,
  kIdContactMail,
  kIdCheckForUpdates,
  kIdAutoUpdate,
  kIdOk,
  kIdCancel,
};

// The controls of each tab page, which ShowPage shows or hides together; a control added to a page
// must be listed here or it stays visible on both pages.
const int kOptionsPage[] = {kIdExtensionsLabel, kIdExtensions, kIdSelectAll, kIdSelectNone, kIdRunAdmin, kIdExtHidden};
const int kAboutPage[] = {kIdIcon,         kIdTitle,       kIdVersion,         kIdCopyright,
                          kIdDownloadLabel, kIdProductPage, kIdContactLabel,   kIdContactMail,
                          kIdCheckForUpdates, kIdAutoUpdate};

// Opens a web page or a mail address with the system's handler; only an
// https address or a mailto: one.
void OpenAddress(HWND owner, const std::u16string& address) {
  // rfind with position 0 only tests whether the address starts with "mailto:"; any other address,
  // including plain http, is ignored without a message.
  if (!IsAcceptedHttpsAddress(address) && address.rfind(u"mailto:", 0) != 0) return;
  ShellExecuteW(owner, L"open", W(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Whether visual styles draw the controls (the tab control's body is then light).
bool Themed() {
  using IsAppThemedFn = BOOL(WINAPI*)();
  // Resolved once per process. The library handle is never freed, so the pointer stays valid; it
  // is null when uxtheme.dll or its export is missing, and Themed then answers false.
  static const IsAppThemedFn isAppThemed = [] {
    HMODULE theme = LoadLibraryW(L"uxtheme.dll");
    return theme ? reinterpret_cast<IsAppThemedFn>(reinterpret_cast<void*>(GetProcAddress(theme, "IsAppThemed")))
                 : nullptr;
  }();
  return isAppThemed && isAppThemed();
}

// The update check of one window: started, and judged when the worker's
// message arrives.
class TUpdateCheck {
 public:
  // FState is shared with the worker thread; releasing it here covers a window that closes while a
  // check is still running.
  ~TUpdateCheck() { ReleaseHttpGetString(FState); }
  TUpdateCheck() = default;
  TUpdateCheck(const TUpdateCheck&) = delete;
  TUpdateCheck& operator=(const TUpdateCheck&) = delete;
  bool Running() const { return FState != nullptr; }
  // Lets a running check go: its result is dropped.
  void Release() {
    ReleaseHttpGetString(FState);
    FState.reset();
  }
  // False when no check could be started (the answer is then "no
  // connection" at once).
  bool Start(HWND window) {
    // A second Start while a check runs reuses it and reports success, so only one request is in
    // flight per object.
    if (FState) return true;
    const std::u16string url = VersionFileUrl(LoadMakerAddresses(SystemRegistry()));
    // The address comes from the registry, so it is checked before any request is made; a refused
    // address counts as a check that could not start.
    if (!IsAcceptedUpdateAddress(url)) return false;
    FState = StartHttpGetString(window, W(url), kMaxVersionFileSize);
    return FState != nullptr;
  }
  // On the worker's message: what arrived, judged.
  TVersionFileInfo Finish() {
    TVersionFileInfo info;
    if (!FState) return info;
    {
      // The worker fills Data and TooLong under this lock, so the reply is read only while holding
      // it.
      std::lock_guard<std::mutex> lock(FState->Lock);
      info = EvaluateReply(FState->Data, FState->TooLong);
    }
    // Dropping the state makes Running false again, which allows a new check.
    FState.reset();
    return info;
  }

 private:
  std::shared_ptr<THttpGetState> FState;
};

// What follows a finished check: the stored date, and the questions.
void UpdateCheckDone(HWND owner, const TVersionFileInfo& info, bool showNoUpdates) {
  // The date is stored only when some text arrived, so a failed connection leaves the last-check
  // date unchanged.
  if (info.AnyText) SetLastCheckForUpdatesDate(SystemRegistry(), TodayDate());
  if (info.Kind == TVersionFileKind::NewerVersion) {
    // With showNoUpdates false (the automatic check) this question is the only thing ever shown.
    if (MessageBoxW(owner, W(kMsgNewVersion).c_str(), L"Quillora", MB_YESNO | MB_ICONINFORMATION) == IDYES)
      OpenAddress(owner, info.DownloadAddress);
  } else if (showNoUpdates) {
    if (info.Kind == TVersionFileKind::NoNewerVersion)
      MessageBoxW(owner, W(kMsgNoNewVersion).c_str(), L"Quillora", MB_OK | MB_ICONINFORMATION);
    else
      MessageBoxW(owner, W(kMsgCannotConnect).c_str(), L"Quillora", MB_OK | MB_ICONERROR);
  }
}

class TOptionsWindow {
 public:
  explicit TOptionsWindow(bool installerMode) : FInstallerMode(installerMode) {}
  ~TOptionsWindow() {
    if (FFont) DeleteObject(FFont);
  }

  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The pointer arrives as the lParam of DialogBoxIndirectParamW. Messages sent before
    // WM_INITDIALOG find no pointer and get FALSE.
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<TOptionsWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self ? self->Handle(dialog, message, wParam, lParam) : FALSE;
  }

 private:
  INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_INITDIALOG:
        FWindow = dialog;
        Create();
        // No control is given the focus here, and FALSE tells the dialog manager not to set a
        // default focus.
        return FALSE;
      case WM_COMMAND:
        Command(LOWORD(wParam));
        return TRUE;
      case WM_NOTIFY:
        Notify(reinterpret_cast<NMHDR*>(lParam));
        return TRUE;
      case WM_CTLCOLORSTATIC: {
        // Texts on the pages take the colour of the tab control's body:
        // the window colour under visual styles, the dialog's own otherwise.
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        // OK and Cancel sit below the tab control (y 360, while the tab control ends at 350), so
        // they keep the dialog's colour. Without visual styles every text keeps the default
        // colour.
        if (id == kIdOk || id == kIdCancel || !Themed()) return FALSE;
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        // A system colour brush is returned, and it must not be deleted.
        return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
      }
      case WM_CLOSE:
        // In installer mode the close request is ignored, so OK is the only way out.
        if (!FInstallerMode) EndDialog(dialog, 0);
        return TRUE;
      case WM_QUILLORA_DOWNLOAD_DONE: {
        const TVersionFileInfo info = FCheck.Finish();
        UpdateCheckDone(FWindow, info, true);
        // Re-enables the link that CheckForUpdates disabled.
        EnableWindow(GetDlgItem(FWindow, kIdCheckForUpdates), TRUE);
        return TRUE;
      }
      case WM_DESTROY:
        // The worker may still post its message after this point; with the state released, its
        // result is dropped.
        FCheck.Release();
        return TRUE;
    }
    return FALSE;
  }

  void Create() {
    const UINT dpi = WindowDpi(FWindow);
    FFont = CreateMessageFont(dpi);
    SetProgramIcon(FWindow);
    SetText(FWindow, W(kOptionsCaption));
    auto add = [&](int id, const wchar_t* cls, const std::wstring& text, DWORD style, DWORD ex, int x, int y, int w,
                   int h) { return AddControl(FWindow, id, cls, text, style, ex, x, y, w, h, dpi, FFont); };
    // Coordinates are given at 96 DPI and passed with dpi to AddControl.
    HWND tabs = add(kIdTabs, WC_TABCONTROLW, L"", WS_TABSTOP | WS_CLIPSIBLINGS, 0, 10, 10, 460, 340);
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    std::wstring page = L"选项";
    // pszText points into page; the tab control copies the text on insert, so page can be
    // reassigned for the next tab.
    item.pszText = page.data();
    TabCtrl_InsertItem(tabs, 0, &item);
    page = L"关于 Quillora";
    item.pszText = page.data();
    TabCtrl_InsertItem(tabs, 1, &item);

    // The options page.
    add(kIdExtensionsLabel, L"STATIC", L"选择由 Quillora 处理的文件扩展名：", 0, 0, 24, 44, 430, 18);
    HWND list = add(kIdExtensions, WC_LISTVIEWW, L"", WS_TABSTOP | LVS_LIST | LVS_NOCOLUMNHEADER | LVS_SINGLESEL,
                    WS_EX_CLIENTEDGE, 24, 66, 430, 196);
    ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES);
    // Two columns, filled from top to bottom.
    ListView_SetColumnWidth(list, 0, Scale(200, dpi));
    add(kIdSelectAll, L"BUTTON", L"全选", WS_TABSTOP | BS_PUSHBUTTON, 0, 24, 272, 100, 26);
    add(kIdSelectNone, L"BUTTON", L"反选", WS_TABSTOP | BS_PUSHBUTTON, 0, 130, 272, 100, 26);
    HWND admin = add(kIdRunAdmin, L"BUTTON", L"\u201C以管理员身份运行\u201D来进行更改", WS_TABSTOP | BS_PUSHBUTTON,
                     0, 238, 272, 216, 26);
    // Shows the elevation shield on the button. The button starts hidden and Create shows it only
    // to a user without administrator rights.
    SendMessageW(admin, BCM_SETSHIELD, 0, TRUE);
    ShowWindow(admin, SW_HIDE);
    HWND hiddenLink = add(kIdExtHidden, WC_LINK, L"<a>一些支持的扩展名未显示，请点击这里了解更多信息</a>",
                          WS_TABSTOP, 0, 24, 308, 430, 20);
    ShowWindow(hiddenLink, SW_HIDE);

    // The About page.
    const TMakerAddresses addresses = LoadMakerAddresses(SystemRegistry());
    HWND icon = add(kIdIcon, L"STATIC", L"", SS_ICON, 0, 24, 50, 32, 32);
    SendMessageW(icon, STM_SETICON,
                 reinterpret_cast<WPARAM>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 0,
                                                     0, LR_DEFAULTSIZE | LR_SHARED)),
                 0);
    add(kIdTitle, L"STATIC", L"Quillora", 0, 0, 72, 50, 380, 18);
    add(kIdVersion, L"STATIC", W(kProgramVersionText), 0, 0, 72, 72, 380, 18);
    add(kIdCopyright, L"STATIC", W(kCopyrightText), 0, 0, 72, 94, 380, 18);
    add(kIdDownloadLabel, L"STATIC", L"下载最新版本：", 0, 0, 24, 140, 120, 18);
    add(kIdProductPage, WC_LINK, L"<a>" + W(addresses.ProductPage) + L"</a>", WS_TABSTOP, 0, 150, 140, 300, 18);
    add(kIdContactLabel, L"STATIC", L"联系邮件：", 0, 0, 24, 166, 120, 18);
    add(kIdContactMail, WC_LINK, L"<a>" + W(addresses.ContactMail) + L"</a>", WS_TABSTOP, 0, 150, 166, 300, 18);
    add(kIdCheckForUpdates, WC_LINK, L"<a>检查更新</a>", WS_TABSTOP, 0, 24, 204, 200, 18);
    add(kIdAutoUpdate, L"BUTTON", L"自动检查更新", WS_TABSTOP | BS_AUTOCHECKBOX, 0, 24, 230, 300, 20);

    add(kIdOk, L"BUTTON", L"确定(&O)", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 270, 360, 100, 28);
    add(kIdCancel, L"BUTTON", L"取消(&C)", WS_TABSTOP | BS_PUSHBUTTON, 0, 380, 360, 90, 28);
    // The pages' controls lie over the tab control: it is drawn beneath them.
    SetWindowPos(tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    // The list, with the marks as the registry has them now.
    TExtensionRegistrar plan(SystemRegistry(), Is64BitSystem());
    bool someHidden = false;
    // FExtensions and the list items share indexes: item i is FExtensions[i], and Apply relies on
    // this to read the tick marks back.
    FExtensions = plan.OfferedExtensions(someHidden);
    FSomeHidden = someHidden;
    for (std::size_t i = 0; i < FExtensions.size(); ++i) {
      std::wstring text = W(FExtensions[i]);
      LVITEMW entry = {};
      entry.mask = LVIF_TEXT;
      entry.iItem = static_cast<int>(i);
      entry.pszText = text.data();
      ListView_InsertItem(list, &entry);
      ListView_SetCheckState(list, static_cast<int>(i), plan.IsExtensionRegistered(FExtensions[i]));
    }
    // FAdmin and FSomeHidden must be set before ShowPage runs, because ShowPage reads them to keep
    // the admin button and the hidden-extensions link out of view.
    FAdmin = IsUserAdmin();
    if (!FAdmin) {
      for (int id : {kIdExtensionsLabel, kIdExtensions, kIdSelectAll, kIdSelectNone})
        EnableWindow(GetDlgItem(FWindow, id), FALSE);
      ShowWindow(admin, SW_SHOW);
    }
    if (someHidden) ShowWindow(hiddenLink, SW_SHOW);
    CheckDlgButton(FWindow, kIdAutoUpdate, GetAutoUpdate(SystemRegistry()) ? BST_CHECKED : BST_UNCHECKED);

    if (FInstallerMode) {
      // In installer mode every extension starts ticked. Removing tab 1 leaves only the options
      // page, so a tab change can only select page 0.
      TickAll(true);
      TabCtrl_DeleteItem(tabs, 1);
      EnableWindow(GetDlgItem(FWindow, kIdCancel), FALSE);
      // Greys out the system menu's Close item; WM_CLOSE and Cancel are refused as well.
      EnableMenuItem(GetSystemMenu(FWindow, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    }
    ShowPage(0);
    SizeAndPlace(FWindow, 480, 400, dpi, FInstallerMode);
  }

  void ShowPage(int page) {
    for (int id : kOptionsPage) {
      HWND control = GetDlgItem(FWindow, id);
      // Two controls stay hidden on the options page whatever the page: the admin button when the
      // user is an administrator, and the link when no extension is hidden.
      const bool hiddenForGood = (id == kIdRunAdmin && FAdmin) || (id == kIdExtHidden && !FSomeHidden);
      ShowWindow(control, page == 0 && !hiddenForGood ? SW_SHOW : SW_HIDE);
    }
    for (int id : kAboutPage) ShowWindow(GetDlgItem(FWindow, id), page == 1 ? SW_SHOW : SW_HIDE);
  }

  void TickAll(bool ticked) {
    HWND list = GetDlgItem(FWindow, kIdExtensions);
    for (int i = 0; i < ListView_GetItemCount(list); ++i) ListView_SetCheckState(list, i, ticked);
  }

  // Writes the settings back and closes the dialog; it runs for OK and for IDOK (Enter).
  void Apply() {
    // The setting of the automatic check is the user's own: stored also
    // without administrator rights.
    SetAutoUpdate(SystemRegistry(), IsDlgButtonChecked(FWindow, kIdAutoUpdate) == BST_CHECKED);
    // The extension list is disabled without administrator rights, and its ticks are then not
    // applied. ApplyExtension registers each ticked extension and unregisters each unticked one.
    if (FAdmin) {
      HWND list = GetDlgItem(FWindow, kIdExtensions);
      TExtensionRegistrar plan(SystemRegistry(), Is64BitSystem());
      for (std::size_t i = 0; i < FExtensions.size(); ++i)
        plan.ApplyExtension(FExtensions[i], ListView_GetCheckState(list, static_cast<int>(i)) != FALSE);
    }
    EndDialog(FWindow, 0);
  }

  // Starts this program again under the runas verb, with no arguments, and closes this dialog.
  void RunElevated() {
    const std::wstring program = ProgramFileName();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    // SEE_MASK_NOASYNC waits for the launch to finish before the dialog ends. The result is not
    // checked, so the dialog closes even if the elevation prompt is declined.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = program.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
    EndDialog(FWindow, 0);
  }

  void CheckForUpdates() {
    // Guards against repeated clicks while a check is running.
    if (FCheck.Running()) return;
    EnableWindow(GetDlgItem(FWindow, kIdCheckForUpdates), FALSE);
    if (!FCheck.Start(FWindow)) {
      // The check could not start, so a default TVersionFileInfo goes through the same reporting
      // as a finished check, and the link is enabled again at once.
      UpdateCheckDone(FWindow, TVersionFileInfo{}, true);
      EnableWindow(GetDlgItem(FWindow, kIdCheckForUpdates), TRUE);
    }
  }

  void Notify(NMHDR* header) {
    if (header->idFrom == kIdTabs && header->code == TCN_SELCHANGE) {
      ShowPage(TabCtrl_GetCurSel(header->hwndFrom));
      return;
    }
    // SysLink controls send NM_CLICK for the mouse and NM_RETURN for Enter. Both open the same
    // target.
    if (header->code != NM_CLICK && header->code != NM_RETURN) return;
    // The addresses are read from the registry again on each activation.
    const TMakerAddresses addresses = LoadMakerAddresses(SystemRegistry());
    switch (header->idFrom) {
      case kIdExtHidden: OpenAddress(FWindow, addresses.WindowsHandlersPage); break;
      case kIdProductPage: OpenAddress(FWindow, addresses.ProductPage); break;
      // The mail address is turned into a mailto: address first; otherwise OpenAddress would
      // refuse it.
      case kIdContactMail: OpenAddress(FWindow, MailtoAddress(addresses.ContactMail)); break;
      case kIdCheckForUpdates: CheckForUpdates(); break;
    }
  }

  void Command(int id) {
    switch (id) {
      case kIdSelectAll: TickAll(true); break;
      case kIdSelectNone: TickAll(false); break;
      case kIdRunAdmin: RunElevated(); break;
      case kIdOk:
      // IDOK and IDCANCEL come from Enter and Esc through the dialog manager; they share the
      // handling of the buttons.
      case IDOK: Apply(); break;
      case kIdCancel:
      case IDCANCEL:
        if (!FInstallerMode) EndDialog(FWindow, 0);
        break;
    }
  }

  bool FInstallerMode;
  bool FAdmin = false;
  bool FSomeHidden = false;
  std::vector<std::u16string> FExtensions;
  TUpdateCheck FCheck;
  HWND FWindow = nullptr;
  HFONT FFont = nullptr;
};

// The hidden window of an automatic check: it waits for the worker's
// message, asks about a newer version, and goes.
LRESULT CALLBACK AutomaticCheckProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The TUpdateCheck was stored by StartAutomaticUpdateCheck after the window was created, so
  // messages sent during creation find null.
  auto* check = reinterpret_cast<TUpdateCheck*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_QUILLORA_DOWNLOAD_DONE:
      if (check) {
        const TVersionFileInfo info = check->Finish();
        // No owner window, and showNoUpdates is false: only a newer version causes a question.
        UpdateCheckDone(nullptr, info, false);
      }
      DestroyWindow(window);
      return 0;
    // WM_NCDESTROY is the window's last message, so the window owns the TUpdateCheck until here;
    // its destructor releases the worker state.
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      delete check;
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int RunOptionsWindow(bool installerMode) {
  // Registers the common control classes (tabs, list view, SysLink) before Create adds them.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_LINK_CLASS |
                                                        ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The window object lives on the stack for the whole modal loop of DialogBoxIndirectParamW.
  TOptionsWindow window(installerMode);
  std::vector<WORD> dialog = EmptyDialogTemplate(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                                                 WS_EX_APPWINDOW | WS_EX_CONTROLPARENT);
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(dialog.data()), nullptr,
                          TOptionsWindow::DialogProc, reinterpret_cast<LPARAM>(&window));
  return 0;
}

int UninstallAllExtensions() {
  // Without administrator rights nothing can be given up: a failure.
  if (!IsUserAdmin()) return 1;
  // Exit code 0 when UninstallAll succeeds, 1 otherwise.
  return TExtensionRegistrar(SystemRegistry(), Is64BitSystem()).UninstallAll() ? 0 : 1;
}

void StartAutomaticUpdateCheck() {
  IRegistry& registry = SystemRegistry();
  if (!IsUpdateCheckDue(GetAutoUpdate(registry), GetLastCheckForUpdatesDate(registry), TodayDate())) return;
  static const wchar_t kClass[] = L"QuilloraAutomaticUpdateCheck";
  // The window class is registered once per process; if that fails, no automatic check is ever
  // started.
  static const bool registered = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = AutomaticCheckProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return;
  // HWND_MESSAGE makes a message-only window; it only receives the worker's message and is never
  // shown.
  HWND window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
  if (!window) return;
  auto* check = new TUpdateCheck;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(check));
  // If Start fails, DestroyWindow leads to WM_NCDESTROY, which deletes the check, so nothing
  // leaks.
  if (!check->Start(window)) DestroyWindow(window);
}

}  // namespace quillora::app
