// The update check's rules: version files, addresses, the due rule and the
// two settings.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UnitUpdateCheck.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

TEST(UpdateCheck, VersionFiles) {
  struct Case {
    const char* Text;
    TVersionFileKind Kind;
    const char* Address;
  } cases[] = {
      {"Quillora\r\n220801\r\n0\r\nhttps://example.org/q.exe\r\nnotes", TVersionFileKind::NewerVersion,
       "https://example.org/q.exe"},
      {"\r\n  Quillora\n220900\n5\n  https://example.org/q.exe  \nx\r\n\r\n", TVersionFileKind::NewerVersion,
       "https://example.org/q.exe"},
      {"Quillora\r\n220800\r\n0\r\nhttps://example.org/q.exe\r\nnotes", TVersionFileKind::NoNewerVersion, ""},
      {"Quillora\r\nabc\r\n0\r\nhttps://example.org/q.exe\r\nnotes", TVersionFileKind::NoNewerVersion, ""},
      {"Quillora\r\n220801\r\n0\r\nhttps://example.org/q.exe", TVersionFileKind::Invalid, ""},  // four lines
      {"Quillora\r\n220801\r\n0\r\nhttps://example.org/q.exe\r\na\r\nb", TVersionFileKind::Invalid, ""},
      {"quillora\r\n220801\r\n0\r\nhttps://example.org/q.exe\r\nnotes", TVersionFileKind::Invalid, ""},
      // A newer version whose address we would not open.
      {"Quillora\r\n230000\r\n0\r\nhttp://example.org/q.exe\r\nnotes", TVersionFileKind::Invalid, ""},
      {"Quillora\r\n230000\r\n0\r\nfile:///C:/Windows/notepad.exe\r\nnotes", TVersionFileKind::Invalid, ""},
      {"Quillora\r\n230000\r\n0\r\nhttps://\r\nnotes", TVersionFileKind::Invalid, ""},
      {"<html><body>Sign in to the network</body></html>", TVersionFileKind::Invalid, ""},
  };
  // Each case checks the kind, the address given only for a newer version, and that some text was
  // seen; the cases place 220800 as not newer and 220801 as newer, accept LF alone, blank lines
  // around and spaces around each line, and need exactly five lines with a name in matching case.
  for (const auto& c : cases) {
    TVersionFileInfo info = EvaluateVersionFile(Utf8ToUtf16(c.Text));
    EXPECT_EQ(info.Kind, c.Kind) << c.Text;
    EXPECT_EQ(Utf16ToUtf8(info.DownloadAddress), c.Address) << c.Text;
    EXPECT_TRUE(info.AnyText);
  }
  // Text of only blanks and line breaks counts as no text at all.
  EXPECT_FALSE(EvaluateVersionFile(u" \r\n ").AnyText);
}

TEST(UpdateCheck, RepliesAsBytes) {
  const std::string good = "Quillora\r\n230000\r\n0\r\nhttps://example.org/q.exe\r\n\xE9t\xE9";
  EXPECT_EQ(EvaluateReply(Bytes(good), false).Kind, TVersionFileKind::NewerVersion);
  // A reply cut at the size limit is no version file, though text arrived.
  TVersionFileInfo cut = EvaluateReply(Bytes(good), true);
  EXPECT_EQ(cut.Kind, TVersionFileKind::Invalid);
  EXPECT_TRUE(cut.AnyText);
  // A UTF-8 byte order mark selects UTF-8 decoding, and the mark itself is not kept.
  EXPECT_EQ(DecodeVersionFile(Bytes("\xEF\xBB\xBFQ\xC3\xA9")), u"Qé");
  EXPECT_EQ(DecodeVersionFile(Bytes("Q\xE9")), u"Qé");  // the code page (windows-1252 here)
}

TEST(UpdateCheck, Addresses) {
  // The scheme is matched without regard to case, and a port, query and fragment are allowed.
  for (const char16_t* ok : {u"https://example.org/x", u"HTTPS://example.org", u"https://example.org:8443/a?b#c"})
    EXPECT_TRUE(IsAcceptedHttpsAddress(ok)) << Utf16ToUtf8(ok);
  // A host is required, and any blank, control character or backslash makes the address fail, as
  // does every other scheme.
  for (const char16_t* bad : {u"http://example.org/x", u"https://", u"https:///path", u"https://exa mple.org",
                              u"https://example.org/\x01", u"https://example.org\\x", u"javascript:alert(1)",
                              u"mailto:a@b.c", u"//example.org", u"https:example.org"})
    EXPECT_FALSE(IsAcceptedHttpsAddress(bad)) << Utf16ToUtf8(bad);
  // Plain http is accepted for update addresses only when the host is exactly a loopback name, not
  // a longer name that merely starts with one.
  EXPECT_TRUE(IsAcceptedUpdateAddress(u"http://127.0.0.1:8123/QuilloraVersion.txt"));
  EXPECT_TRUE(IsAcceptedUpdateAddress(u"http://localhost/QuilloraVersion.txt"));
  EXPECT_FALSE(IsAcceptedUpdateAddress(u"http://127.0.0.1.example.org/QuilloraVersion.txt"));
  EXPECT_FALSE(IsAcceptedUpdateAddress(u"http://example.org/QuilloraVersion.txt"));
  // Only a plain address containing "@" and no query part becomes a mailto address; anything else
  // gives an empty string.
  EXPECT_EQ(MailtoAddress(u"quillora@example.org"), u"mailto:quillora@example.org");
  EXPECT_EQ(MailtoAddress(u"a@b.c?subject=x"), u"");
  EXPECT_EQ(MailtoAddress(u"nobody"), u"");
}

TEST(UpdateCheck, MakerAddressesAreSettings) {
  TMemoryRegistry r;
  TMakerAddresses defaults;
  EXPECT_EQ(VersionFileUrl(LoadMakerAddresses(r)), defaults.UpdateServer + u"/QuilloraVersion.txt");
  EXPECT_TRUE(IsAcceptedHttpsAddress(defaults.UpdateServer));
  EXPECT_TRUE(IsAcceptedHttpsAddress(defaults.ProductPage));
  EXPECT_TRUE(IsAcceptedHttpsAddress(defaults.WindowsHandlersPage));
  r.WriteValue(TRegRoot::CurrentUser, kConfigKey, u"UpdateServer", TRegValue::Text(u"http://127.0.0.1:9/"));
  r.WriteValue(TRegRoot::CurrentUser, kConfigKey, u"ContactMail", TRegValue::Number(1));  // wrong type
  TMakerAddresses a = LoadMakerAddresses(r);
  // The file name is appended with a single separator even though the stored server ends with "/".
  EXPECT_EQ(VersionFileUrl(a), u"http://127.0.0.1:9/QuilloraVersion.txt");
  // A stored value of the wrong type falls back to the default.
  EXPECT_EQ(a.ContactMail, defaults.ContactMail);
}

TEST(UpdateCheck, DueRule) {
  const double today = EncodeDate(2026, 12, 13);
  // Dates are counted in whole days from a fixed day 0, and leap days are counted.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569);
  EXPECT_EQ(EncodeDate(2000, 3, 1) - EncodeDate(2000, 2, 28), 2);  // a leap year
  // A check is due once six or more days have passed, not at five; a last date of 0 means no check
  // yet, switching checks off means never due, and a last date ahead of today is not due.
  EXPECT_TRUE(IsUpdateCheckDue(true, EncodeDate(2026, 12, 7), today));    // 6 days
  EXPECT_FALSE(IsUpdateCheckDue(true, EncodeDate(2026, 12, 8), today));   // 5 days
  EXPECT_TRUE(IsUpdateCheckDue(true, 0, today));                          // never
  EXPECT_FALSE(IsUpdateCheckDue(false, 0, today));
  EXPECT_TRUE(IsUpdateCheckDue(true, today + 30, today) == false);        // a date ahead: not due
  const double now = TodayDate();
  // Today's date carries no fraction, so day differences stay whole.
  EXPECT_EQ(now, static_cast<double>(static_cast<long long>(now)));  // a date without time
}

TEST(UpdateCheck, Settings) {
  TMemoryRegistry r;
  // A missing value counts as on; only a number is read, so the text "0" is ignored and leaves the
  // setting on.
  EXPECT_TRUE(GetAutoUpdate(r));  // missing counts as true
  ASSERT_TRUE(SetAutoUpdate(r, false));
  EXPECT_EQ(r.ReadValue(TRegRoot::CurrentUser, kConfigKey, u"AutoUpdate"), TRegValue::Number(0));
  EXPECT_FALSE(GetAutoUpdate(r));
  r.WriteValue(TRegRoot::CurrentUser, kConfigKey, u"AutoUpdate", TRegValue::Text(u"0"));
  EXPECT_TRUE(GetAutoUpdate(r));

  EXPECT_EQ(GetLastCheckForUpdatesDate(r), 0);
  // The date is stored as 8 bytes of binary data, a raw IEEE double.
  ASSERT_TRUE(SetLastCheckForUpdatesDate(r, 46000));
  auto v = r.ReadValue(TRegRoot::CurrentUser, kConfigKey, u"LastCheckForUpdatesDate");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Type, TRegValueType::Binary);
  EXPECT_EQ(v->Binary, (TBytes{0, 0, 0, 0, 0, 0x76, 0xE6, 0x40}));  // 46000.0 as an IEEE double
  EXPECT_EQ(GetLastCheckForUpdatesDate(r), 46000);
  // Data of the wrong length, or bytes that decode to no number, read back as 0, the value for no
  // check yet.
  r.WriteValue(TRegRoot::CurrentUser, kConfigKey, u"LastCheckForUpdatesDate", TRegValue::Bytes({1, 2, 3}));
  EXPECT_EQ(GetLastCheckForUpdatesDate(r), 0);
  r.WriteValue(TRegRoot::CurrentUser, kConfigKey, u"LastCheckForUpdatesDate",
               TRegValue::Bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x7F}));  // not a number
  EXPECT_EQ(GetLastCheckForUpdatesDate(r), 0);
}
