// The program entry: switches, list files, which list files are deleted,
// and AppExeName.
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "UnitContextMenu.h"
#include "UnitMiscFunctions.h"
#include "UnitProgramEntry.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

namespace {

// A list-file name that IsOurListFile accepts; the cases below change its case, one character, its
// folder or its extension.
const char16_t kGuidName[] = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// The text as UTF-16 little-endian bytes, optionally preceded by the FF FE byte order mark, as a
// list file is stored.
TBytes ListBytes(std::u16string_view text, bool bom) {
  std::string le = Utf16ToBytes(text, false);
  TBytes b(le.size() + (bom ? 2 : 0));
  std::size_t at = 0;
  if (bom) {
    b[0] = 0xFF;
    b[1] = 0xFE;
    at = 2;
  }
  std::copy(le.begin(), le.end(), b.begin() + at);
  return b;
}

TEST(ProgramEntry, SwitchesAnywhereEitherPrefixAnyCase) {
  struct Case {
    std::vector<std::u16string> Params;
    char16_t Letter;
    bool Found;
  } cases[] = {
      {{u"list", u"-e"}, u'e', true},   {{u"list", u"/E"}, u'e', true},  {{u"-E", u"list"}, u'e', true},
      {{u"list", u"/m"}, u'M', true},   {{u"list", u"-e"}, u'm', false}, {{u"list", u"--e"}, u'e', false},
      {{u"list", u"-em"}, u'e', false}, {{u"list", u"e"}, u'e', false},  {{u"list", u"\\e"}, u'e', false},
      {{}, u'e', false},
  };
  for (const Case& c : cases) EXPECT_EQ(FindCmdLineSwitch(c.Params, c.Letter), c.Found) << Utf16ToUtf8(c.Params.empty() ? u"" : c.Params.back());
}

TEST(ProgramEntry, ListFileLines) {
  const std::vector<std::u16string> expected{u"C:\\音乐\\a.mp3", u"D:\\b c.flac"};
  // The expected result is the same with or without a BOM, with CRLF or LF endings, with or
  // without a final line break, and with trailing empty lines.
  for (bool bom : {false, true}) {
    SCOPED_TRACE(bom);
    EXPECT_EQ(ParseListFileBytes(ListBytes(u"C:\\音乐\\a.mp3\r\nD:\\b c.flac\r\n", bom)), expected);
    EXPECT_EQ(ParseListFileBytes(ListBytes(u"C:\\音乐\\a.mp3\r\nD:\\b c.flac", bom)), expected);
    EXPECT_EQ(ParseListFileBytes(ListBytes(u"C:\\音乐\\a.mp3\nD:\\b c.flac\r\n\r\n", bom)), expected);
    EXPECT_TRUE(ParseListFileBytes(ListBytes(u"", bom)).empty());
  }
  // A lone odd byte at the end is no character.
  TBytes odd = ListBytes(u"x\r\n", false);
  // 0x41 is a lone byte after complete UTF-16 pairs; it forms no character and is ignored.
  odd.push_back(0x41);
  EXPECT_EQ(ParseListFileBytes(odd), std::vector<std::u16string>{u"x"});
}

TEST(ProgramEntry, OnlyOurListFilesAreRecognised) {
  TempDir temp;
  fs::create_directory(temp / "sub");
  struct Case {
    fs::path File;
    bool Ours;
  } cases[] = {
      {temp / PathOfText(kGuidName), true},
      {temp / PathOfText(u"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"), true},
      {temp / "sub" / PathOfText(kGuidName), false},
      {temp / PathOfText(std::u16string(kGuidName) + u".txt"), false},
      {temp / PathOfText(u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}"), false},
      {temp / PathOfText(u"{0F1E2D3C+4B5A-6978-8796-A5B4C3D2E1F0}"), false},
      {temp / PathOfText(u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG}"), false},
      {temp / "song.mp3", false},
      {temp / "sub" / ".." / PathOfText(kGuidName), true},
  };
  // The ".." case resolves back into the temporary folder and is accepted.
  for (const Case& c : cases) EXPECT_EQ(IsOurListFile(c.File, temp.Path()), c.Ours) << c.File;
  // The folder as the system gives it, with its trailing separator.
  EXPECT_TRUE(IsOurListFile(temp / PathOfText(kGuidName), fs::path(temp.Path()) += "/"));
  // An empty temporary folder path never matches.
  EXPECT_FALSE(IsOurListFile(temp / PathOfText(kGuidName), fs::path()));
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two listed files in a subfolder, one with a non-ASCII name, to check that list paths survive
    // the UTF-16 round trip.
    fs::create_directory(FTemp / "music");
    FSong = FTemp / "music" / "song.mp3";
    WriteBytes(FSong, Bytes("not really audio"));
    FSecond = FTemp / "music" / "二.flac";
    WriteBytes(FSecond, Bytes("fLaC"));
  }
  fs::path WriteList(const fs::path& name, bool bom) {
    std::u16string text = FileNameText(FSong) + u"\r\n" + FileNameText(FSecond) + u"\r\n";
    WriteBytes(name, ListBytes(text, bom));
    return name;
  }
  // The fixture's folder serves as the temporary folder that decides whether a list file is ours
  // and may be deleted.
  TStartRequest Start(std::vector<std::u16string> params) { return PrepareStart(params, FTemp.Path()); }

  TempDir FTemp;
  fs::path FSong, FSecond;
};

TEST_F(ProgramStart, ListFileWithSwitchOpensItsWindowAndIsDeleted) {
  struct Case {
    std::u16string Switch;
    TStartWindow Window;
    bool Bom;
  } cases[] = {
      {u"-e", TStartWindow::TagEditor, false},     {u"/E", TStartWindow::TagEditor, true},
      {u"-m", TStartWindow::TagEditorMulti, true}, {u"/M", TStartWindow::TagEditorMulti, false},
      {u"-r", TStartWindow::Renamer, false},       {u"/R", TStartWindow::Renamer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Switch));
    // The list is rewritten for each case because a start deletes it.
    fs::path list = WriteList(FTemp / PathOfText(kGuidName), c.Bom);
    TStartRequest r = Start({FileNameText(list), c.Switch});
    EXPECT_EQ(r.Window, c.Window);
    EXPECT_EQ(r.Files, (std::vector<fs::path>{FSong, FSecond}));
    EXPECT_TRUE(r.ListFileDeleted);
    EXPECT_FALSE(fs::exists(list));
    // Only the list is deleted; the files it names stay.
    EXPECT_TRUE(fs::exists(FSong));
  }
}

TEST_F(ProgramStart, SwitchesAreTestedInOrder) {
  fs::path list = WriteList(FTemp / PathOfText(kGuidName), false);
  // The switches are tested in the order e, m, r, whatever their order on the command line.
  EXPECT_EQ(Start({FileNameText(list), u"-r", u"-m", u"-e"}).Window, TStartWindow::TagEditor);
  list = WriteList(FTemp / PathOfText(kGuidName), false);
  EXPECT_EQ(Start({FileNameText(list), u"-r", u"-M"}).Window, TStartWindow::TagEditorMulti);
  // A list without e, m or r: no window, and the list is gone.
  list = WriteList(FTemp / PathOfText(kGuidName), false);
  // A list without e, m or r opens nothing, but it is still deleted.
  TStartRequest none = Start({FileNameText(list), u"-i"});
  EXPECT_EQ(none.Window, TStartWindow::None);
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(ProgramStart, ListFilesNotOursAreReadButKept) {
  fs::path list = WriteList(FTemp / "music" / PathOfText(kGuidName), false);
  // Outside the temporary folder a list is read and used, but it is not deleted.
  TStartRequest r = Start({FileNameText(list), u"-e"});
  EXPECT_EQ(r.Window, TStartWindow::TagEditor);
  EXPECT_EQ(r.Files.size(), 2u);
  EXPECT_FALSE(r.ListFileDeleted);
  EXPECT_TRUE(fs::exists(list));
}

TEST_F(ProgramStart, MusicFileAsFirstParameterIsEditedNeverDeleted) {
  // Even when the music file lies in the temporary folder.
  fs::path song = FTemp / "song.mp3";
  WriteBytes(song, Bytes("audio"));
  for (const auto& sw : {u"-e", u"/E"}) {
    // A first parameter that is not a list file is the file to edit. It is never deleted, even
    // inside the temporary folder.
    TStartRequest r = Start({FileNameText(song), sw});
    EXPECT_EQ(r.Window, TStartWindow::TagEditor);
    EXPECT_EQ(r.Files, std::vector<fs::path>{song});
    EXPECT_FALSE(r.ListFileDeleted);
    EXPECT_TRUE(fs::exists(song));
  }
  // Without a switch a music file opens the single-file editor; -m opens the multi-file editor.
  EXPECT_EQ(Start({FileNameText(song)}).Window, TStartWindow::TagEditor);
  EXPECT_EQ(Start({FileNameText(song), u"-m"}).Window, TStartWindow::TagEditorMulti);
  EXPECT_TRUE(fs::exists(song));
}

TEST_F(ProgramStart, WithoutAnExistingFile) {
  const std::u16string missing = FileNameText(FTemp / PathOfText(kGuidName));
  struct Case {
    std::vector<std::u16string> Params;
    TStartWindow Window;
    bool Installer;
  } cases[] = {
      {{}, TStartWindow::Options, false},
      {{missing, u"-e"}, TStartWindow::Options, false},
      {{u"-i"}, TStartWindow::Options, true},
      {{u"/I"}, TStartWindow::Options, true},
      {{u"-u"}, TStartWindow::Uninstall, false},
      {{missing, u"/U", u"-i"}, TStartWindow::Uninstall, false},
      // A folder is no list file.
      {{FileNameText(FTemp / "music"), u"-e"}, TStartWindow::Options, false},
  };
  for (const Case& c : cases) {
    // Without an existing file the options window opens, and -i sets installer mode. -u opens
    // uninstall even when -i follows it, and a folder never counts as a list.
    TStartRequest r = Start(c.Params);
    EXPECT_EQ(r.Window, c.Window) << c.Params.size();
    EXPECT_EQ(r.InstallerMode, c.Installer);
    EXPECT_TRUE(r.Files.empty());
  }
}

TEST_F(ProgramStart, EmptyOrOversizedListEndsWithoutWindow) {
  fs::path list = FTemp / PathOfText(kGuidName);
  // A list holding only the BOM has no lines, so nothing opens, but the list is still deleted.
  WriteBytes(list, {0xFF, 0xFE});
  TStartRequest r = Start({FileNameText(list), u"-e"});
  EXPECT_EQ(r.Window, TStartWindow::None);
  EXPECT_FALSE(fs::exists(list));

  // The reader never takes more than its cap.
  fs::path big = FTemp / "big";
  {
    std::ofstream out(big, std::ios::binary);
    // Seeking one byte past the cap and writing a byte makes the file two bytes larger than
    // kMaxListFileSize, so the reader must refuse it.
    out.seekp(static_cast<std::streamoff>(kMaxListFileSize) + 1);
    out.put('\0');
  }
  EXPECT_FALSE(ReadListFile(big).has_value());
  EXPECT_EQ(Start({FileNameText(big), u"-e"}).Window, TStartWindow::None);
}

TEST_F(ProgramStart, TheContextMenusListReadsBack) {
  // What the shell extension writes is what the program reads.
  fs::path list = shellext::WriteListFile({FSong, FSecond}, FTemp.Path());
  EXPECT_TRUE(IsOurListFile(list, FTemp.Path()));
  TStartRequest r = Start({FileNameText(list), u"-m"});
  EXPECT_EQ(r.Window, TStartWindow::TagEditorMulti);
  EXPECT_EQ(r.Files, (std::vector<fs::path>{FSong, FSecond}));
  EXPECT_FALSE(fs::exists(list));
}

TEST(ProgramEntry, TheEditorsDamagedFileMessage) {
  // The program texts are applied first, so the message uses the loaded wording.
  ApplyProgramTexts();
  EXPECT_EQ(FormatDamagedFileMessage(u"bad frame", u"C:\\a.mp3"),
            u"不支持的格式或文件已损坏! \r\n错误：  bad frame \r\n文件：  C:\\a.mp3");
}

TEST(ProgramEntry, AppExeNameIsWrittenAndFailuresAreQuiet) {
  TMemoryRegistry registry;
  const fs::path exe = PathOfText(u"C:\\Program Files\\Quillora\\QuilloraApp.exe");
  // The executable path is stored as a string value under the current user.
  EXPECT_TRUE(WriteAppExeName(registry, exe));
  auto value = registry.ReadValue(TRegRoot::CurrentUser, u"SOFTWARE\\Veltrane\\Quillora", u"AppExeName");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->Type, TRegValueType::String);
  EXPECT_EQ(value->String, FileNameText(exe));
  // The shell extension finds the program through it.
  TMemoryRegistry denied;
  // When writing to the current user is denied, the call returns false.
  denied.DenyWrites(TRegRoot::CurrentUser);
  EXPECT_FALSE(WriteAppExeName(denied, exe));
}

}  // namespace
