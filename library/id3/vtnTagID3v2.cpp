#include "vtnTagID3v2.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"
#include "vtnPlatformFile.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"

namespace quillora {

namespace {

constexpr TFlags kNoFlags = {0, 0};
constexpr char16_t kWindowsMediaPlayer[] = u"Windows Media Player 9 Series";

// Text frames and the record fields they carry, in the order they are
// written: Field reads the field for a save, Writable sets it for a load.
struct TTextField {
  const char* Id;
  const std::u16string& (*Field)(const TFileTagData&);
  std::u16string& (*Writable)(TFileTagData&);
};

#define QUILLORA_FIELD(id, member)                                               \
  TTextField {                                                                   \
    id, [](const TFileTagData& d) -> const std::u16string& { return d.member; }, \
        [](TFileTagData& d) -> std::u16string& { return d.member; }              \
  }

const TTextField kTextFields[] = {
    QUILLORA_FIELD("TIT2", Title),
    QUILLORA_FIELD("TPE2", AlbumArtist),
    QUILLORA_FIELD("TPE1", Artist),
    QUILLORA_FIELD("TALB", Album),
    QUILLORA_FIELD("TYER", Year),
    QUILLORA_FIELD("TRCK", TrackNr),
    QUILLORA_FIELD("TCON", Genre),
    QUILLORA_FIELD("TCOP", Copyright),
    QUILLORA_FIELD("TOPE", OrigArtist),
    QUILLORA_FIELD("TCOM", Composer),
    QUILLORA_FIELD("TBPM", BPM),
    QUILLORA_FIELD("TIT1", Grouping),
    QUILLORA_FIELD("TIT3", Subtitle),
    QUILLORA_FIELD("TDRL", ReleaseTime),
    QUILLORA_FIELD("TCAT", PodcastCategory),
    QUILLORA_FIELD("TDES", PodcastDescription),
    QUILLORA_FIELD("TGID", PodcastID),
    QUILLORA_FIELD("TOAL", ShowTitle),
    QUILLORA_FIELD("TKEY", InitialKey),
    QUILLORA_FIELD("TSOA", Sorting.Album),
    QUILLORA_FIELD("TSO2", Sorting.AlbumArtist),
    QUILLORA_FIELD("TSOP", Sorting.Artist),
    QUILLORA_FIELD("TSOC", Sorting.Composer),
    QUILLORA_FIELD("TSOT", Sorting.Title),
};

// Written after the lyrics and comments.
const TTextField kMoreTextFields[] = {
    QUILLORA_FIELD("TENC", EncodedBy),   QUILLORA_FIELD("TPOS", DiscNr),       QUILLORA_FIELD("TPE3", Conductor),
    QUILLORA_FIELD("TEXT", Lyricist),    QUILLORA_FIELD("TOLY", OrigLyricist), QUILLORA_FIELD("TRSN", RadioName),
    QUILLORA_FIELD("TPUB", LabelTitle),  QUILLORA_FIELD("TSRC", ISRC),         QUILLORA_FIELD("TPE4", RemixedBy),
};

const TTextField kURLFields[] = {
    QUILLORA_FIELD("WOAF", FilePage),  QUILLORA_FIELD("WOAR", ArtistPage), QUILLORA_FIELD("WOAS", SourcePage),
    QUILLORA_FIELD("WORS", RadioPage), QUILLORA_FIELD("WCOM", BuyPage),    QUILLORA_FIELD("WFED", PodcastURL),
};

#undef QUILLORA_FIELD

// Frames that other taggers use for a field that has a frame of its own
// here: a text frame by its id ("TMOO"), or a TXXX frame by its description
// ("TXXX:MOOD", any letter case). A load reads them, in this order, only
// where the field's own frame gives nothing; a save keeps every one that is
// present in step with the field (a new value, or gone when the field is
// cleared), so that the tag never shows two values for one field.
struct TOtherFrames {
  std::u16string& (*Writable)(TFileTagData&);
  const std::u16string& (*Field)(const TFileTagData&);
  std::array<const char*, 3> Keys;
};

#define QUILLORA_OTHER(member, ...)                                                   \
  TOtherFrames {                                                                        \
    [](TFileTagData& d) -> std::u16string& { return d.member; },                        \
        [](const TFileTagData& d) -> const std::u16string& { return d.member; }, { __VA_ARGS__ } \
  }

const TOtherFrames kOtherFrames[] = {
    QUILLORA_OTHER(Mood, "TMOO", "TXXX:MOOD"),  // version 2.4's mood frame; ffmpeg, scripts
    QUILLORA_OTHER(Comment, "TXXX:COMMENT"),    // ffmpeg
    QUILLORA_OTHER(Lyrics, "TXXX:LYRICS", "TXXX:UNSYNCEDLYRICS", "TXXX:USLT"),
    QUILLORA_OTHER(Conductor, "TXXX:CONDUCTOR"),
    QUILLORA_OTHER(Lyricist, "TXXX:LYRICIST"),
    QUILLORA_OTHER(ISRC, "TXXX:ISRC"),
    QUILLORA_OTHER(CatalogNr, "TXXX:CATALOGNUMBER"),
    QUILLORA_OTHER(LabelTitle, "TXXX:LABEL", "TXXX:PUBLISHER"),
    QUILLORA_OTHER(Subtitle, "TXXX:SUBTITLE"),
    QUILLORA_OTHER(AlbumArtist, "TXXX:ALBUMARTIST", "TXXX:ALBUM ARTIST"),
    QUILLORA_OTHER(EncodedBy, "TXXX:ENCODEDBY", "TXXX:ENCODED BY"),
    QUILLORA_OTHER(InitialKey, "TXXX:KEY", "TXXX:INITIALKEY"),
};

#undef QUILLORA_OTHER

// The compilation flag as TXXX frames (ffmpeg writes "TCMP" so).
constexpr const char* kOtherCompilationFrames[] = {"TXXX:TCMP", "TXXX:COMPILATION"};
// Popularimeters whose e-mail is one of these count 0 to 255 evenly: one
// star is 51.
constexpr const char* kEvenScalePopularimeters[] = {"users@musicbrainz.org", "quodlibet@lists.sacredchao.net"};
// A rating of 0 to 1 (five stars are 1), in a TXXX frame.
constexpr char kFractionRatingFrame[] = "TXXX:FMPS_RATING";

TFlags PlainFlagsOf(const TFlags& flags) { return {flags[0], 0}; }

int MusicMatchPreferenceToStars(std::u16string_view text) {
  const std::u16string t = UpperCaseAscii(Trim(text));
  if (t == u"EXCELLENT") return 5;
  if (t == u"VERY GOOD") return 4;
  if (t == u"GOOD") return 3;
  if (t == u"FAIR") return 2;
  if (t == u"POOR") return 1;
  return 0;
}

// A numeric genre reference, "(17)" or "(17)Rock", becomes the genre's name.
std::u16string ResolveGenreReference(const std::u16string& genre) {
  if (IsBlank(genre)) return genre;
  const std::u16string left = TrimLeft(genre);
  if (left.empty() || left[0] != u'(') return genre;
  const std::size_t open = genre.find(u'(');
  const std::size_t close = genre.find(u')');
  int n = 256;
  if (close != std::u16string::npos && close > open) n = StrToIntDef(genre.substr(open + 1, close - open - 1), 256);
  if (n >= 0 && n < static_cast<int>(kID3v1GenreCount)) return ID3v1Genres[static_cast<std::size_t>(n)];
  return genre;
}

// The texts of a frame of the chosen kind: single-byte bytes, or UTF-16.
std::string IsoOf(bool unicode, std::u16string_view text) { return unicode ? std::string() : UnicodeToAnsi(text); }
std::u16string UniOf(bool unicode, std::u16string_view text) { return unicode ? std::u16string(text) : std::u16string(); }

bool SameDescription(const TCommFrame& f, std::u16string_view description) {
  return f.IsUnicode() ? f.UnicodeShortContent() == description : AnsiToUnicode(f.ISOShortContent()) == description;
}

// Sets the comment with a description to a value in the chosen kind. The
// frame that reading shows (GetCOMMText) gets the value, keeping its
// language; its twin of the other kind in that language goes; comments in
// other languages stay as they are. Without any, a new English one is made.
void SetCommentText(TCommFrames& comms, std::u16string_view description, std::u16string_view value, bool unicode) {
  int shown = -1;
  for (std::size_t i = 0; i < comms.Count() && shown < 0; ++i) {
    const TCommFrame& f = comms.GetItem(i);
    if (f.IsUnicode() && SameDescription(f, description) && !TrimRight(f.UnicodeContent()).empty())
      shown = static_cast<int>(i);
  }
  for (int pass = 0; pass < 2 && shown < 0; ++pass)
    for (std::size_t i = 0; i < comms.Count() && shown < 0; ++i) {
      const TCommFrame& f = comms.GetItem(i);
      if (f.IsUnicode() == (pass == 1) && SameDescription(f, description)) shown = static_cast<int>(i);
    }
  TLanguage language = kLanguageEnglish;
  TFlags flags = kNoFlags;
  if (shown >= 0) {
    language = comms.GetItem(static_cast<std::size_t>(shown)).Language();
    flags = comms.GetItem(static_cast<std::size_t>(shown)).Flags();
  }
  TCommFrame frame(flags, language, unicode, IsoOf(unicode, description), IsoOf(unicode, value),
                   UniOf(unicode, description), UniOf(unicode, value));
  if (shown < 0) {
    comms.Insert(0, std::move(frame));
    return;
  }
  comms.SetItem(static_cast<std::size_t>(shown), std::move(frame));
  for (std::size_t i = comms.Count(); i-- > 0;) {
    const TCommFrame& f = comms.GetItem(i);
    if (i != static_cast<std::size_t>(shown) && SameDescription(f, description) && f.Language() == language)
      comms.Delete(i);
  }
}

void DeleteComments(TCommFrames& comms, std::u16string_view description) {
  comms.DeleteIf([&](const TCommFrame& f) { return SameDescription(f, description); });
}

void SetText(TTextFrames& frames, const char* id, std::u16string_view value, bool unicode) {
  frames.AddItem(MakeFrameId(id), kNoFlags, unicode, IsoOf(unicode, value), UniOf(unicode, value));
}

// The TXXX frame of the chosen kind gets the value; the one of the other kind is emptied.
void SetUserText(TTXXXFrames& frames, std::u16string_view description, std::u16string_view value, bool unicode) {
  frames.AddItem(kNoFlags, unicode, IsoOf(unicode, description), IsoOf(unicode, value), UniOf(unicode, description),
                 UniOf(unicode, value));
  frames.AddItem(kNoFlags, !unicode, IsoOf(!unicode, description), "", UniOf(!unicode, description), u"");
}

bool ChooseUnicode(const TFileTagData& d) {
  const auto& o = WriteTagsOptions;
  if (o.AlwaysSaveUnicodeToID3) return true;
  if (o.AlwaysSaveASCIIToID3) return false;
  for (const std::u16string* s : {&d.Title, &d.Artist, &d.Album, &d.Genre, &d.Composer, &d.OrigArtist, &d.Copyright,
                                  &d.EncodedBy, &d.Mood, &d.AlbumArtist, &d.Conductor, &d.Lyricist, &d.OrigLyricist,
                                  &d.LabelTitle, &d.Comment, &d.Lyrics})
    if (HasNonLatin1Chars(*s)) return true;
  return false;
}

bool IsTxxxKey(std::string_view key) { return key.starts_with("TXXX:"); }

bool HasDescription(const TTXXXFrame& f, std::string_view key) {
  return SameTextAscii(Trim(f.Description()), Latin1ToUtf16(key.substr(5)));
}

// The value the tag holds under another tagger's key: the first one that is
// not blank.
std::u16string OtherFrameText(const TID3v2Tag& tag, std::string_view key) {
  if (IsTxxxKey(key)) {
    for (const auto& f : tag.TXXXFrames())
      if (HasDescription(f, key)) {
        std::u16string text = TrimRight(f.Text());
        if (!IsBlank(text)) return text;
      }
    return {};
  }
  const TTextFrame* f = tag.TextFrames().Find(key);
  return f ? TrimRight(f->Text()) : std::u16string();
}

// Every frame of another tagger's key that the tag holds gets the value, or
// goes when it is blank; a frame that shows the value already is left as it
// is. A frame keeps its kind unless the value needs Unicode.
void KeepOtherFrameInStep(TID3v2Tag& tag, const char* key, std::u16string_view value) {
  const std::u16string wanted = TrimRight(value);
  if (IsTxxxKey(key)) {
    TTXXXFrames& frames = tag.TXXXFrames();
    for (std::size_t i = frames.Count(); i-- > 0;) {
      const TTXXXFrame& f = frames.GetItem(i);
      if (!HasDescription(f, key) || TrimRight(f.Text()) == wanted) continue;
      if (IsBlank(wanted)) {
        frames.Delete(i);
        continue;
      }
      const bool unicode = f.IsUnicode() || HasNonLatin1Chars(wanted);
      const std::u16string description = f.Description();
      frames.SetItem(i, TTXXXFrame(PlainFlagsOf(f.Flags()), unicode, IsoOf(unicode, description),
                                   IsoOf(unicode, wanted), UniOf(unicode, description), UniOf(unicode, wanted)));
    }
    return;
  }
  const TTextFrame* f = tag.TextFrames().Find(key);
  if (f == nullptr || TrimRight(f->Text()) == wanted) return;
  const bool unicode = f->IsUnicode() || HasNonLatin1Chars(wanted);
  SetText(tag.TextFrames(), key, wanted, unicode);
}

bool IsEvenScalePopularimeter(const TPOPMFrame& f) {
  const std::u16string email = Trim(AnsiToUnicode(f.EmailToUser()));
  for (const char* e : kEvenScalePopularimeters)
    if (SameTextAscii(email, Latin1ToUtf16(e))) return true;
  return false;
}

int PopularimeterStars(const TPOPMFrame& f) {
  if (!IsEvenScalePopularimeter(f)) return PopularimeterToStars(f.Rating());
  return f.Rating() == 0 ? 0 : std::max(1, (f.Rating() * 5 + 127) / 255);
}

// Stars from a fraction of 0 to 1 ("0.8" is four); 0 for anything else.
int FractionToStars(const std::u16string& text) {
  const std::string s = Utf16ToLatin1(Trim(text));
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !(v > 0) || v > 1) return 0;
  return std::max(1, static_cast<int>(std::lround(v * 5)));
}

std::u16string StarsToFraction(int stars) {
  static constexpr const char16_t* kFractions[] = {u"", u"0.2", u"0.4", u"0.6", u"0.8", u"1"};
  return stars >= 0 && stars <= 5 ? kFractions[stars] : u"";
}

}  // namespace

int PopularimeterToStars(std::uint8_t rating) {
  if (rating == 0) return 0;
  if (rating < 30) return 1;
  if (rating < 90) return 2;
  if (rating < 130) return 3;
  if (rating < 200) return 4;
  return 5;
}

std::uint8_t StarsToPopularimeter(int stars) {
  switch (stars) {
    case 1: return 1;
    case 2: return 64;
    case 3: return 128;
    case 4: return 196;
    case 5: return 255;
    default: return 0;
  }
}

bool TID3v2Tag::GetTagData(TFileTagData& d, TBytes* coverStream) const {
  ClearTagData(d);
  d.TagExists = TagExists();
  if (TagExists()) {
    d.FileProperties.TagVersion = StrVersion();

    for (const auto& f : FTextFrames) {
      if (f.HasId("TCMP")) {
        d.PartOfACompilation = StrToIntDef(Trim(f.Text()), 0) == 1;
        continue;
      }
      for (const auto& field : kTextFields)
        if (f.HasId(field.Id)) field.Writable(d) = TrimRight(f.Text());
      for (const auto& field : kMoreTextFields)
        if (f.HasId(field.Id)) field.Writable(d) = TrimRight(f.Text());
    }

    d.EpisodeID = GetTXXXText(u"EpisodeID", true, true);
    d.SeasonNumber = KeepDigits(GetTXXXText(u"SeasonNumber", true, true));
    d.EpisodeNumber = KeepDigits(GetTXXXText(u"EpisodeNumber", true, true));
    d.VideoKind = StrToIntDef(Trim(GetTXXXText(u"VideoKind", true, true)), 0);
    d.Podcast = GetPodcast();

    // A link frame that may repeat shows its first value, the one a save changes.
    for (const auto& field : kURLFields)
      for (const auto& f : FURLFrames)
        if (f.HasId(field.Id)) {
          field.Writable(d) = Trim(AnsiToUnicode(f.URL()));
          break;
        }

    d.Mood = WMPMood();
    if (IsBlank(d.Mood)) d.Mood = GetCOMMText(u"MusicMatch_Mood");

    int rating = 0;
    for (const auto& f : FPOPMFrames) {
      if (rating != 0 && Trim(AnsiToUnicode(f.EmailToUser())) != kWindowsMediaPlayer) continue;
      rating = PopularimeterStars(f);
    }
    if (rating == 0) rating = MusicMatchPreferenceToStars(GetCOMMText(u"MusicMatch_Preference"));
    if (rating == 0) rating = StrToIntDef(Trim(GetTXXXText(u"#Helium2 Rating", false, true)), 0);
    if (rating == 0) rating = FractionToStars(OtherFrameText(*this, kFractionRatingFrame));
    d.Rating = rating;

    d.CatalogNr = GetCOMMText(u"Catalog Number");
    d.Sorting.Show = GetCOMMText(u"Sort Show");
    for (const auto& f : FWXXXFrames)
      if (f.HasEmptyDescription()) {
        d.URL = TrimRight(AnsiToUnicode(f.URL()));
        break;
      }
    d.Comment = GetCOMMText(u"");
    if (FUnsycLyricsFrame.FrameExists)
      d.Lyrics = FUnsycLyricsFrame.IsUnicode ? FUnsycLyricsFrame.UnicodeLyrics : AnsiToUnicode(FUnsycLyricsFrame.Lyrics);

    for (const auto& other : kOtherFrames) {
      std::u16string& field = other.Writable(d);
      for (const char* key : other.Keys)
        if (key != nullptr && IsBlank(field)) field = OtherFrameText(*this, key);
    }
    if (FTextFrames.Find("TCMP") == nullptr)
      for (const char* key : kOtherCompilationFrames) {
        const std::u16string flag = OtherFrameText(*this, key);
        if (!IsBlank(flag)) {
          d.PartOfACompilation = StrToIntDef(Trim(flag), 0) == 1;
          break;
        }
      }

    if (coverStream) {
      coverStream->clear();
      DecodeAPIC_ToStream(ShownPictureIndex(), coverStream);
    }
  }
  d.Genre = ResolveGenreReference(d.Genre);
  return true;
}

bool TID3v2Tag::SetTagData(const TFileTagData& d, const TBytes* coverStream) {
  const bool unicode = ChooseUnicode(d);

  for (const auto& field : kTextFields) SetText(FTextFrames, field.Id, field.Field(d), unicode);
  SetPodcast(d.Podcast);

  SetUserText(FTXXXFrames, u"EpisodeID", d.EpisodeID, unicode);
  SetUserText(FTXXXFrames, u"SeasonNumber", KeepDigits(d.SeasonNumber), false);
  SetUserText(FTXXXFrames, u"EpisodeNumber", KeepDigits(d.EpisodeNumber), false);
  SetUserText(FTXXXFrames, u"VideoKind", d.VideoKind != 0 ? IntToStr(d.VideoKind) : u"", false);

  FTextFrames.AddItem(MakeFrameId("TCMP"), kNoFlags, false,
                      d.PartOfACompilation ? std::string("1\0", 2) : std::string(), u"");

  // The link without description: the first such frame, of either kind,
  // is the one reading shows; it takes the place of every such frame (a
  // description may occur once).
  {
    int first = -1;
    for (std::size_t i = 0; i < FWXXXFrames.Count() && first < 0; ++i)
      if (FWXXXFrames.GetItem(i).HasEmptyDescription()) first = static_cast<int>(i);
    const TFlags flags = first >= 0 ? FWXXXFrames.GetItem(static_cast<std::size_t>(first)).Flags() : kNoFlags;
    FWXXXFrames.DeleteIf([](const TWXXXFrame& f) { return f.HasEmptyDescription(); });
    if (!IsBlank(d.URL))
      FWXXXFrames.Insert(first >= 0 ? static_cast<std::size_t>(first) : FWXXXFrames.Count(),
                         TWXXXFrame(flags, UnicodeToAnsi(d.URL), false, "", u""));
  }

  // The lyrics frame keeps its language and descriptor, so that it never
  // collides with the other lyrics frames of the tag; a new one is English.
  {
    const TUnsycLyricsFrame& old = FUnsycLyricsFrame;
    const TLanguage language = old.FrameExists ? old.Language : kLanguageEnglish;
    const TFlags flags = old.FrameExists ? PlainFlagsOf(old.Flags) : kNoFlags;
    const std::u16string descriptor =
        !old.FrameExists ? u"" : old.IsUnicode ? old.UnicodeContentDescriptor : AnsiToUnicode(old.ContentDescriptor);
    AddUnsycLyricsFrame(flags, language, unicode, IsoOf(unicode, descriptor), IsoOf(unicode, d.Lyrics),
                        UniOf(unicode, descriptor), UniOf(unicode, d.Lyrics));
  }
  SetCommentText(FCommFrames, u"", d.Comment, unicode);

  for (const auto& field : kMoreTextFields) SetText(FTextFrames, field.Id, field.Field(d), unicode);

  for (const auto& field : kURLFields) {
    const std::u16string& value = field.Field(d);
    if (IsBlank(value))
      FURLFrames.DeleteAll(field.Id);
    else
      FURLFrames.AddItem(MakeFrameId(field.Id), kNoFlags, UnicodeToAnsi(value));
  }

  DeleteComments(FCommFrames, u"MusicMatch_Preference");

  const std::uint8_t popularimeter = StarsToPopularimeter(d.Rating);
  if (FPOPMFrames.Empty())
    FPOPMFrames.AddItem(UnicodeToAnsi(kWindowsMediaPlayer), popularimeter, {});
  else
    FPOPMFrames.SetRatingOfAll(popularimeter);

  SetWMPMood(d.Mood);
  SetCommentText(FCommFrames, u"MusicMatch_Mood", d.Mood, false);

  bool helium = false;
  for (const auto& f : FTXXXFrames)
    if (!f.IsUnicode() && f.ISODescription() == "#Helium2 Rating" && !IsBlank(AnsiToUnicode(f.ISOText()))) helium = true;
  if (helium) SetUserText(FTXXXFrames, u"#Helium2 Rating", IntToStr(d.Rating), false);

  SetCommentText(FCommFrames, u"Catalog Number", d.CatalogNr, unicode);
  SetCommentText(FCommFrames, u"Sort Show", d.Sorting.Show, unicode);

  // Other taggers' frames follow the fields they were read into.
  for (const auto& other : kOtherFrames)
    for (const char* key : other.Keys)
      if (key != nullptr) KeepOtherFrameInStep(*this, key, other.Field(d));
  for (const char* key : kOtherCompilationFrames)
    KeepOtherFrameInStep(*this, key, d.PartOfACompilation ? u"1" : u"");
  KeepOtherFrameInStep(*this, kFractionRatingFrame, StarsToFraction(d.Rating));
  for (std::size_t i = 0; i < FPOPMFrames.Count(); ++i) {
    const TPOPMFrame& f = FPOPMFrames.GetItem(i);
    if (IsEvenScalePopularimeter(f))
      FPOPMFrames.SetItem(i, TPOPMFrame(f.Flags(), f.EmailToUser(),
                                        static_cast<std::uint8_t>(d.Rating >= 0 && d.Rating <= 5 ? d.Rating * 51 : 0),
                                        f.Counter()));
  }

  if (coverStream) EncodeFileToAPIC(*coverStream, WriteTagsOptions.MarkCoverArtAsFront);
  return true;
}

bool LoadID3v2Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  try {
    TID3v2Tag tag;
    tag.LinkToFile(fileName);
    return tag.GetTagData(tagData, &coverStream);
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool SaveID3v2Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  return SaveID3v2TagsWithId3v1(tagData, fileName, coverStream, nullptr);
}

bool SaveID3v2TagsWithId3v1(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream,
                            const TBytes* id3v1) {
  try {
    const TFileTagData copy = tagData;
    TID3v2Tag tag;
    tag.LinkToFile(fileName);
    tag.SetTagData(copy, coverStream);
    return tag.SaveToFile(id3v1);
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool RemoveID3v2Tags(const std::filesystem::path& fileName) { return RemoveID3v2TagsWithId3v1(fileName, false); }

bool RemoveID3v2TagsWithId3v1(const std::filesystem::path& fileName, bool removeId3v1) {
  try {
    TID3v2Tag tag;
    tag.LinkToFile(fileName);
    return tag.RemoveTagFromFile(removeId3v1);
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

}  // namespace quillora
