// Small helpers shared by the editor's windows: text conversions between the
// record's UTF-16 strings and the W APIs, control texts, the message font
// and DPI scaling.
#pragma once

#include <windows.h>

#include <string>

namespace quillora::app {

inline std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
inline std::u16string U(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

std::wstring GetText(HWND window);
void SetText(HWND window, const std::wstring& text);
inline std::wstring GetItemText(HWND dialog, int id) { return GetText(GetDlgItem(dialog, id)); }

// The DPI of the monitor the window is on (96 before Windows 10 or without a window).
UINT WindowDpi(HWND window);
inline int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }

// The system's message font at the given DPI; the caller deletes it.
HFONT CreateMessageFont(UINT dpi);
// Width of a text in the window's current font.
int TextWidth(HWND window, const std::wstring& text);

}  // namespace quillora::app
