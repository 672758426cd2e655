/*
 * Text helpers on UTF-16 strings: conversion to and from UTF-8, Latin-1 and raw UTF-16 bytes,
 * trimming, case, number parsing and formatting, line-break and file-name cleanup, and Base64.
 * Malformed input is replaced or skipped rather than reported, except in StrToIntDef, which falls
 * back to its default. Windows builds ask the system for lower-casing and file-size text.
 */
#include "vtnStringsUtils.h"

#include <array>
#include <cstdio>
#include <cwctype>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#include <shlwapi.h>
#endif

namespace quillora {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Code points from 0x10000 on become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
// 0xD83D then 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Space and every control character below it count as blank; other Unicode spaces do not.
bool IsTrimmable(char16_t c) { return c <= 32; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t minimum;
    // The lead byte sets how many continuation bytes follow and the smallest code point that
    // length may encode, so overlong forms such as C0 80 are rejected below.
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte or a lead byte from F8 up becomes one U+FFFD and consumes one
      // byte.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < extra && j < s.size() && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
      ++j;
      ++got;
    }
    // A truncated sequence skips only the continuation bytes it found, so the next lead byte is
    // decoded afresh. An overlong, surrogate or too-large value skips its full length.
    if (got < extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      i = (got < extra) ? j : i + 1 + extra;
      continue;
    }
    AppendCodePoint(out, cp);
    i = j;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // A high surrogate joins the low one that follows it; any surrogate left unpaired is written
    // as U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf16FromBytes(const std::uint8_t* data, std::size_t size, bool bigEndian) {
  std::u16string out;
  out.reserve(size / 2);
  // An odd trailing byte is dropped.
  for (std::size_t i = 0; i + 1 < size; i += 2)
    out.push_back(bigEndian ? static_cast<char16_t>(data[i] << 8 | data[i + 1])
                            : static_cast<char16_t>(data[i + 1] << 8 | data[i]));
  return out;
}

std::string Utf16ToBytes(std::u16string_view s, bool bigEndian) {
  std::string out;
  out.reserve(s.size() * 2);
  // Each unit becomes two bytes in the chosen order; surrogates are written as they are.
  for (char16_t c : s) {
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    if (bigEndian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  }
  return out;
}

std::u16string Latin1ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char c : s) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::string Utf16ToLatin1(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  // Characters above 255 become '?', so a round trip through Latin1ToUtf16 loses them.
  for (char16_t c : s) out.push_back(c > 255 ? '?' : static_cast<char>(c));
  return out;
}

std::u16string TrimLeft(std::u16string_view s) {
  std::size_t b = 0;
  while (b < s.size() && IsTrimmable(s[b])) ++b;
  return std::u16string(s.substr(b));
}

std::u16string TrimRight(std::u16string_view s) {
  std::size_t e = s.size();
  while (e > 0 && IsTrimmable(s[e - 1])) --e;
  return std::u16string(s.substr(0, e));
}

std::u16string Trim(std::u16string_view s) { return std::u16string(TrimmedView(s)); }

// The result views s, so s must outlive it; Trim copies it.
std::u16string_view TrimmedView(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsTrimmable(s[b])) ++b;
  while (e > b && IsTrimmable(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool IsBlank(std::u16string_view s) {
  for (char16_t c : s)
    if (!IsTrimmable(c)) return false;
  return true;
}

std::u16string LowerCase(std::u16string_view s) {
  std::u16string out(s);
#ifdef _WIN32
  // Empty strings skip the call; otherwise the system lowers the buffer in place.
  if (!out.empty()) CharLowerBuffW(reinterpret_cast<wchar_t*>(out.data()), static_cast<DWORD>(out.size()));
#else
  // Surrogate halves are left alone so pairs stay intact; other units go through towlower one at a
  // time.
  for (char16_t& c : out)
    if (c < 0xD800 || c > 0xDFFF) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
#endif
  return out;
}

std::u16string UpperCaseAscii(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// Accepts an optional sign and ASCII digits only. Empty text, a lone sign, any other character or
// a value outside int gives def.
int StrToIntDef(std::u16string_view s, int def) {
  if (s.empty()) return def;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == u'+' || s[0] == u'-') {
    negative = s[0] == u'-';
    i = 1;
  }
  if (i == s.size()) return def;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return def;
    v = v * 10 + (s[i] - u'0');
    // One above INT_MAX is allowed so that "-2147483648" parses; "2147483648" passes here and is
    // rejected after the sign is applied. Stopping here also keeps v from overflowing on long
    // digit strings.
    if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return def;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return def;
  return static_cast<int>(v);
}

std::u16string IntToStr(long long v) { return Latin1ToUtf16(std::to_string(v)); }

// Each %s takes the next argument, or nothing once the arguments run out. %% gives one percent
// sign, and any other % is copied as it is, including one at the very end.
std::u16string FormatText(std::u16string_view fmt, std::initializer_list<std::u16string_view> args) {
  std::u16string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == u'%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == u's') {
        if (arg != args.end()) out += *arg++;
        ++i;
        continue;
      }
      if (fmt[i + 1] == u'%') {
        out.push_back(u'%');
        ++i;
        continue;
      }
    }
    out.push_back(fmt[i]);
  }
  return out;
}

std::u16string NormalizeLineBreaks(std::u16string_view s) {
  // Text that already contains CRLF is returned unchanged.
  if (s.find(u"\r\n") != std::u16string_view::npos) return std::u16string(s);
  std::u16string_view from;
  // Only the first kind found, in the order LF-CR, lone CR, lone LF, is converted. With "a\rb\nc"
  // the CR becomes CRLF and the LF stays.
  if (s.find(u"\n\r") != std::u16string_view::npos)
    from = u"\n\r";
  else if (s.find(u'\r') != std::u16string_view::npos)
    from = u"\r";
  else if (s.find(u'\n') != std::u16string_view::npos)
    from = u"\n";
  else
    return std::u16string(s);
  std::u16string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, from.size()) == from) {
      out += u"\r\n";
      i += from.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

std::u16string RemoveInvalidFileNameChars(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    switch (c) {
      // These characters are dropped; the ellipsis becomes three dots and curly single quotes
      // become an apostrophe.
      case u'*': case u'?': case u'|': case u':': case u'/': case u'<': case u'"': case u'>':
        break;
      case u'\u2026':
        out += u"...";
        break;
      case u'\u2018': case u'\u2019':
        out.push_back(u'\'');
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool HasNonLatin1Chars(std::u16string_view s) {
  for (char16_t c : s)
    if (c > 255) return true;
  return false;
}

std::u16string FormatDuration(long long seconds) {
  if (seconds < 0) seconds = 0;
  // 3725 seconds gives "01:02:05". Under an hour the hours are left out, so 125 gives "02:05".
  long long h = seconds / 3600, m = (seconds % 3600) / 60, sec = seconds % 60;
  char buf[64];
  if (h == 0)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", m, sec);
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, m, sec);
  return Latin1ToUtf16(buf);
}

std::u16string FormatFileSize(std::int64_t size) {
#ifdef _WIN32
  wchar_t buf[64] = {};
  // Uses the shell's byte-size text, falling back to megabytes with two decimals if the call fails
  // or returns empty.
  if (StrFormatByteSizeW(size, buf, 64) && buf[0]) return std::u16string(reinterpret_cast<char16_t*>(buf));
  char fallback[64];
  std::snprintf(fallback, sizeof fallback, "%.2f MB", static_cast<double>(size) / 1048576.0);
  return Latin1ToUtf16(fallback);
#else
  // About three significant digits in the largest fitting unit, as the shell shows it.
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  if (size < 1024) return Latin1ToUtf16(std::to_string(size) + " bytes");
  double v = static_cast<double>(size);
  int u = -1;
  // Divides until the value is below 1024 or the exabyte unit is reached: 1536 bytes gives 1.5 and
  // "1.50 KB".
  while (v >= 1024.0 && u < 5) {
    v /= 1024.0;
    ++u;
  }
  char buf[64];
  // Truncate rather than round, so 1023.9 KB never shows as "1024 KB".
  if (v < 10)
    std::snprintf(buf, sizeof buf, "%.2f %s", static_cast<long long>(v * 100) / 100.0, units[u]);
  else if (v < 100)
    std::snprintf(buf, sizeof buf, "%.1f %s", static_cast<long long>(v * 10) / 10.0, units[u]);
  else
    std::snprintf(buf, sizeof buf, "%lld %s", static_cast<long long>(v), units[u]);
  return Latin1ToUtf16(buf);
#endif
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(4 * ((size + 2) / 3));
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters, six bits each, from the most
  // significant bits down.
  for (; i + 2 < size; i += 3) {
    std::uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  // A one-byte tail gives two characters and "==", a two-byte tail gives three and "="; an empty
  // input gives an empty string.
  if (size - i == 1) {
    std::uint32_t v = data[i] << 16;
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out += "==";
  } else if (size - i == 2) {
    std::uint32_t v = data[i] << 16 | data[i + 1] << 8;
    out.push_back(kBase64Alphabet[v >> 18]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kBase64Alphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

namespace {

// Base64 of either kind of text into out (room for Base64DecodedMax bytes).
template <class TChar>
std::size_t DecodeBase64(std::basic_string_view<TChar> s, std::uint8_t* out) {
  // Built once: every byte maps to -1 except the 64 alphabet characters, which map to their index.
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  std::uint8_t* const start = out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (TChar c : s) {
    const auto u = static_cast<std::make_unsigned_t<TChar>>(c);
    // Decoding stops at the first '='; characters outside the alphabet, such as line breaks, are
    // skipped.
    if (u == '=') break;
    const int v = u < 256 ? table[u] : -1;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Six bits arrive per character and a byte is written as soon as eight are held, so leftover
    // bits short of a byte are discarded: "QQ" gives one byte.
    if (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<std::uint8_t>((acc >> bits) & 0xFF);
    }
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace

TBytes Base64Decode(std::string_view s) {
  // Allocates the largest possible size, then shrinks to the bytes actually written.
  TBytes out(Base64DecodedMax(s.size()));
  out.resize(DecodeBase64(s, out.data()));
  return out;
}

std::size_t Base64DecodeTo(std::u16string_view s, std::uint8_t* out) { return DecodeBase64(s, out); }
std::size_t Base64DecodeTo(std::string_view s, std::uint8_t* out) { return DecodeBase64(s, out); }

// Only ASCII digits are kept; other Unicode digits are dropped.
std::u16string KeepDigits(std::u16string_view s) {
  std::u16string r;
  for (char16_t c : s)
    if (c >= u'0' && c <= u'9') r += c;
  return r;
}

}  // namespace quillora
