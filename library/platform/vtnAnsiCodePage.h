// The system's single-byte ("ANSI") code page, used by ID3v1 and other
// single-byte tag texts. On Windows the default is the system's code page
// (GetACP); elsewhere the QUILLORA_ANSI_CODEPAGE environment variable,
// else windows-1252. Set once at start-up; tests may change it.
#pragma once

#include <string>
#include <string_view>

namespace quillora {

unsigned GetAnsiCodePage();
void SetAnsiCodePage(unsigned codePage);

// Bytes that are not valid in the code page become U+FFFD (or what the
// platform maps them to).
std::u16string AnsiToUnicode(std::string_view bytes);
// Characters the code page cannot hold become '?'. The result never exceeds
// maxBytes and never ends in a partial multi-byte character.
std::string UnicodeToAnsi(std::u16string_view text, std::size_t maxBytes = std::string::npos);

}  // namespace quillora
