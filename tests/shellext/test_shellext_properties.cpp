// The property handler's mapping between shell values and the tag record,
// and the handler on real files.
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "UnitPropertyStore.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagID3v1.h"

using namespace quillora;
using namespace quillora::shellext;
using namespace quillora::test;

namespace {

// Key maps a row index to its key. KeyNamed finds a key by its name in the table; when the name is
// absent it records a failure and returns a default key, so later checks still run.
TPropKey Key(int row) { return PropertyTable()[row].Key; }
TPropKey KeyNamed(const char* name) {
  for (const auto& row : PropertyTable())
    if (std::string_view(row.Name) == name) return row.Key;
  ADD_FAILURE() << name;
  return {};
}

TEST(PropertyTable, KeysAndCounts) {
  TPropertyStoreCore store;
  EXPECT_EQ(store.GetCount(), 35u);
  TPropKey key;
  // GetAt accepts index 35, the System.Comment row, and refuses 36 with E_INVALIDARG, leaving the
  // output key as it was: its preset pid 4242 survives.
  EXPECT_EQ(store.GetAt(35, key), kS_OK);
  EXPECT_EQ(key, KeyNamed("System.Comment"));
  TPropKey untouched{FMTID_MUSIC, 4242};
  EXPECT_EQ(store.GetAt(36, untouched), kE_INVALIDARG);
  EXPECT_EQ(untouched.Pid, 4242u);
  // Every key is unique, and the writable ones are those the table marks.
  for (std::size_t i = 0; i < kPropertyKeyCount; ++i) {
    // FindPropertyKey maps each row's key back to that row, so no two rows share a key; rows 24 to
    // 28 and row 34 are the read-only ones.
    EXPECT_EQ(FindPropertyKey(Key(int(i))), int(i));
    bool readOnly = (i >= 24 && i <= 28) || i == 34;
    EXPECT_EQ(IsWritablePropertyKey(Key(int(i))), !readOnly) << i;
  }
  // GuidToText gives upper-case hex in braces.
  EXPECT_EQ(GuidToText(FMTID_MUSIC), u"{56A3372E-CE9C-11D2-9F0E-006097C686F6}");
  // A key with a known format ID but a pid absent from the table is not writable.
  EXPECT_FALSE(IsWritablePropertyKey({FMTID_MUSIC, 1}));
  EXPECT_FALSE(IsWritablePropertyKey({FMTID_AudioSummaryInformation, 2}));
}

// One conversion case: the input text, the expected value kind, the expected number when that kind
// is UI4, and the expected result code.
struct TConversionCase {
  const char16_t* Text;
  TPropKind Kind;
  std::uint32_t Number;
  THResult Result;
};

TEST(PropertyConversions, Year) {
  // Blank text gives an empty value with S_OK, and text before the number is skipped. Text after
  // the number, no digits at all, or a number too large for 32 bits gives an empty value with
  // INPLACE_S_TRUNCATED.
  const TConversionCase cases[] = {
      {u"1999", TPropKind::UI4, 1999, kS_OK},
      {u"", TPropKind::Empty, 0, kS_OK},
      {u" \t", TPropKind::Empty, 0, kS_OK},
      {u"ca. 1999", TPropKind::UI4, 1999, kS_OK},
      {u"2005-03-01", TPropKind::Empty, 0, kINPLACE_S_TRUNCATED},
      {u"abc", TPropKind::Empty, 0, kINPLACE_S_TRUNCATED},
      {u"99999999999", TPropKind::Empty, 0, kINPLACE_S_TRUNCATED},
  };
  for (const auto& c : cases) {
    // Starting from a stale string checks that every case overwrites the value, the empty ones
    // included.
    TPropValue v = TPropValue::String(u"stale");
    EXPECT_EQ(YearToPropValue(c.Text, v), c.Result) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(v.Kind, c.Kind) << Utf16ToUtf8(c.Text);
    if (c.Kind == TPropKind::UI4) {
      EXPECT_EQ(v.UI4, c.Number);
    }
  }
}

TEST(PropertyConversions, TrackNumber) {
  // Surrounding spaces are accepted. A total after a slash is dropped and reported as
  // INPLACE_S_TRUNCATED while the number before it is kept, so "No. 3/12" gives 3. "-1" arrives as
  // 0xFFFFFFFF with S_OK.
  const TConversionCase cases[] = {
      {u"7", TPropKind::UI4, 7, kS_OK},
      {u" 7 ", TPropKind::UI4, 7, kS_OK},
      {u"7/12", TPropKind::UI4, 7, kINPLACE_S_TRUNCATED},
      {u"A", TPropKind::Empty, 0, kINPLACE_S_TRUNCATED},
      {u"", TPropKind::Empty, 0, kS_OK},
      {u"-1", TPropKind::UI4, 0xFFFFFFFFu, kS_OK},
      {u"No. 3/12", TPropKind::UI4, 3, kINPLACE_S_TRUNCATED},
  };
  for (const auto& c : cases) {
    TPropValue v;
    EXPECT_EQ(TrackNumberToPropValue(c.Text, v), c.Result) << Utf16ToUtf8(c.Text);
    EXPECT_EQ(v.Kind, c.Kind) << Utf16ToUtf8(c.Text);
    if (c.Kind == TPropKind::UI4) {
      EXPECT_EQ(v.UI4, c.Number);
    }
  }
}

TEST(PropertyConversions, TextsAreGivenAsStoredAndEmptyIsEmpty) {
  TFileTagData d;
  // Spaces around the text stay, because reading does not trim.
  d.Artist = u"  艺术家 ";
  TPropValue v;
  EXPECT_EQ(TagDataToPropValue(d, KeyNamed("System.Music.Artist"), v), kS_OK);
  EXPECT_EQ(v.Kind, TPropKind::LPWStr);
  EXPECT_EQ(v.Text, u"  艺术家 ");
  // An empty field gives an Empty value, not an empty string.
  EXPECT_EQ(TagDataToPropValue(d, KeyNamed("System.Music.Genre"), v), kS_OK);
  EXPECT_EQ(v.Kind, TPropKind::Empty);
  // The creator application comes from a fixed text, not from the record.
  EXPECT_EQ(TagDataToPropValue(d, KeyNamed("System.Media.CreatorApplication"), v), kS_OK);
  EXPECT_EQ(v.Text, u"Quillora 2.3.6");
  // A key that is not in the table leaves the value alone.
  v = TPropValue::Number(5);
  // Reading answers S_FALSE for an unknown key, whereas writing one is refused with E_INVALIDARG.
  EXPECT_EQ(TagDataToPropValue(d, {FMTID_MUSIC, 99}, v), kS_FALSE);
  EXPECT_EQ(v.UI4, 5u);
}

TEST(PropertyConversions, RatingBothWays) {
  const std::uint32_t shell[] = {0, 12, 37, 62, 87, 99};
  const TPropKey rating = KeyNamed("System.Rating");
  // Star counts from -1 to 6 cover both sides of the range 1 to 5; those five map to 12, 37, 62,
  // 87 and 99, and every other count reads as Empty.
  for (int stars = -1; stars <= 6; ++stars) {
    TFileTagData d;
    d.Rating = stars;
    TPropValue v;
    EXPECT_EQ(TagDataToPropValue(d, rating, v), kS_OK);
    if (stars >= 1 && stars <= 5) {
      EXPECT_EQ(v.Kind, TPropKind::UI4);
      EXPECT_EQ(v.UI4, shell[stars]);
    } else {
      EXPECT_EQ(v.Kind, TPropKind::Empty) << stars;
    }
  }
  // Shell values map to stars by bands: 0 gives 0, 1 and 12 give 1, 13 gives 2, 50 gives 3, 87
  // gives 4, and 88, 100 and 0xFFFFFFFF give 5.
  const std::pair<std::uint32_t, int> writes[] = {{50, 3}, {13, 2}, {12, 1}, {1, 1}, {0, 0},
                                                  {87, 4}, {88, 5}, {100, 5}, {0xFFFFFFFFu, 5}};
  for (auto [value, stars] : writes) {
    TFileTagData d;
    d.Rating = 4;
    EXPECT_EQ(PropValueToTagData(TPropValue::Number(value), rating, d), kS_OK);
    EXPECT_EQ(d.Rating, stars) << value;
  }
  TFileTagData d;
  d.Rating = 4;
  // A string rating is refused, and the record keeps its 4 stars.
  EXPECT_EQ(PropValueToTagData(TPropValue::String(u"3"), rating, d), kE_INVALIDARG);
  EXPECT_EQ(d.Rating, 4);
}

TEST(PropertyConversions, AudioPropertiesAndFlags) {
  TFileTagData d;
  d.FileProperties.Duration = 245;
  d.FileProperties.Bitrate = 320;
  d.FileProperties.Samplerate = 44100;
  d.FileProperties.IsVBR = true;
  TPropValue v;
  // Duration is scaled by 10,000,000, so 245 gives 2,450,000,000; bitrate is scaled by 1000, so
  // 320 gives 320,000; the sample rate passes through as it is.
  TagDataToPropValue(d, KeyNamed("System.Media.Duration"), v);
  EXPECT_EQ(v.Kind, TPropKind::UI8);
  EXPECT_EQ(v.UI8, 2450000000ull);
  TagDataToPropValue(d, KeyNamed("System.Audio.EncodingBitrate"), v);
  EXPECT_EQ(v.UI4, 320000u);
  TagDataToPropValue(d, KeyNamed("System.Audio.SampleRate"), v);
  EXPECT_EQ(v.UI4, 44100u);
  TagDataToPropValue(d, KeyNamed("System.Audio.IsVariableBitRate"), v);
  EXPECT_EQ(v.Kind, TPropKind::Bool);
  EXPECT_TRUE(v.Bool);
  TagDataToPropValue(d, KeyNamed("System.Music.IsCompilation"), v);
  // IsCompilation reads the record's default, false.
  EXPECT_FALSE(v.Bool);
  // "Mono" in any letter case counts as one channel; any other text, empty included, counts as
  // two.
  for (auto [channels, count] : {std::pair{u"Mono", 1u}, {u"MONO", 1u}, {u"joint stereo", 2u}, {u"", 2u}}) {
    d.FileProperties.Channels = channels;
    TagDataToPropValue(d, KeyNamed("System.Audio.ChannelCount"), v);
    EXPECT_EQ(v.UI4, count) << Utf16ToUtf8(channels);
  }
  // Values beyond the property's range are clamped into it, never wrapped.
  for (auto [bitrate, bits] : {std::pair{INT32_MAX, 4294967295u}, {4294968, 4294967295u}, {4294967, 4294967000u},
                               {-5, 0u}}) {
    // 4294967 × 1000 = 4,294,967,000 still fits in 32 bits. 4294968 × 1000 would exceed
    // 4,294,967,295, so it becomes that maximum, and -5 becomes 0.
    d.FileProperties.Bitrate = bitrate;
    TagDataToPropValue(d, KeyNamed("System.Audio.EncodingBitrate"), v);
    EXPECT_EQ(v.UI4, bits) << bitrate;
  }
  d.FileProperties.Duration = INT32_MAX;
  TagDataToPropValue(d, KeyNamed("System.Media.Duration"), v);
  // INT32_MAX × 10,000,000 fits in 64 bits without clamping; a negative duration or sample rate
  // reads as 0.
  EXPECT_EQ(v.UI8, 21474836470000000ull);
  d.FileProperties.Duration = -1;
  d.FileProperties.Samplerate = -1;
  TagDataToPropValue(d, KeyNamed("System.Media.Duration"), v);
  EXPECT_EQ(v.UI8, 0u);
  TagDataToPropValue(d, KeyNamed("System.Audio.SampleRate"), v);
  EXPECT_EQ(v.UI4, 0u);
  // Restored to 245 so the refused write below can be seen to leave it unchanged.
  d.FileProperties.Duration = 245;
  // Read-only keys refuse writes and change nothing.
  EXPECT_EQ(PropValueToTagData(TPropValue::Number64(1), KeyNamed("System.Media.Duration"), d), kE_INVALIDARG);
  EXPECT_EQ(d.FileProperties.Duration, 245);
  EXPECT_EQ(PropValueToTagData(TPropValue::String(u"x"), KeyNamed("System.Media.CreatorApplication"), d),
            kE_INVALIDARG);
}

TEST(PropertyConversions, WritesIntoTheRecord) {
  TFileTagData d;
  const TPropKey artist = KeyNamed("System.Music.Artist");
  // A list of strings is stored joined with "/"; an empty list clears the field.
  EXPECT_EQ(PropValueToTagData(TPropValue::Strings({u"Artist A", u"Artist B"}), artist, d), kS_OK);
  EXPECT_EQ(d.Artist, u"Artist A/Artist B");
  EXPECT_EQ(PropValueToTagData(TPropValue::Strings({u" ", u"B"}), artist, d), kS_OK);
  EXPECT_EQ(d.Artist, u"B");  // a blank start is replaced, not joined
  EXPECT_EQ(PropValueToTagData(TPropValue::Strings({}), artist, d), kS_OK);
  EXPECT_EQ(d.Artist, u"");
  // A numeric year is stored as decimal text. A number written to the track replaces the whole
  // "3/12", the total included.
  EXPECT_EQ(PropValueToTagData(TPropValue::Number(2005), KeyNamed("System.Media.Year"), d), kS_OK);
  EXPECT_EQ(d.Year, u"2005");
  d.TrackNr = u"3/12";
  EXPECT_EQ(PropValueToTagData(TPropValue::Number(3), KeyNamed("System.Music.TrackNumber"), d), kS_OK);
  EXPECT_EQ(d.TrackNr, u"3");
  // A string track number is refused, and the field keeps "3".
  EXPECT_EQ(PropValueToTagData(TPropValue::String(u"4"), KeyNamed("System.Music.TrackNumber"), d),
            kE_INVALIDARG);
  EXPECT_EQ(d.TrackNr, u"3");
  EXPECT_EQ(PropValueToTagData(TPropValue::Flag(true), KeyNamed("System.Music.IsCompilation"), d), kS_OK);
  EXPECT_TRUE(d.PartOfACompilation);
  // A flag written to a text key, and any value written to a key outside the table, is refused.
  EXPECT_EQ(PropValueToTagData(TPropValue::Flag(true), KeyNamed("System.Title"), d), kE_INVALIDARG);
  EXPECT_EQ(PropValueToTagData(TPropValue::String(u"x"), {FMTID_MUSIC, 99}, d), kE_INVALIDARG);

  // Keys that share a field.
  const std::pair<int, int> shared[] = {{12, 22}, {2, 23}, {14, 35}, {11, 29}};
  // Each pair of row indices maps to one record field, so a write through either key is read back
  // through the other.
  for (auto [a, b] : shared) {
    TFileTagData r;
    ASSERT_EQ(PropValueToTagData(TPropValue::String(u"one"), Key(a), r), kS_OK);
    TPropValue v;
    TagDataToPropValue(r, Key(b), v);
    EXPECT_EQ(v.Text, u"one") << a << " " << b;
    ASSERT_EQ(PropValueToTagData(TPropValue::String(u"two"), Key(b), r), kS_OK);
    TagDataToPropValue(r, Key(a), v);
    EXPECT_EQ(v.Text, u"two") << a << " " << b;
  }
  // Every writable text key reaches its own field: writing each a distinct
  // text and reading all back gives the same texts.
  TFileTagData r;
  // Writes "v" plus the row index into every writable row except 9, 20 and 21. Rows are written in
  // ascending order, so a field shared by two rows ends up holding the larger index.
  for (std::size_t i = 0; i < kPropertyKeyCount; ++i) {
    if (!PropertyTable()[i].Writable || i == 9 || i == 20 || i == 21) continue;
    ASSERT_EQ(PropValueToTagData(TPropValue::String(u"v" + IntToStr(long(i))), Key(int(i)), r), kS_OK);
  }
  for (std::size_t i = 0; i < kPropertyKeyCount; ++i) {
    // Row 13 is written above but not read back here. Each row should read its own text, except
    // shared rows, which read the larger index of their pair; rows 12 and 22 both read "v22", for
    // example.
    if (!PropertyTable()[i].Writable || i == 9 || i == 13 || i == 20 || i == 21) continue;
    TPropValue v;
    TagDataToPropValue(r, Key(int(i)), v);
    // own[k] and partner[k] list each shared pair in both directions.
    const std::size_t partner[] = {22, 23, 35, 29, 12, 2, 14, 11};
    const std::size_t own[] = {12, 2, 14, 11, 22, 23, 35, 29};
    std::u16string expected = u"v" + IntToStr(long(i));
    for (int k = 0; k < 8; ++k)
      if (own[k] == i) expected = u"v" + IntToStr(long(std::max(i, partner[k])));
    EXPECT_EQ(v.Text, expected) << PropertyTable()[i].Name;
  }
}

// ---- the handler on files -----------------------------------------------

fs::path CopySample(const TempDir& dir, const char* sample, const char* name) {
  // Copies a sample into the folder under a new name; copy_file throws if the target already
  // exists.
  fs::path target = dir / name;
  fs::copy_file(SourcePath(sample), target);
  return target;
}

TEST(PropertyStoreCore, ReadsSetsAndCommitsARealFile) {
  TempDir dir;
  fs::path file = CopySample(dir, "samples/sample.mp3", "song.mp3");
  TPropertyStoreCore store;
  // Initialize loads the file's tags and audio properties; a positive sample rate shows the audio
  // part was read.
  ASSERT_EQ(store.Initialize(file), kS_OK);
  TPropValue v;
  EXPECT_EQ(store.GetValue(KeyNamed("System.Audio.SampleRate"), v), kS_OK);
  EXPECT_EQ(v.Kind, TPropKind::UI4);
  EXPECT_GT(v.UI4, 0u);
  // An unknown key answers S_OK with nothing.
  v = TPropValue::Number(3);
  EXPECT_EQ(store.GetValue({FMTID_MUSIC, 1000}, v), kS_OK);
  EXPECT_EQ(v.Kind, TPropKind::Empty);

  // The three values reach the file on Commit and are checked by loading it afresh. The rating 50
  // falls in the three-star band, and the two titles come back joined with "/".
  ASSERT_EQ(store.SetValue(KeyNamed("System.Music.Artist"), TPropValue::String(u"新的艺术家")), kS_OK);
  ASSERT_EQ(store.SetValue(KeyNamed("System.Rating"), TPropValue::Number(50)), kS_OK);
  ASSERT_EQ(store.SetValue(KeyNamed("System.Title"), TPropValue::Strings({u"A", u"B"})), kS_OK);
  ASSERT_EQ(store.Commit(), kS_OK);

  TFileTagData back;
  ASSERT_TRUE(LoadTagsFromFile(back, file, nullptr, true));
  EXPECT_EQ(back.Artist, u"新的艺术家");
  EXPECT_EQ(back.Title, u"A/B");
  EXPECT_EQ(back.Rating, 3);
}

// A tag too large for the room the file has makes the save rewrite the whole
// file through a temporary one named after it; a name that is not valid
// Unicode text (where the file system allows one) must not stop that.
TEST(PropertyStoreCore, CommitsAFileWhoseNameIsNotValidUnicode) {
  TempDir dir;
  const fs::path folder = dir / NameWithABadUnit("d", "");
  std::error_code ec;
  if (!fs::create_directory(folder, ec)) GTEST_SKIP() << "this file system refuses names that are not Unicode";
  const fs::path file = folder / NameWithABadUnit("song", ".mp3");
  fs::copy_file(SourcePath("samples/sample.mp3"), file);
  const auto sizeBefore = fs::file_size(file);
  const std::u16string title(20000, u'长');
  {
    // The store lives in its own scope, so it is destroyed before the file is measured and read
    // back.
    TPropertyStoreCore store;
    ASSERT_EQ(store.Initialize(file), kS_OK);
    ASSERT_EQ(store.SetValue(KeyNamed("System.Title"), TPropValue::String(title)), kS_OK);
    ASSERT_EQ(store.Commit(), kS_OK);
  }
  // Growth of more than 20000 bytes shows the long title went in whole.
  EXPECT_GT(fs::file_size(file), sizeBefore + 20000);
  TFileTagData back;
  ASSERT_TRUE(LoadTagsFromFile(back, file, nullptr, true));
  EXPECT_EQ(back.Title, title);
  std::vector<fs::path> names;
  // Only the song remains in the folder, so no temporary file stayed behind.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path());
  EXPECT_EQ(names, std::vector<fs::path>{file});
}

TEST(PropertyStoreCore, AFailedLoadNeverWritesTheFile) {
  TempDir dir;
  const TBytes junk = Bytes("this is not an MPEG audio file at all, only text");
  fs::path file = dir / "broken.mp3";
  WriteBytes(file, junk);
  fs::path unknown = dir / "notes.txt";
  WriteBytes(unknown, junk);
  // The inputs are junk under an MP3 name, junk under an unknown extension, and a missing file; a
  // file the loader accepts after all is skipped. After a failed Initialize, reads answer S_OK
  // with Empty, while SetValue and Commit answer E_FAIL and the file keeps its exact bytes.
  for (const fs::path& f : {file, unknown, dir / "missing.mp3"}) {
    TPropertyStoreCore store;
    TBytes before = fs::exists(f) ? ReadBytes(f) : TBytes{};
    if (store.Initialize(f) == kS_OK) continue;  // the front accepted it after all
    TPropValue v;
    EXPECT_EQ(store.GetValue(KeyNamed("System.Music.Artist"), v), kS_OK);
    EXPECT_EQ(v.Kind, TPropKind::Empty);
    EXPECT_EQ(store.SetValue(KeyNamed("System.Music.Artist"), TPropValue::String(u"x")), kE_FAIL);
    EXPECT_EQ(store.Commit(), kE_FAIL);
    if (fs::exists(f)) {
      EXPECT_EQ(ReadBytes(f), before) << f;
    }
  }
  // The failed Commit must not have created the missing file.
  EXPECT_FALSE(fs::exists(dir / "missing.mp3"));
}

TEST(PropertyStoreCore, HandlersOnSeveralThreadsKeepTheirOwnFiles) {
  TempDir dir;
  constexpr int kThreads = 6;
  std::vector<fs::path> files;
  // Each file first gets a distinct title saved through the library, so a handler reading another
  // thread's file would see the wrong one.
  for (int i = 0; i < kThreads; ++i) {
    fs::path f = CopySample(dir, "samples/sample.mp3", (std::to_string(i) + ".mp3").c_str());
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, f, nullptr, true));
    d.Title = u"title " + IntToStr(i);
    ASSERT_TRUE(SaveTagsToFile(d, f));
    files.push_back(f);
  }
  std::vector<std::u16string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread opens a fresh store ten times, and seen[i] is set only if every round read its
      // own title, so any failure leaves it empty. Each thread writes only its own slot, and join
      // makes those writes visible to the checks below.
      for (int round = 0; round < 10; ++round) {
        TPropertyStoreCore store;
        if (store.Initialize(files[i]) != kS_OK) return;
        TPropValue v;
        store.GetValue(KeyNamed("System.Title"), v);
        if (v.Text != u"title " + IntToStr(i)) return;
      }
      seen[i] = u"title " + IntToStr(i);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], u"title " + IntToStr(i));
}

}  // namespace

namespace {

// A file whose only tag is an ID3v1 tag still shows its fields, by the
// MPEG loader or by the handler's own ID3v1 fall-back.
TEST(PropertyStoreCore, ShowsAnId3v1OnlyFile) {
  TempDir dir;
  fs::path file = dir / "old.mp3";
  fs::copy_file(SourcePath("samples/sample.mp3"), file);
  // All tags are stripped before a lone ID3v1 tag is written, so only that tag can supply the
  // fields.
  ASSERT_TRUE(RemoveTagsFromFile(file));
  TId3v1Tag tag;
  tag.TagExist = true;
  tag.Artist = u"Old Artist";
  tag.Title = u"Old Title";
  tag.Album = u"Old Album";
  tag.Year = u"1988";
  tag.Genre = u"Rock";
  tag.Comment = u"old comment";
  tag.TrackNr = 7;
  ASSERT_TRUE(WriteID3v1Tag(file, tag));
  TPropertyStoreCore store;
  ASSERT_EQ(store.Initialize(file), kS_OK);
  // TagData exposes the record that Initialize loaded.
  const TFileTagData& d = store.TagData();
  EXPECT_EQ(d.Artist, u"Old Artist");
  EXPECT_EQ(d.Title, u"Old Title");
  EXPECT_EQ(d.Album, u"Old Album");
  EXPECT_EQ(d.Year, u"1988");
  EXPECT_EQ(d.Genre, u"Rock");
  EXPECT_EQ(d.Comment, u"old comment");
  // The numeric ID3v1 track 7 becomes the text "7" in the record and reads back through the shell
  // key as UI4 7.
  EXPECT_EQ(d.TrackNr, u"7");
  TPropValue v;
  EXPECT_EQ(store.GetValue(KeyNamed("System.Music.TrackNumber"), v), kS_OK);
  EXPECT_EQ(v.UI4, 7u);
}

}  // namespace
