/*
 * Turns a shell selection into the editor's command line. ReadDropFiles decodes a CF_HDROP block
 * into paths, FilterSupportedFiles keeps those the library can tag, WriteListFile stores them as a
 * UTF-16LE list file named by a fresh GUID, and ProgramParameters quotes that file's path with the
 * chosen command's switch. BuildMenuModel and the help-text functions describe the submenu by the
 * fixed TMenuCommand offsets.
 */
#include "UnitContextMenu.h"

#include <algorithm>
#include <system_error>

#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"

namespace quillora::shellext {

namespace fs = std::filesystem;

namespace {
const char16_t kEditTags[] = u"标签编辑";
const char16_t kEditTagsAtOnce[] = u"多文件标签编辑";
const char16_t kRenameFiles[] = u"重命名文件";
const char16_t kOptions[] = u"设置/关于";
const char16_t kEditTagsHelp[] = u"编辑文件标签";
const char16_t kRenameHelp[] = u"重命名音乐文件";
const char16_t kOptionsHelp[] = u"Quillora 设置/关于";  // "Quillora " and the item's text

// Little-endian read. The top byte is widened to uint32 before the shift by 24, so a byte of 0x80
// or more does not land in an int's sign bit. Bytes 14 00 00 00 give 20.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
}  // namespace

// Offsets stay fixed whether or not the multi-file item is shown. With one file the items carry
// offsets 0, 2, 3 and 4, and offset 1 is simply absent.
std::vector<TMenuItem> BuildMenuModel(bool multiFiles) {
  std::vector<TMenuItem> items;
  items.push_back({mcEditTags, kEditTags, false});
  if (multiFiles) items.push_back({mcEditTagsAtOnce, kEditTagsAtOnce, false});
  items.push_back({mcRename, kRenameFiles, false});
  items.push_back({mcSeparator, u"", true});
  items.push_back({mcOptions, kOptions, false});
  return items;
}

// Both tag-editing commands share one help text. The separator and unknown offsets get an empty
// view of a static literal.
std::u16string_view MenuHelpText(std::uint32_t offset) noexcept {
  switch (offset) {
    case mcEditTags: case mcEditTagsAtOnce: return kEditTagsHelp;
    case mcRename: return kRenameHelp;
    case mcOptions: return kOptionsHelp;
    default: return u"";
  }
}

// Offset 3, the separator, passes the range check and copies an empty string. The copy is cut to
// capacity - 1 units so the null always fits: a 6-unit text with capacity 4 copies 3 units and
// puts the null at index 3.
THResult CopyMenuHelpText(std::uint32_t offset, char16_t* buffer, std::size_t capacity) {
  if (offset >= kMenuCommandCount) return kE_INVALIDARG;
  if (buffer == nullptr || capacity == 0) return kS_OK;
  const std::u16string_view text = MenuHelpText(offset);
  std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = u'\0';
  return kS_OK;
}

std::vector<fs::path> ReadDropFiles(const std::uint8_t* block, std::size_t size) {
  std::vector<fs::path> names;
  constexpr std::size_t kHeaderSize = 20;  // offset, point (2 x 4), non-client flag, wide flag
  if (block == nullptr || size < kHeaderSize) return names;
  std::size_t pos = ReadU32(block);
  // Any non-zero value in the flag at byte 16 selects UTF-16 names.
  const bool wide = ReadU32(block + 16) != 0;
  // The first header field is the byte offset of the first name. An offset inside the 20-byte
  // header is refused, so the header itself is never read as names.
  if (pos < kHeaderSize) return names;
  while (pos < size) {
    if (wide) {
      std::u16string name;
      bool ended = false;
      // Each unit is read low byte first and needs two bytes. A single trailing byte ends the loop
      // with no null, which the check below treats as a cut block.
      for (; pos + 1 < size; pos += 2) {
        char16_t c = static_cast<char16_t>(block[pos] | (block[pos + 1] << 8));
        if (c == 0) {
          pos += 2;
          ended = true;
          break;
        }
        name += c;
      }
      if (!ended || name.empty()) break;  // the list's end, or a block cut short
      names.push_back(PathOfText(name));
    } else {
      std::string name;
      bool ended = false;
      for (; pos < size; ++pos) {
        if (block[pos] == 0) {
          ++pos;
          ended = true;
          break;
        }
        name += static_cast<char>(block[pos]);
      }
      if (!ended || name.empty()) break;
      // Narrow names are converted from the system code page before they become paths.
      names.push_back(PathOfText(AnsiToUnicode(name)));
    }
  }
  return names;
}

void FilterSupportedFiles(std::vector<fs::path>& files) {
  // Appending "." to both the list and the key means a match must be followed by ".". So ".MP" is
  // not found just because ".MP3" is listed.
  const std::u16string supported = UpperCaseAscii(GetSupportedExtensions()) + u".";
  auto unwanted = [&](const fs::path& file) {
    std::error_code ec;
    fs::file_status status = fs::status(file, ec);
    // A path whose status cannot be read is dropped, not reported.
    if (ec || !fs::exists(status) || fs::is_directory(status)) return true;
    std::u16string ext = FileNameText(file.extension());
    if (ext.size() <= 1) return true;  // no extension, or a name ending in "."
    return supported.find(UpperCaseAscii(ext) + u".") == std::u16string::npos;
  };
  files.erase(std::remove_if(files.begin(), files.end(), unwanted), files.end());
}

TBytes ListFileBytes(const std::vector<fs::path>& files) {
  std::u16string text;
  for (const auto& f : files) text.append(FileNameText(f)).append(u"\r\n");
  TBytes bytes;
  bytes.reserve(text.size() * 2);
  // Each unit is written low byte first, so u'A' (0x0041) becomes 41 00. An empty list yields no
  // bytes.
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

// Gives an empty string for the separator and the options command, which take no list file.
std::u16string ProgramParameters(const fs::path& listFile, TMenuCommand command) {
  std::u16string quoted = u"\"";
  quoted.append(FileNameText(listFile)).append(u"\"");
  switch (command) {
    case mcEditTags: return quoted + u" -e";
    case mcEditTagsAtOnce: return quoted + u" -m";
    case mcRename: return quoted + u" -r";
    default: return u"";
  }
}

fs::path WriteListFile(const std::vector<fs::path>& files, const fs::path& tempFolder) {
  // The file name is the braced GUID text, with no extension.
  fs::path listFile = tempFolder / PathOfText(GuidToText(NewRandomGuid()));
  TBytes bytes = ListFileBytes(files);
  // A file that already has this name is reopened and emptied by SetSize(0). Otherwise CreateNew
  // makes it. In both cases the file is unshared while it is written.
  TFile file = FileExists(listFile) ? TFile::Open(listFile, TFileMode::ReadWrite, TFileShare::None)
                                    : TFile::Open(listFile, TFileMode::CreateNew, TFileShare::None);
  file.SetSize(0);
  if (!bytes.empty()) file.Write(bytes.data(), bytes.size());
  file.Close();
  return listFile;
}

}  // namespace quillora::shellext
