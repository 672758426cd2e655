/*
 * Control-text, DPI and font helpers built on plain Win32 calls; WindowDpi supplies the DPI that
 * CreateMessageFont scales to, and TextWidth measures with whatever font the control reports.
 */
#include "UnitWin32Ui.h"

namespace quillora::app {

std::wstring GetText(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // One extra character for the terminator; the string is then cut to the count actually copied,
  // so a shorter or failed read leaves no trailing zeros.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

void SetText(HWND window, const std::wstring& text) { SetWindowTextW(window, text.c_str()); }

UINT WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // Looked up by name once, on the first call, so the program still runs where user32 lacks
  // GetDpiForWindow.
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && window) {
    UINT dpi = getDpiForWindow(window);
    // Answers below 48 are treated as invalid and fall through to the screen DPI.
    if (dpi >= 48) return dpi;
  }
  HDC screen = GetDC(nullptr);
  // Without a screen DC the answer is 96.
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi >= 48 ? static_cast<UINT>(dpi) : 96;
}

HFONT CreateMessageFont(UINT dpi) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  LOGFONTW font = {};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font = metrics.lfMessageFont;
    // The metrics are those of the system DPI; scale to the window's.
    UINT systemDpi = WindowDpi(nullptr);
    // Example: lfHeight -12 at a system DPI of 96 becomes MulDiv(-12, 144, 96) = -18 for a window
    // at 144 DPI.
    if (systemDpi != dpi) font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
  } else {
    // Fallback of 9 points: at 96 DPI, MulDiv(9, 96, 72) = 12, negated to ask for a 12-pixel
    // character height.
    font.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    lstrcpyW(font.lfFaceName, L"Tahoma");
  }
  return CreateFontIndirectW(&font);
}

int TextWidth(HWND window, const std::wstring& text) {
  HDC dc = GetDC(window);
  if (!dc) return 0;
  // Measures with the control's own font; the DC's previous font is put back before the DC is
  // released.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size.cx;
}

}  // namespace quillora::app
