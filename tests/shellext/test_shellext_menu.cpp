// The context menu handler's selection filter, submenu, help texts, list
// file and command line.
#include <gtest/gtest.h>

#include <new>

#include "FailingAllocations.h"
#include "TestSupport.h"
#include "UnitContextMenu.h"
#include "vtnPlatformFile.h"

using namespace quillora;
using namespace quillora::shellext;
using namespace quillora::test;

namespace {

std::vector<std::u16string> Texts(const std::vector<TMenuItem>& items) {
  std::vector<std::u16string> t;
  for (const auto& i : items) t.push_back(i.Separator ? u"-" : i.Text);
  return t;
}

TEST(ContextMenuModel, ItemsAndHelpTexts) {
  // Without the multi-file flag the menu has four items; with it, the extra item is inserted
  // second.
  EXPECT_EQ(Texts(BuildMenuModel(false)),
            (std::vector<std::u16string>{u"标签编辑", u"重命名文件", u"-", u"设置/关于"}));
  auto multi = BuildMenuModel(true);
  EXPECT_EQ(Texts(multi), (std::vector<std::u16string>{u"标签编辑", u"多文件标签编辑", u"重命名文件", u"-", u"设置/关于"}));
  // Offsets are consecutive and the separator takes one of its own (3), so an item's offset equals
  // its position in the list.
  std::vector<std::uint32_t> offsets;
  for (const auto& i : multi) offsets.push_back(i.Offset);
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));

  char16_t buffer[64];
  // Filling with '#' makes any write past the terminator visible.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // A capacity of 8 characters cuts offset 4's text to 7 characters plus a null and still answers
  // S_OK; buffer[8] keeping '#' shows nothing was written beyond the stated size.
  ASSERT_EQ(CopyMenuHelpText(4, buffer, 8), kS_OK);
  EXPECT_EQ(std::u16string(buffer), u"Quillor");
  EXPECT_EQ(buffer[8], u'#');
  ASSERT_EQ(CopyMenuHelpText(4, buffer, 64), kS_OK);
  EXPECT_EQ(std::u16string(buffer), u"Quillora 设置/关于");
  CopyMenuHelpText(2, buffer, 64);
  EXPECT_EQ(std::u16string(buffer), u"重命名音乐文件");
  // Offset 3 is the separator, whose help text is empty.
  CopyMenuHelpText(3, buffer, 64);
  EXPECT_EQ(std::u16string(buffer), u"");
  // A buffer of no characters is not written at all.
  buffer[0] = u'#';
  EXPECT_EQ(CopyMenuHelpText(0, buffer, 0), kS_OK);
  EXPECT_EQ(buffer[0], u'#');
  // Offset 5 lies past the five items and is refused with E_INVALIDARG.
  EXPECT_EQ(CopyMenuHelpText(5, buffer, 64), kE_INVALIDARG);
}

// The shell asks for help texts through a COM call, which must not raise:
// copying one needs no memory at all.
TEST(ContextMenuModel, HelpTextsNeedNoMemory) {
  // Shows that TFailingAllocations makes a heap allocation throw inside its scope; without that,
  // the loop below could pass without proving anything.
  EXPECT_THROW(
      {
        TFailingAllocations failing;
        std::u16string text(64, u'x');
      },
      std::bad_alloc);
  // Each command's help text is copied while allocations fail, then compared with MenuHelpText,
  // which runs after the failing scope has ended and so may allocate.
  for (std::uint32_t offset = 0; offset < kMenuCommandCount; ++offset) {
    char16_t buffer[64];
    THResult hr = kE_INVALIDARG;
    {
      TFailingAllocations failing;
      hr = CopyMenuHelpText(offset, buffer, 64);
    }
    EXPECT_EQ(hr, kS_OK) << offset;
    EXPECT_EQ(std::u16string(buffer), MenuHelpText(offset)) << offset;
  }
  // mcOptions gives the same text that offset 4 copied above.
  EXPECT_EQ(MenuHelpText(mcOptions), u"Quillora 设置/关于");
}

// Builds a drop block laid out like the Windows DROPFILES header: byte 0 holds the offset of the
// name list (only its low byte is set, so offsets up to 255), and byte 16 is the wide flag. Each
// name follows with a null after it, and one more null ends the list. Wide units are stored low
// byte first; narrow ones keep only the low byte, so narrow names must be ASCII. Example: narrow
// {u"/x"} gives 20 header bytes, then '/', 'x', 0, 0.
TBytes DropBlock(const std::vector<std::u16string>& names, bool wide, std::uint32_t offset = 20) {
  TBytes b(offset, 0);
  b[0] = static_cast<std::uint8_t>(offset);
  b[16] = wide ? 1 : 0;
  for (const auto& n : names) {
    for (char16_t c : n) {
      b.push_back(static_cast<std::uint8_t>(c & 0xFF));
      if (wide) b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    b.push_back(0);
    if (wide) b.push_back(0);
  }
  b.push_back(0);
  if (wide) b.push_back(0);
  return b;
}

TEST(ContextMenuSelection, ReadsDropBlocksWithinTheirSize) {
  // The second name holds a non-ASCII character, so wide units must be decoded as UTF-16.
  auto names = ReadDropFiles(DropBlock({u"/a/b.mp3", u"/c/歌.flac"}, true).data(),
                             DropBlock({u"/a/b.mp3", u"/c/歌.flac"}, true).size());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].u16string(), u"/c/歌.flac");
  TBytes ansi = DropBlock({u"/x.mp3", u"/y.ogg"}, false);
  names = ReadDropFiles(ansi.data(), ansi.size());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].u16string(), u"/x.mp3");
  // Cut short: the unfinished name is dropped and nothing past the end is read.
  TBytes wide = DropBlock({u"/a/b.mp3", u"/c/d.mp3"}, true);
  // Every prefix shorter than the whole block is copied into its own tightly sized vector, so a
  // read past its end leaves the allocation; any names returned must be whole ones from the list.
  for (std::size_t size = 0; size < wide.size(); ++size) {
    TBytes cut(wide.begin(), wide.begin() + size);
    cut.shrink_to_fit();
    auto got = ReadDropFiles(cut.data(), cut.size());
    EXPECT_LE(got.size(), 2u);
    for (const auto& n : got) EXPECT_TRUE(n == "/a/b.mp3" || n == "/c/d.mp3");
  }
  TBytes badOffset = DropBlock({u"/a.mp3"}, true);
  // Setting bytes 0 and 1 to 0xFF puts the name offset at 65535, far past the block, which must
  // yield no names.
  badOffset[0] = 0xFF;
  badOffset[1] = 0xFF;
  EXPECT_TRUE(ReadDropFiles(badOffset.data(), badOffset.size()).empty());
}

TEST(ContextMenuSelection, KeepsSupportedFilesInOrder) {
  TempDir dir;
  for (const char* name : {"a.mp3", "b.Mp3", "c.txt", "noext", "song.mp", "d.FLAC", "e.", "f.wma"})
    WriteBytes(dir / name, Bytes("x"));
  fs::create_directory(dir / "folder.mp3");
  std::vector<fs::path> files;
  for (const char* name : {"c.txt", "b.Mp3", "folder.mp3", "noext", "song.mp", "missing.mp3", "a.mp3", "e.",
                           "d.FLAC", "f.wma"})
    files.push_back(dir / name);
  // Only existing regular files with a supported extension, matched in any letter case, are kept,
  // in their input order. c.txt, noext, song.mp and e. fail on their extension, folder.mp3 is a
  // directory, and missing.mp3 does not exist.
  FilterSupportedFiles(files);
  std::vector<std::string> kept;
  for (const auto& f : files) kept.push_back(f.filename().string());
  EXPECT_EQ(kept, (std::vector<std::string>{"b.Mp3", "a.mp3", "d.FLAC", "f.wma"}));

  // When nothing qualifies, the vector ends up empty rather than unchanged.
  std::vector<fs::path> none = {dir / "c.txt", dir / "folder.mp3", dir / "noext"};
  FilterSupportedFiles(none);
  EXPECT_TRUE(none.empty());
}

TEST(ContextMenuLaunch, ListFileAndParameters) {
  const std::vector<fs::path> files = {fs::path(u"/music/一.flac"), fs::path(u"/music/two.flac")};
  // The list is each path as UTF-16 text followed by CR LF, with no byte order mark; a
  // little-endian mark would make the first byte 0xFF.
  const TBytes bytes = ListFileBytes(files);
  const std::string expected = Utf16ToBytes(u"/music/一.flac\r\n/music/two.flac\r\n", false);
  EXPECT_EQ(bytes, TBytes(expected.begin(), expected.end()));
  EXPECT_NE(bytes[0], 0xFF);  // no byte order mark

  TempDir dir;
  // The file lands directly in the given folder under a 38-character braced name: a GUID's 32 hex
  // digits and 4 hyphens, in upper case.
  fs::path list = WriteListFile(files, dir.Path());
  EXPECT_EQ(list.parent_path(), dir.Path());
  const std::u16string name = list.filename().u16string();
  ASSERT_EQ(name.size(), 38u);
  EXPECT_EQ(name.front(), u'{');
  EXPECT_EQ(name.back(), u'}');
  for (char16_t c : name) EXPECT_FALSE(c >= u'a' && c <= u'z');
  EXPECT_EQ(ReadBytes(list), bytes);
  EXPECT_NE(WriteListFile(files, dir.Path()), list);  // a new name each time

  // The parameters are the quoted list path followed by a switch chosen by the command; the
  // settings command takes none.
  std::u16string quoted = u"\"";
  quoted += FileNameText(list);
  EXPECT_EQ(ProgramParameters(list, mcEditTags), quoted + u"\" -e");
  EXPECT_EQ(ProgramParameters(list, mcEditTagsAtOnce), quoted + u"\" -m");
  EXPECT_EQ(ProgramParameters(list, mcRename), quoted + u"\" -r");
  EXPECT_EQ(ProgramParameters(list, mcOptions), u"");
  // A folder that does not exist makes the write throw.
  EXPECT_ANY_THROW(WriteListFile(files, dir / "no" / "such" / "folder"));
}

// Names that are not valid Unicode text (NTFS allows an unpaired surrogate;
// elsewhere a name may hold bytes that are no UTF-8) take part like any
// other and reach the list file and the command line as they are spelled.
TEST(ContextMenuLaunch, NamesThatAreNotValidUnicode) {
  TempDir dir;
  const std::u16string separator(1, static_cast<char16_t>(fs::path::preferred_separator));
  // The folder and file names each carry an invalid unit; folderText and songText spell the same
  // paths as UTF-16 text through BadUnitText.
  const fs::path folder = dir / NameWithABadUnit("temp ", "");
  const fs::path song = folder / NameWithABadUnit("a", ".mp3");
  const std::u16string folderText = FileNameText(dir.Path()) + separator + u"temp " + BadUnitText();
  const std::u16string songText = folderText + separator + u"a" + BadUnitText() + u".mp3";
  const std::string expected = Utf16ToBytes(songText + u"\r\n", false);
  // These two checks need no file on disk, so they run even where the folder cannot be created.
  EXPECT_EQ(ListFileBytes({song}), TBytes(expected.begin(), expected.end()));
  EXPECT_EQ(ProgramParameters(folder / "{list}", mcRename), u"\"" + folderText + separator + u"{list}\" -r");

  // The files themselves, where the file system can hold such names. A bad
  // unit in the extension makes a file unsupported, not the selection fail.
  std::error_code ec;
  // The error_code overload returns false instead of throwing when the file system refuses the
  // name, and the test is then skipped rather than failed.
  if (!fs::create_directory(folder, ec)) GTEST_SKIP() << "this file system refuses names that are not Unicode";
  // "b.mp" followed by the bad unit has an unsupported extension, so it is dropped while the song
  // stays.
  const fs::path odd = folder / NameWithABadUnit("b.mp", "");
  WriteBytes(song, Bytes("x"));
  WriteBytes(odd, Bytes("x"));
  std::vector<fs::path> files = {odd, song};
  FilterSupportedFiles(files);
  EXPECT_EQ(files, std::vector<fs::path>{song});
  const fs::path list = WriteListFile(files, folder);
  EXPECT_EQ(list.parent_path(), folder);
  EXPECT_EQ(ReadBytes(list), TBytes(expected.begin(), expected.end()));
}

}  // namespace
