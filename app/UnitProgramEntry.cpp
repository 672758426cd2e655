/*
 * Turns the program's parameters into a start request: which window opens and which files it gets.
 * When the first parameter names an existing regular file, a supported music file is edited
 * directly, and any other file is read as a list of paths, one per line. The list file is deleted
 * only when it is a braced-GUID name inside the given temp folder. Switches pick the window.
 * Without such a file, -u picks uninstall, and otherwise the options window opens, with -i setting
 * installer mode.
 */
#include "UnitProgramEntry.h"

#include <system_error>

#include "UnitMiscFunctions.h"
#include "UnitQuilloraTextConstants.h"
#include "vtnErrors.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"

namespace quillora::app {

namespace fs = std::filesystem;

namespace {

// Only A to Z are lowered; any other character, including non-ASCII letters, comes back unchanged.
char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The folder part of a path, absolute and normal, without a trailing separator.
fs::path FolderForm(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  // If the absolute form cannot be built, the path is normalised as given.
  if (ec) a = p;
  a = a.lexically_normal();
  // A trailing separator leaves an empty file name, so "C:\Temp\" becomes "C:\Temp"; a root such
  // as "C:\" is kept as it is.
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
  // Windows folders compare by their text without letter case; elsewhere the paths must be exactly
  // equal.
  return LowerCase(FileNameText(a)) == LowerCase(FileNameText(b));
#else
  return a == b;
#endif
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

bool FindCmdLineSwitch(const std::vector<std::u16string>& params, char16_t letter) {
  for (const std::u16string& p : params) {
    // A switch is exactly two characters, "-m" or "/M"; "-mx" or a lone "m" is ignored.
    if (p.size() != 2 || (p[0] != u'-' && p[0] != u'/')) continue;
    if (LowerAscii(p[1]) == LowerAscii(letter)) return true;
  }
  return false;
}

std::vector<std::u16string> ParseListFileBytes(const std::uint8_t* data, std::size_t size) {
  std::vector<std::u16string> lines;
  // Drops a UTF-16 LE byte-order mark so it does not become part of the first path.
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    data += 2;
    size -= 2;
  }
  std::u16string text = Utf16FromBytes(data, size, false);
  std::u16string line;
  auto flush = [&] {
    if (!line.empty()) lines.push_back(line);
    line.clear();
  };
  // CR, LF and CR LF each end a line; empty lines are dropped, so "a\r\n\r\nb" gives two lines.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r') {
      flush();
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else if (c == u'\n') {
      flush();
    } else {
      line += c;
    }
  }
  flush();
  return lines;
}

std::optional<std::vector<fs::path>> ReadListFile(const fs::path& listFile) {
  try {
    TFile f = TFile::Open(ToLongPath(listFile), TFileMode::Read, TFileShare::ReadWrite);
    std::int64_t size = f.Size();
    // A negative size or one above kMaxListFileSize gives nullopt, as does any exception from
    // opening or reading.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxListFileSize) return std::nullopt;
    TBytes bytes(static_cast<std::size_t>(size));
    if (!bytes.empty()) f.ReadExact(bytes.data(), bytes.size());
    std::vector<fs::path> files;
    for (const std::u16string& line : ParseListFileBytes(bytes)) files.push_back(PathOfText(line));
    return files;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool IsBracedGuidName(std::u16string_view name) {
  // The expected shape is "{8-4-4-4-12}": dashes at indexes 9, 14, 19 and 24, hex digits
  // everywhere else between the braces.
  if (name.size() != 38 || name.front() != u'{' || name.back() != u'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
    if (dash ? name[i] != u'-' : !IsHexDigit(name[i])) return false;
  }
  return true;
}

bool IsOurListFile(const fs::path& file, const fs::path& tempFolder) {
  // With no temp folder, no list file counts as ours, so none is ever deleted.
  if (tempFolder.empty()) return false;
  fs::path f = FolderForm(file);
  if (!IsBracedGuidName(FileNameText(f.filename()))) return false;
  return SameFolder(f.parent_path(), FolderForm(tempFolder));
}

TStartRequest PrepareStart(const std::vector<std::u16string>& params, const fs::path& tempFolder) {
  TStartRequest request;
  if (params.empty()) return request;  // the options window

  const bool e = FindCmdLineSwitch(params, u'e');
  const bool m = FindCmdLineSwitch(params, u'm');
  const bool r = FindCmdLineSwitch(params, u'r');
  const fs::path first = PathOfText(params.front());

  if (!params.front().empty() && IsRegularFile(ToLongPath(first))) {
    if (IsExtensionInList(first, GetSupportedExtensions())) {
      // A music file itself (Open with, a drop on the program): edited, never
      // taken for a list and never deleted.
      request.Files.push_back(first);
      request.Window = m ? TStartWindow::TagEditorMulti : r ? TStartWindow::Renamer : TStartWindow::TagEditor;
      return request;
    }
    request.ListFile = first;
    std::optional<std::vector<fs::path>> files = ReadListFile(first);
    // The list is read before this step, because the file may be deleted here whatever the
    // switches or the read result.
    if (IsOurListFile(first, tempFolder)) request.ListFileDeleted = DeleteFileOf(ToLongPath(first));
    if (e)
      request.Window = TStartWindow::TagEditor;
    else if (m)
      request.Window = TStartWindow::TagEditorMulti;
    else if (r)
      request.Window = TStartWindow::Renamer;
    else
      request.Window = TStartWindow::None;
    // An unreadable or empty list forces no window even when a switch was given; ListFile stays
    // set.
    if (!files || files->empty()) {
      request.Window = TStartWindow::None;
      return request;
    }
    if (request.Window != TStartWindow::None) request.Files = std::move(*files);
    return request;
  }

  // -u is only looked at when the first parameter is not an existing file.
  if (FindCmdLineSwitch(params, u'u')) {
    request.Window = TStartWindow::Uninstall;
    return request;
  }
  request.Window = TStartWindow::Options;
  request.InstallerMode = FindCmdLineSwitch(params, u'i');
  return request;
}

void ApplyProgramTexts() { SetDamagedFileMessageFormat(kAppDamagedFileMessage); }

bool WriteAppExeName(IRegistry& registry, const fs::path& programPath) {
  try {
    // Only the bare file name of the program is written; any exception becomes false.
    return registry.WriteValue(TRegRoot::CurrentUser, shellext::kProgramSettingsKey, shellext::kAppExeName,
                               TRegValue::Text(FileNameText(programPath)), true);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quillora::app
