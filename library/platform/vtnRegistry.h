// The registry behind one small interface: the Windows registry for the
// deliverables, an in-memory one for portable tests. Paths are relative to a
// root key and use backslashes; key and value names ignore letter case.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vtnStringsUtils.h"

namespace quillora {

enum class TRegRoot { ClassesRoot, CurrentUser, LocalMachine };

// Which view of a 64-bit system's registry: the caller's own, or the 64-bit
// or 32-bit one explicitly (KEY_WOW64_64KEY / KEY_WOW64_32KEY).
enum class TRegView { Default, View64, View32 };

enum class TRegValueType { String, MultiString, DWord, Binary };

struct TRegValue {
  TRegValueType Type = TRegValueType::String;
  std::u16string String;                  // String
  std::vector<std::u16string> Strings;    // MultiString
  std::uint32_t DWord = 0;                // DWord
  TBytes Binary;                          // Binary

  static TRegValue Text(std::u16string s);
  static TRegValue Multi(std::vector<std::u16string> s);
  static TRegValue Number(std::uint32_t v);
  static TRegValue Bytes(TBytes b);
  bool operator==(const TRegValue& other) const;
};

// A value exactly as the registry keeps it: its type number (REG_SZ, ...)
// and its bytes, for copying a value whatever it holds.
constexpr std::uint32_t kRegNone = 0, kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDWord = 4, kRegMultiSz = 7;
struct TRegRawValue {
  std::uint32_t Type = kRegNone;
  TBytes Data;
  bool operator==(const TRegRawValue& other) const { return Type == other.Type && Data == other.Data; }
};

// What reading a value found: the value, no such key or value, or a value
// (or key) that is there but could not be read (access denied, too large).
enum class TRegReadStatus { Ok, Missing, Unreadable };

// The registry's bytes of a value and back, as Windows stores them (texts
// as UTF-16LE with their terminating nulls). Decoding gives nothing for a
// type the interface does not know; a text is cut at its first null and a
// list ends at its first empty string.
TRegRawValue EncodeRegValue(const TRegValue& value);
std::optional<TRegValue> DecodeRegValue(const TRegRawValue& raw);

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Opens or creates the key and its parents; false when that is refused.
  virtual bool CreateKey(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) = 0;
  virtual bool KeyExists(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) = 0;
  // The value; name "" is the key's default value. Nothing when the key or
  // value is missing or cannot be read.
  virtual std::optional<TRegValue> ReadValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                             TRegView view = TRegView::Default) = 0;
  // Writes the value, creating the key when createKey (otherwise a missing
  // key makes it fail). False when refused.
  virtual bool WriteValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                          const TRegValue& value, bool createKey = true, TRegView view = TRegView::Default) = 0;
  // The value's type and bytes, whatever its type; tells a missing value
  // (or key) from one that is there but cannot be read.
  virtual TRegReadStatus ReadRawValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                      TRegRawValue& value, TRegView view = TRegView::Default) = 0;
  virtual bool WriteRawValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                             const TRegRawValue& value, bool createKey = true, TRegView view = TRegView::Default) = 0;
  // True when the value is gone afterwards (also when it was never there).
  virtual bool DeleteValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                           TRegView view = TRegView::Default) = 0;
  // Deletes a key that has no subkeys. True when the key is gone afterwards
  // (also when it was never there); false when it still has subkeys or the
  // deletion is refused.
  virtual bool DeleteKey(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) = 0;
  // Names of the subkeys, in no promised order.
  virtual std::vector<std::u16string> SubKeyNames(TRegRoot root, const std::u16string& path,
                                                  TRegView view = TRegView::Default) = 0;
};

#ifdef _WIN32
// The registry of the running system.
IRegistry& SystemRegistry();
#endif

// A registry held in memory. is64BitSystem decides what the default view
// means for a caller of the given bitness: a 32-bit caller on a 64-bit system
// sees the 32-bit view by default, like a WOW64 process.
class TMemoryRegistry final : public IRegistry {
 public:
  explicit TMemoryRegistry(bool callerIs64Bit = true);
  bool CreateKey(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) override;
  bool KeyExists(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) override;
  std::optional<TRegValue> ReadValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                     TRegView view = TRegView::Default) override;
  bool WriteValue(TRegRoot root, const std::u16string& path, const std::u16string& name, const TRegValue& value,
                  bool createKey = true, TRegView view = TRegView::Default) override;
  TRegReadStatus ReadRawValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                              TRegRawValue& value, TRegView view = TRegView::Default) override;
  bool WriteRawValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                     const TRegRawValue& value, bool createKey = true, TRegView view = TRegView::Default) override;
  bool DeleteValue(TRegRoot root, const std::u16string& path, const std::u16string& name, TRegView view = TRegView::Default) override;
  bool DeleteKey(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) override;
  std::vector<std::u16string> SubKeyNames(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) override;

  // Refuses every change below this root from now on (a user without
  // administrator rights facing HKEY_LOCAL_MACHINE).
  void DenyWrites(TRegRoot root) { FDenied[static_cast<int>(root)] = true; }
  // Makes an existing value unreadable (as a value whose key denies reading
  // would be): reads report it as there but unreadable.
  void MakeUnreadable(TRegRoot root, const std::u16string& path, const std::u16string& name,
                      TRegView view = TRegView::Default);
  // Every key of a root and view, as full paths in original spelling, sorted
  // case-insensitively; for tests.
  std::vector<std::u16string> AllKeys(TRegRoot root, TRegView view = TRegView::Default) const;

 private:
  struct TStoredValue {
    std::u16string Name;
    TRegRawValue Raw;
    bool Unreadable = false;
  };
  struct TKey {
    std::u16string Name;
    std::map<std::u16string, TStoredValue> Values;  // by upper-case name
    std::map<std::u16string, std::unique_ptr<TKey>> SubKeys;                // by upper-case name
  };
  TKey* Find(TRegRoot root, const std::u16string& path, TRegView view, bool create, TKey** parent = nullptr,
             std::u16string* leafName = nullptr);
  int ViewIndex(TRegView view) const;
  bool FCallerIs64Bit;
  bool FDenied[3] = {false, false, false};
  TKey FRoots[3][2];
};

}  // namespace quillora
