// Text helpers shared by every tag format: conversions between UTF-16 (the
// library's text type) and the encodings found in files, trimming and the
// display texts for durations and sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

using TBytes = std::vector<std::uint8_t>;

// UTF-8 <-> UTF-16. Malformed input becomes U+FFFD; it never throws.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
// UTF-16 from raw bytes in little- or big-endian order (an odd last byte is dropped).
std::u16string Utf16FromBytes(const std::uint8_t* data, std::size_t size, bool bigEndian);
std::string Utf16ToBytes(std::u16string_view s, bool bigEndian);
// ISO-8859-1 both ways; characters above 255 become '?'.
std::u16string Latin1ToUtf16(std::string_view s);
std::string Utf16ToLatin1(std::u16string_view s);
inline std::u16string U16(std::string_view ascii) { return Latin1ToUtf16(ascii); }

// Blank and trimmed in the library's sense: characters with codes 0 to 32.
std::u16string Trim(std::u16string_view s);
// The part of s that Trim keeps, without a copy.
std::u16string_view TrimmedView(std::u16string_view s);
std::u16string TrimRight(std::u16string_view s);
std::u16string TrimLeft(std::u16string_view s);
// The decimal digits 0 to 9 of a text, in order (season and episode numbers).
std::u16string KeepDigits(std::u16string_view s);
bool IsBlank(std::u16string_view s);

// Letter case. Lower-casing follows the user's locale for the characters
// it knows; SameTextAscii ignores the case of ASCII letters only.
std::u16string LowerCase(std::u16string_view s);
std::u16string UpperCaseAscii(std::u16string_view s);
bool SameTextAscii(std::u16string_view a, std::u16string_view b);

// Whole decimal numbers: an optional sign and digits, nothing else
// (blanks around it are not allowed); out-of-range or malformed gives def.
int StrToIntDef(std::u16string_view s, int def);
std::u16string IntToStr(long long v);

// Replaces each "%s" of fmt, in order, by the next argument ("%%" is "%").
std::u16string FormatText(std::u16string_view fmt, std::initializer_list<std::u16string_view> args);

// Returns the text with CR LF line breaks (one kind of lone break is converted).
std::u16string NormalizeLineBreaks(std::u16string_view s);
// Removes * ? | : / < " > and replaces the typographic ellipsis and single quotes.
std::u16string RemoveInvalidFileNameChars(std::u16string_view s);
// True when any UTF-16 code unit is above 255.
bool HasNonLatin1Chars(std::u16string_view s);
// [H]H:MM:SS or MM:SS for a count of whole seconds.
std::u16string FormatDuration(long long seconds);
// A short size text with a unit, such as "4.25 MB".
std::u16string FormatFileSize(std::int64_t size);

// Standard Base64 (RFC 4648 alphabet, "=" padding, one line).
std::string Base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string Base64Encode(const TBytes& b) { return Base64Encode(b.data(), b.size()); }
// Decodes Base64; characters outside the alphabet (line breaks, blanks) are
// skipped, decoding stops at the first "=".
TBytes Base64Decode(std::string_view s);
// The same decoding of a UTF-16 text (characters above U+00FF are outside
// the alphabet) into out, which must have room for Base64DecodedMax(size)
// bytes; returns how many it wrote.
constexpr std::size_t Base64DecodedMax(std::size_t textSize) { return textSize / 4 * 3 + 3; }
std::size_t Base64DecodeTo(std::u16string_view s, std::uint8_t* out);
std::size_t Base64DecodeTo(std::string_view s, std::uint8_t* out);

}  // namespace quillora
