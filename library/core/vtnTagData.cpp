/*
 * Holds the process-wide library settings with their defaults, small helpers over the unified tag
 * record, and a table that describes each record field by name. Each table entry pairs a dotted
 * member path and a kind with two capture-free accessors that return the field's address. A caller
 * casts that address to the type the kind implies. FindTagDataField walks the table in order and
 * compares names without regard to ASCII case.
 */
#include "vtnTagData.h"

#include "vtnStringsUtils.h"

namespace quillora {

// Only the text settings are set here; every other setting keeps the initialiser given in the
// header.
TWriteTagsOptions::TWriteTagsOptions()
    : CapitalizeConfiguration(u"_ ()[]-{}\"&#.1234567890\\/"),
      StrC_Rate5(u"5 Stars"),
      StrC_Rate4(u"4 Stars"),
      StrC_Rate3(u"3 Stars"),
      StrC_Rate2(u"2 Stars"),
      StrC_Rate1(u"1 Star"),
      StrC_Rate0(u"Unrated") {}

TWriteTagsOptions WriteTagsOptions;

// Assigning a value-initialised record resets every member, nested structs included, to its
// in-class default, so new fields need no change here.
void ClearTagData(TFileTagData& tagData) { tagData = TFileTagData(); }

std::u16string GetRatingLabels() {
  const auto& o = WriteTagsOptions;
  std::u16string out;
  // The list order puts one star first and unrated last, and every line ends in CR LF, the last
  // one too: the defaults give "1 Star\r\n2 Stars\r\n3 Stars\r\n4 Stars\r\n5
  // Stars\r\nUnrated\r\n".
  for (const std::u16string* label : {&o.StrC_Rate1, &o.StrC_Rate2, &o.StrC_Rate3, &o.StrC_Rate4, &o.StrC_Rate5,
                                      &o.StrC_Rate0}) {
    out += *label;
    out += u"\r\n";
  }
  return out;
}

std::u16string VideoKindCaption(std::int32_t code) {
  // Codes without a case (3, 4, 7, 8, 12, 13, negatives, anything above 14) fall to the default.
  switch (code) {
    case 0: return u"Movie";
    case 1: return u"Normal";
    case 2: return u"Audiobook";
    case 5: return u"Whacked Bookmark";
    case 6: return u"Music Video";
    case 9: return u"Short Film";
    case 10: return u"TV Show";
    case 11: return u"Booklet";
    case 14: return u"Ringtone";
    default: return u"Unknown";
  }
}

int BareNumber(std::u16string_view trackOrDisc) {
  // Without a slash, find gives npos and substr keeps the whole text.
  std::size_t slash = trackOrDisc.find(u'/');
  // The text is trimmed because StrToIntDef rejects surrounding blanks: " 3/12" gives " 3", then
  // "3", then 3; "a/12" and "" give 0.
  return StrToIntDef(Trim(trackOrDisc.substr(0, slash)), 0);
}

const char* CoverImageTypeName(TCoverImageType type) {
  switch (type) {
    case citJpeg: return "citJpeg";
    case citPng: return "citPng";
    case citBmp: return "citBmp";
    case citGif: return "citGif";
    default: return "citUnknown";
  }
}

namespace {

// The lambdas capture nothing, so they convert to the plain function pointers in TFieldInfo;
// member may be a nested path such as FileProperties.Duration.
#define QF(name, kind, member)                                                  \
  TFieldInfo {                                                                  \
    name, TFieldKind::kind, [](TFileTagData& d) -> void* { return &d.member; }, \
        [](const TFileTagData& d) -> const void* { return &d.member; }          \
  }

// Kind fixes the cast for Address: Text is std::u16string, Boolean bool, Integer std::int32_t,
// Int64 std::int64_t, Cardinal std::uint32_t, ImageType TCoverImageType. A new record field needs
// its own entry here, with a matching kind, to be reachable by name.
const std::vector<TFieldInfo> kFields = {
    QF("TagExists", Boolean, TagExists),
    QF("PartOfACompilation", Boolean, PartOfACompilation),
    QF("Artist", Text, Artist),
    QF("Title", Text, Title),
    QF("Album", Text, Album),
    QF("Year", Text, Year),
    QF("Genre", Text, Genre),
    QF("Comment", Text, Comment),
    QF("TrackNr", Text, TrackNr),
    QF("Composer", Text, Composer),
    QF("OrigArtist", Text, OrigArtist),
    QF("Copyright", Text, Copyright),
    QF("URL", Text, URL),
    QF("EncodedBy", Text, EncodedBy),
    QF("BPM", Text, BPM),
    QF("Lyrics", Text, Lyrics),
    QF("Rating", Integer, Rating),
    QF("Mood", Text, Mood),
    QF("DiscNr", Text, DiscNr),
    QF("AlbumArtist", Text, AlbumArtist),
    QF("Conductor", Text, Conductor),
    QF("Lyricist", Text, Lyricist),
    QF("OrigLyricist", Text, OrigLyricist),
    QF("FilePage", Text, FilePage),
    QF("ArtistPage", Text, ArtistPage),
    QF("SourcePage", Text, SourcePage),
    QF("RadioName", Text, RadioName),
    QF("RadioPage", Text, RadioPage),
    QF("BuyPage", Text, BuyPage),
    QF("ISRC", Text, ISRC),
    QF("LabelTitle", Text, LabelTitle),
    QF("CatalogNr", Text, CatalogNr),
    QF("RemixedBy", Text, RemixedBy),
    QF("Grouping", Text, Grouping),
    QF("Subtitle", Text, Subtitle),
    QF("ReleaseTime", Text, ReleaseTime),
    QF("Podcast", Boolean, Podcast),
    QF("PodcastCategory", Text, PodcastCategory),
    QF("PodcastDescription", Text, PodcastDescription),
    QF("PodcastID", Text, PodcastID),
    QF("PodcastURL", Text, PodcastURL),
    QF("VideoKind", Integer, VideoKind),
    QF("ShowTitle", Text, ShowTitle),
    QF("EpisodeID", Text, EpisodeID),
    QF("SeasonNumber", Text, SeasonNumber),
    QF("EpisodeNumber", Text, EpisodeNumber),
    QF("InitialKey", Text, InitialKey),
    QF("FileProperties.Channels", Text, FileProperties.Channels),
    QF("FileProperties.Duration", Integer, FileProperties.Duration),
    QF("FileProperties.Bitrate", Integer, FileProperties.Bitrate),
    QF("FileProperties.IsVBR", Boolean, FileProperties.IsVBR),
    QF("FileProperties.Samplerate", Integer, FileProperties.Samplerate),
    QF("FileProperties.FileSize", Int64, FileProperties.FileSize),
    QF("FileProperties.Encoder", Text, FileProperties.Encoder),
    QF("FileProperties.BitDepth", Integer, FileProperties.BitDepth),
    QF("FileProperties.AdditionalPropertyName", Text, FileProperties.AdditionalPropertyName),
    QF("FileProperties.AdditionalPropertyData", Text, FileProperties.AdditionalPropertyData),
    QF("FileProperties.TagVersion", Text, FileProperties.TagVersion),
    QF("CoverImageProperties.IsExists", Boolean, CoverImageProperties.IsExists),
    QF("CoverImageProperties.ImageType", ImageType, CoverImageProperties.ImageType),
    QF("CoverImageProperties.FileSize", Cardinal, CoverImageProperties.FileSize),
    QF("CoverImageProperties.Width", Cardinal, CoverImageProperties.Width),
    QF("CoverImageProperties.Heigth", Cardinal, CoverImageProperties.Heigth),
    QF("Sorting.Title", Text, Sorting.Title),
    QF("Sorting.Artist", Text, Sorting.Artist),
    QF("Sorting.AlbumArtist", Text, Sorting.AlbumArtist),
    QF("Sorting.Album", Text, Sorting.Album),
    QF("Sorting.Composer", Text, Sorting.Composer),
    QF("Sorting.Show", Text, Sorting.Show),
};

#undef QF

}  // namespace

// The table is a namespace-scope static, so the returned reference stays valid for the life of the
// program.
const std::vector<TFieldInfo>& TagDataFields() { return kFields; }

const TFieldInfo* FindTagDataField(std::string_view name) {
  for (const auto& f : kFields)
    if (SameTextAscii(Latin1ToUtf16(f.Name), Latin1ToUtf16(name))) return &f;
  return nullptr;
}

}  // namespace quillora
