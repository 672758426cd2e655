// The attributes of ASF files mapped onto the tag record: stream
// properties, the rules of genre, track, rating and cover, the embedded
// ID3v2 tag, the three routines and the front, and the sample file.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "test_asf_builders.h"
#include "vtnErrors.h"
#include "vtnFileAsf.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"
#include "vtnTagID3v2Class.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::test::asf;

namespace {

// Writes the bytes to a file in the temporary directory and returns its path. Every call without a
// name uses "a.wma", so a later call overwrites the earlier file; the cover test's loop relies on
// this.
fs::path Write(const TempDir& dir, const TBytes& bytes, const char* name = "a.wma") {
  fs::path p = dir / name;
  WriteBytes(p, bytes);
  return p;
}

// Builds an ASF file whose first header object is an Extended Content Description holding the
// entries. The extra objects follow it in the order given.
TBytes WithAttributes(const std::vector<TEntry>& entries, std::vector<TBytes> more = {}) {
  TAsfLayout s;
  s.Objects = {Ecd(entries)};
  for (auto& m : more) s.Objects.push_back(std::move(m));
  return Asf(s);
}

// Loads the ASF tags and expects success. When no cover buffer is passed, a local scratch buffer
// takes the picture, so LoadAsfTags always receives a buffer to write into.
TFileTagData Load(const fs::path& name, TBytes* cover = nullptr) {
  TFileTagData d;
  TBytes scratch;
  EXPECT_TRUE(LoadAsfTags(d, name, cover ? *cover : scratch));
  return d;
}

// Returns the first entry whose name matches exactly, or null. The pointer points into the list,
// so the list must outlive it.
const TEntry* EntryNamed(const std::vector<TEntry>& list, std::u16string_view name) {
  for (const auto& e : list)
    if (e.Name == name) return &e;
  return nullptr;
}

const TBytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 3};
const TBytes kPng = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 7, 7, 7};

// Serialises an ID3v2 tag with the title "Inner" and the image as its picture. An image shorter
// than padTo is padded with 0x55 bytes up to padTo; the default of 0 leaves it as it is.
TBytes Id3WithPicture(const TBytes& image, std::size_t padTo = 0) {
  TID3v2Tag tag;
  TFileTagData d;
  d.Title = u"Inner";
  tag.SetTagData(d, nullptr);
  TBytes img = image;
  if (padTo > img.size()) img.resize(padTo, 0x55);
  tag.EncodeFileToAPIC(img, true);
  TBytes out;
  tag.SaveToStream(out);
  return out;
}

// Returns pointers to the record's text fields in a fixed order. Two records can then be compared
// index by index, as the save round trip does.
std::vector<std::u16string*> TextsOf(TFileTagData& d) {
  return {&d.Artist,      &d.Title,        &d.Album,        &d.Year,         &d.Genre,
          &d.Comment,     &d.TrackNr,      &d.Composer,     &d.OrigArtist,   &d.Copyright,
          &d.URL,         &d.EncodedBy,    &d.BPM,          &d.Lyrics,       &d.Mood,
          &d.DiscNr,      &d.AlbumArtist,  &d.Conductor,    &d.Lyricist,     &d.OrigLyricist,
          &d.FilePage,    &d.ArtistPage,   &d.SourcePage,   &d.RadioName,    &d.RadioPage,
          &d.BuyPage,     &d.ISRC,         &d.LabelTitle,   &d.CatalogNr,    &d.RemixedBy,
          &d.Grouping,    &d.Subtitle,     &d.ReleaseTime,  &d.PodcastCategory, &d.PodcastDescription,
          &d.PodcastID,   &d.PodcastURL,   &d.ShowTitle,    &d.EpisodeID,    &d.InitialKey,
          &d.Sorting.Title, &d.Sorting.Artist, &d.Sorting.AlbumArtist, &d.Sorting.Album,
          &d.Sorting.Composer, &d.Sorting.Show};
}

}  // namespace

// Describes one stream case: the audio and file-property values fed into the layout, and the
// channel text, bitrate, duration and Protected text expected back.
struct TStreamCase {
  const char* Name;
  TAudio Audio;
  TFileProps Props;
  const char16_t* Channels;
  std::int32_t Bitrate, Duration;
  const char16_t* Protected;
};

class AsfStream : public ::testing::TestWithParam<TStreamCase> {};

// Builds a file with no attributes, so every expected value comes from the stream and file
// properties alone.
TEST_P(AsfStream, PropertiesFromTheFileAndStreamProperties) {
  const TStreamCase& c = GetParam();
  TempDir dir;
  TAsfLayout s;
  s.Audio = c.Audio;
  s.Props = c.Props;
  const auto name = Write(dir, Asf(s));
  const TFileTagData d = Load(name);
  const auto& p = d.FileProperties;
  EXPECT_EQ(p.Channels, c.Channels);
  EXPECT_EQ(p.Samplerate, static_cast<std::int32_t>(c.Audio.Rate));
  EXPECT_EQ(p.BitDepth, c.Audio.Bits);
  EXPECT_EQ(p.Bitrate, c.Bitrate);
  EXPECT_EQ(p.Duration, c.Duration);
  EXPECT_EQ(p.AdditionalPropertyName, u"Protected: ");
  EXPECT_EQ(p.AdditionalPropertyData, c.Protected);
  // The file size is taken from the written file, so it includes the whole header the builder
  // produced.
  EXPECT_EQ(p.FileSize, static_cast<std::int64_t>(fs::file_size(name)));
  EXPECT_EQ(p.TagVersion, u"ASF");
  EXPECT_TRUE(d.TagExists);
}

// The expected bitrates match the third audio value times 8/1000, rounded to the nearest: 16000
// gives 128, 2062 gives 16 (16.496) and 2063 gives 17 (16.504). The expected durations match the
// second property value in 100-ns units minus the third in milliseconds, with halves going to the
// even number. For example, 5.2 - 1.5 = 3.7 gives 4, 2.5 gives 2 and 3.5 gives 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsfStream,
    ::testing::Values(
        TStreamCase{"Stereo", {2, 44100, 16000, 16, 0x0001}, {0, 52'000'000, 1500}, u"stereo", 128, 4, u"no"},
        TStreamCase{"Mono", {1, 22050, 2062, 16, 0x0002}, {0, 25'000'000, 0}, u"mono", 16, 2, u"no"},
        TStreamCase{"SixChannelsProtected", {6, 48000, 2063, 24, 0x8001}, {0, 35'000'000, 0}, u"6 channels", 17, 4,
                    u"yes"},
        TStreamCase{"NoChannels", {0, 8000, 1000, 8, 0}, {0, 10'000'000, 0}, u"n/a", 8, 1, u"no"},
        // A preroll longer than the play duration gives no duration, never a negative one.
        TStreamCase{"PrerollBeyondThePlay", {2, 44100, 16000, 16, 1}, {0, 30'000'000, 5000}, u"stereo", 128, 0, u"no"},
        TStreamCase{"HugePreroll", {2, 44100, 16000, 16, 1}, {0, 30'000'000, ~std::uint64_t{0}}, u"stereo", 128, 0,
                    u"no"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Covers every text attribute together with the Content Description object. It also shows how
// values are cleaned: trailing spaces are trimmed, " 1 " sets the compilation flag, and " 10"
// becomes video kind 10.
TEST(AsfLoad, EveryTextFieldAndTheTechnicalAttributes) {
  TempDir dir;
  const auto name = Write(
      dir, WithAttributes(
               {Str(u"WM/PartOfACompilation", u" 1 "), Str(u"WM/AlbumTitle", u"Album  "), Str(u"WM/Year", u"1999"),
                Str(u"WM/Genre", u"Jazz"), Str(u"WM/Composer", u"Comp"), Str(u"WM/OriginalArtist", u"Orig"),
                Str(u"WM/UserWebURL", u"http://u"), Str(u"WM/CodedBy", u"coder"), Str(u"WM/TrackNumber", u"3/9"),
                Str(u"WM/ModifiedBy", u"Remix"), Str(u"WM/BPM", u"120"), Str(u"WM/Lyrics", u"la\r\nla"),
                Str(u"WM/Mood", u"Calm"), Str(u"WM/PartOfSet", u"1/2"), Str(u"WM/AlbumArtist", u"AA"),
                Str(u"WM/Conductor", u"Cond"), Str(u"WM/Writer", u"Lyr"), Str(u"WM/OriginalLyricist", u"OL"),
                Str(u"WM/AudioFileURL", u"f"), Str(u"WM/AuthorURL", u"a"), Str(u"WM/AudioSourceURL", u"s"),
                Str(u"WM/RadioStationName", u"rn"), Str(u"WM/RadioStationURL", u"rp"), Str(u"WM/MusicBuyUrl", u"b"),
                Str(u"WM/ISRC", u"isrc"), Str(u"WM/Publisher", u"Label"), Str(u"WM/CatalogNumber", u"cat"),
                Str(u"WM/InitialKey", u"Am"), Str(u"WM/ContentGroupDescription", u"grp"),
                Str(u"WM/SubTitle", u"sub"), Str(u"WM/OriginalReleaseTime", u"2001"), Str(u"WM/ItunesPodcast", u""),
                Str(u"WM/ItunesPodcastCategory", u"pc"), Str(u"WM/ItunesPodcastDesc", u"pd"),
                Str(u"WM/ItunesPodcastID", u"pid"), Str(u"WM/ItunesPodcastURL", u"pu"), Str(u"WM/VideoKind", u" 10"),
                Str(u"WM/Show", u"show"), Str(u"WM/EpisodeID", u"ep"), Str(u"WM/SeasonNumber", u"S03"),
                Str(u"WM/EpisodeNumber", u"E 1 2"), Str(u"WM/TitleSortOrder", u"st"),
                Str(u"WM/ArtistSortOrder", u"sa"), Str(u"WM/AlbumArtistSortOrder", u"saa"),
                Str(u"WM/AlbumSortOrder", u"sal"), Str(u"WM/ComposerSortOrder", u"sc"),
                Str(u"WM/ShowSortOrder", u"ss"), Str(u"WMFSDKVersion", u" 12.0.7601 "),
                {u"IsVBR", kAsfBool, LE(1, 4)}},
               {Obj(kAsfContentDescriptionObject, CdData(u"Title", u"Artist", u"(C)", u"Comment", u""))}));
  const TFileTagData d = Load(name);
  EXPECT_TRUE(d.PartOfACompilation);
  EXPECT_EQ(d.Title, u"Title");
  EXPECT_EQ(d.Artist, u"Artist");
  EXPECT_EQ(d.Album, u"Album");
  EXPECT_EQ(d.Year, u"1999");
  EXPECT_EQ(d.Genre, u"Jazz");
  EXPECT_EQ(d.Comment, u"Comment");
  EXPECT_EQ(d.Copyright, u"(C)");
  EXPECT_EQ(d.Composer, u"Comp");
  EXPECT_EQ(d.OrigArtist, u"Orig");
  EXPECT_EQ(d.URL, u"http://u");
  EXPECT_EQ(d.EncodedBy, u"coder");
  EXPECT_EQ(d.TrackNr, u"3/9");
  EXPECT_EQ(d.RemixedBy, u"Remix");
  EXPECT_EQ(d.BPM, u"120");
  EXPECT_EQ(d.Lyrics, u"la\r\nla");
  EXPECT_EQ(d.Mood, u"Calm");
  EXPECT_EQ(d.DiscNr, u"1/2");
  EXPECT_EQ(d.AlbumArtist, u"AA");
  EXPECT_EQ(d.Conductor, u"Cond");
  EXPECT_EQ(d.Lyricist, u"Lyr");
  EXPECT_EQ(d.OrigLyricist, u"OL");
  EXPECT_EQ(d.FilePage, u"f");
  EXPECT_EQ(d.ArtistPage, u"a");
  EXPECT_EQ(d.SourcePage, u"s");
  EXPECT_EQ(d.RadioName, u"rn");
  EXPECT_EQ(d.RadioPage, u"rp");
  EXPECT_EQ(d.BuyPage, u"b");
  EXPECT_EQ(d.ISRC, u"isrc");
  EXPECT_EQ(d.LabelTitle, u"Label");
  EXPECT_EQ(d.CatalogNr, u"cat");
  EXPECT_EQ(d.InitialKey, u"Am");
  EXPECT_EQ(d.Grouping, u"grp");
  EXPECT_EQ(d.Subtitle, u"sub");
  EXPECT_EQ(d.ReleaseTime, u"2001");
  // A stored terminator alone makes a podcast.
  EXPECT_TRUE(d.Podcast);
  EXPECT_EQ(d.PodcastCategory, u"pc");
  EXPECT_EQ(d.PodcastDescription, u"pd");
  EXPECT_EQ(d.PodcastID, u"pid");
  EXPECT_EQ(d.PodcastURL, u"pu");
  // The leading space is ignored when " 10" is converted to a number.
  EXPECT_EQ(d.VideoKind, 10);
  EXPECT_EQ(d.ShowTitle, u"show");
  EXPECT_EQ(d.EpisodeID, u"ep");
  // Only the digits of the season and episode texts remain: "S03" gives "03" and "E 1 2" gives
  // "12".
  EXPECT_EQ(d.SeasonNumber, u"03");
  EXPECT_EQ(d.EpisodeNumber, u"12");
  EXPECT_EQ(d.Sorting.Title, u"st");
  EXPECT_EQ(d.Sorting.Artist, u"sa");
  EXPECT_EQ(d.Sorting.AlbumArtist, u"saa");
  EXPECT_EQ(d.Sorting.Album, u"sal");
  EXPECT_EQ(d.Sorting.Composer, u"sc");
  EXPECT_EQ(d.Sorting.Show, u"ss");
  // The version text is trimmed and placed after the fixed "Windows Media v" prefix.
  EXPECT_EQ(d.FileProperties.Encoder, u"Windows Media v12.0.7601");
  // A boolean attribute with value 1 sets the VBR flag.
  EXPECT_TRUE(d.FileProperties.IsVBR);
}

// Holds the attributes of one case and the genre, track number and rating expected after a load.
struct TReadRuleCase {
  const char* Name;
  std::vector<TEntry> Entries;
  std::u16string Genre, TrackNr;
  int Rating;
};

class AsfReadRules : public ::testing::TestWithParam<TReadRuleCase> {};

TEST_P(AsfReadRules, GenreTrackAndRating) {
  const TReadRuleCase& c = GetParam();
  TempDir dir;
  const auto name = Write(dir, WithAttributes(c.Entries));
  const TFileTagData d = Load(name);
  EXPECT_EQ(d.Genre, c.Genre);
  EXPECT_EQ(d.TrackNr, c.TrackNr);
  EXPECT_EQ(d.Rating, c.Rating);
}

// A GenreID is mapped only when it is a number in parentheses that lies inside the genre table.
// "(300)" and "(x)" are kept as text, and "17" without parentheses gives no genre. "WM/Track"
// counts from zero, so 4 gives "5" whether stored as text or as a DWORD. A non-number such as "A1"
// is kept as it is. "WM/TrackNumber" takes priority over it. Ratings map 1 to 1, 50 to 3 and 99 to
// 5. The values 0 and 98 give no rating, and so does a QWORD of 99.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsfReadRules,
    ::testing::Values(
        TReadRuleCase{"GenreIdInParentheses", {Str(u"WM/GenreID", u"(17)")}, u"Rock", u"", 0},
        TReadRuleCase{"GenreIdBeyondTheTable", {Str(u"WM/GenreID", u"(300)")}, u"(300)", u"", 0},
        TReadRuleCase{"GenreIdWithoutParentheses", {Str(u"WM/GenreID", u"17")}, u"", u"", 0},
        TReadRuleCase{"GenreIdNotANumber", {Str(u"WM/GenreID", u"(x)")}, u"(x)", u"", 0},
        TReadRuleCase{"GenreWins", {Str(u"WM/Genre", u"Pop"), Str(u"WM/GenreID", u"(17)")}, u"Pop", u"", 0},
        TReadRuleCase{"TrackCountsFromZero", {Str(u"WM/Track", u"4")}, u"", u"5", 0},
        TReadRuleCase{"TrackAsDWord", {DWord(u"WM/Track", 4)}, u"", u"5", 0},
        TReadRuleCase{"TrackNotANumber", {Str(u"WM/Track", u"A1")}, u"", u"A1", 0},
        TReadRuleCase{"TrackNumberAsDWord", {DWord(u"WM/TrackNumber", 7), Str(u"WM/Track", u"1")}, u"", u"7", 0},
        TReadRuleCase{"Rating98IsNone", {DWord(u"WM/SharedUserRating", 98)}, u"", u"", 0},
        TReadRuleCase{"Rating99", {DWord(u"WM/SharedUserRating", 99)}, u"", u"", 5},
        TReadRuleCase{"Rating50", {DWord(u"WM/SharedUserRating", 50)}, u"", u"", 3},
        TReadRuleCase{"Rating1", {DWord(u"WM/SharedUserRating", 1)}, u"", u"", 1},
        TReadRuleCase{"RatingOfOtherLength", {{u"WM/SharedUserRating", kAsfQWord, LE(99, 8)}}, u"", u"", 0},
        // A rating stored as a text is read as its number, not as its bytes
        // ("4" and its terminator are 4 bytes too).
        TReadRuleCase{"RatingAsText", {Str(u"WM/SharedUserRating", u"4")}, u"", u"", 1},
        TReadRuleCase{"RatingAsText99", {Str(u"WM/SharedUserRating", u"99")}, u"", u"", 5},
        TReadRuleCase{"RatingAsOtherText", {Str(u"WM/SharedUserRating", u"x")}, u"", u"", 0},
        TReadRuleCase{"RatingZero", {DWord(u"WM/SharedUserRating", 0)}, u"", u"", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Some writers keep Content Description texts as attributes of the same
// name too, or only there, and ffmpeg the year as "date": they are read when
// ours are empty and follow them on a save.
TEST(AsfLoad, AttributesNamedLikeContentDescriptionTexts) {
  // The Content Description holds only a title and an artist. Its empty comment therefore lets the
  // "Description" attribute fill in, while its non-empty title takes priority over the "title"
  // attribute.
  TempDir dir;
  const auto name = Write(dir, WithAttributes({Str(u"Description", u"ecd comment"), Str(u"title", u"old"),
                                               Str(u"Author", u"old artist"), Str(u"date", u"2011"),
                                               Str(u"WM/CatalogNo", u"CAT-1")},
                                              {Cd(u"Old", u"Old Artist")}));
  TFileTagData d = Load(name);
  EXPECT_EQ(d.Comment, u"ecd comment");
  EXPECT_EQ(d.Title, u"Old");
  // ffmpeg's key of the year; the catalog number as database taggers write it.
  EXPECT_EQ(d.Year, u"2011");
  EXPECT_EQ(d.CatalogNr, u"CAT-1");
  // These edits check that each attribute found in the file follows its field when saved.
  d.CatalogNr = u"CAT-2";
  d.Year = u"2012";
  d.Title = u"New";
  d.Artist = u"";
  d.Comment = u"new comment";
  ASSERT_TRUE(SaveAsfTags(d, name, nullptr));
  const TReadFile f = ReadAsf(ReadBytes(name));
  const auto ecd = EcdOf(f);
  ASSERT_NE(EntryNamed(ecd, u"title"), nullptr);
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"title")), u"New");
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"Description")), u"new comment");
  // Saving an empty artist removes the "Author" attribute instead of writing it empty.
  EXPECT_EQ(EntryNamed(ecd, u"Author"), nullptr);
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"date")), u"2012");
  // The year is written under both the ffmpeg key and "WM/Year".
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"WM/Year")), u"2012");
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"WM/CatalogNo")), u"CAT-2");
  const TFileTagData back = Load(name);
  EXPECT_EQ(back.Title, u"New");
  EXPECT_EQ(back.Artist, u"");
  EXPECT_EQ(back.Comment, u"new comment");
}

// A DWORD rating of 98 gives no rating, so the Content Description's rating text " 4 " is used
// instead, after trimming.
TEST(AsfLoad, TheRatingTextIsTheFallback) {
  TempDir dir;
  const auto name = Write(dir, WithAttributes({DWord(u"WM/SharedUserRating", 98)},
                                              {Obj(kAsfContentDescriptionObject, CdData(u"", u"", u"", u"", u" 4 "))}));
  EXPECT_EQ(Load(name).Rating, 4);
}

// --- Save ---------------------------------------------------------------------

TEST(AsfSave, EveryFieldRoundTripsAndNewAttributesAreStrings) {
  // Starts from a file with no tags, so every attribute read back was created by this save.
  TempDir dir;
  const auto name = Write(dir, Asf({}));
  TFileTagData d;
  d.PartOfACompilation = true;
  d.Podcast = true;
  d.VideoKind = 9;
  d.Rating = 2;
  // Each text gets a CJK character and its own index number. A value written to the wrong field,
  // or stored in a narrow encoding, would then fail the comparison.
  int i = 0;
  for (auto* t : TextsOf(d)) {
    *t = u"v\u4E2D";
    *t += IntToStr(++i);
  }
  // The season and episode numbers are set to digit-only texts, because loading keeps only the
  // digits.
  d.SeasonNumber = u"7";
  d.EpisodeNumber = u"8";
  ASSERT_TRUE(SaveAsfTags(d, name, nullptr));
  TFileTagData back = Load(name);
  const auto want = TextsOf(d), got = TextsOf(back);
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(*got[k], *want[k]) << k;
  EXPECT_TRUE(back.PartOfACompilation);
  EXPECT_TRUE(back.Podcast);
  EXPECT_EQ(back.VideoKind, 9);
  EXPECT_EQ(back.Rating, 2);

  const auto ecd = EcdOf(ReadAsf(ReadBytes(name)));
  // Every attribute except the rating is written as a Unicode string, including the flags and
  // numbers.
  for (const auto& e : ecd)
    if (e.Name != u"WM/SharedUserRating") {
      EXPECT_EQ(e.Type, kAsfUnicode) << Utf16ToUtf8(e.Name);
    }
  // Both attributes of the fields that have two.
  for (const char16_t* n : {u"WM/URL", u"WM/UserWebURL", u"WM/EncodedBy", u"WM/CodedBy", u"WM/BeatsPerMinute", u"WM/BPM"})
    EXPECT_NE(EntryNamed(ecd, n), nullptr) << Utf16ToUtf8(n);
  // Nothing of an embedded ID3v2 tag without a cover.
  EXPECT_EQ(EntryNamed(ecd, u"ID3"), nullptr);

  // An empty record deletes them again.
  TFileTagData empty;
  ASSERT_TRUE(SaveAsfTags(empty, name, nullptr));
  EXPECT_TRUE(EcdOf(ReadAsf(ReadBytes(name))).empty());
}

// The file already has a GenreID and a "WM/Track" attribute. Those two are updated only when they
// exist already, as the last part of this test shows.
TEST(AsfSave, RatingGenreIdAndTrackRules) {
  TempDir dir;
  const auto name = Write(dir, WithAttributes({Str(u"WM/GenreID", u"(1)"), DWord(u"WM/Track", 0)}));
  TFileTagData d = Load(name);
  d.Rating = 4;
  d.Genre = u"rock";
  d.TrackNr = u"5/12";
  ASSERT_TRUE(SaveAsfTags(d, name, nullptr));
  auto ecd = EcdOf(ReadAsf(ReadBytes(name)));
  ASSERT_NE(EntryNamed(ecd, u"WM/SharedUserRating"), nullptr);
  EXPECT_EQ(EntryNamed(ecd, u"WM/SharedUserRating")->Type, kAsfDWord);
  // A rating of 4 is stored as the DWORD 75.
  EXPECT_EQ(EntryNamed(ecd, u"WM/SharedUserRating")->Value, LE(75, 4));
  // The genre table lookup ignores case, so "rock" finds entry 17.
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"WM/GenreID")), u"(17)");
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"WM/TrackNumber")), u"5/12");
  // "WM/Track" is zero-based, so the leading number of "5/12" is written as 4.
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"WM/Track")), u"4");
  TASFFile asf;
  ASSERT_TRUE(asf.LoadFromFile(name));
  // The rating attribute is also readable as text through TASFFile, with trailing padding trimmed.
  EXPECT_EQ(TrimRight(asf.GetStringAttributeByID(u"Rating")), u"4");

  // A zero rating and an empty genre remove their attributes. A track number that is not a number
  // is copied unchanged into "WM/Track".
  d.Rating = 0;
  d.Genre = u"";
  d.TrackNr = u"A";
  ASSERT_TRUE(SaveAsfTags(d, name, nullptr));
  ecd = EcdOf(ReadAsf(ReadBytes(name)));
  EXPECT_EQ(EntryNamed(ecd, u"WM/SharedUserRating"), nullptr);
  EXPECT_EQ(EntryNamed(ecd, u"WM/GenreID"), nullptr);
  EXPECT_EQ(StrOf(*EntryNamed(ecd, u"WM/Track")), u"A");
  ASSERT_TRUE(asf.LoadFromFile(name));
  EXPECT_EQ(asf.GetStringAttributeByID(u"Rating"), u"");

  // A file without the two gets neither.
  const auto plain = Write(dir, Asf({}), "b.wma");
  ASSERT_TRUE(SaveAsfTags(d, plain, nullptr));
  ecd = EcdOf(ReadAsf(ReadBytes(plain)));
  EXPECT_EQ(EntryNamed(ecd, u"WM/GenreID"), nullptr);
  EXPECT_EQ(EntryNamed(ecd, u"WM/Track"), nullptr);
}

// --- Cover ----------------------------------------------------------------------

TEST(AsfCover, TheSourcesInTheirOrder) {
  // The front and back pictures differ in type, MIME type, description and image, so each source
  // can be told apart by the bytes returned.
  TempDir dir;
  const TBytes front = EncodeAsfPicture(3, u"image/jpeg", u"", kJpeg);
  const TBytes back = EncodeAsfPicture(4, u"image/png", u"b", kPng);
  const struct {
    const char* Name;
    TBytes File;
    TBytes Cover;
  } cases[] = {
      {"None", WithAttributes({}), {}},
      {"TheFirstPicture", WithAttributes({Bin(u"WM/Picture", back), Bin(u"WM/Picture", front)}), kPng},
      {"FromTheLibrary", WithAttributes({}, {HeaderExt({Ml({Bin(u"WM/Picture", back)})})}), kPng},
      {"ADamagedPictureIsPassedOver",
       WithAttributes({Bin(u"WM/Picture", {3, 9, 9, 9, 9, 0})}, {HeaderExt({Ml({Bin(u"WM/Picture", back)})})}), kPng},
      {"TheEmbeddedTagFirst", WithAttributes({Bin(u"WM/Picture", back), Bin(u"ID3", Id3WithPicture(kJpeg))}), kJpeg},
      {"ADamagedEmbeddedTagIsPassedOver",
       WithAttributes({Bin(u"ID3", Cat({Bytes("ID3"), TBytes{3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}})),
                       Bin(u"WM/Picture", back)}),
       kPng},
  };
  for (const auto& c : cases) {
    const auto name = Write(dir, c.File);
    // The buffer starts non-empty, so the "None" case proves that a load clears the cover when it
    // finds none.
    TBytes cover = {1};
    TFileTagData d = Load(name, &cover);
    EXPECT_EQ(cover, c.Cover) << c.Name;
  }
}

// The front picture is first and the back picture second, so the test can check that only the
// shown picture is replaced and that the order stays the same.
TEST(AsfCover, ANewCoverReplacesTheShownOneAndKeepsTheBackCover) {
  TempDir dir;
  const TBytes front = EncodeAsfPicture(3, u"image/jpeg", u"", kJpeg);
  const TBytes back = EncodeAsfPicture(4, u"image/jpeg", u"back", {0xFF, 0xD8, 0xFF, 7});
  const auto name = Write(dir, WithAttributes({Bin(u"WM/Picture", front), Bin(u"WM/Picture", back)}));
  TFileTagData d = Load(name);
  TBytes cover = kPng;
  ASSERT_TRUE(SaveAsfTags(d, name, &cover));
  TBytes read;
  Load(name, &read);
  EXPECT_EQ(read, kPng);
  const auto ecd = EcdOf(ReadAsf(ReadBytes(name)));
  std::vector<TBytes> pictures;
  for (const auto& e : ecd)
    if (e.Name == u"WM/Picture") pictures.push_back(e.Value);
  ASSERT_EQ(pictures.size(), 2u);
  // The back picture keeps its second position with identical bytes.
  EXPECT_EQ(pictures[1], back);

  // Without a stream the pictures stay; an empty one removes the shown one.
  ASSERT_TRUE(SaveAsfTags(d, name, nullptr));
  Load(name, &read);
  EXPECT_EQ(read, kPng);
  TBytes none;
  // An empty cover buffer removes the first picture, so the back picture's image becomes the cover
  // on the next load.
  ASSERT_TRUE(SaveAsfTags(d, name, &none));
  Load(name, &read);
  EXPECT_EQ(read, TBytes({0xFF, 0xD8, 0xFF, 7}));
}

// A new cover gives a file an embedded ID3v2 tag with the main fields and
// the picture; a tag too large with its pictures keeps its texts only.
TEST(AsfCover, TheEmbeddedTagFollowsTheRecord) {
  TempDir dir;
  const auto name = Write(dir, Asf({}));
  TFileTagData d;
  // "é" fits in a single-byte code page, so the title frame is expected to be written without
  // Unicode.
  d.Title = u"T\u00E9";
  d.Artist = u"A";
  d.Comment = u"C";
  d.TrackNr = u"2";
  TBytes cover = kJpeg;
  ASSERT_TRUE(SaveAsfTags(d, name, &cover));
  auto ecd = EcdOf(ReadAsf(ReadBytes(name)));
  const TEntry* id3 = EntryNamed(ecd, u"ID3");
  ASSERT_NE(id3, nullptr);
  TID3v2Tag tag;
  tag.LoadFromStream(id3->Value);
  TFileTagData inner;
  TBytes innerCover;
  tag.GetTagData(inner, &innerCover);
  EXPECT_EQ(inner.Title, u"T\u00E9");
  EXPECT_EQ(inner.Artist, u"A");
  EXPECT_EQ(inner.Comment, u"C");
  EXPECT_EQ(inner.TrackNr, u"2");
  EXPECT_EQ(innerCover, kJpeg);
  ASSERT_NE(tag.TextFrames().Find("TIT2"), nullptr);
  EXPECT_FALSE(tag.TextFrames().Find("TIT2")->IsUnicode());

  // Texts the single-byte code page cannot hold are kept whole.
  d.Title = u"\u6D77\u8FB9";
  d.Comment = u"\u661F";
  // Saving without a cover stream keeps the picture already in the embedded tag, as innerCover
  // shows below.
  ASSERT_TRUE(SaveAsfTags(d, name, nullptr));
  tag.LoadFromStream(EntryNamed(EcdOf(ReadAsf(ReadBytes(name))), u"ID3")->Value);
  tag.GetTagData(inner, &innerCover);
  EXPECT_EQ(inner.Title, u"\u6D77\u8FB9");
  EXPECT_EQ(inner.Comment, u"\u661F");
  EXPECT_EQ(inner.Artist, u"A");
  EXPECT_EQ(innerCover, kJpeg);
  EXPECT_TRUE(tag.TextFrames().Find("TIT2")->IsUnicode());
  // Each frame picks its own encoding: the CJK title needs Unicode, while the ASCII artist does
  // not.
  EXPECT_FALSE(tag.TextFrames().Find("TPE1")->IsUnicode());
  // Changing the comment replaces the comment frame instead of adding a second one.
  EXPECT_EQ(tag.CommFrames().Count(), 1u);

  // A cover that makes the tag too large: the tag keeps its texts.
  TBytes big = Cat({kJpeg, Fill(70000)});
  d.Title = u"Second";
  ASSERT_TRUE(SaveAsfTags(d, name, &big));
  const TReadFile f = ReadAsf(ReadBytes(name));
  ecd = EcdOf(f);
  id3 = EntryNamed(ecd, u"ID3");
  ASSERT_NE(id3, nullptr);
  tag.LoadFromStream(id3->Value);
  // The tag was rewritten without an APIC frame, but it still holds the new title.
  EXPECT_EQ(tag.DataFrames().IndexOf("APIC"), -1);
  EXPECT_EQ(tag.TextFrames().Find("TIT2")->ISOText(), "Second");
  // The picture itself went into the Metadata Library.
  TBytes read;
  TFileTagData back = Load(name, &read);
  EXPECT_EQ(read, big);
}

// --- Routines and the front ----------------------------------------------------

TEST(AsfRoutines, ThroughTheFrontForEveryExtension) {
  TempDir dir;
  // The extensions are ".wma", ".WMV" and ".asf". The upper-case one checks that the front matches
  // extensions regardless of case.
  for (const char* file : {"a.wma", "b.WMV", "c.asf"}) {
    const auto name = Write(dir, WithAttributes({Str(u"WM/AlbumTitle", u"Alb")}), file);
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true)) << file;
    EXPECT_EQ(d.Album, u"Alb");
    d.Album = u"New";
    ASSERT_TRUE(SaveTagsToFile(d, name, nullptr)) << file;
    ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
    EXPECT_EQ(d.Album, u"New");
    EXPECT_EQ(d.FileProperties.TagVersion, u"ASF");
    // A removal through the front leaves a file that still loads, now with no album.
    ASSERT_TRUE(RemoveTagsFromFile(name));
    ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
    EXPECT_EQ(d.Album, u"");
  }
}

TEST(AsfRoutines, NotAsfOrDamaged) {
  TempDir dir;
  // Holds any prompt the routines raise, so the test never waits on one.
  ScriptedPrompt prompt;
  const TBytes notAsf = Bytes("this is no asf file at all, not even close");
  const auto name = Write(dir, notAsf);
  TFileTagData d;
  TBytes cover;
  // A file without the ASF header makes all three routines return false, and none of them writes
  // to the file.
  EXPECT_FALSE(LoadAsfTags(d, name, cover));
  EXPECT_FALSE(SaveAsfTags(d, name, nullptr));
  EXPECT_FALSE(RemoveAsfTags(name));
  EXPECT_EQ(ReadBytes(name), notAsf);

  // A load never raises; a save names the file and the reason; a removal
  // gives the damaged-file message.
  TAsfLayout s;
  s.Objects = {Ecd({Str(u"A", u"1")})};
  TBytes damaged = Asf(s);
  // Overwrites four bytes at offset 24 of an otherwise valid file. The load below still succeeds,
  // while the save and the removal fail.
  PutLE(damaged.data() + 24, 9, 4);
  WriteBytes(name, damaged);
  EXPECT_TRUE(LoadAsfTags(d, name, cover));
  std::u16string message;
  // The message stays empty if no exception is thrown, and the prefix check then fails.
  try {
    SaveAsfTags(d, name, nullptr);
  } catch (const std::exception& e) {
    message = ExceptionMessage(e);
  }
  EXPECT_EQ(message.rfind(u"Error writing wma information to file: " + FileNameText(name) + u"\r\nError message: ", 0),
            0u)
      << Utf16ToUtf8(message);
  try {
    RemoveAsfTags(name);
  } catch (const std::exception& e) {
    message = ExceptionMessage(e);
  }
  EXPECT_NE(message.find(u"The ASF header of this file is damaged"), std::u16string::npos);
  EXPECT_NE(message.find(FileNameText(name)), std::u16string::npos);
  // The failed save and removal leave the damaged file byte for byte as it was.
  EXPECT_EQ(ReadBytes(name), damaged);

  // Ten zero bytes are too short to be any ASF file.
  WriteBytes(name, TBytes(10, 0));
  EXPECT_FALSE(LoadTagsFromFile(d, name, nullptr, true));
  TBytes huge = Asf({});
  // Writes a very large value at offset 16, the same offset that the removal test reads as the
  // header size. The load through the front must return false rather than fail.
  PutLE(huge.data() + 16, 1 << 30, 8);
  WriteBytes(name, huge);
  EXPECT_FALSE(LoadTagsFromFile(d, name, nullptr, true));
}

// The file holds attributes in all three places: an Extended Content Description with a picture, a
// Content Description, and a Metadata Library inside a Header Extension.
TEST(AsfRoutines, RemoveDropsEveryAttributeAndKeepsTheMedia) {
  TempDir dir;
  const TBytes original = WithAttributes({Str(u"WMFSDKVersion", u"12"), Bin(u"WM/Picture", EncodeAsfPicture(3, u"image/jpeg", u"", kJpeg))},
                                         {Cd(u"T", u"A"), HeaderExt({Ml({Bin(u"X", {1})})})});
  const auto name = Write(dir, original);
  ASSERT_TRUE(RemoveAsfTags(name));
  const TBytes saved = ReadBytes(name);
  const TReadFile f = ReadAsf(saved);
  EXPECT_TRUE(EcdOf(f).empty());
  // The Metadata Library is emptied as well as the Extended Content Description.
  EXPECT_TRUE(MlOf(f).empty());
  const TReadObject* cd = Find(f.Header, kAsfContentDescriptionObject);
  ASSERT_NE(cd, nullptr);
  // The Content Description object remains in place with ten zero bytes as its data.
  EXPECT_EQ(cd->Data, TBytes(10, 0));
  // Everything after the header must be unchanged. The new header's size comes from the parsed
  // file, and the old one is read from offset 16 of the original.
  EXPECT_EQ(TBytes(saved.begin() + static_cast<std::ptrdiff_t>(f.HeaderSize), saved.end()),
            TBytes(original.begin() + static_cast<std::ptrdiff_t>(LE64(original.data() + 16)), original.end()));
}

// A load reads large pictures where they lie in the header it read: in the
// Extended Content Description (under 64 KB) and in the Metadata Library.
TEST(AsfSample, LargePicturesReadTheSameWhereverTheyAre) {
  for (std::size_t size : {std::size_t{20000}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const auto name = Write(dir, ReadBytes(SourcePath("samples/sample.wma")));
    TBytes image = kJpeg;
    while (image.size() < size) image.push_back(static_cast<std::uint8_t>(image.size() * 31));
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
    TBytes cover = image;
    ASSERT_TRUE(SaveTagsToFile(d, name, &cover));
    EXPECT_EQ(MlOf(ReadAsf(ReadBytes(name))).empty(), size < 65536);
    TFileTagData back;
    TBytes read;
    ASSERT_TRUE(LoadTagsFromFile(back, name, &read, true));
    EXPECT_EQ(read, image);
    // The title read back shows that writing a large picture leaves the texts intact.
    EXPECT_EQ(back.Title, d.Title);
  }
}

TEST(AsfSample, TheSampleFileReadsWritesAndKeepsItsAudio) {
  TempDir dir;
  const TBytes original = ReadBytes(SourcePath("samples/sample.wma"));
  const auto name = Write(dir, original);
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  // Fixed values stored in the sample file. The CJK title and artist check Unicode reading from a
  // file written by another tool.
  EXPECT_EQ(d.Title, u"\u6D77\u8FB9\u7684\u661F\u7A7A");
  EXPECT_EQ(d.Artist, u"\u9648\u601D\u8FDC");
  EXPECT_EQ(d.AlbumArtist, u"\u9648\u601D\u8FDC");
  EXPECT_EQ(d.Year, u"2008");
  EXPECT_EQ(d.Genre, u"Pop");
  EXPECT_EQ(d.TrackNr, u"3");
  EXPECT_EQ(d.DiscNr, u"1/1");
  EXPECT_EQ(d.FileProperties.Samplerate, 22050);
  EXPECT_EQ(d.FileProperties.Channels, u"mono");
  EXPECT_EQ(d.FileProperties.Bitrate, 32);
  EXPECT_EQ(d.FileProperties.FileSize, static_cast<std::int64_t>(original.size()));

  d.Title = u"New";
  d.Rating = 5;
  TBytes cover = kJpeg;
  // The first save adds a cover and a rating. The second save then changes only the title.
  ASSERT_TRUE(SaveTagsToFile(d, name, &cover));
  const TBytes first = ReadBytes(name);
  d.Title = u"Newer";
  ASSERT_TRUE(SaveTagsToFile(d, name, nullptr));
  const TBytes second = ReadBytes(name);
  // The second save has to fit the header space left by the first, so the file keeps its size.
  EXPECT_EQ(second.size(), first.size());  // in place
  // The audio after the header is still identical to the original's after both saves.
  EXPECT_EQ(AfterHeaderOf(second), AfterHeaderOf(original));
  TFileTagData back;
  TBytes read;
  ASSERT_TRUE(LoadTagsFromFile(back, name, &read, true));
  EXPECT_EQ(back.Title, u"Newer");
  // The rating and cover set by the first save survive the second save, which passed no cover
  // stream.
  EXPECT_EQ(back.Rating, 5);
  EXPECT_EQ(back.Composer, d.Composer);
  EXPECT_EQ(read, kJpeg);
}
