// The attributes of ASF files mapped onto the tag record, and the front's
// routines of the ASF group.
#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"
#include "vtnFileAsf.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"
#include "vtnTagID3v2.h"
#include "vtnTagID3v2Class.h"

namespace quillora {

namespace {

// The first %s takes the file's name and the second the exception's message, as WriteError fills
// them.
constexpr char16_t kWriteMessage[] = u"Error writing wma information to file: %s\r\nError message: %s";
// Every frame added to the embedded ID3v2 tag carries these empty flags.
constexpr TFlags kNoFlags = {0, 0};

// Attributes that carry one text field as it is.
struct TTextAttribute {
  const char16_t* Name;
  // A pointer to member lets one loop read a table (d.*a.Field = text(a.Name)) and another write
  // it back (set(a.Name, d.*a.Field)), so reading and saving stay in step.
  std::u16string TFileTagData::*Field;
};
// The same pairing for the sort fields, which live in the record's Sorting member and are reached
// through d.Sorting.
struct TSortAttribute {
  const char16_t* Name;
  std::u16string TSorting::*Field;
};

// Read in FillRecord and written in StoreRecord; an empty field deletes its attribute on save.
const TSortAttribute kSortAttributes[] = {
    {u"WM/TitleSortOrder", &TSorting::Title},   {u"WM/ArtistSortOrder", &TSorting::Artist},
    {u"WM/AlbumArtistSortOrder", &TSorting::AlbumArtist}, {u"WM/AlbumSortOrder", &TSorting::Album},
    {u"WM/ComposerSortOrder", &TSorting::Composer}, {u"WM/ShowSortOrder", &TSorting::Show},
};

// Read as they are; written in this order within the save's sequence.
const TTextAttribute kFirstTexts[] = {
    {u"Title", &TFileTagData::Title},
    {u"Author", &TFileTagData::Artist},
    {u"WM/AlbumTitle", &TFileTagData::Album},
    {u"WM/Year", &TFileTagData::Year},
};
// ffmpeg keeps the year as "date": read when ours is empty, kept in step.
constexpr char16_t kOtherYear[] = u"date";
// Music database taggers keep the catalog number as "WM/CatalogNo": the same.
constexpr char16_t kOtherCatalogNumber[] = u"WM/CatalogNo";
const TTextAttribute kSecondTexts[] = {
    {u"Description", &TFileTagData::Comment},
    {u"WM/Composer", &TFileTagData::Composer},
    {u"WM/OriginalArtist", &TFileTagData::OrigArtist},
    {u"Copyright", &TFileTagData::Copyright},
};
// After this loop FillRecord falls back to "WM/CatalogNo" when "WM/CatalogNumber" is blank.
const TTextAttribute kThirdTexts[] = {
    {u"WM/Mood", &TFileTagData::Mood},
    {u"WM/PartOfSet", &TFileTagData::DiscNr},
    {u"WM/AlbumArtist", &TFileTagData::AlbumArtist},
    {u"WM/Conductor", &TFileTagData::Conductor},
    {u"WM/Writer", &TFileTagData::Lyricist},
    {u"WM/OriginalLyricist", &TFileTagData::OrigLyricist},
    {u"WM/AudioFileURL", &TFileTagData::FilePage},
    {u"WM/AuthorURL", &TFileTagData::ArtistPage},
    {u"WM/AudioSourceURL", &TFileTagData::SourcePage},
    {u"WM/RadioStationName", &TFileTagData::RadioName},
    {u"WM/RadioStationURL", &TFileTagData::RadioPage},
    {u"WM/MusicBuyUrl", &TFileTagData::BuyPage},
    {u"WM/ISRC", &TFileTagData::ISRC},
    {u"WM/Publisher", &TFileTagData::LabelTitle},
    {u"WM/CatalogNumber", &TFileTagData::CatalogNr},
    {u"WM/InitialKey", &TFileTagData::InitialKey},
    {u"WM/ContentGroupDescription", &TFileTagData::Grouping},
    {u"WM/SubTitle", &TFileTagData::Subtitle},
    {u"WM/OriginalReleaseTime", &TFileTagData::ReleaseTime},
};
// Read and written as plain texts; the "WM/ItunesPodcast" flag itself is handled apart from this
// table.
const TTextAttribute kPodcastTexts[] = {
    {u"WM/ItunesPodcastCategory", &TFileTagData::PodcastCategory},
    {u"WM/ItunesPodcastDesc", &TFileTagData::PodcastDescription},
    {u"WM/ItunesPodcastID", &TFileTagData::PodcastID},
    {u"WM/ItunesPodcastURL", &TFileTagData::PodcastURL},
};
// The season and episode numbers are not here because they go through KeepDigits.
const TTextAttribute kShowTexts[] = {
    {u"WM/Show", &TFileTagData::ShowTitle},
    {u"WM/EpisodeID", &TFileTagData::EpisodeID},
};

// The stars of a "WM/SharedUserRating" value byte (98 is no rating).
int StarsOfSharedUserRating(std::uint8_t b) {
  // Bands of the byte: 1-24 one star, 25-48 two, 49-73 three, 74-97 four, 99-255 five; for example
  // 60 gives 3.
  if (b == 0 || b == 98) return 0;
  if (b <= 24) return 1;
  if (b <= 48) return 2;
  if (b <= 73) return 3;
  if (b <= 97) return 4;
  return 5;
}
// The values written for 1 to 5 stars; each reads back to the same count (25 gives 2, 75 gives 4),
// so a save and load keep the rating.
constexpr std::uint32_t kSharedUserRating[] = {1, 25, 50, 75, 99};

// The first Extended Content Description entry whose trimmed name is
// exactly name, or null.
const TContentDescriptor* FirstExact(const TASFFile& asf, std::u16string_view name) {
  // The comparison is exact and case-sensitive, unlike GetStringAttributeByID, which ignores ASCII
  // case.
  for (const auto& c : asf.ExtContentDescriptorObjects())
    if (Trim(c.DescriptorName) == name) return &c;
  return nullptr;
}

std::u16string ChannelsText(std::uint16_t channels) {
  switch (channels) {
    // A channel count of 0 shows as "n/a"; 6 gives "6 channels".
    case 0:
      return u"n/a";
    case 1:
      return u"mono";
    case 2:
      return u"stereo";
    default: {
      std::u16string t = IntToStr(channels);
      t += u" channels";
      return t;
    }
  }
}

std::u16string GenreOf(const TASFFile& asf) {
  std::u16string genre = TrimRight(asf.GetStringAttributeByID(u"WM/Genre"));
  // "WM/Genre" wins; "WM/GenreID" is read only when it is blank.
  if (!IsBlank(genre)) return genre;
  const std::u16string genreId = TrimRight(asf.GetStringAttributeByID(u"WM/GenreID"));
  // A blank id returns the (blank) genre text as it is.
  if (Trim(genreId).empty()) return genre;
  const std::size_t open = genreId.find(u'(');
  // With no '(' close is set to npos too, so the single test below covers a missing '(' and a
  // missing ')': "(17)" passes, "17" returns an empty genre.
  const std::size_t close = open == std::u16string::npos ? open : genreId.find(u')', open + 1);
  if (close == std::u16string::npos) return {};
  // "(17)" takes substr(1, 2) = "17", so n = 17; a non-number gives 256.
  const int n = StrToIntDef(genreId.substr(open + 1, close - open - 1), 256);
  // An index outside the ID3v1 list gives an empty name, and the raw id text is then returned.
  genre = n >= 0 && n < static_cast<int>(kID3v1GenreCount) ? ID3v1Genres[static_cast<std::size_t>(n)] : u"";
  return genre.empty() ? genreId : genre;
}

std::u16string TrackOf(const TASFFile& asf) {
  std::u16string track = TrimRight(asf.GetStringAttributeByID(u"WM/TrackNumber"));
  // "WM/TrackNumber" is used as it is whenever it is not blank.
  if (!IsBlank(track)) return track;
  // "WM/Track" counts from zero.
  track = TrimRight(asf.GetStringAttributeByID(u"WM/Track"));
  // INT_MIN serves as the not-a-number marker; it is written as -2147483647 - 1 because 2147483648
  // does not fit an int literal.
  constexpr int kNotANumber = -2147483647 - 1;
  const int n = StrToIntDef(Trim(track), kNotANumber);
  // "4" becomes "5", counting from one; text that is no number, and INT_MAX, come back as read.
  return n != kNotANumber && n < 2147483647 ? IntToStr(static_cast<long long>(n) + 1) : track;
}

int RatingOf(const TASFFile& asf) {
  int rating = 0;
  if (const TContentDescriptor* c = FirstExact(asf, u"WM/SharedUserRating")) {
    if (c->DescriptorValueDataType == kAsfUnicode) {
      // Some taggers store the number as a text ("99"); its bytes are no number.
      const int n = StrToIntDef(Trim(c->DescriptorValueInUnicode), -1);
      // Only 0-255 is taken, then banded like the DWORD form, so "99" gives 5 stars.
      if (n >= 0 && n <= 255) rating = StarsOfSharedUserRating(static_cast<std::uint8_t>(n));
    } else if (c->DescriptorValue.size() == 4) {
      // The DWORD is little-endian, so its first byte is the low one, which holds every value from
      // 0 to 255.
      rating = StarsOfSharedUserRating(c->DescriptorValue[0]);
    }
  }
  // Without a usable shared rating, the Content Description "Rating" text is parsed; it is not
  // clamped to 1-5.
  if (rating == 0) {
    const std::u16string text = Trim(asf.GetStringAttributeByID(u"Rating"));
    if (!text.empty()) rating = StrToIntDef(text, 0);
  }
  return rating;
}

void ReadCover(const TASFFile& asf, TBytes& coverStream) {
  // Cleared first so that a file with no picture hands back an empty buffer.
  coverStream.clear();
  // An ID3v2 tag that some programs keep in an attribute: its front cover,
  // else its first picture.
  if (const TContentDescriptor* id3 = FirstExact(asf, u"ID3")) {
    try {
      TID3v2Tag tag;
      tag.LoadFromStream(id3->DescriptorValue);
      // The shown picture of the embedded tag is decoded into the cover buffer.
      tag.DecodeAPIC_ToStream(tag.ShownPictureIndex(), &coverStream);
    } catch (const std::exception&) {
      // A damaged embedded tag gives no cover; the pictures of the file still may.
    }
    // A cover from the embedded tag wins over the file's own pictures.
    if (!coverStream.empty()) return;
    coverStream.clear();
  }
  if (!asf.ShownPictureImage(coverStream)) coverStream.clear();
}

void FillRecord(const TASFFile& asf, TFileTagData& d) {
  // Values are trimmed on the right only; firstOf reads the second name when the first gives a
  // blank text.
  auto text = [&](const char16_t* name) { return TrimRight(asf.GetStringAttributeByID(name)); };
  auto firstOf = [&](const char16_t* name, const char16_t* otherwise) {
    std::u16string t = text(name);
    return IsBlank(t) ? text(otherwise) : t;
  };

  // Only the exact text "1" (after trimming) marks a compilation.
  d.PartOfACompilation = StrToIntDef(Trim(asf.GetStringAttributeByID(u"WM/PartOfACompilation")), 0) == 1;
  for (const auto& a : kFirstTexts) d.*a.Field = text(a.Name);
  if (IsBlank(d.Year)) d.Year = text(kOtherYear);
  d.Genre = GenreOf(asf);
  for (const auto& a : kSecondTexts) d.*a.Field = text(a.Name);
  d.URL = firstOf(u"WM/URL", u"WM/UserWebURL");
  d.EncodedBy = firstOf(u"WM/EncodedBy", u"WM/CodedBy");
  d.TrackNr = TrackOf(asf);
  d.RemixedBy = text(u"WM/ModifiedBy");
  d.BPM = firstOf(u"WM/BeatsPerMinute", u"WM/BPM");
  d.Lyrics = text(u"WM/Lyrics");
  d.Rating = RatingOf(asf);
  for (const auto& a : kThirdTexts) d.*a.Field = text(a.Name);
  if (IsBlank(d.CatalogNr)) d.CatalogNr = text(kOtherCatalogNumber);
  // The flag is set by any non-empty text, even spaces, since this value is not trimmed.
  d.Podcast = !asf.GetStringAttributeByID(u"WM/ItunesPodcast").empty();
  for (const auto& a : kPodcastTexts) d.*a.Field = text(a.Name);
  d.VideoKind = StrToIntDef(Trim(asf.GetStringAttributeByID(u"WM/VideoKind")), 0);
  for (const auto& a : kShowTexts) d.*a.Field = text(a.Name);
  d.SeasonNumber = KeepDigits(text(u"WM/SeasonNumber"));
  d.EpisodeNumber = KeepDigits(text(u"WM/EpisodeNumber"));
  for (const auto& a : kSortAttributes) d.Sorting.*a.Field = text(a.Name);

  auto& p = d.FileProperties;
  if (const std::u16string sdk = Trim(asf.GetStringAttributeByID(u"WMFSDKVersion")); !sdk.empty()) {
    p.Encoder = u"Windows Media v";
    p.Encoder += sdk;
  }
  // The first "IsVBR" entry of type Bool decides; an entry of another type is skipped.
  for (const auto& c : asf.ExtContentDescriptorObjects())
    if (Trim(c.DescriptorName) == u"IsVBR" && c.DescriptorValueDataType == kAsfBool) {
      p.IsVBR = !c.DescriptorValue.empty() && c.DescriptorValue[0] != 0;
      break;
    }

  const auto& audio = asf.AudioMediaTypeSpecificData();
  const auto& file = asf.FilePropertiesObjectData();
  p.Channels = ChannelsText(audio.NumberOfChannels);
  p.Samplerate = ClampToField(audio.SamplePerSecond);
  p.BitDepth = audio.BitsPerSample;
  // Bytes per second become kbit/s: 16000 B/s gives 16000 * 8 / 1000 = 128.
  p.Bitrate = RoundToField(audio.AverageNumberOfBytePerSecond * 8.0 / 1000.0);
  // The play duration counts the preroll too; a preroll longer than the
  // whole play gives no duration rather than a negative one.
  const double preroll = static_cast<double>(file.Preroll) * 10000.0;
  const double play = static_cast<double>(file.PlayDuration);
  p.Duration = play > preroll ? RoundToField((play - preroll) / 10000000.0) : 0;
  p.AdditionalPropertyName = u"Protected: ";
  // Bit 15 of the stream flags marks encrypted content.
  p.AdditionalPropertyData = (asf.StreamPropertiesObjectData().Flags & 0x8000) != 0 ? u"yes" : u"no";
  p.FileSize = asf.FileSize();
}

void StoreRecord(TASFFile& asf, const TFileTagData& d) {
  auto set = [&](const char16_t* name, std::u16string_view value) { asf.SetStringAttributeByID(name, value); };
  // The numeric genre id and the zero-based track are kept up to date only in files that already
  // carry them.
  const bool hadGenreId = !IsBlank(asf.GetStringAttributeByID(u"WM/GenreID"));
  const bool hadTrack = !IsBlank(asf.GetStringAttributeByID(u"WM/Track"));

  set(u"WM/PartOfACompilation", d.PartOfACompilation ? u"1" : u"");
  for (const auto& a : kFirstTexts) set(a.Name, d.*a.Field);
  // "date" is rewritten only when the file already has it, so the two year forms stay equal.
  if (asf.FindExtContentDescriptor(kOtherYear) >= 0) set(kOtherYear, d.Year);
  set(u"WM/Genre", d.Genre);
  if (hadGenreId) {
    const std::uint8_t n = GenreNameToIndex(d.Genre);
    std::u16string id;
    // GenreNameToIndex gives 255 for an unknown name, which leaves id empty and so deletes
    // "WM/GenreID"; a known name gives "(n)".
    if (n != 255) {
      id = u"(";
      id += IntToStr(n);
      id += u")";
    }
    set(u"WM/GenreID", id);
  }
  for (const auto& a : kSecondTexts) set(a.Name, d.*a.Field);
  set(u"WM/URL", d.URL);
  set(u"WM/UserWebURL", d.URL);
  set(u"WM/EncodedBy", d.EncodedBy);
  set(u"WM/CodedBy", d.EncodedBy);
  set(u"WM/TrackNumber", d.TrackNr);
  set(u"WM/ModifiedBy", d.RemixedBy);
  if (hadTrack) {
    // "3/12" is cut at the slash to "3", so "WM/Track" gets "2"; text that is no number is stored
    // as given.
    const std::u16string number = Trim(std::u16string_view(d.TrackNr).substr(0, d.TrackNr.find(u'/')));
    constexpr int kNotANumber = -2147483647 - 1;
    const int n = StrToIntDef(number, kNotANumber);
    set(u"WM/Track", n != kNotANumber ? IntToStr(static_cast<long long>(n) - 1) : d.TrackNr);
  }
  set(u"WM/BeatsPerMinute", d.BPM);
  set(u"WM/BPM", d.BPM);
  set(u"WM/Lyrics", d.Lyrics);
  // Rating 0 deletes both forms; 1 to 5 writes both; any other value leaves both as they were.
  if (d.Rating == 0) {
    set(u"Rating", u"");
    set(u"WM/SharedUserRating", u"");
  } else if (d.Rating >= 1 && d.Rating <= 5) {
    // Four stars, for example, store the DWORD 75.
    asf.SetDWordAttributeByID(u"WM/SharedUserRating", kSharedUserRating[d.Rating - 1]);
    set(u"Rating", IntToStr(d.Rating));
  }
  for (const auto& a : kThirdTexts) set(a.Name, d.*a.Field);
  // "WM/CatalogNo" follows the catalog number only where the file already has it.
  if (asf.FindExtContentDescriptor(kOtherCatalogNumber) >= 0) set(kOtherCatalogNumber, d.CatalogNr);
  set(u"WM/ItunesPodcast", d.Podcast ? u"1" : u"");
  for (const auto& a : kPodcastTexts) set(a.Name, d.*a.Field);
  for (const auto& a : kSortAttributes) set(a.Name, d.Sorting.*a.Field);
  set(u"WM/VideoKind", d.VideoKind != 0 ? IntToStr(d.VideoKind) : u"");
  for (const auto& a : kShowTexts) set(a.Name, d.*a.Field);
  set(u"WM/SeasonNumber", KeepDigits(d.SeasonNumber));
  set(u"WM/EpisodeNumber", KeepDigits(d.EpisodeNumber));
}

// Every id that StoreEmbeddedID3v2 passes is listed here; any other id falls through to the BPM.
const std::u16string& FieldOfFrame(const TFileTagData& d, std::string_view id) {
  if (id == "TIT2") return d.Title;
  if (id == "TPE1") return d.Artist;
  if (id == "TALB") return d.Album;
  if (id == "TYER") return d.Year;
  if (id == "TCON") return d.Genre;
  if (id == "TCOM") return d.Composer;
  if (id == "TOPE") return d.OrigArtist;
  if (id == "TCOP") return d.Copyright;
  if (id == "TENC") return d.EncodedBy;
  if (id == "TRCK") return d.TrackNr;
  return d.BPM;  // TBPM
}

// The ID3v2 tag that some files keep in an "ID3" attribute follows the
// record: its main texts and, when a cover is given, its picture. A file
// without one gets one only with a new cover.
void StoreEmbeddedID3v2(TASFFile& asf, const TFileTagData& d, const TBytes* coverStream) {
  auto& list = asf.ExtContentDescriptorObjects();
  auto find = [&]() -> TContentDescriptor* {
    for (auto& c : list)
      if (Trim(c.DescriptorName) == u"ID3") return &c;
    return nullptr;
  };
  TContentDescriptor* attribute = find();
  if (!attribute) {
    // A file without an "ID3" entry and without a new cover is left alone.
    if (!coverStream || coverStream->empty()) return;
    TID3v2Tag empty;
    TBytes value;
    empty.SaveToStream(value);
    if (value.size() % 2 != 0) value.push_back(0);
    TContentDescriptor c;
    // The name carries a terminating 0 character, as names read from a file do.
    c.DescriptorName = std::u16string(u"ID3") + u'\0';
    c.DescriptorValueDataType = kAsfByteArray;
    c.DescriptorValue = std::move(value);
    list.push_back(std::move(c));
    attribute = &list.back();
  }

  TID3v2Tag tag;
  tag.LoadFromStream(attribute->DescriptorValue);
  // A tag this codec cannot read is left as it is rather than emptied.
  if (!tag.IsReadable()) return;
  // Single-byte frames, unless the text needs more than the code page holds
  // (its characters would be lost as "?").
  auto unicode = [](const std::u16string& text) { return AnsiToUnicode(UnicodeToAnsi(text)) != text; };
  auto setText = [&](const char* id, const std::u16string& text) {
    const bool u = unicode(text);
    tag.TextFrames().AddItem(MakeFrameId(id), kNoFlags, u, u ? std::string() : UnicodeToAnsi(text),
                             u ? text : std::u16string());
  };
  for (const char* id : {"TIT2", "TPE1", "TALB", "TYER", "TCON"}) setText(id, FieldOfFrame(d, id));

  // One comment without description: the new one replaces those of both kinds.
  auto& comms = tag.CommFrames();
  // Every comment without a description is removed, so the tag ends up with just the record's one.
  comms.DeleteIf([](const TCommFrame& f) { return IsBlank(f.Description()); });
  const bool commentUnicode = unicode(d.Comment);
  comms.AddItem(kNoFlags, kLanguageEnglish, commentUnicode, "", commentUnicode ? std::string() : UnicodeToAnsi(d.Comment),
                u"", commentUnicode ? d.Comment : std::u16string());

  for (const char* id : {"TCOM", "TOPE", "TCOP"}) setText(id, FieldOfFrame(d, id));
  // The URL is always written single-byte, with an empty description.
  tag.WXXXFrames().AddItem(kNoFlags, UnicodeToAnsi(d.URL), false, "", u"");
  for (const char* id : {"TENC", "TRCK", "TBPM"}) setText(id, FieldOfFrame(d, id));
  const bool lyricsUnicode = unicode(d.Lyrics);
  tag.AddUnsycLyricsFrame(kNoFlags, kLanguageEnglish, lyricsUnicode, "",
                          lyricsUnicode ? std::string() : UnicodeToAnsi(d.Lyrics), u"",
                          lyricsUnicode ? d.Lyrics : std::u16string());
  if (coverStream) tag.EncodeFileToAPIC(*coverStream, false);

  TBytes value;
  tag.SaveToStream(value);
  // A tag over 65535 bytes loses all its APIC frames and is saved again, since the entry's length
  // field is 16-bit.
  if (value.size() > kAsfMaxEntryValue) {
    tag.DataFrames().DeleteIf([](const TDataFrame& f) { return f.HasId("APIC"); });
    value.clear();
    tag.SaveToStream(value);
  }
  // When it is still too large or shorter than 26 bytes, the empty value deletes the "ID3" entry.
  if (value.size() > kAsfMaxEntryValue || value.size() < 26) {
    asf.SetByteArrayAttributeByID(u"ID3", {});
    return;
  }
  attribute->DescriptorValue = std::move(value);
}

ETagError WriteError(const std::filesystem::path& fileName, const std::exception& e) {
  // Wraps any failure of a save in an ETagError that names the file and keeps the reason of the
  // cause.
  return ETagError(FormatText(kWriteMessage, {FileNameText(fileName), ExceptionMessage(e)}), ExceptionReason(e));
}

}  // namespace

bool LoadAsfTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  try {
    // Cleared first, so a failed or non-ASF load leaves TagExists false.
    tagData.TagExists = false;
    TASFFile asf;
    // Loaded for reading only, since a load never saves.
    if (!asf.LoadFromFile(fileName, true)) return false;
    FillRecord(asf, tagData);
    ReadCover(asf, coverStream);
    tagData.FileProperties.TagVersion = u"ASF";
    tagData.TagExists = true;
    return true;
  } catch (const std::exception&) {
    // A file that cannot be read as ASF is simply not loaded.
    coverStream.clear();
    return false;
  }
}

bool SaveAsfTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  try {
    TASFFile asf;
    // A full load, since an object loaded for reading only is never saved.
    if (!asf.LoadFromFile(fileName)) return false;
    StoreRecord(asf, tagData);
    StoreEmbeddedID3v2(asf, tagData, coverStream);
    // The cover goes in as picture type 3, the front cover in the ID3v2 picture-type list, after
    // the embedded tag has taken its copy.
    if (coverStream) asf.EncodePictureToAsfTag(3, u"", *coverStream);
    return asf.SaveToFile();
  } catch (const std::exception& e) {
    throw WriteError(fileName, e);
  }
}

bool RemoveAsfTags(const std::filesystem::path& fileName) {
  try {
    TASFFile asf;
    if (!asf.LoadFromFile(fileName)) return false;
    // The Content Description texts, the Extended Content Description entries and the Metadata
    // Library records all go; the other objects are written back as they were.
    asf.RemoveAllAttributes();
    return asf.SaveToFile();
  } catch (const std::exception& e) {
    // A failure here is reported as a damaged file rather than as a write error.
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

}  // namespace quillora
