/*
 * Reads the maker's addresses and the two update settings from the Config key under
 * HKEY_CURRENT_USER, checks which addresses may be fetched or opened, and judges the version file
 * a server returns. VersionFileUrl builds the address to fetch. The reply's bytes go through
 * EvaluateReply, which decodes them with DecodeVersionFile and judges the text with
 * EvaluateVersionFile. For the automatic check, TodayDate and the stored LastCheckForUpdatesDate
 * feed IsUpdateCheckDue. That date is kept in the registry as the eight little-endian bytes of a
 * double.
 */
#include "UnitUpdateCheck.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "vtnAnsiCodePage.h"

namespace quillora::app {

namespace {

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && SameTextAscii(s.substr(0, prefix.size()), prefix);
}

// Any space, control character, DEL or backslash anywhere in the text makes the address
// unaccepted.
bool HasControlOrBlank(std::u16string_view s) {
  for (char16_t c : s)
    if (c <= 0x20 || c == 0x7F || c == u'\\') return true;
  return false;
}

// The part after "scheme://" up to the path, query or fragment.
std::u16string_view Authority(std::u16string_view rest) { return rest.substr(0, rest.find_first_of(u"/?#")); }

// A CR LF pair ends one line, and a lone CR or LF also ends one; empty lines are kept, so
// "a\r\n\r\nb" gives three lines ("a", "", "b"), and that matters for the five-line count.
std::vector<std::u16string> SplitLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  std::u16string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += c;
    }
  }
  // A last line without a line end is kept only when it is not empty.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

// Each default is replaced only by a string value that is not blank, and that value is trimmed; a
// missing value or one of another type keeps the default.
TMakerAddresses LoadMakerAddresses(IRegistry& registry) {
  TMakerAddresses addresses;
  const std::pair<const char16_t*, std::u16string*> settings[] = {
      {u"UpdateServer", &addresses.UpdateServer},
      {u"ProductPage", &addresses.ProductPage},
      {u"WindowsHandlersPage", &addresses.WindowsHandlersPage},
      {u"ContactMail", &addresses.ContactMail},
  };
  for (const auto& [name, target] : settings) {
    auto v = registry.ReadValue(TRegRoot::CurrentUser, kConfigKey, name);
    if (v && v->Type == TRegValueType::String && !IsBlank(v->String)) *target = Trim(v->String);
  }
  return addresses;
}

// Trailing slashes are stripped so the path, which starts with a slash, is not doubled; an empty
// server setting yields the bare path.
std::u16string VersionFileUrl(const TMakerAddresses& addresses) {
  std::u16string server = addresses.UpdateServer;
  while (!server.empty() && server.back() == u'/') server.pop_back();
  return server + kVersionFilePath;
}

bool IsAcceptedHttpsAddress(std::u16string_view address) {
  if (!StartsWithNoCase(address, u"https://") || HasControlOrBlank(address)) return false;
  const std::u16string_view authority = Authority(address.substr(8));
  return !authority.empty() && authority[0] != u':' && authority[0] != u'@';
}

bool IsAcceptedUpdateAddress(std::u16string_view address) {
  if (IsAcceptedHttpsAddress(address)) return true;
  if (!StartsWithNoCase(address, u"http://") || HasControlOrBlank(address)) return false;
  const std::u16string_view authority = Authority(address.substr(7));
  for (std::u16string_view host : {std::u16string_view(u"127.0.0.1"), std::u16string_view(u"localhost")}) {
    // The loopback name must end the host part or be followed by ':', so "localhost:8080" passes
    // while "localhostx" or "localhost@x" fail.
    if (StartsWithNoCase(authority, host) && (authority.size() == host.size() || authority[host.size()] == u':'))
      return true;
  }
  return false;
}

std::u16string MailtoAddress(std::u16string_view mail) {
  // Requires an '@' and rejects '?', '&', ':' and '/', so the result carries one plain address
  // with no extra mailto fields.
  if (mail.empty() || HasControlOrBlank(mail) || mail.find(u'@') == std::u16string_view::npos ||
      mail.find_first_of(u"?&:/") != std::u16string_view::npos)
    return u"";
  return u"mailto:" + std::u16string(mail);
}

std::u16string DecodeVersionFile(const TBytes& bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3));
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TVersionFileInfo EvaluateVersionFile(std::u16string_view text) {
  TVersionFileInfo info;
  const std::u16string trimmed = Trim(text);
  // AnyText is set before any shape check, so even an invalid file marks the check as done.
  info.AnyText = !trimmed.empty();
  const std::vector<std::u16string> lines = SplitLines(trimmed);
  if (lines.size() != 5 || lines[0] != u"Quillora") return info;
  if (StrToIntDef(Trim(lines[1]), 0) < kNewerVersionFrom) {
    info.Kind = TVersionFileKind::NoNewerVersion;
    return info;
  }
  const std::u16string address = Trim(lines[3]);
  if (!IsAcceptedHttpsAddress(address)) return info;  // nothing we would open
  info.Kind = TVersionFileKind::NewerVersion;
  info.DownloadAddress = address;
  return info;
}

TVersionFileInfo EvaluateReply(const TBytes& body, bool tooLong) {
  TVersionFileInfo info = EvaluateVersionFile(DecodeVersionFile(body));
  // A cut reply is always Invalid, but it keeps the AnyText of what did arrive.
  if (tooLong) {
    info.Kind = TVersionFileKind::Invalid;
    info.DownloadAddress.clear();
  }
  return info;
}

double EncodeDate(int year, int month, int day) {
  // Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
  const int y = year - (month <= 2 ? 1 : 0);
  // Years are counted from March so the leap day falls last; era is a 400-year block of 146097
  // days, and subtracting 399 makes the division round down for negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long long days1970 = static_cast<long long>(era) * 146097 + doe - 719468;
  return static_cast<double>(days1970 + 25569);  // 1899-12-30 is 25569 days before 1970-01-01
}

double TodayDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

bool IsUpdateCheckDue(bool autoUpdate, double lastCheck, double today) {
  if (!autoUpdate) return false;
  // A lastCheck of 0 means never checked. The test is strictly greater: checked on day d, the
  // check is not due on d+5 and is due on d+6; a lastCheck later than today is never due.
  return lastCheck == 0 || today - lastCheck > kDaysBetweenChecks;
}

bool GetAutoUpdate(IRegistry& registry) {
  auto v = registry.ReadValue(TRegRoot::CurrentUser, kConfigKey, kAutoUpdateValue);
  if (!v || v->Type != TRegValueType::DWord) return true;
  return v->DWord != 0;
}

bool SetAutoUpdate(IRegistry& registry, bool value) {
  return registry.WriteValue(TRegRoot::CurrentUser, kConfigKey, kAutoUpdateValue, TRegValue::Number(value ? 1 : 0));
}

double GetLastCheckForUpdatesDate(IRegistry& registry) {
  auto v = registry.ReadValue(TRegRoot::CurrentUser, kConfigKey, kLastCheckValue);
  if (!v || v->Type != TRegValueType::Binary || v->Binary.size() != 8) return 0;
  std::uint64_t bits = 0;
  // The bytes are little-endian: byte 7 is shifted in first and byte 0 ends lowest, and memcpy
  // reinterprets the 64 bits as the double.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | v->Binary[i];
  double date;
  std::memcpy(&date, &bits, sizeof date);
  return std::isfinite(date) ? date : 0;
}

bool SetLastCheckForUpdatesDate(IRegistry& registry, double date) {
  std::uint64_t bits;
  std::memcpy(&bits, &date, sizeof bits);
  TBytes bytes(8);
  // The lowest byte is written first, the inverse of GetLastCheckForUpdatesDate, so a stored date
  // reads back unchanged.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return registry.WriteValue(TRegRoot::CurrentUser, kConfigKey, kLastCheckValue, TRegValue::Bytes(std::move(bytes)));
}

}  // namespace quillora::app
