/*
 * Builds the registry text and the registration plan of the shell extension's COM classes, without
 * calling Windows itself. GUIDs are made and formatted here. The fixed class table from
 * ClassRegistrations drives both RegisterClasses and UnregisterClasses, which write through the
 * IRegistry interface. Failures under the registration root throw ETagError, while the
 * machine-wide extra entries are best effort. GetAppFileName chooses the editor program from the
 * user's setting, falling back to the library folder.
 */
#include "UnitMiscFunctions.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "vtnErrors.h"
#include "vtnPlatformFile.h"

namespace quillora::shellext {

namespace fs = std::filesystem;

// The cast to unsigned prints negative codes as eight hex digits, so kE_INVALIDARG gives
// "0x80070057". The 16-byte buffer holds those 10 characters and the null.
std::string HResultText(THResult hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Compares field by field, so all 16 bytes must match.
bool TGuid::operator==(const TGuid& o) const {
  if (Data1 != o.Data1 || Data2 != o.Data2 || Data3 != o.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (Data4[i] != o.Data4[i]) return false;
  return true;
}

// Gives the 8-4-4-4-12 form: Data4 is split as 2 bytes, then 6. That is 38 characters plus the
// null, within the 40-byte buffer.
std::u16string GuidToText(const TGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return Latin1ToUtf16(text);
}

// Each random_device call gives 32 bits, spread little-endian over four bytes. Four calls fill the
// 16 bytes, which are then packed into the fields in the same byte order.
TGuid NewRandomGuid() {
  std::random_device device;
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; i += 4) {
    std::uint32_t v = device();
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  TGuid g;
  g.Data1 = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
  g.Data2 = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
  g.Data3 = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  // The version nibble and variant bits overwrite random bits. Data3 0xABCD becomes 0x4BCD, and
  // Data4[0] 0xFF becomes 0xBF.
  g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);             // version 4
  g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);             // RFC 4122 variant
  return g;
}

// RegisterClasses and UnregisterClasses key their entries by these values. The header says they
// are shared with the other library and the editor, so they must stay equal everywhere.
const TGuid CLSID_QuilloraContextMenu = {0xA4C641EB, 0x9C0D, 0x4476, {0x98, 0xBE, 0xF0, 0xBE, 0xDE, 0x4F, 0x8E, 0x5A}};
const TGuid CLSID_QuilloraPropertyStore = {0xE5B15851, 0x2CAF, 0x4463, {0x84, 0x99, 0xA7, 0x55, 0x7E, 0xFB, 0x5F, 0x29}};
const TGuid CLSID_QuilloraThumbnailProvider = {0x83D80C29, 0x5C34, 0x4AC5,
                                               {0x9E, 0x3B, 0x88, 0xEB, 0xD9, 0xDA, 0xC6, 0xAE}};
const TGuid LIBID_ProjectQuillora = {0xD6AD862B, 0x8C4F, 0x4900, {0xAF, 0x32, 0x3B, 0x99, 0xC8, 0x63, 0xA2, 0xDA}};
const TGuid IID_IQuilloraContextMenu = {0x0AA68ADF, 0x330B, 0x474D, {0xBF, 0x3D, 0x21, 0x0C, 0x2D, 0xE0, 0xC4, 0xF7}};
const TGuid IID_IQuilloraPropertyStore = {0xCC8FBB7D, 0x3F0D, 0x4EE3, {0x83, 0xD8, 0x1D, 0x79, 0xF9, 0xF6, 0x84, 0x4A}};
const TGuid IID_IQuilloraThumbnailProvider = {0xFFCE86D1, 0x0E4A, 0x41C2,
                                              {0xA4, 0x95, 0xF0, 0x68, 0xD7, 0x88, 0xFA, 0x6B}};

std::u16string GetCreatorApplicationName() { return u"Quillora 2.3.6"; }

// Holds two %s placeholders that the caller fills in order.
const char16_t kShellDamagedFileMessage[] = u"打开以下音乐文件时出错:\r\n%s\r\n文件名称: %s";

// Built once, on the first call. Flags are in field order: Approval, DisableProcessIsolation,
// ManualSafeSave, ContextMenuForAllFiles. Only the context menu class has no ProgID and a key for
// all files. The property store alone sets ManualSafeSave.
const std::vector<TClassRegistration>& ClassRegistrations() {
  static const std::vector<TClassRegistration> classes = {
      {CLSID_QuilloraContextMenu, u"QuilloraContextMenu", u"QuilloraContextMenu Object", u"", true, false, false,
       true},
      {CLSID_QuilloraPropertyStore, u"QuilloraPropertyStore", u"QuilloraPropertyStore Object",
       u"Quillora Property Handler", true, true, true, false},
      {CLSID_QuilloraThumbnailProvider, u"QuilloraThumbnailProvider", u"QuilloraThumbnailProvider Object",
       u"QuilloraThumbnail Handler", true, true, false, false},
  };
  return classes;
}

// A long path with no space wins even when a short form is known. "C:\Program Files\x.dll" takes
// the short form only when one is given and not empty.
std::u16string InprocServerPath(const std::u16string& longPath, const std::optional<std::u16string>& shortPath) {
  if (longPath.find(u' ') == std::u16string::npos) return longPath;
  if (!shortPath || shortPath->empty()) return longPath;
  return *shortPath;
}

namespace {

constexpr char16_t kApprovedKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// Per-user keys go under HKEY_CURRENT_USER\Software\Classes; otherwise they go under
// HKEY_CLASSES_ROOT with no prefix.
std::u16string Prefix(bool perUser) { return perUser ? u"Software\\Classes\\" : u""; }
TRegRoot RootOf(bool perUser) { return perUser ? TRegRoot::CurrentUser : TRegRoot::ClassesRoot; }

// The "*" key attaches the handler to every file type.
std::u16string ContextMenuKey(const TClassRegistration& c) {
  return u"*\\shellex\\ContextMenuHandlers\\" + c.ClassName;
}

// The first failed write throws, ending registration and leaving the earlier entries in place.
void Write(IRegistry& registry, TRegRoot root, const std::u16string& path, const std::u16string& name,
           const std::u16string& value) {
  if (!registry.WriteValue(root, path, name, TRegValue::Text(value)))
    throw ETagError(u"Cannot write the registry key " + path);
}

void Delete(IRegistry& registry, TRegRoot root, const std::u16string& path) {
  if (!registry.DeleteKey(root, path)) throw ETagError(u"Cannot delete the registry key " + path);
}

}  // namespace

// Registration writes, for each class, the description, server path, threading model, optional
// ProgID pair, version "1.0" and type library, all under the chosen root.
void RegisterClasses(IRegistry& registry, const TRegistrationTarget& target) {
  const TRegRoot root = RootOf(target.PerUser);
  const std::u16string prefix = Prefix(target.PerUser);
  const std::u16string version = IntToStr(kTypeLibMajor) + u"." + IntToStr(kTypeLibMinor);
  // Checked before any write, so an unknown path leaves the registry untouched.
  if (target.ServerPath.empty()) throw ETagError(u"The library's own path is unknown");
  for (const auto& c : ClassRegistrations()) {
    const std::u16string id = GuidToText(c.ClassId);
    const std::u16string classKey = prefix + u"CLSID\\" + id;
    Write(registry, root, classKey, u"", c.Description);
    Write(registry, root, classKey + u"\\InprocServer32", u"", target.ServerPath);
    Write(registry, root, classKey + u"\\InprocServer32", u"ThreadingModel", u"Apartment");
    if (!c.ProgId.empty()) {
      Write(registry, root, prefix + c.ProgId, u"", c.Description);
      Write(registry, root, prefix + c.ProgId + u"\\Clsid", u"", id);
      Write(registry, root, classKey + u"\\ProgID", u"", c.ProgId);
    }
    Write(registry, root, classKey + u"\\Version", u"", version);
    Write(registry, root, classKey + u"\\TypeLib", u"", GuidToText(LIBID_ProjectQuillora));

    // The extra entries go to the machine-wide places whatever the mode; a
    // key that cannot be opened (no administrator rights) is skipped.
    if (c.Approval && registry.CreateKey(TRegRoot::LocalMachine, kApprovedKey))
      registry.WriteValue(TRegRoot::LocalMachine, kApprovedKey, id, TRegValue::Text(c.Description), false);
    // Uses no prefix and always uses HKEY_CLASSES_ROOT, so in per-user mode these flags still go
    // to the machine-wide class key.
    const std::u16string hkcrClassKey = u"CLSID\\" + id;
    if ((c.DisableProcessIsolation || c.ManualSafeSave) && registry.CreateKey(TRegRoot::ClassesRoot, hkcrClassKey)) {
      if (c.DisableProcessIsolation)
        registry.WriteValue(TRegRoot::ClassesRoot, hkcrClassKey, u"DisableProcessIsolation", TRegValue::Number(1),
                            false);
      if (c.ManualSafeSave)
        registry.WriteValue(TRegRoot::ClassesRoot, hkcrClassKey, u"ManualSafeSave", TRegValue::Number(1), false);
    }
    if (c.ContextMenuForAllFiles && registry.CreateKey(TRegRoot::ClassesRoot, ContextMenuKey(c)))
      registry.WriteValue(TRegRoot::ClassesRoot, ContextMenuKey(c), u"", TRegValue::Text(id), false);
  }
}

// Each class's keys are deleted children first, in the reverse of how RegisterClasses nests them,
// and the class key comes last.
void UnregisterClasses(IRegistry& registry, bool perUser) {
  const TRegRoot root = RootOf(perUser);
  const std::u16string prefix = Prefix(perUser);
  for (const auto& c : ClassRegistrations()) {
    const std::u16string id = GuidToText(c.ClassId);
    const std::u16string classKey = prefix + u"CLSID\\" + id;
    Delete(registry, root, classKey + u"\\TypeLib");
    Delete(registry, root, classKey + u"\\Version");
    if (!c.ProgId.empty()) {
      Delete(registry, root, classKey + u"\\ProgID");
      Delete(registry, root, prefix + c.ProgId + u"\\Clsid");
      Delete(registry, root, prefix + c.ProgId);
    }
    Delete(registry, root, classKey + u"\\InprocServer32");
    Delete(registry, root, classKey);

    // The extra entries are machine-wide and may belong to a machine-wide
    // registration beside this per-user one: only that one removes them.
    if (perUser) continue;
    // The result of DeleteValue is ignored, so a missing approval value does not stop
    // unregistration.
    if (c.Approval) registry.DeleteValue(TRegRoot::LocalMachine, kApprovedKey, id);
    const std::u16string hkcrClassKey = u"CLSID\\" + id;
    // Values are removed only when the class key exists.
    if (registry.KeyExists(TRegRoot::ClassesRoot, hkcrClassKey)) {
      if (c.DisableProcessIsolation)
        registry.DeleteValue(TRegRoot::ClassesRoot, hkcrClassKey, u"DisableProcessIsolation");
      if (c.ManualSafeSave) registry.DeleteValue(TRegRoot::ClassesRoot, hkcrClassKey, u"ManualSafeSave");
    }
    if (c.ContextMenuForAllFiles) registry.DeleteKey(TRegRoot::ClassesRoot, ContextMenuKey(c));
  }
}

// Accepts AppExeName only if it is a string that, once trimmed, is non-empty, absolute, ends in
// ".exe" in any ASCII case, and names an existing regular file. " C:\Tools\Q.EXE " is taken if
// that file exists; "Q.exe" falls back.
fs::path GetAppFileName(IRegistry& registry, const fs::path& libraryFolder) {
  if (auto value = registry.ReadValue(TRegRoot::CurrentUser, kProgramSettingsKey, kAppExeName)) {
    if (value->Type == TRegValueType::String) {
      std::u16string text = Trim(value->String);
      fs::path candidate = PathOfText(text);
      std::error_code ec;
      // An error from is_regular_file counts as not a file, so the fallback is used.
      if (!text.empty() && candidate.is_absolute() &&
          SameTextAscii(FileNameText(candidate.extension()), u".exe") && fs::is_regular_file(candidate, ec))
        return candidate;
    }
  }
  return libraryFolder / kAppProgramFile;
}

}  // namespace quillora::shellext
