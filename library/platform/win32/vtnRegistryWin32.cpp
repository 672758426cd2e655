/*
 * Implements IRegistry over the Win32 registry API. SystemRegistry hands out one shared instance.
 * Each operation opens its own key through TKeyHandle, which closes it when it leaves scope, so no
 * key stays open between calls. RootKey and ViewFlag turn the root and view enums into a
 * predefined root handle and a WOW64 flag, and that flag is ORed into every access mask. Typed
 * reads and writes go through ReadRawValue and WriteRawValue, with DecodeRegValue and
 * EncodeRegValue converting between TRegValue and a raw type plus bytes.
 */
#include <windows.h>

#include "vtnRegistry.h"

namespace quillora {

namespace {

HKEY RootKey(TRegRoot root) {
  switch (root) {
    case TRegRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case TRegRoot::CurrentUser: return HKEY_CURRENT_USER;
    case TRegRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
  }
  // Reached only for a value outside the three listed roots; such a value is treated as the
  // current user's hive.
  return HKEY_CURRENT_USER;
}

REGSAM ViewFlag(TRegView view) {
  switch (view) {
    case TRegView::View64: return KEY_WOW64_64KEY;
    case TRegView::View32: return KEY_WOW64_32KEY;
    case TRegView::Default: break;
  }
  // Default adds no WOW64 flag, so the system uses the view that matches the running process.
  return 0;
}

// Reinterprets the UTF-16 text as wchar_t, which is 16 bits on Windows; the pointer is valid only
// while s lives and is unchanged.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// An open key, closed on scope exit.
class TKeyHandle {
 public:
  TKeyHandle() = default;
  ~TKeyHandle() {
    if (FKey) RegCloseKey(FKey);
  }
  TKeyHandle(const TKeyHandle&) = delete;
  TKeyHandle& operator=(const TKeyHandle&) = delete;
  // The Reg*Ex calls write the new handle through this pointer. Every caller passes a freshly
  // built handle, so the value overwritten is always null.
  HKEY* Out() { return &FKey; }
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey = nullptr;
};

// Opens an existing key; the system's result code.
LONG Open(TKeyHandle& key, TRegRoot root, const std::u16string& path, TRegView view, REGSAM access) {
  // Returns the raw code rather than a bool so that ReadRawValue can tell a missing key from other
  // failures.
  return RegOpenKeyExW(RootKey(root), W(path), 0, access | ViewFlag(view), key.Out());
}

// Opens the key, creating it and its parents when missing.
bool Create(TKeyHandle& key, TRegRoot root, const std::u16string& path, TRegView view, REGSAM access) {
  // RegCreateKeyExW also opens the key when it already exists, so success means "key now present
  // and open".
  return RegCreateKeyExW(RootKey(root), W(path), 0, nullptr, REG_OPTION_NON_VOLATILE, access | ViewFlag(view),
                         nullptr, key.Out(), nullptr) == ERROR_SUCCESS;
}

// Largest value we read: nothing the program keeps comes near it.
constexpr DWORD kMaxValueSize = 1 << 20;

class TWin32Registry final : public IRegistry {
 public:
  bool CreateKey(TRegRoot root, const std::u16string& path, TRegView view) override {
    TKeyHandle key;
    return Create(key, root, path, view, KEY_READ | KEY_WRITE);
  }
  bool KeyExists(TRegRoot root, const std::u16string& path, TRegView view) override {
    TKeyHandle key;
    // Any failure to open counts as absent, including a key that exists but denies read access.
    return Open(key, root, path, view, KEY_READ) == ERROR_SUCCESS;
  }
  std::optional<TRegValue> ReadValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                     TRegView view) override {
    TRegRawValue raw;
    // Missing and Unreadable both become nullopt, so callers of the typed read cannot tell them
    // apart.
    if (ReadRawValue(root, path, name, raw, view) != TRegReadStatus::Ok) return std::nullopt;
    return DecodeRegValue(raw);
  }
  bool WriteValue(TRegRoot root, const std::u16string& path, const std::u16string& name, const TRegValue& value,
                  bool createKey, TRegView view) override {
    return WriteRawValue(root, path, name, EncodeRegValue(value), createKey, view);
  }
  TRegReadStatus ReadRawValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                              TRegRawValue& value, TRegView view) override {
    TKeyHandle key;
    LONG r = Open(key, root, path, view, KEY_QUERY_VALUE);
    if (r != ERROR_SUCCESS)
      return r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND ? TRegReadStatus::Missing
                                                                     : TRegReadStatus::Unreadable;
    // The value may change between asking its size and reading it: ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      // The first query passes no buffer and returns only the value's type and byte size.
      DWORD type = 0, size = 0;
      r = RegQueryValueExW(key.Get(), W(name), nullptr, &type, nullptr, &size);
      if (r == ERROR_FILE_NOT_FOUND) return TRegReadStatus::Missing;
      if (r != ERROR_SUCCESS || size > kMaxValueSize) return TRegReadStatus::Unreadable;
      // Even for a size of 0 the vector holds two bytes, so data() is a real buffer. Only `got`
      // bytes are copied out, so the spare zero bytes never reach the caller.
      std::vector<BYTE> data(size + 2, 0);
      DWORD got = size;
      r = RegQueryValueExW(key.Get(), W(name), nullptr, &type, data.data(), &got);
      // ERROR_MORE_DATA means the value grew after the size query. The loop asks again, giving up
      // as Unreadable after four tries.
      if (r == ERROR_MORE_DATA) continue;
      if (r == ERROR_FILE_NOT_FOUND) return TRegReadStatus::Missing;
      if (r != ERROR_SUCCESS || got > size) return TRegReadStatus::Unreadable;
      value.Type = type;
      value.Data.assign(data.begin(), data.begin() + got);
      return TRegReadStatus::Ok;
    }
    return TRegReadStatus::Unreadable;
  }
  bool WriteRawValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                     const TRegRawValue& value, bool createKey, TRegView view) override {
    TKeyHandle key;
    const bool opened = createKey ? Create(key, root, path, view, KEY_SET_VALUE)
                                  : Open(key, root, path, view, KEY_SET_VALUE) == ERROR_SUCCESS;
    if (!opened) return false;
    // The same 1 MiB limit as reads also keeps the size within the DWORD cast below.
    if (value.Data.size() > kMaxValueSize) return false;
    // An empty vector's data() may be null. A static byte gives the call a valid pointer while the
    // length passed stays 0.
    static const BYTE kNothing = 0;
    return RegSetValueExW(key.Get(), W(name), 0, value.Type, value.Data.empty() ? &kNothing : value.Data.data(),
                          static_cast<DWORD>(value.Data.size())) == ERROR_SUCCESS;
  }
  bool DeleteValue(TRegRoot root, const std::u16string& path, const std::u16string& name, TRegView view) override {
    TKeyHandle key;
    // If the key cannot be opened, the delete counts as done only when the key does not exist. A
    // missing key gives true; an existing key without set access gives false.
    if (Open(key, root, path, view, KEY_SET_VALUE) != ERROR_SUCCESS) return !KeyExists(root, path, view);
    LONG r = RegDeleteValueW(key.Get(), W(name));
    // A value that is already gone counts as deleted.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
  }
  bool DeleteKey(TRegRoot root, const std::u16string& path, TRegView view) override {
    // RegDeleteKeyExW removes only a key without subkeys, so a key that has children fails here
    // and returns false.
    LONG r = RegDeleteKeyExW(RootKey(root), W(path), ViewFlag(view), 0);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
  }
  std::vector<std::u16string> SubKeyNames(TRegRoot root, const std::u16string& path, TRegView view) override {
    std::vector<std::u16string> names;
    TKeyHandle key;
    if (Open(key, root, path, view, KEY_ENUMERATE_SUB_KEYS) != ERROR_SUCCESS) return names;
    // Registry key names are at most 255 characters, so 256 wide characters hold any name plus its
    // terminator.
    wchar_t buffer[256];
    for (DWORD i = 0;; ++i) {
      DWORD len = 256;
      // The loop ends on ERROR_NO_MORE_ITEMS and also on any other error, which returns the names
      // gathered so far.
      if (RegEnumKeyExW(key.Get(), i, buffer, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // On return, len counts the characters without the terminator.
      names.emplace_back(reinterpret_cast<const char16_t*>(buffer), len);
    }
    return names;
  }
};

}  // namespace

IRegistry& SystemRegistry() {
  // Built on the first call and shared by every caller afterwards; C++ makes this first
  // construction thread-safe.
  static TWin32Registry registry;
  return registry;
}

}  // namespace quillora
