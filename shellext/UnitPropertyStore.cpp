/*
 * Maps a fixed table of shell property keys (a format-id GUID plus a property id) onto fields of
 * the tag record, and converts values between the record and the tagged TPropValue in both
 * directions. A key is found by a linear search of kTable. The row index then picks, through a
 * switch, either a special numeric or flag conversion or a text field reached through TextField.
 * TPropertyStoreCore holds one file's record and a loaded flag. Initialize must succeed before
 * SetValue or Commit do anything, while GetValue reads whatever the record holds. SetValue only
 * edits the record in memory; Commit saves the whole record to the file.
 */
#include "UnitPropertyStore.h"

#include <algorithm>
#include <limits>

#include "vtnMusicFilesLibrary.h"

namespace quillora::shellext {

// Each factory sets Kind together with the one payload field that Kind selects; the other payload
// fields keep their defaults.
TPropValue TPropValue::String(std::u16string s) {
  TPropValue v;
  v.Kind = TPropKind::LPWStr;
  v.Text = std::move(s);
  return v;
}
TPropValue TPropValue::Strings(std::vector<std::u16string> s) {
  TPropValue v;
  v.Kind = TPropKind::LPWStrVector;
  v.Texts = std::move(s);
  return v;
}
TPropValue TPropValue::Number(std::uint32_t n) {
  TPropValue v;
  v.Kind = TPropKind::UI4;
  v.UI4 = n;
  return v;
}
TPropValue TPropValue::Number64(std::uint64_t n) {
  TPropValue v;
  v.Kind = TPropKind::UI8;
  v.UI8 = n;
  return v;
}
TPropValue TPropValue::Flag(bool b) {
  TPropValue v;
  v.Kind = TPropKind::Bool;
  v.Bool = b;
  return v;
}

// The switch covers every enumerator, so "?" is reached only for a value outside the enum, such as
// one cast from an integer.
const char* PropKindName(TPropKind kind) {
  switch (kind) {
    case TPropKind::Empty: return "VT_EMPTY";
    case TPropKind::LPWStr: return "VT_LPWSTR";
    case TPropKind::LPWStrVector: return "VT_VECTOR|VT_LPWSTR";
    case TPropKind::UI4: return "VT_UI4";
    case TPropKind::UI8: return "VT_UI8";
    case TPropKind::Bool: return "VT_BOOL";
  }
  return "?";
}

// These format ids are shared with the header; each table key pairs one of them, or a local set
// below, with a property id.
const TGuid FMTID_MUSIC = {0x56A3372E, 0xCE9C, 0x11D2, {0x9F, 0x0E, 0x00, 0x60, 0x97, 0xC6, 0x86, 0xF6}};
const TGuid FMTID_MediaFileSummaryInformation = {0x64440492, 0x4C8B, 0x11D1,
                                                 {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};
const TGuid FMTID_SummaryInformation = {0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
const TGuid FMTID_AudioSummaryInformation = {0x64440490, 0x4C8B, 0x11D1,
                                             {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};

namespace {

// Format ids used by single rows only; keys compare the GUID and the pid exactly through
// TPropKey::operator==.
const TGuid kCompilationSet = {0xC449D5CB, 0x9EA4, 0x4809, {0x82, 0xE8, 0xAF, 0x9D, 0x59, 0xDE, 0xD6, 0xD1}};
const TGuid kVbrSet = {0xE6822FEE, 0x8C17, 0x4D62, {0x82, 0x3C, 0x8E, 0x9C, 0xFC, 0xBD, 0x1D, 0x5C}};
const TGuid kRecordedTvSet = {0x6D748DE2, 0x8D38, 0x4CC3, {0xAC, 0x60, 0xF0, 0x09, 0xB0, 0x57, 0xC5, 0x57}};
const TGuid kAlbumSortSet = {0x13EB7FFC, 0xEC89, 0x4346, {0xB1, 0x9D, 0xCC, 0xC6, 0xF1, 0x78, 0x42, 0x23}};
const TGuid kComposerSortSet = {0x00BC20A3, 0xBD48, 0x4085, {0x87, 0x2C, 0xA8, 0x8D, 0x77, 0xF5, 0x09, 0x7E}};
const TGuid kAlbumArtistSortSet = {0xF1FDB4AF, 0xF78C, 0x466C, {0xBB, 0x05, 0x56, 0xE9, 0x2D, 0xB0, 0xB8, 0xEC}};
const TGuid kArtistSortSet = {0xDEEB2DB5, 0x0696, 0x4CE0, {0x94, 0xFE, 0xA0, 0x1F, 0x77, 0xA4, 0x5F, 0xB5}};

// Row order is load-bearing: the enum below names rows by position, GetAt hands out keys by index,
// and the enumerated count is one below the size, so the last row is answered but not listed. The
// third member is the writable flag; audio stream facts and the creator application are read-only.
// A new row needs kPropertyKeyCount, the enum and possibly TextField changed in step.
const std::array<TPropertyRow, kPropertyKeyCount> kTable = {{
    {"System.Music.AlbumArtist", {FMTID_MUSIC, 13}, true},
    {"System.Music.AlbumTitle", {FMTID_MUSIC, 4}, true},
    {"System.Music.Artist", {FMTID_MUSIC, 2}, true},
    {"System.Music.BeatsPerMinute", {FMTID_MUSIC, 35}, true},
    {"System.Music.Conductor", {FMTID_MUSIC, 36}, true},
    {"System.Music.Genre", {FMTID_MUSIC, 11}, true},
    {"System.Music.InitialKey", {FMTID_MUSIC, 34}, true},
    {"System.Music.Lyrics", {FMTID_MUSIC, 12}, true},
    {"System.Music.Mood", {FMTID_MUSIC, 39}, true},
    {"System.Music.TrackNumber", {FMTID_MUSIC, 7}, true},
    {"System.Music.PartOfSet", {FMTID_MUSIC, 37}, true},
    {"System.Media.SubTitle", {FMTID_MUSIC, 38}, true},
    {"(music set: song title)", {FMTID_MUSIC, 3}, true},
    {"System.Media.Year", {FMTID_MUSIC, 5}, true},
    {"(music set: comment)", {FMTID_MUSIC, 6}, true},
    {"System.Music.Composer", {FMTID_MediaFileSummaryInformation, 19}, true},
    {"System.Copyright", {FMTID_MediaFileSummaryInformation, 11}, true},
    {"System.Media.EncodedBy", {FMTID_MediaFileSummaryInformation, 36}, true},
    {"System.Media.Publisher", {FMTID_MediaFileSummaryInformation, 30}, true},
    {"System.Media.Writer", {FMTID_MediaFileSummaryInformation, 23}, true},
    {"System.Rating", {FMTID_MediaFileSummaryInformation, 9}, true},
    {"System.Music.IsCompilation", {kCompilationSet, 100}, true},
    {"System.Title", {FMTID_SummaryInformation, 2}, true},
    {"System.Author", {FMTID_SummaryInformation, 4}, true},
    {"System.Audio.ChannelCount", {FMTID_AudioSummaryInformation, 7}, false},
    {"System.Audio.EncodingBitrate", {FMTID_AudioSummaryInformation, 4}, false},
    {"System.Audio.SampleRate", {FMTID_AudioSummaryInformation, 5}, false},
    {"System.Media.Duration", {FMTID_AudioSummaryInformation, 3}, false},
    {"System.Audio.IsVariableBitRate", {kVbrSet, 100}, false},
    {"System.RecordedTV.EpisodeName", {kRecordedTvSet, 2}, true},
    {"System.Music.AlbumTitleSortOverride", {kAlbumSortSet, 101}, true},
    {"System.Music.ComposerSortOverride", {kComposerSortSet, 105}, true},
    {"System.Music.AlbumArtistSortOverride", {kAlbumArtistSortSet, 103}, true},
    {"System.Music.ArtistSortOverride", {kArtistSortSet, 102}, true},
    {"System.Media.CreatorApplication", {FMTID_MediaFileSummaryInformation, 27}, false},
    {"System.Comment", {FMTID_SummaryInformation, 6}, true},
}};

// Rows by index.
enum : int {
  // Enumerators must stay in kTable's order because their values are row indices, e.g. rTrack is 9
  // and rComment is 35.
  rAlbumArtist, rAlbum, rArtist, rBPM, rConductor, rGenre, rInitialKey, rLyrics, rMood, rTrack, rDisc,
  rSubtitle, rSongTitle, rYear, rMusicComment, rComposer, rCopyright, rEncodedBy, rPublisher, rWriter,
  rRating, rCompilation, rTitle, rAuthor, rChannels, rBitrate, rSamplerate, rDuration, rVbr, rEpisodeName,
  rAlbumSort, rComposerSort, rAlbumArtistSort, rArtistSort, rCreator, rComment
};

// The text field of a text row, or null.
const std::u16string* TextField(const TFileTagData& d, int row) {
  // Some rows share one field: Author reads and writes Artist, EpisodeName uses Subtitle, both
  // title rows use Title and both comment rows use Comment. Numeric, flag and read-only audio rows
  // give null, but the callers' default cases only reach rows that this switch maps.
  switch (row) {
    case rAlbumArtist: return &d.AlbumArtist;
    case rAlbum: return &d.Album;
    case rArtist: case rAuthor: return &d.Artist;
    case rBPM: return &d.BPM;
    case rConductor: return &d.Conductor;
    case rGenre: return &d.Genre;
    case rInitialKey: return &d.InitialKey;
    case rLyrics: return &d.Lyrics;
    case rMood: return &d.Mood;
    case rDisc: return &d.DiscNr;
    case rSubtitle: case rEpisodeName: return &d.Subtitle;
    case rSongTitle: case rTitle: return &d.Title;
    case rYear: return &d.Year;
    case rMusicComment: case rComment: return &d.Comment;
    case rComposer: return &d.Composer;
    case rCopyright: return &d.Copyright;
    case rEncodedBy: return &d.EncodedBy;
    case rPublisher: return &d.LabelTitle;
    case rWriter: return &d.Lyricist;
    case rAlbumSort: return &d.Sorting.Album;
    case rComposerSort: return &d.Sorting.Composer;
    case rAlbumArtistSort: return &d.Sorting.AlbumArtist;
    case rArtistSort: return &d.Sorting.Artist;
    default: return nullptr;
  }
}
std::u16string* TextField(TFileTagData& d, int row) {
  // The non-const overload reuses the const mapping; casting the constness away is sound because d
  // itself is non-const.
  return const_cast<std::u16string*>(TextField(static_cast<const TFileTagData&>(d), row));
}

// A plain decimal 32-bit number with an optional sign, nothing else.
bool ParseInt32(std::u16string_view s, std::int32_t& out) {
  // Accepts one optional sign followed by at least one digit. Empty text, a lone sign, spaces or
  // any other character fail. The value is accumulated in 64 bits and the loop stops once it
  // exceeds 2147483648, so it cannot overflow.
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (i >= s.size()) return false;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + (s[i] - u'0');
    // The bound is max + 1 so that "-2147483648" survives the loop; "2147483648" without a sign
    // passes here and is rejected by the range check after negation.
    if (v > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max() || v < std::numeric_limits<std::int32_t>::min()) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// Every non-digit becomes a space before trimming: "(2003)" gives "2003", but "2003-05" gives
// "2003 05", which ParseInt32 then rejects because of the inner space.
std::u16string DigitsOnly(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r)
    if (c < u'0' || c > u'9') c = u' ';
  return Trim(r);
}

// The value as text: strings, string vectors joined by "/", numbers.
THResult PropValueToText(const TPropValue& value, std::u16string& text) {
  // Vector items are joined while the text so far is blank, so leading blank items are dropped:
  // ["", "A", "B"] gives "A/B". A blank item after the first non-blank one still adds a slash, so
  // ["A", ""] gives "A/". Empty, UI8 and Bool values give E_INVALIDARG, so a text field cannot be
  // cleared with an empty value, only with an empty string.
  switch (value.Kind) {
    case TPropKind::LPWStr: text = value.Text; return kS_OK;
    case TPropKind::LPWStrVector:
      text.clear();
      for (const auto& item : value.Texts) text = IsBlank(text) ? item : text + u"/" + item;
      return kS_OK;
    case TPropKind::UI4: text = IntToStr(value.UI4); return kS_OK;
    default: return kE_INVALIDARG;
  }
}

}  // namespace

const std::array<TPropertyRow, kPropertyKeyCount>& PropertyTable() { return kTable; }

// Linear scan over the rows; the first match wins, and an unknown key gives -1.
int FindPropertyKey(const TPropKey& key) {
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (kTable[i].Key == key) return static_cast<int>(i);
  return -1;
}

bool IsWritablePropertyKey(const TPropKey& key) {
  int row = FindPropertyKey(key);
  return row >= 0 && kTable[row].Writable;
}

// Empty text becomes an empty value rather than an empty string; whitespace-only text is kept as a
// string.
THResult TextToPropValue(const std::u16string& text, TPropValue& value) {
  value = text.empty() ? TPropValue{} : TPropValue::String(text);
  return kS_OK;
}

// Whitespace-only input gives an empty value with S_OK. A year with extra characters, such as "c.
// 1999", yields 1999 through DigitsOnly; a sign is also stripped there, so the number is never
// negative.
THResult YearToPropValue(const std::u16string& year, TPropValue& value) {
  value = TPropValue{};
  if (Trim(year).empty()) return kS_OK;
  std::int32_t n = 0;
  // A year that still fails, such as "2003-05-01", leaves the value empty and returns the
  // truncation code, which is a success code.
  if (!ParseInt32(DigitsOnly(year), n)) return kINPLACE_S_TRUNCATED;
  value = TPropValue::Number(static_cast<std::uint32_t>(n));
  return kS_OK;
}

// "7" gives 7 with S_OK. "7/12" fails the first parse, so its head "7" gives 7 with the truncation
// code. "x/y" leaves the value empty, also with the truncation code.
THResult TrackNumberToPropValue(const std::u16string& track, TPropValue& value) {
  value = TPropValue{};
  std::u16string trimmed = Trim(track);
  if (trimmed.empty()) return kS_OK;
  std::int32_t n = 0;
  if (ParseInt32(trimmed, n)) {
    value = TPropValue::Number(static_cast<std::uint32_t>(n));
    return kS_OK;
  }
  // find returns npos when there is no slash, and substr then keeps the whole string.
  std::u16string head = trimmed.substr(0, trimmed.find(u'/'));
  if (ParseInt32(DigitsOnly(head), n)) value = TPropValue::Number(static_cast<std::uint32_t>(n));
  return kINPLACE_S_TRUNCATED;
}

// An unknown key returns S_FALSE before any assignment, so the value is left as the caller set it.
THResult TagDataToPropValue(const TFileTagData& d, const TPropKey& key, TPropValue& value) {
  const int row = FindPropertyKey(key);
  if (row < 0) return kS_FALSE;
  const TFileProperties& p = d.FileProperties;
  switch (row) {
    case rTrack: return TrackNumberToPropValue(d.TrackNr, value);
    case rYear: return YearToPropValue(d.Year, value);
    case rRating: {
      // Stars 1 to 5 map to 12, 37, 62, 87 and 99. A rating of 0 or one out of range gives an
      // empty value, and kScale[0] is never read.
      static constexpr std::uint32_t kScale[] = {0, 12, 37, 62, 87, 99};
      value = d.Rating >= 1 && d.Rating <= 5 ? TPropValue::Number(kScale[d.Rating]) : TPropValue{};
      return kS_OK;
    }
    case rCompilation: value = TPropValue::Flag(d.PartOfACompilation); return kS_OK;
    case rVbr: value = TPropValue::Flag(p.IsVBR); return kS_OK;
    // Any channel text other than "mono" (matched case-insensitively in ASCII), including an empty
    // one, reports 2.
    case rChannels: value = TPropValue::Number(SameTextAscii(p.Channels, u"mono") ? 1 : 2); return kS_OK;
    case rBitrate: {  // bit/s, clamped into the 32-bit property
      constexpr std::int64_t kMost = std::numeric_limits<std::uint32_t>::max();
      // The record's bitrate is widened to 64 bits before it is multiplied by 1000, then clamped;
      // for example 320 gives 320000, and a negative value gives 0.
      value = TPropValue::Number(
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::int64_t{p.Bitrate} * 1000, 0, kMost)));
      return kS_OK;
    }
    case rSamplerate:
      // A negative sample rate is reported as 0.
      value = TPropValue::Number(static_cast<std::uint32_t>(std::max<std::int32_t>(p.Samplerate, 0)));
      return kS_OK;
    case rDuration:
      // A negative duration clamps to 0, and the value is multiplied by 10,000,000: 215 gives
      // 2,150,000,000.
      value = TPropValue::Number64(static_cast<std::uint64_t>(std::max<std::int64_t>(p.Duration, 0) * 10000000));
      return kS_OK;
    // The creator name does not depend on the record; the row is read-only.
    case rCreator: value = TPropValue::String(GetCreatorApplicationName()); return kS_OK;
    // Only text rows reach this case, and TextField maps each of them, so the dereference has a
    // target.
    default: return TextToPropValue(*TextField(d, row), value);
  }
}

// The key is checked first (unknown or read-only), then the value's kind; a rejected call leaves
// the record unchanged.
THResult PropValueToTagData(const TPropValue& value, const TPropKey& key, TFileTagData& d) {
  const int row = FindPropertyKey(key);
  if (row < 0 || !kTable[row].Writable) return kE_INVALIDARG;
  switch (row) {
    case rTrack:
      if (value.Kind != TPropKind::UI4) return kE_INVALIDARG;
      // The track is stored as plain decimal text, so a stored "7/12" becomes "7".
      d.TrackNr = IntToStr(value.UI4);
      return kS_OK;
    case rRating: {
      if (value.Kind != TPropKind::UI4) return kE_INVALIDARG;
      const std::uint32_t v = value.UI4;
      // This is the inverse of the scale, using the scale points as upper bounds: 0 gives 0, 1 to
      // 12 give 1, 13 to 37 give 2, 38 to 62 give 3, 63 to 87 give 4, and anything higher gives 5.
      // For example 50 gives 3, and 62 (three stars) round-trips to 3.
      d.Rating = v == 0 ? 0 : v <= 12 ? 1 : v <= 37 ? 2 : v <= 62 ? 3 : v <= 87 ? 4 : 5;
      return kS_OK;
    }
    case rCompilation:
      if (value.Kind != TPropKind::Bool) return kE_INVALIDARG;
      d.PartOfACompilation = value.Bool;
      return kS_OK;
    // Text rows, including Year, are written as text: a UI4 year of 1999 is stored as "1999", and
    // a vector is joined with "/".
    default: {
      std::u16string text;
      THResult hr = PropValueToText(value, text);
      if (hr != kS_OK) return hr;
      *TextField(d, row) = std::move(text);
      return kS_OK;
    }
  }
}

// FLoaded is reset first, so a failed reload leaves the store refusing writes. The record is
// cleared so that nothing from a previous file remains, and any exception is reported as S_FALSE.
THResult TPropertyStoreCore::Initialize(const std::filesystem::path& fileName) {
  FLoaded = false;
  try {
    FFileName = fileName;
    ClearTagData(FFileTagData);
    // The cover goes to the front's buffer of this thread, reused from file
    // to file (and freed when a cover was too large to keep): the handler
    // needs only the cover's properties, which the front fills in.
    if (!LoadTagsFromFile(FFileTagData, FFileName, nullptr, true)) return kS_FALSE;
    FLoaded = true;
    // Runs only after LoadTagsFromFile has succeeded.
    FillTagDataFromID3v1(FFileTagData, FFileName);
    return kS_OK;
  } catch (...) {
    return kS_FALSE;
  }
}

// Indices up to 35 are accepted even though GetCount reports 35, so index 35 still yields
// System.Comment.
THResult TPropertyStoreCore::GetAt(std::uint32_t index, TPropKey& key) const {
  if (index >= kTable.size()) return kE_INVALIDARG;
  key = kTable[index].Key;
  return kS_OK;
}

// The value is cleared first, so unknown keys and blank fields give an empty value. S_FALSE
// becomes S_OK, while the truncation code passes through. This also works after a failed load and
// then reads the record as Initialize left it.
THResult TPropertyStoreCore::GetValue(const TPropKey& key, TPropValue& value) const {
  value = TPropValue{};
  THResult hr = TagDataToPropValue(FFileTagData, key, value);
  return hr == kS_FALSE ? kS_OK : hr;
}

// Only the record in memory changes; nothing reaches the file before Commit.
THResult TPropertyStoreCore::SetValue(const TPropKey& key, const TPropValue& value) {
  if (!FLoaded) return kE_FAIL;
  return PropValueToTagData(value, key, FFileTagData);
}

// The whole record is written, including fields that SetValue never touched.
THResult TPropertyStoreCore::Commit() {
  if (!FLoaded) return kE_FAIL;
  try {
    return SaveTagsToFile(FFileTagData, FFileName, nullptr) ? kS_OK : kE_FAIL;
  } catch (...) {
    return kE_FAIL;
  }
}

// Unknown keys count as not writable and give S_FALSE.
THResult TPropertyStoreCore::IsPropertyWritable(const TPropKey& key) const {
  return IsWritablePropertyKey(key) ? kS_OK : kS_FALSE;
}

}  // namespace quillora::shellext
