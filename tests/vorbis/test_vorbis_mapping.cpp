// The Vorbis comment key table: joined values, fall-backs, track and disc
// totals, ratings, the keys that are written only when the file holds them,
// the place of untouched comments, and the Ogg cover styles.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "vtnErrors.h"
#include "vtnVorbisComments.h"

using namespace quillora;
using namespace quillora::test;

namespace {

class VorbisMapping : public ::testing::Test {
 protected:
  void SetUp() override { FSaved = WriteTagsOptions; }
  void TearDown() override { WriteTagsOptions = FSaved; }

  // Builds a comment list holding the pairs in the given order, which later checks on position
  // depend on; ogg is passed straight to the TVorbisComments constructor and is set only by the
  // Ogg cover and picture tests.
  static TVorbisComments With(std::initializer_list<std::pair<const char*, const char16_t*>> fields,
                              bool ogg = false) {
    TVorbisComments c(ogg);
    for (const auto& [n, v] : fields) c.Fields.push_back({n, v});
    return c;
  }
  // Starts from a default TFileTagData so that every field the test checks can only have come from
  // the comments.
  static TFileTagData Read(const TVorbisComments& c) {
    TFileTagData d;
    ReadVorbisCommentsIntoTagData(c, d);
    return d;
  }
  // Renders each non-blank field as NAME=value in UTF-8, in list order; a field that was cleared
  // but left in the list with blank contents does not appear, so checks on this list see what
  // would reach the file.
  static std::vector<std::string> Written(const TVorbisComments& c) {
    std::vector<std::string> out;
    for (const auto& f : c.Fields)
      if (!IsBlank(f.FieldContents)) out.push_back(f.FieldName + "=" + Utf16ToUtf8(f.FieldContents));
    return out;
  }

  TWriteTagsOptions FSaved;
};

// The second artist key is lower case with a trailing space and still joins the first, "A" and "B"
// giving "A/B". On the write, the replay-gain comment, which no record field maps, stays first and
// the joined ARTIST follows it.
TEST_F(VorbisMapping, JoinsRepeatedKeysAndWritesThemBackAsOneAfterUntouchedComments) {
  TVorbisComments c = With({{"ARTIST", u"A"}, {"REPLAYGAIN_TRACK_GAIN", u"-1 dB"}, {"artist ", u"B"}});
  TFileTagData d = Read(c);
  EXPECT_EQ(d.Artist, u"A/B");
  WriteTagDataIntoVorbisComments(d, c);
  const auto w = Written(c);
  // Guards the two indexed checks below against a shorter list.
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[0], "REPLAYGAIN_TRACK_GAIN=-1 dB");
  EXPECT_EQ(w[1], "ARTIST=A/B");
}

// Traced cases: "3" with total "12" gives "3/12"; "3/12" already holds a total, so "10" is
// ignored; "3/0" takes the total after it, giving "3/0/10"; a total alone gives "/12"; "5 " is
// trimmed and, with no total, stays "5".
TEST_F(VorbisMapping, TrackAndDiscTotals) {
  struct Case {
    const char16_t* number;
    const char16_t* total;
    const char16_t* expected;
  };
  // Track and disc get the same inputs, so each case shows that both pairs of keys follow one
  // rule.
  for (const Case& k : {Case{u"3", u"12", u"3/12"}, Case{u"3/12", u"10", u"3/12"}, Case{u"3/0", u"10", u"3/0/10"},
                        Case{nullptr, u"12", u"/12"}, Case{u"5 ", nullptr, u"5"}}) {
    TVorbisComments c(false);
    if (k.number) c.Fields.push_back({"TRACKNUMBER", k.number});
    if (k.total) c.Fields.push_back({"TRACKTOTAL", k.total});
    if (k.number) c.Fields.push_back({"DISCNUMBER", k.number});
    if (k.total) c.Fields.push_back({"DISCTOTAL", k.total});
    const TFileTagData d = Read(c);
    EXPECT_EQ(d.TrackNr, k.expected);
    EXPECT_EQ(d.DiscNr, k.expected);
  }

  // With the option on, "3/12" is split into TRACKNUMBER 3 and TRACKTOTAL 12, replacing the 99 the
  // file held. Disc "1" has no total, so the file's DISCTOTAL of 2 is blanked rather than left
  // beside it.
  TFileTagData d;
  d.TrackNr = u"3/12";
  d.DiscNr = u"1";
  TVorbisComments c = With({{"TRACKTOTAL", u"99"}, {"DISCTOTAL", u"2"}});
  WriteTagsOptions.SaveVorbisTrackDiscTotalsToItOwnFrames = true;
  WriteTagDataIntoVorbisComments(d, c);
  EXPECT_EQ(c.GetStringAttributeByID(u"TRACKNUMBER"), u"3");
  EXPECT_EQ(c.GetStringAttributeByID(u"TRACKTOTAL"), u"12");
  EXPECT_EQ(c.GetStringAttributeByID(u"DISCNUMBER"), u"1");
  EXPECT_TRUE(IsBlank(c.GetStringAttributeByID(u"DISCTOTAL")));

  // With the option off, the total stays inside TRACKNUMBER and the TRACKTOTAL key written by the
  // previous save is blanked, so no second total is left in the file.
  WriteTagsOptions.SaveVorbisTrackDiscTotalsToItOwnFrames = false;
  WriteTagDataIntoVorbisComments(d, c);
  EXPECT_EQ(c.GetStringAttributeByID(u"TRACKNUMBER"), u"3/12");
  EXPECT_TRUE(IsBlank(c.GetStringAttributeByID(u"TRACKTOTAL")));
}

TEST_F(VorbisMapping, Ratings) {
  struct Case {
    const char16_t* rating;
    const char16_t* h2;
    int expected;
  };
  // 2.3 gives 2 but 2.4 gives 3, which pins where the cut-off between two stars lies. Text and the
  // overflowing "1e400" give 0. A blank RATING falls back to H2_RATING, but a set RATING wins over
  // it (3 against 1).
  for (const Case& k : {Case{u"4.8", nullptr, 5}, Case{u"2.3", nullptr, 2}, Case{u"2.4", nullptr, 3},
                        Case{u"abc", nullptr, 0}, Case{u"", u"4", 4}, Case{u"3", u"1", 3}, Case{u"1e400", nullptr, 0}}) {
    TVorbisComments c(false);
    c.Fields.push_back({"RATING", k.rating});
    if (k.h2) c.Fields.push_back({"H2_RATING", k.h2});
    EXPECT_EQ(Read(c).Rating, k.expected) << Utf16ToUtf8(k.rating);
  }
  // A record with no rating clears both keys, so none of the file's rating comments survives as a
  // non-blank value.
  TVorbisComments c = With({{"RATING", u"4"}, {"H2_RATING", u"4"}});
  TFileTagData d;
  WriteTagDataIntoVorbisComments(d, c);
  EXPECT_TRUE(Written(c).empty());
}

TEST_F(VorbisMapping, FallbacksAndKeysWrittenOnlyWhenHeld) {
  // Each key here is an alternative spelling: ENCODED, LINK, ORIGARTIST and ENSEMBLE fill
  // EncodedBy, URL, OrigArtist and AlbumArtist.
  TVorbisComments c = With({{"ENCODED", u"X"}, {"LINK", u"http://l"}, {"ORIGARTIST", u"O"}, {"ENSEMBLE", u"E"}});
  TFileTagData d = Read(c);
  EXPECT_EQ(d.EncodedBy, u"X");
  EXPECT_EQ(d.URL, u"http://l");
  EXPECT_EQ(d.OrigArtist, u"O");
  EXPECT_EQ(d.AlbumArtist, u"E");
  // The write uses its own key names (ENCODEDBY, ORIGINALARTIST, "ALBUM ARTIST" with a space).
  // ENCODED and LINK, which the file held, get the value too, while CONTACT and ALBUMARTIST, which
  // it did not hold, are not created.
  WriteTagDataIntoVorbisComments(d, c);
  EXPECT_EQ(c.GetStringAttributeByID(u"ENCODEDBY"), u"X");
  EXPECT_EQ(c.GetStringAttributeByID(u"ENCODED"), u"X");
  EXPECT_EQ(c.GetStringAttributeByID(u"LINK"), u"http://l");
  EXPECT_TRUE(c.GetStringAttributeByID(u"CONTACT").empty());
  EXPECT_EQ(c.GetStringAttributeByID(u"ORIGINALARTIST"), u"O");
  EXPECT_EQ(c.GetStringAttributeByID(u"ALBUM ARTIST"), u"E");
  EXPECT_TRUE(c.GetStringAttributeByID(u"ALBUMARTIST").empty());
  EXPECT_EQ(c.GetStringAttributeByID(u"ENSEMBLE"), u"E");  // never written, kept
}

TEST_F(VorbisMapping, LabelKeyFollowsTheOptionAndTheOtherOneIsKeptInStep) {
  // Runs once per setting of the global option; the fixture restores it afterwards.
  for (bool label : {true, false}) {
    WriteTagsOptions.MapLabelFrameToLABEL = label;
    const char* ours = label ? "LABEL" : "ORGANIZATION";
    const char* other = label ? "ORGANIZATION" : "LABEL";
    // The file holds only the key the option does not choose, so the read must fall back to it.
    TVorbisComments c = With({{other, u"Other"}});
    TFileTagData d = Read(c);
    EXPECT_EQ(d.LabelTitle, u"Other") << ours;
    d.LabelTitle = u"Lab";
    // The write sets the chosen key and also updates the other one the file held, so the two keys
    // never disagree after a save.
    WriteTagDataIntoVorbisComments(d, c);
    EXPECT_EQ(c.GetStringAttributeByID(U16(ours)), u"Lab");
    EXPECT_EQ(c.GetStringAttributeByID(U16(other)), u"Lab");
    // With both present, ours wins.
    EXPECT_EQ(Read(With({{other, u"Other"}, {ours, u"Ours"}})).LabelTitle, u"Ours");
  }
}

// Keys of other taggers: read where ours is blank, ours winning; a save
// updates them with the field, removes them when it is cleared, and leaves
// a key that already shows the value as it was.
TEST_F(VorbisMapping, OtherTaggersKeys) {
  // key is the other tagger's spelling, field points at the record member it fills, and ours is
  // the key the mapping itself writes for that member.
  struct Case {
    const char* key;
    const char16_t* value;
    std::u16string TFileTagData::*field;
    const char* ours;
    const char16_t* shown;  // what the record shows
  };
  // TOTALTRACKS and TOTALDISCS carry only a total, so their rows expect the number "3" joined to
  // it.
  const Case cases[] = {
      {"DESCRIPTION", u"ffmpeg's comment", &TFileTagData::Comment, "COMMENT", u"ffmpeg's comment"},
      {"YEAR", u"1999", &TFileTagData::Year, "DATE", u"1999"},
      {"ENCODED_BY", u"Enc", &TFileTagData::EncodedBy, "ENCODEDBY", u"Enc"},
      {"encoded-by", u"Enc", &TFileTagData::EncodedBy, "ENCODEDBY", u"Enc"},
      {"PUBLISHER", u"Pub", &TFileTagData::LabelTitle, "ORGANIZATION", u"Pub"},
      {"UNSYNCEDLYRICS", u"la la", &TFileTagData::Lyrics, "LYRICS", u"la la"},
      {"CATALOGNUMBER", u"CAT-1", &TFileTagData::CatalogNr, "LABELNO", u"CAT-1"},
      {"KEY", u"Am", &TFileTagData::InitialKey, "INITIALKEY", u"Am"},
      {"REMIXER", u"DJ", &TFileTagData::RemixedBy, "VERSION", u"DJ"},
      {"TOTALTRACKS", u"12", &TFileTagData::TrackNr, "TRACKNUMBER", u"3/12"},
      {"TOTALDISCS", u"2", &TFileTagData::DiscNr, "DISCNUMBER", u"3/2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.key);
    // The total keys are picked out by prefix: they need their number key added and cannot be
    // checked for precedence, since the ours key holds a different part.
    const bool total = std::string_view(k.key).starts_with("TOTAL");
    // The replay-gain comment is added to show that edits to the other key leave unrelated
    // comments in place.
    TVorbisComments c = With({{k.key, k.value}, {"REPLAYGAIN_TRACK_GAIN", u"-1 dB"}});
    // Supplies the number half that the total key lacks, so the record shows "3/12" or "3/2".
    if (total) c.Fields.push_back({k.ours, u"3"});
    TFileTagData d = Read(c);
    EXPECT_EQ(d.*k.field, k.shown);
    if (!total) {
      // With both keys present the mapping's own key wins.
      EXPECT_EQ(Read(With({{k.key, k.value}, {k.ours, u"Ours"}})).*k.field, u"Ours");
    }

    // Unchanged: the other key keeps its place and spelling.
    TVorbisComments same = c;
    // Writes an unchanged record into a copy, so c still holds its original state for the edits
    // below. The first field keeps its spelling, for example "encoded-by" stays lower case with a
    // hyphen.
    WriteTagDataIntoVorbisComments(d, same);
    EXPECT_EQ(same.Fields[0].FieldName, k.key);

    // For a total key only the part after "/" is its value, so "4/20" leaves "20" in TOTALTRACKS
    // or TOTALDISCS.
    d.*k.field = total ? u"4/20" : u"New";
    WriteTagDataIntoVorbisComments(d, c);
    EXPECT_EQ(c.GetStringAttributeByID(U16(k.key)), total ? u"20" : u"New");
    EXPECT_EQ(c.GetStringAttributeByID(u"REPLAYGAIN_TRACK_GAIN"), u"-1 dB");

    // A cleared record field blanks the other tagger's key as well, so the old value cannot come
    // back on the next read.
    d.*k.field = u"";
    WriteTagDataIntoVorbisComments(d, c);
    EXPECT_TRUE(IsBlank(c.GetStringAttributeByID(U16(k.key))));
  }
}

TEST_F(VorbisMapping, RatingScalesOfOtherTaggers) {
  struct Case {
    const char* key;
    const char16_t* value;
    int stars;
  };
  // RATING on a 0–100 scale: 80 gives 4, 100 gives 5, 10 gives 1, while 101 and -3 fall outside
  // and give 0. FMPS_RATING on 0–1: 0.6 gives 3, 1 gives 5, 0.01 gives 1, 1.5 gives 0.
  for (const Case& k : {Case{"RATING", u"80", 4}, Case{"RATING", u"100", 5}, Case{"RATING", u"10", 1},
                        Case{"RATING", u"101", 0}, Case{"RATING", u"-3", 0}, Case{"FMPS_RATING", u"0.6", 3},
                        Case{"FMPS_RATING", u"1", 5}, Case{"FMPS_RATING", u"0.01", 1}, Case{"FMPS_RATING", u"1.5", 0}}) {
    EXPECT_EQ(Read(With({{k.key, k.value}})).Rating, k.stars) << k.key << " " << Utf16ToUtf8(k.value);
  }
  // On a save 4 stars become FMPS_RATING 0.8 (4 of 5) alongside RATING 4, and no rating blanks
  // FMPS_RATING.
  TVorbisComments c = With({{"FMPS_RATING", u"0.6"}});
  TFileTagData d = Read(c);
  d.Rating = 4;
  WriteTagDataIntoVorbisComments(d, c);
  EXPECT_EQ(c.GetStringAttributeByID(u"FMPS_RATING"), u"0.8");
  EXPECT_EQ(c.GetStringAttributeByID(u"RATING"), u"4");
  d.Rating = 0;
  WriteTagDataIntoVorbisComments(d, c);
  EXPECT_TRUE(IsBlank(c.GetStringAttributeByID(u"FMPS_RATING")));
}

TEST_F(VorbisMapping, DigitsOnlyAndFlags) {
  TFileTagData d;
  // "S01" is written as "01": only the digits are kept, and the leading zero stays.
  d.SeasonNumber = u"S01";
  d.Podcast = true;
  d.PartOfACompilation = true;
  d.VideoKind = 9;
  TVorbisComments c(false);
  WriteTagDataIntoVorbisComments(d, c);
  EXPECT_EQ(c.GetStringAttributeByID(u"SEASONNUMBER"), u"01");
  EXPECT_EQ(c.GetStringAttributeByID(u"ITUNESPODCAST"), u"1");
  EXPECT_EQ(c.GetStringAttributeByID(u"COMPILATION"), u"1");
  EXPECT_EQ(c.GetStringAttributeByID(u"VIDEOKIND"), u"9");
  // Reading the written comments back restores the flags and the kind, so the "1" and "9" values
  // round-trip.
  const TFileTagData back = Read(c);
  EXPECT_TRUE(back.Podcast && back.PartOfACompilation);
  EXPECT_EQ(back.VideoKind, 9);
}

TEST_F(VorbisMapping, OggPictureKeyTouchesOnlyItsFirstValue) {
  // The two picture keys differ only in case, and the ogg flag is set because this behaviour
  // belongs to the Ogg style.
  TVorbisComments c = With({{"METADATA_BLOCK_PICTURE", u"first"}, {"X", u"x"}, {"metadata_block_picture", u"second"}},
                           true);
  EXPECT_EQ(c.GetStringAttributeByID(u"METADATA_BLOCK_PICTURE"), u"first");
  // The lookup matches the key in either case and returns the first value. The set replaces only
  // that first value, and the lower-case duplicate stays after X with its own spelling.
  c.SetStringAttributeByID(u"METADATA_BLOCK_PICTURE", u"new");
  EXPECT_EQ(Written(c), (std::vector<std::string>{"METADATA_BLOCK_PICTURE=new", "X=x",
                                                  "metadata_block_picture=second"}));
}

TEST_F(VorbisMapping, OggCoverStyles) {
  const TBytes png = ReadBytes(SourcePath("tests/data/vorbis/c.png"));
  const std::u16string oldStyle = Latin1ToUtf16(Base64Encode(png));
  // Two COVERART comments are joined with "/" before decoding.
  const std::size_t half = oldStyle.size() / 2 / 4 * 4;
  // The expected bytes are the base64 decode of both halves joined with "/", which is what the
  // reader builds from two COVERART values.
  const TBytes joined = Base64Decode(Utf16ToLatin1(oldStyle.substr(0, half) + u"/" + oldStyle.substr(half)));
  TVorbisComments c = With({{"COVERARTMIME", u"image/png"},
                            {"COVERART", oldStyle.substr(0, half).c_str()},
                            {"COVERART", oldStyle.substr(half).c_str()}},
                           true);
  TBytes cover;
  EXPECT_TRUE(ReadOggCover(c, &cover));
  EXPECT_EQ(cover, joined);
  // One COVERART holding the whole base64 text decodes to exactly the PNG.
  c.Fields.pop_back();
  c.Fields.back().FieldContents = oldStyle;
  cover.clear();
  EXPECT_TRUE(ReadOggCover(c, &cover));
  EXPECT_EQ(cover, png);

  // No stream: both styles stay exactly as they are, whatever the preference.
  WriteTagsOptions.UseNewStandardOggCoverArt = true;
  // Adds a new-style picture block beside the old-style pair, so both styles are present for the
  // checks that follow.
  c.Fields.push_back({"METADATA_BLOCK_PICTURE", Latin1ToUtf16(Base64Encode(BuildFlacPictureBlock(png)))});
  const auto before = Written(c);
  // A null stream means no change to the cover, so the list is byte for byte the same, whatever
  // the preference.
  WriteOggCover(c, nullptr);
  EXPECT_EQ(Written(c), before);

  // A new image in the preferred (new) style replaces both.
  WriteOggCover(c, &png);
  // After the write only the new style remains, and reading it gives the PNG that was written.
  EXPECT_FALSE(HasOldStyleOggCover(c));
  cover.clear();
  EXPECT_TRUE(ReadOggCover(c, &cover));
  EXPECT_EQ(cover, png);

  // An empty stream removes the shown cover.
  const TBytes none;
  WriteOggCover(c, &none);
  // Even with no buffer, the reader reports that no cover remains.
  EXPECT_FALSE(ReadOggCover(c, nullptr));
}

// A comment body of count empty comments (4 bytes each in the file).
TBytes EmptyComments(std::size_t count) {
  // The vendor string's 4-byte length is zero.
  TBytes b = {0, 0, 0, 0};  // no vendor
  // Appends the comment count as 4 little-endian bytes.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  // Each comment is a zero 4-byte length with no text.
  b.resize(b.size() + 4 * count, 0);
  return b;
}

// More than kMaxVorbisComments comments is damage: an empty comment costs 4
// bytes in the file but a pair of strings in memory, and every key lookup
// walks the list. The count is refused before anything is read, and a list
// that would be written with more is not built.
TEST_F(VorbisMapping, CommentCountsBeyondTheLimitAreRefused) {
  // Parses one count at the limit and one count just past it.
  for (std::size_t count : {kMaxVorbisComments, kMaxVorbisComments + 1}) {
    const TBytes body = EmptyComments(count);
    TVorbisComments c(false);
    TByteReader r(body.data(), body.size(), "test");
    // At the limit every comment is read, giving count fields.
    if (count <= kMaxVorbisComments) {
      c.Parse(r);
      EXPECT_EQ(c.Fields.size(), count);
      continue;
    }
    try {
      c.Parse(r);
      ADD_FAILURE() << "parsed";
    } catch (const ETagError& e) {
      // 16385 and 16384 are kMaxVorbisComments plus one and the limit itself. Because the text is
      // matched exactly, it fixes the limit's value.
      EXPECT_EQ(e.Message(), u"The comment list holds 16385 comments, more than 16384; it is taken for damage");
    }
    // The refusal leaves the list empty: no comments are kept from a damaged body.
    EXPECT_TRUE(c.Fields.empty());
  }

  // Blank values are not written, so they do not count.
  TVorbisComments c(false);
  // Fills the list to the limit with non-blank values and adds 100 blank ones, which Build must
  // not count. One more non-blank value then goes past the limit.
  c.Fields.assign(kMaxVorbisComments, {"A", u"b"});
  c.Fields.insert(c.Fields.end(), 100, {"B", u" "});
  EXPECT_NO_THROW(c.Build());
  c.Fields.push_back({"C", u"d"});
  EXPECT_THROW(c.Build(), ETagError);
}

TEST_F(VorbisMapping, DamagedBodiesAndPicturesRaise) {
  // Each body claims more bytes than it holds. The third declares one comment of 9 bytes, but only
  // 3 bytes ("A=b") follow.
  const TBytes cases[] = {
      {0xFF, 0xFF, 0xFF, 0x7F},                                  // vendor length beyond the body
      {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},                        // comment count beyond the body
      {0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 'A', '=', 'b'},         // comment length beyond the body
  };
  for (const TBytes& body : cases) {
    TVorbisComments c(false);
    TByteReader r(body.data(), body.size(), "test");
    EXPECT_THROW(c.Parse(r), ETagError);
  }
  TBytes picture = BuildFlacPictureBlock(ReadBytes(SourcePath("tests/data/vorbis/c.png")));
  TBytes out;
  picture[7] = 0xF0;  // MIME length runs past the end
  EXPECT_THROW(ExtractFlacPictureData(picture.data(), picture.size(), out), ETagError);
  // Rebuilt from the PNG, so that only the shortening below is damaged.
  picture = BuildFlacPictureBlock(ReadBytes(SourcePath("tests/data/vorbis/c.png")));
  picture.resize(picture.size() - 1);  // data length one byte too long
  EXPECT_THROW(ExtractFlacPictureData(picture.data(), picture.size(), out), ETagError);

  // The same picture in a comment: the image is decoded into the caller's
  // buffer, which a damaged block leaves as it was.
  TVorbisComments c(false);
  // This is the shortened block, so decoding it must fail.
  c.Fields.push_back({"METADATA_BLOCK_PICTURE", Latin1ToUtf16(Base64Encode(picture))});
  TBytes cover = {1, 2, 3};
  EXPECT_THROW(ReadOggCover(c, &cover), ETagError);
  // The caller's buffer still holds its old bytes after the failure, so the image is only written
  // into it once the block has been read in full.
  EXPECT_EQ(cover, (TBytes{1, 2, 3}));
}

}  // namespace
