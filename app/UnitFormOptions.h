// The options window's logic: which extensions are offered, and the
// per-extension entries that make the shell use our property and thumbnail
// handlers, written with a backup of what they replace and given up again.
// Written against the registry interface; the window (app/win32) only asks
// it.
#pragma once

#include <string>
#include <vector>

#include "vtnRegistry.h"

namespace quillora::app {

inline constexpr char16_t kOptionsCaption[] = u"Quillora 2.3.6";
inline constexpr char16_t kProgramVersionText[] = u"Version: 2.3.6";
inline constexpr char16_t kCopyrightText[] = u"Copyright \u00A9 Veltrane. All rights reserved.";

// The shell's key for thumbnail handlers under an extension's shellex key.
inline constexpr char16_t kThumbnailHandlerKeyName[] = u"{e357fccd-a995-4576-b01f-234630154e96}";
inline constexpr char16_t kPropertyHandlersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers";
inline constexpr char16_t kSystemPropertyHandlersKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\SystemPropertyHandlers";
// The backups, per extension and view: under HKEY_LOCAL_MACHINE, beside the
// entries they belong to (in the 64-bit view on a 64-bit system), so that
// any administrator who gives the extensions up finds them.
inline constexpr char16_t kBackupKey[] = u"SOFTWARE\\Veltrane\\Quillora\\Backup";
// The REG_MULTI_SZ list of the backed-up entries that did not exist; it is
// written last and marks a backup as complete.
inline constexpr char16_t kBackupAbsentValue[] = u"Absent";

// The four property lists.
extern const char16_t kInfoTipList[];
extern const char16_t kExtendedTileInfoList[];
extern const char16_t kFullDetailsList[];
extern const char16_t kPreviewDetailsList[];

// One per-extension entry.
struct TExtensionEntry {
  TRegRoot Root;
  std::u16string Key;         // for the extension at hand
  std::u16string ValueName;   // "" for the default value
  std::u16string BackupName;  // its name in the backup
  std::u16string Data;        // what we write
  bool ClassId;               // Data is a class id (compared without regard to ASCII case)
  bool OwnKey;                // the key exists for this entry alone: giving up deletes it
};
// The six entries of an extension (".flac"), in the order they are written.
std::vector<TExtensionEntry> ExtensionEntries(const std::u16string& extension);

class TExtensionRegistrar {
 public:
  // is64BitSystem: the entries go into both views (the 32-bit and the
  // 64-bit one, explicitly), otherwise into the one view there is.
  TExtensionRegistrar(IRegistry& registry, bool is64BitSystem);

  // The supported extensions in lower case with their dots, sorted, less
  // those Windows has a property handler of its own for (someHidden then
  // becomes true).
  std::vector<std::u16string> OfferedExtensions(bool& someHidden);
  // Both our handlers are registered for the extension (read in the
  // 64-bit view on a 64-bit system).
  bool IsExtensionRegistered(const std::u16string& extension);
  // Keeps what the extension's entries hold now, for each view: each
  // value's type and bytes, and which were absent. A complete earlier
  // backup is kept; a view whose entries are ours already gets none.
  // False (and nothing may be registered) when a value that exists cannot
  // be read or the backup cannot be written.
  bool BackupExtension(const std::u16string& extension);
  // Gives the extension up: every entry that still holds our data gets
  // back what the backup kept (or is removed when it was absent, or when
  // there is no backup); entries another program wrote since are left
  // alone. The backup goes once everything went back. False when a
  // registry operation failed (the backup is then kept).
  bool RestoreExtension(const std::u16string& extension);
  // Registers the extension (after a backup) when ticked, gives it up
  // otherwise. False when something was not written.
  bool ApplyExtension(const std::u16string& extension, bool ticked);
  // Gives up every supported extension and every one with a backup.
  bool UninstallAll();
  // The extensions with a backup.
  std::vector<std::u16string> BackedUpExtensions();

 private:
  struct TView {
    TRegView View;
    const char16_t* BackupSubKey;
  };
  std::vector<TView> Views() const;
  TRegView MainView() const;
  bool IsOurs(const TExtensionEntry& entry, const TRegRawValue& value) const;
  bool ViewIsOurs(const std::u16string& extension, TRegView view);
  bool BackupComplete(const std::u16string& backupKey);
  IRegistry& FRegistry;
  bool FIs64BitSystem;
};

}  // namespace quillora::app
