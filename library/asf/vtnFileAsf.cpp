/*
 * Parses the header of an ASF file into its top-level objects and the objects nested in the Header
 * Extension, then decodes the Content Description, the Extended Content Description, the Metadata
 * Library, the File Properties and the first audio stream's properties into fields. The setters
 * and the picture routines edit only those decoded lists. SaveToFile turns the lists back into
 * object bytes, sizes the padding, and either overwrites the header in place or rewrites the file
 * through a temporary copy. LoadFromFile must come first: its FHeaderWhole, FDescriptionsWhole and
 * FReadingOnly flags decide whether a save is allowed. The header start and the file size it
 * records let a save notice a file changed in the meantime.
 */
#include "vtnFileAsf.h"

#include <algorithm>
#include <cstring>

#include "vtnBytes.h"
#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"
#include "vtnTagData.h"
#include "vtnUnitFileUtils.h"

namespace quillora {

// Pairs of hex digits are read from the GUID text, skipping dashes, until 16 bytes are filled;
// then the byte order is rearranged to match how the file stores it. For "75B22630-…" the first
// four bytes come out as 30 26 B2 75.
TObjectID ObjectIDOf(std::string_view text) {
  auto hex = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
  };
  std::uint8_t plain[16] = {};
  std::size_t n = 0;
  // Each byte consumes two characters: the body's ++i plus the loop's ++i. The i + 1 < size test
  // keeps the second digit inside the text.
  for (std::size_t i = 0; i + 1 < text.size() && n < 16; ++i) {
    if (text[i] == '-') continue;
    plain[n++] = static_cast<std::uint8_t>(hex(text[i]) << 4 | hex(text[i + 1]));
    ++i;
  }
  // The first three fields are stored little-endian, the last eight bytes as written.
  return {plain[3], plain[2], plain[1], plain[0], plain[5], plain[4], plain[7], plain[6],
          plain[8], plain[9], plain[10], plain[11], plain[12], plain[13], plain[14], plain[15]};
}

const TObjectID kAsfHeaderObject = ObjectIDOf("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const TObjectID kAsfDataObject = ObjectIDOf("75B22636-668E-11CF-A6D9-00AA0062CE6C");
const TObjectID kAsfSimpleIndexObject = ObjectIDOf("33000890-E5B1-11CF-89F4-00A0C90349CB");
const TObjectID kAsfFilePropertiesObject = ObjectIDOf("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const TObjectID kAsfStreamPropertiesObject = ObjectIDOf("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const TObjectID kAsfHeaderExtensionObject = ObjectIDOf("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
const TObjectID kAsfContentDescriptionObject = ObjectIDOf("75B22633-668E-11CF-A6D9-00AA0062CE6C");
const TObjectID kAsfExtendedContentDescriptionObject = ObjectIDOf("D2D0A440-E307-11D2-97F0-00A0C95EA850");
const TObjectID kAsfPaddingObject = ObjectIDOf("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
const TObjectID kAsfMetadataLibraryObject = ObjectIDOf("44231C94-9498-49D1-A141-1D134E457054");
const TObjectID kAsfAudioMedia = ObjectIDOf("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
const TObjectID kAsfReserved1 = ObjectIDOf("ABD3D211-A9BA-11CF-8EE6-00C00C205365");

namespace {

// Headers hold tags and pictures, never media data: a header claiming more
// is taken for damage before anything is allocated.
constexpr std::uint64_t kMaxHeaderSize = std::uint64_t{256} << 20;
// This message is raised when the header's declared size is below its own 30 bytes or exceeds the
// file.
constexpr char16_t kNotAsfHeader[] = u"The ASF header reaches past the end of the file.";

// Copies the 16 bytes of an object ID. The caller must have at least 16 readable bytes at p.
TObjectID IDAt(const std::uint8_t* p) {
  TObjectID id;
  std::memcpy(id.data(), p, id.size());
  return id;
}

void AppendID(TBytes& b, const TObjectID& id) { b.insert(b.end(), id.begin(), id.end()); }
void AppendBytes(TBytes& b, const TBytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// UTF-16LE bytes of a text as stored (its terminator, if any, included).
TBytes Utf16LE(std::u16string_view text) {
  // Each character is stored as 2 little-endian bytes. No terminator is added here, so callers run
  // Terminated first when one is needed.
  TBytes b;
  b.reserve(text.size() * 2);
  for (char16_t c : text) AppendLE(b, c, 2);
  return b;
}

std::u16string TextOf(const std::uint8_t* p, std::size_t size) { return Utf16FromBytes(p, size, false); }

// Adds one 0 unless the text is empty or already ends in 0. An empty text therefore stays empty
// and is stored as zero bytes.
std::u16string Terminated(std::u16string_view text) {
  std::u16string t(text);
  if (!t.empty() && t.back() != u'\0') t += u'\0';
  return t;
}

// A name or text longer than 32766 characters is cut to 32767 with a 0 last.
std::u16string Cut(std::u16string_view text) {
  // The limit keeps the byte length within a 16-bit field. A 40000-character text becomes 32766
  // characters plus a 0, which is 65534 bytes.
  if (text.size() <= 32766) return std::u16string(text);
  std::u16string t(text.substr(0, 32767));
  t.back() = u'\0';
  return t;
}

// Both sides are trimmed before comparing. Only the picture name is compared with exact case;
// every other lookup ignores ASCII case.
bool SameName(std::u16string_view stored, std::u16string_view id, bool exactCase) {
  const std::u16string_view a = TrimmedView(stored), b = TrimmedView(id);
  return exactCase ? a == b : SameTextAscii(a, b);
}

// Guards every 16-bit length or count written in RebuildDescriptions. Anything above 65535 raises
// ETagError, naming the item through what.
std::uint16_t Length16(std::size_t n, const char16_t* what) {
  if (n > 0xFFFF) throw ETagError(FormatText(u"%s is longer than an ASF header can store.", {what}));
  return static_cast<std::uint16_t>(n);
}

// Objects one after another in data, each a 24-byte header and its data.
// False when an object is shorter than its header or reaches past the data;
// the objects before it are kept.
// With a count, the data must hold exactly that many objects; without one
// (0), objects are read until the data are used up.
bool ReadObjects(const std::uint8_t* data, std::size_t size, std::uint64_t count, std::vector<TBasicObject>& out,
                 bool descriptionsInPlace = false) {
  // Each object header is a 16-byte ID followed by an 8-byte little-endian size, and that size
  // counts the 24 header bytes too.
  std::size_t pos = 0;
  std::uint64_t n = 0;
  for (; pos < size && (count == 0 || n < count); ++n) {
    if (size - pos < 24) return false;
    const std::uint64_t objectSize = LE64(data + pos + 16);
    // Comparing against size - pos, rather than pos + objectSize, rejects an object running past
    // the data without risking overflow.
    if (objectSize < 24 || objectSize > size - pos) return false;
    TBasicObject o;
    o.ObjectID = IDAt(data + pos);
    // The descriptions (where covers are: large values go to the metadata
    // library inside the header extension) need no copy to be read.
    if (descriptionsInPlace &&
        (o.ObjectID == kAsfExtendedContentDescriptionObject || o.ObjectID == kAsfHeaderExtensionObject ||
         o.ObjectID == kAsfMetadataLibraryObject)) {
      // An in-place object points into the caller's buffer. It is only usable while that buffer
      // lives, which is FHeaderData for a load made for reading only.
      o.InPlace = data + pos + 24;
      o.InPlaceSize = static_cast<std::size_t>(objectSize - 24);
    } else {
      o.ObjectData.assign(data + pos + 24, data + pos + objectSize);
    }
    out.push_back(std::move(o));
    pos += static_cast<std::size_t>(objectSize);
  }
  // Succeeds only when the bytes are used up exactly and, with a count, that many objects were
  // read. A count of 3 with data ending after 2 objects leaves n at 2 and returns false.
  return pos == size && (count == 0 || n == count);
}

// Writes only ObjectData. Objects held in place (reading only) carry none, which is why SaveToFile
// refuses such an object.
void AppendObject(TBytes& b, const TBasicObject& o) {
  AppendID(b, o.ObjectID);
  AppendLE(b, o.ObjectSize(), 8);
  AppendBytes(b, o.ObjectData);
}

// Returns a pointer into the vector, which a later insertion into the same list can invalidate.
const TBasicObject* First(const std::vector<TBasicObject>& list, const TObjectID& id) {
  for (const auto& o : list)
    if (o.ObjectID == id) return &o;
  return nullptr;
}

}  // namespace

namespace {

// The layout of a WM/Picture value: false when its texts or its data length
// reach past its end. The texts are decoded only when asked for.
bool ParsePicture(std::span<const std::uint8_t> value, std::size_t& dataPos, std::uint32_t& length, TAsfPicture* texts) {
  // The value holds a picture-type byte, a 4-byte data length, the MIME type and the description
  // (each UTF-16LE and 0-terminated), then the data. Bytes after the data are tolerated.
  if (value.size() < 5) return false;
  length = LE32(value.data() + 1);
  std::size_t pos = 5;
  auto text = [&](std::u16string* out) {
    // Reads 16-bit units until a 0 unit and steps past it. With no terminator before the end, the
    // layout is rejected.
    for (; pos + 1 < value.size(); pos += 2) {
      const char16_t c = static_cast<char16_t>(LE16(value.data() + pos));
      if (c == 0) {
        pos += 2;
        return true;
      }
      if (out) *out += c;
    }
    return false;
  };
  // After both texts succeed, pos is at most value.size(), so the subtraction cannot wrap. With
  // empty texts, a length of 10 needs at least 19 bytes: 5 + 2 + 2 + 10.
  if (!text(texts ? &texts->MimeType : nullptr) || !text(texts ? &texts->Description : nullptr) ||
      length > value.size() - pos)
    return false;
  dataPos = pos;
  return true;
}

bool IsPicture(std::span<const std::uint8_t> value) {
  std::size_t pos;
  std::uint32_t length;
  return ParsePicture(value, pos, length, nullptr);
}

}  // namespace

// The picture is built in a temporary and moved out only on success, so picture stays untouched
// when false is returned.
bool DecodeAsfPicture(std::span<const std::uint8_t> value, TAsfPicture& picture) {
  TAsfPicture p;
  std::size_t pos;
  std::uint32_t length;
  if (!ParsePicture(value, pos, length, &p)) return false;
  p.PictureType = value[0];
  p.Data.assign(value.begin() + static_cast<std::ptrdiff_t>(pos),
                value.begin() + static_cast<std::ptrdiff_t>(pos + length));
  picture = std::move(p);
  return true;
}

// Builds the exact layout that ParsePicture reads: type, length, MIME type, 0, description, 0,
// data.
TBytes EncodeAsfPicture(std::uint8_t pictureType, std::u16string_view mimeType, std::u16string_view description,
                        const TBytes& image) {
  TBytes v;
  v.push_back(pictureType);
  AppendLE(v, image.size(), 4);
  AppendBytes(v, Utf16LE(mimeType));
  AppendLE(v, 0, 2);
  AppendBytes(v, Utf16LE(description));
  AppendLE(v, 0, 2);
  AppendBytes(v, image);
  return v;
}

// Assigning a fresh object resets every field and releases the reading-only header buffer, which
// ends any in-place views.
void TASFFile::Clear() { *this = TASFFile(); }

bool TASFFile::HasHeaderExtension() const { return First(FBasicObjects, kAsfHeaderExtensionObject) != nullptr; }

// The 30 bytes are the header object's own fields: 16 ID, 8 size, 4 count, and 2 reserved bytes.
std::uint64_t TASFFile::HeaderObjectRealSize() const {
  std::uint64_t size = 30;
  for (const auto& o : FBasicObjects) size += o.ObjectSize();
  return size;
}

std::uint64_t TASFFile::DataInHeaderObjectRealSize() const {
  std::uint64_t size = 30;
  for (const auto& o : FBasicObjects)
    if (o.ObjectID != kAsfPaddingObject) size += o.ObjectSize();
  return size;
}

// Returns false for a file shorter than 30 bytes or one without the header ID. A header size
// outside the file or above kMaxHeaderSize raises ETagError. Damage inside the header does not
// stop the load; it only clears the flags that SaveToFile checks.
bool TASFFile::LoadFromFile(const std::filesystem::path& fileName, bool forReadingOnly) {
  Clear();
  FReadingOnly = forReadingOnly;
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  FFileSize = file.Size();
  std::uint8_t head[30] = {};
  if (file.Read(head, sizeof head) < sizeof head || IDAt(head) != kAsfHeaderObject) return false;
  FHeaderObject.ObjectID = IDAt(head);
  FHeaderObject.ObjectSize = LE64(head + 16);
  FHeaderObject.NumberOfHeaderObjects = LE32(head + 24);
  FHeaderObject.Reserved1 = head[28];
  FHeaderObject.Reserved2 = head[29];
  if (FHeaderObject.ObjectSize < 30 || FHeaderObject.ObjectSize > static_cast<std::uint64_t>(FFileSize))
    throw ETagError(kNotAsfHeader);
  if (FHeaderObject.ObjectSize > kMaxHeaderSize) throw ETagError(u"The ASF header is too large to be a header.");
  // These 30 bytes are kept so that CheckUnchanged can compare them before a save writes anything.
  FHeaderStart.assign(head, head + sizeof head);

  // The value fits in size_t because of the kMaxHeaderSize check above.
  const std::size_t dataSize = static_cast<std::size_t>(FHeaderObject.ObjectSize - 30);
  TBytes copy;
  std::uint8_t* data = nullptr;
  // For reading only, the bytes stay in FHeaderData, which lives as long as the object, so
  // in-place descriptions remain valid. Otherwise a local copy is used, and the objects copy their
  // own data out of it.
  if (forReadingOnly) {
    FHeaderData = std::make_unique<TScratchBytes>();
    data = FHeaderData->Reserve(dataSize);
  } else {
    copy.resize(dataSize);
    data = copy.data();
  }
  file.ReadExact(data, dataSize);
  file.Close();
  FFileName = fileName;
  // Objects read before damage is found are kept. FHeaderWhole false then makes SaveToFile refuse.
  FHeaderWhole = ReadObjects(data, dataSize, FHeaderObject.NumberOfHeaderObjects, FBasicObjects, forReadingOnly);

  if (const TBasicObject* ext = First(FBasicObjects, kAsfHeaderExtensionObject)) {
    const std::uint8_t* d = ext->Data();
    const std::size_t size = ext->Size();
    // The fixed part of the Header Extension is a 16-byte ID, a 2-byte field and a 4-byte nested
    // size, 22 bytes in all.
    if (size < 22) {
      FHeaderWhole = false;
    } else {
      FHeaderExtensionObjectData.ReservedField1 = IDAt(d);
      FHeaderExtensionObjectData.ReservedField2 = LE16(d + 16);
      FHeaderExtensionObjectData.HeaderExtensionDataSize = LE32(d + 18);
      const std::size_t nested = size - 22;
      if (FHeaderExtensionObjectData.HeaderExtensionDataSize != nested) FHeaderWhole = false;
      // Reading the smaller of the two sizes keeps a declared size larger than the object from
      // reaching past it. With 100 data bytes and a declared size of 90, nested is 78, the sizes
      // differ, and 78 bytes are read.
      if (!ReadObjects(d + 22, std::min<std::size_t>(nested, FHeaderExtensionObjectData.HeaderExtensionDataSize), 0,
                       FHeaderExtensionObjects, forReadingOnly))
        FHeaderWhole = false;
    }
  }
  DecodeObjects();
  return true;
}

constexpr char16_t kPictureName[] = u"WM/Picture";

// A picture of a file loaded for reading only stays in the header as read,
// which the object keeps: a load then holds the cover twice, not three times.
bool TASFFile::LeftInHeader(std::u16string_view name, std::size_t size) const {
  // A picture is kept in place only for a reading-only load, only at 4096 bytes or more, and only
  // when the name matches exactly.
  return FReadingOnly && size >= 4096 && SameName(name, kPictureName, true);
}

void TASFFile::DecodeObjects() {
  if (const TBasicObject* ecd = First(FBasicObjects, kAsfExtendedContentDescriptionObject)) {
    TByteReader r(ecd->Data(), ecd->Size(), "Extended Content Description");
    try {
      // Take raises ETagError when the object ends early. Entries decoded before that are kept,
      // and FDescriptionsWhole false blocks a save unless RemoveAllAttributes was called.
      const std::uint16_t count = static_cast<std::uint16_t>(LE16(r.Take(2)));
      for (std::uint16_t i = 0; i < count; ++i) {
        TContentDescriptor c;
        const std::uint16_t nameLength = LE16(r.Take(2));
        c.DescriptorName = TextOf(r.Take(nameLength), nameLength);
        c.DescriptorValueDataType = LE16(r.Take(2));
        const std::uint16_t valueLength = LE16(r.Take(2));
        const std::uint8_t* value = r.Take(valueLength);
        if (LeftInHeader(c.DescriptorName, valueLength))
          c.ValueInHeader = {value, valueLength};
        else
          c.DescriptorValue.assign(value, value + valueLength);
        // The raw bytes stay in DescriptorValue or ValueInHeader; the decoded text is an extra
        // copy for the getters.
        if (c.DescriptorValueDataType == kAsfUnicode) {
          c.DescriptorValueInUnicode = TextOf(value, valueLength);
        } else if (c.DescriptorValueDataType == kAsfDWord && valueLength == 4 &&
                   (SameName(c.DescriptorName, u"WM/TrackNumber", false) ||
                    SameName(c.DescriptorName, u"WM/Track", false))) {
          // Track numbers stored as numbers are read, and written back, as texts.
          c.DescriptorValueInUnicode = IntToStr(LE32(value));
          c.DescriptorValueDataType = kAsfUnicode;
        }
        FExtContentDescriptorObjects.push_back(std::move(c));
      }
      if (r.Remaining() != 0) FDescriptionsWhole = false;
    } catch (const ETagError&) {
      FDescriptionsWhole = false;
    }
  }

  // The Metadata Library is looked for only inside the Header Extension. Its 12-byte fixed part
  // gives both lengths before the name and the data.
  if (const TBasicObject* ml = First(FHeaderExtensionObjects, kAsfMetadataLibraryObject)) {
    TByteReader r(ml->Data(), ml->Size(), "Metadata Library");
    try {
      const std::uint16_t count = LE16(r.Take(2));
      for (std::uint16_t i = 0; i < count; ++i) {
        TMetadataLibraryRecord m;
        const std::uint8_t* fixed = r.Take(12);
        m.LanguageListIndex = LE16(fixed);
        m.StreamNumber = LE16(fixed + 2);
        const std::uint16_t nameLength = LE16(fixed + 4);
        m.DataType = LE16(fixed + 6);
        const std::uint32_t dataLength = LE32(fixed + 8);
        m.Name = TextOf(r.Take(nameLength), nameLength);
        const std::uint8_t* d = r.Take(dataLength);
        if (LeftInHeader(m.Name, dataLength))
          m.DataInHeader = {d, dataLength};
        else
          m.Data.assign(d, d + dataLength);
        FMetadataLibraryObjects.push_back(std::move(m));
      }
      if (r.Remaining() != 0) FDescriptionsWhole = false;
    } catch (const ETagError&) {
      FDescriptionsWhole = false;
    }
  }

  if (const TBasicObject* cd = First(FBasicObjects, kAsfContentDescriptionObject)) {
    TByteReader r(cd->ObjectData.data(), cd->ObjectData.size(), "Content Description");
    try {
      const std::uint8_t* lengths = r.Take(10);
      std::u16string* texts[] = {&FContentDescriptionObjectData.Title, &FContentDescriptionObjectData.Author,
                                 &FContentDescriptionObjectData.Copyright, &FContentDescriptionObjectData.Description,
                                 &FContentDescriptionObjectData.Rating};
      for (int i = 0; i < 5; ++i) {
        const std::uint16_t n = LE16(lengths + 2 * i);
        *texts[i] = TextOf(r.Take(n), n);
      }
      if (r.Remaining() != 0) FDescriptionsWhole = false;
    } catch (const ETagError&) {
      FDescriptionsWhole = false;
    }
  }

  // Fields are decoded only from an object of at least 80 bytes. The same size test guards the
  // FileID and FileSize patch made on save.
  if (const TBasicObject* fp = First(FBasicObjects, kAsfFilePropertiesObject); fp && fp->ObjectData.size() >= 80) {
    const std::uint8_t* p = fp->ObjectData.data();
    auto& f = FFilePropertiesObjectData;
    f.FileID = IDAt(p);
    f.FileSize = LE64(p + 16);
    f.CreationDate = LE64(p + 24);
    f.DataPacketsCount = LE64(p + 32);
    f.PlayDuration = LE64(p + 40);
    f.SendDuration = LE64(p + 48);
    f.Preroll = LE64(p + 56);
    f.Flags = LE32(p + 64);
    f.MinimumDataPacketSize = LE32(p + 68);
    f.MaximumDataPacketSize = LE32(p + 72);
    f.MaximumBitrate = LE32(p + 76);
  }

  // Each Stream Properties object overwrites the fields, and the loop stops at the first audio
  // stream. With no audio stream, the last stream's fields remain.
  for (const auto& o : FBasicObjects) {
    if (o.ObjectID != kAsfStreamPropertiesObject || o.ObjectData.size() < 54) continue;
    const std::uint8_t* p = o.ObjectData.data();
    auto& s = FStreamPropertiesObjectData;
    s.StreamType = IDAt(p);
    s.ErrorCorrectionType = IDAt(p + 16);
    s.TimeOffset = LE64(p + 32);
    s.TypeSpecificDataLength = LE32(p + 40);
    s.ErrorCorrectionDataLength = LE32(p + 44);
    s.Flags = LE16(p + 48);
    s.Reserved = LE32(p + 50);
    if (s.StreamType == kAsfAudioMedia) {
      // The audio format block begins at byte 54 and is decoded only when both the declared length
      // and the object leave 16 bytes for it.
      if (s.TypeSpecificDataLength >= 16 && o.ObjectData.size() >= 54 + 16) {
        const std::uint8_t* a = p + 54;
        auto& m = FAudioMediaTypeSpecificData;
        m.CodecID = LE16(a);
        m.NumberOfChannels = LE16(a + 2);
        m.SamplePerSecond = LE32(a + 4);
        m.AverageNumberOfBytePerSecond = LE32(a + 8);
        m.BlockAlignment = LE16(a + 12);
        m.BitsPerSample = LE16(a + 14);
      }
      break;
    }
  }
}

// --- Attributes -------------------------------------------------------------

namespace {

// Maps a name, ignoring ASCII case, to one of the five Content Description fields. Any other name
// gives null.
std::u16string* ContentDescriptionText(TContentDescriptionObjectData& cd, std::u16string_view id) {
  if (SameName(id, u"Title", false)) return &cd.Title;
  if (SameName(id, u"Author", false)) return &cd.Author;
  if (SameName(id, u"Copyright", false)) return &cd.Copyright;
  if (SameName(id, u"Description", false)) return &cd.Description;
  if (SameName(id, u"Rating", false)) return &cd.Rating;
  return nullptr;
}

}  // namespace

// Returns the index of the first entry whose name matches, ignoring case, or -1 when there is
// none.
int TASFFile::FindExtContentDescriptor(std::u16string_view id) const {
  for (std::size_t i = 0; i < FExtContentDescriptorObjects.size(); ++i)
    if (SameName(FExtContentDescriptorObjects[i].DescriptorName, id, false)) return static_cast<int>(i);
  return -1;
}

int TASFFile::FindMetadataLibraryRecord(std::u16string_view id) const {
  for (std::size_t i = 0; i < FMetadataLibraryObjects.size(); ++i)
    if (SameName(FMetadataLibraryObjects[i].Name, id, false)) return static_cast<int>(i);
  return -1;
}

std::u16string TASFFile::GetStringAttributeByID(std::u16string_view id) const {
  // The const_cast only reuses the lookup; the text is read, never written.
  auto& cd = const_cast<TContentDescriptionObjectData&>(FContentDescriptionObjectData);
  const std::u16string* cdText = ContentDescriptionText(cd, id);
  // Some writers keep these texts as attributes of the same name as well,
  // or only there: an empty Content Description text gives way to them.
  if (cdText && !IsBlank(*cdText)) return *cdText;
  const int i = FindExtContentDescriptor(id);
  if (i < 0) return {};
  const TContentDescriptor& c = FExtContentDescriptorObjects[static_cast<std::size_t>(i)];
  // Only a text-typed entry yields a text. Binary or numeric entries give an empty result.
  return c.DescriptorValueDataType == kAsfUnicode ? c.DescriptorValueInUnicode : std::u16string();
}

void TASFFile::SetStringAttributeByID(std::u16string_view rawId, std::u16string_view rawText) {
  // The id is cut before it is used to compare and to store, so an overlong id matches its stored,
  // cut form.
  const std::u16string id = Cut(rawId), text = Cut(rawText);
  auto& list = FExtContentDescriptorObjects;
  // A Content Description name keeps its text in that object. Same-named attributes are updated to
  // it or, for a blank text, all erased, but none is created.
  if (std::u16string* cdText = ContentDescriptionText(FContentDescriptionObjectData, id)) {
    *cdText = IsBlank(text) ? std::u16string() : text;
    // Attributes of the same name carry the same text, so that every reader
    // sees the new one.
    if (IsBlank(text)) {
      std::erase_if(list, [&](const TContentDescriptor& c) { return SameName(c.DescriptorName, id, false); });
      return;
    }
    for (auto& c : list)
      if (SameName(c.DescriptorName, id, false)) {
        c.DescriptorValueDataType = kAsfUnicode;
        c.DescriptorValueInUnicode = Terminated(text);
        c.DescriptorValue.clear();
        c.ValueInHeader = {};
      }
    return;
  }
  // A blank text removes every entry with that name, not just the first.
  if (IsBlank(text)) {
    std::erase_if(list, [&](const TContentDescriptor& c) { return SameName(c.DescriptorName, id, false); });
    return;
  }
  const int i = FindExtContentDescriptor(id);
  // Updates the first matching entry or appends a new one. Later duplicates keep their old values.
  TContentDescriptor& c = i >= 0 ? list[static_cast<std::size_t>(i)] : list.emplace_back();
  c.DescriptorName = Terminated(id);
  c.DescriptorValueDataType = kAsfUnicode;
  c.DescriptorValueInUnicode = Terminated(text);
  c.DescriptorValue.clear();
  c.ValueInHeader = {};
}

// An oversized value raises before anything changes. An empty value removes every entry of that
// name.
void TASFFile::SetByteArrayAttributeByID(std::u16string_view id, const TBytes& data) {
  if (data.size() > kAsfMaxEntryValue) throw ETagError(u"Can't write more than 64k of data into wma frame.");
  auto& list = FExtContentDescriptorObjects;
  if (data.empty()) {
    std::erase_if(list, [&](const TContentDescriptor& c) { return SameName(c.DescriptorName, id, false); });
    return;
  }
  const int i = FindExtContentDescriptor(id);
  TContentDescriptor& c = i >= 0 ? list[static_cast<std::size_t>(i)] : list.emplace_back();
  c.DescriptorName = Terminated(Cut(id));
  c.DescriptorValueDataType = kAsfByteArray;
  c.DescriptorValue = data;
  c.ValueInHeader = {};
  c.DescriptorValueInUnicode.clear();
}

// The value is stored as 4 little-endian bytes. Unlike the other setters, there is no removal
// case.
void TASFFile::SetDWordAttributeByID(std::u16string_view id, std::uint32_t value) {
  auto& list = FExtContentDescriptorObjects;
  const int i = FindExtContentDescriptor(id);
  TContentDescriptor& c = i >= 0 ? list[static_cast<std::size_t>(i)] : list.emplace_back();
  c.DescriptorName = Terminated(Cut(id));
  c.DescriptorValueDataType = kAsfDWord;
  c.DescriptorValue.clear();
  c.ValueInHeader = {};
  AppendLE(c.DescriptorValue, value, 4);
  c.DescriptorValueInUnicode.clear();
}

// Empty data removes every record of that name. An update also resets its language index and
// stream number to 0.
void TASFFile::SetMetadataLibraryByteArrayAttributeByID(std::u16string_view id, const TBytes& data) {
  auto& list = FMetadataLibraryObjects;
  if (data.empty()) {
    std::erase_if(list, [&](const TMetadataLibraryRecord& m) { return SameName(m.Name, id, false); });
    return;
  }
  const int i = FindMetadataLibraryRecord(id);
  TMetadataLibraryRecord& m = i >= 0 ? list[static_cast<std::size_t>(i)] : list.emplace_back();
  m.LanguageListIndex = 0;
  m.StreamNumber = 0;
  m.DataType = kAsfByteArray;
  m.Name = Terminated(Cut(id));
  m.Data = data;
  m.DataInHeader = {};
}

// --- Pictures ---------------------------------------------------------------

namespace {


// Where the picture that a load shows lives: the first picture entry of the
// Extended Content Description that decodes, else the first such record of
// the Metadata Library.
struct TPictureAt {
  // InLibrary tells which list Index refers to; Index is -1 when no picture is shown.
  bool InLibrary = false;
  int Index = -1;
};

// Only an exact-case "WM/Picture" whose value parses as a picture counts. Extended Content
// Description entries always win over library records.
TPictureAt ShownPictureAt(const std::vector<TContentDescriptor>& ecd,
                          const std::vector<TMetadataLibraryRecord>& ml) {
  for (std::size_t i = 0; i < ecd.size(); ++i)
    if (SameName(ecd[i].DescriptorName, kPictureName, true) && IsPicture(ecd[i].Value()))
      return {false, static_cast<int>(i)};
  for (std::size_t i = 0; i < ml.size(); ++i)
    if (SameName(ml[i].Name, kPictureName, true) && IsPicture(ml[i].Bytes())) return {true, static_cast<int>(i)};
  return {};
}

}  // namespace

// Copies only the image bytes of the shown picture and skips decoding its texts.
bool TASFFile::ShownPictureImage(TBytes& image) const {
  const TPictureAt at = ShownPictureAt(FExtContentDescriptorObjects, FMetadataLibraryObjects);
  if (at.Index < 0) return false;
  const auto i = static_cast<std::size_t>(at.Index);
  const auto value = at.InLibrary ? FMetadataLibraryObjects[i].Bytes() : FExtContentDescriptorObjects[i].Value();
  std::size_t pos;
  std::uint32_t length;
  if (!ParsePicture(value, pos, length, nullptr)) return false;
  image.assign(value.begin() + static_cast<std::ptrdiff_t>(pos), value.begin() + static_cast<std::ptrdiff_t>(pos + length));
  return true;
}

bool TASFFile::ShownPicture(TAsfPicture& picture) const {
  const TPictureAt at = ShownPictureAt(FExtContentDescriptorObjects, FMetadataLibraryObjects);
  if (at.Index < 0) return false;
  const auto i = static_cast<std::size_t>(at.Index);
  return DecodeAsfPicture(at.InLibrary ? FMetadataLibraryObjects[i].Bytes() : FExtContentDescriptorObjects[i].Value(),
                          picture);
}

// Only the shown picture is replaced or, for an empty image, removed. Any other pictures stay.
void TASFFile::EncodePictureToAsfTag(std::uint8_t pictureType, std::u16string_view description,
                                     const TBytes& image) {
  auto& ecd = FExtContentDescriptorObjects;
  auto& ml = FMetadataLibraryObjects;
  const TPictureAt shown = ShownPictureAt(ecd, ml);
  const auto at = static_cast<std::size_t>(shown.Index);
  if (image.empty()) {
    if (shown.Index >= 0) {
      if (shown.InLibrary)
        ml.erase(ml.begin() + shown.Index);
      else
        ecd.erase(ecd.begin() + shown.Index);
    }
    return;
  }
  TBytes value = EncodeAsfPicture(pictureType, GetCoverImageMimeType(image), description, image);
  // A value that fits replaces a shown Extended Content Description entry in place, keeping its
  // name and position. A shown library record is dropped instead, and a new entry is appended.
  if (value.size() <= kAsfMaxEntryValue) {
    if (shown.Index >= 0 && !shown.InLibrary) {
      ecd[at].DescriptorValue = std::move(value);
      ecd[at].ValueInHeader = {};
      ecd[at].DescriptorValueDataType = kAsfByteArray;
      return;
    }
    if (shown.Index >= 0) ml.erase(ml.begin() + shown.Index);
    TContentDescriptor c;
    c.DescriptorName = Terminated(kPictureName);
    c.DescriptorValueDataType = kAsfByteArray;
    c.DescriptorValue = std::move(value);
    ecd.push_back(std::move(c));
    return;
  }
  // Too large for the Extended Content Description: it goes into the
  // Metadata Library, before its other pictures; the pictures of the
  // Extended Content Description that a load would show first follow it there.
  TMetadataLibraryRecord m;
  m.Name = Terminated(kPictureName);
  m.DataType = kAsfByteArray;
  m.Data = std::move(value);
  std::size_t insertAt = ml.size();
  // A replaced library picture hands its position to the new one.
  if (shown.Index >= 0 && shown.InLibrary) {
    ml.erase(ml.begin() + shown.Index);
    insertAt = at;
  } else if (shown.Index >= 0) {
    ecd.erase(ecd.begin() + shown.Index);
  }
  // The new record moves ahead of any earlier library picture, so it becomes the first picture in
  // the library.
  for (std::size_t i = 0; i < ml.size() && i < insertAt; ++i)
    if (SameName(ml[i].Name, kPictureName, true)) insertAt = i;
  std::vector<TMetadataLibraryRecord> moved;
  // Every picture still in the Extended Content Description would be shown ahead of the library,
  // so each one moves to follow the new record. With pictures A (shown) and B there, A is erased
  // and the library starts with the new record, then B.
  for (std::size_t i = 0; i < ecd.size();) {
    if (SameName(ecd[i].DescriptorName, kPictureName, true) && IsPicture(ecd[i].Value())) {
      TMetadataLibraryRecord r;
      r.Name = ecd[i].DescriptorName;
      r.DataType = kAsfByteArray;
      r.Data = std::move(ecd[i].DescriptorValue);
      // An entry that was read in place keeps its view in DataInHeader.
      r.DataInHeader = ecd[i].ValueInHeader;
      moved.push_back(std::move(r));
      ecd.erase(ecd.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  moved.insert(moved.begin(), std::move(m));
  ml.insert(ml.begin() + static_cast<std::ptrdiff_t>(insertAt), std::make_move_iterator(moved.begin()),
            std::make_move_iterator(moved.end()));
}

// FDescriptionsDropped lets a save proceed even when a damaged list could not be read, since
// nothing of it is kept.
void TASFFile::RemoveAllAttributes() {
  FContentDescriptionObjectData = {};
  FExtContentDescriptorObjects.clear();
  FMetadataLibraryObjects.clear();
  FDescriptionsDropped = true;
}

// --- Save -------------------------------------------------------------------

TBasicObject* TASFFile::FindObject(std::vector<TBasicObject>& list, const TObjectID& id) {
  for (auto& o : list)
    if (o.ObjectID == id) return &o;
  return nullptr;
}

// Creates the object at the end of the list when it is missing. The returned reference is valid
// only until the list grows again.
TBasicObject& TASFFile::ObjectForWrite(std::vector<TBasicObject>& list, const TObjectID& id) {
  if (TBasicObject* o = FindObject(list, id)) return *o;
  TBasicObject& o = list.emplace_back();
  o.ObjectID = id;
  return o;
}

// The padding object's data is dataSize zero bytes, so the object is dataSize + 24 bytes long.
void TASFFile::SetPadding(std::size_t dataSize) {
  ObjectForWrite(FHeaderExtensionObjects, kAsfPaddingObject).ObjectData.assign(dataSize, 0);
}

// A Content Description and an Extended Content Description object are always written, even when
// empty; the latter then holds just a zero count.
void TASFFile::RebuildDescriptions() {
  // Content Description: five 16-bit byte lengths, then the five texts.
  {
    const auto& cd = FContentDescriptionObjectData;
    const std::u16string texts[] = {Terminated(cd.Title), Terminated(cd.Author), Terminated(cd.Copyright),
                                    Terminated(cd.Description), Terminated(cd.Rating)};
    TBytes data;
    // The lengths count bytes, terminator included. An empty text gives 0.
    for (const auto& t : texts) AppendLE(data, Length16(t.size() * 2, u"A Content Description text"), 2);
    for (const auto& t : texts) AppendBytes(data, Utf16LE(t));
    ObjectForWrite(FBasicObjects, kAsfContentDescriptionObject).ObjectData = std::move(data);
  }
  // Extended Content Description: a count, then every entry.
  {
    TBytes data;
    AppendLE(data, Length16(FExtContentDescriptorObjects.size(), u"The list of attributes"), 2);
    for (auto& c : FExtContentDescriptorObjects) {
      // Names and text values are terminated in the lists themselves. A text's bytes are
      // regenerated from its decoded form, which is what turns read DWORD track numbers into
      // texts.
      c.DescriptorName = Terminated(c.DescriptorName);
      if (c.DescriptorValueDataType == kAsfUnicode) {
        c.DescriptorValueInUnicode = Terminated(c.DescriptorValueInUnicode);
        c.DescriptorValue = Utf16LE(c.DescriptorValueInUnicode);
      }
      const TBytes name = Utf16LE(c.DescriptorName);
      AppendLE(data, Length16(name.size(), u"An attribute name"), 2);
      AppendBytes(data, name);
      AppendLE(data, c.DescriptorValueDataType, 2);
      AppendLE(data, Length16(c.DescriptorValue.size(), u"An attribute value"), 2);
      AppendBytes(data, c.DescriptorValue);
    }
    ObjectForWrite(FBasicObjects, kAsfExtendedContentDescriptionObject).ObjectData = std::move(data);
  }
  // Metadata Library, inside the Header Extension.
  std::erase_if(FMetadataLibraryObjects, [](const TMetadataLibraryRecord& m) { return m.Data.empty(); });
  if (FMetadataLibraryObjects.empty()) {
    auto& list = FHeaderExtensionObjects;
    auto it = std::find_if(list.begin(), list.end(),
                           [](const TBasicObject& o) { return o.ObjectID == kAsfMetadataLibraryObject; });
    if (it != list.end()) list.erase(it);
  } else {
    TBytes data;
    AppendLE(data, Length16(FMetadataLibraryObjects.size(), u"The Metadata Library"), 2);
    for (auto& m : FMetadataLibraryObjects) {
      m.Name = Terminated(m.Name);
      const TBytes name = Utf16LE(m.Name);
      AppendLE(data, m.LanguageListIndex, 2);
      AppendLE(data, m.StreamNumber, 2);
      AppendLE(data, Length16(name.size(), u"An attribute name"), 2);
      AppendLE(data, m.DataType, 2);
      if (m.Data.size() > 0xFFFFFFFFu) throw ETagError(u"An attribute value is longer than an ASF header can store.");
      AppendLE(data, m.Data.size(), 4);
      AppendBytes(data, name);
      AppendBytes(data, m.Data);
    }
    ObjectForWrite(FHeaderExtensionObjects, kAsfMetadataLibraryObject).ObjectData = std::move(data);
  }
}

// Serializes the nested objects behind the 22-byte fixed part and records their size. SaveToFile
// calls it again after resizing the padding.
void TASFFile::RebuildHeaderExtension() {
  TBytes nested;
  for (const auto& o : FHeaderExtensionObjects) AppendObject(nested, o);
  if (nested.size() > 0xFFFFFFFFu) throw ETagError(u"The header extension is larger than an ASF header can store.");
  FHeaderExtensionObjectData.HeaderExtensionDataSize = static_cast<std::uint32_t>(nested.size());
  TBytes data;
  AppendID(data, FHeaderExtensionObjectData.ReservedField1);
  AppendLE(data, FHeaderExtensionObjectData.ReservedField2, 2);
  AppendLE(data, FHeaderExtensionObjectData.HeaderExtensionDataSize, 4);
  AppendBytes(data, nested);
  ObjectForWrite(FBasicObjects, kAsfHeaderExtensionObject).ObjectData = std::move(data);
}

// Writes the header fields as they stand, so SaveToFile must update ObjectSize and the object
// count before calling it.
TBytes TASFFile::BuildHeader() const {
  TBytes b;
  b.reserve(static_cast<std::size_t>(HeaderObjectRealSize()));
  AppendID(b, FHeaderObject.ObjectID);
  AppendLE(b, FHeaderObject.ObjectSize, 8);
  AppendLE(b, FHeaderObject.NumberOfHeaderObjects, 4);
  b.push_back(FHeaderObject.Reserved1);
  b.push_back(FHeaderObject.Reserved2);
  for (const auto& o : FBasicObjects) AppendObject(b, o);
  return b;
}

// Compares the current size and the first 30 bytes (ID, size, count, reserved) with what the load
// or the last save recorded.
void TASFFile::CheckUnchanged(TFile& file) const {
  std::uint8_t head[30] = {};
  file.Seek(0, TSeekOrigin::Begin);
  if (file.Size() != FFileSize || file.Read(head, sizeof head) != sizeof head ||
      !std::equal(FHeaderStart.begin(), FHeaderStart.end(), head))
    throw ETagError(u"The file was changed by another program while its tags were being saved; nothing was written.");
}

bool TASFFile::SaveToFile() {
  if (FFileName.empty()) return false;
  if (FReadingOnly) throw ETagError(u"An ASF file loaded for reading only cannot be saved.");
  if (!FHeaderWhole)
    throw ETagError(u"The ASF header of this file is damaged: its objects could not be read whole, and saving "
                    u"would lose what could not be read.");
  if (!FDescriptionsWhole && !FDescriptionsDropped)
    throw ETagError(u"An attribute list of this file is damaged and could not be read to its end; saving "
                    u"would lose the attributes that could not be read.");

  // Padding and the Metadata Library live in the Header Extension: a file
  // without one gets one (the format requires it anyway).
  if (!HasHeaderExtension()) {
    // A new Header Extension gets these fixed field values and starts with no nested objects.
    FHeaderExtensionObjectData.ReservedField1 = kAsfReserved1;
    FHeaderExtensionObjectData.ReservedField2 = 6;
    FHeaderExtensionObjects.clear();
  }
  // The File ID is kept unchanged. It is also written into the Data Object and Simple Index
  // Objects during a rewrite.
  const TObjectID newFileID = FFilePropertiesObjectData.FileID;
  // A 1-byte padding object (25 bytes in all) is already counted when the first real size is
  // measured.
  SetPadding(1);
  RebuildDescriptions();
  RebuildHeaderExtension();

  const std::uint64_t oldHeaderSize = FHeaderObject.ObjectSize;
  const std::uint64_t realSize = HeaderObjectRealSize();
  const std::uint64_t maxPadding =
      static_cast<std::uint64_t>(std::max<std::int64_t>(WriteTagsOptions.MaxPaddingSize, 0)) * 1024;
  bool inPlace = false;
  // A padding of oldHeaderSize - realSize + 1 data bytes makes the new header exactly the old
  // size. With an old size of 10000 and a real size of 9000, the padding object grows from 25 to
  // 1025 bytes, reaching 10000.
  if (realSize < oldHeaderSize) {
    const std::uint64_t padding = oldHeaderSize - realSize + 1;
    // With the option set, a padding of MaxPaddingSize KiB or more is dropped by a rewrite. A
    // MaxPaddingSize of 0 or below makes every shrinking header a rewrite.
    if (WriteTagsOptions.OwervriteFileWithBigPadding && padding >= maxPadding) {
      SetPadding(1025);
    } else {
      SetPadding(static_cast<std::size_t>(padding));
      inPlace = true;
    }
  } else {
    // A header that grew, or kept its size, forces a rewrite with 1025 bytes of padding data,
    // leaving room for later in-place saves.
    SetPadding(1025);
  }
  // The extension is rebuilt because the padding size has changed since its first build.
  RebuildHeaderExtension();
  const std::uint64_t newHeaderSize = HeaderObjectRealSize();

  if (TBasicObject* fp = FindObject(FBasicObjects, kAsfFilePropertiesObject); fp && fp->ObjectData.size() >= 80) {
    auto& f = FFilePropertiesObjectData;
    // The stored file size moves by the change in header size: 5000000 with a header going from
    // 10000 to 12000 becomes 5002000. A value below the old header size is left as it is.
    if (f.FileSize >= oldHeaderSize) f.FileSize = f.FileSize - oldHeaderSize + newHeaderSize;
    f.FileID = newFileID;
    std::memcpy(fp->ObjectData.data(), f.FileID.data(), 16);
    PutLE(fp->ObjectData.data() + 16, f.FileSize, 8);
  }
  // The count reflects any objects that RebuildDescriptions or RebuildHeaderExtension had to add.
  FHeaderObject.NumberOfHeaderObjects = static_cast<std::uint32_t>(FBasicObjects.size());
  FHeaderObject.ObjectSize = newHeaderSize;
  const TBytes header = BuildHeader();

  // In place, only the header bytes at offset 0 are rewritten; the new header has exactly the old
  // size.
  if (inPlace) {
    TFile file = TFile::Open(FFileName, TFileMode::ReadWrite, TFileShare::Read);
    CheckUnchanged(file);
    std::vector<TFilePatch> patches;
    patches.push_back({0, header});
    WriteFileInPlace(file, FFileName, std::move(patches), file.Size());
  } else {
    RewriteFileThroughTemp(FFileName, [&](TFile& oldContent, TFile& newFile) {
      CheckUnchanged(oldContent);
      newFile.Write(header.data(), header.size());
      // A short write is detected by position, before the rest of the file is copied behind it.
      if (static_cast<std::uint64_t>(newFile.Position()) != header.size())
        throw ETagError(FormatText(kMsgFailedToWrite, {FileNameText(FFileName)}));
      oldContent.Seek(static_cast<std::int64_t>(oldHeaderSize), TSeekOrigin::Begin);
      newFile.CopyFrom(oldContent, FFileSize - static_cast<std::int64_t>(oldHeaderSize));
      // The Data Object right after the header and the Simple Index Objects
      // after it carry the File ID. The walk stops at an object that is
      // shorter than its header or reaches past the end.
      std::int64_t pos = static_cast<std::int64_t>(oldHeaderSize);
      bool first = true;
      while (FFileSize - pos >= 24) {
        std::uint8_t head[24];
        oldContent.Seek(pos, TSeekOrigin::Begin);
        oldContent.ReadExact(head, sizeof head);
        const std::uint64_t size = LE64(head + 16);
        if (size < 24 || size > static_cast<std::uint64_t>(FFileSize - pos)) break;
        const TObjectID id = IDAt(head);
        if (size >= 40 && ((first && id == kAsfDataObject) || (!first && id == kAsfSimpleIndexObject))) {
          // An offset pos in the old file maps to pos - oldHeaderSize + newHeaderSize in the new
          // one. The +24 skips the object header, and the size of at least 40 ensures the 16-byte
          // File ID is present.
          newFile.Seek(pos - static_cast<std::int64_t>(oldHeaderSize) + static_cast<std::int64_t>(newHeaderSize) + 24,
                       TSeekOrigin::Begin);
          newFile.Write(newFileID.data(), newFileID.size());
        }
        // Only the first object after the header is tested for the Data Object; every later one is
        // tested for a Simple Index Object.
        first = false;
        pos += static_cast<std::int64_t>(size);
      }
    });
  }
  // Recording the written header start and the new size lets a later save on this object pass
  // CheckUnchanged.
  FHeaderStart.assign(header.begin(), header.begin() + 30);
  FFileSize = FFileSize - static_cast<std::int64_t>(oldHeaderSize) + static_cast<std::int64_t>(newHeaderSize);
  return true;
}

}  // namespace quillora
