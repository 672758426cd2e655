// The renamer's logic: names built from a file's tags by a mask such as
// "%1 - %2", the preview of a mask, the saved masks and the renaming itself.
// The window (app/win32) and the command-line tool's "rename" share it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vtnRegistry.h"
#include "vtnTagData.h"

namespace quillora::app {

// One mask variable: its token, the text of its menu item and the name the
// preview shows in its place.
struct TMaskVariable {
  std::u16string_view Token;
  std::u16string_view MenuItem;
  std::u16string_view PreviewName;
};
// In the order of the variables menu.
const std::vector<TMaskVariable>& MaskVariables();

// Every "\" becomes "_".
std::u16string ReplaceBackslashes(std::u16string_view text);

// The shape of the names a mask gives: the preview names in place of the
// tokens, cleaned like a file name, with ".mp3" after it. Reads no file.
std::u16string RenamePreview(std::u16string_view mask);

// How long a name may be. Windows counts UTF-16 units (a full path of up
// to 259, one name of up to 255); POSIX file systems count the bytes of
// the UTF-8 form (one name of up to 255, a path of up to 4095).
struct TNameLimits {
  std::size_t MaxPath = 259;
  std::size_t MaxName = 255;
  bool CountUtf8Bytes = false;
};
TNameLimits WindowsNameLimits();
// The limits of the system the program runs on.
TNameLimits NativeNameLimits();

// The new full path of a file from its tags: the mask filled in, cleaned,
// the present extension after it, in the present file's folder. Nothing
// when the record has no tag, the filled-in mask is blank or the name
// cannot be made to fit the limits (the name part is cut, at a character
// boundary, never the folder or the extension). position counts from 0.
std::optional<std::filesystem::path> BuildNewFileName(const TFileTagData& tagData, int position,
                                                      const std::filesystem::path& present,
                                                      std::u16string_view mask,
                                                      const TNameLimits& limits = NativeNameLimits());

// Whether something (a file, a folder, a link) already has the name, in
// the eyes of a renaming: the file system, or a dry run's earlier names.
using TNameTaken = std::function<bool(const std::filesystem::path&)>;

// The first of "name (1).ext", "name (2).ext", ... that is free or that is
// the present file itself; the name part is cut further where the number
// would not fit. Nothing when none of the first 9999 is.
std::optional<std::filesystem::path> MakeUniqueFileName(const std::filesystem::path& wanted,
                                                        const std::filesystem::path& present,
                                                        const TNameTaken& taken,
                                                        const TNameLimits& limits = NativeNameLimits());

// True when the two names lead to the same file (the file system's
// identity, not a comparison of the texts).
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);
// True when anything exists under the name (a dangling link included).
bool NameExists(const std::filesystem::path& name);

// ---- renaming ----------------------------------------------------------

enum class TRenameStatus {
  Renamed,     // moved (or, in a dry run, would be); also a name that stays as it was
  Missing,     // no such file
  LoadFailed,  // its tags could not be read
  NoName,      // no tag, or the mask gives an empty name
  NoRoom,      // the name does not fit into the folder, or no free number was left
  MoveFailed,  // the system refused the move (name taken meanwhile, access denied, file in use)
};

struct TRenameOutcome {
  TRenameStatus Status = TRenameStatus::Missing;
  std::filesystem::path NewPath;  // for Renamed, and the name tried for MoveFailed
  int SystemError = 0;            // for MoveFailed
};

// Loads a file's tags; false when they cannot be read. The default is the
// front's LoadTagsFromFile, showing its own message on failure.
using TTagLoader = std::function<bool(TFileTagData&, const std::filesystem::path&)>;
TTagLoader DefaultTagLoader();

// Renames files one after the other by one mask. In a dry run nothing is
// moved, and the names given to earlier files count as taken.
class TRenamer {
 public:
  TRenamer(std::u16string mask, bool dryRun, TTagLoader load = DefaultTagLoader(),
           TNameLimits limits = NativeNameLimits());
  // position: the file's place in the list, counted from 0 (the %8 variable).
  TRenameOutcome RenameFile(const std::filesystem::path& file, int position);

 private:
  bool Taken(const std::filesystem::path& name) const;
  std::u16string FMask;
  bool FDryRun;
  TTagLoader FLoad;
  TNameLimits FLimits;
  std::set<std::filesystem::path> FPlanned;  // names given in a dry run
};

struct TRenameReport {
  int Renamed = 0;
  int Total = 0;
  std::vector<TRenameOutcome> Outcomes;  // one per file, in list order
};

// Renames every file of the list with the mask.
TRenameReport RenameFiles(const std::vector<std::filesystem::path>& files, std::u16string_view mask,
                          bool dryRun = false, const TTagLoader& load = DefaultTagLoader());

// The report after renaming: "从 %d %d 个文件已成功更名" with the number of
// renamed files and then the number of files in the list.
std::u16string RenameReportText(int renamed, int total);
// The window's caption for n files.
std::u16string RenameWindowCaption(int files);

// ---- saved masks -----------------------------------------------------------

// Puts the mask at the top; one already in the list (exact match) moves
// there instead. A blank mask is not saved. Returns the mask's new index
// (0), or -1 when nothing was saved.
int SaveMaskToList(std::vector<std::u16string>& masks, const std::u16string& mask);
// Deletes the entry at selected and returns the entry to select next: the
// one now at the same place, or the new last one; -1 when the list is empty
// or nothing (or nothing valid) was selected.
int RemoveMaskFromList(std::vector<std::u16string>& masks, int selected);
// Moves the selected entry one place up (delta -1) or down (+1), not past
// the ends; returns its index afterwards (selected itself when it cannot move).
int MoveMaskInList(std::vector<std::u16string>& masks, int selected, int delta);

// The mask and the saved masks kept under HKEY_CURRENT_USER.
struct TRenameSettings {
  std::optional<std::u16string> Mask;                // RenameMask, when a REG_SZ value
  std::optional<std::vector<std::u16string>> Masks;  // RenameMasks, when a REG_MULTI_SZ value
};
inline constexpr char16_t kRenameMaskValue[] = u"RenameMask";
inline constexpr char16_t kRenameMasksValue[] = u"RenameMasks";
TRenameSettings LoadRenameSettings(IRegistry& registry);
// Writes both values (creating the key); empty saved masks are left out
// (they would end the list). False when a write was refused.
bool StoreRenameSettings(IRegistry& registry, const std::u16string& mask, const std::vector<std::u16string>& masks);

}  // namespace quillora::app
