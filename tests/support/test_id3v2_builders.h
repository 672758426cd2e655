// Byte builders for ID3v2 tests: tags of versions 2.2, 2.3 and 2.4 made
// byte by byte, a tiny MPEG audio stream, and a reader for the version 2.3
// tags that the codec writes.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "vtnStringsUtils.h"

namespace quillora::id3test {

inline TBytes B(std::string_view s) { return TBytes(s.begin(), s.end()); }

inline TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline TBytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline TBytes Be24(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
inline TBytes SyncSafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

// A text in one of the four encodings, without terminator.
// 0: single-byte (Latin-1), 1: UTF-16 LE with BOM, 2: UTF-16 BE, 3: UTF-8.
inline TBytes Encoded(int enc, std::u16string_view s) {
  switch (enc) {
    case 0: return B(Utf16ToLatin1(s));
    case 1: return Cat({{0xFF, 0xFE}, B(Utf16ToBytes(s, false))});
    case 2: return B(Utf16ToBytes(s, true));
    default: return B(Utf16ToUtf8(s));
  }
}
// UTF-16 big-endian with a byte-order mark (encoding 1).
inline TBytes Utf16BEWithBom(std::u16string_view s) { return Cat({{0xFE, 0xFF}, B(Utf16ToBytes(s, true))}); }
inline TBytes Terminator(int enc) { return enc == 1 || enc == 2 ? TBytes{0, 0} : TBytes{0}; }

inline TBytes TextBody(int enc, std::u16string_view s) { return Cat({{static_cast<std::uint8_t>(enc)}, Encoded(enc, s)}); }
inline TBytes DescValueBody(int enc, std::u16string_view desc, std::u16string_view value) {
  return Cat({{static_cast<std::uint8_t>(enc)}, Encoded(enc, desc), Terminator(enc), Encoded(enc, value)});
}
inline TBytes CommBody(int enc, std::string_view lang, std::u16string_view desc, std::u16string_view text) {
  return Cat({{static_cast<std::uint8_t>(enc)}, B(lang), Encoded(enc, desc), Terminator(enc), Encoded(enc, text)});
}
inline TBytes WxxxBody(int enc, std::u16string_view desc, std::string_view url) {
  return Cat({{static_cast<std::uint8_t>(enc)}, Encoded(enc, desc), Terminator(enc), B(url)});
}
inline TBytes PopmBody(std::string_view email, std::uint8_t rating, TBytes counter = {}) {
  return Cat({B(email), {0, rating}, counter});
}
inline TBytes ApicBody(int enc, std::string_view mime, std::uint8_t type, std::u16string_view desc, const TBytes& image) {
  return Cat({{static_cast<std::uint8_t>(enc)}, B(mime), {0, type}, Encoded(enc, desc), Terminator(enc), image});
}
inline TBytes PrivMood(std::u16string_view mood) {
  return Cat({B(std::string_view("WM/Mood\0", 8)), B(Utf16ToBytes(mood, false)), {0, 0}});
}

inline TBytes Frame23(std::string_view id, const TBytes& body, std::uint8_t f0 = 0, std::uint8_t f1 = 0) {
  return Cat({B(id), Be32(static_cast<std::uint32_t>(body.size())), {f0, f1}, body});
}
inline TBytes Frame24(std::string_view id, const TBytes& body, std::uint8_t status = 0, std::uint8_t format = 0,
                      bool syncSafe = true) {
  auto size = static_cast<std::uint32_t>(body.size());
  return Cat({B(id), syncSafe ? SyncSafe(size) : Be32(size), {status, format}, body});
}
inline TBytes Frame22(std::string_view id, const TBytes& body) {
  return Cat({B(id), Be24(static_cast<std::uint32_t>(body.size())), body});
}

// A tag: header, extended header, frames and padding (all counted by the
// size field), and for version 2.4 an optional footer after them.
inline TBytes Tag(int major, const TBytes& frames, std::size_t padding = 0, std::uint8_t flags = 0, int revision = 0,
                  const TBytes& extendedHeader = {}, bool footer = false) {
  TBytes body = Cat({extendedHeader, frames, TBytes(padding, 0)});
  auto size = static_cast<std::uint32_t>(body.size());
  TBytes header = Cat({B("ID3"), {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(revision), flags}, SyncSafe(size)});
  TBytes tag = Cat({header, body});
  if (footer) tag = Cat({tag, B("3DI"), {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(revision), flags}, SyncSafe(size)});
  return tag;
}

// Unsynchronisation as writers apply it: a 00 after every FF that is
// followed by 00, by a byte of E0 or more, or by nothing.
inline TBytes Unsynchronise(const TBytes& in) {
  TBytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || in[i + 1] >= 0xE0)) out.push_back(0);
  }
  return out;
}

inline TBytes Deflate(const TBytes& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  TBytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// A few MPEG-1 layer III frames (128 kbit/s, 44.1 kHz) with silent payload
// and a recognisable last byte.
inline TBytes Mp3Audio(int frames = 3) {
  TBytes audio;
  for (int i = 0; i < frames; ++i) {
    TBytes frame(417, 0);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x64;
    frame[416] = static_cast<std::uint8_t>(0x10 + i);
    audio.insert(audio.end(), frame.begin(), frame.end());
  }
  return audio;
}

// A frame of a version 2.3 tag as written.
struct TWrittenFrame {
  std::string Id;
  std::uint8_t Flags[2];
  TBytes Body;
};

// The frames of a version 2.3 tag at the start of bytes (an empty list when
// the bytes do not start with one), and its total size with padding.
struct TWrittenTag {
  int Major = 0;
  std::size_t TotalSize = 0;
  std::size_t Padding = 0;
  std::vector<TWrittenFrame> Frames;

  std::vector<const TWrittenFrame*> All(std::string_view id) const {
    std::vector<const TWrittenFrame*> r;
    for (const auto& f : Frames)
      if (f.Id == id) r.push_back(&f);
    return r;
  }
  const TWrittenFrame* First(std::string_view id) const {
    auto all = All(id);
    return all.empty() ? nullptr : all[0];
  }
  std::vector<std::string> Ids() const {
    std::vector<std::string> r;
    for (const auto& f : Frames) r.push_back(f.Id);
    return r;
  }
};

inline TWrittenTag ReadWrittenTag(const TBytes& b) {
  TWrittenTag t;
  if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return t;
  t.Major = b[3];
  std::size_t size = (std::size_t{b[6]} << 21) | (std::size_t{b[7]} << 14) | (std::size_t{b[8]} << 7) | b[9];
  t.TotalSize = 10 + size;
  std::size_t pos = 10;
  while (pos + 10 <= 10 + size && pos + 10 <= b.size() && b[pos] != 0) {
    std::size_t n = (std::size_t{b[pos + 4]} << 24) | (std::size_t{b[pos + 5]} << 16) | (std::size_t{b[pos + 6]} << 8) |
                    b[pos + 7];
    TWrittenFrame f;
    f.Id.assign(reinterpret_cast<const char*>(&b[pos]), 4);
    f.Flags[0] = b[pos + 8];
    f.Flags[1] = b[pos + 9];
    EXPECT_LE(pos + 10 + n, 10 + size) << "frame " << f.Id << " runs past the tag";
    if (pos + 10 + n > std::min(b.size(), 10 + size)) break;
    f.Body.assign(b.begin() + static_cast<std::ptrdiff_t>(pos + 10), b.begin() + static_cast<std::ptrdiff_t>(pos + 10 + n));
    t.Frames.push_back(std::move(f));
    pos += 10 + n;
  }
  t.Padding = 10 + size - pos;
  return t;
}

}  // namespace quillora::id3test
