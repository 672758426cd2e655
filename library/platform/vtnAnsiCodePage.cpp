/*
 * Converts text between UTF-16 and one process-wide ANSI code page. The code page is fixed on
 * first use, taken from QUILLORA_ANSI_CODEPAGE when it is a plain decimal number from 1 to 65535
 * and from the platform default otherwise. SetAnsiCodePage can change it later, and relaxed
 * atomics keep each read and write whole without ordering anything else. Code pages 1252 and 28591
 * are converted here, byte by byte; every other code page goes to the platform encoder and
 * decoder.
 */
#include "vtnAnsiCodePage.h"

#include <atomic>
#include <cstdlib>

#include "vtnAnsiCodePagePlatform.h"

namespace quillora {

namespace {

// windows-1252 bytes 0x80 to 0x9F; the five unassigned ones map to the C1
// control of the same value, as Windows does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

unsigned DefaultCodePage() {
  if (const char* env = std::getenv("QUILLORA_ANSI_CODEPAGE")) {
    char* end = nullptr;
    unsigned long cp = std::strtoul(env, &end, 10);
    // "12x" is rejected because end stops at 'x'. "0" and anything from 65536 up are rejected by
    // the range check.
    if (end != env && *end == '\0' && cp > 0 && cp < 65536) return static_cast<unsigned>(cp);
  }
  return PlatformDefaultAnsiCodePage();
}

std::atomic<unsigned>& CodePage() {
  static std::atomic<unsigned> cp{DefaultCodePage()};
  return cp;
}

bool IsSingleByteBuiltIn(unsigned cp) { return cp == 1252 || cp == 28591; }

std::u16string DecodeBuiltIn(unsigned cp, std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // Bytes below 0x80 and from 0xA0 up map to the code point of the same value. Only code page
    // 1252 sends the 32 bytes in between through the table.
    out.push_back(cp == 1252 && b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : static_cast<char16_t>(b));
  }
  return out;
}

std::string EncodeBuiltIn(unsigned cp, std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A surrogate pair stands for one character outside the single-byte range. A lone surrogate
    // falls through, matches nothing and also becomes '?'.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back('?');  // one character, one replacement
      ++i;
      continue;
    }
    int found = -1;
    // Code page 28591 takes every value up to 0xFF as its own byte. Code page 1252 searches the
    // 32-entry table for the rest.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || (cp == 28591 && c <= 0xFF)) {
      found = c;
    } else if (cp == 1252) {
      for (int k = 0; k < 32; ++k)
        if (kCp1252High[k] == c) found = 0x80 + k;
    }
    out.push_back(found < 0 ? '?' : static_cast<char>(found));
  }
  return out;
}

std::string Encode(unsigned cp, std::u16string_view text) {
  return IsSingleByteBuiltIn(cp) ? EncodeBuiltIn(cp, text) : PlatformAnsiEncode(cp, text);
}

}  // namespace

unsigned GetAnsiCodePage() { return CodePage().load(std::memory_order_relaxed); }

void SetAnsiCodePage(unsigned codePage) { CodePage().store(codePage, std::memory_order_relaxed); }

std::u16string AnsiToUnicode(std::string_view bytes) {
  unsigned cp = GetAnsiCodePage();
  return IsSingleByteBuiltIn(cp) ? DecodeBuiltIn(cp, bytes) : PlatformAnsiDecode(cp, bytes);
}

// Encodes the whole text first and returns it when it fits in maxBytes. Otherwise it falls back to
// encoding one character at a time.
std::string UnicodeToAnsi(std::u16string_view text, std::size_t maxBytes) {
  unsigned cp = GetAnsiCodePage();
  std::string whole = Encode(cp, text);
  if (whole.size() <= maxBytes) return whole;
  // Too long: add whole characters while they fit, so a multi-byte
  // character is never cut in two.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // A surrogate pair is encoded as one unit. If the first two characters take 2 bytes each and
    // maxBytes is 3, only the first is kept: 2 bytes, never half a character.
    std::size_t n = (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
    std::string one = Encode(cp, text.substr(i, n));
    if (out.size() + one.size() > maxBytes) break;
    out += one;
    i += n;
  }
  return out;
}

}  // namespace quillora
