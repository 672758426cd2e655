// The record, its settings and the text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>

#include "TestSupport.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

using namespace quillora;

// The fields are set first so that clearing is seen to reset strings, numbers, the nested Sorting
// and FileProperties groups, and the cover.
TEST(TagRecord, ClearResetsEverythingToEmpty) {
  TFileTagData d;
  d.Title = u"x";
  d.Rating = 4;
  d.Sorting.Show = u"show";
  d.FileProperties.FileSize = 99;
  d.CoverImageProperties = {true, citJpeg, 10, 20, 30};
  ClearTagData(d);
  EXPECT_EQ(d.Title, u"");
  EXPECT_EQ(d.Rating, 0);
  EXPECT_EQ(d.Sorting.Show, u"");
  EXPECT_EQ(d.FileProperties.FileSize, 0);
  EXPECT_FALSE(d.CoverImageProperties.IsExists);
  EXPECT_EQ(d.CoverImageProperties.ImageType, citUnknown);
  // The numeric value of citUnknown is pinned to 4 as well, for any code that stores the type as a
  // number.
  EXPECT_EQ(static_cast<int>(d.CoverImageProperties.ImageType), 4);
}

TEST(TagRecord, RatingLabelsFromOneStarToUnrated) {
  // Each label, the last one included, is followed by CR LF.
  EXPECT_EQ(GetRatingLabels(), u"1 Star\r\n2 Stars\r\n3 Stars\r\n4 Stars\r\n5 Stars\r\nUnrated\r\n");
}

TEST(TagRecord, VideoKindCaptions) {
  // Only codes 0, 1, 2, 5, 6, 9, 10, 11 and 14 have captions. The gaps between them, negative
  // codes and codes above 14 all give "Unknown".
  const std::pair<int, const char16_t*> cases[] = {
      {0, u"Movie"},         {1, u"Normal"},      {2, u"Audiobook"},       {5, u"Whacked Bookmark"},
      {6, u"Music Video"},   {9, u"Short Film"},  {10, u"TV Show"},        {11, u"Booklet"},
      {14, u"Ringtone"},     {3, u"Unknown"},     {4, u"Unknown"},         {7, u"Unknown"},
      {8, u"Unknown"},       {12, u"Unknown"},    {13, u"Unknown"},        {15, u"Unknown"},
      {-1, u"Unknown"},      {255, u"Unknown"}};
  for (auto [code, caption] : cases) EXPECT_EQ(VideoKindCaption(code), caption) << code;
}

TEST(TagRecord, BareNumberOfTrackTexts) {
  // BareNumber reads the part before '/', trimmed: " 4 /10" gives 4. An empty part gives 0, as in
  // "/12", and trailing junk such as "4a" makes the whole text give 0 rather than 4.
  const std::pair<const char16_t*, int> cases[] = {
      {u"3/12", 3}, {u"/12", 0}, {u" 7 ", 7}, {u"7", 7}, {u"", 0}, {u"abc", 0}, {u" 4 /10", 4}, {u"4a", 0}};
  for (auto [text, n] : cases) EXPECT_EQ(BareNumber(text), n) << Utf16ToUtf8(text);
}

TEST(TagRecord, FieldTableCoversTheRecordAndFindsNamesIgnoringCase) {
  TFileTagData d;
  const TFieldInfo* f = FindTagDataField("sorting.artist");
  ASSERT_NE(f, nullptr);
  *static_cast<std::u16string*>(f->Address(d)) = u"Beatles, The";
  EXPECT_EQ(d.Sorting.Artist, u"Beatles, The");
  ASSERT_NE(FindTagDataField("InitialKey"), nullptr);
  ASSERT_NE(FindTagDataField("CoverImageProperties.Heigth"), nullptr);
  EXPECT_EQ(FindTagDataField("NoSuchField"), nullptr);
  // Every field points into the record, none twice.
  std::set<void*> seen;
  for (const auto& field : TagDataFields()) {
    void* p = field.Address(d);
    // The address must lie within the bytes of d, that is from &d up to but not including &d + 1.
    EXPECT_GE(static_cast<char*>(p), reinterpret_cast<char*>(&d));
    EXPECT_LT(static_cast<char*>(p), reinterpret_cast<char*>(&d + 1));
    EXPECT_TRUE(seen.insert(p).second) << field.Name;
    // Reading and setting reach the same field.
    EXPECT_EQ(field.ConstAddress(static_cast<const TFileTagData&>(d)), p) << field.Name;
  }
}

TEST(TextHelpers, NormalizeLineBreaks) {
  // As the cases show: a text that already has CR LF is left as it is. Otherwise LF CR pairs
  // become CR LF and a lone LF beside them is kept. Failing both, each lone LF or CR becomes CR
  // LF.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"a\nb\nc", u"a\r\nb\r\nc"},       // lone LF
      {u"a\r\nb\nc", u"a\r\nb\nc"},       // already has CR LF: unchanged, lone LF kept
      {u"a\rb", u"a\r\nb"},               // lone CR
      {u"a\n\rb\n\rc", u"a\r\nb\r\nc"},   // LF CR pairs
      {u"a\n\rb\nc", u"a\r\nb\nc"},       // LF CR pairs win over lone LF
      {u"plain", u"plain"},
      {u"", u""}};
  for (auto [in, out] : cases) EXPECT_EQ(NormalizeLineBreaks(in), out) << Utf16ToUtf8(in);
}

TEST(TextHelpers, RemoveInvalidFileNameChars) {
  // The characters / : ? * < > " | are dropped with nothing in their place, and spaces stay. A
  // backslash is kept, as the third case shows.
  EXPECT_EQ(RemoveInvalidFileNameChars(u"AC/DC: Who? *live* <x> \"q\" |p|"), u"ACDC Who live x q p");
  // Typographic apostrophes, quotes and the ellipsis are replaced by their ASCII forms, the
  // ellipsis by three dots.
  EXPECT_EQ(RemoveInvalidFileNameChars(u"Don\u2019t \u2018x\u2019 Stop\u2026"), u"Don't 'x' Stop...");
  EXPECT_EQ(RemoveInvalidFileNameChars(u"Album\\01 Song"), u"Album\\01 Song");
}

TEST(TextHelpers, FormatDuration) {
  // Below an hour the form is mm:ss; from 3600 on it is hh:mm:ss. Hours are not capped at two
  // digits, so 360000 s gives 100:00:00. For example, 3725 s is 1 h, 2 min and 5 s, written
  // 01:02:05.
  const std::pair<long long, const char16_t*> cases[] = {
      {0, u"00:00"}, {59, u"00:59"}, {65, u"01:05"}, {3600, u"01:00:00"},
      {3725, u"01:02:05"}, {36000, u"10:00:00"}, {360000, u"100:00:00"}};
  for (auto [s, text] : cases) EXPECT_EQ(FormatDuration(s), text) << s;
}

TEST(TextHelpers, FormatFileSizeHasAUnit) {
  // Only the unit and a leading digit are checked, not the exact layout. 5 * 1048576 + 300000
  // bytes is a little over 5 MB.
  EXPECT_NE(FormatFileSize(0), u"");
  std::string mb = Utf16ToUtf8(FormatFileSize(5 * 1048576 + 300000));
  EXPECT_NE(mb.find("MB"), std::string::npos) << mb;
  EXPECT_NE(mb.find('5'), std::string::npos) << mb;
  std::string gb = Utf16ToUtf8(FormatFileSize(3LL * 1024 * 1048576));
  EXPECT_NE(gb.find("GB"), std::string::npos) << gb;
}

TEST(TextHelpers, NonLatin1AndTrimming) {
  EXPECT_FALSE(HasNonLatin1Chars(u"Caf\u00e9 \u00ff"));
  EXPECT_TRUE(HasNonLatin1Chars(u"x\u0100"));
  EXPECT_TRUE(HasNonLatin1Chars(u"\u6708"));
  EXPECT_EQ(Trim(u"\t\r\n x y \x01\x00"), u"x y");
  // The length 7 is passed so that the NUL becomes part of the string; building it from the bare
  // pointer would stop at the NUL.
  EXPECT_TRUE(IsBlank(std::u16string(u"  \t\r\n\x00 ", 7)));
  EXPECT_FALSE(IsBlank(u" a "));
}

TEST(TextHelpers, Utf8RoundTripAndMalformedInput) {
  std::u16string text = u"Caf\u00e9 \u6708\u4eae \U0001F3B5";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  EXPECT_EQ(Utf16ToUtf8(u"\u00e9"), "\xc3\xa9");
  // Truncated sequence, overlong form, stray continuation byte, encoded surrogate.
  EXPECT_EQ(Utf8ToUtf16("a\xe6\x9c"), u"a\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\x80z"), u"\uFFFDz");
  EXPECT_EQ(Utf8ToUtf16("\xed\xa0\x80"), u"\uFFFD");
  // A lone surrogate is not written as invalid UTF-8.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

TEST(TextHelpers, Utf16BytesBothOrders) {
  // The odd last byte of le forms no character: only whole byte pairs are read.
  const std::uint8_t le[] = {0x41, 0x00, 0x08, 0x67, 0x01};
  const std::uint8_t be[] = {0x00, 0x41, 0x67, 0x08};
  EXPECT_EQ(Utf16FromBytes(le, sizeof le, false), u"A\u6708");
  EXPECT_EQ(Utf16FromBytes(be, sizeof be, true), u"A\u6708");
  EXPECT_EQ(Utf16ToBytes(u"A\u6708", true), std::string("\x00\x41\x67\x08", 4));
}

TEST(TextHelpers, Base64KnownVectorsAndRoundTrip) {
  // With one byte left over, the encoding ends in two '='; with two bytes left over, in one.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : vectors) {
    TBytes bytes(plain, plain + std::strlen(plain));
    EXPECT_EQ(Base64Encode(bytes), encoded);
    EXPECT_EQ(Base64Decode(encoded), bytes);
  }
  TBytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string enc = Base64Encode(all);
  // Every started 3-byte group gives 4 characters. 256 bytes make 86 groups, so the encoding is
  // 344 characters long.
  EXPECT_EQ(enc.size(), 4 * ((all.size() + 2) / 3));
  EXPECT_EQ(Base64Decode(enc), all);
  // CR LF inside the encoded text is skipped when decoding.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), test::Bytes("foobar"));
}

TEST(TextHelpers, NumbersAndFormatting) {
  EXPECT_EQ(StrToIntDef(u"42", -1), 42);
  EXPECT_EQ(StrToIntDef(u"-7", 0), -7);
  // A leading space is not trimmed, so the default comes back. A number beyond the int range, or a
  // lone minus sign, also gives the default.
  EXPECT_EQ(StrToIntDef(u" 7", -1), -1);
  EXPECT_EQ(StrToIntDef(u"99999999999", -1), -1);
  EXPECT_EQ(StrToIntDef(u"-", -1), -1);
  // Each %s takes the next argument in order, and %% gives a single %.
  EXPECT_EQ(FormatText(u"Error: %s in %s (100%%)", {u"x", u"y"}), u"Error: x in y (100%)");
}
