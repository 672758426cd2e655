// Byte-level MP4 files for the tests: atoms, a movie atom with one audio
// track whose chunk offsets point at numbered chunks in the media data, and
// a reader of those offsets that checks them against the chunks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vtnStringsUtils.h"

namespace quillora::test::mp4 {

inline void PutBE(TBytes& b, std::uint64_t v, int size) {
  for (int i = size - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint64_t GetBE(const TBytes& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
  return v;
}
inline TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline TBytes Text(std::string_view s) { return TBytes(s.begin(), s.end()); }
inline TBytes Zeros(std::size_t n) { return TBytes(n, 0); }
inline TBytes BE(std::uint64_t v, int size) {
  TBytes b;
  PutBE(b, v, size);
  return b;
}
inline TBytes Atom(std::string_view type, const TBytes& content) {
  return Cat({BE(content.size() + 8, 4), Text(type), content});
}
// An atom with a 64-bit size field.
inline TBytes Atom64(std::string_view type, const TBytes& content) {
  return Cat({BE(1, 4), Text(type), BE(content.size() + 16, 8), content});
}
inline TBytes Data(std::uint8_t type, const TBytes& payload) {
  return Atom("data", Cat({BE(type, 4), BE(0, 4), payload}));
}
inline TBytes TextItem(std::string_view type, std::string_view utf8) { return Atom(type, Data(1, Text(utf8))); }

// A chunk of the media data: 16 bytes that tell which chunk they are.
inline TBytes Chunk(int k) { return TBytes(16, static_cast<std::uint8_t>(0x40 + k)); }

struct TFileLayout {
  // Top-level atoms in order: ftyp, free, uuid, pdin, skip, moov, mdat1,
  // mdat2 (each mdat holds two chunks), moof, mfra, freeAfter (a free atom
  // of 2056 bytes).
  std::vector<std::string> Top{"ftyp", "moov", "mdat1"};
  bool Co64 = false;
  bool Mdat64 = false;  // the first mdat with a 64-bit size
  std::uint32_t TimeScale = 8000, Duration = 16000;
  std::uint16_t Channels = 2, SampleSize = 16, SampleRate = 8000;
  std::uint64_t Duration64 = 0;       // non-zero: the audio track's media header is version 1 with it
  std::string AudioFormat = "mp4a";  // the sample entry of the audio track
  TBytes EntryChildren;              // atoms after its sound description (a codec configuration)
  bool WithUdta = true, WithMeta = true, WithIlst = true;
  TBytes Items = TextItem("\xA9nam", "Title");
  std::int64_t Padding = 100;  // -1: no free atom in the meta
  TBytes Xtra;                 // content; empty: no Xtra atom
  bool XtraBeforeMeta = false;
  bool Mvex = false;
  std::string MetaHandler = "mdir";
  bool VideoTrackFirst = false;
  std::size_t TrakNesting = 0;  // trak atoms wrapped around the audio track (damage)
};

inline TBytes Trak(const TFileLayout& s, const std::vector<std::uint64_t>& offsets, bool video) {
  TBytes mdhd = Atom("mdhd", Cat({Zeros(4), Zeros(8), BE(video ? 600 : s.TimeScale, 4),
                                   BE(video ? 1200 : s.Duration, 4), Zeros(4)}));
  if (!video && s.Duration64 != 0)
    mdhd = Atom("mdhd", Cat({BE(0x01000000, 4), Zeros(16), BE(s.TimeScale, 4), BE(s.Duration64, 8), Zeros(4)}));
  TBytes hdlr = Atom("hdlr", Cat({Zeros(4), Zeros(4), Text(video ? "vide" : "soun"), Zeros(12), Zeros(1)}));
  TBytes entry = Atom(video ? "mp4v" : s.AudioFormat,
                      Cat({Zeros(6), BE(1, 2), Zeros(8), BE(video ? 0 : s.Channels, 2), BE(s.SampleSize, 2), Zeros(4),
                           BE(video ? 0 : s.SampleRate, 2), Zeros(2), video ? TBytes() : s.EntryChildren}));
  TBytes stsd = Atom("stsd", Cat({Zeros(4), BE(1, 4), entry}));
  TBytes stsz = Atom("stsz", Cat({Zeros(4), BE(16, 4), BE(offsets.size(), 4)}));
  TBytes table;
  for (auto o : offsets) PutBE(table, o, s.Co64 ? 8 : 4);
  TBytes stco = Atom(s.Co64 ? "co64" : "stco", Cat({Zeros(4), BE(offsets.size(), 4), table}));
  TBytes stbl = Atom("stbl", Cat({stsd, stsz, stco}));
  TBytes minf = Atom("minf", Cat({Atom(video ? "vmhd" : "smhd", Zeros(8)), stbl}));
  return Atom("trak", Cat({Atom("tkhd", Zeros(84)), Atom("mdia", Cat({mdhd, hdlr, minf}))}));
}

// The atom inside `levels` trak atoms, one in another; built in one pass,
// since a damaged file may nest tens of thousands of them.
inline TBytes InTraks(const TBytes& atom, std::size_t levels) {
  TBytes b;
  b.reserve(atom.size() + 8 * levels);
  for (std::size_t i = 0; i < levels; ++i) {
    PutBE(b, atom.size() + 8 * (levels - i), 4);
    b.insert(b.end(), {'t', 'r', 'a', 'k'});
  }
  b.insert(b.end(), atom.begin(), atom.end());
  return b;
}

inline TBytes Hdlr(std::string_view handler = "mdir") {
  return Atom("hdlr", Cat({Zeros(8), Text(handler), Text("appl"), Zeros(10)}));
}

inline TBytes Moov(const TFileLayout& s, const std::vector<std::uint64_t>& offsets) {
  TBytes mvhd = Atom("mvhd", Cat({Zeros(4), Zeros(8), BE(s.TimeScale, 4), BE(s.Duration, 4), Zeros(80)}));
  TBytes content = mvhd;
  if (s.VideoTrackFirst) content = Cat({content, Trak(s, {}, true)});
  content = Cat({content, InTraks(Trak(s, offsets, false), s.TrakNesting)});
  if (s.Mvex) content = Cat({content, Atom("mvex", Atom("trex", Zeros(24)))});
  if (s.WithUdta) {
    TBytes udta;
    TBytes xtra = s.Xtra.empty() ? TBytes() : Atom("Xtra", s.Xtra);
    if (s.XtraBeforeMeta) udta = xtra;
    if (s.WithMeta) {
      TBytes meta = Cat({Zeros(4), Hdlr(s.MetaHandler)});
      if (s.WithIlst) meta = Cat({meta, Atom("ilst", s.Items)});
      if (s.Padding >= 0) meta = Cat({meta, Atom("free", Zeros(static_cast<std::size_t>(s.Padding)))});
      udta = Cat({udta, Atom("meta", meta)});
    }
    if (!s.XtraBeforeMeta) udta = Cat({udta, xtra});
    content = Cat({content, Atom("udta", udta)});
  }
  return Atom("moov", content);
}

// The whole file; chunks 0 and 1 lie in mdat1, chunks 2 and 3 in mdat2.
inline TBytes BuildFile(const TFileLayout& s) {
  int mdats = 0;
  for (const auto& t : s.Top) mdats += t.rfind("mdat", 0) == 0;
  std::vector<std::uint64_t> offsets(static_cast<std::size_t>(2 * mdats), 0);
  TBytes file;
  for (int pass = 0; pass < 2; ++pass) {
    file.clear();
    std::vector<std::uint64_t> found;
    for (const auto& t : s.Top) {
      if (t == "ftyp") file = Cat({file, Atom("ftyp", Cat({Text("M4A "), Zeros(4), Text("M4A isom")}))});
      if (t == "free" || t == "skip" || t == "uuid" || t == "pdin") file = Cat({file, Atom(t, Zeros(16))});
      if (t == "freeAfter") file = Cat({file, Atom("free", Zeros(2048))});
      if (t == "moov") file = Cat({file, Moov(s, offsets)});
      if (t == "moof") file = Cat({file, Atom("moof", Atom("mfhd", Zeros(8)))});
      if (t == "mfra") file = Cat({file, Atom("mfra", Atom("mfro", Zeros(8)))});
      if (t == "mdat1" || t == "mdat2") {
        int first = t == "mdat1" ? 0 : 2;
        bool wide = s.Mdat64 && t == "mdat1";
        std::size_t header = wide ? 16 : 8;
        found.push_back(file.size() + header);
        found.push_back(file.size() + header + 16);
        TBytes payload = Cat({Chunk(first), Chunk(first + 1)});
        file = Cat({file, wide ? Atom64("mdat", payload) : Atom("mdat", payload)});
      }
    }
    offsets = found;
  }
  return file;
}

// Top-level atoms of a file: type, offset, size.
struct TTop {
  std::string Type;
  std::uint64_t Offset, Size;
};
inline std::vector<TTop> TopLevel(const TBytes& f) {
  std::vector<TTop> out;
  std::uint64_t pos = 0;
  while (pos + 8 <= f.size()) {
    std::uint64_t size = GetBE(f, pos, 4);
    if (size == 1) size = GetBE(f, pos + 8, 8);
    if (size < 8 || pos + size > f.size()) break;
    out.push_back({std::string(f.begin() + static_cast<long>(pos) + 4, f.begin() + static_cast<long>(pos) + 8), pos, size});
    pos += size;
  }
  return out;
}

// Every chunk offset of every track, in file order, found by a walk of its
// own (containers by exact type).
inline void CollectOffsets(const TBytes& f, std::uint64_t begin, std::uint64_t end, std::vector<std::uint64_t>& out) {
  std::uint64_t pos = begin;
  while (pos + 8 <= end) {
    std::uint64_t size = GetBE(f, pos, 4);
    std::string type(f.begin() + static_cast<long>(pos) + 4, f.begin() + static_cast<long>(pos) + 8);
    if (size < 8 || pos + size > end) return;
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl")
      CollectOffsets(f, pos + 8, pos + size, out);
    if (type == "stco" || type == "co64") {
      int w = type == "co64" ? 8 : 4;
      std::uint64_t n = GetBE(f, pos + 12, 4);
      for (std::uint64_t i = 0; i < n; ++i) out.push_back(GetBE(f, pos + 16 + i * static_cast<std::uint64_t>(w), w));
    }
    pos += size;
  }
}

// True when chunk offset i points at chunk i, for every offset.
inline bool OffsetsPointAtChunks(const TBytes& f, std::size_t expectedCount) {
  std::vector<std::uint64_t> offsets;
  for (const auto& t : TopLevel(f))
    if (t.Type == "moov") CollectOffsets(f, t.Offset, t.Offset + t.Size, offsets);
  if (offsets.size() != expectedCount) return false;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] + 16 > f.size()) return false;
    TBytes c(f.begin() + static_cast<long>(offsets[i]), f.begin() + static_cast<long>(offsets[i]) + 16);
    if (c != Chunk(static_cast<int>(i))) return false;
  }
  return true;
}

// An Xtra entry with one value.
inline TBytes XtraEntry(std::string_view name, std::uint32_t count, const TBytes& value) {
  return Cat({BE(name.size() + value.size() + 16, 4), BE(name.size(), 4), Text(name), BE(count, 4),
              BE(value.size() + 4, 4), value});
}
inline TBytes XtraString(std::u16string_view text) {
  TBytes v = {0x00, 0x08};
  for (char16_t c : text) {
    v.push_back(static_cast<std::uint8_t>(c));
    v.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  v.push_back(0);
  v.push_back(0);
  return v;
}

}  // namespace quillora::test::mp4
