// The ID3v1 tag at the end of a file.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "vtnAnsiCodePage.h"
#include "vtnTagID3v1.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// A raw 128-byte tag with the given fields.
TBytes RawTag(std::string title, std::string comment30, std::uint8_t genre, std::string year = "1999") {
  // Starts from 128 zero bytes so that artist, album and any field left short read as empty; puts
  // the marker at 0, the title at 3, the year at 93, the comment at 97 and the genre byte at 127,
  // and cuts longer text to the field's width.
  TBytes t(128, 0);
  std::memcpy(t.data(), "TAG", 3);
  std::memcpy(t.data() + 3, title.data(), std::min<std::size_t>(title.size(), 30));
  std::memcpy(t.data() + 93, year.data(), std::min<std::size_t>(year.size(), 4));
  std::memcpy(t.data() + 97, comment30.data(), std::min<std::size_t>(comment30.size(), 30));
  t[127] = genre;
  return t;
}

// Puts a few bytes in front of the tag, so the tag is the last 128 bytes of a longer file, where
// the reader looks for it.
TBytes WithAudio(const TBytes& tag) {
  TBytes file = Bytes("\xff\xfb\x90\x00 audio frames");
  file.insert(file.end(), tag.begin(), tag.end());
  return file;
}

// The code page is read when the fixture is built and set back in TearDown, so a test that changes
// it leaves the next test with the one it started with.
class ID3v1Test : public ::testing::Test {
 protected:
  void TearDown() override { SetAnsiCodePage(FSavedCodePage); }
  // Every call writes the same song.mp3 in the test's directory, replacing what an earlier call
  // wrote.
  fs::path File(const TBytes& content) {
    fs::path p = FDir / "song.mp3";
    WriteBytes(p, content);
    return p;
  }
  TempDir FDir;
  unsigned FSavedCodePage = GetAnsiCodePage();
};

}  // namespace

TEST_F(ID3v1Test, ReadsTheFieldsAsStored) {
  struct Case {
    const char* what;
    TBytes tag;
    const char16_t* title;
    const char16_t* comment;
    int track;
    const char16_t* genre;
  };
  std::string title30(30, 'T');
  std::string comment28(28, 'c');
  // Byte 28 of the comment decides the layout: zero there with a nonzero byte 29 gives a
  // 28-character comment and track 7; a nonzero byte 28 makes all 30 bytes comment and the track
  // 0.
  Case cases[] = {
      {"30-character title without zero", RawTag(title30, "", 17), u"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTT", u"", 0, u"Rock"},
      {"text stops at the first zero", RawTag(std::string("abc\0xyz", 7), "", 0), u"abc", u"", 0, u"Blues"},
      {"trailing blanks are stripped", RawTag("Title   ", "note \t", 147), u"Title", u"note", 0, u"Synthpop"},
      {"ID3v1.1 track", RawTag("", comment28 + std::string("\0\x07", 2), 12), u"", u"cccccccccccccccccccccccccccc", 7,
       u"Other"},
      {"byte 28 set: 30-character comment", RawTag("", comment28 + "dd", 200), u"",
       u"ccccccccccccccccccccccccccccdd", 0, u""},
      {"genre 148 and above read as empty", RawTag("", "", 148), u"", u"", 0, u""},
  };
  for (const Case& c : cases) {
    TId3v1Tag tag;
    ReadID3v1Tag(File(WithAudio(c.tag)), tag);
    EXPECT_TRUE(tag.TagExist) << c.what;
    EXPECT_EQ(tag.Title, c.title) << c.what;
    EXPECT_EQ(tag.Comment, c.comment) << c.what;
    EXPECT_EQ(tag.TrackNr, c.track) << c.what;
    EXPECT_EQ(tag.Genre, c.genre) << c.what;
    EXPECT_EQ(tag.Year, u"1999") << c.what;
  }
}

// The record is cleared on each failed read, whether the file is missing, shorter than 128 bytes,
// or ends in 128 bytes without the marker.
TEST_F(ID3v1Test, NoTagGivesAnEmptyRecordNeverStaleData) {
  TId3v1Tag tag;
  tag.TagExist = true;
  tag.Title = u"stale";
  tag.TrackNr = 9;
  ReadID3v1Tag(FDir / "missing.mp3", tag);
  EXPECT_FALSE(tag.TagExist);
  EXPECT_EQ(tag.Title, u"");
  EXPECT_EQ(tag.TrackNr, 0);

  tag.Title = u"stale";
  ReadID3v1Tag(File(Bytes("TAG but too short")), tag);
  EXPECT_FALSE(tag.TagExist);
  EXPECT_EQ(tag.Title, u"");

  ReadID3v1Tag(File(WithAudio(TBytes(128, 'x'))), tag);
  EXPECT_FALSE(tag.TagExist);
}

// The first write appends 128 bytes. The year is cut to 4 characters, and "synthpop " finds genre
// 147 despite its case and trailing blank. The track goes in byte 126 with byte 125 zero.
TEST_F(ID3v1Test, WriteAppendsThenOverwrites) {
  TBytes audio = Bytes("audio frames only");
  fs::path name = File(audio);
  TId3v1Tag tag;
  tag.Title = u"A title";
  tag.Artist = u"An artist";
  tag.Album = u"An album";
  tag.Year = u"2009-11-20";
  tag.Comment = u"A comment";
  tag.Genre = u"synthpop ";
  tag.TrackNr = 12;
  EXPECT_TRUE(WriteID3v1Tag(name, tag));
  TBytes once = ReadBytes(name);
  ASSERT_EQ(once.size(), audio.size() + 128);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), once.begin()));
  const std::uint8_t* t = once.data() + audio.size();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t + 93), 4), "2009");
  EXPECT_EQ(t[127], 147);
  EXPECT_EQ(t[125], 0);
  EXPECT_EQ(t[126], 12);

  // The second write replaces the tag, so the file keeps its size. An unknown genre is written as
  // 255 and reads back empty, and the track is 0 again.
  tag.Title = u"Second";
  tag.Genre = u"No Such Genre";
  tag.TrackNr = 0;
  EXPECT_TRUE(WriteID3v1Tag(name, tag));
  TBytes twice = ReadBytes(name);
  ASSERT_EQ(twice.size(), once.size());
  EXPECT_EQ(twice[twice.size() - 1], 255);
  TId3v1Tag back;
  ReadID3v1Tag(name, back);
  EXPECT_EQ(back.Title, u"Second");
  EXPECT_EQ(back.Artist, u"An artist");
  EXPECT_EQ(back.Genre, u"");
  EXPECT_EQ(back.TrackNr, 0);
  EXPECT_EQ(back.Comment, u"A comment");
}

// With no tag the file is left as it was, and the call still reports success.
TEST_F(ID3v1Test, RemoveCutsOnlyATagThatExists) {
  TBytes audio = Bytes("audio frames only");
  fs::path name = File(audio);
  EXPECT_TRUE(RemoveID3v1Tag(name));
  EXPECT_EQ(ReadBytes(name), audio);
  WriteID3v1Tag(name, TId3v1Tag{});
  EXPECT_TRUE(RemoveID3v1Tag(name));
  EXPECT_EQ(ReadBytes(name), audio);
}

// A missing file throws here, where the read above only reports no tag.
TEST_F(ID3v1Test, WritingAMissingFileRaises) {
  EXPECT_ANY_THROW(WriteID3v1Tag(FDir / "missing.mp3", TId3v1Tag{}));
}

// Name lookup ignores letter case and surrounding blanks and gives 255 for empty or unknown names.
// The list ends each name with a line break and adds an empty line after Synthpop; its line breaks
// number kID3v1GenreCount.
TEST(ID3v1Genres, NamesAndNumbers) {
  EXPECT_EQ(ID3v1Genres[0], std::u16string(u"Blues"));
  EXPECT_EQ(ID3v1Genres[147], std::u16string(u"Synthpop"));
  EXPECT_EQ(ID3v1Genres[148], std::u16string(u""));
  EXPECT_EQ(GenreNameToIndex(u"Synthpop"), 147);
  EXPECT_EQ(GenreNameToIndex(u"  synthpop "), 147);
  EXPECT_EQ(GenreNameToIndex(u"HIP-HOP"), 7);
  EXPECT_EQ(GenreNameToIndex(u""), 255);
  EXPECT_EQ(GenreNameToIndex(u"Chiptune"), 255);
  std::u16string list = GetGenreList();
  EXPECT_EQ(list.substr(0, 21), u"Blues\r\nClassic Rock\r\n");
  EXPECT_EQ(list.substr(list.size() - 12), u"Synthpop\r\n\r\n");
  std::size_t lines = 0;
  for (std::size_t p = 0; (p = list.find(u"\r\n", p)) != std::u16string::npos; p += 2) ++lines;
  EXPECT_EQ(lines, kID3v1GenreCount);
}

// Only 1 to 255 are kept and anything else gives 0, so "300" does not wrap to 44. A number before
// "/" counts, and blanks around it are ignored.
TEST(ID3v1Genres, TrackByteNeverWraps) {
  const std::pair<const char16_t*, int> cases[] = {{u"4/10", 4}, {u"255", 255}, {u"256", 0}, {u"300", 0},
                                                   {u"0", 0},    {u"-1", 0},    {u"x", 0},   {u" 9 ", 9}};
  for (auto [text, byte] : cases) EXPECT_EQ(ID3v1TrackByte(text), byte) << Utf16ToUtf8(text);
}

// In windows-1252 each character of the title is one byte, the euro sign included. raw.size() -
// 125 is offset 3 of the tag, where the title starts.
TEST_F(ID3v1Test, SingleByteCodePages) {
  // windows-1252: accents and the euro sign.
  SetAnsiCodePage(1252);
  fs::path name = File(Bytes("audio"));
  TId3v1Tag tag;
  tag.Title = u"Caf\u00e9 del Mar \u20ac";
  WriteID3v1Tag(name, tag);
  TBytes raw = ReadBytes(name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()) + raw.size() - 125, 14), "Caf\xe9 del Mar \x80");
  TId3v1Tag back;
  ReadID3v1Tag(name, back);
  EXPECT_EQ(back.Title, tag.Title);

  // GBK: Chinese tags as Chinese Windows writes them, cut on whole characters.
  SetAnsiCodePage(936);
  std::u16string moon = u"\u6708\u4eae\u4ee3\u8868\u6211\u7684\u5fc3";
  TBytes gbk = WithAudio(RawTag("\xd4\xc2\xc1\xc1\xb4\xfa\xb1\xed\xce\xd2\xb5\xc4\xd0\xc4", "", 13));
  ReadID3v1Tag(File(gbk), back);
  EXPECT_EQ(back.Title, moon);
  // Each of the 21 Chinese characters takes 2 bytes, so "a" plus 14 characters is 29 bytes. A 15th
  // would need 31, more than the 30-byte field holds.
  tag.Title = u"a" + moon + moon + moon;  // 43 bytes in GBK
  tag.Artist = u"\u9093\u4e3d\u541b";
  WriteID3v1Tag(name, tag);
  ReadID3v1Tag(name, back);
  EXPECT_EQ(back.Title, tag.Title.substr(0, 15));  // 29 bytes: no half character
  EXPECT_EQ(back.Artist, tag.Artist);
}
