// Integers in byte buffers as file formats store them: big- and
// little-endian of one to eight bytes, the syncsafe numbers of ID3v2
// headers, and a bounds-checked reader over a buffer. Every format reads and
// writes its numbers through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillora {

using TBytes = std::vector<std::uint8_t>;

inline std::uint16_t BE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t BE24(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}
inline std::uint32_t BE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint64_t BE64(const std::uint8_t* p) { return std::uint64_t{BE32(p)} << 32 | BE32(p + 4); }

inline std::uint16_t LE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t LE32(const std::uint8_t* p) {
  return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint64_t LE64(const std::uint8_t* p) { return LE32(p) | std::uint64_t{LE32(p + 4)} << 32; }

// Whether the last 128 bytes of a file are an ID3v1 tag: they start with
// "TAG", and the file does not end with an APE tag footer, whose tag can put
// those three letters there (the "APETAGEX" of its header, or an item).
inline bool IsId3v1Tag(const std::uint8_t* last128) {
  auto is = [](const std::uint8_t* p, const char* text, int n) {
    for (int i = 0; i < n; ++i)
      if (p[i] != static_cast<std::uint8_t>(text[i])) return false;
    return true;
  };
  return is(last128, "TAG", 3) && !is(last128 + 96, "APETAGEX", 8);
}

// The low size bytes (1 to 8) of v, most significant first (BE) or least
// significant first (LE).
inline void PutBE(std::uint8_t* p, std::uint64_t v, int size) {
  for (int i = size - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
inline void PutLE(std::uint8_t* p, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}
inline void PutBE(TBytes& b, std::size_t at, std::uint64_t v, int size) { PutBE(b.data() + at, v, size); }
inline void AppendBE(TBytes& b, std::uint64_t v, int size) {
  b.resize(b.size() + static_cast<std::size_t>(size));
  PutBE(b.data() + b.size() - static_cast<std::size_t>(size), v, size);
}
inline void AppendLE(TBytes& b, std::uint64_t v, int size) {
  b.resize(b.size() + static_cast<std::size_t>(size));
  PutLE(b.data() + b.size() - static_cast<std::size_t>(size), v, size);
}

// Syncsafe numbers: four bytes of seven bits each, most significant first,
// so that no byte has its top bit set.
inline bool IsSyncSafe32(const std::uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }
inline std::uint32_t SyncSafe32(const std::uint8_t* p) {
  return std::uint32_t{p[0] & 0x7Fu} << 21 | std::uint32_t{p[1] & 0x7Fu} << 14 | std::uint32_t{p[2] & 0x7Fu} << 7 |
         (p[3] & 0x7Fu);
}
// v below 2^28.
inline void PutSyncSafe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 7) p[i] = static_cast<std::uint8_t>(v & 0x7F);
}

// A bounds-checked reader over a byte buffer; every read past the end
// raises ETagError with the given context text.
class TByteReader {
 public:
  TByteReader(const std::uint8_t* data, std::size_t size, const char* context);
  std::size_t Remaining() const { return FSize - FPos; }
  std::size_t Position() const { return FPos; }
  std::uint32_t U32LE();
  std::uint32_t U32BE();
  const std::uint8_t* Take(std::size_t count);
  void Skip(std::size_t count) { Take(count); }

 private:
  [[noreturn]] void Short() const;
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
  const char* FContext;
};

}  // namespace quillora
