// Small ASF files built byte by byte for the tests of the asf folder, and
// an independent reader of their header objects and attributes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "vtnBytes.h"
#include "vtnFileAsf.h"

namespace quillora::test::asf {

// Joins the parts in the given order into one new buffer. An empty list gives an empty buffer.
// Every object and field layout below is put together from such parts.
inline TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// Wraps one field of size bytes, as AppendLE writes it, in its own buffer so it can go straight
// into Cat. For example, LE(24, 8) is the 8-byte size field of an object with no data.
inline TBytes LE(std::uint64_t v, int size) {
  TBytes b;
  AppendLE(b, v, size);
  return b;
}
// The 16 GUID bytes, copied in the order TObjectID holds them, which is the order ObjectsIn reads
// them back with memcpy.
inline TBytes ID(const TObjectID& id) { return TBytes(id.begin(), id.end()); }
// UTF-16LE, with a terminating 0 character unless told otherwise.
inline TBytes W(std::u16string_view s, bool terminated = true) {
  // Each character takes two bytes, so "abc" gives 8 bytes with the terminator and 6 without. The
  // 8 is the byte count that Content Description lengths and entry name lengths record.
  TBytes b;
  for (char16_t c : s) AppendLE(b, c, 2);
  if (terminated) AppendLE(b, 0, 2);
  return b;
}
// Byte i is start + 7*i, kept to its low 8 bits. So Fill(3) is 1, 8, 15 and Fill(40, 9) starts 9,
// 16, 23. The varying pattern lets a byte comparison notice data that were shifted, cut or zeroed
// instead of copied.
inline TBytes Fill(std::size_t n, std::uint8_t start = 1) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i * 7);
  return b;
}

// An object: GUID, 64-bit size (the real one unless sizeField is given), data.
inline TBytes Obj(const TObjectID& id, const TBytes& data, std::optional<std::uint64_t> sizeField = {}) {
  // The real size counts the 24-byte object header (16 GUID bytes and the 8-byte size) plus the
  // data, so 10 data bytes give 34. A given sizeField replaces only that number, which the damage
  // builders use to make sizes that disagree with the bytes.
  return Cat({ID(id), LE(sizeField ? *sizeField : 24 + data.size(), 8), data});
}

// One attribute as both the builders and the reader see it. Name has no terminator, Type is the
// stored type code, and Value holds the raw value bytes with any terminator left in.
struct TEntry {
  std::u16string Name;
  std::uint16_t Type = kAsfUnicode;
  TBytes Value;
};
// The value keeps its 0 character, so "Alb" becomes 8 bytes; the load test expects the getter to
// return that 0 as part of the text.
inline TEntry Str(std::u16string name, std::u16string_view value) { return {std::move(name), kAsfUnicode, W(value)}; }
inline TEntry DWord(std::u16string name, std::uint32_t v) { return {std::move(name), kAsfDWord, LE(v, 4)}; }
inline TEntry Bin(std::u16string name, TBytes v) { return {std::move(name), kAsfByteArray, std::move(v)}; }

// A 2-byte entry count, then for each entry: 2-byte name length in bytes (terminator included),
// the name, 2-byte type, 2-byte value length and the value. The 2-byte value length is why a value
// here has to stay within kAsfMaxEntryValue.
inline TBytes EcdData(const std::vector<TEntry>& entries) {
  TBytes d = LE(entries.size(), 2);
  for (const auto& e : entries) {
    const TBytes name = W(e.Name);
    d = Cat({d, LE(name.size(), 2), name, LE(e.Type, 2), LE(e.Value.size(), 2), e.Value});
  }
  return d;
}
inline TBytes Ecd(const std::vector<TEntry>& entries) { return Obj(kAsfExtendedContentDescriptionObject, EcdData(entries)); }

// A 2-byte record count, then per record two 2-byte fields written as 0 (EntriesOf skips them),
// name length, type and a 4-byte value length, with name and value after those fixed 12 bytes. The
// 4-byte length lets library values pass 65535 bytes, as the 70000- and 100000-byte tests need.
inline TBytes MlData(const std::vector<TEntry>& records) {
  TBytes d = LE(records.size(), 2);
  for (const auto& r : records) {
    const TBytes name = W(r.Name);
    d = Cat({d, LE(0, 2), LE(0, 2), LE(name.size(), 2), LE(r.Type, 2), LE(r.Value.size(), 4), name, r.Value});
  }
  return d;
}
inline TBytes Ml(const std::vector<TEntry>& records) { return Obj(kAsfMetadataLibraryObject, MlData(records)); }

// Five 2-byte lengths come first, then the five texts in the same order. An empty text gets length
// 0 and no bytes, not even a terminator. Example: CdData(u"abc") is lengths 8, 0, 0, 0, 0 followed
// by 8 text bytes, 18 bytes in all, which is the 10 + 8 the save test checks.
inline TBytes CdData(std::u16string_view title, std::u16string_view author = u"", std::u16string_view copyright = u"",
                     std::u16string_view description = u"", std::u16string_view rating = u"") {
  TBytes lengths, texts;
  for (auto t : {title, author, copyright, description, rating}) {
    const TBytes b = t.empty() ? TBytes() : W(t);
    lengths = Cat({lengths, LE(b.size(), 2)});
    texts = Cat({texts, b});
  }
  return Cat({lengths, texts});
}
// Only title and author; the other three texts stay empty, so they take no bytes.
inline TBytes Cd(std::u16string_view title, std::u16string_view author = u"") {
  return Obj(kAsfContentDescriptionObject, CdData(title, author));
}

// The Header Extension with its nested objects (a padding object of
// paddingSize data bytes first when paddingSize > 0).
inline TBytes HeaderExt(const std::vector<TBytes>& nested, std::size_t paddingSize = 0) {
  // The extension's data are the reserved GUID (16 bytes), a 2-byte field, the 4-byte size of the
  // nested list and the list itself. So data size = 22 + inner size, the equality ReadAsf checks
  // at data offset 18. With paddingSize 10 the inner list starts with a 34-byte padding object.
  TBytes inner;
  if (paddingSize > 0) inner = Obj(kAsfPaddingObject, TBytes(paddingSize, 0));
  for (const auto& n : nested) inner = Cat({inner, n});
  return Obj(kAsfHeaderExtensionObject, Cat({ID(kAsfReserved1), LE(6, 2), LE(inner.size(), 4), inner}));
}

// The one File ID written into File Properties, the Data Object and the Simple Index; the rewrite
// test expects a save to put it back into the latter two.
inline const TObjectID kFileID = ObjectIDOf("01234567-89AB-CDEF-0123-456789ABCDEF");

struct TFileProps {
  std::uint64_t FileSize = 0;  // 0: the built file's size
  std::uint64_t PlayDuration = 30'000'000;
  std::uint64_t Preroll = 0;
};
// The file size sits at data offset 16, right after the 16-byte File ID. The save test reads it
// there to confirm it follows the file. A nonzero p.FileSize overrides the passed size.
// PlayDuration is written into two consecutive 8-byte fields.
inline TBytes FileProps(const TFileProps& p, std::uint64_t fileSize) {
  TBytes d = Cat({ID(kFileID), LE(p.FileSize ? p.FileSize : fileSize, 8), LE(0, 8), LE(1, 8), LE(p.PlayDuration, 8),
                  LE(p.PlayDuration, 8), LE(p.Preroll, 8), LE(2, 4), LE(0, 4), LE(0, 4), LE(0, 4)});
  return Obj(kAsfFilePropertiesObject, d);
}

struct TAudio {
  std::uint16_t Channels = 2;
  std::uint32_t Rate = 44100;
  std::uint32_t BytesPerSecond = 16000;
  std::uint16_t Bits = 16;
  std::uint16_t Flags = 1;
};
// The wave block is 2+2+4+4+2+2+2 = 18 bytes and its length goes into the 4-byte field before the
// flags. The load test reads back Channels, Rate and Flags from these exact positions.
inline TBytes AudioStream(const TAudio& a) {
  const TBytes wave = Cat({LE(0x161, 2), LE(a.Channels, 2), LE(a.Rate, 4), LE(a.BytesPerSecond, 4), LE(2, 2),
                           LE(a.Bits, 2), LE(0, 2)});
  return Obj(kAsfStreamPropertiesObject,
             Cat({ID(kAsfAudioMedia), TBytes(16, 0), LE(0, 8), LE(wave.size(), 4), LE(0, 4), LE(a.Flags, 2),
                  LE(0, 4), wave}));
}

// The default value builds a complete small file: File Properties, one audio stream, a 3000-byte
// payload and a Simple Index. It has no Header Extension and so no padding, which makes the first
// save of such a file a rewrite.
struct TAsfLayout {
  std::vector<TBytes> Objects;  // after File Properties and the audio stream
  TFileProps Props;
  TAudio Audio;
  bool WithFileProps = true;
  bool WithAudio = true;
  TBytes Payload = Fill(3000);  // the data object's packets
  bool SimpleIndex = true;
  // When set, only the Data Object's size field is replaced; its bytes stay, so the field can
  // claim 0 or a size far past the end.
  std::optional<std::uint64_t> DataSizeField;  // a damaged data object size
};

// Header, a Data Object (File ID, packet count, reserved, payload) and a
// Simple Index Object; File Properties carry the file's size.
inline TBytes Asf(const TAsfLayout& s) {
  // Header size = 30 + body: 16 GUID bytes, the 8-byte size, the 4-byte object count and 2 further
  // bytes. The count is the number of header children pushed into objects, matching what ReadAsf
  // compares.
  auto build = [&](std::uint64_t fileSize) {
    std::vector<TBytes> objects;
    if (s.WithFileProps) objects.push_back(FileProps(s.Props, fileSize));
    if (s.WithAudio) objects.push_back(AudioStream(s.Audio));
    for (const auto& o : s.Objects) objects.push_back(o);
    TBytes body;
    for (const auto& o : objects) body = Cat({body, o});
    TBytes file = Cat({ID(kAsfHeaderObject), LE(30 + body.size(), 8), LE(objects.size(), 4), TBytes{1, 2}, body});
    // Data Object data: File ID, 8-byte packet count 1, 2 bytes, then the payload. With the
    // default payload that is 16 + 8 + 2 + 3000 = 3026 bytes.
    file = Cat({file, Obj(kAsfDataObject, Cat({ID(kFileID), LE(1, 8), TBytes{1, 1}, s.Payload}), s.DataSizeField)});
    if (s.SimpleIndex) file = Cat({file, Obj(kAsfSimpleIndexObject, Cat({ID(kFileID), Fill(40, 9)}))});
    return file;
  };
  // The file size field is always 8 bytes, so the second build has exactly the first build's
  // length. Building once with 0 and again with that length makes File Properties hold the true
  // file size.
  const TBytes first = build(0);
  return build(first.size());
}

// --- An independent reader of what a save wrote -------------------------------

struct TReadObject {
  TObjectID Id{};
  std::size_t Offset = 0;  // of the object header in the file
  TBytes Data;
};

// The objects of a well-formed list; fails the test on a malformed one.
inline std::vector<TReadObject> ObjectsIn(const TBytes& b, std::size_t from, std::size_t to) {
  // Walks [from, to) as back-to-back objects. Each needs 24 header bytes left and a size from 24
  // up to the remaining span. A failing check is recorded and the walk stops, so a size of 0
  // cannot loop forever and a large size cannot read past the range. The objects read before the
  // failure are returned.
  std::vector<TReadObject> out;
  std::size_t pos = from;
  while (pos < to) {
    EXPECT_GE(to - pos, 24u);
    if (to - pos < 24) break;
    TReadObject o;
    std::memcpy(o.Id.data(), b.data() + pos, 16);
    const std::uint64_t size = LE64(b.data() + pos + 16);
    EXPECT_GE(size, 24u);
    EXPECT_LE(size, to - pos);
    if (size < 24 || size > to - pos) break;
    o.Offset = pos;
    o.Data.assign(b.begin() + static_cast<std::ptrdiff_t>(pos + 24), b.begin() + static_cast<std::ptrdiff_t>(pos + size));
    out.push_back(std::move(o));
    pos += size;
  }
  return out;
}

// HeaderSize and Count are the values stored at file offsets 16 and 24, not values derived from
// the objects.
struct TReadFile {
  std::uint64_t HeaderSize = 0;
  std::uint32_t Count = 0;
  std::vector<TReadObject> Header;
  std::vector<TReadObject> Extension;
  std::vector<TReadObject> After;  // top-level objects after the header
};

// The header children are read from offset 30 to HeaderSize, the top-level objects after the
// header from HeaderSize to the end. Fewer than 30 bytes yields an empty result after a failed
// check.
inline TReadFile ReadAsf(const TBytes& b) {
  TReadFile f;
  EXPECT_GE(b.size(), 30u);
  if (b.size() < 30) return f;
  f.HeaderSize = LE64(b.data() + 16);
  f.Count = LE32(b.data() + 24);
  EXPECT_LE(f.HeaderSize, b.size());
  f.Header = ObjectsIn(b, 30, static_cast<std::size_t>(f.HeaderSize));
  EXPECT_EQ(f.Count, f.Header.size());
  // With more than one Header Extension, the last one's nested list is the one kept in Extension.
  for (const auto& o : f.Header)
    if (o.Id == kAsfHeaderExtensionObject) {
      // The nested list starts at file offset Offset + 24 + 22: past the object header, then past
      // the reserved GUID, the 2-byte field and the 4-byte size. That size field, at data offset
      // 18, must equal the data left after those 22 bytes.
      EXPECT_EQ(LE32(o.Data.data() + 18), o.Data.size() - 22);
      f.Extension = ObjectsIn(b, o.Offset + 24 + 22, o.Offset + 24 + o.Data.size());
    }
  f.After = ObjectsIn(b, static_cast<std::size_t>(f.HeaderSize), b.size());
  return f;
}

// Returns the first object with that ID, or nullptr. The pointer points into list and stays usable
// only while that vector is unchanged.
inline const TReadObject* Find(const std::vector<TReadObject>& list, const TObjectID& id) {
  for (const auto& o : list)
    if (o.Id == id) return &o;
  return nullptr;
}
inline std::size_t CountOf(const std::vector<TReadObject>& list, const TObjectID& id) {
  std::size_t n = 0;
  for (const auto& o : list) n += o.Id == id;
  return n;
}

// The entries of an Extended Content Description or Metadata Library.
inline std::vector<TEntry> EntriesOf(const TReadObject* o, bool library) {
  std::vector<TEntry> out;
  if (!o) return out;
  const TBytes& d = o->Data;
  std::size_t pos = 2;
  const std::uint16_t count = LE16(d.data());
  for (std::uint16_t i = 0; i < count; ++i) {
    TEntry e;
    std::size_t nameLength, valueLength;
    if (library) {
      nameLength = LE16(d.data() + pos + 4);
      e.Type = LE16(d.data() + pos + 6);
      valueLength = LE32(d.data() + pos + 8);
      pos += 12;
      e.Name = Utf16FromBytes(d.data() + pos, nameLength, false);
      pos += nameLength;
    } else {
      nameLength = LE16(d.data() + pos);
      e.Name = Utf16FromBytes(d.data() + pos + 2, nameLength, false);
      pos += 2 + nameLength;
      e.Type = LE16(d.data() + pos);
      valueLength = LE16(d.data() + pos + 2);
      pos += 4;
    }
    // Only the name loses its trailing 0 character, so it compares to literals such as
    // u"WM/Composer". Values keep theirs, and StrOf strips it when needed.
    if (!e.Name.empty() && e.Name.back() == 0) e.Name.pop_back();
    e.Value.assign(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + valueLength));
    pos += valueLength;
    out.push_back(std::move(e));
  }
  EXPECT_EQ(pos, d.size());
  return out;
}

inline std::vector<TEntry> EcdOf(const TReadFile& f) {
  return EntriesOf(Find(f.Header, kAsfExtendedContentDescriptionObject), false);
}
inline std::vector<TEntry> MlOf(const TReadFile& f) { return EntriesOf(Find(f.Extension, kAsfMetadataLibraryObject), true); }

// The bytes after the header (the media data and what follows them).
inline TBytes AfterHeaderOf(const TBytes& f) {
  // The header size is read from file offset 16. The Data Object and anything after it, such as
  // the Simple Index, are returned, so tests can compare media bytes before and after a save.
  const auto header = static_cast<std::ptrdiff_t>(LE64(f.data() + 16));
  return TBytes(f.begin() + header, f.end());
}

// The string value of an entry without its terminator.
inline std::u16string StrOf(const TEntry& e) {
  std::u16string s = Utf16FromBytes(e.Value.data(), e.Value.size(), false);
  if (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

}  // namespace quillora::test::asf
