/*
 * Holds a Vorbis comment list as ordered name and value fields, parses it from and builds it into
 * the little-endian, length-prefixed layout, and maps it to and from the tag data record. Names
 * match trimmed and ignoring ASCII case; a key held by several fields reads as their values joined
 * by "/" and is replaced as a whole, except the picture key under the picture rule, which acts on
 * its first field only. The read and write of the record also handle other taggers' keys, three
 * forms of rating and number/total pairs. Covers are read and written either as a base64 FLAC
 * picture block or as base64 image bytes with a MIME type.
 */
#include "vtnVorbisComments.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnRounding.h"
#include "vtnScratchBytes.h"

namespace quillora {

namespace {

constexpr char16_t kPictureKey[] = u"METADATA_BLOCK_PICTURE";

// Every length in the comment list is a 4-byte field, so a size above 32 bits throws instead of
// being truncated.
std::uint32_t CheckedU32(std::size_t n, const char* what) {
  if (n > 0xFFFFFFFFu) throw ETagError(U16(std::string(what) + " is too long to be written"));
  return static_cast<std::uint32_t>(n);
}

// Field names compare trimmed and ignoring the case of ASCII letters. This
// runs for every field on every lookup, so it allocates nothing.
template <class View>
View TrimmedView(View text) {
  // Works for both byte and UTF-16 views; a byte of 0x80 or more is a negative char and converts
  // to a large value, so it never counts as blank.
  auto blank = [](auto c) { return static_cast<std::uint32_t>(c) <= 32; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool NameMatches(const std::string& name, std::u16string_view key) {
  const std::string_view n = TrimmedView(std::string_view(name));
  const std::u16string_view k = TrimmedView(key);
  // Lengths are compared after trimming, so " title " matches "TITLE".
  if (n.size() != k.size()) return false;
  // Only a to z are folded; any other code is compared by value, so a Latin-1 byte of the name
  // matches the UTF-16 unit of the same value.
  auto upper = [](std::uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  for (std::size_t i = 0; i < n.size(); ++i)
    if (upper(static_cast<unsigned char>(n[i])) != upper(k[i])) return false;
  return true;
}

}  // namespace

// Only digits, signs and a dot are accepted; "3 stars" gives 0 at once.
double ParseRating(const std::u16string& text) {
  std::string s = Utf16ToLatin1(Trim(text));
  if (s.empty()) return 0;
  for (char c : s)
    if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) return 0;
  const char* b = s.data();
  // from_chars rejects a leading plus, so it is skipped: "+2" gives 2.
  if (*b == '+') ++b;
  double v = 0;
  // The fixed format admits no exponent, so "1e2" fails and gives 0.
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), v, std::chars_format::fixed);
  // The whole text must be consumed: "1.2.3" stops after "1.2" and gives 0; an out-of-range or
  // infinite value also gives 0.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

namespace {

// True only when the text after the first slash is a positive integer: "3/12" yes, "3/" and "3/0"
// no.
bool HasNumberAfterSlash(std::u16string_view s) {
  const auto p = s.find(u'/');
  if (p == std::u16string_view::npos) return false;
  return StrToIntDef(Trim(s.substr(p + 1)), 0) > 0;
}

std::u16string NumberBeforeSlash(std::u16string_view s) {
  const auto p = s.find(u'/');
  // Without a slash the text is returned untrimmed.
  return p == std::u16string_view::npos ? std::u16string(s) : Trim(s.substr(0, p));
}

std::u16string NumberAfterSlash(std::u16string_view s) {
  const auto p = s.find(u'/');
  return p == std::u16string_view::npos ? std::u16string() : Trim(s.substr(p + 1));
}

// The number keeps its own total when it has one; otherwise the total from totalKey, or else from
// otherTotalKey, is appended after a slash. TRACKNUMBER "3" with TOTALTRACKS "12" gives "3/12";
// "3/10" stays "3/10"; an empty number with a total of 12 gives "/12".
std::u16string NumberWithTotal(const TVorbisComments& c, std::u16string_view numberKey, std::u16string_view totalKey,
                               std::u16string_view otherTotalKey) {
  std::u16string number = TrimRight(c.GetStringAttributeByID(numberKey));
  std::u16string total = c.GetStringAttributeByID(totalKey);
  if (Trim(total).empty()) total = c.GetStringAttributeByID(otherTotalKey);
  if (!HasNumberAfterSlash(number) && !Trim(total).empty()) {
    number.push_back(u'/');
    number.append(TrimRight(total));
  }
  return number;
}

// Keys that other taggers use for a field that has a key of its own here.
// A load reads them, in this order, only where the field's own key gives
// nothing; a save keeps every one the comments hold in step with the field
// (a new value, or gone when the field is cleared), so that the comments
// never show two values for one field.
struct TOtherKeys {
  // The writable accessor serves the load, which fills the field; the const one serves the save,
  // which reads it.
  std::u16string& (*Writable)(TFileTagData&);
  const std::u16string& (*Field)(const TFileTagData&);
  std::array<const char16_t*, 3> Keys;
};

// Keys left out of the argument list are null pointers, which both loops over the table skip.
#define QUILLORA_OTHER(member, ...)                                                                \
  TOtherKeys {                                                                                     \
    [](TFileTagData& d) -> std::u16string& { return d.member; },                                   \
        [](const TFileTagData& d) -> const std::u16string& { return d.member; }, { __VA_ARGS__ } \
  }

// Within one entry, the order of the keys is the order in which a load tries them.
const TOtherKeys kOtherKeys[] = {
    QUILLORA_OTHER(Comment, u"DESCRIPTION"),  // ffmpeg and the Vorbis comment field list
    QUILLORA_OTHER(Year, u"YEAR"),
    QUILLORA_OTHER(EncodedBy, u"ENCODED_BY", u"ENCODED-BY"),
    QUILLORA_OTHER(LabelTitle, u"PUBLISHER", u"LABEL", u"ORGANIZATION"),  // ours of the two is skipped
    QUILLORA_OTHER(Lyrics, u"UNSYNCEDLYRICS", u"UNSYNCED LYRICS"),
    QUILLORA_OTHER(CatalogNr, u"CATALOGNUMBER"),
    QUILLORA_OTHER(InitialKey, u"KEY"),
    QUILLORA_OTHER(RemixedBy, u"REMIXER"),
};

#undef QUILLORA_OTHER

constexpr char16_t kOtherTrackTotal[] = u"TOTALTRACKS";
constexpr char16_t kOtherDiscTotal[] = u"TOTALDISCS";
// A rating of 0 to 1 (five stars are 1).
constexpr char16_t kFractionRating[] = u"FMPS_RATING";

// The label key this code writes under is left out of the other-key loops, so it is never handled
// as a second key of its own field.
std::u16string_view OurLabelKey() { return WriteTagsOptions.MapLabelFrameToLABEL ? u"LABEL" : u"ORGANIZATION"; }

// The key gets the value when the comments hold it and it shows another one.
void KeepOtherKeyInStep(TVorbisComments& c, std::u16string_view key, std::u16string_view value) {
  // Only a key already holding a non-blank value is touched, and only when the right-trimmed
  // values differ; an empty value leaves a blank field, which Build drops.
  if (c.HasNonBlank(key) && TrimRight(c.GetStringAttributeByID(key)) != TrimRight(value))
    c.SetStringAttributeByID(key, value);
}

}  // namespace

// --- ratings -----------------------------------------------------------------

int RatingToStars(double v) {
  // NaN, zero, negatives and values above 100 give 0. Up to 5 the value is read as stars, rounded
  // half even after adding 0.2: 2.3 gives 2, 2.4 gives 3, and 0.3 gives 0.
  if (!(v > 0) || v > 100) return 0;
  if (v <= 5) return static_cast<int>(RoundHalfEven(v + 0.2));
  // Above 5 the value is read as a percentage with at least one star: 50 gives 2.5, which lround
  // takes to 3, and 6 gives 1.
  return std::max(1, static_cast<int>(std::lround(v / 20)));
}

// 0.5 times 5 is 2.5, which gives 3 stars; any value in (0, 1] gives at least 1, so 0.05 gives 1.
int FractionToStars(double v) { return v > 0 && v <= 1 ? std::max(1, static_cast<int>(std::lround(v * 5))) : 0; }

std::u16string StarsToFraction(int stars) {
  static constexpr const char16_t* kFractions[] = {u"", u"0.2", u"0.4", u"0.6", u"0.8", u"1"};
  // Counts outside 0 to 5 give an empty text, as 0 does.
  return stars >= 0 && stars <= 5 ? kFractions[stars] : u"";
}

// --- comment list ----------------------------------------------------------

namespace {

// A value is blank when it holds only characters up to the space; in UTF-8
// those are single bytes, and every other byte belongs to another character.
bool IsBlankValue(const TOGGTagField& f) {
  // A raw field holds UTF-8 bytes, so it is checked byte by byte instead of as decoded text.
  if (!f.IsRaw) return IsBlank(f.FieldContents);
  return std::all_of(f.Raw.begin(), f.Raw.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

}  // namespace

bool TVorbisComments::HasNonBlank(std::u16string_view key) const {
  // Under the picture rule only the first picture field counts: if it is blank the answer is
  // false, whatever the later ones hold.
  const bool firstOnly = FOggPictureRule && SameTextAscii(Trim(key), kPictureKey);
  for (const auto& f : Fields) {
    if (!NameMatches(f.FieldName, key)) continue;
    if (!IsBlankValue(f)) return true;
    if (firstOnly) return false;
  }
  return false;
}

// The first field with the name, blank or not.
const TOGGTagField* TVorbisComments::FirstFieldOf(std::u16string_view key) const {
  for (const auto& f : Fields)
    if (NameMatches(f.FieldName, key)) return &f;
  return nullptr;
}

std::u16string TVorbisComments::GetStringAttributeByID(std::u16string_view key) const {
  const bool firstOnly = FOggPictureRule && SameTextAscii(Trim(key), kPictureKey);
  std::u16string result;
  bool any = false;
  for (const auto& f : Fields) {
    if (!NameMatches(f.FieldName, key)) continue;
    // Several matching fields read as one text: ARTIST "A" and ARTIST "B" give "A/B".
    if (any) result += u"/";
    result += f.IsRaw ? Utf8ToUtf16(f.Raw) : f.FieldContents;
    any = true;
    if (firstOnly) break;
  }
  return result;
}

void TVorbisComments::SetStringAttributeByID(std::u16string_view key, std::u16string_view text) {
  // Under the picture rule the first match is rewritten where it stands, keeping its position, and
  // any later picture fields stay; the name takes the key untrimmed.
  if (FOggPictureRule && SameTextAscii(Trim(key), kPictureKey)) {
    for (auto& f : Fields)
      if (NameMatches(f.FieldName, key)) {
        f.FieldName = Utf16ToLatin1(key);
        f.FieldContents = std::u16string(text);
        f.Raw = {};
        f.IsRaw = false;
        return;
      }
    Fields.push_back({Utf16ToLatin1(key), std::u16string(text)});
    return;
  }
  // Every other key drops all of its fields and gets one new field at the end with the trimmed
  // name, so a set moves the field to the end; an empty text still adds a field, which Build then
  // skips.
  std::erase_if(Fields, [&](const TOGGTagField& f) { return NameMatches(f.FieldName, key); });
  Fields.push_back({Utf16ToLatin1(Trim(key)), std::u16string(text)});
}

void TVorbisComments::Parse(TByteReader& reader, bool picturesInPlace) {
  const std::uint32_t vendorLength = reader.U32LE();
  const std::uint8_t* vendor = reader.Take(vendorLength);
  Vendor.assign(reinterpret_cast<const char*>(vendor), vendorLength);
  const std::uint32_t count = reader.U32LE();
  // Each comment needs at least its 4-byte length: a count beyond that is damage.
  if (count > reader.Remaining() / 4) throw ETagError(u"Comment count runs past the end of the data");
  if (count > kMaxVorbisComments)
    throw ETagError(u"The comment list holds " + IntToStr(count) + u" comments, more than " +
                    IntToStr(static_cast<long long>(kMaxVorbisComments)) + u"; it is taken for damage");
  // Fields are cleared only after the count passes both checks, so a refused list leaves the old
  // fields; the vendor has already been replaced.
  Fields.clear();
  Fields.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t length = reader.U32LE();
    const char* text = reinterpret_cast<const char*>(reader.Take(length));
    const std::string_view comment(text, length);
    const auto eq = comment.find('=');
    // A comment with no '=' is kept with an empty name and the whole text as its value, where no
    // lookup by a non-blank key finds it.
    if (eq == std::string_view::npos) {
      Fields.push_back({std::string(), Utf8ToUtf16(comment)});
      continue;
    }
    std::string name(comment.substr(0, eq));
    const std::string_view value = comment.substr(eq + 1);
    // Picture text is kept as its undecoded UTF-8 bytes instead of a UTF-16 copy, since a cover
    // comment can be megabytes.
    if (picturesInPlace && (NameMatches(name, kPictureKey) || NameMatches(name, u"COVERART")))
      Fields.push_back(TOGGTagField::InPlace(std::move(name), value));
    else
      Fields.push_back({std::move(name), Utf8ToUtf16(value)});
  }
}

TBytes TVorbisComments::Build() const {
  std::vector<std::string> written;
  // The 8 bytes are the vendor length and the comment count. A 10-byte vendor and one field
  // "TITLE=Hi" give 8 + 10 + 4 + 8 = 30 bytes.
  std::size_t total = 8 + Vendor.size();
  for (const auto& f : Fields) {
    // A blank field is left out, so clearing a value removes its key from the written list.
    if (IsBlankValue(f)) continue;
    written.push_back(f.FieldName + "=" + (f.IsRaw ? std::string(f.Raw) : Utf16ToUtf8(f.FieldContents)));
    total += 4 + written.back().size();
  }
  // A list the load would refuse is not written.
  if (written.size() > kMaxVorbisComments)
    throw ETagError(u"The comment list would hold more than " + IntToStr(static_cast<long long>(kMaxVorbisComments)) +
                    u" comments");
  // The buffer has exactly the size counted above, and the writes below fill it in order.
  TBytes out(total);
  std::size_t pos = 0;
  auto put = [&](const void* data, std::size_t size) {
    // memcpy is skipped for a size of 0, where the data pointer of an empty string may be null.
    if (size) std::memcpy(out.data() + pos, data, size);
    pos += size;
  };
  auto putLength = [&](std::size_t n, const char* what) {
    std::uint8_t le[4];
    PutLE(le, CheckedU32(n, what), 4);
    put(le, 4);
  };
  putLength(Vendor.size(), "Vendor string");
  put(Vendor.data(), Vendor.size());
  putLength(written.size(), "Comment list");
  for (const auto& w : written) {
    putLength(w.size(), "Comment");
    put(w.data(), w.size());
  }
  return out;
}

// --- ID3v2 probe and PICTURE structure --------------------------------------

std::int64_t GetID3v2Size(const std::uint8_t* h, std::size_t size) {
  // The 10-byte ID3v2 header plus the synchsafe size at bytes 6 to 9; fewer than 10 bytes or no
  // "ID3" gives 0.
  if (size < 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return 0;
  return 10 + std::int64_t{SyncSafe32(h + 6)};
}

std::int64_t GetID3v2Size(TFile& file) {
  std::uint8_t h[10];
  // Reads from the file's current position.
  const std::size_t n = file.Read(h, sizeof h);
  return GetID3v2Size(h, n);
}

namespace {

// The image of a picture block: where it starts in the block, and its size.
std::pair<const std::uint8_t*, std::uint32_t> FlacPictureData(const std::uint8_t* body, std::size_t size) {
  // FLAC picture blocks are big-endian: type, MIME type and description each with a 4-byte length,
  // 16 bytes of dimensions, then the image length and the image.
  TByteReader r(body, size, "Picture block");
  r.Skip(4);
  r.Skip(r.U32BE());  // MIME type
  r.Skip(r.U32BE());  // description
  r.Skip(16);         // width, height, depth, indexed colours
  const std::uint32_t dataLength = r.U32BE();
  return {r.Take(dataLength), dataLength};
}

// The image of the picture block at block, moved to its start; its size.
std::size_t MoveFlacPictureDataTo(std::uint8_t* block, std::size_t size) {
  const auto [data, dataLength] = FlacPictureData(block, size);
  // Source and target lie in the same buffer and overlap, so memmove is needed; the image lies
  // after the block's header, so it moves towards the start.
  std::memmove(block, data, dataLength);
  return dataLength;
}

}  // namespace

void ExtractFlacPictureData(const std::uint8_t* body, std::size_t size, TBytes& output) {
  const auto [data, dataLength] = FlacPictureData(body, size);
  output.insert(output.end(), data, data + dataLength);
}

bool FlacPictureIsEmpty(const TBytes& body) {
  const std::uint64_t header =
      FlacPictureHeaderLength(body.size(), [&](std::uint64_t at) { return BE32(body.data() + at); });
  // A body at least as long as the header with 0 in its last 32-bit value counts as empty; a
  // shorter body does not.
  return body.size() >= header && BE32(body.data() + header - 4) == 0;
}

std::int64_t FlacPictureType(const TBytes& body) {
  // Fewer than 4 bytes give -1; otherwise the first big-endian word is the picture type.
  if (body.size() < 4) return -1;
  return BE32(body.data());
}

TBytes BuildFlacPictureBlock(const TBytes& image) {
  const std::string mime = Utf16ToLatin1(GetCoverImageMimeType(image));
  std::uint32_t width = 0, height = 0;
  GetCoverImageSize(image, GetCoverImageType(image), width, height);
  TBytes out;
  out.reserve(image.size() + 64);
  // Type 3, the front cover in the FLAC picture types, with an empty description, a fixed depth of
  // 24 and no indexed colours.
  AppendBE(out, 3, 4);
  AppendBE(out, mime.size(), 4);
  out.insert(out.end(), mime.begin(), mime.end());
  AppendBE(out, 0, 4);
  AppendBE(out, width, 4);
  AppendBE(out, height, 4);
  AppendBE(out, 24, 4);
  AppendBE(out, 0, 4);
  // The image length must fit in 32 bits or the build throws.
  AppendBE(out, CheckedU32(image.size(), "Cover image"), 4);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

// --- the key table ---------------------------------------------------------

void ReadVorbisCommentsIntoTagData(const TVorbisComments& c, TFileTagData& d) {
  // Values are trimmed on the right; a fallback fills a field only while it is still blank and
  // only with a non-blank value.
  auto get = [&](std::u16string_view key) { return TrimRight(c.GetStringAttributeByID(key)); };
  auto fallback = [&](std::u16string& field, std::u16string_view key) {
    if (!IsBlank(field)) return;
    std::u16string v = get(key);
    if (!IsBlank(v)) field = v;
  };

  // Only a value that reads as the integer 1 marks a compilation.
  d.PartOfACompilation = StrToIntDef(Trim(c.GetStringAttributeByID(u"COMPILATION")), 0) == 1;
  d.Title = get(u"TITLE");
  d.Artist = get(u"ARTIST");
  d.Album = get(u"ALBUM");
  d.Year = get(u"DATE");
  d.Genre = get(u"GENRE");
  d.Comment = get(u"COMMENT");
  d.Composer = get(u"COMPOSER");
  d.OrigArtist = get(u"ORIGINALARTIST");
  fallback(d.OrigArtist, u"ORIGARTIST");
  d.Copyright = get(u"COPYRIGHT");
  d.URL = get(u"URL");
  fallback(d.URL, u"CONTACT");
  fallback(d.URL, u"LINK");
  d.EncodedBy = get(u"ENCODEDBY");
  fallback(d.EncodedBy, u"ENCODED");
  d.TrackNr = NumberWithTotal(c, u"TRACKNUMBER", u"TRACKTOTAL", kOtherTrackTotal);
  d.BPM = get(u"BPM");
  d.Lyrics = get(u"LYRICS");

  // Stars come from RATING as stars or a percentage, then from H2_RATING as an integer, then from
  // FMPS_RATING as a fraction, each only while the rating is still 0.
  d.Rating = RatingToStars(ParseRating(c.GetStringAttributeByID(u"RATING")));
  if (!c.GetStringAttributeByID(u"H2_RATING").empty() && d.Rating == 0)
    d.Rating = StrToIntDef(Trim(c.GetStringAttributeByID(u"H2_RATING")), 0);
  if (d.Rating == 0) d.Rating = FractionToStars(ParseRating(c.GetStringAttributeByID(kFractionRating)));

  d.Mood = get(u"MOOD");
  d.DiscNr = NumberWithTotal(c, u"DISCNUMBER", u"DISCTOTAL", kOtherDiscTotal);
  // The option picks which of the two album artist keys is read first; the other, then ENSEMBLE,
  // fill in when it is blank.
  if (WriteTagsOptions.MapAlbumArtistFrameTo1) {
    d.AlbumArtist = get(u"ALBUMARTIST");
    fallback(d.AlbumArtist, u"ALBUM ARTIST");
  } else {
    d.AlbumArtist = get(u"ALBUM ARTIST");
    fallback(d.AlbumArtist, u"ALBUMARTIST");
  }
  fallback(d.AlbumArtist, u"ENSEMBLE");
  d.Conductor = get(u"CONDUCTOR");
  d.Lyricist = get(u"LYRICIST");
  d.OrigLyricist = get(u"ORIGINALLYRICIST");
  d.FilePage = get(u"AUDIOFILEURL");
  d.ArtistPage = get(u"AUTHORURL");
  d.SourcePage = get(u"AUDIOSOURCEURL");
  d.RadioName = get(u"RADIOSTATIONNAME");
  d.RadioPage = get(u"RADIOSTATIONURL");
  d.BuyPage = get(u"BUYCDURL");
  // ISRC, LABELNO and INITIALKEY are trimmed at both ends, not only on the right.
  d.ISRC = Trim(c.GetStringAttributeByID(u"ISRC"));
  d.LabelTitle = get(WriteTagsOptions.MapLabelFrameToLABEL ? u"LABEL" : u"ORGANIZATION");
  d.CatalogNr = Trim(c.GetStringAttributeByID(u"LABELNO"));
  d.InitialKey = Trim(c.GetStringAttributeByID(u"INITIALKEY"));
  d.RemixedBy = get(u"VERSION");
  d.Grouping = get(u"GROUPING");
  d.Subtitle = get(u"SUBTITLE");
  d.ReleaseTime = get(u"RELEASETIME");
  // Any non-empty value, even "0", marks a podcast.
  d.Podcast = !c.GetStringAttributeByID(u"ITUNESPODCAST").empty();
  d.PodcastCategory = get(u"ITUNESPODCASTCATEGORY");
  d.PodcastDescription = get(u"ITUNESPODCASTDESC");
  d.PodcastID = get(u"ITUNESPODCASTID");
  d.PodcastURL = get(u"ITUNESPODCASTURL");
  d.VideoKind = StrToIntDef(Trim(c.GetStringAttributeByID(u"VIDEOKIND")), 0);
  d.ShowTitle = get(u"SHOW");
  d.EpisodeID = get(u"EPISODEID");
  d.SeasonNumber = KeepDigits(c.GetStringAttributeByID(u"SEASONNUMBER"));
  d.EpisodeNumber = KeepDigits(c.GetStringAttributeByID(u"EPISODENUMBER"));
  d.Sorting.Title = get(u"TITLESORT");
  d.Sorting.Artist = get(u"ARTISTSORT");
  d.Sorting.AlbumArtist = get(u"ALBUMARTISTSORT");
  d.Sorting.Album = get(u"ALBUMSORT");
  d.Sorting.Composer = get(u"COMPOSERSORT");
  d.Sorting.Show = get(u"SHOWSORT");

  // Other taggers' keys fill only fields still blank after their own keys, in table order: with
  // the LABEL option on, the label is tried from LABEL, then PUBLISHER, then ORGANIZATION.
  for (const auto& other : kOtherKeys) {
    std::u16string& field = other.Writable(d);
    for (const char16_t* key : other.Keys)
      if (key != nullptr && key != OurLabelKey()) fallback(field, key);
  }
  // These are read trimmed at both ends from their own keys; a value from
  // another key is no different (a save writes it under the own key).
  d.CatalogNr = Trim(d.CatalogNr);
  d.InitialKey = Trim(d.InitialKey);
}

void WriteTagDataIntoVorbisComments(const TFileTagData& d, TVorbisComments& c) {
  // An own key is always set; a blank value leaves a field that Build skips, so the key disappears
  // from the file.
  auto set = [&](std::u16string_view key, std::u16string_view value) { c.SetStringAttributeByID(key, value); };
  auto setIfHeld = [&](std::u16string_view key, std::u16string_view value) {
    if (c.HasNonBlank(key)) set(key, value);
  };

  set(u"COMPILATION", d.PartOfACompilation ? u"1" : u"");
  set(u"TITLE", d.Title);
  set(u"ARTIST", d.Artist);
  set(u"ALBUM", d.Album);
  set(u"DATE", d.Year);
  set(u"GENRE", d.Genre);
  set(u"COMMENT", d.Comment);
  set(u"COMPOSER", d.Composer);
  set(u"ORIGINALARTIST", d.OrigArtist);
  set(u"COPYRIGHT", d.Copyright);
  set(u"URL", d.URL);
  set(u"ENCODEDBY", d.EncodedBy);
  // With the option on, "3/12" goes to TRACKNUMBER "3" and TRACKTOTAL "12"; otherwise TRACKNUMBER
  // holds "3/12" and the total keys are cleared.
  if (WriteTagsOptions.SaveVorbisTrackDiscTotalsToItOwnFrames) {
    set(u"TRACKNUMBER", NumberBeforeSlash(d.TrackNr));
    set(u"TRACKTOTAL", NumberAfterSlash(d.TrackNr));
    set(u"DISCNUMBER", NumberBeforeSlash(d.DiscNr));
    set(u"DISCTOTAL", NumberAfterSlash(d.DiscNr));
  } else {
    set(u"TRACKNUMBER", d.TrackNr);
    set(u"DISCNUMBER", d.DiscNr);
    set(u"TRACKTOTAL", u"");
    set(u"DISCTOTAL", u"");
  }
  set(u"BPM", d.BPM);
  set(u"LYRICS", d.Lyrics);
  set(u"VERSION", d.RemixedBy);
  set(u"GROUPING", d.Grouping);
  set(u"SUBTITLE", d.Subtitle);
  set(u"RELEASETIME", d.ReleaseTime);
  set(u"ITUNESPODCAST", d.Podcast ? u"1" : u"");
  set(u"ITUNESPODCASTCATEGORY", d.PodcastCategory);
  set(u"ITUNESPODCASTDESC", d.PodcastDescription);
  set(u"ITUNESPODCASTID", d.PodcastID);
  set(u"ITUNESPODCASTURL", d.PodcastURL);
  set(u"VIDEOKIND", d.VideoKind != 0 ? IntToStr(d.VideoKind) : u"");
  set(u"SHOW", d.ShowTitle);
  set(u"EPISODEID", d.EpisodeID);
  set(u"SEASONNUMBER", KeepDigits(d.SeasonNumber));
  set(u"EPISODENUMBER", KeepDigits(d.EpisodeNumber));
  // These older keys are rewritten only when the comments already hold a non-blank value under
  // them.
  setIfHeld(u"ENCODED", d.EncodedBy);
  setIfHeld(u"CONTACT", d.URL);
  setIfHeld(u"LINK", d.URL);
  set(u"ORIGARTIST", d.OrigArtist);
  // RATING is written as a star count; H2_RATING is rewritten only when the comments already hold
  // it.
  const std::u16string rating = d.Rating != 0 ? IntToStr(d.Rating) : u"";
  set(u"RATING", rating);
  if (!c.GetStringAttributeByID(u"H2_RATING").empty()) set(u"H2_RATING", rating);
  set(u"MOOD", d.Mood);
  if (WriteTagsOptions.MapAlbumArtistFrameTo1) {
    set(u"ALBUMARTIST", d.AlbumArtist);
    setIfHeld(u"ALBUM ARTIST", d.AlbumArtist);
  } else {
    set(u"ALBUM ARTIST", d.AlbumArtist);
    setIfHeld(u"ALBUMARTIST", d.AlbumArtist);
  }
  set(u"CONDUCTOR", d.Conductor);
  set(u"LYRICIST", d.Lyricist);
  set(u"ORIGINALLYRICIST", d.OrigLyricist);
  set(u"AUDIOFILEURL", d.FilePage);
  set(u"AUTHORURL", d.ArtistPage);
  set(u"AUDIOSOURCEURL", d.SourcePage);
  set(u"RADIOSTATIONNAME", d.RadioName);
  set(u"RADIOSTATIONURL", d.RadioPage);
  set(u"BUYCDURL", d.BuyPage);
  set(u"ISRC", d.ISRC);
  set(WriteTagsOptions.MapLabelFrameToLABEL ? u"LABEL" : u"ORGANIZATION", d.LabelTitle);
  set(u"LABELNO", d.CatalogNr);
  set(u"INITIALKEY", d.InitialKey);
  set(u"TITLESORT", d.Sorting.Title);
  set(u"ARTISTSORT", d.Sorting.Artist);
  set(u"ALBUMARTISTSORT", d.Sorting.AlbumArtist);
  set(u"ALBUMSORT", d.Sorting.Album);
  set(u"COMPOSERSORT", d.Sorting.Composer);
  set(u"SHOWSORT", d.Sorting.Show);

  // Other taggers' keys follow the fields they were read into.
  for (const auto& other : kOtherKeys)
    for (const char16_t* key : other.Keys)
      if (key != nullptr && key != OurLabelKey()) KeepOtherKeyInStep(c, key, other.Field(d));
  // The other total keys and FMPS_RATING follow the fields only where they are already held: 4
  // stars give "0.8".
  KeepOtherKeyInStep(c, kOtherTrackTotal, NumberAfterSlash(d.TrackNr));
  KeepOtherKeyInStep(c, kOtherDiscTotal, NumberAfterSlash(d.DiscNr));
  KeepOtherKeyInStep(c, kFractionRating, StarsToFraction(d.Rating));
}

// --- Ogg family covers ---------------------------------------------------------

bool HasOldStyleOggCover(const TVorbisComments& c) {
  // The older style needs both the MIME type and the image text to be non-blank.
  return c.HasNonBlank(u"COVERARTMIME") && c.HasNonBlank(u"COVERART");
}

bool HasNewStyleOggCover(const TVorbisComments& c) { return c.HasNonBlank(kPictureKey); }

namespace {

// Which style loading shows when both may be present.
bool ShowsNewStyle(bool oldStyle, bool newStyle) {
  // With the option on, the new style shows whenever it is present; with it off, only when there
  // is no old-style cover, so an old-style cover wins when both are there.
  return (WriteTagsOptions.UseNewStandardOggCoverArt && newStyle) ||
         (!WriteTagsOptions.UseNewStandardOggCoverArt && !oldStyle);
}

}  // namespace

bool ReadOggCover(const TVorbisComments& c, TBytes* coverStream) {
  const bool oldStyle = HasOldStyleOggCover(c), newStyle = HasNewStyleOggCover(c);
  // Without a cover the result is false; a null buffer only asks whether one exists.
  if (!oldStyle && !newStyle) return false;
  if (!coverStream) return true;
  if (ShowsNewStyle(oldStyle, newStyle)) {
    // Decoded straight from the comment's text into the caller's buffer,
    // where the image is then moved to the front: the text of a large
    // cover is megabytes, and the cover is held once.
    const TOGGTagField* field = c.FirstFieldOf(kPictureKey);
    if (!field) return false;
    TBytes& out = *coverStream;
    // The image is appended after the buffer's current bytes: it is sized to the largest possible
    // decoded length, decoded there, the image moved to the start and the rest cut off.
    const std::size_t start = out.size();
    try {
      const std::size_t textSize = field->IsRaw ? field->Raw.size() : field->FieldContents.size();
      out.resize(start + Base64DecodedMax(textSize));
      const std::size_t size = field->IsRaw ? Base64DecodeTo(field->Raw, out.data() + start)
                                            : Base64DecodeTo(field->FieldContents, out.data() + start);
      const std::size_t imageSize = MoveFlacPictureDataTo(out.data() + start, size);
      out.resize(start + imageSize);
    } catch (...) {
      // On any error the buffer is cut back to its old length before the error is passed on.
      out.resize(start);
      throw;
    }
  } else {
    // The old style holds the image bytes themselves in base64, with no picture block around them.
    const TBytes image = Base64Decode(Utf16ToLatin1(c.GetStringAttributeByID(u"COVERART")));
    coverStream->insert(coverStream->end(), image.begin(), image.end());
  }
  return true;
}

void WriteOggCover(TVorbisComments& c, const TBytes* coverStream) {
  // Without a new image every picture stays as it is: neither its type nor
  // its style changes on an ordinary save.
  if (!coverStream) return;
  // An empty buffer clears the cover; with the option on the image is written as a FLAC picture
  // block and the old-style keys are cleared, otherwise the reverse.
  if (WriteTagsOptions.UseNewStandardOggCoverArt) {
    c.SetStringAttributeByID(kPictureKey,
                             coverStream->empty() ? std::u16string()
                                                  : Latin1ToUtf16(Base64Encode(BuildFlacPictureBlock(*coverStream))));
    c.SetStringAttributeByID(u"COVERART", u"");
    c.SetStringAttributeByID(u"COVERARTMIME", u"");
  } else {
    if (coverStream->empty()) {
      c.SetStringAttributeByID(u"COVERARTMIME", u"");
      c.SetStringAttributeByID(u"COVERART", u"");
    } else {
      c.SetStringAttributeByID(u"COVERARTMIME", GetCoverImageMimeType(*coverStream));
      c.SetStringAttributeByID(u"COVERART", Latin1ToUtf16(Base64Encode(*coverStream)));
    }
    c.SetStringAttributeByID(kPictureKey, u"");
  }
}

}  // namespace quillora
