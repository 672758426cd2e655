// APE tags: the key table both ways, versions 1000 and 2000, the cover
// item, the write at the end of the file that keeps an ID3v1 tag, and tags
// whose sizes or counts do not hold, which are never trusted with a write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "TestSupport.h"
#include "test_ape_builders.h"
#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagAPEv2.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"


using namespace quillora;
using namespace quillora::test;
using namespace quillora::test::ape;

namespace {

// At 700 bytes the audio is longer than the 128-byte ID3v1 tag, so the end-of-file checks never
// read into it. Every check that the tag starts right after the audio compares against this value.
const std::size_t kAudio = 700;

// Every call with the default name overwrites the same a.wv in the test's folder. Loops can reuse
// one path because each case rewrites the whole file.
fs::path Write(const TempDir& dir, const TBytes& bytes, const char* name = "a.wv") {
  fs::path p = dir / name;
  WriteBytes(p, bytes);
  return p;
}

// n must not exceed the size of f. It gives the leading bytes, which are compared to show that a
// save left the audio untouched.
TBytes Head(const TBytes& f, std::size_t n) { return TBytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n)); }

// Copies the global write options when it is built and writes them back when it is destroyed. An
// option a test changes therefore does not reach later tests, even when an ASSERT leaves the test
// early.
struct TOptionsGuard {
  TWriteTagsOptions Saved = WriteTagsOptions;
  ~TOptionsGuard() { WriteTagsOptions = Saved; }
};

// The message a failed routine raised, with its reason.
std::u16string ReasonOf(const std::function<void()>& f) {
  // Only ETagError is caught. Any other exception escapes and fails the test. The "(no error)"
  // text is the value callers compare against when a call must fail.
  try {
    f();
  } catch (const ETagError& e) {
    return e.Reason();
  }
  return u"(no error)";
}

// One item whose key runs to the end of the tag without its 0 byte.
TBytes KeyWithoutEnd() {
  // Holds a value length of 1, flags 0 and the five key bytes, 13 bytes in all. A footer sized 32
  // + 13 covers exactly this item, so the key runs into the footer without a 0 byte.
  TBytes item;
  AppendLE(item, 1, 4);
  AppendLE(item, 0, 4);
  const TBytes key = Bytes("TITLE");
  item.insert(item.end(), key.begin(), key.end());
  return item;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading into the record

TEST(ApeLoad, KeysIntoTheRecordWithTheirTrimRules) {
  // Needed because the second half of this test turns on both key-mapping options.
  TOptionsGuard options;
  TempDir dir;
  const std::vector<TItemDef> items = {
      {"Title", " Nocturne  "},
      {"ARTIST", "Amélie"},
      {"ALBUM", "Pièces"},
      {"YEAR", "2017-03-04"},
      {"GENRE", "Classical"},
      {"COMMENT", "one\ntwo"},
      {"COMPOSER", "Chopin"},
      {"ORIGINALARTIST", "Orig"},
      {"COPYRIGHT", "(c) x"},
      {"VERSION", "Remix "},
      {"ENCODED", "Encoder X  "},
      {"TRACK", "3/12"},
      {"BPM", "120"},
      {"LYRICS", "la la"},
      {"RATING", "2.4"},
      {"MOOD", "calm  "},
      {"DISCNUMBER", "1/2 "},
      {"ALBUMARTIST", "Album Artist 1"},
      {"ALBUM ARTIST", "Album Artist spaced "},
      {"CONDUCTOR", "Cond "},
      {"ISRC", " FRXXX1700001 "},
      {"ORGANIZATION", "Label O "},
      {"LABEL", "Label L"},
      {"LABELNO", " CAT-1 "},
      {"INITIALKEY", " Dm "},
      {"ITUNESPODCAST", " "},
      {"VIDEOKIND", " 10 "},
      {"SEASONNUMBER", "S01"},
      {"EPISODENUMBER", "E 12"},
      {"ARTISTSORT", "Rousseau, Amélie "},
      {"COMPILATION", " 1 "},
      {"CONTACT", "  "},
      {"LINK", "http://link "},
      {"H2_RATING", "5"},
  };
  // The tag has both a header and a footer and is not followed by an ID3v1 tag.
  const auto name = Write(dir, Join({Audio(kAudio), Tag(items)}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadApeTags(d, name, cover));
  EXPECT_TRUE(d.TagExists);
  EXPECT_EQ(d.FileProperties.TagVersion, u"APEv2");
  EXPECT_EQ(d.Title, u" Nocturne  ");  // as stored
  EXPECT_EQ(d.Artist, u"Amélie");
  EXPECT_EQ(d.Year, u"2017-03-04");
  EXPECT_EQ(d.Comment, u"one\ntwo");
  EXPECT_EQ(d.RemixedBy, u"Remix ");
  EXPECT_EQ(d.EncodedBy, u"Encoder X");  // fallback, trimmed right
  EXPECT_EQ(d.URL, u"http://link");      // CONTACT is blank, LINK is not
  EXPECT_EQ(d.TrackNr, u"3/12");
  EXPECT_EQ(d.Rating, 3);  // 2.4 + 0.2; H2_RATING is not read
  EXPECT_EQ(d.Mood, u"calm");
  EXPECT_EQ(d.DiscNr, u"1/2");
  EXPECT_EQ(d.AlbumArtist, u"Album Artist spaced");
  EXPECT_EQ(d.Conductor, u"Cond");
  EXPECT_EQ(d.ISRC, u"FRXXX1700001");
  EXPECT_EQ(d.LabelTitle, u"Label O");
  EXPECT_EQ(d.CatalogNr, u"CAT-1");
  EXPECT_EQ(d.InitialKey, u"Dm");
  EXPECT_TRUE(d.Podcast);  // not empty, though blank
  EXPECT_EQ(d.VideoKind, 10);
  EXPECT_EQ(d.SeasonNumber, u"01");
  EXPECT_EQ(d.EpisodeNumber, u"12");
  EXPECT_EQ(d.Sorting.Artist, u"Rousseau, Amélie");
  EXPECT_TRUE(d.PartOfACompilation);
  EXPECT_TRUE(cover.empty());

  WriteTagsOptions.MapAlbumArtistFrameTo1 = true;
  WriteTagsOptions.MapLabelFrameToLABEL = true;
  TFileTagData e;
  ASSERT_TRUE(LoadApeTags(e, name, cover));
  EXPECT_EQ(e.AlbumArtist, u"Album Artist 1");
  EXPECT_EQ(e.LabelTitle, u"Label L");
}

TEST(ApeLoad, RatingAndFallbackCases) {
  TempDir dir;
  struct Case {
    const char* Rating;
    int Expected;
  } cases[] = {{"4.8", 5}, {"2.3", 2}, {"2.4", 3}, {"abc", 0}, {"", 0}, {"7", 1}, {"80", 4}, {"101", 0}};
  for (const auto& c : cases) {
    const auto name = Write(dir, Join({Audio(100), Tag({{"RATING", c.Rating}, {"ENSEMBLE", "Ens"}})}));
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadApeTags(d, name, cover));
    EXPECT_EQ(d.Rating, c.Expected) << c.Rating;
    // No album artist key is present, so ENSEMBLE fills AlbumArtist in every case.
    EXPECT_EQ(d.AlbumArtist, u"Ens");
  }
}

TEST(ApeLoad, AFileWithoutTagAndAnId3v1OnlyFile) {
  TempDir dir;
  // Neither file holds an APE tag. An ID3v1 tag alone does not set TagExists or a tag version for
  // the APE reader.
  for (const TBytes& f : {Audio(kAudio), Join({Audio(kAudio), Id3v1("Only v1")})}) {
    const auto name = Write(dir, f);
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadApeTags(d, name, cover));
    EXPECT_FALSE(d.TagExists);
    EXPECT_TRUE(d.FileProperties.TagVersion.empty());
    EXPECT_TRUE(d.Title.empty());
  }
}

TEST(ApeLoad, AVersion1000TagIsReadInTheCodePageAndWrittenBackAsVersion2000) {
  TempDir dir;
  const unsigned savedCodePage = GetAnsiCodePage();
  // The code page applies to the whole process. It is restored right after the save so that the
  // byte checks below do not depend on it.
  SetAnsiCodePage(1252);
  // "Café" in windows-1252, with trailing blanks and the 0 byte version 1000 stores.
  const auto name = Write(dir, Join({Audio(kAudio), Tag({{"Title", std::string("Caf\xE9  \0", 7)}, {"Odd", "keep"}},
                                                         {.Version = 1000, .Header = false}),
                                     Id3v1("v1")}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadApeTags(d, name, cover));
  EXPECT_EQ(d.FileProperties.TagVersion, u"APEv1");
  EXPECT_EQ(d.Title, u"Café");
  // The save rewrites the tag as version 2000 with a header, in UTF-8, under the key TITLE,
  // starting right after the audio and in front of the kept ID3v1 tag. The unknown Odd item is
  // carried over unchanged.
  ASSERT_TRUE(SaveApeTags(d, name, nullptr));
  SetAnsiCodePage(savedCodePage);

  const TBytes f = ReadBytes(name);
  const TParsedTag t = ParseTag(f);
  ASSERT_TRUE(t.Found);
  EXPECT_TRUE(t.HasHeader);
  EXPECT_EQ(t.Version, 2000u);
  EXPECT_EQ(t.Start, kAudio);
  ASSERT_NE(FindItem(t, "TITLE"), nullptr);
  EXPECT_EQ(FindItem(t, "TITLE")->Value, "Caf\xC3\xA9");
  ASSERT_NE(FindItem(t, "Odd"), nullptr);
  EXPECT_EQ(FindItem(t, "Odd")->Value, "keep");
  EXPECT_EQ(TBytes(f.end() - 128, f.end()), Id3v1("v1"));
  TFileTagData back;
  ASSERT_TRUE(LoadApeTags(back, name, cover));
  EXPECT_EQ(back.FileProperties.TagVersion, u"APEv2");
}

TEST(ApeLoad, TheCoverItemGoesIntoTheStream) {
  TempDir dir;
  // Four JPEG marker bytes plus " image bytes" make the 16 bytes.
  const std::string jpeg("\xFF\xD8\xFF\xE0 image bytes", 16);
  struct Case {
    std::string Value;
    std::string Expected;
  } cases[] = {
      {std::string("file.jpg\0", 9) + jpeg, jpeg},
      {std::string("\0", 1) + jpeg, jpeg},
      {"no zero byte at all", ""},
      {"  ", ""},
  };
  for (const auto& c : cases) {
    // Flags of 2 mark the item as binary. The cases show that the stream gets the bytes after the
    // first 0 byte, whether or not a file name comes before it, and that a value with no 0 byte
    // gives no cover.
    const auto name = Write(dir, Join({Audio(100), Tag({{"cover art (FRONT)", c.Value, 2}})}));
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadApeTags(d, name, cover));
    EXPECT_EQ(std::string(cover.begin(), cover.end()), c.Expected);
  }
}

// ---------------------------------------------------------------------------
// Writing from the record

TEST(ApeSave, ItemsReplacedInPlaceUnknownOnesKeptAudioUntouched) {
  TempDir dir;
  const TBytes audio = Audio(kAudio);
  const auto name = Write(dir, Join({audio, Tag({{"Title", "Old", 0},
                                                 {"REPLAYGAIN_TRACK_GAIN", "-3.2 dB"},
                                                 {"ENCODED", "X"},
                                                 {"H2_RATING", "4"},
                                                 {"Cover Art (Front)", std::string("c.jpg\0\xFF\xD8\xFF", 9), 2}})}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadApeTags(d, name, cover));
  EXPECT_EQ(d.EncodedBy, u"X");
  d.Title = u"New title";
  d.TrackNr = u"3/12";
  d.Rating = 4;
  d.SeasonNumber = u"S02";
  // No cover stream is passed, so the cover item must come through the save unchanged.
  ASSERT_TRUE(SaveApeTags(d, name, nullptr));

  const TBytes f = ReadBytes(name);
  EXPECT_EQ(Head(f, kAudio), audio);
  const TParsedTag t = ParseTag(f);
  ASSERT_TRUE(t.Found);
  // At least five items must be present before the positions 0 to 4 are indexed.
  ASSERT_GE(t.Items.size(), 5u);
  // "Title" keeps its place, under the key as written, with flags 0.
  EXPECT_EQ(t.Items[0].Key, "TITLE");
  EXPECT_EQ(t.Items[0].Value, "New title");
  EXPECT_EQ(t.Items[0].Flags, 0u);
  EXPECT_EQ(t.Items[1].Key, "REPLAYGAIN_TRACK_GAIN");
  EXPECT_EQ(t.Items[2].Key, "ENCODED");
  EXPECT_EQ(t.Items[2].Value, "X");
  EXPECT_EQ(t.Items[3].Key, "H2_RATING");
  EXPECT_EQ(t.Items[3].Value, "4");
  EXPECT_EQ(t.Items[4].Key, "Cover Art (Front)");  // no cover stream: untouched
  // ENCODED was read into EncodedBy. The save writes ENCODEDBY and also keeps ENCODED in step.
  ASSERT_NE(FindItem(t, "ENCODEDBY"), nullptr);
  EXPECT_EQ(FindItem(t, "ENCODEDBY")->Value, "X");
  EXPECT_EQ(FindItem(t, "TRACK")->Value, "3/12");
  EXPECT_EQ(FindItem(t, "RATING")->Value, "4");
  // Only the digits survive, just as S01 and E 12 load as 01 and 12 in the first load test.
  EXPECT_EQ(FindItem(t, "SEASONNUMBER")->Value, "02");
  EXPECT_EQ(FindItem(t, "COMPILATION"), nullptr);  // removed: empty
  EXPECT_EQ(FindItem(t, "ARTIST"), nullptr);
  EXPECT_EQ(FindItem(t, "ALBUM ARTIST"), nullptr);
}

TEST(ApeSave, AlbumArtistAndLabelKeysFollowTheOptions) {
  TOptionsGuard options;
  TempDir dir;
  // The expected value of each key after the save; "-" for no item.
  struct Case {
    bool MapTo1, MapLabel;
    std::vector<TItemDef> Before;
    // "-" means the key must be absent after the save; FindItem's null pointer is turned into "-"
    // for the comparison below.
    std::map<std::string, std::string> After;
  } cases[] = {
      {false, false, {}, {{"ALBUM ARTIST", "AA"}, {"ALBUMARTIST", "-"}, {"ORGANIZATION", "Lbl"}, {"LABEL", "-"}}},
      {true, true, {}, {{"ALBUMARTIST", "AA"}, {"ALBUM ARTIST", "-"}, {"LABEL", "Lbl"}, {"ORGANIZATION", "-"}}},
      {false, false, {{"ALBUMARTIST", "held"}}, {{"ALBUM ARTIST", "AA"}, {"ALBUMARTIST", "AA"}}},
      // The label key that is not ours is another tagger's: kept in step.
      {true, false, {{"ALBUM ARTIST", "held"}, {"LABEL", "other"}},
       {{"ALBUMARTIST", "AA"}, {"ALBUM ARTIST", "AA"}, {"LABEL", "Lbl"}, {"ORGANIZATION", "Lbl"}}},
      {false, true, {{"ALBUMARTIST", " "}, {"ORGANIZATION", "other"}},
       {{"ALBUM ARTIST", "AA"}, {"ALBUMARTIST", " "}, {"LABEL", "Lbl"}, {"ORGANIZATION", "Lbl"}}},
  };
  // Each case rewrites a.wv from its own Before items and saves the same two fields, AA and Lbl.
  for (const auto& c : cases) {
    WriteTagsOptions.MapAlbumArtistFrameTo1 = c.MapTo1;
    WriteTagsOptions.MapLabelFrameToLABEL = c.MapLabel;
    const auto name = Write(dir, Join({Audio(100), Tag(c.Before)}));
    TFileTagData d;
    d.AlbumArtist = u"AA";
    d.LabelTitle = u"Lbl";
    ASSERT_TRUE(SaveApeTags(d, name, nullptr));
    const TParsedTag t = ParseTag(ReadBytes(name));
    for (const auto& [key, value] : c.After) {
      const TParsedItem* item = FindItem(t, key);
      EXPECT_EQ(item ? item->Value : std::string("-"), value) << key;
    }
  }
}

// Keys of other taggers: read where ours is blank (ours wins), kept in step
// by a save, removed with the field; items that show the value already keep
// their bytes.
TEST(ApeSave, OtherTaggersKeys) {
  TempDir dir;
  struct Case {
    const char* key;
    std::u16string TFileTagData::*field;
    const char* ours;
  } cases[] = {
      {"Publisher", &TFileTagData::LabelTitle, "ORGANIZATION"}, {"Catalog", &TFileTagData::CatalogNr, "LABELNO"},
      {"CatalogNumber", &TFileTagData::CatalogNr, "LABELNO"},   {"Disc", &TFileTagData::DiscNr, "DISCNUMBER"},
      {"Record Date", &TFileTagData::Year, "YEAR"},             {"Description", &TFileTagData::Comment, "COMMENT"},
      {"Unsynced Lyrics", &TFileTagData::Lyrics, "LYRICS"},     {"MixArtist", &TFileTagData::RemixedBy, "VERSION"},
      {"Key", &TFileTagData::InitialKey, "INITIALKEY"},         {"Encoded By", &TFileTagData::EncodedBy, "ENCODEDBY"},
  };
  // Each key belongs to another tagger and is paired with the field it feeds and with our key for
  // that field.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto name = Write(dir, Join({Audio(100), Tag({{c.key, "Other"}, {"Untouched", "kept"}})}));
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadApeTags(d, name, cover));
    EXPECT_EQ(d.*c.field, u"Other");
    // A second file holds both keys, so our key's value wins there, while name keeps only the
    // other key for the save steps below.
    const auto both = Write(dir, Join({Audio(100), Tag({{c.key, "Other"}, {c.ours, "Ours"}})}), "b.wv");
    TFileTagData b;
    ASSERT_TRUE(LoadApeTags(b, both, cover));
    EXPECT_EQ(b.*c.field, u"Ours");

    // The non-ASCII letter checks that the other tagger's item is written in UTF-8 as two bytes.
    d.*c.field = u"Neu ü";
    ASSERT_TRUE(SaveApeTags(d, name, nullptr));
    TParsedTag t = ParseTag(ReadBytes(name));
    ASSERT_NE(FindItem(t, c.key), nullptr);
    EXPECT_EQ(FindItem(t, c.key)->Value, "Neu \xC3\xBC");
    EXPECT_EQ(FindItem(t, "Untouched")->Value, "kept");

    // An empty field removes the other tagger's item. The Untouched item is not checked again
    // here.
    d.*c.field = u"";
    ASSERT_TRUE(SaveApeTags(d, name, nullptr));
    t = ParseTag(ReadBytes(name));
    EXPECT_EQ(FindItem(t, c.key), nullptr);
  }

  // Ratings of 0 to 1 follow the rating.
  const auto name = Write(dir, Join({Audio(100), Tag({{"FMPS_Rating", "0.6"}})}));
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadApeTags(d, name, cover));
  // 0.6 on the 0-to-1 scale is read as 0.6 × 5 = 3. Saving a rating of 4 writes back 4 / 5 = 0.8.
  EXPECT_EQ(d.Rating, 3);
  d.Rating = 4;
  ASSERT_TRUE(SaveApeTags(d, name, nullptr));
  EXPECT_EQ(FindItem(ParseTag(ReadBytes(name)), "FMPS_Rating")->Value, "0.8");
}

TEST(ApeSave, TheCoverStreamReplacesOrRemovesTheCoverItem) {
  TempDir dir;
  const TBytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3};
  const TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 9, 9};
  const TBytes gif = Bytes("GIF89a....");
  struct Case {
    TBytes Image;
    std::string FileName;
  } cases[] = {{png, "file.png"}, {jpeg, "file.jpg"}, {gif, "file.gif"}, {Bytes("??"), "file.jpg"}};
  for (const auto& c : cases) {
    // The old item has a mixed-case key and arbitrary contents, so the check below shows the key's
    // spelling and flags 2 survive while the value is rebuilt.
    const auto name = Write(dir, Join({Audio(100), Tag({{"Cover Art (front)", std::string("x\0y", 3), 2}})}));
    TFileTagData d;
    TBytes stream = c.Image;
    ASSERT_TRUE(SaveApeTags(d, name, &stream));
    const TParsedTag t = ParseTag(ReadBytes(name));
    const TParsedItem* item = FindItem(t, "Cover Art (front)");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Flags, 2u);
    // The file name follows the image bytes: PNG, JPEG and GIF get their own extension, and bytes
    // that match none of them fall back to file.jpg.
    EXPECT_EQ(item->Value, c.FileName + std::string(1, '\0') + std::string(c.Image.begin(), c.Image.end()));
    TFileTagData back;
    TBytes shown;
    ASSERT_TRUE(LoadApeTags(back, name, shown));
    EXPECT_EQ(shown, c.Image);

    // A stream that is given but empty removes the item, unlike the null stream, which leaves it
    // alone.
    TBytes empty;
    ASSERT_TRUE(SaveApeTags(d, name, &empty));
    EXPECT_EQ(FindItem(ParseTag(ReadBytes(name)), "Cover Art (front)"), nullptr);
  }
}

TEST(ApeSave, TheTagGoesAtTheEndOrInFrontOfTheId3v1TagWhichStaysLast) {
  TempDir dir;
  const TBytes audio = Audio(kAudio);
  struct Case {
    TBytes File;
    bool HasId3v1;
  } cases[] = {
      {audio, false},
      {Join({audio, Id3v1("Keep me")}), true},
      {Join({audio, Tag({{"TITLE", std::string(20000, 'x')}}), Id3v1("Keep me")}), true},  // shrinks; past the read at the end
      {Join({audio, Tag({{"TITLE", "short"}}, {.Header = false})}), false},               // grows
  };
  // Across the cases, the new tag takes the old one's place: the third case shrinks a 20000-byte
  // title, and the fourth grows a footer-only tag into one with a header. Either way the tag
  // starts right after the audio.
  for (const auto& c : cases) {
    const auto name = Write(dir, c.File);
    TFileTagData d;
    d.Title = u"Titre";
    d.Artist = u"Artiste";
    ASSERT_TRUE(SaveApeTags(d, name, nullptr));
    const TBytes f = ReadBytes(name);
    EXPECT_EQ(Head(f, kAudio), audio);
    const TParsedTag t = ParseTag(f);
    ASSERT_TRUE(t.Found);
    EXPECT_TRUE(t.HasHeader);
    EXPECT_EQ(t.Start, kAudio);
    EXPECT_EQ(FindItem(t, "TITLE")->Value, "Titre");
    // Without an ID3v1 tag to begin with, the save must not add one, so the byte 128 from the end
    // is not the T of "TAG".
    if (c.HasId3v1)
      EXPECT_EQ(TBytes(f.end() - 128, f.end()), Id3v1("Keep me"));
    else
      EXPECT_NE(f[f.size() - 128], 'T');
  }
}

TEST(ApeSave, TheVersion1000WriterStoresCodePageTextsWithoutHeader) {
  TempDir dir;
  const unsigned savedCodePage = GetAnsiCodePage();
  SetAnsiCodePage(1252);
  const TBytes audio = Audio(kAudio);
  const auto name = Write(dir, Join({audio, Tag({{"TITLE", "Caf\xC3\xA9"}, {"EMPTY", ""}}), Id3v1("v1")}));
  TApeFile ape;
  ASSERT_TRUE(ape.LoadFromFile(name));
  // true selects the version-1000 writer. The UTF-8 title is converted to code page 1252 bytes
  // while the page is still set.
  ASSERT_TRUE(ape.SaveToFile(name, true));
  SetAnsiCodePage(savedCodePage);
  const TBytes f = ReadBytes(name);
  EXPECT_EQ(Head(f, kAudio), audio);
  const TParsedTag t = ParseTag(f);
  ASSERT_TRUE(t.Found);
  EXPECT_FALSE(t.HasHeader);
  EXPECT_EQ(t.Version, 1000u);
  ASSERT_EQ(t.Items.size(), 1u);  // the blank item is dropped
  // The é becomes the single byte E9, and version 1000 stores a closing 0 byte, which gives five
  // bytes.
  EXPECT_EQ(t.Items[0].Value, std::string("Caf\xE9\0", 5));
  EXPECT_EQ(TBytes(f.end() - 128, f.end()), Id3v1("v1"));
  // The footer starts 128 + 32 bytes from the end. Its id takes 8 bytes and version, size and
  // count 4 each, so its flags sit at offset 20.
  EXPECT_EQ(LE32(f.data() + f.size() - 128 - 32 + 20), 0u);  // flags of a version-1000 footer
}

TEST(ApeRemove, TheTagAndTheId3v1TagGoAudioStays) {
  TempDir dir;
  const TBytes audio = Audio(kAudio);
  // The inputs are an APE tag with ID3v1, ID3v1 alone, a footer-only APE tag, and plain audio.
  // Each must come back as the audio alone, and plain audio still counts as success.
  for (const TBytes& f : {Join({audio, Tag({{"TITLE", "t"}}), Id3v1("gone")}), Join({audio, Id3v1("gone")}),
                          Join({audio, Tag({{"TITLE", "t"}}, {.Header = false})}), audio}) {
    const auto name = Write(dir, f);
    ASSERT_TRUE(RemoveApeTags(name));
    EXPECT_EQ(ReadBytes(name), audio);
  }
}

// ---------------------------------------------------------------------------
// Damaged tags: a clear error, and no write on their word

TEST(ApeDamage, SizesAndCountsThatDoNotHoldStopTheReadAndEveryWrite) {
  TempDir dir;
  const TBytes audio = Audio(kAudio);
  const std::vector<TItemDef> items = {{"TITLE", "t"}, {"ARTIST", "a"}};
  struct Case {
    const char* What;
    TBytes File;
    const char16_t* Reason;
  } cases[] = {
      {"size below 32", Join({audio, Tag(items, {.Header = false, .TagSizeField = 31})}), u"below the 32 bytes"},
      {"size past the start", Join({audio, Tag(items, {.Header = false, .TagSizeField = 0x7FFFFFF0})}),
       u"past the start of the file"},
      {"a count of billions", Join({audio, Tag(items, {.CountField = 3000000000})}), u"more items than"},
      {"a value past the tag", Join({audio, Tag({{"TITLE", "t", 0, 0x40000000}}), Id3v1("v1")}), u"past the end of the tag"},
      {"a key without end", Join({audio, KeyWithoutEnd(), HeaderBytes(2000, 32 + 13, 1, 0)}),
       u"has no end"},
  };
  // In every case the reader raises an ETagError whose reason contains the expected text, the save
  // and the removal both raise an error, and the file's bytes stay as written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const auto name = Write(dir, c.File);
    TFileTagData d;
    TBytes cover;
    const std::u16string reason = ReasonOf([&] { LoadApeTags(d, name, cover); });
    EXPECT_NE(reason.find(c.Reason), std::u16string::npos) << Utf16ToUtf8(reason);
    EXPECT_NE(ReasonOf([&] { SaveApeTags(d, name, nullptr); }), u"(no error)");
    EXPECT_NE(ReasonOf([&] { RemoveApeTags(name); }), u"(no error)");
    EXPECT_EQ(ReadBytes(name), c.File);
  }
}

TEST(ApeDamage, ATagWhoseItemsDoNotFillItsSizeIsReadButNeverOverwritten) {
  TempDir dir;
  const TBytes audio = Audio(kAudio);
  const std::vector<TItemDef> items = {{"TITLE", "t"}, {"ARTIST", "a"}};
  // The footer counts one item of two: whatever lies after it is not
  // known to be tag, so the tag's size is not trusted with a write.
  const TBytes tag = Tag(items, {.Header = false, .CountField = 1});
  // The footer counts one item of two. The reader stops after TITLE, so Artist stays empty, while
  // the bytes of ARTIST fill the rest of the stated size.
  const TBytes file = Join({audio, tag, Id3v1("v1")});
  const auto name = Write(dir, file);
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadApeTags(d, name, cover));
  EXPECT_EQ(d.Title, u"t");
  EXPECT_EQ(d.Artist, u"");
  d.Title = u"changed";
  // The save must refuse because the items read do not reach the footer. The removal is refused
  // too, and the file stays byte for byte as it was.
  const std::u16string reason = ReasonOf([&] { SaveApeTags(d, name, nullptr); });
  EXPECT_NE(reason.find(u"does not match its stated size"), std::u16string::npos) << Utf16ToUtf8(reason);
  EXPECT_NE(ReasonOf([&] { RemoveApeTags(name); }), u"(no error)");
  EXPECT_EQ(ReadBytes(name), file);
}

TEST(ApeDamage, AFileShorterThanAnId3v1TagIsAReadError) {
  TempDir dir;
  // At 100 bytes the file is shorter than the 128 bytes an ID3v1 check reads, unlike the 700-byte
  // files that load without a tag.
  const auto name = Write(dir, Audio(100));
  TFileTagData d;
  TBytes cover;
  EXPECT_NE(ReasonOf([&] { LoadApeTags(d, name, cover); }).find(u"Stream read error"), std::u16string::npos);
}

#ifndef _WIN32
TEST(ApeSave, AFullDiskLeavesTheOldTagAndTheId3v1TagIntact) {
  TempDir dir;
  const TBytes file = Join({Audio(kAudio), Tag({{"TITLE", "old"}, {"ARTIST", "someone"}}), Id3v1("v1 title")});
  const auto name = Write(dir, file);
  TFileTagData d;
  d.Title = u"a title long enough to need more room than the old tag had";
  d.Comment = std::u16string(200, u'c');
  {
    // The limit sits only 10 bytes above the current size, which the longer title and the
    // 200-character comment overrun, so the save fails partway and the file must be left exactly
    // as before.
    FileSizeLimit limit(file.size() + 10);
    EXPECT_NE(ReasonOf([&] { SaveApeTags(d, name, nullptr); }), u"(no error)");
  }
  EXPECT_EQ(ReadBytes(name), file);
}
#endif

// A file beyond 4 GiB (sparse: its audio is never read): positions are 64-bit.
TEST(ApeLarge, AFileBeyondFourGibibytesLoadsSavesAndRemoves) {
  TempDir dir;
  const auto name = Write(dir, Audio(16));
  // 0x100000010 is 4 GiB plus 16 bytes, so the tag's position does not fit in 32 bits. resize_file
  // pads the 16 audio bytes with zeros up to that size.
  const std::uint64_t audioSize = 0x100000010ull;
  fs::resize_file(name, audioSize);
  {
    TFileTagData d;
    d.Title = u"Long";
    ASSERT_TRUE(SaveApeTags(d, name, nullptr));
  }
  TFileTagData d;
  TBytes cover;
  ASSERT_TRUE(LoadApeTags(d, name, cover));
  EXPECT_EQ(d.Title, u"Long");
  EXPECT_GT(fs::file_size(name), audioSize);
  ASSERT_TRUE(RemoveApeTags(name));
  // The removal cuts the file back to exactly the audio size, which shows the tag's start was
  // found at a position above 4 GiB.
  EXPECT_EQ(fs::file_size(name), audioSize);
}

// ---------------------------------------------------------------------------
// Through the front, on copies of the real samples

TEST(ApeFront, SamplesLoadSaveAndKeepTheirId3v1FollowUp) {
  TOptionsGuard options;
  TempDir dir;
  // Each sample is copied into the temporary folder, so only the copy is changed.
  for (const char* sample : {"sample.wv", "sample.tta"}) {
    SCOPED_TRACE(sample);
    const fs::path name = dir / sample;
    fs::copy_file(SourcePath(std::string("samples/") + sample), name);
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadTagsFromFile(d, name, &cover, true)) << Utf16ToUtf8(LastTagErrorMessage());
    EXPECT_TRUE(d.TagExists);
    EXPECT_EQ(d.FileProperties.TagVersion, u"APEv2");
    EXPECT_EQ(d.TrackNr, u"3/12");
    EXPECT_FALSE(d.Title.empty());
    const std::u16string title = d.Title;
    const TBytes before = ReadBytes(name);
    // Everything before this offset is audio and must come through the save unchanged.
    const std::size_t tagStart = ParseTag(before).Start;

    // AfterSavingAPE 0 adds an ID3v1 tag after the APE tag.
    WriteTagsOptions.AfterSavingAPE = 0;
    d.Album = u"Nouvel album";
    ASSERT_TRUE(SaveTagsToFile(d, name, nullptr)) << Utf16ToUtf8(LastTagErrorMessage());
    EXPECT_EQ(d.FileProperties.TagVersion, u"APEv2");
    const TBytes after = ReadBytes(name);
    EXPECT_EQ(Head(after, tagStart), Head(before, tagStart));
    TId3v1Tag v1;
    ReadID3v1Tag(name, v1);
    EXPECT_TRUE(v1.TagExist);
    // The added ID3v1 tag takes its track number from the 3 of "3/12".
    EXPECT_EQ(v1.TrackNr, 3);

    TFileTagData back;
    ASSERT_TRUE(LoadTagsFromFile(back, name, &cover, true));
    EXPECT_EQ(back.Album, u"Nouvel album");
    EXPECT_EQ(back.Title, title);
    EXPECT_EQ(ParseTag(after).Start, tagStart);

    ASSERT_TRUE(RemoveTagsFromFile(name));
    // Removal takes away both the APE tag and the ID3v1 tag added after it, leaving the bytes in
    // front of the original tag.
    EXPECT_EQ(ReadBytes(name), Head(before, tagStart));
  }
}

// An APE tag at the end of a file may hold "TAG" where an ID3v1 tag would
// start (its header's "APETAGEX" 131 bytes from the end, or an item): the
// footer at the end says there is no ID3v1 tag, for the APE reader, the
// ID3v1 reader and the stream readers alike.
TEST(ApeLoad, TagLettersInsideTheApeTagAreNoId3v1Tag) {
  TempDir dir;
  // The tag is 78 + length bytes long: two 32-byte frames, 8 bytes of item fields, "Title" and its
  // 0. At length 53 the header starts 131 bytes from the end, so the "TAG" inside "APETAGEX" lands
  // exactly where an ID3v1 tag would begin.
  for (std::size_t length = 40; length <= 70; ++length) {
    SCOPED_TRACE(length);
    const std::string value(length, 'v');
    const TBytes bytes = Join({Audio(300), Tag({{"Title", value.c_str()}})});
    const auto name = Write(dir, bytes);
    TFileTagData d;
    TBytes cover;
    ASSERT_TRUE(LoadApeTags(d, name, cover));
    EXPECT_EQ(d.Title, U16(value));
    TId3v1Tag v1;
    ReadID3v1Tag(name, v1);
    EXPECT_FALSE(v1.TagExist);
    d.Title = u"new";
    ASSERT_TRUE(SaveApeTags(d, name, nullptr));
    const TBytes after = ReadBytes(name);
    // The save only replaces the tag, so the 300 audio bytes in front of it stay the same.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 300, after.begin()));
    TFileTagData again;
    ASSERT_TRUE(LoadApeTags(again, name, cover));
    EXPECT_EQ(again.Title, u"new");
  }
}
