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
  bool DeleteValue(TRegRoot root, const std::u16string& path, const std::u16string& name, TRegView view = TRegView::Default) override;
  bool DeleteKey(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) override;
  std::vector<std::u16string> SubKeyNames(TRegRoot root, const std::u16string& path, TRegView view = TRegView::Default) override;

  // Refuses every change below this root from now on (a user without
  // administrator rights facing HKEY_LOCAL_MACHINE).
  void DenyWrites(TRegRoot root) { FDenied[static_cast<int>(root)] = true; }
  // Every key of a root and view, as full paths in original spelling, sorted
  // case-insensitively; for tests.
  std::vector<std::u16string> AllKeys(TRegRoot root, TRegView view = TRegView::Default) const;

 private:
  struct TKey {
    std::u16string Name;
    std::map<std::u16string, std::pair<std::u16string, TRegValue>> Values;  // by upper-case name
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
