// Platform side of the single-byte code page conversions (internal).
#pragma once

#include <string>
#include <string_view>

namespace quillora {

unsigned PlatformDefaultAnsiCodePage();
std::u16string PlatformAnsiDecode(unsigned codePage, std::string_view bytes);
// Characters the code page cannot hold become '?'.
std::string PlatformAnsiEncode(unsigned codePage, std::u16string_view text);

}  // namespace quillora
