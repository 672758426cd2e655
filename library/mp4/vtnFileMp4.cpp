/*
 * Reads and rewrites the item-list metadata of an MP4 file. LoadFromFile walks the top-level atom
 * headers, reads the whole moov into FMoov, and records where udta, meta, ilst, free and Xtra lie
 * inside that buffer. It copies each ilst item into FDataFrameList and each Xtra entry into
 * FXtraFrameList, and takes the stream properties from the first audio track. The accessors edit
 * only those lists. SaveToFile gets a new moov from BuildMoov and writes it in place when its size
 * is unchanged or the free atom right after it absorbs the change; otherwise it shifts the chunk
 * offsets and rewrites the file through a temporary copy.
 */
#include "vtnFileMp4.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "vtnBytes.h"
#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"
#include "vtnUnitFileUtils.h"

namespace quillora {

namespace {

// LoadFromFile refuses files of this size or more and sets FFileIsBiggerThan2Gb instead.
constexpr std::int64_t k2Gb = std::int64_t{1} << 31;
// A moov atom larger than this is taken for damage, not read into memory.
constexpr std::int64_t kMaxMoovSize = std::int64_t{256} << 20;
// Bounds the header-only walk of LoadFromFile, which throws when a file reaches this many
// top-level atoms.
constexpr std::size_t kMaxTopLevelAtoms = 1000000;

void Append(TBytes& b, const TBytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void Append(TBytes& b, const std::uint8_t* p, std::size_t n) { b.insert(b.end(), p, p + n); }
void AppendText(TBytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// Exact four-byte comparison; b must point to at least four chars, and no terminator is read.
bool SameType(const TMp4BoxName& a, const char* b) { return std::memcmp(a.data(), b, 4) == 0; }
// ASCII letters are folded to lower case, so "COVR" matches "covr"; FindItem, DeleteItem and
// CoverItem match item names this way.
bool SameTypeNoCase(const TMp4BoxName& a, const char* b) {
  for (int i = 0; i < 4; ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lo(a[static_cast<std::size_t>(i)]) != lo(b[i])) return false;
  }
  return true;
}
TMp4BoxName TypeAt(const std::uint8_t* p) { return {char(p[0]), char(p[1]), char(p[2]), char(p[3])}; }

// An atom inside a byte buffer (or the file): where it starts, its whole
// size and the length of its header.
struct TAtom {
  TMp4BoxName Type{};
  std::int64_t Offset = 0;
  std::int64_t Size = 0;
  // 8 for a 32-bit size; 16 when the size field is 1 and a 64-bit size follows the type.
  std::int64_t Header = 8;
  // Content() and End() are positions in the buffer the atom was parsed from; for atoms of FMoov
  // they count from the start of the moov, not of the file.
  std::int64_t Content() const { return Offset + Header; }
  std::int64_t ContentSize() const { return Size - Header; }
  std::int64_t End() const { return Offset + Size; }
};

// The atoms filling [begin, end) of buf. Every size is checked against what
// is left of its parent. A run of fewer than 8 zero bytes at the end (the
// old terminator of user data lists) is accepted. False when the run does
// not parse to its end; the atoms before the fault are in out.
bool ParseAtoms(const TBytes& buf, std::int64_t begin, std::int64_t end, std::vector<TAtom>& out) {
  out.clear();
  // Bounds that fall outside the buffer fail at once, leaving out empty.
  if (begin < 0 || end > static_cast<std::int64_t>(buf.size()) || begin > end) return false;
  std::int64_t pos = begin;
  while (pos < end) {
    const std::int64_t left = end - pos;
    const std::uint8_t* p = buf.data() + pos;
    // Example: five trailing bytes 00 00 00 00 00 end the run successfully, but five bytes with
    // any nonzero byte make it fail.
    if (left < 8) return std::all_of(p, p + left, [](std::uint8_t c) { return c == 0; });
    TAtom a;
    a.Type = TypeAt(p + 4);
    a.Offset = pos;
    std::uint64_t size = BE32(p);
    // Size 1 means a 64-bit size follows the type. Size 0 fails below because it is smaller than
    // the header; only the top-level walk of LoadFromFile accepts it.
    if (size == 1) {
      if (left < 16) return false;
      size = BE64(p + 8);
      a.Header = 16;
    }
    // An atom that would overrun the range fails here, so no atom in out reaches past end.
    if (size < static_cast<std::uint64_t>(a.Header) || size > static_cast<std::uint64_t>(left)) return false;
    a.Size = static_cast<std::int64_t>(size);
    out.push_back(a);
    pos += a.Size;
  }
  return true;
}

// prefix skips bytes at the start of the parent's content, 4 for a full atom's version and flags.
// It throws when the content is shorter than prefix or does not parse to its end, with what naming
// the atom in the message.
std::vector<TAtom> ChildrenOrThrow(const TBytes& buf, const TAtom& parent, std::int64_t prefix, const char16_t* what) {
  std::vector<TAtom> out;
  if (parent.ContentSize() < prefix || !ParseAtoms(buf, parent.Content() + prefix, parent.End(), out))
    throw ETagError(std::u16string(u"Damaged ") + what + u" atom.");
  return out;
}

// Returns the first atom of the type in list order; the pointer is valid only while list is
// unchanged.
const TAtom* FindAtom(const std::vector<TAtom>& list, const char* type) {
  for (const auto& a : list)
    if (SameType(a.Type, type)) return &a;
  return nullptr;
}

// The child of an atom, or nullopt when it is absent or the children do not parse.
bool FindChild(const TBytes& buf, const TAtom& parent, const char* type, TAtom& found) {
  std::vector<TAtom> list;
  // The parse result is ignored, so a damaged run still yields the children before the fault, and
  // a child found among them is returned.
  ParseAtoms(buf, parent.Content(), parent.End(), list);
  const TAtom* a = FindAtom(list, type);
  if (!a) return false;
  found = *a;
  return true;
}

// The 32-bit size is content.size() + 8, so 20 bytes of content give the size 28. RebuildContainer
// checks this limit before building large atoms.
TBytes AtomBytes(const char* type, const TBytes& content) {
  TBytes b;
  AppendBE(b, content.size() + 8, 4);
  AppendText(b, std::string_view(type, 4));
  Append(b, content);
  return b;
}

// The content is all zero bytes and the whole atom is contentSize + 8 bytes, so FreeAtom(1024) is
// 1032 bytes.
TBytes FreeAtom(std::int64_t contentSize) {
  TBytes b(static_cast<std::size_t>(contentSize) + 8, 0);
  PutBE(b, 0, static_cast<std::uint64_t>(contentSize) + 8, 4);
  std::memcpy(b.data() + 4, "free", 4);
  return b;
}

// A data atom: size, "data", type, locale 0, payload.
TBytes DataAtom(std::uint8_t type, const std::uint8_t* payload, std::size_t size) {
  // The 16-byte header (size, "data", 32-bit type code, locale) precedes the payload, so a 5-byte
  // payload gives a 21-byte atom whose size field reads 21.
  TBytes b;
  AppendBE(b, size + 16, 4);
  AppendText(b, "data");
  AppendBE(b, type, 4);
  AppendBE(b, 0, 4);
  Append(b, payload, size);
  return b;
}

// Length of the first data atom of an item's content, checked; 0 when there
// is no readable one.
std::size_t FirstDataAtomSize(std::span<const std::uint8_t> content) {
  // Only the leading atom is checked: it must be named data, be at least its 16-byte header long
  // and lie within content. Example: 40 bytes of content starting with size 30 give 30; a size of
  // 50 gives 0.
  if (content.size() < 16 || std::memcmp(content.data() + 4, "data", 4) != 0) return 0;
  std::uint32_t s = BE32(content.data());
  if (s < 16 || s > content.size()) return 0;
  return s;
}

// UTF-8 text cut to at most max bytes without leaving a broken sequence.
std::string CutUtf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  s.resize(max);
  // i moves back over at most four continuation bytes (10xxxxxx) while back counts them; the lead
  // byte before them says how many continuations it needs.
  std::size_t i = s.size();
  std::size_t back = 0;
  while (i > 0 && back < 4 && (static_cast<std::uint8_t>(s[i - 1]) & 0xC0) == 0x80) --i, ++back;
  if (i > 0) {
    std::uint8_t lead = static_cast<std::uint8_t>(s[i - 1]);
    std::size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // A lead byte whose sequence was cut short is dropped together with its continuations.
    // Example: "a" followed by é (61 C3 A9) cut to 2 bytes leaves 61 C3; back is 0 but C3 needs 1,
    // so the result is "a".
    if (lead >= 0x80 && need != back) s.resize(i - 1);
  }
  return s;
}

// Pads 1 to 9 with a leading zero, so 3 gives "03", while 12 and 0 are left as they are.
std::u16string TwoDigits(unsigned v) {
  std::u16string s = IntToStr(v);
  return v >= 1 && v <= 9 ? u"0" + s : s;
}

// The time scale of a media header (0 when it has none).
std::uint64_t MediaTimeScale(const TBytes& moov, const TAtom& mdhd) {
  // In version 0 the times are 32-bit, so the time scale comes after version, flags and two 4-byte
  // dates, at offset 12. Version 1 has 8-byte dates and puts it at offset 20.
  const std::uint8_t* p = moov.data() + mdhd.Content();
  if (mdhd.ContentSize() >= 20 && p[0] == 0) return BE32(p + 12);
  if (mdhd.ContentSize() >= 32 && p[0] == 1) return BE32(p + 20);
  return 0;
}

// The sample rate of the first sample entry of an audio track's stsd atom
// (content of at least 44 bytes). Its 16-bit field holds rates up to
// 65535 Hz; above that writers leave 0 or the low 16 bits there, and the
// rate comes from the codec's configuration (the ALAC cookie) or else from
// the media time scale, which writers set to the sample rate.
std::int32_t SoundSampleRate(const TBytes& moov, const TAtom& stsd, std::uint64_t timeScale) {
  // p+8 starts the first sample entry: its size, its format at p+12, then the sound description,
  // whose channel count, sample size and 16-bit rate lie at p+32, p+34 and p+40.
  const std::uint8_t* p = moov.data() + stsd.Content();
  const std::uint32_t field = BE16(p + 40);
  std::uint64_t codecRate = 0;
  if (std::memcmp(p + 12, "alac", 4) == 0) {
    // The entry's children follow its sound description: 28 bytes in
    // version 0, 16 more in version 1, 36 more in version 2. The cookie is
    // an atom of 36 bytes: version and flags, then the configuration, whose
    // 32-bit sample rate ends it.
    const std::int64_t entry = stsd.Content() + 8;
    // The cookie search stays inside both the stsd atom and the entry's own size.
    const std::int64_t entryEnd = std::min<std::int64_t>(stsd.End(), entry + BE32(p + 8));
    const std::uint16_t version = BE16(p + 24);
    const std::int64_t child = entry + 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
    // The cookie must lie wholly inside the entry and be an alac atom of at least 36 bytes before
    // its sample rate at child+32 is read.
    if (child + 36 <= entryEnd && BE32(moov.data() + child) >= 36 &&
        std::memcmp(moov.data() + child + 4, "alac", 4) == 0)
      codecRate = BE32(moov.data() + child + 32);
  }
  // A candidate above 65535 is taken when the 16-bit field is 0 or holds the candidate's low 16
  // bits, and the codec rate is tried before the time scale. Example: 96000 stored as 96000 &
  // 0xFFFF = 30464 matches a time scale of 96000.
  for (std::uint64_t rate : {codecRate, timeScale})
    if (rate > 0xFFFF && rate <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) &&
        (field == 0 || field == (rate & 0xFFFF)))
      return static_cast<std::int32_t>(rate);
  // With no candidate, a field of 22664 is read as 88200, because 22664 is its low 16 bits (88200
  // − 65536). Any other field is taken as the rate itself.
  return field == 22664 ? 88200 : static_cast<std::int32_t>(field);
}

}  // namespace

// fourChars must hold at least four chars; no terminator is read.
TMp4BoxName BoxName(const char* fourChars) {
  return {fourChars[0], fourChars[1], fourChars[2], fourChars[3]};
}

// ---- items ----------------------------------------------------------------

bool TMp4UserDataFrame::IsTextFrame() const { return FData.size() >= 16 && (FData[11] == 0 || FData[11] == 1); }

bool TMp4UserDataFrame::IsFreeformFrame() const { return SameType(FName, "----"); }

// Returns a copy of the bytes FirstPayloadView points at; it is empty when the content has no
// readable data atom.
TBytes TMp4UserDataFrame::FirstPayload() const {
  const auto view = FirstPayloadView();
  return TBytes(view.begin(), view.end());
}

// Gives the payload of the first data atom after its 16-byte header. The span points into the
// item's storage and is valid only as long as that storage is unchanged.
std::span<const std::uint8_t> TMp4UserDataFrame::FirstPayloadView() const {
  const auto content = Content();
  std::size_t s = FirstDataAtomSize(content);
  if (s == 0) return {};
  return content.subspan(16, s - 16);
}

// The text is read as UTF-8 after the 16-byte data header. IsTextFrame requires byte 11, the low
// byte of the data type, to be 0 or 1.
std::u16string TMp4UserDataFrame::CaptionText() const {
  if (!IsTextFrame()) return {};
  // Only the first data atom; a content without a readable one is read to its end.
  std::size_t s = FirstDataAtomSize(FData);
  if (s == 0) s = FData.size();
  return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(FData.data()) + 16, s - 16));
}

// Replaces the whole content with one data atom holding the text as UTF-8, so any further data
// atoms are dropped. purl and egid are written with data type 0 and every other item with 1.
void TMp4UserDataFrame::SetCaptionText(std::u16string_view text) {
  std::string u = Utf16ToUtf8(text);
  std::uint8_t type = (SameType(FName, "purl") || SameType(FName, "egid")) ? 0 : 1;
  FData = DataAtom(type, reinterpret_cast<const std::uint8_t*>(u.data()), u.size());
}

// Returns the name of a freeform item (mean, name, optional data) and stores its text in
// FFreeformFrameText, which is cleared first, so FreeformFrameText() reflects the latest call. If
// the mean is not com.apple.iTunes or the first two children are of other types, the name and text
// are both empty.
std::u16string TMp4UserDataFrame::FreeformFrameName() {
  FFreeformFrameText.clear();
  std::vector<TAtom> list;
  ParseAtoms(FData, 0, static_cast<std::int64_t>(FData.size()), list);
  if (list.size() < 2 || !SameType(list[0].Type, "mean") || !SameType(list[1].Type, "name")) return {};
  // The mean and name atoms skip 4 bytes of version and flags; the data atom skips 8, its type and
  // its locale.
  auto text = [&](const TAtom& a, std::int64_t skip) -> std::string {
    if (a.ContentSize() < skip) return {};
    return std::string(reinterpret_cast<const char*>(FData.data()) + a.Content() + skip,
                       static_cast<std::size_t>(a.ContentSize() - skip));
  };
  if (list[0].ContentSize() < 4 || !SameTextAscii(Utf8ToUtf16(text(list[0], 4)), u"com.apple.iTunes")) return {};
  if (list[1].ContentSize() < 4) return {};
  std::u16string name = Utf8ToUtf16(text(list[1], 4));
  if (list.size() >= 3 && SameType(list[2].Type, "data") && list[2].ContentSize() >= 8) {
    // The text is taken only when the data atom's type is 1 and its locale is 0.
    static const std::uint8_t kTextFlags[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    if (std::memcmp(FData.data() + list[2].Content(), kTextFlags, 8) == 0) FFreeformFrameText = Utf8ToUtf16(text(list[2], 8));
  }
  return name;
}

namespace {

// Rebuilds item as a whole freeform item with the text as UTF-8. The mean, name and data atoms are
// written in this order because FreeformFrameName reads them by position.
void SetFreeformFrame(TMp4UserDataFrame& item, std::u16string_view name, std::u16string_view text) {
  TBytes content;
  auto add = [&](const char* type, std::uint32_t flags, const std::string& s, bool locale) {
    TBytes c;
    AppendBE(c, flags, 4);
    if (locale) AppendBE(c, 0, 4);
    AppendText(c, s);
    Append(content, AtomBytes(type, c));
  };
  add("mean", 0, "com.apple.iTunes", false);
  add("name", 0, Utf16ToUtf8(name), false);
  add("data", 1, Utf16ToUtf8(text), true);
  item.FData = std::move(content);
  item.FName = BoxName("----");
}

}  // namespace

// ---- Xtra entries -----------------------------------------------------------

std::u16string TXtraFrameItem::Name() const {
  // Each byte of the entry name becomes one character, read as Latin-1.
  return Latin1ToUtf16(std::string_view(reinterpret_cast<const char*>(FName.data()), FName.size()));
}

std::u16string TXtraFrameItem::DataAsString() const {
  // A value that starts with 00 08 is read as UTF-16 after those two bytes, in the byte order
  // SetXtraText writes, and one trailing zero unit is dropped. Any other value is decoded whole.
  if (FData.size() >= 2 && FData[0] == 0 && FData[1] == 8) {
    std::u16string s = Utf16FromBytes(FData.data() + 2, FData.size() - 2, false);
    if (!s.empty() && s.back() == 0) s.pop_back();
    return s;
  }
  return Utf16FromBytes(FData.data(), FData.size(), false);
}

// Only an entry named WM/SharedUserRating with exactly 10 data bytes counts, the size
// SetRatingValue writes.
bool TXtraFrameItem::IsRatingItem() const {
  return std::string_view(reinterpret_cast<const char*>(FName.data()), FName.size()) == "WM/SharedUserRating" &&
         FData.size() == 10;
}

int TXtraFrameItem::GetRating() const {
  if (FData.size() != 10) return 0;
  // Byte 2 holds the level; bands map it to stars, so 50 gives 3 and 99 gives 5, while 98 reads as
  // no rating.
  int v = FData[2];
  if (v == 0) return 0;
  if (v <= 24) return 1;
  if (v <= 48) return 2;
  if (v <= 73) return 3;
  if (v <= 97) return 4;
  if (v == 98) return 0;
  return 5;
}

// An entry read from the file is written back from FRaw byte for byte. A new or edited entry, with
// FRaw empty, is built as size, name length, name, FDataType, value size (value plus its own 4
// bytes) and value. Example: a 19-byte name and 10 data bytes give a 45-byte entry.
TBytes TXtraFrameItem::Serialize() const {
  if (!FRaw.empty()) return FRaw;
  TBytes b;
  AppendBE(b, FName.size() + FData.size() + 16, 4);
  AppendBE(b, FName.size(), 4);
  Append(b, FName);
  AppendBE(b, FDataType, 4);
  AppendBE(b, FData.size() + 4, 4);
  Append(b, FData);
  return b;
}

namespace {

// Parses the content of an Xtra atom by the checked sizes of its entries.
// False when the content does not parse to its end.
bool ParseXtraItems(const TBytes& data, std::vector<TXtraFrameItem>& list) {
  // Each entry holds its size, the name length, the name, a 4-byte type, a 4-byte value size that
  // counts itself, and the value.
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t left = data.size() - pos;
    if (left < 8) return false;
    const std::uint8_t* p = data.data() + pos;
    std::uint64_t entrySize = BE32(p);
    std::uint64_t nameLen = BE32(p + 4);
    // These checks keep every later read inside the entry: the name leaves room for the 16 fixed
    // bytes, so the type and value size at 8+nameLen and 12+nameLen are in range.
    if (entrySize < 16 || entrySize > left || nameLen > entrySize - 16) return false;
    std::uint64_t valueSize = BE32(p + 12 + nameLen);
    // valueSize must fit what is left after the name; bytes after the value are kept only in FRaw.
    if (valueSize < 4 || valueSize > entrySize - 12 - nameLen) return false;
    TXtraFrameItem item;
    item.FName.assign(p + 8, p + 8 + nameLen);
    item.FDataType = BE32(p + 8 + nameLen);
    item.FData.assign(p + 16 + nameLen, p + 12 + nameLen + valueSize);
    // FRaw keeps the exact bytes, so entries that are not edited are written back unchanged.
    item.FRaw.assign(p, p + entrySize);
    list.push_back(std::move(item));
    pos += static_cast<std::size_t>(entrySize);
  }
  return true;
}

}  // namespace

// ---- TMp4File: state --------------------------------------------------------

void TMp4File::Clear() {
  FDataFrameList.clear();
  FXtraFrameList.clear();
  FXtraFrameData.clear();
  // Set to true so that a file without an Xtra atom is not taken by BuildMoov as having one it
  // could not read.
  FXtraParsed = true;
  FFileName.clear();
  FFileSize = 0;
  FBitrate = FChanels = FSamplearate = FBitDepth = 0;
  FDuration = 0;
  FTagIsAtTheEnd = false;
  FFragmented = false;
  FReadingOnly = false;
  FMoov.clear();
  // These offsets are inside FMoov, and 0 means the atom is absent; no child can sit at 0, where
  // the moov header is.
  FOffset_moov = FSize_moov = FSize_free_after_moov = 0;
  FOffset_udta = FSize_udta = FOffset_meta = FSize_meta = 0;
  FOffset_ilst = FSize_ilst = FOffset_free = FSize_free = 0;
  FOffset_Xtra = FSize_Xtra = FPadding = 0;
  FMetaHasOtherHandler = false;
}

// FDuration holds seconds as a double; RoundToField turns it into the 32-bit value.
std::int32_t TMp4File::Duration() const { return RoundToField(FDuration); }

// ---- load -------------------------------------------------------------------

bool TMp4File::LoadFromFile(const std::filesystem::path& fileName, bool forReadingOnly) {
  Clear();
  FReadingOnly = forReadingOnly;
  FFileIsBiggerThan2Gb = false;
  // Other processes may write the file while it is open; SaveToFile checks later that its size and
  // moov head are still as loaded.
  TFile f = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  const std::int64_t fileSize = f.Size();
  // Files of 2 GB or more are not loaded, and the flag lets callers tell this case from a file
  // that is not MP4.
  if (fileSize >= k2Gb) {
    FFileIsBiggerThan2Gb = true;
    return false;
  }
  FFileSize = fileSize;

  // The top level, by headers only.
  std::vector<TAtom> top;
  bool damaged = false;
  std::int64_t pos = 0;
  // Only the 8- or 16-byte headers are read here, and a tail shorter than 8 bytes ends the walk
  // without error.
  while (fileSize - pos >= 8) {
    if (top.size() >= kMaxTopLevelAtoms) throw ETagError(u"Too many atoms at the top level of the file.");
    std::uint8_t h[16];
    f.Seek(pos, TSeekOrigin::Begin);
    f.ReadExact(h, 8);
    TAtom a;
    a.Type = TypeAt(h + 4);
    a.Offset = pos;
    std::uint64_t size = BE32(h);
    // Size 1 means a 64-bit size follows. Size 0 means the atom runs to the end of the file, which
    // only a final moov may do without marking the file as damaged.
    if (size == 1) {
      if (fileSize - pos < 16) {
        damaged = true;
        break;
      }
      f.ReadExact(h + 8, 8);
      size = BE64(h + 8);
      a.Header = 16;
    } else if (size == 0) {
      size = static_cast<std::uint64_t>(fileSize - pos);  // runs to the end of the file
      if (!SameType(a.Type, "moov")) damaged = true;     // no moov can follow it
    }
    // A bad size stops the walk but keeps the atoms found so far; the damage becomes an error only
    // when no moov was found before it.
    if (size < static_cast<std::uint64_t>(a.Header) || size > static_cast<std::uint64_t>(fileSize - pos)) {
      damaged = true;
      break;
    }
    a.Size = static_cast<std::int64_t>(size);
    top.push_back(a);
    pos += a.Size;
    // A file whose first atom is not ftyp is refused at once, without an error.
    if (top.size() == 1 && !SameType(a.Type, "ftyp")) return false;
  }
  // An empty walk, as for a file under 8 bytes, also ends here.
  if (top.empty() || !SameType(top[0].Type, "ftyp")) return false;
  std::size_t moovIndex = top.size();
  for (std::size_t i = 0; i < top.size(); ++i)
    if (SameType(top[i].Type, "moov")) {
      moovIndex = i;
      break;
    }
  // With no moov, a damaged top level throws and an intact one just returns false.
  if (moovIndex == top.size()) {
    if (damaged) throw ETagError(u"Can't find correct stream in file!");
    return false;
  }
  const TAtom moov = top[moovIndex];
  FOffset_moov = moov.Offset;
  FSize_moov = moov.Size;
  if (moov.Size > kMaxMoovSize) throw ETagError(u"The movie atom is too large.");

  // Where the media data lie decides whether chunk offsets move with the moov.
  FTagIsAtTheEnd = true;
  // The flag stays true only when no mdat follows the moov, as in ftyp, mdat, moov. The mdat
  // content sizes feed the bitrate when the sample table gives none.
  std::vector<std::int64_t> mdatContent;
  for (std::size_t i = 0; i < top.size(); ++i) {
    const TAtom& a = top[i];
    if (SameType(a.Type, "mdat")) {
      mdatContent.push_back(a.ContentSize());
      if (a.Offset > moov.Offset) FTagIsAtTheEnd = false;
    }
    // moof or mfra at the top level, or mvex in the moov, mark the file as fragmented, and
    // SaveToFile then refuses to rewrite it.
    if (SameType(a.Type, "moof") || SameType(a.Type, "mfra")) FFragmented = true;
  }
  // Only a free atom directly after the moov can absorb a change of the moov's size in place.
  if (moovIndex + 1 < top.size() && SameType(top[moovIndex + 1].Type, "free"))
    FSize_free_after_moov = top[moovIndex + 1].Size;

  // The whole moov is read into memory and the file is closed. From here on, offsets count from
  // the start of the moov, hence m.Offset = 0.
  FMoov.resize(static_cast<std::size_t>(moov.Size));
  f.Seek(moov.Offset, TSeekOrigin::Begin);
  f.ReadExact(FMoov.data(), FMoov.size());
  f.Close();

  TAtom m = moov;
  m.Offset = 0;
  std::vector<TAtom> moovChildren;
  // The moov children must parse to their end; damaged content throws instead of being written
  // back later.
  if (!ParseAtoms(FMoov, m.Content(), m.End(), moovChildren)) throw ETagError(u"Error #1 reading file.");
  // A moov with no trak holds no stream, and the file is refused.
  if (!FindAtom(moovChildren, "trak")) return false;
  if (FindAtom(moovChildren, "mvex")) FFragmented = true;

  ReadStreamProperties(mdatContent);

  // udta > meta > ilst, and the Xtra atom of the udta.
  const TAtom* udta = FindAtom(moovChildren, "udta");
  if (udta) {
    FOffset_udta = udta->Offset;
    FSize_udta = udta->Size;
    std::vector<TAtom> udtaChildren = ChildrenOrThrow(FMoov, *udta, 0, u"user data");
    const TAtom* meta = FindAtom(udtaChildren, "meta");
    const TAtom* xtra = FindAtom(udtaChildren, "Xtra");
    if (meta) {
      FOffset_meta = meta->Offset;
      FSize_meta = meta->Size;
      // A full atom normally; some writers leave out the version and flags.
      std::int64_t prefix = 4;
      // The check looks for the type hdlr at content bytes 4 to 7, where a child atom that follows
      // no version and flags keeps its type.
      if (meta->ContentSize() >= 8 && std::memcmp(FMoov.data() + meta->Content() + 4, "hdlr", 4) == 0) prefix = 0;
      std::vector<TAtom> metaChildren = ChildrenOrThrow(FMoov, *meta, prefix, u"meta");
      // The handler type is at content offset 8, after version, flags and a 4-byte field. Anything
      // but mdir, or a handler too short to hold one, stops BuildMoov from writing into this meta.
      if (const TAtom* hdlr = FindAtom(metaChildren, "hdlr"))
        FMetaHasOtherHandler =
            hdlr->ContentSize() < 12 || std::memcmp(FMoov.data() + hdlr->Content() + 8, "mdir", 4) != 0;
      if (const TAtom* ilst = FindAtom(metaChildren, "ilst")) {
        FOffset_ilst = ilst->Offset;
        FSize_ilst = ilst->Size;
        // A damaged ilst throws, and a list of more than kMaxMp4Items items is refused instead of
        // loaded.
        std::vector<TAtom> items = ChildrenOrThrow(FMoov, *ilst, 0, u"item list");
        if (items.size() > kMaxMp4Items)
          throw ETagError(u"Damaged item list atom: it holds " + IntToStr(static_cast<std::int64_t>(items.size())) +
                          u" items, more than " + IntToStr(static_cast<std::int64_t>(kMaxMp4Items)) + u".");
        FDataFrameList.reserve(items.size());
        for (const auto& it : items) {
          TMp4UserDataFrame item;
          // In a read-only load, covers of 4096 bytes or more are not copied: FDataInMoov points
          // into FMoov and stays valid only while FMoov is neither cleared nor resized. Every
          // other item gets its own copy of its content.
          item.FName = it.Type;
          // A reader holds a cover once in the moov and once handed out.
          if (forReadingOnly && SameTypeNoCase(it.Type, "covr") && it.ContentSize() >= 4096)
            item.FDataInMoov = {FMoov.data() + it.Content(), static_cast<std::size_t>(it.ContentSize())};
          else
            item.FData.assign(FMoov.begin() + it.Content(), FMoov.begin() + it.End());
          FDataFrameList.push_back(std::move(item));
        }
      }
      // This free atom is the padding BuildMoov uses to keep the moov size unchanged.
      if (const TAtom* free = FindAtom(metaChildren, "free")) {
        FOffset_free = free->Offset;
        FSize_free = free->Size;
        FPadding = free->ContentSize();
      }
    }
    if (xtra) {
      FOffset_Xtra = xtra->Offset;
      FSize_Xtra = xtra->Size;
      // The raw content is kept for BuildMoov. A failed parse leaves FXtraParsed false, and the
      // atom is then written back as it is.
      FXtraFrameData.assign(FMoov.begin() + xtra->Content(), FMoov.begin() + xtra->End());
      FXtraParsed = ParseXtraItems(FXtraFrameData, FXtraFrameList);
    }
  }
  // FFileName is set only on success, and SaveToFile returns false while it is empty.
  FFileName = fileName;
  return true;
}

void TMp4File::ReadStreamProperties(const std::vector<std::int64_t>& mdatContent) {
  TAtom m;
  m.Offset = 0;
  m.Size = static_cast<std::int64_t>(FMoov.size());
  // A moov with a 64-bit size has a 16-byte header, and that header is at offset 0 of FMoov.
  m.Header = FMoov.size() >= 16 && BE32(FMoov.data()) == 1 ? 16 : 8;
  std::vector<TAtom> children;
  // Children after a fault are ignored; the stream properties are read as far as the atoms allow
  // and never throw.
  ParseAtoms(FMoov, m.Content(), m.End(), children);

  // The first audio track; the first track when none says it is audio.
  const TAtom* chosen = nullptr;
  for (const auto& a : children) {
    if (!SameType(a.Type, "trak")) continue;
    if (!chosen) chosen = &a;
    TAtom mdia, hdlr;
    // A track counts as audio when the handler type of its mdia/hdlr, at content offset 8, is
    // soun.
    if (FindChild(FMoov, a, "mdia", mdia) && FindChild(FMoov, mdia, "hdlr", hdlr) && hdlr.ContentSize() >= 12 &&
        std::memcmp(FMoov.data() + hdlr.Content() + 8, "soun", 4) == 0) {
      chosen = &a;
      break;
    }
  }

  // mvhd and mdhd share this layout: version 0 has a 32-bit time scale and duration at 12 and 16,
  // and version 1 has them at 20 and 24 with a 64-bit duration. An all-ones duration gives no
  // result. Example: scale 44100 and duration 13230000 give 300 seconds.
  auto durationFrom = [&](const TAtom& a, double& out) {
    const std::uint8_t* p = FMoov.data() + a.Content();
    if (a.ContentSize() < 4) return false;
    std::uint64_t scale = 0, duration = 0;
    if (p[0] == 0 && a.ContentSize() >= 20) {
      scale = BE32(p + 12);
      duration = BE32(p + 16);
      if (duration == 0xFFFFFFFFu) duration = 0;
    } else if (p[0] == 1 && a.ContentSize() >= 32) {
      scale = BE32(p + 20);
      duration = BE64(p + 24);
      if (duration == ~std::uint64_t{0}) duration = 0;
    } else {
      return false;
    }
    if (scale == 0 || duration == 0) return false;
    out = static_cast<double>(duration) / static_cast<double>(scale);
    return true;
  };

  std::int64_t mediaBytes = 0;
  bool haveTrackDuration = false;
  if (chosen) {
    TAtom mdia, mdhd, minf, stbl, stsd, stsz;
    if (FindChild(FMoov, *chosen, "mdia", mdia)) {
      std::uint64_t timeScale = 0;
      if (FindChild(FMoov, mdia, "mdhd", mdhd)) {
        haveTrackDuration = durationFrom(mdhd, FDuration);
        timeScale = MediaTimeScale(FMoov, mdhd);
      }
      if (FindChild(FMoov, mdia, "minf", minf) && FindChild(FMoov, minf, "stbl", stbl)) {
        // 44 bytes are enough to reach the 16-bit rate at p+40 of the first sample entry.
        if (FindChild(FMoov, stbl, "stsd", stsd) && stsd.ContentSize() >= 44) {
          const std::uint8_t* p = FMoov.data() + stsd.Content();
          FChanels = BE16(p + 32);
          FBitDepth = BE16(p + 34);
          FSamplearate = SoundSampleRate(FMoov, stsd, timeScale);
        }
        if (FindChild(FMoov, stbl, "stsz", stsz) && stsz.ContentSize() >= 12) {
          const std::uint8_t* p = FMoov.data() + stsz.Content();
          // stsz holds version and flags, a uniform sample size, the sample count, and then one
          // 4-byte size per sample when the uniform size is 0.
          std::uint64_t uniform = BE32(p + 4), count = BE32(p + 8);
          if (uniform != 0) {
            mediaBytes = static_cast<std::int64_t>(uniform * count);
          } else {
            // The count is limited to the sizes actually present, so a large count cannot read
            // past the atom.
            std::uint64_t avail = static_cast<std::uint64_t>(stsz.ContentSize() - 12) / 4;
            count = std::min(count, avail);
            std::uint64_t sum = 0;
            for (std::uint64_t i = 0; i < count; ++i) sum += BE32(p + 12 + 4 * i);
            mediaBytes = static_cast<std::int64_t>(sum);
          }
        }
      }
    }
  }
  // Without a usable mdhd duration, the duration comes from the mvhd among the moov's children.
  if (!haveTrackDuration) {
    FDuration = 0;
    TAtom mvhd;
    if (FindChild(FMoov, m, "mvhd", mvhd)) durationFrom(mvhd, FDuration);
  }
  // When the sample table gives no size, the sum of all mdat contents is used instead.
  if (mediaBytes <= 0)
    for (auto s : mdatContent) mediaBytes += s;
  if (FDuration > 0 && mediaBytes > 0) {
    // The result is in kilobits per second: 4,000,000 bytes over 200 seconds give 4,000,000 × 8 /
    // 1000 / 200 = 160.
    FBitrate = RoundToField(static_cast<double>(mediaBytes) * 8 / 1000 / FDuration);
  }
}

// ---- item accessors -----------------------------------------------------------

TMp4UserDataFrame* TMp4File::FindItem(const char* name) {
  // Names match without regard to ASCII case, and the first match wins when the list holds
  // several.
  for (auto& i : FDataFrameList)
    if (SameTypeNoCase(i.FName, name)) return &i;
  return nullptr;
}
const TMp4UserDataFrame* TMp4File::FindItem(const char* name) const {
  for (const auto& i : FDataFrameList)
    if (SameTypeNoCase(i.FName, name)) return &i;
  return nullptr;
}
bool TMp4File::HasItem(const char* name) const { return FindItem(name) != nullptr; }

// Returns the existing item or appends an empty one under the name. The reference is invalidated
// by any later insertion into FDataFrameList.
TMp4UserDataFrame& TMp4File::ItemForWrite(const char* name) {
  if (auto* i = FindItem(name)) return *i;
  TMp4UserDataFrame item;
  item.FName = BoxName(name);
  FDataFrameList.push_back(std::move(item));
  return FDataFrameList.back();
}

void TMp4File::DeleteItem(const char* name) {
  // Removes every item with the name, not only the first.
  std::erase_if(FDataFrameList, [&](const TMp4UserDataFrame& i) { return SameTypeNoCase(i.FName, name); });
}

std::u16string TMp4File::GetItemText(const char* name) const {
  const auto* i = FindItem(name);
  // The text goes through TrimRight; an absent item gives an empty string.
  return i ? TrimRight(i->CaptionText()) : std::u16string();
}

// An empty text deletes every item of the name; otherwise the first such item gets a single data
// atom.
void TMp4File::SetItemText(const char* name, std::u16string_view text) {
  if (text.empty())
    DeleteItem(name);
  else
    ItemForWrite(name).SetCaptionText(text);
}

void TMp4File::FSetStringByFrameName255(const char* name, std::u16string_view text) {
  // The text is cut to 255 UTF-8 bytes without splitting a character, so 300 ASCII characters keep
  // their first 255.
  const std::string utf8 = Utf16ToUtf8(TrimRight(text));
  SetItemText(name, Utf8ToUtf16(CutUtf8(utf8, 255)));
}

std::u16string TMp4File::GetFreeformText(std::u16string_view name) {
  // FreeformFrameName fills the text that FreeformFrameText returns, so the two calls must stay in
  // this order.
  for (auto& i : FDataFrameList)
    if (i.IsFreeformFrame() && SameTextAscii(i.FreeformFrameName(), name)) return i.FreeformFrameText();
  return {};
}

void TMp4File::SetFreeformText(std::u16string_view name, std::u16string_view text) {
  // Each call of named runs FreeformFrameName, which also overwrites the text stored in that item.
  auto named = [&](TMp4UserDataFrame& i) { return i.IsFreeformFrame() && SameTextAscii(i.FreeformFrameName(), name); };
  // A blank text removes every freeform item of the name; otherwise the first match is rewritten,
  // or a new item is appended.
  if (IsBlank(text)) {
    std::erase_if(FDataFrameList, named);
    return;
  }
  for (auto& i : FDataFrameList)
    if (named(i)) {
      SetFreeformFrame(i, name, text);
      return;
    }
  TMp4UserDataFrame item;
  SetFreeformFrame(item, name, text);
  FDataFrameList.push_back(std::move(item));
}

std::int64_t TMp4File::ItemInteger(const char* name) const {
  const auto* i = FindItem(name);
  // -1 means the item is absent, its payload is empty or longer than 8 bytes. Otherwise the
  // payload is read big-endian, so 00 00 00 03 gives 3, and the top bit is cleared so the result
  // is never negative.
  if (!i) return -1;
  TBytes p = i->FirstPayload();
  if (p.empty() || p.size() > 8) return -1;
  std::uint64_t v = 0;
  for (auto b : p) v = (v << 8) | b;
  return static_cast<std::int64_t>(v & 0x7FFFFFFFFFFFFFFFull);
}

void TMp4File::SetItemInteger(const char* name, std::uint64_t value, int size, std::uint8_t type) {
  // value is stored big-endian in size bytes, so 300 in 2 bytes is 01 2C, which ItemInteger reads
  // back as 300.
  TBytes payload(static_cast<std::size_t>(size));
  PutBE(payload, 0, value, size);
  ItemForWrite(name).FData = DataAtom(type, payload.data(), payload.size());
}

std::u16string TMp4File::GetPair(const char* name) const {
  const auto* i = FindItem(name);
  if (!i) return {};
  TBytes p = i->FirstPayload();
  if (p.size() < 4) return {};
  // The number is at payload bytes 2–3 and, when the payload has 6 bytes or more, the total at
  // 4–5. Example: 00 00 00 03 00 0C 00 00 gives "03/12"; a zero total adds no slash.
  unsigned n = BE16(p.data() + 2);
  unsigned t = p.size() >= 6 ? BE16(p.data() + 4) : 0;
  std::u16string s = n ? TwoDigits(n) : std::u16string();
  if (t) s.append(u"/").append(TwoDigits(t));
  return s;
}

std::u16string TMp4File::GetTrackText() const { return GetPair("trkn"); }
std::u16string TMp4File::GetDiscText() const { return GetPair("disk"); }

void TMp4File::SetPair(const char* name, std::u16string_view text, int contentSize) {
  // The text before the slash is the number and the text after it the total. Parts that do not
  // parse count as 0, and when both are 0 the item is deleted.
  std::size_t slash = text.find(u'/');
  std::u16string numberText = Trim(text.substr(0, slash));
  std::u16string totalText = slash == std::u16string_view::npos ? std::u16string() : Trim(text.substr(slash + 1));
  int n = StrToIntDef(numberText, 0), t = StrToIntDef(totalText, 0);
  if (n == 0 && t == 0) {
    DeleteItem(name);
    return;
  }
  // contentSize is the whole data atom, so trkn gets an 8-byte payload and disk a 6-byte one.
  // "3/12" puts 3 at bytes 2–3 and 12 at bytes 4–5, each cut to 16 bits.
  TBytes payload(static_cast<std::size_t>(contentSize - 16), 0);
  if (n) PutBE(payload, 2, static_cast<std::uint16_t>(n), 2);
  if (t) PutBE(payload, 4, static_cast<std::uint16_t>(t), 2);
  ItemForWrite(name).FData = DataAtom(0, payload.data(), payload.size());
}

void TMp4File::SetTrackText(std::u16string_view text) { SetPair("trkn", text, 24); }
void TMp4File::SetDiscText(std::u16string_view text) { SetPair("disk", text, 22); }

std::u16string TMp4File::GetTempoText() const {
  std::int64_t v = ItemInteger("tmpo");
  return v > 0 ? IntToStr(v) : std::u16string();
}

void TMp4File::SetTempoText(std::u16string_view text) {
  std::u16string s(text);
  // Only the integer part is kept: "120,5" becomes "120.5" and then "120". The parsed value is cut
  // to 16 bits and then held at 999; 0 removes the item.
  std::replace(s.begin(), s.end(), u',', u'.');
  s = s.substr(0, s.find(u'.'));
  unsigned v = static_cast<std::uint16_t>(StrToIntDef(Trim(s), 0));
  if (v > 999) v = 999;
  if (v == 0)
    DeleteItem("tmpo");
  else
    SetItemInteger("tmpo", v, 2, 21);
}

std::u16string TMp4File::GetSeasonText() const {
  std::int64_t v = ItemInteger("tvsn");
  return v > 0 ? IntToStr(v) : std::u16string();
}
std::u16string TMp4File::GetEpisodeText() const {
  std::int64_t v = ItemInteger("tves");
  return v > 0 ? IntToStr(v) : std::u16string();
}

namespace {
std::uint32_t DigitsValue(std::u16string_view text) {
  // Every decimal digit is collected and anything else is skipped, so "S02" gives 2 and "1a2"
  // gives 12. The value stops growing at 0xFFFFFFFF.
  std::uint64_t v = 0;
  for (char16_t c : text)
    if (c >= u'0' && c <= u'9') v = std::min<std::uint64_t>(v * 10 + (c - u'0'), 0xFFFFFFFFu);
  return static_cast<std::uint32_t>(v);
}
}  // namespace

void TMp4File::SetSeasonNumber(std::u16string_view text) {
  std::uint32_t v = DigitsValue(text);
  if (v == 0)
    DeleteItem("tvsn");
  else
    SetItemInteger("tvsn", v, 4, 21);
}
void TMp4File::SetEpisodeNumber(std::u16string_view text) {
  std::uint32_t v = DigitsValue(text);
  if (v == 0)
    DeleteItem("tves");
  else
    SetItemInteger("tves", v, 4, 21);
}

std::u16string TMp4File::GetGenreText() const {
  std::int64_t v = ItemInteger("gnre");
  // gnre holds a 1-based index into ID3v1Genres, so 1 gives its first name; values outside 1–148
  // give no genre.
  if (v < 1 || v > 148) return {};
  return ID3v1Genres[static_cast<std::size_t>(v - 1)];
}

void TMp4File::SetGenreIndex(std::u16string_view text) {
  // A result of 255 means the text names no known genre, and the item is removed; otherwise the
  // 0-based index is stored plus one.
  std::uint8_t g = GenreNameToIndex(text);
  if (g == 255) {
    DeleteItem("gnre");
    return;
  }
  SetItemInteger("gnre", g + 1u, 2, 0);
}

bool TMp4File::GetCompilationFlag() const { return ItemInteger("cpil") == 1; }
// Clearing the flag writes 0 instead of removing the item, unlike the podcast flag below.
void TMp4File::SetCompilationFlag(bool flag) { SetItemInteger("cpil", flag ? 1 : 0, 1, 21); }
bool TMp4File::GetPodcastFlag() const { return ItemInteger("pcst") == 1; }
void TMp4File::SetPodcastFlag(bool flag) {
  if (flag)
    SetItemInteger("pcst", 1, 1, 21);
  else
    DeleteItem("pcst");
}
int TMp4File::GetMediaKind() const {
  std::int64_t v = ItemInteger("stik");
  // Only the low byte of stik counts, and an absent item gives 0.
  return v < 0 ? 0 : static_cast<int>(v & 0xFF);
}
void TMp4File::SetMediaKind(int value) {
  // Values outside 0–254 are written as 0.
  SetItemInteger("stik", value >= 0 && value < 255 ? value : 0, 1, 21);
}

int TMp4File::GetRatingValue() const {
  // A rati item with a 2-byte payload of 1–5 wins; otherwise the first rating entry of the Xtra
  // list gives the value.
  if (const auto* i = FindItem("rati")) {
    TBytes p = i->FirstPayload();
    if (p.size() == 2) {
      int v = BE16(p.data());
      if (v >= 1 && v <= 5) return v;
    }
  }
  for (const auto& x : FXtraFrameList)
    if (x.IsRatingItem()) return x.GetRating();
  return 0;
}

void TMp4File::SetRatingValue(int rating) {
  auto xtraRating = std::find_if(FXtraFrameList.begin(), FXtraFrameList.end(),
                                 [](const TXtraFrameItem& x) { return x.IsRatingItem(); });
  // A rating of 1–5 is written both as rati and as a fresh Xtra rating entry that replaces the old
  // one; any other value removes both. Each kNumbers value falls in the band GetRating maps back
  // to the same star count: 25 reads as 2 and 75 as 4.
  if (rating >= 1 && rating <= 5) {
    SetItemInteger("rati", static_cast<std::uint64_t>(rating), 2, 0);
    if (xtraRating != FXtraFrameList.end()) FXtraFrameList.erase(xtraRating);
    static const std::uint8_t kNumbers[5] = {1, 25, 50, 75, 99};
    TXtraFrameItem x;
    x.FDataType = 1;
    std::string_view name = "WM/SharedUserRating";
    x.FName.assign(name.begin(), name.end());
    x.FData = {0x00, 0x13, kNumbers[rating - 1], 0, 0, 0, 0, 0, 0, 0};
    // FRaw is empty, so Serialize builds this entry from its fields.
    FXtraFrameList.push_back(std::move(x));
  } else {
    DeleteItem("rati");
    if (xtraRating != FXtraFrameList.end()) FXtraFrameList.erase(xtraRating);
  }
}

const TMp4UserDataFrame* TMp4File::CoverItem() const {
  // Only a covr item whose content starts with a readable data atom counts as the cover.
  for (const auto& i : FDataFrameList)
    if (SameTypeNoCase(i.FName, "covr") && FirstDataAtomSize(i.Content()) > 0) return &i;
  return nullptr;
}
TMp4UserDataFrame* TMp4File::CoverItem() {
  // Reuses the const search and drops const from the result; this object is non-const here.
  return const_cast<TMp4UserDataFrame*>(std::as_const(*this).CoverItem());
}

bool TMp4File::CoverExists() const {
  const auto* i = CoverItem();
  // More than 20 bytes means the data atom carries more than 4 picture bytes after its 16-byte
  // header.
  return i && i->Content().size() > 20;
}

void TMp4File::GetCoverToStream(TBytes& stream) const {
  const auto* i = CoverItem();
  if (!i) return;
  // Only the first picture of the item is handed out.
  const auto p = i->FirstPayloadView();
  stream.insert(stream.end(), p.begin(), p.end());
}

void TMp4File::SetCoverFromStream(const TBytes* stream) {
  // A null or empty stream means the first picture is to be removed.
  const bool adding = stream && !stream->empty();
  TMp4UserDataFrame* found = CoverItem();
  // Without a picture there is nothing to remove: covr items of other atoms
  // are kept as they are.
  if (!found && !adding) return;
  TMp4UserDataFrame& item = found ? *found : ItemForWrite("covr");
  item.FName = BoxName("covr");
  // A cover held as a view into FMoov is copied into FData before it is edited.
  if (!item.FDataInMoov.empty()) {
    item.FData.assign(item.FDataInMoov.begin(), item.FDataInMoov.end());
    item.FDataInMoov = {};
  }
  // rest holds the atoms after the first data atom, such as further pictures. They follow the new
  // picture, or become the whole content when the picture is removed.
  std::size_t first = FirstDataAtomSize(item.FData);
  TBytes rest;
  if (first > 0 && first < item.FData.size()) rest.assign(item.FData.begin() + static_cast<std::ptrdiff_t>(first), item.FData.end());
  if (adding) {
    TCoverImageType t = GetCoverImageType(*stream);
    // JPEG is stored with data type 13, PNG with 14, and anything else with 0.
    std::uint8_t type = t == citJpeg ? 13 : t == citPng ? 14 : 0;
    TBytes content = DataAtom(type, stream->data(), stream->size());
    if (item.FData.size() >= 9) Append(content, rest);
    item.FData = std::move(content);
  } else {
    item.FData = std::move(rest);
  }
  // An item left with 16 bytes or fewer, such as one whose only picture was removed, is dropped
  // here.
  RemoveEmptyItems();
}

std::u16string TMp4File::GetXtraText(std::u16string_view name) const {
  // The first entry with a matching name wins, and its value goes through DataAsString and
  // TrimRight.
  for (const auto& x : FXtraFrameList)
    if (SameTextAscii(x.Name(), name)) return TrimRight(x.DataAsString());
  return {};
}

void TMp4File::SetXtraText(std::u16string_view name, std::u16string_view text) {
  // A blank name is ignored.
  if (IsBlank(name)) return;
  // The stored value ends with one zero unit; at most 1024 units are kept, and the last of them is
  // forced to zero.
  std::u16string value = TrimRight(text);
  value.push_back(0);
  if (value.size() > 1024) {
    value.resize(1024);
    value.back() = 0;
  }
  auto it = std::find_if(FXtraFrameList.begin(), FXtraFrameList.end(),
                         [&](const TXtraFrameItem& x) { return SameTextAscii(x.Name(), name); });
  if (IsBlank(value)) {
    if (it != FXtraFrameList.end()) FXtraFrameList.erase(it);
    return;
  }
  // An absent entry is appended empty and then filled below.
  if (it == FXtraFrameList.end()) {
    FXtraFrameList.emplace_back();
    it = std::prev(FXtraFrameList.end());
  }
  // An entry that already holds this value keeps its bytes.
  if (it->FData.size() >= 2 && it->FData[0] == 0 && it->FData[1] == 8 && it->DataAsString() + u'\0' == value &&
      SameTextAscii(it->Name(), name))
    return;
  // The name is stored as Latin-1 and the value as 00 08 followed by the UTF-16 bytes, the form
  // DataAsString recognises. Clearing FRaw makes Serialize rebuild the entry from these fields.
  std::string n = Utf16ToLatin1(name);
  it->FName.assign(n.begin(), n.end());
  it->FDataType = 1;
  it->FData = {0x00, 0x08};
  std::string le = Utf16ToBytes(value, false);
  it->FData.insert(it->FData.end(), le.begin(), le.end());
  it->FRaw.clear();
}

void TMp4File::BuildXtraData() {
  // BuildMoov writes FXtraFrameData, not FXtraFrameList, so edits to the list reach the file only
  // after this has run.
  FXtraFrameData.clear();
  for (const auto& x : FXtraFrameList) Append(FXtraFrameData, x.Serialize());
}

void TMp4File::RemoveEmptyItems() {
  // Content of 16 bytes or less cannot hold a data atom with any payload.
  FDataFrameList.erase(std::remove_if(FDataFrameList.begin(), FDataFrameList.end(),
                                      [](const TMp4UserDataFrame& i) { return i.Content().size() <= 16; }),
                       FDataFrameList.end());
}

TBytes TMp4File::BuildIlstAtom() {
  RemoveEmptyItems();
  // A list the load would refuse is not written.
  if (FDataFrameList.size() > kMaxMp4Items)
    throw ETagError(u"The item list would hold more than " + IntToStr(static_cast<std::int64_t>(kMaxMp4Items)) +
                    u" items.");
  // Each item becomes an atom of its name and stored content, with size content plus 8, in list
  // order.
  TBytes content;
  for (const auto& i : FDataFrameList) {
    AppendBE(content, i.FData.size() + 8, 4);
    Append(content, reinterpret_cast<const std::uint8_t*>(i.FName.data()), 4);
    Append(content, i.FData);
  }
  return AtomBytes("ilst", content);
}

// ---- save ---------------------------------------------------------------------

namespace {

// The containers that the chunk-offset walk descends into.
const char* const kOffsetContainers[] = {"trak", "edts", "mdia", "minf", "dinf", "stbl", "mvex"};

// Builds a handler atom: 8 zero bytes of version, flags and a zero field, then the handler type
// mdir, then appl, then 10 zero bytes.
TBytes HdlrAtom() {
  TBytes c(8, 0);
  AppendText(c, "mdir");
  AppendText(c, "appl");
  c.resize(c.size() + 10, 0);
  return AtomBytes("hdlr", c);
}

// Copies the bytes [from, to) of b.
TBytes Slice(const TBytes& b, std::int64_t from, std::int64_t to) {
  return TBytes(b.begin() + from, b.begin() + to);
}

// A container rebuilt with an 8-byte header: prefix bytes of its content,
// then its children, each replaced by replace(child) when that gives a
// value, then extra, then the bytes after the last child.
template <typename F>
TBytes RebuildContainer(const TBytes& buf, const TAtom& atom, std::int64_t prefix, F replace, const TBytes& extra) {
  // Children after a parse fault are not replaced; from the fault on, the last slice copies the
  // bytes unchanged.
  std::vector<TAtom> children;
  ParseAtoms(buf, atom.Content() + prefix, atom.End(), children);
  TBytes content = Slice(buf, atom.Content(), atom.Content() + prefix);
  std::int64_t end = atom.Content() + prefix;
  for (const auto& c : children) {
    Append(content, replace(c));
    // end tracks the end of the last child, so trailing bytes such as a short zero terminator are
    // kept.
    end = c.End();
  }
  Append(content, extra);
  Append(content, Slice(buf, end, atom.End()));
  // The header written is always 8 bytes, so the rebuilt size must fit 32 bits.
  if (content.size() + 8 > 0xFFFFFFFFu) throw ETagError(u"The movie atom is too large.");
  return AtomBytes(std::string(atom.Type.data(), 4).c_str(), content);
}

}  // namespace

// Returns the new moov and sets xtraGrowth to how much the Xtra atom grows. Old atoms are found at
// the offsets LoadFromFile saved, a missing udta or meta is created, and an existing meta is
// rebuilt around the new ilst with its free atom resized.
TBytes TMp4File::BuildMoov(std::int64_t& xtraGrowth) {
  TBytes ilst = BuildIlstAtom();
  const std::int64_t n = static_cast<std::int64_t>(ilst.size());

  // Whether the Xtra atom is written, by the library setting.
  const std::int64_t l = static_cast<std::int64_t>(FXtraFrameData.size());
  const std::int64_t x = FSize_Xtra;
  bool writeXtra = false;
  // l is the length of the Xtra data, and x is the old Xtra atom's size (0 when absent, 8 when
  // empty). Setting 0 writes when there is data or the old atom had content. Setting 1 keeps an
  // old atom with content when the list is empty and writes the data where an atom existed.
  // Setting 2 writes an empty Xtra only where one had content.
  switch (WriteTagsOptions.AfterSavingMp4) {
    case 0: writeXtra = l > 0 || x > 8; break;
    case 1: writeXtra = (x > 8 && l == 0) || (x > 0 && l > 0); break;
    case 2:
      writeXtra = x > 8;
      FXtraFrameData.clear();
      break;
    default: break;
  }
  // An Xtra atom we could not read through is kept as it is.
  if (x > 0 && !FXtraParsed) writeXtra = false;
  TBytes xtraAtom = writeXtra ? AtomBytes("Xtra", FXtraFrameData) : TBytes();
  // When no Xtra is written, the old one, if any, is kept unchanged, so the growth is 0.
  xtraGrowth = writeXtra ? static_cast<std::int64_t>(xtraAtom.size()) - x : 0;

  TAtom moov;
  moov.Size = static_cast<std::int64_t>(FMoov.size());
  // FMoov starts at offset 0, so its own size field tells whether the moov header is 16 bytes.
  moov.Header = BE32(FMoov.data()) == 1 ? 16 : 8;
  moov.Type = BoxName("moov");

  // A fresh meta holds 4 zero bytes of version and flags, the handler, the item list and 1024
  // bytes of padding.
  auto newMeta = [&]() {
    TBytes c(4, 0);
    Append(c, HdlrAtom());
    Append(c, ilst);
    Append(c, FreeAtom(1024));
    return AtomBytes("meta", c);
  };
  auto keep = [&](const TAtom& a) { return Slice(FMoov, a.Offset, a.End()); };

  // With no udta, a new udta holding a new meta, and the Xtra atom when written, is appended after
  // the moov's last child.
  if (FOffset_udta == 0) {
    TBytes udta = newMeta();
    if (writeXtra) Append(udta, xtraAtom);
    udta = AtomBytes("udta", udta);
    return RebuildContainer(FMoov, moov, 0, keep, udta);
  }

  // Reparses the udta at its saved offset; at() throws if nothing parses there.
  std::vector<TAtom> one;
  ParseAtoms(FMoov, FOffset_udta, FOffset_udta + FSize_udta, one);
  const TAtom udta = one.at(0);

  auto xtraOrKeep = [&](const TAtom& a) {
    if (a.Offset == FOffset_Xtra && writeXtra) return xtraAtom;
    return keep(a);
  };
  TBytes udtaExtra;
  // A new Xtra atom goes after the udta's children, while an existing one is replaced in its place
  // by xtraOrKeep.
  if (FOffset_Xtra == 0 && writeXtra) udtaExtra = xtraAtom;

  TBytes newUdta;
  // With no meta, a new one is appended inside the otherwise kept udta.
  if (FOffset_meta == 0) {
    TBytes extra = newMeta();
    Append(extra, udtaExtra);
    newUdta = RebuildContainer(FMoov, udta, 0, xtraOrKeep, extra);
  } else {
    // A meta atom of another kind (keyed QuickTime metadata, say) is not ours to fill.
    if (FOffset_ilst == 0 || FMetaHasOtherHandler)
      throw ETagError(FormatText(u"Can't write tag to this tipe of file: %s", {FileNameText(FFileName)}));
    std::vector<TAtom> m;
    ParseAtoms(FMoov, FOffset_meta, FOffset_meta + FSize_meta, m);
    const TAtom meta = m.at(0);
    std::int64_t prefix =
        meta.ContentSize() >= 8 && std::memcmp(FMoov.data() + meta.Content() + 4, "hdlr", 4) == 0 ? 0 : 4;
    // The padding takes up the change of the item list and of the Xtra atom.
    const std::int64_t room = FSize_ilst + FPadding - n - xtraGrowth;
    // A fresh 1024-byte padding is used when there is no free atom, no padding, fewer than 2 bytes
    // of room, or, with the option set, more room than MaxPaddingSize kilobytes; the moov then
    // changes size.
    bool rebuild = FOffset_free == 0 || FPadding == 0 || room < 2 ||
                   (WriteTagsOptions.OwervriteFileWithBigPadding &&
                    room > static_cast<std::int64_t>(WriteTagsOptions.MaxPaddingSize) * 1024);
    const std::int64_t padding = rebuild ? 1024 : room;
    TBytes metaExtra;
    auto metaChild = [&](const TAtom& a) -> TBytes {
      if (a.Offset == FOffset_ilst) {
        TBytes b = ilst;
        // With no free atom in the meta, the new one is placed right after the new ilst.
        if (FOffset_free == 0) Append(b, FreeAtom(padding));
        return b;
      }
      if (a.Offset == FOffset_free) return FreeAtom(padding);
      return keep(a);
    };
    TBytes newMetaAtom = RebuildContainer(FMoov, meta, prefix, metaChild, metaExtra);
    newUdta = RebuildContainer(
        FMoov, udta, 0,
        [&](const TAtom& a) { return a.Offset == FOffset_meta ? newMetaAtom : xtraOrKeep(a); }, udtaExtra);
  }
  // Only the udta is replaced; the moov's other children are copied unchanged.
  return RebuildContainer(
      FMoov, moov, 0, [&](const TAtom& a) { return a.Offset == FOffset_udta ? newUdta : keep(a); }, TBytes());
}

// Adds delta to every stco or co64 entry at or past insertionPoint, the old end of the moov, so
// that it follows the bytes moved after it. Example: a moov ending at 5032, a chunk at 5040 and
// delta 300 give 5340; a chunk at 40, before the moov, is kept.
void TMp4File::FixChunkOffsets(TBytes& moov, std::int64_t insertionPoint, std::int64_t delta) const {
  // The containers still to visit, with their depth: the walk keeps its own
  // list rather than recursing, and a nesting deeper than real files have is
  // refused before anything is written.
  struct TPending {
    TAtom Atom;
    int Depth;
  };
  std::vector<TPending> pending;
  TAtom m;
  m.Size = static_cast<std::int64_t>(moov.size());
  m.Header = 8;
  std::vector<TAtom> children;
  // moov here is the new buffer, whose header RebuildContainer always writes as 8 bytes.
  if (!ParseAtoms(moov, m.Content(), m.End(), children)) throw ETagError(u"Damaged movie atom.");
  for (const auto& c : children)
    if (SameType(c.Type, "trak")) pending.push_back({c, 1});
  while (!pending.empty()) {
    // The last container pushed is walked next, and children is reused for each.
    const TPending parent = pending.back();
    pending.pop_back();
    if (!ParseAtoms(moov, parent.Atom.Content(), parent.Atom.End(), children))
      throw ETagError(u"Damaged track atom: the chunk offsets can't be corrected.");
    for (const auto& c : children) {
      if (std::any_of(std::begin(kOffsetContainers), std::end(kOffsetContainers), [&](const char* t) { return SameType(c.Type, t); })) {
        if (parent.Depth >= kMaxMp4ContainerDepth)
          throw ETagError(u"Damaged track atom: its atoms nest more than " + IntToStr(kMaxMp4ContainerDepth) +
                          u" levels deep; the chunk offsets can't be corrected.");
        pending.push_back({c, parent.Depth + 1});
        continue;
      }
      const bool co64 = SameType(c.Type, "co64");
      if (!co64 && !SameType(c.Type, "stco")) continue;
      const std::int64_t width = co64 ? 8 : 4;
      // A table needs version, flags and an entry count; the count used comes from the atom size,
      // not from the count field.
      if (c.ContentSize() < 8) throw ETagError(u"Damaged chunk offset table.");
      const std::int64_t count = (c.ContentSize() - 8) / width;
      for (std::int64_t i = 0; i < count; ++i) {
        std::size_t at = static_cast<std::size_t>(c.Content() + 8 + i * width);
        std::uint64_t v = co64 ? BE64(moov.data() + at) : BE32(moov.data() + at);
        // Offsets before the insertion point lie before the moov and do not move.
        if (v < static_cast<std::uint64_t>(insertionPoint)) continue;
        std::int64_t nv = static_cast<std::int64_t>(v) + delta;
        // An stco entry must stay within 32 bits; a result beyond that, or below 0, throws before
        // any byte is written.
        if (nv < 0 || (!co64 && nv > 0xFFFFFFFFll)) throw ETagError(u"A chunk offset runs out of range.");
        PutBE(moov, at, static_cast<std::uint64_t>(nv), static_cast<int>(width));
      }
    }
  }
}

bool TMp4File::SaveToFile() {
  if (FFileName.empty()) return false;
  // A read-only load may hold covers as views into FMoov, and saving it is refused.
  if (FReadingOnly) throw ETagError(u"An MP4 file loaded for reading only cannot be saved.");
  std::int64_t xtraGrowth = 0;
  TBytes moov = BuildMoov(xtraGrowth);
  // delta is the change in moov size, and oldEnd is where the bytes after the old moov started.
  const std::int64_t delta = static_cast<std::int64_t>(moov.size()) - FSize_moov;
  const std::int64_t oldEnd = FOffset_moov + FSize_moov;

  // The file must still have the size and the first 16 moov bytes seen at load; otherwise the
  // saved offsets no longer apply.
  auto checkUnchanged = [&](TFile& f) {
    TBytes head(FMoov.size() < 16 ? FMoov.size() : 16);
    if (f.Size() != FFileSize) throw ETagError(u"The file was changed while it was being saved.");
    f.Seek(FOffset_moov, TSeekOrigin::Begin);
    f.ReadExact(head.data(), head.size());
    if (!std::equal(head.begin(), head.end(), FMoov.begin()))
      throw ETagError(u"The file was changed while it was being saved.");
  };

  // The following free atom absorbs the change when it keeps at least its 8-byte header or is used
  // up exactly. Example: free 100, delta 60: 40 bytes are left, and a free header of size 40
  // follows the moov. A delta of 95 leaves too little for a header and forces a rewrite.
  const bool intoFreeAfter =
      delta != 0 && FSize_free_after_moov > 0 && (delta <= FSize_free_after_moov - 8 || delta == FSize_free_after_moov);
  if (delta == 0 || intoFreeAfter) {
    // In place: the moov keeps its place, and the free atom after it (if
    // used) still ends where it ended.
    TBytes block = moov;
    if (intoFreeAfter && delta != FSize_free_after_moov) {
      const std::int64_t left = FSize_free_after_moov - delta;
      // When the moov shrinks, the zero bytes also cover the old moov's tail. Example: delta −50
      // with free 100 leaves 150, and a 58-byte block (header plus 50 zeros) follows the new moov.
      TBytes free(8 + static_cast<std::size_t>(delta < 0 ? std::min<std::int64_t>(-delta, left - 8) : 0), 0);
      PutBE(free, 0, static_cast<std::uint64_t>(left), 4);
      std::memcpy(free.data() + 4, "free", 4);
      Append(block, free);
    }
    TFile f = TFile::Open(FFileName, TFileMode::ReadWrite, TFileShare::Read);
    checkUnchanged(f);
    std::vector<TFilePatch> patches;
    patches.push_back({FOffset_moov, std::move(block)});
    WriteFileInPlace(f, FFileName, std::move(patches), f.Size());
    return true;
  }

  // Fragments hold offsets that this code does not adjust, so a fragmented file is only ever
  // written in place.
  if (FFragmented)
    throw ETagError(FormatText(u"The tag of this fragmented MP4 file doesn't fit into its padding; the file "
                               u"can't be rewritten without breaking its fragments: %s",
                               {FileNameText(FFileName)}));
  // The offsets are fixed before the file is touched, so an offset out of range throws while the
  // file is unchanged.
  FixChunkOffsets(moov, oldEnd, delta);
  // The new file is the bytes before the moov, then the new moov, then everything after the old
  // moov.
  RewriteFileThroughTemp(FFileName, [&](TFile& oldContent, TFile& newFile) {
    checkUnchanged(oldContent);
    oldContent.Seek(0, TSeekOrigin::Begin);
    newFile.CopyFrom(oldContent, FOffset_moov);
    newFile.Write(moov.data(), moov.size());
    oldContent.Seek(oldEnd, TSeekOrigin::Begin);
    newFile.CopyFrom(oldContent, FFileSize - oldEnd);
  });
  return true;
}

}  // namespace quillora
