// The cover art box and the lyrics page: what a save sends, the labels,
// saving the cover and the lyrics to files, loading lyrics, and removing
// leading blanks.
#include <gtest/gtest.h>

#include <deque>

#include "TestSupport.h"
#include "UnitCoverArtPanel.h"
#include "AppTestSupport.h"
#include "UnitEditorCoverBox.h"
#include "UnitFormTagEditor.h"
#include "vtnAnsiCodePage.h"
#include "vtnImageCodec.h"
#include "vtnPlatformFile.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

namespace {

using quillora::app::test::Answers;

// Builds a w by h RGB image, three bytes per pixel all set to 120, and encodes it in the given
// format. For example, 8 by 6 gives 144 pixel bytes before encoding. The tests compare these
// encoded bytes with what the box keeps or writes.
TBytes Picture(TImageFormat format, std::uint32_t w, std::uint32_t h) {
  TRgbImage image;
  image.Width = w;
  image.Height = h;
  image.Pixels.assign(std::size_t(w) * h * 3, 120);
  return EncodeImage(image, format, 90);
}

// Switches the ANSI code page for one scope and restores the previous one in the destructor. The
// restore still runs when an ASSERT leaves the test early, so the switch does not leak into later
// tests.
class CodePage {
 public:
  explicit CodePage(unsigned cp) : FOld(GetAnsiCodePage()) { SetAnsiCodePage(cp); }
  ~CodePage() { SetAnsiCodePage(FOld); }

 private:
  unsigned FOld;
};

// ShowFromStream only displays the cover already stored in the file. It marks no change, so a save
// sends nothing.
TEST(CoverBox, WhatASaveSends) {
  TEditorCoverBox box;
  const TBytes jpeg = Picture(TImageFormat::Jpeg, 8, 6);
  box.ShowFromStream(jpeg);
  EXPECT_TRUE(box.HasPicture());
  EXPECT_EQ(box.Change(), TCoverChange::None);
  // Untouched: never sent, in either mode.
  EXPECT_EQ(box.StreamForSave(false, false), nullptr);
  // The first argument is multi-file mode and the second is whether the box is ticked, as the
  // comment further down shows.
  EXPECT_EQ(box.StreamForSave(true, true), nullptr);
  // rfind with position 0 checks only that the label starts with the size text. Whatever follows
  // the size is not pinned.
  EXPECT_EQ(box.SizeLabel().rfind(u"Picture: 8 x 6, ", 0), 0u);
  EXPECT_EQ(box.DropHintLabel(), u"");

  // A picture that cannot be decoded changes nothing.
  EXPECT_FALSE(box.LoadFromBytes(TBytes{0x89, 'P', 'N', 'G', 1, 2, 3}));
  // Empty bytes are refused as well. The originally shown JPEG is still held afterwards.
  EXPECT_FALSE(box.LoadFromBytes({}));
  EXPECT_EQ(box.ImageStream(), jpeg);
  EXPECT_EQ(box.Change(), TCoverChange::None);

  const TBytes png = Picture(TImageFormat::Png, 5, 7);
  // A decodable picture replaces the shown one and counts as Added, even though a cover was
  // already there.
  ASSERT_TRUE(box.LoadFromBytes(png));
  EXPECT_EQ(box.Change(), TCoverChange::Added);
  ASSERT_NE(box.StreamForSave(false, false), nullptr);
  EXPECT_EQ(*box.StreamForSave(false, false), png);
  EXPECT_EQ(box.StreamForSave(true, false), nullptr);  // multi-file: the box must be ticked
  EXPECT_NE(box.StreamForSave(true, true), nullptr);
  EXPECT_EQ(box.Width(), 5u);
  EXPECT_EQ(box.Height(), 7u);

  // After Remove, a save gets an empty stream rather than nullptr. The empty stream tells the
  // caller to delete the cover, while nullptr means leave it alone.
  box.Remove();
  EXPECT_FALSE(box.HasPicture());
  EXPECT_EQ(box.SizeLabel(), u"");
  EXPECT_EQ(box.DropHintLabel(), u"Drag and drop cover art here");
  ASSERT_NE(box.StreamForSave(false, false), nullptr);
  EXPECT_TRUE(box.StreamForSave(false, false)->empty());  // an empty stream removes the cover
  // With no picture, both the Remove and Save buttons are off.
  EXPECT_FALSE(box.RemoveEnabled(false, false));
  EXPECT_FALSE(box.SaveEnabled());

  // MarkSaved clears the pending change, so a second save would send nothing.
  box.MarkSaved();
  EXPECT_EQ(box.StreamForSave(false, false), nullptr);

  box.ShowFromStream({});
  EXPECT_EQ(box.DropHintLabel(), u"Drag and drop cover art here");
  EXPECT_EQ(box.SizeLabel(), u"");
}

TEST(CoverBox, AddFromFileAndTheButtons) {
  TempDir temp;
  TEditorCoverBox box;
  const TBytes gif = Picture(TImageFormat::Gif, 3, 2);
  WriteBytes(temp / "c.gif", gif);
  WriteBytes(temp / "c.txt", Bytes("text, not a picture"));
  EXPECT_FALSE(box.LoadFromFile(temp / "c.txt"));
  EXPECT_FALSE(box.LoadFromFile(temp / "missing.png"));
  EXPECT_EQ(box.Change(), TCoverChange::None);
  ASSERT_TRUE(box.LoadFromFile(temp / "c.gif"));
  EXPECT_EQ(box.ImageStream(), gif);
  // RemoveEnabled follows the same rule as StreamForSave: in multi-file mode it is on only when
  // the box is ticked.
  EXPECT_TRUE(box.RemoveEnabled(false, false));
  EXPECT_FALSE(box.RemoveEnabled(true, false));
  EXPECT_TRUE(box.RemoveEnabled(true, true));
  EXPECT_TRUE(box.SaveEnabled());
}

TEST(CoverBox, SaveToFileNamesAndBytes) {
  TempDir temp;
  TEditorCoverBox box;
  const TBytes png = Picture(TImageFormat::Png, 4, 4);
  box.ShowFromStream(png);
  // The proposed name and the filter follow the picture's own format, PNG here.
  EXPECT_EQ(box.ProposedSaveName(), u"folder.png");
  EXPECT_EQ(box.SaveDialogFilter(), u"Png 文件 (png)|*.png");
  struct Case {
    std::string Chosen, Saved;
  } cases[] = {{"folder.png", "folder.png"}, {"cover.jpeg", "cover.jpeg.png"}, {"a.JPG", "a.JPG"},
               {"b", "b.png"},               {"c.Gif", "c.Gif"},               {"d.png.txt", "d.png.txt.png"}};
  // The picture's extension is appended unless the chosen name already ends in one the box
  // accepts, in any letter case. .JPG and .Gif are kept as they are, but .jpeg and .txt get .png
  // added.
  for (const Case& c : cases) EXPECT_EQ(box.CompleteSaveName(temp / c.Chosen), temp / c.Saved) << c.Chosen;

  Answers none({});
  // No file of that name existed, so no question is asked. The bytes land in cover.jpeg.png.
  ASSERT_TRUE(box.SaveToFile(temp / "cover.jpeg", none));
  EXPECT_EQ(ReadBytes(temp / "cover.jpeg.png"), png);  // the bytes unchanged
  EXPECT_TRUE(none.Asked.empty());

  // An existing file: No leaves it, Yes replaces it.
  WriteBytes(temp / "old.png", Bytes("old"));
  Answers no({false});
  EXPECT_FALSE(box.SaveToFile(temp / "old.png", no));
  // The overwrite question names the full path of the existing file.
  EXPECT_EQ(no.Asked, std::vector<std::u16string>{u"文件: " + FileNameText(temp / "old.png") + u" 已存在。是否覆盖?"});
  EXPECT_EQ(ReadBytes(temp / "old.png"), Bytes("old"));
  Answers yes({true});
  EXPECT_TRUE(box.SaveToFile(temp / "old.png", yes));
  EXPECT_EQ(ReadBytes(temp / "old.png"), png);
  // Exactly two files exist, so the refused save wrote nowhere else.
  EXPECT_EQ(temp.FileNames(), (std::vector<std::string>{"cover.jpeg.png", "old.png"}));

  struct Kind {
    TImageFormat Format;
    std::u16string Name, Filter;
  } kinds[] = {{TImageFormat::Jpeg, u"folder.jpg", u"Jpeg 文件 (jpg)|*.jpg"},
               {TImageFormat::Bmp, u"folder.bmp", u"位图文件 (bmp)|*.bmp"},
               {TImageFormat::Gif, u"folder.gif", u"Gif 文件 (gif)|*.gif"}};
  // The JPEG case proposes .jpg, not .jpeg.
  for (const Kind& k : kinds) {
    box.ShowFromStream(Picture(k.Format, 2, 2));
    EXPECT_EQ(box.ProposedSaveName(), k.Name);
    EXPECT_EQ(box.SaveDialogFilter(), k.Filter);
  }
  // With no picture shown, saving fails and creates no file.
  box.ShowFromStream({});
  EXPECT_FALSE(box.SaveToFile(temp / "none.jpg", none));
  EXPECT_FALSE(fs::exists(temp / "none.jpg"));
}

// Cases: spaces and tabs at line starts are stripped, and blank lines before the first text
// vanish. All-blank text becomes empty, blank lines inside the text stay, and lone LF breaks come
// out as CR LF.
TEST(Lyrics, RemoveLeadingSpaces) {
  struct Case {
    std::u16string In, Out;
  } cases[] = {
      {u"\r\n\r\n  first\r\n\tsecond\r\nthird", u"first\r\nsecond\r\nthird"},
      {u"  \r\n \t \r\n", u""},
      {u"", u""},
      {u"a\r\n\r\n   b\r\n", u"a\r\n\r\nb\r\n"},
      {u"\n\n  x\n  y", u"x\r\ny"},
      // The ideographic space is not a blank.
      {u"\u3000x\r\n y", u"\u3000x\r\ny"},
  };
  // The input is converted to UTF-8 only so it can be printed in a failure message.
  for (const Case& c : cases) EXPECT_EQ(RemoveLeadingSpaces(c.In), c.Out) << Utf16ToUtf8(c.In);
}

TEST(Lyrics, LoadHonoursByteOrderMarks) {
  // Code page 1252 makes byte 0xE9 in the unmarked case decode as é.
  CodePage cp(1252);
  const std::u16string text = u"歌词 é\r\nline 2";
  auto bytes = [](std::initializer_list<std::uint8_t> head, const std::string& body) {
    TBytes b;
    b.reserve(head.size() + body.size());
    for (std::uint8_t c : head) b.push_back(c);
    for (char c : body) b.push_back(static_cast<std::uint8_t>(c));
    return b;
  };
  // The three marks are the standard byte order marks for UTF-8, UTF-16 LE and UTF-16 BE. The mark
  // picks the decoding and is not kept in the text.
  EXPECT_EQ(LyricsFromFileBytes(bytes({0xEF, 0xBB, 0xBF}, Utf16ToUtf8(text))), text);
  EXPECT_EQ(LyricsFromFileBytes(bytes({0xFF, 0xFE}, Utf16ToBytes(text, false))), text);
  EXPECT_EQ(LyricsFromFileBytes(bytes({0xFE, 0xFF}, Utf16ToBytes(text, true))), text);
  // No mark: the system code page; line breaks made CR LF, nulls dropped.
  EXPECT_EQ(LyricsFromFileBytes(bytes({}, std::string("caf\xE9\nb\0c\rd", 10))), u"café\r\nbc\r\nd");
  EXPECT_EQ(LyricsFromFileBytes({}), u"");
}

// Each case states whether the save must fall back to UTF-8 with a mark. The fallback happens when
// the code page cannot hold the text, and also when the code-page bytes would themselves start
// like a UTF-8 mark, as with "ï»¿" under 1252. Every case must read back unchanged.
TEST(Lyrics, SavedTextKeepsEveryCharacter) {
  struct Case {
    unsigned CodePage;
    std::u16string Text;
    bool Utf8;
  } cases[] = {
      {1252, u"plain ascii\r\nline", false},
      {1252, u"café", false},
      {1252, u"歌词", true},
      {1252, u"ï»¿ looks like a mark", true},
      {936, u"歌词\r\n第二行", false},
      {936, u"歌词 \U0001F3B5", true},
      {1252, u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Text));
    CodePage cp(c.CodePage);
    TBytes b = LyricsToFileBytes(c.Text);
    // Only a leading EF BB BF counts as the mark here.
    bool bom = b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF;
    EXPECT_EQ(bom, c.Utf8);
    EXPECT_EQ(LyricsFromFileBytes(b), c.Text);
  }
}

TEST(Lyrics, FilesOnDisk) {
  TempDir temp;
  // .txt is appended unless the name already ends in .txt in any letter case, so .lrc gains .txt.
  EXPECT_EQ(LyricsSaveName(temp / "a"), temp / "a.txt");
  EXPECT_EQ(LyricsSaveName(temp / "a.TXT"), temp / "a.TXT");
  EXPECT_EQ(LyricsSaveName(temp / "a.lrc"), temp / "a.lrc.txt");

  // The first save creates a new file and asks nothing. The scripted No therefore answers the
  // second save and the Yes answers the third, which makes two questions in all.
  Answers answers({false, true});
  const std::u16string text = u"第一行\r\n第二行";
  ASSERT_TRUE(SaveLyricsFile(temp / "lyrics", text, answers));
  EXPECT_EQ(LoadLyricsFile(temp / "lyrics.txt"), text);
  EXPECT_FALSE(SaveLyricsFile(temp / "lyrics.txt", u"other", answers));
  EXPECT_EQ(LoadLyricsFile(temp / "lyrics.txt"), text);
  EXPECT_TRUE(SaveLyricsFile(temp / "lyrics.txt", u"other", answers));
  EXPECT_EQ(LoadLyricsFile(temp / "lyrics.txt"), u"other");
  EXPECT_EQ(answers.Asked.size(), 2u);
  // A missing file throws ETagError rather than giving empty lyrics.
  EXPECT_THROW(LoadLyricsFile(temp / "missing.txt"), ETagError);
}

}  // namespace
