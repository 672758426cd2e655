// Small RIFF and IFF files built byte by byte for the tests of the riff
// folder, and a reader of their chunk lists.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "vtnBytes.h"
#include "vtnErrors.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora::test::riff {

struct TChunkDef {
  std::string Id;
  TBytes Content;
  bool Pad = true;  // write the pad byte after odd content
  std::int64_t SizeField = -1;  // stored size; -1 for the content size
};

inline TBytes Fill(std::size_t n, std::uint8_t start = 1) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i * 7);
  return b;
}

inline TBytes Container(const char* form, const char* type, const std::vector<TChunkDef>& chunks, bool bigEndian) {
  TBytes out = Bytes(form);
  out.resize(8);
  const TBytes t = Bytes(type);
  out.insert(out.end(), t.begin(), t.end());
  for (const auto& c : chunks) {
    const TBytes id = Bytes(c.Id);
    out.insert(out.end(), id.begin(), id.end());
    const std::uint64_t size = c.SizeField < 0 ? c.Content.size() : static_cast<std::uint64_t>(c.SizeField);
    if (bigEndian)
      AppendBE(out, size, 4);
    else
      AppendLE(out, size, 4);
    out.insert(out.end(), c.Content.begin(), c.Content.end());
    if (c.Content.size() % 2 != 0 && c.Pad) out.push_back(0);
  }
  if (bigEndian)
    PutBE(out.data() + 4, out.size() - 8, 4);
  else
    PutLE(out.data() + 4, out.size() - 8, 4);
  return out;
}

struct TChunkFound {
  std::string Id;
  std::size_t Offset;  // of the header
  std::uint32_t Size;
  TBytes Content;
};

// The chunk list of a well-formed file; fails the test on a misaligned one.
// A lenient reading stops quietly at a chunk that reaches past the end.
inline std::vector<TChunkFound> ChunksOf(const TBytes& f, bool bigEndian, bool lenient = false) {
  std::vector<TChunkFound> out;
  std::size_t pos = 12;
  while (pos + 8 <= f.size()) {
    TChunkFound c;
    c.Id.assign(reinterpret_cast<const char*>(f.data() + pos), 4);
    c.Offset = pos;
    c.Size = bigEndian ? BE32(f.data() + pos + 4) : LE32(f.data() + pos + 4);
    if (pos + 8 + c.Size > f.size()) {
      if (lenient) return out;
      ADD_FAILURE() << "chunk " << c.Id << " reaches past the end";
      break;
    }
    c.Content.assign(f.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                     f.begin() + static_cast<std::ptrdiff_t>(pos + 8 + c.Size));
    out.push_back(c);
    pos += 8 + c.Size + (c.Size % 2);
  }
  EXPECT_EQ(pos, f.size()) << "the chunk list does not end with the file";
  return out;
}

inline std::vector<std::string> IdsOf(const TBytes& f, bool bigEndian) {
  std::vector<std::string> ids;
  for (const auto& c : ChunksOf(f, bigEndian)) ids.push_back(c.Id);
  return ids;
}

inline const TChunkFound* Find(const std::vector<TChunkFound>& chunks, const std::string& id) {
  for (const auto& c : chunks)
    if (c.Id == id) return &c;
  return nullptr;
}

// The load, save and remove routines of one format.
struct TRoutines {
  bool (*Load)(TFileTagData&, const std::filesystem::path&, TBytes&);
  bool (*Save)(TFileTagData&, const std::filesystem::path&, TBytes*);
  bool (*Remove)(const std::filesystem::path&);
};

// The file loads with the given title; saving a new title and removing the
// tags both fail with a message holding each of `texts`; the file keeps its
// bytes.
inline void ExpectChangesRefused(const TRoutines& r, const std::filesystem::path& name, const std::u16string& title,
                                 const std::vector<std::string>& texts) {
  const TBytes before = ReadBytes(name);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(r.Load(d, name, cover));
  EXPECT_EQ(d.Title, title);
  d.Title = u"new";
  try {
    r.Save(d, name, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ETagError& e) {
    for (const auto& text : texts) EXPECT_NE(Utf16ToUtf8(e.Message()).find(text), std::string::npos) << text;
  }
  EXPECT_THROW(r.Remove(name), ETagError);
  EXPECT_EQ(ReadBytes(name), before);
}

}  // namespace quillora::test::riff
