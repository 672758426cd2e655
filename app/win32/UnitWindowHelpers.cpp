/*
 * Shared pieces for the dialog-based windows: an in-memory dialog template with no items, child
 * controls laid out in 96-DPI units and scaled to the real DPI, placement on the monitor under the
 * mouse, the program icon, and facts about the process (Administrators membership, a 64-bit
 * system, its own path). Controls are created at run time with AddControl, and SizeAndPlace then
 * gives the dialog its outer size from the same 96-DPI units and dpi.
 */
#include "UnitWindowHelpers.h"

#include "UnitFormTagEditor.h"
#include "UnitWin32Ui.h"

namespace quillora::app {

std::vector<WORD> EmptyDialogTemplate(DWORD style, DWORD exStyle) {
  // The DLGTEMPLATE header followed by three zero WORDs, which the template format requires as the
  // menu, class and title fields (no menu, the default dialog class, an empty title); WORD storage
  // keeps the alignment the format needs.
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
  auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
  header->style = style;
  header->dwExtendedStyle = exStyle;
  // Zero items, so nothing follows the header's three fields.
  header->cdit = 0;
  return words;
}

HWND AddControl(HWND parent, int id, const wchar_t* className, const std::wstring& text, DWORD style,
                DWORD exStyle, int x, int y, int width, int height, UINT dpi, HFONT font) {
  // Every coordinate is scaled from 96-DPI units; for example, a width of 100 at 144 DPI becomes
  // 150 pixels. For a child window, the HMENU argument carries the control ID.
  HWND control = CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, Scale(x, dpi),
                                 Scale(y, dpi), Scale(width, dpi), Scale(height, dpi), parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                 nullptr);
  // WM_SETFONT does not pass ownership, so the caller keeps the font alive as long as the control
  // uses it; FALSE skips the immediate repaint.
  if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void SizeAndPlace(HWND dialog, int clientWidth, int clientHeight, UINT dpi, bool centre) {
  RECT frame = {0, 0, Scale(clientWidth, dpi), Scale(clientHeight, dpi)};
  // Grows the scaled client rectangle into the outer frame for the dialog's current styles; FALSE
  // means there is no menu bar.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  POINT mouse = {};
  GetCursorPos(&mouse);
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  // The primary screen size is used only if GetMonitorInfoW fails; otherwise the work area of the
  // monitor nearest the mouse, which excludes the taskbar.
  RECT work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromPoint(mouse, MONITOR_DEFAULTTONEAREST), &monitor)) work = monitor.rcWork;
  TPointI place;
  if (centre) {
    // Example: a work area of 0 to 1920 and a width of 600 give a left edge of 660. A window
    // larger than the work area gets a negative offset and starts before the work area's edge.
    place = {work.left + (work.right - work.left - width) / 2, work.top + (work.bottom - work.top - height) / 2};
  } else {
    // PlaceAtMouse receives the work area as left, top, right, bottom, plus the outer size.
    place = PlaceAtMouse({mouse.x, mouse.y}, {work.left, work.top, work.right, work.bottom}, width, height);
  }
  // Changes only position and size; the Z order and activation stay as they are.
  SetWindowPos(dialog, nullptr, place.X, place.Y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void SetProgramIcon(HWND window) {
  HINSTANCE program = GetModuleHandleW(nullptr);
  // Icon resource 1 is loaded at both the large and the small system icon sizes; with LR_SHARED
  // the system manages the icons, so they are never destroyed here, and a missing one is simply
  // not set.
  HICON big = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                            GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR | LR_SHARED));
  HICON small = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                              LR_DEFAULTCOLOR | LR_SHARED));
  if (big) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

bool IsUserAdmin() {
  wchar_t seam[8] = {};
  // The variable must read exactly "1" to force the answer no.
  if (GetEnvironmentVariableW(L"QUILLORA_ASSUME_NOT_ADMIN", seam, 8) && lstrcmpW(seam, L"1") == 0) return false;
  using CheckTokenMembershipFn = BOOL(WINAPI*)(HANDLE, PSID, PBOOL);
  HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  if (!advapi) advapi = LoadLibraryW(L"advapi32.dll");
  // CheckTokenMembership is resolved at run time; if it cannot be found, the answer is no.
  auto check = advapi ? reinterpret_cast<CheckTokenMembershipFn>(
                            reinterpret_cast<void*>(GetProcAddress(advapi, "CheckTokenMembership")))
                      : nullptr;
  if (!check) return false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  // Builds the well-known built-in Administrators SID (S-1-5-32-544); if that fails, the answer is
  // no.
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return false;
  BOOL member = FALSE;
  // A null token checks the calling thread's effective token; under UAC an unelevated token holds
  // this group only for deny, so it does not count as membership. A failed call also counts as not
  // a member.
  if (!check(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

bool Is64BitSystem() {
#ifdef _WIN64
  // A 64-bit build can only run on a 64-bit system.
  return true;
#else
  BOOL wow64 = FALSE;
  // A 32-bit process reports 64-bit only when it runs under WOW64; if IsWow64Process fails, the
  // answer is false.
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

std::wstring ProgramFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // The buffer starts at MAX_PATH and doubles (260, 520, …) while the name fills it completely,
    // which means it was cut short; a failure, or reaching 32768 characters, gives an empty path.
    DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) return {};
    if (got < path.size()) {
      path.resize(got);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace quillora::app
