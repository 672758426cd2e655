// What the quillora tool prints for a record: the JSON line scripts depend
// on, and the readable listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "CliFormat.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora::cli {
namespace {

TFileTagData FilledRecord() {
  TFileTagData t;
  ClearTagData(t);
  t.TagExists = true;
  t.Title = u"\u4E2D\u6587 \U0001F600";          // CJK and a surrogate pair
  // The literal is split after \x01 because a hex escape would otherwise also take the following
  // 'e' as one of its digits.
  t.Comment = u"a\r\nb\"c\\d\x01" u"e\x1F";     // line break, quote, backslash, controls
  t.Artist = std::u16string(u"x") + char16_t(0xD800) + u"y";  // a lone surrogate
  // A low surrogate at the very end of the text is the other lone case: nothing follows it to pair
  // with, and the JSON test expects U+FFFD here as well as for Artist.
  t.Album = std::u16string(u"z") + char16_t(0xDC00);
  t.Rating = 3;
  t.Podcast = true;
  t.VideoKind = 10;
  t.FileProperties.Channels = u"joint stereo";
  t.FileProperties.Duration = 205;
  t.FileProperties.Bitrate = 320;
  t.FileProperties.IsVBR = true;
  t.FileProperties.Samplerate = 44100;
  t.FileProperties.FileSize = 5000000000LL;  // beyond 32 bits
  t.FileProperties.BitDepth = 16;
  t.FileProperties.TagVersion = u"ID3v2.3";
  // The aggregate follows the member order IsExists, ImageType, FileSize, Width, Heigth, as the
  // JSON fragment in the next test shows with true, citPng, 1234, 600 and 400.
  t.CoverImageProperties = {true, citPng, 1234, 600, 400};
  t.Sorting.Artist = u"Beatles, The";
  return t;
}

TEST(CliJson, TextsAreUtf8WithEverythingEscapedThatJsonRequires) {
  // The third argument is the error text; std::nullopt means no error, and the JSON shows it as
  // null.
  std::string json = TagDataToJson(u"f.mp3", true, std::nullopt, FilledRecord());
  EXPECT_NE(json.find("\"Title\":\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\""), std::string::npos) << json;
  EXPECT_NE(json.find(R"("Comment":"a\u000d\u000ab\"c\\d\u0001e\u001f")"), std::string::npos) << json;
  // Lone surrogates (high and low) become U+FFFD, never invalid UTF-8.
  EXPECT_NE(json.find("\"Artist\":\"x\xEF\xBF\xBDy\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"Album\":\"z\xEF\xBF\xBD\""), std::string::npos) << json;
  // Every line break inside a text is escaped, so the output holds no raw CR or LF and each record
  // stays on one line.
  EXPECT_EQ(json.find('\n'), std::string::npos) << "one object, one line";
  EXPECT_EQ(json.find('\r'), std::string::npos);
}

TEST(CliJson, NumbersFlagsAndNestedObjectsKeepTheirTypes) {
  std::string json = TagDataToJson(u"f.mp3", true, std::nullopt, FilledRecord());
  // rfind(prefix, 0) returns 0 only when json begins with the prefix. This fixes the order: file,
  // ok, error, then the record's own fields starting with TagExists.
  EXPECT_EQ(json.rfind("{\"file\":\"f.mp3\",\"ok\":true,\"error\":null,\"TagExists\":true,"
                       "\"PartOfACompilation\":false,\"Artist\":",
                       0),
            0u)
      << json;
  // Each fragment must appear word for word. FileSize 5000000000 shows the 64-bit size is not cut
  // to 32 bits. The cover type is written by its enum name, numbers stay unquoted, and the groups
  // are nested objects.
  for (const char* fragment : {
           "\"Rating\":3,",
           "\"Podcast\":true,",
           "\"VideoKind\":10,",
           "\"FileProperties\":{\"Channels\":\"joint stereo\",\"Duration\":205,\"Bitrate\":320,\"IsVBR\":true,"
           "\"Samplerate\":44100,\"FileSize\":5000000000,\"Encoder\":\"\",\"BitDepth\":16,"
           "\"AdditionalPropertyName\":\"\",\"AdditionalPropertyData\":\"\",\"TagVersion\":\"ID3v2.3\"},",
           "\"CoverImageProperties\":{\"IsExists\":true,\"ImageType\":\"citPng\",\"FileSize\":1234,"
           "\"Width\":600,\"Heigth\":400},",
       })
    EXPECT_NE(json.find(fragment), std::string::npos) << fragment << "\n" << json;
  // The last top-level field, then the three groups, Sorting closing the object.
  EXPECT_NE(json.find("\"InitialKey\":\"\",\"FileProperties\":{"), std::string::npos) << json;
  // Sorting must be the last group: its closing brace is followed directly by the brace that
  // closes the whole object.
  const std::string tail =
      "\"Sorting\":{\"Title\":\"\",\"Artist\":\"Beatles, The\",\"AlbumArtist\":\"\",\"Album\":\"\","
      "\"Composer\":\"\",\"Show\":\"\"}}";
  // Checked first so that json.size() - tail.size() cannot wrap around when the output is too
  // short.
  ASSERT_GE(json.size(), tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
}

TEST(CliJson, FailedFileCarriesTheMessageAndACleanRecord) {
  TFileTagData t;
  ClearTagData(t);
  // A failed file gives ok false and the error text instead of null. That text holds quotes and CR
  // LF, which are escaped the same way as record texts, and the CJK file name is written as UTF-8.
  std::string json = TagDataToJson(u"\u6B4C.flac", false, u"Cannot open file \"\u6B4C.flac\".\r\nGone", t);
  EXPECT_EQ(json.rfind("{\"file\":\"\xE6\xAD\x8C.flac\",\"ok\":false,"
                       "\"error\":\"Cannot open file \\\"\xE6\xAD\x8C.flac\\\".\\u000d\\u000aGone\",",
                       0),
            0u)
      << json;
  // Even a cleared record lists the cover type, by the name citUnknown.
  EXPECT_NE(json.find("\"ImageType\":\"citUnknown\""), std::string::npos) << json;
}

// Messages of the library may span lines (CR LF mostly); the tool prints
// each on one line.
TEST(CliMessages, OneLineJoinsTheLinesOfAMessage) {
  // Each case pairs an input with what OneLine must return. Runs of CR, LF, spaces and tabs
  // collapse into one space, and both ends are trimmed. For example, "first \r\n\r\n  second"
  // becomes "first second", and a text made only of breaks becomes empty.
  struct {
    const char16_t* In;
    const char16_t* Out;
  } cases[] = {
      {u"Damaged item list atom.", u"Damaged item list atom."},
      {u"Error in OGG frame - bad file!\r\n\u6B4C.ogg", u"Error in OGG frame - bad file! \u6B4C.ogg"},
      {u"first \r\n\r\n  second\nthird\rfourth\r\n", u"first second third fourth"},
      {u"  \t padded\t ", u"padded"},
      {u"\r\n", u""},
      {u"", u""},
  };
  // On failure the input is printed as UTF-8 so the case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.In), c.Out) << Utf16ToUtf8(c.In);
}

// getline splits at '\n' only. A final newline adds no empty last entry, and a CR would stay at
// the end of its line.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CliListing, ShowsNonEmptyFieldsAlignedWithLinesContinuedUnderTheValue) {
  TFileTagData t;
  ClearTagData(t);
  t.Title = u"Song";
  // The lyrics mix CR LF with a lone LF and end in a break. The listing must show exactly three
  // lines of them, with no empty fourth.
  t.Lyrics = u"first\r\nsecond\nthird\r\n";
  t.Rating = 4;
  t.Podcast = true;
  // ESC is a control character. The listing must replace it with U+FFFD so that the rest of the
  // escape sequence is printed as plain text.
  t.Genre = u"bad\x1b[2Jgenre";
  t.Sorting.Artist = u"Sorted";
  t.FileProperties.Duration = 205;
  t.FileProperties.Bitrate = 320;
  t.FileProperties.IsVBR = true;
  t.FileProperties.FileSize = 4456448;
  t.CoverImageProperties = {true, citJpeg, 2048, 600, 500};

  // The first line is the file name alone, as UTF-8, folder part included.
  std::string listing = TagDataListing(u"dir/\u6B4C.mp3", t);
  auto lines = Lines(listing);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "dir/\xE6\xAD\x8C.mp3");
  EXPECT_EQ(listing.back(), '\n');

  // Every "Label:" line has its value at one column; continuation lines too.
  std::size_t column = std::string::npos;
  std::vector<std::string> values;
  // Every line after the name must start with two spaces. If the third character is also a space,
  // the line continues the field above; otherwise the label runs up to the colon. The value starts
  // at the first non-space after the colon (or after the indent), and the first line found fixes
  // the column all others must share.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_EQ(line.rfind("  ", 0), 0u) << line;
    std::size_t colon = line.find(':');
    bool continuation = line[2] == ' ';
    std::size_t start = continuation ? line.find_first_not_of(' ') : line.find_first_not_of(' ', colon + 1);
    if (column == std::string::npos) column = start;
    EXPECT_EQ(start, column) << "misaligned: " << line;
    // Each line is turned into "Label=value" or "+value", so that it can be compared with the
    // expected strings below.
    std::string value = continuation ? std::string("+") : line.substr(2, colon - 2) + "=";
    value += line.substr(start);
    values.push_back(value);
  }

  // The expected texts come from the same formatters the listing uses, so this test does not
  // depend on their exact layout.
  const std::string duration = Utf16ToUtf8(FormatDuration(205));
  const std::string size = Utf16ToUtf8(FormatFileSize(4456448));
  const std::string coverSize = Utf16ToUtf8(FormatFileSize(2048));
  // Fields left empty, such as Artist, must not appear at all. The count check below makes sure
  // nothing beyond this list is printed.
  const std::vector<std::string> expected = {
      "Genre=bad\xEF\xBF\xBD[2Jgenre",  // no terminal escape gets through
      "Lyrics=first", "+second", "+third",
      "Rating=4",
      "Title=Song",
      "Podcast=yes",
      "Sorting.Artist=Sorted",
      "Duration=" + duration,
      "Bitrate=320 kbit/s (VBR)",
      "FileSize=" + size,
      "Cover=JPEG, 600 x 500, " + coverSize,
  };
  // Record order decides the order of the tag fields: compare as sets of
  // lines that must appear, each continuation right after its first line.
  for (const auto& e : expected) EXPECT_NE(std::find(values.begin(), values.end(), e), values.end()) << e << "\n" << listing;
  EXPECT_EQ(values.size(), expected.size()) << listing;
  // If "Lyrics=first" is missing, lyrics equals values.size() and the ASSERT stops the test before
  // the indexes below are read out of range.
  std::size_t lyrics = std::find(values.begin(), values.end(), "Lyrics=first") - values.begin();
  ASSERT_LE(lyrics + 3, values.size());
  EXPECT_EQ(values[lyrics + 1], "+second");
  EXPECT_EQ(values[lyrics + 2], "+third");
}

TEST(CliListing, AnEmptyRecordListsOnlyTheFileName) {
  TFileTagData t;
  ClearTagData(t);
  // For a cleared record the output is the name and one newline, with no field lines at all.
  EXPECT_EQ(TagDataListing(u"a.mp3", t), "a.mp3\n");
}

}  // namespace
}  // namespace quillora::cli
