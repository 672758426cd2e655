// The context menu handler's logic: which selected files take part, the
// submenu, the help texts, and the list file and command line that hand the
// selection to the editor program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "UnitMiscFunctions.h"
#include "vtnStringsUtils.h"

namespace quillora::shellext {

// Offsets of the commands from the first identifier the shell assigns.
enum TMenuCommand : std::uint32_t {
  mcEditTags = 0,
  mcEditTagsAtOnce = 1,
  mcRename = 2,
  mcSeparator = 3,
  mcOptions = 4,
};
// Identifiers used by the submenu, whether or not offset 1 is shown.
constexpr std::uint32_t kMenuCommandCount = 5;

inline constexpr char16_t kSubmenuText[] = u"Quillora";

struct TMenuItem {
  std::uint32_t Offset;
  std::u16string Text;  // empty for the separator
  bool Separator;
};

// The submenu's items in order.
std::vector<TMenuItem> BuildMenuModel(bool multiFiles);
// The help text of an offset (0 to 4).
std::u16string_view MenuHelpText(std::uint32_t offset) noexcept;
// Copies the help text into buffer (of capacity units including the null),
// cut to fit. Offsets past 4 give E_INVALIDARG; capacity 0 writes nothing.
// Allocates nothing, so it cannot fail for want of memory.
THResult CopyMenuHelpText(std::uint32_t offset, char16_t* buffer, std::size_t capacity);

// The file names of a CF_HDROP block (DROPFILES header, then the names, each
// ended by a null, the list by an empty name), never reading past size.
// Names in the system code page when the block is not wide.
std::vector<std::filesystem::path> ReadDropFiles(const std::uint8_t* block, std::size_t size);

// Drops folders, missing paths, names without an extension and extensions
// the library does not support; keeps the order of the others.
void FilterSupportedFiles(std::vector<std::filesystem::path>& files);

// The list file's content: each path and CR LF, as UTF-16LE without a BOM.
TBytes ListFileBytes(const std::vector<std::filesystem::path>& files);

// "\"LIST\" -e", "\"LIST\" -m", "\"LIST\" -r"; the options window takes none.
std::u16string ProgramParameters(const std::filesystem::path& listFile, TMenuCommand command);

// Writes the list file, named by a new GUID in the temporary folder, and
// returns its path. Throws ETagError when it cannot be written.
std::filesystem::path WriteListFile(const std::vector<std::filesystem::path>& files,
                                    const std::filesystem::path& tempFolder);

}  // namespace quillora::shellext
