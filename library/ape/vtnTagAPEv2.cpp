/*
 * Reads, edits and writes the APE tag at the end of a file and maps its items onto the shared tag
 * fields. Locate reads the file's tail once to find an ID3v1 tag, the APE footer, an optional
 * header and the area of items plus footer; ReadItems parses that area, and LoadFromFile ties the
 * two together. Edits go through SetItem with keys compared without regard to ASCII case;
 * SaveToStream builds header, items and footer, and SaveToFile writes them at the tag's start,
 * followed by the ID3v1 tag, once CheckReplaceable has found that the old items fill their stated
 * size. A load for reading only keeps the area in a scratch buffer the object owns, leaves the
 * cover as a view into it, and cannot be saved.
 */
#include "vtnTagAPEv2.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "vtnAnsiCodePage.h"
#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"
#include "vtnTagData.h"
#include "vtnUnitFileUtils.h"
#include "vtnVorbisComments.h"

namespace quillora {

namespace {

// When present, the ID3v1 tag takes exactly these last bytes; Locate keeps a copy so that a save
// can put it back after the new tag.
constexpr std::size_t kId3v1Size = 128;
// The smallest item: two 32-bit numbers, an empty key and its 0 byte.
constexpr std::uint32_t kMinItemSize = 9;
// Real tags, covers included, stay far below this; a footer that claims
// more is taken for damage before anything is allocated.
constexpr std::uint32_t kMaxApeTagSize = 256u * 1024 * 1024;
// The bytes read at once from the end of the file.
constexpr std::int64_t kTailWindow = 8192;

// The lengths must be equal, and only a-z are folded, so "Title" matches "TITLE" while other
// bytes, non-ASCII letters among them, must match exactly.
bool KeyMatches(std::string_view stored, std::string_view key) {
  if (stored.size() != key.size()) return false;
  // Subtracting 32 maps 'a'..'z' onto 'A'..'Z'.
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  for (std::size_t i = 0; i < key.size(); ++i)
    if (upper(static_cast<unsigned char>(stored[i])) != upper(static_cast<unsigned char>(key[i]))) return false;
  return true;
}

// Being noreturn, it can end a branch; every damage found while reading ends up as an ETagError
// carrying this prefix.
[[noreturn]] void Damaged(const char* what) {
  throw ETagError(U16(std::string("The APE tag of the file is damaged: ") + what));
}

}  // namespace

// ---------------------------------------------------------------------------
// Header and items

bool TApeHeader::IsApe() const { return std::memcmp(Preample, "APETAGEX", 8) == 0; }

// Reads the 32-byte layout: 8 bytes of preamble, four little-endian 32-bit numbers at offsets 8,
// 12, 16 and 20, and a 64-bit number at 24. The caller must supply 32 readable bytes; the preamble
// is checked separately by IsApe.
TApeHeader TApeHeader::FromBytes(const std::uint8_t* p) {
  TApeHeader h;
  std::memcpy(h.Preample, p, 8);
  h.VersionNumber = LE32(p + 8);
  h.TagSize = LE32(p + 12);
  h.ItemCount = LE32(p + 16);
  h.TagFlags = LE32(p + 20);
  h.Reserved = LE64(p + 24);
  return h;
}

// Mirror of FromBytes; p must have room for 32 bytes.
void TApeHeader::ToBytes(std::uint8_t* p) const {
  std::memcpy(p, Preample, 8);
  PutLE(p + 8, VersionNumber, 4);
  PutLE(p + 12, TagSize, 4);
  PutLE(p + 16, ItemCount, 4);
  PutLE(p + 20, TagFlags, 4);
  PutLE(p + 24, Reserved, 8);
}

// An item is a 32-bit value size, 32-bit flags, a key ended by a 0 byte, then the value. The key
// search and the size check are bounded by what is left of the area, so a damaged item stops with
// Damaged instead of reading past the tag: with 20 bytes left after the key and a size of 25, the
// item is refused.
void TApeItem::ReadFromStream(TByteReader& reader, bool isV2Tag, bool coverInPlace) {
  const std::uint32_t size = reader.U32LE();
  Flags = reader.U32LE();
  const std::size_t left = reader.Remaining();
  // Take(0) returns the current position without moving it.
  const std::uint8_t* keyStart = reader.Take(0);
  const void* zero = std::memchr(keyStart, 0, left);
  if (zero == nullptr) Damaged("an item key has no end");
  const std::size_t keyLength = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - keyStart);
  Key.assign(reinterpret_cast<const char*>(reader.Take(keyLength)), keyLength);
  reader.Skip(1);
  // Checked before Take, so Take is never asked for more than remains.
  if (size > reader.Remaining()) Damaged("an item value runs past the end of the tag");
  const std::uint8_t* value = reader.Take(size);
  // An in-place cover is only a view into the area buffer, so it is valid only while that buffer
  // lives; Value stays empty for such an item.
  if (isV2Tag && coverInPlace && KeyMatches(Key, kApeCoverKey)) {
    InPlace = std::string_view(reinterpret_cast<const char*>(value), size);
    IsInPlace = true;
  } else if (isV2Tag) {
    Value.assign(reinterpret_cast<const char*>(value), size);
  } else {
    // Items of other versions are ANSI text, converted to UTF-8 with the right end trimmed.
    Value = Utf16ToUtf8(TrimRight(AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(value), size))));
  }
}

// In v1 format the value becomes ANSI with a 0 byte added, and the size written counts that byte.
void TApeItem::WriteToStream(TBytes& out, bool writeInV1Format) const {
  std::string value = writeInV1Format ? UnicodeToAnsi(Utf8ToUtf16(Value)) : Value;
  if (writeInV1Format) value.push_back('\0');
  AppendLE(out, value.size(), 4);
  AppendLE(out, Flags, 4);
  out.insert(out.end(), Key.begin(), Key.end());
  out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
}

// ---------------------------------------------------------------------------
// The tag in the file

struct TApeFile::TLocation {
  std::int64_t FileSize = 0;
  bool HasId3v1 = false;
  std::uint8_t Id3v1[kId3v1Size] = {};
  bool Found = false;
  TApeHeader Header, Footer;
  bool HasHeader = false;
  // Where the tag starts, its header included; where a new tag goes when
  // the file has none (in front of the ID3v1 tag).
  std::int64_t Start = 0;
  // AreaData points at the TagSize bytes that start with the items and end with the footer.
  TBytes Area;  // items and footer (or in the caller's buffer: AreaData)
  const std::uint8_t* AreaData = nullptr;
};

// Throws when the file is shorter than 128 bytes. The tail read covers at most the last 8192
// bytes: for a 10000-byte file it starts at 1808, and anything before that is read with a seek.
TApeFile::TLocation TApeFile::Locate(TFile& file, TScratchBytes* areaBuffer) {
  TLocation at;
  at.FileSize = file.Size();
  if (at.FileSize < static_cast<std::int64_t>(kId3v1Size))
    throw ETagError(u"Stream read error: the file is too short for a tag at its end");
  // One read at the end takes the ID3v1 tag, the footer and, for most tags,
  // the items and the header as well.
  const auto tailSize = static_cast<std::size_t>(std::min<std::int64_t>(at.FileSize, kTailWindow));
  const std::int64_t tailStart = at.FileSize - static_cast<std::int64_t>(tailSize);
  // The tail buffer lives only for this call, so bytesAt and the tail pointer must not outlive it.
  TScratchBytes tailBuffer;
  const std::uint8_t* tail = tailBuffer.Reserve(tailSize);
  file.Seek(tailStart, TSeekOrigin::Begin);
  file.ReadExact(const_cast<std::uint8_t*>(tail), tailSize);
  // The bytes [from, from + n) of the file, from the tail when it holds them.
  auto bytesAt = [&](std::int64_t from, std::uint8_t* out, std::size_t n) {
    // Every range asked for ends at or before the end of the file, so a range that starts in the
    // tail lies wholly inside it.
    if (from >= tailStart) {
      std::memcpy(out, tail + (from - tailStart), n);
    } else {
      file.Seek(from, TSeekOrigin::Begin);
      file.ReadExact(out, n);
    }
  };

  std::memcpy(at.Id3v1, tail + tailSize - kId3v1Size, kId3v1Size);
  at.HasId3v1 = IsId3v1Tag(at.Id3v1);
  // Cleared so that a file without ID3v1 carries no stray bytes into a later save.
  if (!at.HasId3v1) std::memset(at.Id3v1, 0, kId3v1Size);
  // The footer, when there is one, ends here, just in front of any ID3v1 tag.
  const std::int64_t end = at.FileSize - (at.HasId3v1 ? static_cast<std::int64_t>(kId3v1Size) : 0);
  at.Start = end;
  // There is no room for a footer, so no tag; Start stays at end, where a new tag would go.
  if (end < static_cast<std::int64_t>(kApeHeaderSize)) return at;

  std::uint8_t raw[kApeHeaderSize];
  bytesAt(end - static_cast<std::int64_t>(kApeHeaderSize), raw, kApeHeaderSize);
  at.Footer = TApeHeader::FromBytes(raw);
  if (!at.Footer.IsApe()) return at;
  at.Found = true;
  // TagSize counts items and footer but not the header. For example, with end at 5000 a TagSize of
  // 6000 cannot fit and is refused before anything is allocated.
  if (at.Footer.TagSize < kApeHeaderSize) Damaged("its size is below the 32 bytes of its footer");
  if (at.Footer.TagSize > end) Damaged("its size reaches past the start of the file");
  if (at.Footer.TagSize > kMaxApeTagSize) Damaged("its size is too big to be read");
  const std::int64_t itemsStart = end - at.Footer.TagSize;
  at.Start = itemsStart;
  // A header is looked for only when there are 32 bytes in front of the items; when found, Start
  // moves back over it so that a rewrite replaces it as well.
  if (itemsStart >= static_cast<std::int64_t>(kApeHeaderSize)) {
    bytesAt(itemsStart - static_cast<std::int64_t>(kApeHeaderSize), raw, kApeHeaderSize);
    const TApeHeader header = TApeHeader::FromBytes(raw);
    if (header.IsApe()) {
      at.Header = header;
      at.HasHeader = true;
      at.Start -= static_cast<std::int64_t>(kApeHeaderSize);
    }
  }
  // A caller's buffer outlives this call, which lets in-place covers keep pointing into it after
  // Locate returns.
  if (areaBuffer) {
    at.AreaData = areaBuffer->Reserve(at.Footer.TagSize);
  } else {
    at.Area.resize(at.Footer.TagSize);
    at.AreaData = at.Area.data();
  }
  bytesAt(itemsStart, const_cast<std::uint8_t*>(at.AreaData), at.Footer.TagSize);
  return at;
}

// TagSize is at least 32 here, as Locate refused smaller sizes. Each item takes at least 9 bytes,
// so a count above itemBytes / 9 cannot be true; the check also bounds the reserve: TagSize 132
// leaves 100 bytes, so at most 11 items.
void TApeFile::ReadItems(const TLocation& at, bool coverInPlace) {
  const std::uint32_t itemBytes = at.Footer.TagSize - static_cast<std::uint32_t>(kApeHeaderSize);
  if (at.Footer.ItemCount > itemBytes / kMinItemSize) Damaged("it counts more items than it can hold");
  // Only version 2000 reads values as UTF-8 and keeps the cover in place; any other version is
  // read as ANSI.
  const bool v2 = at.Footer.VersionNumber == 2000;
  TByteReader reader(at.AreaData, itemBytes, "APE tag item");
  FItems.reserve(at.Footer.ItemCount);
  for (std::uint32_t i = 0; i < at.Footer.ItemCount; ++i) {
    TApeItem item;
    item.ReadFromStream(reader, v2, coverInPlace);
    FItems.push_back(std::move(item));
  }
  // True only when the last item ends exactly at the footer; CheckReplaceable relies on this
  // before trusting the stated size.
  FItemsFillTag = reader.Remaining() == 0;
}

void TApeFile::Clear() {
  FTagExists = false;
  FHeader = TApeHeader();
  FFooter = TApeHeader();
  FId3v1TagExists = false;
  FFileSize = 0;
  FItems.clear();
  // With no tag there is nothing whose size could be wrong.
  FItemsFillTag = true;
  FReadingOnly = false;
  FTagData.reset();
}

bool TApeFile::LoadFromFile(const std::filesystem::path& fileName, bool forReadingOnly) {
  Clear();
  FReadingOnly = forReadingOnly;
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  // Created before Locate, which reserves the area in it, so in-place covers stay valid as long as
  // this object keeps the buffer.
  if (forReadingOnly) FTagData = std::make_unique<TScratchBytes>();
  const TLocation at = Locate(file, FTagData.get());
  FFileSize = at.FileSize;
  FId3v1TagExists = at.HasId3v1;
  FTagExists = at.Found;
  // Returns true or throws; a file without a tag loads with no items.
  if (!at.Found) return true;
  FFooter = at.Footer;
  FHeader = at.Header;
  ReadItems(at, forReadingOnly);
  return true;
}

// Counts the footer and, for each item, its key, its value and 9 more bytes (two 32-bit numbers
// and the key's 0 byte); the header is not counted. One item "TITLE" with value "abc" gives 32 + 5
// + 3 + 9 = 49.
std::int64_t TApeFile::ApeTagSize() const {
  std::int64_t size = kApeHeaderSize;
  for (const auto& item : FItems)
    size += static_cast<std::int64_t>(item.Key.size() + item.Value.size()) + kMinItemSize;
  return size;
}

std::u16string TApeFile::GetValueByKey(std::string_view key) const {
  const TApeItem* item = FindItem(key);
  // The first matching item wins, and a missing key gives an empty string.
  return item != nullptr ? item->Text() : std::u16string();
}

std::string TApeFile::GetBinaryValueByKey(std::string_view key) const {
  const TApeItem* item = FindItem(key);
  // Gives the raw Value, which is empty for an item read in place.
  return item != nullptr ? item->Value : std::string();
}

void TApeFile::SetValueByKey(std::string_view key, std::u16string_view value) {
  // Text is stored as UTF-8 with flags 0; the binary setter below stores raw bytes with flags 2.
  SetItem(key, Utf16ToUtf8(value), 0);
}

void TApeFile::SetBinaryValueByKey(std::string_view key, std::string value) { SetItem(key, std::move(value), 2); }

// Only the first item with a matching key is replaced, in its place and with the new spelling of
// the key; later duplicates keep their values. An empty value stays until a save, where
// RemoveBlankItems drops it, so setting "" deletes the key.
void TApeFile::SetItem(std::string_view key, std::string value, std::uint32_t flags) {
  for (auto& item : FItems)
    if (KeyMatches(item.Key, key)) {
      item.Key = key;
      item.Value = std::move(value);
      item.Flags = flags;
      return;
    }
  TApeItem item;
  item.Key = key;
  item.Value = std::move(value);
  item.Flags = flags;
  FItems.push_back(std::move(item));
}

void TApeFile::RemoveBlankItems() {
  std::erase_if(FItems, [](const TApeItem& item) { return item.Value.empty(); });
}

// The pointer is into FItems and is invalidated when SetItem appends.
const TApeItem* TApeFile::FindItem(std::string_view key) const {
  for (const auto& item : FItems)
    if (KeyMatches(item.Key, key)) return &item;
  return nullptr;
}

bool TApeFile::CoverExists() const {
  const TApeItem* item = FindItem(kApeCoverKey);
  if (item == nullptr) return false;
  const std::string_view bytes = item->Bytes();
  // Needs at least one byte above the space character, so an item of only spaces or control bytes
  // counts as no cover.
  return std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 32; });
}

// The value is "file" plus an extension chosen from the detected type (unknown types get .jpg), a
// 0 byte, then the image. An empty image gives an empty value, which a save drops, so an empty
// cover stream removes the cover.
std::string TApeFile::EncodeCoverArt(const TBytes& image) {
  if (image.empty()) return {};
  std::string value = "file";
  switch (GetCoverImageType(image)) {
    case citPng: value += ".png"; break;
    case citBmp: value += ".bmp"; break;
    case citGif: value += ".gif"; break;
    default: value += ".jpg"; break;
  }
  value.push_back('\0');
  value.append(reinterpret_cast<const char*>(image.data()), image.size());
  return value;
}

// Skips the file-name part up to the first 0 byte; with no 0 byte nothing is added. Bytes are
// appended to art, not put in its place.
void TApeFile::DecodeCoverArtToStream(std::string_view value, TBytes& art) {
  const std::size_t zero = value.find('\0');
  if (zero == std::string_view::npos) return;
  art.insert(art.end(), value.begin() + static_cast<std::ptrdiff_t>(zero) + 1, value.end());
}

namespace {

// Applies the same limit that Locate applies when reading, so a tag written here can be read back.
std::uint32_t CheckedTagSize(std::size_t itemBytes) {
  if (itemBytes + kApeHeaderSize > kMaxApeTagSize) throw ETagError(u"The APE tag is too big to be written.");
  return static_cast<std::uint32_t>(itemBytes + kApeHeaderSize);
}

TApeHeader NewHeader(std::uint32_t version, std::uint32_t tagSize, std::size_t count, std::uint32_t flags) {
  TApeHeader h;
  std::memcpy(h.Preample, "APETAGEX", 8);
  h.VersionNumber = version;
  h.TagSize = tagSize;
  h.ItemCount = static_cast<std::uint32_t>(count);
  h.TagFlags = flags;
  return h;
}

void AppendHeader(TBytes& out, const TApeHeader& h) {
  out.resize(out.size() + kApeHeaderSize);
  h.ToBytes(out.data() + out.size() - kApeHeaderSize);
}

}  // namespace

// Blank items are removed from FItems itself first. Header and footer carry the same TagSize
// (items plus footer) and item count; only the header has the is-header flag.
bool TApeFile::SaveToStream(TBytes& out) {
  RemoveBlankItems();
  TBytes items;
  for (const auto& item : FItems) item.WriteToStream(items, false);
  const std::uint32_t tagSize = CheckedTagSize(items.size());
  out.clear();
  AppendHeader(out, NewHeader(2000, tagSize, FItems.size(), kApeFlagHasHeader | kApeFlagIsHeader));
  out.insert(out.end(), items.begin(), items.end());
  AppendHeader(out, NewHeader(2000, tagSize, FItems.size(), kApeFlagHasHeader));
  return true;
}

// The v1 layout has no header: items, then a version-1000 footer with no flags.
bool TApeFile::SaveToStreamInV1Format(TBytes& out) {
  RemoveBlankItems();
  TBytes items;
  for (const auto& item : FItems) item.WriteToStream(items, true);
  const std::uint32_t tagSize = CheckedTagSize(items.size());
  out = std::move(items);
  AppendHeader(out, NewHeader(1000, tagSize, FItems.size(), 0));
  return true;
}

// A tag may be replaced or cut off only when its items were read to fill
// exactly the space its footer gives them: anything else may have its size
// wrong, and trusting it could overwrite or cut off audio.
void TApeFile::CheckReplaceable(const TLocation& at, const std::filesystem::path& fileName) {
  // With no tag there is nothing to check; the new tag goes at at.Start.
  if (!at.Found) return;
  // A fresh object is used so that this object's edited items stay untouched; ReadItems may also
  // throw for damage here.
  TApeFile old;
  old.ReadItems(at);
  if (!old.FItemsFillTag)
    throw ETagError(FormatText(
        u"The APE tag of this file does not match its stated size, so it is not overwritten: %s",
        {FileNameText(fileName)}));
}

// The tag is built before the file is opened for writing, so a tag that is too big fails without
// touching the file. Locate runs again on the open file rather than trusting the load.
bool TApeFile::SaveToFile(const std::filesystem::path& fileName, bool writeInV1Format, const TBytes* id3v1) {
  // Such a load keeps the cover only as a view into its buffer, so saving is refused.
  if (FReadingOnly) throw ETagError(u"An APE tag loaded for reading only cannot be saved.");
  TBytes tag;
  if (!(writeInV1Format ? SaveToStreamInV1Format(tag) : SaveToStream(tag))) return false;
  TFile file = TFile::Open(fileName, TFileMode::ReadWrite, TFileShare::Read);
  const TLocation at = Locate(file);
  CheckReplaceable(at, fileName);
  // An ID3v1 tag given by the caller takes the place of the file's own; without one, the old ID3v1
  // tag is kept.
  if (id3v1)
    tag.insert(tag.end(), id3v1->begin(), id3v1->end());
  else if (at.HasId3v1)
    tag.insert(tag.end(), at.Id3v1, at.Id3v1 + kId3v1Size);
  // Everything from Start is replaced. A 10000-byte file with ID3v1 and an old tag starting at
  // 9000, given a new tag of 500 bytes, becomes 9000 + 500 + 128 = 9628 bytes.
  const std::int64_t newSize = at.Start + static_cast<std::int64_t>(tag.size());
  std::vector<TFilePatch> patches;
  patches.push_back({at.Start, std::move(tag)});
  WriteFileInPlace(file, fileName, std::move(patches), newSize);
  return true;
}

bool TApeFile::RemoveFromFile(const std::filesystem::path& fileName) {
  TFile file = TFile::Open(fileName, TFileMode::ReadWrite, TFileShare::Read);
  const TLocation at = Locate(file);
  CheckReplaceable(at, fileName);
  // Cutting at at.Start drops the APE tag and everything after it, an ID3v1 tag included; the
  // check above leaves a tag of doubtful size untouched.
  if (at.Start < at.FileSize) WriteFileInPlace(file, fileName, {}, at.Start);
  return true;
}

// ---------------------------------------------------------------------------
// The mapping

namespace {

// Two spellings of the album-artist key; an option picks which one is read and written first.
const char kAlbumArtistKey[] = "ALBUMARTIST";
const char kAlbumArtistSpacedKey[] = "ALBUM ARTIST";

// Keys that other taggers use for a field that has a key of its own here
// (the APEv2 list's own "Publisher" and "Catalog" among them). A load reads
// them, in this order, only where the field's own key gives nothing; a save
// keeps every one the tag holds in step with the field (a new value, or gone
// when the field is cleared), so that the tag never shows two values for one
// field.
struct TOtherKeys {
  // The tag field that the keys below fill.
  std::u16string TFileTagData::*Field;
  // Unused slots are value-initialized to null, which is why the loops check for nullptr.
  std::array<const char*, 3> Keys;
};

const TOtherKeys kOtherKeys[] = {
    {&TFileTagData::LabelTitle, {"PUBLISHER", "LABEL", "ORGANIZATION"}},  // ours of the last two is skipped
    {&TFileTagData::CatalogNr, {"CATALOG", "CATALOGNUMBER"}},
    {&TFileTagData::DiscNr, {"DISC"}},
    {&TFileTagData::Year, {"DATE", "RECORD DATE"}},
    {&TFileTagData::Comment, {"DESCRIPTION"}},
    {&TFileTagData::Lyrics, {"UNSYNCEDLYRICS", "UNSYNCED LYRICS"}},
    {&TFileTagData::EncodedBy, {"ENCODED BY", "ENCODED-BY"}},
    {&TFileTagData::RemixedBy, {"MIXARTIST", "REMIXER"}},
    {&TFileTagData::InitialKey, {"KEY"}},
};

// A rating of 0 to 1 (five stars are 1).
const char kFractionRatingKey[] = "FMPS_RATING";

// The label key that the field's own mapping already uses; the loops over kOtherKeys skip it,
// comparing contents through string_view.
std::string_view OurLabelKey() { return WriteTagsOptions.MapLabelFrameToLABEL ? "LABEL" : "ORGANIZATION"; }

// The key gets the value when the tag holds it and it shows another one;
// the item keeps the spelling of its key.
void KeepOtherKeyInStep(TApeFile& ape, std::string_view key, std::u16string_view value) {
  // Acts only on a key that the tag already holds with a different, non-blank value. If it holds
  // "Date" = "1999" and the year is now "2001", "Date" gets "2001" under its own spelling; a
  // cleared field writes "", which a save removes.
  const std::u16string current = TrimRight(ape.GetValueByKey(key));
  if (IsBlank(current) || current == TrimRight(value)) return;
  const TApeItem* item = ape.FindItem(key);
  const std::string spelled = item != nullptr ? item->Key : std::string(key);
  ape.SetValueByKey(spelled, value);
}

// The primary keys are read first, and fallbacks fill only fields that are still blank. Some
// fields keep the value exactly as read, others are trimmed on the right or on both sides.
void ReadIntoTagData(const TApeFile& ape, TFileTagData& d) {
  auto get = [&](const char* key) { return ape.GetValueByKey(key); };
  auto right = [&](const char* key) { return TrimRight(get(key)); };
  auto fallback = [&](std::u16string& field, const char* key) {
    if (!IsBlank(field)) return;
    std::u16string value = right(key);
    if (!IsBlank(value)) field = std::move(value);
  };

  // Only "1", after trimming, counts as true; "yes" or "2" give false.
  d.PartOfACompilation = StrToIntDef(Trim(get("COMPILATION")), 0) == 1;
  d.Title = get("TITLE");
  d.Artist = get("ARTIST");
  d.Album = get("ALBUM");
  d.Year = get("YEAR");
  d.Genre = get("GENRE");
  d.Comment = get("COMMENT");
  d.Composer = get("COMPOSER");
  d.OrigArtist = get("ORIGINALARTIST");
  d.Copyright = get("COPYRIGHT");
  d.RemixedBy = get("VERSION");
  d.URL = get("URL");
  fallback(d.URL, "CONTACT");
  fallback(d.URL, "LINK");
  d.EncodedBy = get("ENCODEDBY");
  fallback(d.EncodedBy, "ENCODED");
  d.TrackNr = get("TRACK");
  d.BPM = get("BPM");
  d.Lyrics = get("LYRICS");
  // FMPS_RATING is read only when RATING gives no stars.
  d.Rating = RatingToStars(ParseRating(get("RATING")));
  if (d.Rating == 0) d.Rating = FractionToStars(ParseRating(get(kFractionRatingKey)));
  d.Mood = right("MOOD");
  d.DiscNr = right("DISCNUMBER");
  // The option decides which spelling is primary; the other spelling and then ENSEMBLE are used
  // only while the field is blank.
  if (WriteTagsOptions.MapAlbumArtistFrameTo1) {
    d.AlbumArtist = right(kAlbumArtistKey);
    fallback(d.AlbumArtist, kAlbumArtistSpacedKey);
  } else {
    d.AlbumArtist = right(kAlbumArtistSpacedKey);
    fallback(d.AlbumArtist, kAlbumArtistKey);
  }
  fallback(d.AlbumArtist, "ENSEMBLE");
  d.Conductor = right("CONDUCTOR");
  d.Lyricist = right("LYRICIST");
  d.OrigLyricist = right("ORIGINALLYRICIST");
  d.FilePage = right("AUDIOFILEURL");
  d.ArtistPage = right("AUTHORURL");
  d.SourcePage = right("AUDIOSOURCEURL");
  d.RadioName = right("RADIOSTATIONNAME");
  d.RadioPage = right("RADIOSTATIONURL");
  d.BuyPage = right("BUYCDURL");
  d.ISRC = Trim(get("ISRC"));
  // Uses the same choice as OurLabelKey, so that key is read here as primary.
  d.LabelTitle = right(WriteTagsOptions.MapLabelFrameToLABEL ? "LABEL" : "ORGANIZATION");
  d.CatalogNr = Trim(get("LABELNO"));
  d.InitialKey = Trim(get("INITIALKEY"));
  d.Grouping = right("GROUPING");
  d.Subtitle = right("SUBTITLE");
  d.ReleaseTime = right("RELEASETIME");
  // Any non-empty value marks a podcast.
  d.Podcast = !get("ITUNESPODCAST").empty();
  d.PodcastCategory = right("ITUNESPODCASTCATEGORY");
  d.PodcastDescription = right("ITUNESPODCASTDESC");
  d.PodcastID = right("ITUNESPODCASTID");
  d.PodcastURL = right("ITUNESPODCASTURL");
  d.VideoKind = StrToIntDef(Trim(get("VIDEOKIND")), 0);
  d.ShowTitle = right("SHOW");
  d.EpisodeID = right("EPISODEID");
  d.SeasonNumber = KeepDigits(get("SEASONNUMBER"));
  d.EpisodeNumber = KeepDigits(get("EPISODENUMBER"));
  d.Sorting.Title = right("TITLESORT");
  d.Sorting.Artist = right("ARTISTSORT");
  d.Sorting.AlbumArtist = right("ALBUMARTISTSORT");
  d.Sorting.Album = right("ALBUMSORT");
  d.Sorting.Composer = right("COMPOSERSORT");
  d.Sorting.Show = right("SHOWSORT");

  // Runs after the primary keys, so a key in this list fills its field only where the primary key
  // gave nothing, trying the keys in their listed order.
  for (const auto& other : kOtherKeys)
    for (const char* key : other.Keys)
      if (key != nullptr && key != OurLabelKey()) fallback(d.*other.Field, key);
}

// Every mapped key is set, with blank values becoming removals at save; items outside the mapping
// are left as they are.
void WriteFromTagData(const TFileTagData& d, TApeFile& ape) {
  auto set = [&](const char* key, std::u16string_view value) { ape.SetValueByKey(key, value); };
  // The secondary spelling of a key is updated only when the tag already holds it with a non-blank
  // value, so it never appears from nothing.
  auto setIfHeld = [&](const char* key, std::u16string_view value) {
    if (!IsBlank(ape.GetValueByKey(key))) set(key, value);
  };

  set("COMPILATION", d.PartOfACompilation ? u"1" : u"");
  set("TITLE", d.Title);
  set("ARTIST", d.Artist);
  set("ALBUM", d.Album);
  set("YEAR", d.Year);
  set("GENRE", d.Genre);
  set("COMMENT", d.Comment);
  set("COMPOSER", d.Composer);
  set("ORIGINALARTIST", d.OrigArtist);
  set("COPYRIGHT", d.Copyright);
  set("URL", d.URL);
  set("ENCODEDBY", d.EncodedBy);
  set("TRACK", d.TrackNr);
  set("BPM", d.BPM);
  set("LYRICS", d.Lyrics);
  set("RATING", d.Rating != 0 ? IntToStr(d.Rating) : u"");
  set("MOOD", d.Mood);
  set("DISCNUMBER", d.DiscNr);
  if (WriteTagsOptions.MapAlbumArtistFrameTo1) {
    set(kAlbumArtistKey, d.AlbumArtist);
    // Keeps an existing "ALBUM ARTIST" in step with "ALBUMARTIST".
    setIfHeld(kAlbumArtistSpacedKey, d.AlbumArtist);
  } else {
    set(kAlbumArtistSpacedKey, d.AlbumArtist);
    setIfHeld(kAlbumArtistKey, d.AlbumArtist);
  }
  set("CONDUCTOR", d.Conductor);
  set("LYRICIST", d.Lyricist);
  set("ORIGINALLYRICIST", d.OrigLyricist);
  set("AUDIOFILEURL", d.FilePage);
  set("AUTHORURL", d.ArtistPage);
  set("AUDIOSOURCEURL", d.SourcePage);
  set("RADIOSTATIONNAME", d.RadioName);
  set("RADIOSTATIONURL", d.RadioPage);
  set("BUYCDURL", d.BuyPage);
  set("ISRC", d.ISRC);
  set(WriteTagsOptions.MapLabelFrameToLABEL ? "LABEL" : "ORGANIZATION", d.LabelTitle);
  set("LABELNO", d.CatalogNr);
  set("INITIALKEY", d.InitialKey);
  set("VERSION", d.RemixedBy);
  set("GROUPING", d.Grouping);
  set("SUBTITLE", d.Subtitle);
  set("RELEASETIME", d.ReleaseTime);
  set("ITUNESPODCAST", d.Podcast ? u"1" : u"");
  set("ITUNESPODCASTCATEGORY", d.PodcastCategory);
  set("ITUNESPODCASTDESC", d.PodcastDescription);
  set("ITUNESPODCASTID", d.PodcastID);
  set("ITUNESPODCASTURL", d.PodcastURL);
  set("VIDEOKIND", d.VideoKind != 0 ? IntToStr(d.VideoKind) : u"");
  set("SHOW", d.ShowTitle);
  set("EPISODEID", d.EpisodeID);
  set("SEASONNUMBER", KeepDigits(d.SeasonNumber));
  set("EPISODENUMBER", KeepDigits(d.EpisodeNumber));
  set("TITLESORT", d.Sorting.Title);
  set("ARTISTSORT", d.Sorting.Artist);
  set("ALBUMARTISTSORT", d.Sorting.AlbumArtist);
  set("ALBUMSORT", d.Sorting.Album);
  set("COMPOSERSORT", d.Sorting.Composer);
  set("SHOWSORT", d.Sorting.Show);

  // Other taggers' keys follow the fields they were read into.
  for (const auto& other : kOtherKeys)
    for (const char* key : other.Keys)
      if (key != nullptr && key != OurLabelKey()) KeepOtherKeyInStep(ape, key, d.*other.Field);
  // FMPS_RATING is updated only when already present, with the stars converted to a fraction of 1.
  KeepOtherKeyInStep(ape, kFractionRatingKey, StarsToFraction(d.Rating));
}

}  // namespace

// A read-only load: the cover is copied out into coverStream before ape, and with it the buffer it
// points into, goes out of scope. Version 2000 gives "APEv2", 1000 gives "APEv1".
bool LoadApeTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  try {
    TApeFile ape;
    ape.LoadFromFile(fileName, true);
    tagData.TagExists = ape.TagExists();
    if (!ape.TagExists()) return true;
    tagData.FileProperties.TagVersion = u"APEv" + IntToStr(ape.Footer().VersionNumber / 1000);
    ReadIntoTagData(ape, tagData);
    // FindItem cannot return null here, since CoverExists found the item.
    if (ape.CoverExists()) TApeFile::DecodeCoverArtToStream(ape.FindItem(kApeCoverKey)->Bytes(), coverStream);
    return true;
  } catch (const std::exception& e) {
    // Any standard exception, ETagError included, is rethrown as a damaged-file error naming the
    // file.
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool SaveApeTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  // Passing no ID3v1 tag keeps the file's own one.
  return SaveApeTagsWithId3v1(tagData, fileName, coverStream, nullptr);
}

// A full load, so the cover is held in Value and the save is allowed. A null coverStream keeps the
// existing cover item; an empty stream removes it.
bool SaveApeTagsWithId3v1(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream,
                          const TBytes* id3v1) {
  try {
    TApeFile ape;
    ape.LoadFromFile(fileName);
    WriteFromTagData(tagData, ape);
    if (coverStream) ape.SetBinaryValueByKey(kApeCoverKey, TApeFile::EncodeCoverArt(*coverStream));
    return ape.SaveToFile(fileName, false, id3v1);
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool RemoveApeTags(const std::filesystem::path& fileName) {
  try {
    TApeFile ape;
    return ape.RemoveFromFile(fileName);
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

}  // namespace quillora
