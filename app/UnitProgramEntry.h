// The program entry's decisions: what the command line asks for, the list
// file the context menu hands over, which list files are ours to delete, and
// recording where the program lives (AppExeName). The Windows entry point
// splits the command line, calls PrepareStart and opens the window it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vtnRegistry.h"
#include "vtnStringsUtils.h"

namespace quillora::app {

// The window a start opens (at most one main window per run).
enum class TStartWindow {
  Options,         // the options window (also installer mode, see InstallerMode)
  TagEditor,       // the tag editor, one file at a time
  TagEditorMulti,  // the tag editor, all files at once
  Renamer,         // the renamer
  Uninstall,       // no window: remove every registration the options window makes, then end
  None,            // no window: the program ends
};

struct TStartRequest {
  TStartWindow Window = TStartWindow::Options;
  // Options window only: the installer's start (switch i).
  bool InstallerMode = false;
  // The files for the tag editor or the renamer, in list order.
  std::vector<std::filesystem::path> Files;
  // The list file that was read (empty when the first parameter was a
  // music file or no list was read), and whether it was deleted.
  std::filesystem::path ListFile;
  bool ListFileDeleted = false;
};

// A switch present anywhere among the parameters: "-x" or "/x", any case.
bool FindCmdLineSwitch(const std::vector<std::u16string>& params, char16_t letter);

// Largest list file read (64 MiB); a larger one counts as unreadable.
constexpr std::uint64_t kMaxListFileSize = 64ull * 1024 * 1024;

// The lines of a list file's content: UTF-16LE with or without a byte
// order mark, lines ended by CR LF (a lone LF or CR also ends a line), a
// final line end ignored, empty lines dropped. An odd last byte is ignored.
std::vector<std::u16string> ParseListFileBytes(const std::uint8_t* data, std::size_t size);
inline std::vector<std::u16string> ParseListFileBytes(const TBytes& bytes) {
  return ParseListFileBytes(bytes.data(), bytes.size());
}
// Reads a list file whole; nothing when it cannot be opened or read or is
// larger than kMaxListFileSize.
std::optional<std::vector<std::filesystem::path>> ReadListFile(const std::filesystem::path& listFile);

// True for a list file the context menu wrote: directly in the temporary
// folder, named by a braced GUID (38 characters, hexadecimal digits in the
// 8-4-4-4-12 groups) without extension. Only such files are ever deleted.
bool IsOurListFile(const std::filesystem::path& file, const std::filesystem::path& tempFolder);
// True for a name that is a braced GUID as above.
bool IsBracedGuidName(std::u16string_view name);

// Decides what a start does, tested in this order:
//   no parameters                                   -> Options;
//   the first parameter an existing music file of a supported type (Open
//   with, a drop on the program's icon)             -> the editor for that file
//     (m: TagEditorMulti, r: Renamer, otherwise TagEditor); never read as a
//     list, never deleted;
//   the first parameter an existing file: a list    -> e: TagEditor, m: TagEditorMulti,
//     r: Renamer, none of them: None; the list is read, and deleted when it
//     is ours (IsOurListFile); an empty or unreadable list gives None;
//   otherwise                                       -> u: Uninstall; else Options,
//     with InstallerMode for i.
// Switches count wherever they stand, the first parameter included.
TStartRequest PrepareStart(const std::vector<std::u16string>& params, const std::filesystem::path& tempFolder);

// The editor's own texts in the library: its damaged-file message. Called
// once at start-up, before any file is loaded.
void ApplyProgramTexts();

// Writes AppExeName = the program's full path under HKEY_CURRENT_USER
// "SOFTWARE\Veltrane\Quillora", creating the key. Failures are ignored;
// returns whether the value was written.
bool WriteAppExeName(IRegistry& registry, const std::filesystem::path& programPath);

}  // namespace quillora::app
