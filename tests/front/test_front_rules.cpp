// The library-wide rules of the front that are plain functions.
#include <gtest/gtest.h>

#include "vtnMusicFilesLibrary.h"
#include "vtnStringsUtils.h"

using namespace quillora;

TEST(FrontRules, YearTrimming) {
  // Each pair is input and expected result: dates like "2009-11-20" shrink to "2009", while
  // "2009-1", "11-2009" and empty input stay as given.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"2009-11", u"2009"}, {u"2009-11-20", u"2009"}, {u"2009-11-20T10:00", u"2009"},
      {u"2009-1", u"2009-1"}, {u"2009-11T", u"2009-11T"}, {u"11-2009", u"11-2009"}, {u"2009", u"2009"},
      {u"", u""}, {u"abcd-11", u"abcd-11"}};
  for (auto [in, out] : cases) {
    std::u16string year = in;
    // Trims the string in place, so the copy above is what gets checked.
    TrimYearToFourDigits(year);
    // Prints the input as UTF-8 so a failure shows which case broke.
    EXPECT_EQ(year, out) << Utf16ToUtf8(in);
  }
}
