// The update check's rules: where the maker's pages and update server are,
// what a version file must look like, which addresses may be opened, when
// the automatic check is due, and its two settings in the registry. The
// download itself and the questions it leads to live in app/win32.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vtnRegistry.h"
#include "vtnStringsUtils.h"

namespace quillora::app {

// The maker's addresses: settings with these defaults, each replaceable by
// a REG_SZ value of the same name under the Config key (HKEY_CURRENT_USER).
struct TMakerAddresses {
  std::u16string UpdateServer = u"https://www.veltrane.com";
  std::u16string ProductPage = u"https://www.veltrane.com/quillora/";
  std::u16string WindowsHandlersPage = u"https://www.veltrane.com/QuilloraAndWindows8.htm";
  std::u16string ContactMail = u"quillora@veltrane.com";
};
TMakerAddresses LoadMakerAddresses(IRegistry& registry);

inline constexpr char16_t kConfigKey[] = u"SOFTWARE\\Veltrane\\Quillora\\Config";
inline constexpr char16_t kAutoUpdateValue[] = u"AutoUpdate";
inline constexpr char16_t kLastCheckValue[] = u"LastCheckForUpdatesDate";
inline constexpr char16_t kVersionFilePath[] = u"/QuilloraVersion.txt";
inline constexpr char16_t kUpdateUserAgent[] = u"Internet Explorer 5.x";

// A version file announces a newer version from this number on.
inline constexpr int kNewerVersionFrom = 220801;
// A reply longer than this is not a version file.
inline constexpr std::size_t kMaxVersionFileSize = 64 * 1024;
// The automatic check runs when more days than this have passed.
inline constexpr double kDaysBetweenChecks = 5;

inline constexpr char16_t kMsgNewVersion[] = u"New Quillora version is available. Download it now?";
inline constexpr char16_t kMsgNoNewVersion[] = u"There is no new Quillora versions available.";
inline constexpr char16_t kMsgCannotConnect[] = u"Can't connect to Quillora server";

// The address of the version file on the update server.
std::u16string VersionFileUrl(const TMakerAddresses& addresses);

// An absolute https address with a host, without control characters or
// blanks: the only kind of download address or web page we open.
bool IsAcceptedHttpsAddress(std::u16string_view address);
// Where the version file may be fetched from: an https address, or plain
// http on the loopback address (127.0.0.1 or localhost, for testing).
bool IsAcceptedUpdateAddress(std::u16string_view address);
// "mailto:" and the address, or empty when it does not look like one.
std::u16string MailtoAddress(std::u16string_view mail);

// The bytes of a reply as text: UTF-8 after a UTF-8 byte order mark,
// otherwise the system's code page.
std::u16string DecodeVersionFile(const TBytes& bytes);

enum class TVersionFileKind { NewerVersion, NoNewerVersion, Invalid };
struct TVersionFileInfo {
  TVersionFileKind Kind = TVersionFileKind::Invalid;
  std::u16string DownloadAddress;  // for NewerVersion
  bool AnyText = false;            // some text arrived (the check counts as done)
};
// Judges a reply: after trimming it must have exactly five lines, the first
// "Quillora"; line 2 is the latest version, line 4 its download address,
// which must be an accepted https address when a newer version is
// announced (otherwise the file is invalid). tooLong: the reply was cut at
// kMaxVersionFileSize.
TVersionFileInfo EvaluateVersionFile(std::u16string_view text);
TVersionFileInfo EvaluateReply(const TBytes& body, bool tooLong);

// Dates are days since 30 December 1899 (local time), as the registry keeps them.
double EncodeDate(int year, int month, int day);
// Today's local date, without the time.
double TodayDate();
bool IsUpdateCheckDue(bool autoUpdate, double lastCheck, double today);

// AutoUpdate: missing, unreadable or not a REG_DWORD counts as true.
bool GetAutoUpdate(IRegistry& registry);
bool SetAutoUpdate(IRegistry& registry, bool value);
// LastCheckForUpdatesDate: 0 when missing or not 8 bytes of REG_BINARY
// holding a finite number.
double GetLastCheckForUpdatesDate(IRegistry& registry);
bool SetLastCheckForUpdatesDate(IRegistry& registry, double date);

}  // namespace quillora::app
