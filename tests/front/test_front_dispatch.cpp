// The front: dispatch by extension and the rules it applies around every
// format routine. A scripted MPEG-audio format stands in for the real one so
// that each rule is seen on its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "vtnErrors.h"
#include "vtnFormatRoutines.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnTagID3v1.h"
#include "vtnUnitFileUtils.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// A 1x1 PNG header, enough for type and size detection (width 300, height 200).
TBytes PngHeader() {
  TBytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
              0,    0,   0x01, 0x2C, 0, 0, 0x00, 0xC8, 8, 2, 0, 0, 0};
  return b;
}

// The front is given the plain functions below, which forward to these members. A test therefore
// changes what the format does by assigning to gFormat. The counters count calls made through the
// fakes.
struct ScriptedFormat {
  std::function<bool(TFileTagData&, const fs::path&, TBytes&)> Load;
  std::function<bool(TFileTagData&, const fs::path&, TBytes*)> Save;
  std::function<bool(const fs::path&)> Remove;
  int SaveCalls = 0;
  int RemoveCalls = 0;
};
ScriptedFormat gFormat;

// Load gets the cover buffer by reference; Save gets it as a pointer.
bool FakeLoad(TFileTagData& d, const fs::path& f, TBytes& c) { return gFormat.Load(d, f, c); }
bool FakeSave(TFileTagData& d, const fs::path& f, TBytes* c) {
  ++gFormat.SaveCalls;
  return gFormat.Save(d, f, c);
}
bool FakeRemove(const fs::path& f) {
  ++gFormat.RemoveCalls;
  return gFormat.Remove(f);
}

// Writes "TAG2:" + title in front of the audio, the way a real writer rewrites.
bool SaveTitleInFront(TFileTagData& d, const fs::path& f, TBytes*) {
  // RewriteFileThroughTemp hands over the old content and a new file. The callback writes "TAG2:",
  // the title as UTF-8 and "|", then copies every old byte. Saving title T over "audio-frames"
  // thus gives "TAG2:T|audio-frames", which later tests read back.
  return RewriteFileThroughTemp(f, [&](TFile& oldContent, TFile& newFile) {
    std::string head = "TAG2:" + Utf16ToUtf8(d.Title) + "|";
    newFile.Write(head.data(), head.size());
    newFile.CopyFrom(oldContent, oldContent.Size());
  });
}

class FrontTest : public ::testing::Test {
 protected:
  // The global options and the Mpeg routines are saved here and put back in TearDown, so that no
  // test leaves changed settings or fakes behind. Resetting gFormat also sets both counters to
  // zero.
  void SetUp() override {
    FSavedOptions = WriteTagsOptions;
    gFormat = ScriptedFormat();
    gFormat.Load = [](TFileTagData&, const fs::path&, TBytes&) { return true; };
    gFormat.Save = SaveTitleInFront;
    gFormat.Remove = [](const fs::path&) { return true; };
    FSavedRoutines = ReplaceFormatRoutines(TFormatGroup::Mpeg, {FakeLoad, FakeSave, FakeRemove});
  }
  void TearDown() override {
    ReplaceFormatRoutines(TFormatGroup::Mpeg, FSavedRoutines);
    WriteTagsOptions = FSavedOptions;
  }
  // Each call writes the file afresh, so a test that calls Mp3 again starts from an untagged file.
  fs::path Mp3(const char* name = "Song.mp3", std::string content = "audio-frames") {
    fs::path p = FDir / name;
    WriteBytes(p, Bytes(content));
    return p;
  }
  TempDir FDir;
  TWriteTagsOptions FSavedOptions;
  TFormatRoutinesSet FSavedRoutines{};
};

}  // namespace

TEST(FrontDispatch, GroupsByExtension) {
  // The global options are restored at the end because turning on AddID3v2ToMpg changes the
  // grouping.
  TWriteTagsOptions saved = WriteTagsOptions;
  // Extensions match whatever their case. Only the last path component counts, so "dir.mp3/x" has
  // no group, and neither does a name ending in a bare dot. ".mpg" joins Mpeg only while
  // AddID3v2ToMpg is set.
  const std::pair<const char*, TFormatGroup> cases[] = {
      {"Song.Mp3", TFormatGroup::Mpeg},  {"SONG.MP3", TFormatGroup::Mpeg},  {"a.mp2", TFormatGroup::Mpeg},
      {"song.mp", TFormatGroup::None},   {"noextension", TFormatGroup::None}, {"clip.MPG", TFormatGroup::None},
      {"a.wma", TFormatGroup::Asf},      {"a.FLAC", TFormatGroup::Flac},   {"a.ogg", TFormatGroup::Ogg},
      {"a.opus", TFormatGroup::Opus},    {"a.spx", TFormatGroup::Speex},   {"a.m4b", TFormatGroup::Mp4},
      {"a.3gp", TFormatGroup::Mp4},      {"a.mp+", TFormatGroup::Ape},     {"a.ofs", TFormatGroup::Ape},
      {"a.wav", TFormatGroup::Wav},      {"a.aif", TFormatGroup::Aiff},    {"a.aiff", TFormatGroup::Aiff},
      {"a.dsf", TFormatGroup::Dsf},      {"dir.mp3/x", TFormatGroup::None}, {"a.", TFormatGroup::None}};
  for (auto [name, group] : cases) EXPECT_EQ(FormatGroupOf(name), group) << name;
  WriteTagsOptions.AddID3v2ToMpg = true;
  EXPECT_EQ(FormatGroupOf("clip.MPG"), TFormatGroup::Mpeg);
  // The list is the upper-case extensions, each with its leading dot, run together in one string.
  EXPECT_EQ(GetSupportedExtensions(),
            u".MP1.MP2.MP3.MPG.ASF.WMA.WMV.OGG.FLAC.SPX.OPUS.M4A.M4P.MP4.M4B.M4V.3GP.M4R"
            u".MPC.MP+.APE.OFR.OFS.WV.TTA.AIFF.AIF.WAV.DSF");
  WriteTagsOptions = saved;
}

TEST(FrontDispatch, ADamagedFileFailsWithTheFileNameAndIsLeftAlone) {
  TempDir dir;
  // The Ape routine is not replaced by a fake, and this content is not a tag it can read.
  fs::path name = dir / "Song.ape";
  WriteBytes(name, Bytes("APE data"));
  ScriptedPrompt prompt;
  TFileTagData d;
  d.Title = u"stale";
  TBytes cover = PngHeader();
  // A failed load clears the caller's record, so the stale title is gone. It also empties the
  // caller's cover and resets the cover type. One box is shown, and it offers no retry for a load.
  EXPECT_FALSE(LoadTagsFromFile(d, name, &cover, /*silent=*/false));
  EXPECT_EQ(d.Title, u"");
  EXPECT_TRUE(cover.empty());
  EXPECT_EQ(d.CoverImageProperties.ImageType, citUnknown);
  ASSERT_EQ(prompt.ShownMessages.size(), 1u);
  EXPECT_FALSE(prompt.ShownMessages[0].OfferedRetry);
  std::string message = Utf16ToUtf8(LastTagErrorMessage());
  EXPECT_NE(message.find("Song.ape"), std::string::npos) << message;

  // With silent set, no further box is shown.
  EXPECT_FALSE(LoadTagsFromFile(d, name, nullptr, /*silent=*/true));
  EXPECT_EQ(prompt.ShownMessages.size(), 1u);

  // A failed save and a failed remove each show a box. The save box offers retry, and the file's
  // bytes stay unchanged.
  EXPECT_FALSE(SaveTagsToFile(d, name));
  EXPECT_FALSE(RemoveTagsFromFile(name));
  ASSERT_EQ(prompt.ShownMessages.size(), 3u);
  EXPECT_TRUE(prompt.ShownMessages[1].OfferedRetry);
  EXPECT_EQ(ReadBytes(name), Bytes("APE data"));
}

TEST(FrontDispatch, AFileOfNoGroupIsLeftAloneWithoutABox) {
  TempDir dir;
  fs::path name = dir / "notes.txt";
  WriteBytes(name, Bytes("text"));
  ScriptedPrompt prompt;
  TFileTagData d;
  // Without a group there is no box, but LastTagErrorMessage still holds a message.
  EXPECT_FALSE(LoadTagsFromFile(d, name));
  EXPECT_FALSE(SaveTagsToFile(d, name));
  EXPECT_FALSE(RemoveTagsFromFile(name));
  EXPECT_TRUE(prompt.ShownMessages.empty());
  EXPECT_NE(LastTagErrorMessage(), u"");
  EXPECT_EQ(ReadBytes(name), Bytes("text"));
}

TEST_F(FrontTest, LoadAppliesTheLibraryWideRules) {
  // The routine returns values the front must correct: a rating of 7, a full date, a lone LF and a
  // lone CR, plus a cover.
  gFormat.Load = [](TFileTagData& d, const fs::path&, TBytes& cover) {
    d.Title = u"t";
    d.Rating = 7;
    d.Year = u"2009-11-20";
    d.Lyrics = u"line 1\nline 2";
    d.Comment = u"a\rb";
    cover = PngHeader();
    return true;
  };
  TFileTagData d;
  TBytes cover = Bytes("old");
  EXPECT_TRUE(LoadTagsFromFile(d, Mp3(), &cover));
  // The rating of 7 is not kept: the front sets it to 0.
  EXPECT_EQ(d.Rating, 0);
  // The year is cut to its first four characters. At the end of this test AutoTrimYearFrame is
  // turned off, and the full date is kept.
  EXPECT_EQ(d.Year, u"2009");
  EXPECT_EQ(d.Lyrics, u"line 1\r\nline 2");
  EXPECT_EQ(d.Comment, u"a\r\nb");
  // The caller's buffer is replaced by the routine's cover. Type, size, width and height are read
  // from its bytes.
  EXPECT_EQ(cover, PngHeader());
  EXPECT_TRUE(d.CoverImageProperties.IsExists);
  EXPECT_EQ(d.CoverImageProperties.ImageType, citPng);
  EXPECT_EQ(d.CoverImageProperties.FileSize, PngHeader().size());
  EXPECT_EQ(d.CoverImageProperties.Width, 300u);
  EXPECT_EQ(d.CoverImageProperties.Heigth, 200u);

  // Without a stream of the caller's, the cover lands in the scratch buffer.
  EXPECT_TRUE(LoadTagsFromFile(d, Mp3()));
  EXPECT_EQ(CoverScratchStream(), PngHeader());

  WriteTagsOptions.AutoTrimYearFrame = false;
  EXPECT_TRUE(LoadTagsFromFile(d, Mp3()));
  EXPECT_EQ(d.Year, u"2009-11-20");
}

TEST_F(FrontTest, AFailedLoadIsFalseButTheRulesStillRun) {
  // The routine sets a rating and then throws. What the front does after catching is what this
  // test checks.
  gFormat.Load = [](TFileTagData& d, const fs::path& f, TBytes&) -> bool {
    d.Rating = -1;
    throw ETagError(FormatDamagedFileMessage(u"bad frame", FileNameText(f)));
  };
  ScriptedPrompt prompt;
  TFileTagData d;
  EXPECT_FALSE(LoadTagsFromFile(d, Mp3(), nullptr, /*silent=*/true));
  // The rating rule runs even though the load failed, so -1 becomes 0.
  EXPECT_EQ(d.Rating, 0);
  EXPECT_TRUE(prompt.ShownMessages.empty());
  // The expected text wraps the reason and FileNameText of the file in the damaged-file layout.
  // LastTagErrorMessage holds it even when no box was shown.
  std::u16string expected = u"不支持的格式或文件已损坏! \r\n错误：  bad frame \r\n文件：  " + FileNameText(FDir / "Song.mp3");
  EXPECT_EQ(LastTagErrorMessage(), expected);
}

// Beside the message a box shows, the front keeps the reason of the failure:
// what the routine that failed said, without the box text wrapped around it
// (however many routines wrapped it), for programs that print one line.
TEST_F(FrontTest, TheReasonIsKeptBesideTheBoxText) {
  using TThrow = std::function<void(const fs::path&)>;
  // wrapped catches any std::exception from inner and throws a DamagedFileError around it, the way
  // a routine adds the damaged-file text. Nesting it wraps the text once more.
  auto wrapped = [](const fs::path& f, const TThrow& inner) {
    try {
      inner(f);
    } catch (const std::exception& e) {
      throw DamagedFileError(e, FileNameText(f));
    }
  };
  const TThrow frame = [](const fs::path&) { throw ETagError(u"bad frame\r\nat byte 10"); };
  const TThrow once = [&](const fs::path& f) { wrapped(f, frame); };
  // Boxes is how often FormatDamagedFileMessage wraps the reason in the expected message; 0 means
  // the message is the reason itself.
  struct TCase {
    const char* What;
    TThrow Throw;
    std::u16string Reason;
    int Boxes;  // damaged-file texts around the reason
  } cases[] = {
      {"damaged-file text", once, u"bad frame\r\nat byte 10", 1},
      {"wrapped twice", [&](const fs::path& f) { wrapped(f, once); }, u"bad frame\r\nat byte 10", 2},
      {"plain message", [](const fs::path&) { throw ETagError(u"Failed to write file: x"); },
       u"Failed to write file: x", 0},
      {"other exception", [](const fs::path&) { throw std::runtime_error("disk on fire"); }, u"disk on fire", 0},
  };
  ScriptedPrompt prompt;
  const fs::path name = Mp3();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Load and Save throw alike, so the reason is checked after each of them.
    gFormat.Load = [&](TFileTagData&, const fs::path& f, TBytes&) -> bool { c.Throw(f); return true; };
    gFormat.Save = [&](TFileTagData&, const fs::path& f, TBytes*) -> bool { c.Throw(f); return true; };
    TFileTagData d;
    EXPECT_FALSE(LoadTagsFromFile(d, name, nullptr, /*silent=*/true));
    EXPECT_EQ(LastTagErrorReason(), c.Reason);
    std::u16string message = c.Reason;
    // The expected message is rebuilt by wrapping the reason Boxes times.
    for (int i = 0; i < c.Boxes; ++i) message = FormatDamagedFileMessage(message, FileNameText(name));
    EXPECT_EQ(LastTagErrorMessage(), message);
    EXPECT_FALSE(SaveTagsToFile(d, name));
    EXPECT_EQ(LastTagErrorReason(), c.Reason);
    // The save is not silent, so it shows a box whose text equals LastTagErrorMessage.
    EXPECT_EQ(prompt.ShownMessages.back().Text, LastTagErrorMessage());
  }
  // A success clears both; a file of no group has its one message as reason.
  gFormat.Load = [](TFileTagData&, const fs::path&, TBytes&) { return true; };
  TFileTagData d;
  EXPECT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  EXPECT_EQ(LastTagErrorMessage(), u"");
  EXPECT_EQ(LastTagErrorReason(), u"");
  // notes.txt does not exist, but the missing group already fails the call, and then the reason
  // equals the message.
  EXPECT_FALSE(LoadTagsFromFile(d, FDir / "notes.txt", nullptr, true));
  EXPECT_NE(LastTagErrorReason(), u"");
  EXPECT_EQ(LastTagErrorReason(), LastTagErrorMessage());
}

TEST_F(FrontTest, SaveAppliesTheAlbumArtistRulesToTheCallersRecord) {
  // The first three flags set the three album-artist options, and compilation sets
  // PartOfACompilation. For example, with only copyWhenBlank set and AlbumArtist "  " (blank), the
  // save writes "Artist". Various Artists wins over always-copy whenever the record is a
  // compilation.
  struct Case {
    bool always, copyWhenBlank, various, compilation;
    const char16_t* albumArtist;
    const char16_t* expected;
  } cases[] = {
      {false, false, false, false, u"", u""},
      {false, true, false, false, u"  ", u"Artist"},
      {false, true, false, false, u"Band", u"Band"},
      {true, false, false, false, u"Band", u"Artist"},
      {false, false, true, true, u"Band", u"Various Artists"},
      {false, false, true, false, u"Band", u"Band"},
      {true, false, true, true, u"Band", u"Various Artists"},
  };
  for (const Case& c : cases) {
    WriteTagsOptions.AlwaysCopyArtistToAlbumArtistOnSave = c.always;
    WriteTagsOptions.CopyArtistToAlbumArtistOnSave = c.copyWhenBlank;
    WriteTagsOptions.AutoSetAlbumArtistToVariousArtists = c.various;
    TFileTagData d;
    d.Artist = u"Artist";
    d.AlbumArtist = c.albumArtist;
    d.PartOfACompilation = c.compilation;
    d.Year = u"2011-02";
    EXPECT_TRUE(SaveTagsToFile(d, Mp3()));
    // The rules change the caller's own record. The year is trimmed on save as well. TagVersion
    // becomes "ID3v2.3" even though the fake never sets it.
    EXPECT_EQ(d.AlbumArtist, c.expected) << Utf16ToUtf8(c.albumArtist);
    EXPECT_EQ(d.Year, u"2011");
    EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.3");
  }
}

TEST_F(FrontTest, ID3v1FollowUpAfterSaving) {
  // As the cases show: mode 0 writes an ID3v1 tag in every case, mode 1 only where one already
  // was, and mode 2 leaves none. Mode 3 keeps one only where one was, and its fields are not
  // compared.
  struct Case {
    int mode;
    bool hadTag;
    bool expectTag;
  } cases[] = {{0, false, true}, {0, true, true}, {1, false, false}, {1, true, true},
               {2, true, false}, {2, false, false}, {3, true, true}, {3, false, false}};
  for (const Case& c : cases) {
    WriteTagsOptions.AfterSavingID3v2 = c.mode;
    fs::path name = Mp3();
    if (c.hadTag) {
      TId3v1Tag old;
      old.Title = u"old title";
      old.Comment = u"old comment";
      WriteID3v1Tag(name, old);
    }
    TFileTagData d;
    d.Title = u"New Title";
    d.Artist = u"Artist";
    d.TrackNr = u"4/10";
    d.Genre = u"Rock";
    d.Comment = u"new comment";
    EXPECT_TRUE(SaveTagsToFile(d, name)) << c.mode;
    TId3v1Tag v1;
    ReadID3v1Tag(name, v1);
    EXPECT_EQ(v1.TagExist, c.expectTag) << "mode " << c.mode << " had " << c.hadTag;
    if (c.expectTag && c.mode != 3) {
      EXPECT_EQ(v1.Title, u"New Title");
      // TrackNr "4/10" is written into the ID3v1 tag as 4.
      EXPECT_EQ(v1.TrackNr, 4);
      EXPECT_EQ(v1.Genre, u"Rock");
      EXPECT_EQ(v1.Comment, u"new comment");
    }
  }
  // The comment is kept when the settings say so.
  WriteTagsOptions.AfterSavingID3v2 = 1;
  // With this option an existing ID3v1 comment survives the update. A TrackNr of "300" ends up as
  // 0 in the ID3v1 tag.
  WriteTagsOptions.AutoUpdateID3v1TagButNotComment = true;
  fs::path name = Mp3();
  TId3v1Tag old;
  old.Comment = u"keep me";
  WriteID3v1Tag(name, old);
  TFileTagData d;
  d.Comment = u"new";
  d.TrackNr = u"300";
  EXPECT_TRUE(SaveTagsToFile(d, name));
  TId3v1Tag v1;
  ReadID3v1Tag(name, v1);
  EXPECT_EQ(v1.Comment, u"keep me");
  EXPECT_EQ(v1.TrackNr, 0);
}

// A record loaded without a main tag takes the ID3v1 fields of MPEG audio
// and APEv2-group files, so a save writes them back; nothing else is touched.
TEST_F(FrontTest, TheID3v1FallBackFillsARecordWithoutMainTag) {
  // trackDigits pads the track number with zeros: 5 with 2 digits gives "05", and with 3 gives
  // "005". A record whose TagExists is already set, or a file outside the Mpeg and APEv2 groups,
  // makes the call return false and leaves the record untouched.
  struct Case {
    const char* name;
    bool tagExists;
    int trackDigits;
    const char16_t* track;  // null: the record is left alone
  } cases[] = {
      {"a.mp3", false, 1, u"5"},     {"b.MP2", false, 2, u"05"},  {"c.ape", false, 1, u"5"},
      {"d.wv", false, 3, u"005"},    {"e.mp3", true, 1, nullptr}, {"f.flac", false, 1, nullptr},
      {"g.m4a", false, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path name = Mp3(c.name);
    TId3v1Tag v1;
    v1.Title = u"Old Title";
    v1.Artist = u"Old Artist";
    v1.Album = u"Old Album";
    v1.Year = u"1988";
    v1.Genre = u"Rock";
    v1.Comment = u"old comment";
    v1.TrackNr = 5;
    ASSERT_TRUE(WriteID3v1Tag(name, v1));
    TFileTagData d;
    // Lyrics has no ID3v1 counterpart and must survive. TagExists stays as it was even when fields
    // are filled.
    d.TagExists = c.tagExists;
    d.Lyrics = u"kept";
    EXPECT_EQ(FillTagDataFromID3v1(d, name, c.trackDigits), c.track != nullptr);
    EXPECT_EQ(d.TagExists, c.tagExists);
    EXPECT_EQ(d.Lyrics, u"kept");
    if (!c.track) {
      EXPECT_EQ(d.Title, u"");
      continue;
    }
    EXPECT_EQ(d.Title, u"Old Title");
    EXPECT_EQ(d.Artist, u"Old Artist");
    EXPECT_EQ(d.Album, u"Old Album");
    EXPECT_EQ(d.Year, u"1988");
    EXPECT_EQ(d.Genre, u"Rock");
    EXPECT_EQ(d.Comment, u"old comment");
    EXPECT_EQ(d.TrackNr, c.track);
  }
  // No ID3v1 tag, or one without a track number.
  TFileTagData d;
  // An ID3v1 tag without a track number leaves TrackNr at "9", while the title is still taken.
  d.TrackNr = u"9";
  EXPECT_FALSE(FillTagDataFromID3v1(d, Mp3("none.mp3")));
  fs::path name = Mp3("notrack.mp3");
  TId3v1Tag v1;
  v1.Title = u"T";
  ASSERT_TRUE(WriteID3v1Tag(name, v1));
  EXPECT_TRUE(FillTagDataFromID3v1(d, name));
  EXPECT_EQ(d.Title, u"T");
  EXPECT_EQ(d.TrackNr, u"9");
}

TEST_F(FrontTest, ReadOnlyFilesAreSavedAndStayReadOnly) {
  fs::path name = Mp3();
  auto attrs = ReadFileAttrs(name);
  ASSERT_TRUE(attrs);
  // The file is made read-only before the save. The save must still succeed and set the bit again
  // afterwards.
  ASSERT_TRUE(WriteFileAttrs(name, AttrsWithReadOnly(*attrs, true)));
  TFileTagData d;
  d.Title = u"T";
  EXPECT_TRUE(SaveTagsToFile(d, name));
  EXPECT_EQ(ReadBytes(name), Bytes("TAG2:T|audio-frames"));
  EXPECT_TRUE(AttrsReadOnly(*ReadFileAttrs(name)));

  // A failed save changes nothing and gives the read-only bit back too.
  gFormat.Save = [](TFileTagData&, const fs::path&, TBytes*) -> bool { throw ETagError(u"disk full"); };
  ScriptedPrompt prompt;
  EXPECT_FALSE(SaveTagsToFile(d, name));
  EXPECT_TRUE(AttrsReadOnly(*ReadFileAttrs(name)));
  EXPECT_EQ(ReadBytes(name), Bytes("TAG2:T|audio-frames"));
}

TEST_F(FrontTest, RetryRunsTheSaveAgainAndKeepsTheReadOnlyBit) {
  fs::path name = Mp3();
  WriteFileAttrs(name, AttrsWithReadOnly(*ReadFileAttrs(name), true));
  // FakeSave increments SaveCalls before calling Save, so the first call sees 1 and throws. The
  // prompt answers Retry, and the second call writes the file. That makes two calls and one box,
  // which shows the bare message and offers retry.
  gFormat.Save = [](TFileTagData& d, const fs::path& f, TBytes* c) -> bool {
    if (gFormat.SaveCalls == 1) throw ETagError(u"file busy");
    return SaveTitleInFront(d, f, c);
  };
  ScriptedPrompt prompt({TPromptAnswer::Retry});
  TFileTagData d;
  d.Title = u"R";
  EXPECT_TRUE(SaveTagsToFile(d, name));
  EXPECT_EQ(gFormat.SaveCalls, 2);
  ASSERT_EQ(prompt.ShownMessages.size(), 1u);
  EXPECT_EQ(prompt.ShownMessages[0].Text, u"file busy");
  EXPECT_TRUE(prompt.ShownMessages[0].OfferedRetry);
  EXPECT_TRUE(AttrsReadOnly(*ReadFileAttrs(name)));
  EXPECT_EQ(ReadBytes(name), Bytes("TAG2:R|audio-frames"));
}

TEST_F(FrontTest, FileTimesAreKeptWhenAsked) {
  // The times are moved back before the save, so that a save "now" would show up as a change. With
  // DontChangeFileTime set, LastWrite must equal the moved-back value afterwards.
  WriteTagsOptions.DontChangeFileTime = true;
  fs::path name = Mp3();
  auto times = ReadFileTimes(name);
  ASSERT_TRUE(times);
  TFileTimes old = *times;
  // Move the times well into the past so a save "now" would show.
  const std::int64_t day = 86400LL * 1000 * 1000 * 10;  // in 100 ns and ns units alike: far enough
  old.LastWrite -= 30 * day;
  old.LastAccess -= 30 * day;
  // A creation time of 0 is taken as not available and is left alone.
  if (old.Creation) old.Creation -= 60 * day;
  ASSERT_TRUE(WriteFileTimes(name, old));
  // Not every file system lets a creation time be set (Wine on Linux does not).
  const bool creationKept = old.Creation != 0 && ReadFileTimes(name)->Creation == old.Creation;
  TFileTagData d;
  d.Title = u"T";
  EXPECT_TRUE(SaveTagsToFile(d, name));
  EXPECT_EQ(ReadBytes(name), Bytes("TAG2:T|audio-frames"));
  auto after = ReadFileTimes(name);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->LastWrite, old.LastWrite);
  if (creationKept) {
    EXPECT_EQ(after->Creation, old.Creation);
  }
}

TEST_F(FrontTest, ASaveFailingHalfWayLeavesTheFileAndNoTemporaryFile) {
  // Song.tmp holds data of its own. After the failed rewrite it must still be there unchanged, and
  // no other file may remain.
  fs::path name = Mp3("Song.mp3", "precious audio");
  WriteBytes(FDir / "Song.tmp", Bytes("user data"));
  gFormat.Save = [](TFileTagData&, const fs::path& f, TBytes*) {
    return RewriteFileThroughTemp(f, [](TFile& oldContent, TFile& newFile) {
      // Four bytes are copied before the throw, so the temporary file is half written when the
      // failure comes. The message is the plain text, without the damaged-file wrap.
      newFile.CopyFrom(oldContent, 4);
      throw ETagError(u"Failed to write file: x");
    });
  };
  ScriptedPrompt prompt;
  TFileTagData d;
  EXPECT_FALSE(SaveTagsToFile(d, name));
  EXPECT_EQ(LastTagErrorMessage(), u"Failed to write file: x");
  EXPECT_EQ(ReadBytes(name), Bytes("precious audio"));
  EXPECT_EQ(ReadBytes(FDir / "Song.tmp"), Bytes("user data"));
  EXPECT_EQ(FDir.FileNames(), (std::vector<std::string>{"Song.mp3", "Song.tmp"}));
}

TEST_F(FrontTest, ChineseFileNamesLoadAndSave) {
  fs::path name = FDir / fs::path(u"\u5468\u6770\u4f26 - \u6674\u5929.mp3");
  WriteBytes(name, Bytes("audio"));
  // Mode 0 writes an ID3v1 tag after every save, so the tag must also reach the file with the CJK
  // name.
  WriteTagsOptions.AfterSavingID3v2 = 0;
  TFileTagData d;
  d.Title = u"\u6674\u5929";
  EXPECT_TRUE(SaveTagsToFile(d, name));
  TBytes content = ReadBytes(name);
  // "TAG2:" is 5 bytes, and each of the two CJK characters takes 3 bytes in UTF-8. With "|", that
  // makes the first 12 bytes.
  EXPECT_EQ(std::string(content.begin(), content.begin() + 12), "TAG2:" + Utf16ToUtf8(u"\u6674\u5929") + "|");
  TId3v1Tag v1;
  ReadID3v1Tag(name, v1);
  EXPECT_TRUE(v1.TagExist);
  EXPECT_TRUE(LoadTagsFromFile(d, name));
}

TEST_F(FrontTest, RemovingMpegTagsAlsoRemovesID3v1WhenAsked) {
  // With the option set, removing the tags also deletes the ID3v1 tag; without it, the ID3v1 tag
  // stays. The routine runs once per pass, hence 2 calls.
  for (bool alsoV1 : {true, false}) {
    WriteTagsOptions.DeleteID3v1WhenDeletingID3v2 = alsoV1;
    fs::path name = Mp3();
    WriteID3v1Tag(name, TId3v1Tag{});
    EXPECT_TRUE(RemoveTagsFromFile(name));
    TId3v1Tag v1;
    ReadID3v1Tag(name, v1);
    EXPECT_EQ(v1.TagExist, !alsoV1);
  }
  EXPECT_EQ(gFormat.RemoveCalls, 2);
}

// A thread's message and cover are its own and go with it: many short-lived
// threads (as a shell's worker threads are), each leaving a message and a
// cover too long for any small-string buffer, end without touching what
// another thread holds. (In the Windows builds, thread_local objects with
// destructors freed garbage when their thread ended.)
TEST_F(FrontTest, ThreadsThatEndTakeTheirOwnMessageAndCoverWithThem) {
  // Each load leaves a 4096-byte cover and a message over 200 characters long, both too large for
  // any small-string buffer.
  gFormat.Load = [](TFileTagData&, const fs::path& f, TBytes& cover) -> bool {
    cover.assign(4096, 0x5A);
    throw ETagError(Utf8ToUtf16(std::string(200, 'x') + f.stem().string()));
  };
  TFileTagData mine;
  // The main thread sets its own message and cover first. Both must be unchanged after the 256
  // worker threads have ended.
  LoadTagsFromFile(mine, FDir / "main.mp3", nullptr, true);
  const std::u16string myMessage = LastTagErrorMessage();
  // Threads end while others still allocate, as in a shell's thread pool.
  for (int round = 0; round < 32; ++round) {
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
      workers.emplace_back([&, round, i] {
        TFileTagData d;
        std::string name = std::to_string(round * 8 + i);
        name += ".mp3";
        for (int load = 0; load <= i; ++load) LoadTagsFromFile(d, FDir / name, nullptr, true);
        EXPECT_EQ(CoverScratchStream().size(), 4096u);
      });
    for (auto& w : workers) w.join();
  }
  EXPECT_EQ(LastTagErrorMessage(), myMessage);
  EXPECT_EQ(CoverScratchStream().size(), 4096u);
}

TEST_F(FrontTest, EachThreadKeepsItsOwnMessageAndCover) {
  gFormat.Load = [](TFileTagData&, const fs::path& f, TBytes& cover) -> bool {
    std::string stem = f.stem().string();
    cover = Bytes("cover of " + stem);
    throw ETagError(Utf8ToUtf16("damaged " + stem));
  };
  // The two loads take turns; both read back after both loaded. (A mutex and
  // a condition variable: mingw's std::barrier can miss a wake-up and hang.)
  std::mutex m;
  std::condition_variable turn;
  int loaded = 0;
  // The predicate form of wait checks loaded under the lock. A notify that came before the wait,
  // or a spurious wake-up, therefore neither hangs nor lets a thread pass early.
  auto waitUntilLoaded = [&](int count) {
    std::unique_lock<std::mutex> lock(m);
    turn.wait(lock, [&] { return loaded >= count; });
  };
  std::string results[2];
  auto worker = [&](int i) {
    fs::path name = FDir / ("file" + std::to_string(i) + ".mp3");
    TFileTagData d;
    // Worker 0 passes at once, since 0 >= 0. Worker 1 waits until worker 0 has loaded, so the
    // loads run one after the other, and a shared message would hold worker 1's text for both.
    waitUntilLoaded(i);  // the second load starts after the first ...
    LoadTagsFromFile(d, name, nullptr, true);
    {
      std::lock_guard<std::mutex> lock(m);
      ++loaded;
    }
    turn.notify_all();
    waitUntilLoaded(2);  // ... and both read back after both loaded.
    const TBytes& c = CoverScratchStream();
    // Each worker writes only its own element of results, and join comes before the reads.
    results[i] = Utf16ToUtf8(LastTagErrorMessage()) + "/" + std::string(c.begin(), c.end());
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], "damaged file0/cover of file0");
  EXPECT_EQ(results[1], "damaged file1/cover of file1");
}

TEST(FrontHelpers, BitrateFromFileLengthNeverDividesByZero) {
  // A duration of 0 gives 0 instead of a division. 1000000 bytes over 8 s is 1000000 * 8 / 8 /
  // 1000 = 1000 kbit/s.
  EXPECT_EQ(BitrateFromFileLength(1000000, 0), 0);
  EXPECT_EQ(BitrateFromFileLength(1000000, 8), 1000);
  EXPECT_EQ(BitrateFromFileLength(0, 8), 0);
  // Clamped into the field, never wrapped.
  EXPECT_EQ(BitrateFromFileLength(std::int64_t{1} << 62, 1), INT32_MAX);
}

TEST_F(FrontTest, NamesOfMoreThan260CharactersWork) {
  // Folders whose full path passes the old 260-character limit.
  fs::path dir = FDir.Path();
  while (dir.native().size() < 300) dir /= std::string(40, 'd');
  fs::path name = dir / "Song.mp3";
#ifdef _WIN32
  // Creating the folders needs the prefix; the front must add it by itself.
  fs::path prefixed = ToLongPath(name);
  ASSERT_NE(prefixed.native().rfind(L"\\\\?\\", 0), std::wstring::npos);
  fs::create_directories(prefixed.parent_path());
  WriteBytes(prefixed, Bytes("audio-frames"));
#else
  fs::create_directories(dir);
  WriteBytes(name, Bytes("audio-frames"));
#endif
  TFileTagData d;
  d.Title = u"Long";
  EXPECT_TRUE(SaveTagsToFile(d, name)) << Utf16ToUtf8(LastTagErrorMessage());
  EXPECT_TRUE(LoadTagsFromFile(d, name));
  EXPECT_EQ(ReadBytes(ToLongPath(name)), Bytes("TAG2:Long|audio-frames"));
}
