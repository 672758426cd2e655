// Shared pieces of the shell extension that do not need Windows: result
// codes, GUIDs and their registry text, and the self-registration plan
// written against the registry interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vtnRegistry.h"

namespace quillora::shellext {

// COM result codes, with the values Windows gives them.
using THResult = std::int32_t;
constexpr THResult kS_OK = 0;
constexpr THResult kS_FALSE = 1;
constexpr THResult kINPLACE_S_TRUNCATED = 0x000401A0;
constexpr THResult kE_FAIL = static_cast<THResult>(0x80004005u);
constexpr THResult kE_INVALIDARG = static_cast<THResult>(0x80070057u);
constexpr THResult kE_OUTOFMEMORY = static_cast<THResult>(0x8007000Eu);
constexpr THResult kE_UNEXPECTED = static_cast<THResult>(0x8000FFFFu);

// "0x80070057"
std::string HResultText(THResult hr);

struct TGuid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0, Data3 = 0;
  std::uint8_t Data4[8] = {};
  bool operator==(const TGuid& o) const;
  bool operator!=(const TGuid& o) const { return !(*this == o); }
};

// The registry form: braces, upper-case hexadecimal, 38 characters.
std::u16string GuidToText(const TGuid& guid);
// A random (version 4) GUID.
TGuid NewRandomGuid();

// The product's fixed identifiers, shared by both libraries and the editor.
extern const TGuid CLSID_QuilloraContextMenu;
extern const TGuid CLSID_QuilloraPropertyStore;
extern const TGuid CLSID_QuilloraThumbnailProvider;
extern const TGuid LIBID_ProjectQuillora;
extern const TGuid IID_IQuilloraContextMenu;
extern const TGuid IID_IQuilloraPropertyStore;
extern const TGuid IID_IQuilloraThumbnailProvider;
constexpr unsigned kTypeLibMajor = 1, kTypeLibMinor = 0;

// The text the property handler gives as the creator application.
std::u16string GetCreatorApplicationName();
// The damaged-file message of the shell extension's string table.
extern const char16_t kShellDamagedFileMessage[];

// One COM class of the library and what registering it adds.
struct TClassRegistration {
  TGuid ClassId;
  std::u16string ClassName;    // the coclass name
  std::u16string Description;  // "... Object"
  std::u16string ProgId;       // empty: none
  bool Approval = true;
  bool DisableProcessIsolation = false;
  bool ManualSafeSave = false;
  bool ContextMenuForAllFiles = false;
};
const std::vector<TClassRegistration>& ClassRegistrations();

// Where the common registration goes: HKEY_CLASSES_ROOT, or in per-user mode
// HKEY_CURRENT_USER\Software\Classes.
struct TRegistrationTarget {
  std::u16string ServerPath;  // the path written to InprocServer32
  bool PerUser = false;
};

// The path for InprocServer32: the short form when the long one holds a
// space and a short form is known; the long path otherwise (never empty).
std::u16string InprocServerPath(const std::u16string& longPath, const std::optional<std::u16string>& shortPath);

// Writes every class's entries (the type library is the COM layer's). Throws
// ETagError when a write to the registration root fails; the extra entries
// under HKEY_CLASSES_ROOT and HKEY_LOCAL_MACHINE are skipped silently when
// their keys cannot be opened.
void RegisterClasses(IRegistry& registry, const TRegistrationTarget& target);
// Removes what RegisterClasses wrote. Per-user mode removes only the entries
// under HKEY_CURRENT_USER and leaves the machine-wide extra entries (approval,
// flags, the context menu key for all files) alone. Throws ETagError when an
// entry under the registration root cannot be removed.
void UnregisterClasses(IRegistry& registry, bool perUser);

// Settings of the editor program under HKEY_CURRENT_USER.
inline constexpr char16_t kProgramSettingsKey[] = u"SOFTWARE\\Veltrane\\Quillora";
inline constexpr char16_t kAppExeName[] = u"AppExeName";
inline constexpr char16_t kAppProgramFile[] = u"QuilloraApp.exe";

// The editor program: AppExeName when it names an existing ".exe" by an
// absolute path, otherwise QuilloraApp.exe in the library's own folder.
std::filesystem::path GetAppFileName(IRegistry& registry, const std::filesystem::path& libraryFolder);

}  // namespace quillora::shellext
