/*
 * An in-memory registry keeps one tree of keys for each root and each view, and stores every value
 * as raw typed bytes. EncodeRegValue and DecodeRegValue convert between those bytes and typed
 * values. Key and value names are matched through their ASCII upper-case form, while the spelling
 * first given is kept for listing. A root marked in FDenied refuses writes, key creation and
 * deletion, but it can still be read. A value marked unreadable makes reads report that status
 * instead of its data.
 */
#include "vtnRegistry.h"

#include <algorithm>
#include <utility>

namespace quillora {

TRegValue TRegValue::Text(std::u16string s) {
  TRegValue v;
  v.Type = TRegValueType::String;
  v.String = std::move(s);
  return v;
}
TRegValue TRegValue::Multi(std::vector<std::u16string> s) {
  TRegValue v;
  v.Type = TRegValueType::MultiString;
  v.Strings = std::move(s);
  return v;
}
TRegValue TRegValue::Number(std::uint32_t n) {
  TRegValue v;
  v.Type = TRegValueType::DWord;
  v.DWord = n;
  return v;
}
TRegValue TRegValue::Bytes(TBytes b) {
  TRegValue v;
  v.Type = TRegValueType::Binary;
  v.Binary = std::move(b);
  return v;
}
// Only the field that belongs to the shared type is compared, so leftover data in the other fields
// never affects equality.
bool TRegValue::operator==(const TRegValue& o) const {
  if (Type != o.Type) return false;
  switch (Type) {
    case TRegValueType::String: return String == o.String;
    case TRegValueType::MultiString: return Strings == o.Strings;
    case TRegValueType::DWord: return DWord == o.DWord;
    case TRegValueType::Binary: return Binary == o.Binary;
  }
  return false;
}

// Text is written as little-endian UTF-16 with a terminating zero unit, so u"A" becomes 41 00 00
// 00.
TRegRawValue EncodeRegValue(const TRegValue& value) {
  TRegRawValue raw;
  auto appendText = [&](const std::u16string& s) {
    for (char16_t c : s) {
      raw.Data.push_back(static_cast<std::uint8_t>(c & 0xFF));
      raw.Data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    raw.Data.push_back(0);
    raw.Data.push_back(0);
  };
  switch (value.Type) {
    case TRegValueType::String:
      raw.Type = kRegSz;
      appendText(value.String);
      break;
    case TRegValueType::MultiString:
      raw.Type = kRegMultiSz;
      // Each string carries its own terminator and one more zero unit ends the list, so {u"a",
      // u"b"} encodes as a\0b\0\0 and an empty list as the two bytes 00 00.
      for (const auto& s : value.Strings) appendText(s);
      raw.Data.push_back(0);
      raw.Data.push_back(0);
      break;
    case TRegValueType::DWord:
      raw.Type = kRegDWord;
      // The number is stored low byte first, so 0x01020304 becomes 04 03 02 01.
      for (int i = 0; i < 4; ++i) raw.Data.push_back(static_cast<std::uint8_t>(value.DWord >> (8 * i)));
      break;
    case TRegValueType::Binary:
      raw.Type = kRegBinary;
      raw.Data = value.Binary;
      break;
  }
  return raw;
}

std::optional<TRegValue> DecodeRegValue(const TRegRawValue& raw) {
  const std::u16string units = Utf16FromBytes(raw.Data.data(), raw.Data.size(), false);
  switch (raw.Type) {
    case kRegSz:
    // The text stops at the first zero unit. If there is none, find returns npos and substr keeps
    // the whole string.
    case kRegExpandSz: return TRegValue::Text(units.substr(0, units.find(u'\0')));
    case kRegMultiSz: {
      std::vector<std::u16string> items;
      std::size_t start = 0;
      // Each loop takes one zero-terminated item. The final empty item stops the loop, and an
      // unterminated last item runs to the end of the data.
      while (start < units.size()) {
        std::size_t end = units.find(u'\0', start);
        if (end == std::u16string::npos) end = units.size();
        if (end == start) break;  // the empty string that ends the list
        items.push_back(units.substr(start, end - start));
        start = end + 1;
      }
      return TRegValue::Multi(std::move(items));
    }
    case kRegDWord: {
      // Data shorter than four bytes cannot hold a number, and bytes after the fourth are ignored.
      if (raw.Data.size() < 4) return std::nullopt;
      const auto& d = raw.Data;
      // The top byte is widened to uint32 first, so shifting it by 24 cannot overflow a signed
      // int.
      return TRegValue::Number(d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t(d[3]) << 24));
    }
    case kRegBinary: return TRegValue::Bytes(raw.Data);
    default: return std::nullopt;
  }
}

namespace {
std::vector<std::u16string> SplitPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}
}  // namespace

TMemoryRegistry::TMemoryRegistry(bool callerIs64Bit) : FCallerIs64Bit(callerIs64Bit) {}

// Default picks the view that matches the caller's bitness, as fixed in the constructor.
int TMemoryRegistry::ViewIndex(TRegView view) const {
  switch (view) {
    case TRegView::View64: return 0;
    case TRegView::View32: return 1;
    case TRegView::Default: break;
  }
  return FCallerIs64Bit ? 0 : 1;
}

// The walk starts at the root key of the view and matches each part by its upper-case form. When
// create is set, missing keys are added under that form with the given spelling as Name. For a
// delete, the parent and the leaf's map key are returned as well; for an empty path the parent
// stays null.
TMemoryRegistry::TKey* TMemoryRegistry::Find(TRegRoot root, const std::u16string& path, TRegView view, bool create,
                                             TKey** parent, std::u16string* leafName) {
  TKey* key = &FRoots[static_cast<int>(root)][ViewIndex(view)];
  TKey* up = nullptr;
  std::u16string leaf;
  for (const auto& part : SplitPath(path)) {
    std::u16string upper = UpperCaseAscii(part);
    auto it = key->SubKeys.find(upper);
    if (it == key->SubKeys.end()) {
      if (!create) return nullptr;
      auto node = std::make_unique<TKey>();
      node->Name = part;
      it = key->SubKeys.emplace(upper, std::move(node)).first;
    }
    up = key;
    leaf = upper;
    key = it->second.get();
  }
  if (parent) *parent = up;
  if (leafName) *leafName = leaf;
  return key;
}

bool TMemoryRegistry::CreateKey(TRegRoot root, const std::u16string& path, TRegView view) {
  // On a denied root nothing is created, so the call succeeds only when the key already exists.
  if (!FDenied[static_cast<int>(root)]) return Find(root, path, view, true) != nullptr;
  return Find(root, path, view, false) != nullptr;  // an existing key can still be opened
}

bool TMemoryRegistry::KeyExists(TRegRoot root, const std::u16string& path, TRegView view) {
  return Find(root, path, view, false) != nullptr;
}

std::optional<TRegValue> TMemoryRegistry::ReadValue(TRegRoot root, const std::u16string& path,
                                                    const std::u16string& name, TRegView view) {
  TRegRawValue raw;
  if (ReadRawValue(root, path, name, raw, view) != TRegReadStatus::Ok) return std::nullopt;
  return DecodeRegValue(raw);
}

bool TMemoryRegistry::WriteValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                 const TRegValue& value, bool createKey, TRegView view) {
  return WriteRawValue(root, path, name, EncodeRegValue(value), createKey, view);
}

TRegReadStatus TMemoryRegistry::ReadRawValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                             TRegRawValue& value, TRegView view) {
  TKey* key = Find(root, path, view, false);
  // A missing key and a missing value both report Missing, and a value marked unreadable reports
  // Unreadable rather than its data.
  if (key == nullptr) return TRegReadStatus::Missing;
  auto it = key->Values.find(UpperCaseAscii(name));
  if (it == key->Values.end()) return TRegReadStatus::Missing;
  if (it->second.Unreadable) return TRegReadStatus::Unreadable;
  value = it->second.Raw;
  return TRegReadStatus::Ok;
}

bool TMemoryRegistry::WriteRawValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                    const TRegRawValue& value, bool createKey, TRegView view) {
  // The denial is checked before Find, so a refused write never leaves new keys behind.
  if (FDenied[static_cast<int>(root)]) return false;
  TKey* key = Find(root, path, view, createKey);
  if (key == nullptr) return false;
  // Writing replaces the stored spelling of the name and clears any unreadable mark.
  key->Values[UpperCaseAscii(name)] = {name, value, false};
  return true;
}

void TMemoryRegistry::MakeUnreadable(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                     TRegView view) {
  if (TKey* key = Find(root, path, view, false)) {
    auto it = key->Values.find(UpperCaseAscii(name));
    if (it != key->Values.end()) it->second.Unreadable = true;
  }
}

bool TMemoryRegistry::DeleteValue(TRegRoot root, const std::u16string& path, const std::u16string& name,
                                  TRegView view) {
  TKey* key = Find(root, path, view, false);
  // A key that does not exist leaves nothing to delete, so this counts as success. On a denied
  // root, success means only that the value is already absent.
  if (key == nullptr) return true;
  if (FDenied[static_cast<int>(root)]) return !key->Values.count(UpperCaseAscii(name));
  key->Values.erase(UpperCaseAscii(name));
  return true;
}

bool TMemoryRegistry::DeleteKey(TRegRoot root, const std::u16string& path, TRegView view) {
  TKey* parent = nullptr;
  std::u16string leaf;
  TKey* key = Find(root, path, view, false, &parent, &leaf);
  if (key == nullptr) return true;
  // A root key (no parent), a key that still has subkeys, or a key on a denied root cannot be
  // removed.
  if (parent == nullptr || !key->SubKeys.empty() || FDenied[static_cast<int>(root)]) return false;
  parent->SubKeys.erase(leaf);
  return true;
}

std::vector<std::u16string> TMemoryRegistry::SubKeyNames(TRegRoot root, const std::u16string& path, TRegView view) {
  std::vector<std::u16string> names;
  if (TKey* key = Find(root, path, view, false))
    for (const auto& [upper, sub] : key->SubKeys) names.push_back(sub->Name);
  return names;
}

std::vector<std::u16string> TMemoryRegistry::AllKeys(TRegRoot root, TRegView view) const {
  std::vector<std::u16string> out;
  // A list of keys still to visit rather than recursion: the depth of a path
  // costs no stack.
  std::vector<std::pair<const TKey*, std::u16string>> pending;
  pending.emplace_back(&FRoots[static_cast<int>(root)][ViewIndex(view)], u"");
  while (!pending.empty()) {
    // Each key is visited with its full path in the stored spellings, for example Software\App.
    // The root itself is never listed.
    auto [key, prefix] = std::move(pending.back());
    pending.pop_back();
    for (const auto& [upper, sub] : key->SubKeys) {
      std::u16string full = prefix.empty() ? sub->Name : prefix + u"\\" + sub->Name;
      out.push_back(full);
      pending.emplace_back(sub.get(), std::move(full));
    }
  }
  // Sorting by the upper-case form gives an order that does not depend on how the names were
  // spelled.
  std::sort(out.begin(), out.end(),
            [](const std::u16string& a, const std::u16string& b) { return UpperCaseAscii(a) < UpperCaseAscii(b); });
  return out;
}

}  // namespace quillora
