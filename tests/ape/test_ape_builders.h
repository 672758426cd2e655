// Small files with APE tags, built byte by byte for the tests of the ape
// folder: items, tags of versions 1000 and 2000, ID3v1 tags and audio bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "vtnBytes.h"

namespace quillora::test::ape {

struct TItemDef {
  std::string Key;
  std::string Value;            // raw bytes
  std::uint32_t Flags = 0;
  std::int64_t SizeField = -1;  // stored value length; -1 for the real one
};

inline TBytes Audio(std::size_t n) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x5A + i * 13);
  return b;
}

inline TBytes Items(const std::vector<TItemDef>& items) {
  TBytes out;
  for (const auto& i : items) {
    AppendLE(out, i.SizeField < 0 ? i.Value.size() : static_cast<std::uint64_t>(i.SizeField), 4);
    AppendLE(out, i.Flags, 4);
    out.insert(out.end(), i.Key.begin(), i.Key.end());
    out.push_back(0);
    out.insert(out.end(), i.Value.begin(), i.Value.end());
  }
  return out;
}

struct TTagLayout {
  std::uint32_t Version = 2000;
  bool Header = true;
  std::int64_t TagSizeField = -1;  // -1: items + 32
  std::int64_t CountField = -1;    // -1: the number of items
};

inline TBytes HeaderBytes(std::uint32_t version, std::uint32_t size, std::uint32_t count, std::uint32_t flags) {
  TBytes h = Bytes("APETAGEX");
  AppendLE(h, version, 4);
  AppendLE(h, size, 4);
  AppendLE(h, count, 4);
  AppendLE(h, flags, 4);
  AppendLE(h, 0, 8);
  return h;
}

inline TBytes Tag(const std::vector<TItemDef>& items, const TTagLayout& layout = {}) {
  const TBytes body = Items(items);
  const auto size = static_cast<std::uint32_t>(layout.TagSizeField < 0 ? body.size() + 32 : layout.TagSizeField);
  const auto count = static_cast<std::uint32_t>(layout.CountField < 0 ? items.size() : layout.CountField);
  TBytes out;
  if (layout.Header) out = HeaderBytes(layout.Version, size, count, 0xA0000000u);
  out.insert(out.end(), body.begin(), body.end());
  const TBytes footer = HeaderBytes(layout.Version, size, count, layout.Header ? 0x80000000u : 0);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

// An ID3v1.1 tag with a title, track 7 and genre 13.
inline TBytes Id3v1(const std::string& title) {
  TBytes t(128, 0);
  t[0] = 'T', t[1] = 'A', t[2] = 'G';
  for (std::size_t i = 0; i < title.size() && i < 30; ++i) t[3 + i] = static_cast<std::uint8_t>(title[i]);
  t[126] = 7;
  t[127] = 13;
  return t;
}

inline TBytes Join(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The items of the tag that ends a file (in front of an ID3v1 tag), read
// without the library; fails the test on a malformed tag.
struct TParsedItem {
  std::uint32_t Flags;
  std::string Key;
  std::string Value;
};

struct TParsedTag {
  bool Found = false;
  bool HasHeader = false;
  std::uint32_t Version = 0;
  std::size_t Start = 0;  // of the header, or of the items without one
  std::vector<TParsedItem> Items;
};

inline TParsedTag ParseTag(const TBytes& f) {
  TParsedTag t;
  std::size_t end = f.size();
  if (end >= 128 && IsId3v1Tag(f.data() + end - 128)) end -= 128;
  if (end < 32 || std::string(f.begin() + static_cast<std::ptrdiff_t>(end - 32),
                              f.begin() + static_cast<std::ptrdiff_t>(end - 24)) != "APETAGEX")
    return t;
  t.Found = true;
  const std::uint8_t* footer = f.data() + end - 32;
  t.Version = LE32(footer + 8);
  const std::uint32_t size = LE32(footer + 12), count = LE32(footer + 16);
  EXPECT_LE(size, end);
  if (size > end) return t;
  std::size_t p = end - size;
  t.Start = p;
  t.HasHeader = p >= 32 && std::string(f.begin() + static_cast<std::ptrdiff_t>(p - 32),
                                       f.begin() + static_cast<std::ptrdiff_t>(p - 24)) == "APETAGEX";
  if (t.HasHeader) t.Start -= 32;
  for (std::uint32_t i = 0; i < count; ++i) {
    TParsedItem item;
    const std::uint32_t length = LE32(f.data() + p);
    item.Flags = LE32(f.data() + p + 4);
    p += 8;
    while (f[p] != 0) item.Key.push_back(static_cast<char>(f[p++]));
    ++p;
    item.Value.assign(f.begin() + static_cast<std::ptrdiff_t>(p), f.begin() + static_cast<std::ptrdiff_t>(p + length));
    p += length;
    t.Items.push_back(item);
  }
  EXPECT_EQ(p, end - 32) << "the items do not fill the tag";
  return t;
}

inline const TParsedItem* FindItem(const TParsedTag& t, const std::string& key) {
  for (const auto& i : t.Items)
    if (i.Key == key) return &i;
  return nullptr;
}

}  // namespace quillora::test::ape
