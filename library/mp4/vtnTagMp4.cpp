// The MP4 item list mapped onto the tag record: the front's load, save and
// remove routines of the MP4 group.
#include <array>
#include <string_view>

#include "vtnErrors.h"
#include "vtnFileMp4.h"
#include "vtnPlatformFile.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"

namespace quillora {

namespace {

constexpr char16_t kReadMessage[] = u"Error reading m4a information from file: %s\r\nError message: %s";
constexpr char16_t kWriteMessage[] = u"Error writing m4a information to file: %s\r\nError message: %s";
constexpr char16_t kBiggerThan2Gb[] =
    u"Error writing mp4 file, mp4 files bigger that 2GB is not supported right now.";

// How an item carries its field. Text items are read and written by the
// name of their row; flags, numbers and pairs go through the accessor of
// their kind, which knows its item's layout.
enum class TKind {
  Text,             // trimmed and cut to 255 bytes of UTF-8 when saved
  LongText,         // saved whole
  Lyrics,           // saved whole; a load gives CR LF line breaks
  Property,         // read into the stream properties, never written
  Genre,            // a genre of the ID3v1 table is saved as its number (gnre) instead
  Orchestra,        // an older album artist item: read when aART is blank, emptied by every save
  AlbumArtist,      // aART
  Description,      // desc: always cut to 255 bytes, as ldes holds the whole text
  LongDescription,  // saved beyond the 255 UTF-8 bytes of desc; read when longer than desc
  Freeform,         // a "----" item of com.apple.iTunes named as the row
  Compilation,
  Podcast,
  Track,
  Disc,
  Tempo,
  Season,
  Episode,
  Rating,
  MediaKind,
};

struct TItem {
  const char* Name;
  TKind Kind;
  bool Removed;  // emptied by a removal of the tags
  std::u16string& (*Field)(TFileTagData&) = nullptr;
  const std::u16string& (*Value)(const TFileTagData&) = nullptr;
};

constexpr bool kRemoved = true;
constexpr bool kKept = false;

#define QUILLORA_FIELD(member)                                  \
  [](TFileTagData& d) -> std::u16string& { return d.member; }, \
      [](const TFileTagData& d) -> const std::u16string& { return d.member; }

// Every item the mapping knows, in the order a save writes them (new items
// are appended in this order). Load, save and removal all go by this table.
const TItem kItems[] = {
    {"cpil", TKind::Compilation, kRemoved},
    {"\xA9nam", TKind::Text, kRemoved, QUILLORA_FIELD(Title)},
    {"\xA9" "ART", TKind::Text, kRemoved, QUILLORA_FIELD(Artist)},
    {"\xA9" "alb", TKind::Text, kRemoved, QUILLORA_FIELD(Album)},
    {"\xA9" "day", TKind::Text, kRemoved, QUILLORA_FIELD(Year)},
    {"\xA9gen", TKind::Genre, kRemoved, QUILLORA_FIELD(Genre)},
    {"\xA9" "cmt", TKind::Text, kRemoved, QUILLORA_FIELD(Comment)},
    {"\xA9wrt", TKind::Text, kRemoved, QUILLORA_FIELD(Composer)},
    {"\xA9ope", TKind::Text, kRemoved, QUILLORA_FIELD(OrigArtist)},
    {"\xA9" "cpy", TKind::Text, kRemoved, QUILLORA_FIELD(Copyright)},
    {"\xA9url", TKind::Text, kRemoved, QUILLORA_FIELD(URL)},
    {"\xA9" "enc", TKind::Text, kRemoved, QUILLORA_FIELD(EncodedBy)},
    {"mood", TKind::Text, kRemoved, QUILLORA_FIELD(Mood)},
    {"orch", TKind::Orchestra, kRemoved, QUILLORA_FIELD(AlbumArtist)},
    {"aART", TKind::AlbumArtist, kRemoved, QUILLORA_FIELD(AlbumArtist)},
    {"cond", TKind::Text, kRemoved, QUILLORA_FIELD(Conductor)},
    {"lyrt", TKind::Text, kRemoved, QUILLORA_FIELD(Lyricist)},
    {"olyr", TKind::Text, kRemoved, QUILLORA_FIELD(OrigLyricist)},
    {"furl", TKind::Text, kRemoved, QUILLORA_FIELD(FilePage)},
    {"aurl", TKind::Text, kRemoved, QUILLORA_FIELD(ArtistPage)},
    {"surl", TKind::Text, kRemoved, QUILLORA_FIELD(SourcePage)},
    {"rnam", TKind::Text, kRemoved, QUILLORA_FIELD(RadioName)},
    {"rurl", TKind::Text, kRemoved, QUILLORA_FIELD(RadioPage)},
    {"burl", TKind::Text, kRemoved, QUILLORA_FIELD(BuyPage)},
    {"ISRC", TKind::Text, kRemoved, QUILLORA_FIELD(ISRC)},
    {"cat#", TKind::Text, kRemoved, QUILLORA_FIELD(CatalogNr)},
    {"labl", TKind::Text, kRemoved, QUILLORA_FIELD(LabelTitle)},
    {"rmix", TKind::Text, kRemoved, QUILLORA_FIELD(RemixedBy)},
    {"\xA9lyr", TKind::Lyrics, kRemoved, QUILLORA_FIELD(Lyrics)},
    {"\xA9grp", TKind::Text, kKept, QUILLORA_FIELD(Grouping)},
    {"subt", TKind::LongText, kKept, QUILLORA_FIELD(Subtitle)},
    {"relt", TKind::Text, kKept, QUILLORA_FIELD(ReleaseTime)},
    {"catg", TKind::Text, kKept, QUILLORA_FIELD(PodcastCategory)},
    {"pcst", TKind::Podcast, kKept},
    {"desc", TKind::Description, kKept, QUILLORA_FIELD(PodcastDescription)},
    {"ldes", TKind::LongDescription, kKept, QUILLORA_FIELD(PodcastDescription)},
    {"purl", TKind::Text, kKept, QUILLORA_FIELD(PodcastURL)},
    {"egid", TKind::Text, kKept, QUILLORA_FIELD(PodcastID)},
    {"tvsh", TKind::Text, kKept, QUILLORA_FIELD(ShowTitle)},
    {"tven", TKind::Text, kKept, QUILLORA_FIELD(EpisodeID)},
    {"tvsn", TKind::Season, kKept, QUILLORA_FIELD(SeasonNumber)},
    {"tves", TKind::Episode, kKept, QUILLORA_FIELD(EpisodeNumber)},
    {"trkn", TKind::Track, kRemoved, QUILLORA_FIELD(TrackNr)},
    {"tmpo", TKind::Tempo, kRemoved, QUILLORA_FIELD(BPM)},
    {"disk", TKind::Disc, kRemoved, QUILLORA_FIELD(DiscNr)},
    {"rati", TKind::Rating, kRemoved},
    {"stik", TKind::MediaKind, kKept},
    {"INITIALKEY", TKind::Freeform, kRemoved, QUILLORA_FIELD(InitialKey)},
    {"sonm", TKind::Text, kRemoved, QUILLORA_FIELD(Sorting.Title)},
    {"soar", TKind::Text, kRemoved, QUILLORA_FIELD(Sorting.Artist)},
    {"soaa", TKind::Text, kRemoved, QUILLORA_FIELD(Sorting.AlbumArtist)},
    {"soal", TKind::Text, kRemoved, QUILLORA_FIELD(Sorting.Album)},
    {"soco", TKind::Text, kRemoved, QUILLORA_FIELD(Sorting.Composer)},
    {"sosn", TKind::Text, kRemoved, QUILLORA_FIELD(Sorting.Show)},
    {"\xA9too", TKind::Property, kKept, QUILLORA_FIELD(FileProperties.Encoder)},
};

#undef QUILLORA_FIELD

// Record fields of the Xtra atom, by the names Windows Media programs give them.
struct TTextItem {
  const char* Name;
  std::u16string TFileTagData::*Field;
};

// Record fields that Windows Media programs keep in the Xtra atom, in the
// order a load fills the empty ones; a save writes them all.
const TTextItem kXtraFields[] = {
    {"WM/Publisher", &TFileTagData::LabelTitle},
    {"WM/SubTitle", &TFileTagData::Subtitle},
    {"WM/Mood", &TFileTagData::Mood},
    {"WM/Conductor", &TFileTagData::Conductor},
    {"WM/PartOfSet", &TFileTagData::DiscNr},
    {"WM/InitialKey", &TFileTagData::InitialKey},
    {"WM/ContentGroupDescription", &TFileTagData::Grouping},
    {"WM/AuthorURL", &TFileTagData::ArtistPage},
    {"WM/EncodedBy", &TFileTagData::EncodedBy},
};

// Items that other taggers use for a field that has an item of its own
// here: "cprt", or "----:NAME", a freeform item of com.apple.iTunes. A load
// reads them, in this order, only where the field's own item gives nothing;
// a save keeps every one the file holds in step with the field (a new value,
// or gone when the field is cleared), and a removal removes them with the
// field's own item.
struct TOtherItems {
  std::u16string TFileTagData::*Field;
  bool Removed;
  std::array<const char*, 2> Keys;
};

const TOtherItems kOtherItems[] = {
    {&TFileTagData::Copyright, kRemoved, {"cprt"}},
    {&TFileTagData::Mood, kRemoved, {"----:MOOD"}},
    {&TFileTagData::LabelTitle, kRemoved, {"----:LABEL", "----:PUBLISHER"}},
    {&TFileTagData::Conductor, kRemoved, {"----:CONDUCTOR"}},
    {&TFileTagData::Lyricist, kRemoved, {"----:LYRICIST"}},
    {&TFileTagData::Subtitle, kKept, {"----:SUBTITLE"}},
    {&TFileTagData::ISRC, kRemoved, {"----:ISRC"}},
    {&TFileTagData::EncodedBy, kRemoved, {"----:ENCODEDBY", "----:ENCODED BY"}},
    {&TFileTagData::CatalogNr, kRemoved, {"----:CATALOGNUMBER"}},
    {&TFileTagData::RemixedBy, kRemoved, {"----:REMIXER"}},
};

std::u16string OtherItemText(TMp4File& mp4, const char* key) {
  const std::string_view k(key);
  if (k.starts_with("----:")) return TrimRight(mp4.GetFreeformText(Latin1ToUtf16(k.substr(5))));
  return TrimRight(mp4.GetItemText(key));
}

// The item gets the value when the file holds it and it shows another one.
void KeepOtherItemInStep(TMp4File& mp4, const char* key, std::u16string_view value) {
  const std::u16string current = OtherItemText(mp4, key);
  if (IsBlank(current) || current == TrimRight(value)) return;
  const std::string_view k(key);
  if (k.starts_with("----:"))
    mp4.SetFreeformText(Latin1ToUtf16(k.substr(5)), value);
  else
    mp4.FSetStringByFrameName255(key, value);
}

// The message box text of the routine for a caught exception; the caught
// reason stays the reason.
ETagError Wrap(const char16_t* format, const std::filesystem::path& fileName, const std::exception& e) {
  return ETagError(FormatText(format, {FileNameText(fileName), ExceptionMessage(e)}), ExceptionReason(e));
}

void LoadItem(const TItem& item, TMp4File& mp4, TFileTagData& d) {
  switch (item.Kind) {
    case TKind::Text:
    case TKind::Description:
    case TKind::LongText:
    case TKind::Property:
    case TKind::Orchestra:
      item.Field(d) = mp4.GetItemText(item.Name);
      break;
    case TKind::Lyrics:
      item.Field(d) = NormalizeLineBreaks(mp4.GetItemText(item.Name));
      break;
    case TKind::Genre:
      item.Field(d) = mp4.GetItemText(item.Name);
      if (item.Field(d).empty()) item.Field(d) = mp4.GetGenreText();
      break;
    case TKind::AlbumArtist: {
      std::u16string text = mp4.GetItemText(item.Name);
      if (!IsBlank(text) || IsBlank(item.Field(d))) item.Field(d) = std::move(text);
      break;
    }
    case TKind::LongDescription: {
      std::u16string text = mp4.GetItemText(item.Name);
      if (text.size() > item.Field(d).size()) item.Field(d) = std::move(text);
      break;
    }
    case TKind::Freeform:
      item.Field(d) = TrimRight(mp4.GetFreeformText(Latin1ToUtf16(item.Name)));
      break;
    case TKind::Compilation:
      d.PartOfACompilation = mp4.GetCompilationFlag();
      break;
    case TKind::Podcast:
      d.Podcast = mp4.GetPodcastFlag();
      break;
    case TKind::Track:
      item.Field(d) = mp4.GetTrackText();
      break;
    case TKind::Disc:
      item.Field(d) = mp4.GetDiscText();
      break;
    case TKind::Tempo:
      item.Field(d) = mp4.GetTempoText();
      break;
    case TKind::Season:
      item.Field(d) = mp4.GetSeasonText();
      break;
    case TKind::Episode:
      item.Field(d) = mp4.GetEpisodeText();
      break;
    case TKind::Rating:
      d.Rating = mp4.GetRatingValue();
      break;
    case TKind::MediaKind:
      d.VideoKind = mp4.GetMediaKind();
      break;
  }
}

// Whether the item's field holds the same value in both records.
bool SameField(const TItem& item, const TFileTagData& a, const TFileTagData& b) {
  switch (item.Kind) {
    case TKind::Compilation:
      return a.PartOfACompilation == b.PartOfACompilation;
    case TKind::Podcast:
      return a.Podcast == b.Podcast;
    case TKind::Rating:
      return a.Rating == b.Rating;
    case TKind::MediaKind:
      return a.VideoKind == b.VideoKind;
    default:
      return item.Value(a) == item.Value(b);
  }
}

// Whether the item, as the file holds it, already reads as the record's
// field: a save leaves such an item as it is, whatever it holds that a new
// value could not (a text above 255 bytes, a tempo above 999, a media kind
// of 255, a genre text in other letter case, or nothing readable in front of
// a later item of the same name).
bool ItemReadsAsField(const TItem& item, TMp4File& mp4, const TFileTagData& d) {
  switch (item.Kind) {
    case TKind::Compilation:  // written by every save
    case TKind::Orchestra:    // emptied by every save
      return false;
    case TKind::Property:  // never written
      return true;
    default: {
      TFileTagData alone;
      LoadItem(item, mp4, alone);
      return SameField(item, alone, d);
    }
  }
}

bool IsNumberItem(TKind kind) {
  switch (kind) {
    case TKind::Podcast:
    case TKind::Track:
    case TKind::Disc:
    case TKind::Tempo:
    case TKind::Season:
    case TKind::Episode:
    case TKind::Rating:
    case TKind::MediaKind:
      return true;
    default:
      return false;
  }
}

// Writes the item's field. A field the user did not change (unchanged) and
// that the item does not hold yet comes from another place of the file (an
// older or another tagger's item, an Xtra entry): a text item takes it
// whole, a number item would give it another form and is left alone. The
// short description is cut in any case: the long one holds the whole text.
void SaveItem(const TItem& item, TMp4File& mp4, const TFileTagData& d, bool unchanged = false) {
  if (unchanged && IsNumberItem(item.Kind)) return;
  switch (item.Kind) {
    case TKind::Text:
    case TKind::AlbumArtist:
      if (unchanged)
        mp4.SetItemText(item.Name, TrimRight(item.Value(d)));
      else
        mp4.FSetStringByFrameName255(item.Name, item.Value(d));
      break;
    case TKind::Description:
      mp4.FSetStringByFrameName255(item.Name, item.Value(d));
      break;
    case TKind::LongText:
    case TKind::Lyrics:
      mp4.SetItemText(item.Name, item.Value(d));
      break;
    case TKind::Property:
      break;
    case TKind::Genre:
      if (GenreNameToIndex(item.Value(d)) == 255) {
        mp4.SetGenreIndex(u"");
        mp4.FSetStringByFrameName255(item.Name, item.Value(d));
      } else {
        mp4.SetGenreIndex(item.Value(d));
        mp4.FSetStringByFrameName255(item.Name, u"");
      }
      break;
    case TKind::Orchestra:
      mp4.FSetStringByFrameName255(item.Name, u"");
      break;
    case TKind::LongDescription:
      // Whatever the 255 bytes of desc cannot hold (counted in UTF-8, as
      // they are stored: a shorter text of other letters may need more).
      mp4.SetItemText(item.Name, Utf16ToUtf8(item.Value(d)).size() < 256 ? std::u16string_view() : item.Value(d));
      break;
    case TKind::Freeform:
      mp4.SetFreeformText(Latin1ToUtf16(item.Name), item.Value(d));
      break;
    case TKind::Compilation:
      mp4.SetCompilationFlag(d.PartOfACompilation);
      break;
    case TKind::Podcast:
      mp4.SetPodcastFlag(d.Podcast);
      break;
    case TKind::Track:
      mp4.SetTrackText(item.Value(d));
      break;
    case TKind::Disc:
      mp4.SetDiscText(item.Value(d));
      break;
    case TKind::Tempo:
      mp4.SetTempoText(item.Value(d));
      break;
    case TKind::Season:
      mp4.SetSeasonNumber(item.Value(d));
      break;
    case TKind::Episode:
      mp4.SetEpisodeNumber(item.Value(d));
      break;
    case TKind::Rating:
      mp4.SetRatingValue(d.Rating);
      break;
    case TKind::MediaKind:
      // A music file without a media kind does not become a movie (kind 0).
      if (mp4.HasItem(item.Name) || d.VideoKind != 0) mp4.SetMediaKind(d.VideoKind);
      break;
  }
}

void FillRecord(TMp4File& mp4, TFileTagData& d) {
  auto& p = d.FileProperties;
  p.Channels = mp4.Chanels() == 1 ? u"mono" : u"stereo";
  p.Duration = mp4.Duration();
  p.Bitrate = mp4.Bitrate();
  p.Samplerate = mp4.Samplearate();
  p.BitDepth = mp4.BitDepth();
  p.FileSize = mp4.FileSize();
  p.IsVBR = false;
  p.TagVersion = u"mp4";

  for (const TItem& item : kItems) LoadItem(item, mp4, d);
  for (const auto& other : kOtherItems)
    for (const char* key : other.Keys)
      if (key != nullptr && IsBlank(d.*other.Field)) d.*other.Field = OtherItemText(mp4, key);

  if (!mp4.XtraItems().empty())
    for (const auto& x : kXtraFields)
      if ((d.*x.Field).empty()) d.*x.Field = mp4.GetXtraText(Latin1ToUtf16(x.Name));
}

void StoreRecord(TMp4File& mp4, const TFileTagData& d, const TBytes* coverStream) {
  TFileTagData before;
  FillRecord(mp4, before);
  for (const TItem& item : kItems)
    if (!ItemReadsAsField(item, mp4, d)) SaveItem(item, mp4, d, SameField(item, before, d));
  for (const auto& other : kOtherItems)
    for (const char* key : other.Keys)
      if (key != nullptr) KeepOtherItemInStep(mp4, key, d.*other.Field);
  for (const auto& x : kXtraFields) mp4.SetXtraText(Latin1ToUtf16(x.Name), d.*x.Field);
  if (coverStream) mp4.SetCoverFromStream(coverStream);
  mp4.BuildXtraData();
}

}  // namespace

bool LoadMp4Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  try {
    tagData.TagExists = false;
    TMp4File mp4;
    if (!mp4.LoadFromFile(fileName, true)) return false;
    FillRecord(mp4, tagData);
    if (mp4.CoverExists()) mp4.GetCoverToStream(coverStream);
    tagData.TagExists = true;
    return true;
  } catch (const std::exception& e) {
    throw Wrap(kReadMessage, fileName, e);
  }
}

bool SaveMp4Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  try {
    TMp4File mp4;
    if (!mp4.LoadFromFile(fileName)) {
      if (mp4.FileIsBiggerThan2Gb()) throw ETagError(kBiggerThan2Gb);
      return false;
    }
    StoreRecord(mp4, tagData, coverStream);
    return mp4.SaveToFile();
  } catch (const std::exception& e) {
    throw Wrap(kWriteMessage, fileName, e);
  }
}

bool RemoveMp4Tags(const std::filesystem::path& fileName) {
  try {
    TMp4File mp4;
    if (!mp4.LoadFromFile(fileName)) {
      if (mp4.FileIsBiggerThan2Gb()) throw ETagError(kBiggerThan2Gb);
      return false;
    }
    // Every item the table marks as removed goes, each of its name, and is
    // saved empty (flags and the tag's other places).
    const TFileTagData empty;
    for (const TItem& item : kItems)
      if (item.Removed) {
        if (item.Kind != TKind::Freeform) mp4.DeleteItem(item.Name);
        SaveItem(item, mp4, empty);
      }
    for (const auto& other : kOtherItems)
      for (const char* key : other.Keys)
        if (key != nullptr && other.Removed) KeepOtherItemInStep(mp4, key, u"");
    mp4.SetCoverFromStream(nullptr);
    mp4.ClearXtraData();
    return mp4.SaveToFile();
  } catch (const std::exception& e) {
    throw Wrap(kWriteMessage, fileName, e);
  }
}

}  // namespace quillora
