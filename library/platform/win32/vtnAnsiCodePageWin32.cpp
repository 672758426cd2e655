// Code page conversions through the system's tables.
#include <windows.h>

#include "vtnAnsiCodePagePlatform.h"

namespace quillora {

unsigned PlatformDefaultAnsiCodePage() { return GetACP(); }

std::u16string PlatformAnsiDecode(unsigned codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  // The first call only measures; the second converts into exactly that many units, and a failed
  // measure gives an empty result.
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  // Each wchar_t is one UTF-16 unit on Windows, so copying them into char16_t keeps surrogate
  // pairs intact.
  return std::u16string(w.begin(), w.end());
}

std::string PlatformAnsiEncode(unsigned codePage, std::u16string_view text) {
  if (text.empty()) return {};
  std::wstring w(text.begin(), text.end());
  bool utf = codePage == CP_UTF8 || codePage == CP_UTF7;
  // Unmappable characters become "?" except for UTF-7 and UTF-8, which take no default character.
  const char* defaultChar = utf ? nullptr : "?";
  int n = WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, defaultChar, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), out.data(), n, defaultChar, nullptr);
  return out;
}

}  // namespace quillora
