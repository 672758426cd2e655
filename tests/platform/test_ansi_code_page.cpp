// The single-byte code page conversions of the ID3v1 and other single-byte tag texts.
#include <gtest/gtest.h>

#include "vtnAnsiCodePage.h"

using namespace quillora;

class AnsiCodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAnsiCodePage(FSaved); }
  unsigned FSaved = GetAnsiCodePage();
};

TEST_F(AnsiCodePageTest, Windows1252) {
  SetAnsiCodePage(1252);
  EXPECT_EQ(AnsiToUnicode("Caf\xe9 \x80 \x85"), u"Caf\u00e9 \u20ac \u2026");
  EXPECT_EQ(UnicodeToAnsi(u"Caf\u00e9 \u20ac \u6708"), "Caf\xe9 \x80 ?");
}

TEST_F(AnsiCodePageTest, GbkNeverSplitsACharacterWhenCut) {
  SetAnsiCodePage(936);
  std::u16string moon = u"\u6708\u4eae\u4ee3\u8868\u6211\u7684\u5fc3";  // 7 characters, 14 bytes
  std::string gbk = UnicodeToAnsi(moon);
  ASSERT_EQ(gbk.size(), 14u);
  EXPECT_EQ(gbk.substr(0, 2), "\xd4\xc2");
  EXPECT_EQ(AnsiToUnicode(gbk), moon);
  // "a" and then two-byte characters: 30 bytes would end inside a character.
  std::u16string long_title = u"a" + moon + moon + moon;
  std::string cut = UnicodeToAnsi(long_title, 30);
  EXPECT_EQ(cut.size(), 29u);
  EXPECT_EQ(AnsiToUnicode(cut), long_title.substr(0, 15));
  EXPECT_EQ(UnicodeToAnsi(u"ab", 1), "a");
}
