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
  return HKEY_CURRENT_USER;
}

REGSAM ViewFlag(TRegView view) {
  switch (view) {
    case TRegView::View64: return KEY_WOW64_64KEY;
    case TRegView::View32: return KEY_WOW64_32KEY;
    case TRegView::Default: break;
  }
  return 0;
}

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
  HKEY* Out() { return &FKey; }
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey = nullptr;
};

bool Open(TKeyHandle& key, TRegRoot root, const std::u16string& path, TRegView view, REGSAM access, bool create) {
  if (create)
    return RegCreateKeyExW(RootKey(root), W(path), 0, nullptr, REG_OPTION_NON_VOLATILE, access | ViewFlag(view),
                           nullptr, key.Out(), nullptr) == ERROR_SUCCESS;
  return RegOpenKeyExW(RootKey(root), W(path), 0, access | ViewFlag(view), key.Out()) == ERROR_SUCCESS;
}

// Largest value we read: nothing the program keeps comes near it.
constexpr DWORD kMaxValueSize = 1 << 20;

class TWin32Registry final : public IRegistry {
 public:
  bool CreateKey(TRegRoot root, const std::u16string& path, TRegView view) override {
    TKeyHandle key;
    return Open(key, root, path, view, KEY_READ | KEY_WRITE, true);
  }
  bool KeyExists(TRegRoot root, const std::u16string& path, TRegView view) override {
    TKeyHandle key;
    return Open(key, root, path, view, KEY_READ, false);
  }
  std::optional<TRegValue> ReadValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                     TRegView view) override {
    TKeyHandle key;
    if (!Open(key, root, path, view, KEY_QUERY_VALUE, false)) return std::nullopt;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.Get(), W(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (size > kMaxValueSize) return std::nullopt;
    std::vector<BYTE> data(size + 4, 0);  // room for missing terminators
    DWORD got = size;
    if (RegQueryValueExW(key.Get(), W(name), nullptr, &type, data.data(), &got) != ERROR_SUCCESS || got > size)
      return std::nullopt;
    auto text = [&](std::size_t units) {
      std::u16string s(reinterpret_cast<const char16_t*>(data.data()), units);
      return s;
    };
    switch (type) {
      case REG_SZ:
      case REG_EXPAND_SZ: {
        std::u16string s = text(got / 2);
        s.resize(std::char_traits<char16_t>::length(s.c_str()));
        return TRegValue::Text(std::move(s));
      }
      case REG_MULTI_SZ: {
        std::u16string s = text(got / 2);
        std::vector<std::u16string> items;
        std::size_t start = 0;
        while (start < s.size()) {
          std::size_t end = s.find(u'\0', start);
          if (end == std::u16string::npos) end = s.size();
          if (end == start) break;  // the empty string that ends the list
          items.push_back(s.substr(start, end - start));
          start = end + 1;
        }
        return TRegValue::Multi(std::move(items));
      }
      case REG_DWORD: {
        if (got < 4) return std::nullopt;
        std::uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t(data[3]) << 24);
        return TRegValue::Number(v);
      }
      case REG_BINARY: return TRegValue::Bytes(TBytes(data.begin(), data.begin() + got));
      default: return std::nullopt;
    }
  }
  bool WriteValue(TRegRoot root, const std::u16string& path, const std::u16string& name, const TRegValue& value,
                  bool createKey, TRegView view) override {
    TKeyHandle key;
    if (!Open(key, root, path, view, KEY_SET_VALUE, createKey)) return false;
    std::vector<BYTE> data;
    DWORD type = REG_SZ;
    auto appendText = [&](const std::u16string& s) {
      const BYTE* p = reinterpret_cast<const BYTE*>(s.c_str());
      data.insert(data.end(), p, p + (s.size() + 1) * 2);
    };
    switch (value.Type) {
      case TRegValueType::String: appendText(value.String); break;
      case TRegValueType::MultiString:
        type = REG_MULTI_SZ;
        for (const auto& s : value.Strings) appendText(s);
        data.push_back(0);
        data.push_back(0);
        break;
      case TRegValueType::DWord:
        type = REG_DWORD;
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(value.DWord >> (8 * i)));
        break;
      case TRegValueType::Binary:
        type = REG_BINARY;
        data.assign(value.Binary.begin(), value.Binary.end());
        break;
    }
    return RegSetValueExW(key.Get(), W(name), 0, type, data.data(), static_cast<DWORD>(data.size())) ==
           ERROR_SUCCESS;
  }
  bool DeleteValue(TRegRoot root, const std::u16string& path, const std::u16string& name, TRegView view) override {
    TKeyHandle key;
    if (!Open(key, root, path, view, KEY_SET_VALUE, false)) return !KeyExists(root, path, view);
    LONG r = RegDeleteValueW(key.Get(), W(name));
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
  }
  bool DeleteKey(TRegRoot root, const std::u16string& path, TRegView view) override {
    LONG r = RegDeleteKeyExW(RootKey(root), W(path), ViewFlag(view), 0);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
  }
  std::vector<std::u16string> SubKeyNames(TRegRoot root, const std::u16string& path, TRegView view) override {
    std::vector<std::u16string> names;
    TKeyHandle key;
    if (!Open(key, root, path, view, KEY_ENUMERATE_SUB_KEYS, false)) return names;
    wchar_t buffer[256];
    for (DWORD i = 0;; ++i) {
      DWORD len = 256;
      if (RegEnumKeyExW(key.Get(), i, buffer, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(reinterpret_cast<const char16_t*>(buffer), len);
    }
    return names;
  }
};

}  // namespace

IRegistry& SystemRegistry() {
  static TWin32Registry registry;
  return registry;
}

}  // namespace quillora
