// The cover drop target's logic: drop effects, the parsing of dropped data
// blocks, and the temporary file of a virtual file.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UnitProgramEntry.h"
#include "vtnAnsiCodePage.h"
#include "vtnPlatformFile.h"
#include "vtnUnitDragDrop.h"

using namespace quillora;
using namespace quillora::app;
using namespace quillora::test;

namespace {

// Writes v little-endian at byte offset at. The caller must already have sized b to hold at+4
// bytes.
void PutU32(TBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A FILEGROUPDESCRIPTORW (or A) with one descriptor.
TBytes Descriptor(std::u16string_view name, bool wide, std::optional<std::uint64_t> size = {},
                  std::uint32_t count = 1) {
  // The block is a 4-byte item count, then the 72 bytes of descriptor fields before the file name.
  // The name field is 260 characters, which is 520 bytes in the wide form or 260 in the ANSI one.
  const std::size_t nameBytes = wide ? 520 : 260;
  TBytes b(4 + 72 + nameBytes, 0);
  // The count is written as given even though only one descriptor follows. A count of 0 lets a
  // test check that the parser rejects it.
  PutU32(b, 0, count);
  if (size) {
    PutU32(b, 4, 0x40 | 0x01);  // FD_FILESIZE | FD_CLSID
    // nFileSizeHigh sits at descriptor offset 64 and nFileSizeLow at 68. For example, 0x100000002
    // stores high 1 and low 2.
    PutU32(b, 4 + 64, static_cast<std::uint32_t>(*size >> 32));
    PutU32(b, 4 + 68, static_cast<std::uint32_t>(*size));
  }
  if (wide) {
    // The name is cut to 260 UTF-16 units. A shorter name gets its terminator from the zero-filled
    // buffer, while a name of exactly 260 units has none.
    std::string le = Utf16ToBytes(name.substr(0, 260), false);
    std::copy(le.begin(), le.end(), b.begin() + 4 + 72);
  } else {
    std::string ansi = UnicodeToAnsi(name, 260);
    std::copy(ansi.begin(), ansi.end(), b.begin() + 4 + 72);
  }
  return b;
}

// A CF_HDROP block with wide names.
TBytes HDrop(const std::vector<std::u16string>& names) {
  // The 20-byte DROPFILES header is followed by the names. pFiles at offset 0 points just past the
  // header, and fWide at offset 16 set to 1 marks the names as wide.
  TBytes b(20, 0);
  PutU32(b, 0, 20);
  PutU32(b, 16, 1);
  for (const auto& n : names) {
    std::string le = Utf16ToBytes(n, false);
    b.insert(b.end(), le.begin(), le.end());
    b.push_back(0);
    b.push_back(0);
  }
  // Each name ends with a two-byte null, and one extra null ends the list.
  b.push_back(0);
  b.push_back(0);
  return b;
}

// Both lists wrap every extension in dots. The folder target takes only JPEG names, the editor
// takes five extensions.
TEST(DropTarget, EffectByNameKeysAndSource) {
  const std::u16string editor = AllowedDropExtensions(false), folder = AllowedDropExtensions(true);
  EXPECT_EQ(editor, u".jpg.jpeg.png.bmp.gif.");
  EXPECT_EQ(folder, u".jpg.jpeg.");
  struct Case {
    std::u16string Name;
    bool Folder, Created;
    std::uint32_t Keys, Source, Effect;
  } cases[] = {
      {u"C:\\p\\a.JPG", false, false, 0, 3, kDropEffectCopy},
      {u"C:\\p\\a.jpeg", false, false, kMkShift, 3, kDropEffectCopy},  // move only for folder covers
      {u"a.png", false, false, 0, 3, kDropEffectCopy},
      {u"a.Gif", false, true, 0, 3, kDropEffectCopy},
      {u"a.txt", false, false, 0, 3, kDropEffectNone},
      {u"a", false, false, 0, 3, kDropEffectNone},
      {u"a.", false, false, 0, 3, kDropEffectNone},
      {u"a.jpg.", false, false, 0, 3, kDropEffectNone},
      {u"a.jp", false, false, 0, 3, kDropEffectNone},
      {u"a.peg", false, false, 0, 3, kDropEffectNone},
      {u"dir.jpg\\file", false, false, 0, 3, kDropEffectNone},
      {u"", false, false, 0, 3, kDropEffectNone},
      {u"a.png", true, false, 0, 3, kDropEffectNone},
      {u"a.jpg", true, false, kMkShift, 3, kDropEffectMove},
      {u"a.jpg", true, true, kMkShift, 3, kDropEffectCopy},  // a temporary copy is never moved
      {u"a.jpg", true, false, 0, 3, kDropEffectCopy},
      {u"a.jpg", true, false, kMkShift, kDropEffectCopy, kDropEffectCopy},  // limited to the source's
      {u"a.jpg", false, false, 0, kDropEffectMove, kDropEffectNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDropEffect(c.Name, c.Folder ? folder : editor, c.Created, c.Folder, c.Keys, c.Source), c.Effect)
        << Utf16ToUtf8(c.Name);
  }
}

TEST(DropTarget, DescriptorBlocks) {
  // Two equal temporaries supply the pointer and the size. Both live until the end of the full
  // expression, so the pointer stays valid during the call.
  auto w = ParseFileGroupDescriptorW(Descriptor(u"图片.PNG", true).data(), Descriptor(u"图片.PNG", true).size());
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->Name, u"图片.PNG");
  // Without the FD_FILESIZE flag the descriptor carries no size.
  EXPECT_FALSE(w->Size.has_value());

  TBytes sized = Descriptor(u"big.jpg", true, 0x100000002ull);
  auto s = ParseFileGroupDescriptorW(sized.data(), sized.size());
  ASSERT_TRUE(s && s->Size);
  EXPECT_EQ(*s->Size, 0x100000002ull);

  // A name filling all 260 units has no terminator: it ends at the field's end.
  std::u16string longName(256, u'x');
  longName += u".jpg";
  TBytes full = Descriptor(longName, true);
  EXPECT_EQ(ParseFileGroupDescriptorW(full.data(), full.size())->Name, longName);

  TBytes shortBlock = Descriptor(u"a.jpg", true);
  // A block one byte short of a full descriptor is refused. So are 3 bytes (too short for the
  // count), a null pointer, a count of 0 and an empty name.
  shortBlock.pop_back();
  EXPECT_FALSE(ParseFileGroupDescriptorW(shortBlock.data(), shortBlock.size()));
  EXPECT_FALSE(ParseFileGroupDescriptorW(shortBlock.data(), 3));
  EXPECT_FALSE(ParseFileGroupDescriptorW(nullptr, 0));
  TBytes none = Descriptor(u"a.jpg", true, {}, 0);
  EXPECT_FALSE(ParseFileGroupDescriptorW(none.data(), none.size()));
  TBytes empty = Descriptor(u"", true);
  EXPECT_FALSE(ParseFileGroupDescriptorW(empty.data(), empty.size()));

  // The ANSI form: its own size, names in the system code page.
  unsigned old = GetAnsiCodePage();
  // Code page 936 is set while the ANSI name is built and parsed so that it converts both ways. It
  // is restored before the ASSERT, so a failure cannot leave it set.
  SetAnsiCodePage(936);
  TBytes a = Descriptor(u"封面.jpg", false);
  // 4 + 72 + 260 = 336 bytes.
  EXPECT_EQ(a.size(), 4u + 332u);
  auto an = ParseFileGroupDescriptorA(a.data(), a.size());
  SetAnsiCodePage(old);
  ASSERT_TRUE(an);
  EXPECT_EQ(an->Name, u"封面.jpg");
  EXPECT_FALSE(ParseFileGroupDescriptorA(a.data(), a.size() - 1));
  // A wide block is long enough for the ANSI form, but never the reverse.
  EXPECT_FALSE(ParseFileGroupDescriptorW(a.data(), a.size()));

  TBytes drop = HDrop({u"C:\\图\\a.jpg", u"C:\\b.png"});
  // Only the first name of the list is returned. 10 bytes cannot hold the 20-byte header, and an
  // empty list gives no name.
  EXPECT_EQ(FirstDropFileName(drop.data(), drop.size()), std::optional<std::u16string>(u"C:\\图\\a.jpg"));
  EXPECT_FALSE(FirstDropFileName(drop.data(), 10));
  TBytes noNames = HDrop({});
  EXPECT_FALSE(FirstDropFileName(noNames.data(), noNames.size()));
}

TEST(DropTarget, TemporaryFileIsFreshExclusiveAndBounded) {
  TempDir temp;
  {
    // The file is named with a braced GUID plus the given extension, inside the given folder, and
    // holds at most 10 bytes.
    TDropTempFile f(temp.Path(), u".png", 10);
    const fs::path name = f.Path();
    EXPECT_EQ(name.parent_path(), temp.Path());
    EXPECT_EQ(FileNameText(name.extension()), u".png");
    EXPECT_TRUE(IsBracedGuidName(FileNameText(name.stem())));
    std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(f.Append(data, 8));
    // 8 + 3 = 11 would pass the 10-byte bound, so the whole append is refused. 8 + 2 then reaches
    // the bound exactly.
    EXPECT_FALSE(f.Append(data, 3));  // past the bound: refused, nothing written
    EXPECT_TRUE(f.Append(data, 2));
    EXPECT_EQ(f.Written(), 10u);
    // Another one never takes the same name.
    TDropTempFile g(temp.Path(), u".png", 10);
    EXPECT_NE(g.Path(), name);
  }
  // The destructor deletes a file that was not kept.
  EXPECT_TRUE(temp.FileNames().empty());  // not kept: deleted
  fs::path kept;
  {
    TDropTempFile f(temp.Path(), u".jpg", 10);
    std::uint8_t data[3] = {7, 8, 9};
    f.Append(data, 3);
    // Keep hands back the path and stops the destructor from deleting the file.
    kept = f.Keep();
  }
  EXPECT_EQ(ReadBytes(kept), (TBytes{7, 8, 9}));
  // A missing folder makes the constructor throw.
  EXPECT_THROW(TDropTempFile(temp / "no such folder", u".jpg", 10), ETagError);
}

class DropState : public ::testing::Test {
 protected:
  std::vector<std::string> Files() const { return FTemp.FileNames(); }
  TempDir FTemp;
  std::vector<std::pair<TBytes, std::uint32_t>> FDropped;
  // The callback reads the bytes at drop time, because a temporary file is deleted once Drop
  // returns.
  std::function<void(const fs::path&, std::uint32_t)> FOnDrop = [this](const fs::path& p, std::uint32_t effect) {
    FDropped.emplace_back(ReadBytes(p), effect);
  };
};

TEST_F(DropState, VirtualFileFromABlockIsCopiedShownAndRemoved) {
  // The first argument marks a folder cover target; false here means the editor box. The second is
  // where temporary files go.
  TCoverDropState state(false, FTemp.Path());
  state.BeginDrag();
  TBytes d = Descriptor(u"web image.PNG", true);
  ASSERT_TRUE(state.TakeFileGroupDescriptorW(d.data(), d.size()));
  // A descriptor alone gives no effect. Only once its contents are copied to a file is there
  // something to drop.
  EXPECT_EQ(state.Effect(0, 3), kDropEffectNone);  // nothing to drop before the copy
  const TBytes picture = Bytes("\x89PNG picture bytes");
  ASSERT_TRUE(state.ContentsFromBlock(picture.data(), picture.size()));
  EXPECT_TRUE(state.FileCreated());
  ASSERT_EQ(Files().size(), 1u);
  // The temporary file takes the descriptor's extension in lower case: .PNG becomes .png.
  EXPECT_EQ(fs::path(Files()[0]).extension(), ".png");
  // The editor target copies even with Shift held.
  EXPECT_EQ(state.Effect(kMkShift, 3), kDropEffectCopy);
  EXPECT_EQ(state.Drop(0, 3, FOnDrop), kDropEffectCopy);
  ASSERT_EQ(FDropped.size(), 1u);
  EXPECT_EQ(FDropped[0].first, picture);
  EXPECT_TRUE(Files().empty());  // the temporary file is gone after the drop
}

TEST_F(DropState, BlockIsCutToTheDeclaredSize) {
  TCoverDropState state(false, FTemp.Path());
  state.BeginDrag();
  // The declared size is 4, so only the first 4 bytes of the larger memory block are written.
  TBytes d = Descriptor(u"a.jpg", true, 4);
  ASSERT_TRUE(state.TakeFileGroupDescriptorW(d.data(), d.size()));
  const TBytes global = Bytes("JPEGand rounding slack");
  ASSERT_TRUE(state.ContentsFromBlock(global.data(), global.size()));
  state.Drop(0, 3, FOnDrop);
  ASSERT_EQ(FDropped.size(), 1u);
  EXPECT_EQ(FDropped[0].first, Bytes("JPEG"));
}

TEST_F(DropState, StreamInChunksAndCancelledDrag) {
  TCoverDropState state(false, FTemp.Path());
  state.BeginDrag();
  TBytes d = Descriptor(u"a.gif", false);
  ASSERT_TRUE(state.TakeFileGroupDescriptorA(d.data(), d.size()));
  // The streamed path is BeginContents, then AppendContents per chunk, then EndContents. The
  // file's size equals the total appended, here three chunks.
  ASSERT_TRUE(state.BeginContents());
  TBytes chunk(kDropCopyChunk, 0x47);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(state.AppendContents(chunk.data(), chunk.size()));
  ASSERT_TRUE(state.EndContents());
  EXPECT_EQ(fs::file_size(PathOfText(state.CoverFileName())), 3 * kDropCopyChunk);
  // Leave deletes the temporary file and clears the cover name.
  state.Leave();  // the drag was cancelled
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(state.CoverFileName(), u"");

  // A new drag forgets the last one's file too.
  ASSERT_TRUE(state.TakeFileGroupDescriptorA(d.data(), d.size()));
  ASSERT_TRUE(state.ContentsFromBlock(chunk.data(), 10));
  // BeginDrag deletes the file left by the previous drag.
  state.BeginDrag();
  EXPECT_TRUE(Files().empty());
}

TEST_F(DropState, RefusedVirtualFilesLeaveNoFile) {
  struct Case {
    std::u16string Name;
    std::optional<std::uint64_t> Size;
  } cases[] = {{u"no extension", {}}, {u"notes.txt", {}}, {u"a.png", kMaxDroppedFileSize + 1}, {u"a.", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Name));
    TCoverDropState state(false, FTemp.Path());
    state.BeginDrag();
    TBytes d = Descriptor(c.Name, true, c.Size);
    EXPECT_FALSE(state.TakeFileGroupDescriptorW(d.data(), d.size()));
    EXPECT_FALSE(state.BeginContents());
    EXPECT_FALSE(state.ContentsFromBlock(d.data(), d.size()));
    EXPECT_EQ(state.Effect(0, 3), kDropEffectNone);
    EXPECT_EQ(state.Drop(0, 3, FOnDrop), kDropEffectNone);
    EXPECT_TRUE(Files().empty());
  }
  // A descriptor too short for its first entry.
  TCoverDropState state(false, FTemp.Path());
  state.BeginDrag();
  TBytes d = Descriptor(u"a.png", true);
  // 100 bytes hold the header but not the whole 520-byte name field, so the descriptor is refused.
  EXPECT_FALSE(state.TakeFileGroupDescriptorW(d.data(), 100));
  EXPECT_EQ(state.Effect(0, 3), kDropEffectNone);
  EXPECT_TRUE(FDropped.empty());
}

TEST_F(DropState, StreamsThatFailOrNeverEndAreDropped) {
  TCoverDropState state(false, FTemp.Path());
  state.BeginDrag();
  TBytes d = Descriptor(u"a.png", true);
  ASSERT_TRUE(state.TakeFileGroupDescriptorW(d.data(), d.size()));
  // The contents could not be had (no FileContents, no stream statistics).
  state.ContentsFailed();
  EXPECT_EQ(state.Effect(0, 3), kDropEffectNone);
  EXPECT_TRUE(Files().empty());

  // An empty stream gives no file.
  ASSERT_TRUE(state.TakeFileGroupDescriptorW(d.data(), d.size()));
  ASSERT_TRUE(state.BeginContents());
  // EndContents after no appends fails and leaves no file.
  EXPECT_FALSE(state.EndContents());
  EXPECT_EQ(state.Effect(0, 3), kDropEffectNone);
  EXPECT_TRUE(Files().empty());

  // An endless stream stops at the bound, and its file goes.
  ASSERT_TRUE(state.TakeFileGroupDescriptorW(d.data(), d.size()));
  ASSERT_TRUE(state.BeginContents());
  TBytes chunk(1024 * 1024, 1);
  bool refused = false;
  // The loop offers floor(max / 1 MiB) + 1 chunks of 1 MiB, which is more than the maximum. An
  // append must therefore be refused before the loop ends; the refused stream's file is then
  // removed.
  for (std::uint64_t i = 0; i <= kMaxDroppedFileSize / chunk.size(); ++i) {
    if (!state.AppendContents(chunk.data(), chunk.size())) {
      refused = true;
      break;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(state.EndContents());
  EXPECT_EQ(state.Effect(0, 3), kDropEffectNone);
  EXPECT_TRUE(Files().empty());
}

TEST_F(DropState, ExplorerFilesAreUsedWhereTheyAre) {
  const fs::path picture = FTemp / "cover.JPG";
  WriteBytes(picture, Bytes("jpeg"));
  TCoverDropState state(false, FTemp.Path());
  state.BeginDrag();
  TBytes drop = HDrop({FileNameText(picture)});
  // A real file's path is used where it is: nothing is copied, so FileCreated stays false.
  state.TakeHDrop(drop.data(), drop.size());
  EXPECT_FALSE(state.FileCreated());
  EXPECT_EQ(state.Effect(0, 3), kDropEffectCopy);
  EXPECT_EQ(state.Drop(0, 3, FOnDrop), kDropEffectCopy);
  ASSERT_EQ(FDropped.size(), 1u);
  EXPECT_TRUE(fs::exists(picture));  // never deleted: not ours

  // The .txt name is refused whether or not the file exists, and the callback is never called.
  TBytes text = HDrop({FileNameText(FTemp / "notes.txt")});
  state.BeginDrag();
  state.TakeHDrop(text.data(), text.size());
  EXPECT_EQ(state.Effect(0, 3), kDropEffectNone);
  EXPECT_EQ(state.Drop(0, 3, FOnDrop), kDropEffectNone);
  EXPECT_EQ(FDropped.size(), 1u);

  // A folder cover target moves with Shift held.
  TCoverDropState folder(true, FTemp.Path());
  folder.BeginDrag();
  folder.TakeHDrop(drop.data(), drop.size());
  // On a folder target, Shift with source 3 moves the user's own file, since it is no temporary
  // copy.
  EXPECT_EQ(folder.Effect(kMkShift, 3), kDropEffectMove);
}

}  // namespace
