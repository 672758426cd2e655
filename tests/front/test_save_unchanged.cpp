// A save of the fields a load gave, unchanged, gives the same fields on a new
// load: over every sample, with and without its cover passed back, and for
// an MP3 file whose only tag is ID3v1 (the fall-back every program uses
// before a save).
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UnchangedSave.h"
#include "test_mpeg_streams.h"
#include "vtnMusicFilesLibrary.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// Load as a program that saves does (with the ID3v1 fall-back), save the
// record unchanged, load again: the first field that differs, or "".
std::string SaveUnchangedAndCompare(const fs::path& file, bool passCoverBack) {
  TFileTagData before;
  TBytes cover;
  if (!LoadTagsFromFile(before, file, &cover, true)) return "the first load failed";
  FillTagDataFromID3v1(before, file);
  TFileTagData record = before;
  if (!SaveTagsToFile(record, file, passCoverBack ? &cover : nullptr))
    return "the save failed: " + Utf16ToUtf8(LastTagErrorMessage());
  TFileTagData after;
  if (!LoadTagsFromFile(after, file, nullptr, true)) return "the new load failed";
  FillTagDataFromID3v1(after, file);
  return UnchangedSaveDifference(before, after);
}

TEST(SaveUnchanged, EverySampleGivesTheSameFieldsAgain) {
  ScriptedPrompt prompt;
  TempDir dir;
  for (const char* sample : kEverySample)
    for (bool cover : {false, true}) {
      SCOPED_TRACE(std::string(sample) + (cover ? ", cover passed back" : ""));
      const fs::path f = dir / ((cover ? "c-" : "") + std::string(sample));
      fs::copy_file(SourcePath(std::string("samples/") + sample), f);
      EXPECT_EQ(SaveUnchangedAndCompare(f, cover), "");
      // A second save of what the first one wrote changes nothing either.
      EXPECT_EQ(SaveUnchangedAndCompare(f, cover), "");
    }
  EXPECT_TRUE(prompt.ShownMessages.empty());
}

// Files the fuzzer found whose save of unchanged fields changed a field: an
// MP4 tempo above the 999 a new value is limited to; a WAV INFO value with a
// 0 byte inside (the text ends there); a Monkey's Audio descriptor pointing
// past the end of a short stream, into where a save puts the APE tag; an MP3
// file that is one ID3v2 tag whose text holds two headers that look like
// frames (no audio: it has no stream properties); an ID3v2.4 tag with the
// footer flag and no footer (the audio starts right after the tag); an Opus
// catalogue number under another key with 0 bytes in front (trimmed as the
// own key is); an AIFF file with a second common chunk that runs past its
// end (the first one describes the stream); a FLAC file whose first picture
// has no image bytes before one that has (the first is no cover); an MP3
// file whose first lyrics frame is empty and a later one is not; a Speex
// file whose only granule positions are on its header pages (a save gives
// them others: the length is read from the pages after them); TTA and
// WavPack files whose APE tag says it has a header it has not (the stream
// ends where the tag reader says the tag begins); an MP4 covr item of other
// atoms in front of one with a picture, and an MP3 file whose first picture
// has no image bytes (neither is the cover); Musepack streams shorter than
// 160 bytes that end in an ID3v1 tag, or are one (the tags at the end count
// however short the stream); an MP4 freeform value of 0 bytes; an MP4
// lyrics item without text in front of one with lyrics; a WAV file with a
// second format chunk that runs past its end; an MP4 media kind of 255; a
// Musepack file whose broken ID3v2 header claims more than the stream; a TTA
// file whose APE tag has a header its footer does not flag; an MP4 long
// description of fewer than 256 characters that needs more than 255 bytes;
// a WavPack file whose RIFF format chunk runs into its APE tag; an MP4 genre
// text that names a standard genre in other letter case; an MP4 file with a
// short long description in front of a long one; an MP3 file whose only
// frame header is in the comment of its ID3v1 tag.
TEST(SaveUnchanged, FilesTheFuzzerFound) {
  ScriptedPrompt prompt;
  TempDir dir;
  for (const char* name : {"tempo-above-999.m4a", "info-value-with-zero-byte.wav", "monkey-header-past-stream.ape",
                           "tag-only-with-false-frames.mp3", "footer-flag-without-footer.mp3",
                           "catalog-number-with-leading-zero-bytes.opus", "second-common-chunk-past-the-end.aiff",
                           "first-picture-without-image.flac", "empty-lyrics-frame-before-another.mp3",
                           "granule-only-on-header-pages.spx", "ape-tag-header-flag-without-header.tta",
                           "ape-tag-header-flag-without-header.wv", "cover-item-of-other-atoms-first.m4a",
                           "picture-without-image-first.mp3", "short-stream-before-id3v1.mpc",
                           "only-an-id3v1-tag.mpc", "freeform-value-of-zero-bytes.m4a",
                           "lyrics-item-without-text-first.m4a", "second-format-chunk-past-the-end.wav",
                           "media-kind-255.m4a", "no-musepack-stream-after-a-broken-id3v2-header.mpc",
                           "ape-tag-header-without-its-flag.tta", "long-description-of-replaced-bytes.m4a",
                           "riff-header-into-the-ape-tag.wv", "genre-text-in-other-case.m4a",
                           "long-description-behind-a-shorter-one.m4a", "frame-header-inside-the-id3v1-tag.mp3"}) {
    for (bool cover : {false, true}) {
      SCOPED_TRACE(std::string(name) + (cover ? ", cover passed back" : ""));
      const fs::path f = dir / ((cover ? "c-" : "") + std::string(name));
      fs::copy_file(SourcePath(std::string("tests/data/fuzz/") + name), f);
      EXPECT_EQ(SaveUnchangedAndCompare(f, cover), "");
    }
  }
}

// The fall-back gives the comment of an ID3v1 tag with its line breaks as a
// load gives every comment, so the save that follows keeps it as shown.
TEST(SaveUnchanged, AnID3v1CommentKeepsItsLineBreaks) {
  ScriptedPrompt prompt;
  TempDir dir;
  const struct {
    const char* Stored;
    const char16_t* Shown;
  } cases[] = {
      {"one\ntwo", u"one\r\ntwo"},
      {"one\rtwo", u"one\r\ntwo"},
      {"one\n\rtwo", u"one\r\ntwo"},
      {"one\r\ntwo", u"one\r\ntwo"},
      {"no break", u"no break"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stored);
    const fs::path f = dir / "v1only.mp3";
    TBytes content = Frames(THeader{}, 8);
    Append(content, Id3v1Tag(c.Stored));
    WriteBytes(f, content);
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, f, nullptr, true));
    ASSERT_FALSE(d.TagExists);
    ASSERT_TRUE(FillTagDataFromID3v1(d, f));
    EXPECT_EQ(d.Comment, c.Shown);
    EXPECT_EQ(SaveUnchangedAndCompare(f, false), "");
    TFileTagData back;
    ASSERT_TRUE(LoadTagsFromFile(back, f, nullptr, true));
    EXPECT_TRUE(back.TagExists);
    EXPECT_EQ(back.Comment, c.Shown);
    fs::remove(f);
  }
  EXPECT_TRUE(prompt.ShownMessages.empty());
}

// What the comparison lets pass, and what it catches.
TEST(SaveUnchanged, TheComparisonAllowsOnlyWhatASaveMustChange) {
  TFileTagData before;
  before.Title = u"t";
  before.FileProperties.FileSize = 1000;
  before.FileProperties.Bitrate = 128;
  before.FileProperties.Duration = 10;
  before.FileProperties.TagVersion = u"ID3v2.4";
  TFileTagData after = before;
  after.TagExists = true;
  after.FileProperties.FileSize = 1200;
  after.FileProperties.Bitrate = 130;
  after.FileProperties.Duration = 11;
  after.FileProperties.TagVersion = u"ID3v2.3";
  after.FileProperties.Encoder = u"LAME";
  EXPECT_EQ(UnchangedSaveDifference(before, after), "");

  // A Musepack file whose APE footer did not declare the header in front of
  // the items: the save declares it, the file keeps its size, and the audio
  // between the tags is 32 bytes smaller (found by fuzzing).
  TFileTagData reshaped = before;
  reshaped.FileProperties.Bitrate = 127;
  EXPECT_EQ(UnchangedSaveDifference(before, reshaped), "");

  TFileTagData sameSize = before;
  sameSize.FileProperties.Duration = 11;
  EXPECT_EQ(UnchangedSaveDifference(before, sameSize), "FileProperties.Duration: 10 -> 11");
  TFileTagData lost = after;
  lost.TagExists = false;
  EXPECT_EQ(UnchangedSaveDifference(after, lost), "TagExists: true -> false");
  TFileTagData title = before;
  title.Title = u"T";
  EXPECT_EQ(UnchangedSaveDifference(before, title), "Title: \"t\" -> \"T\"");
  TFileTagData cover = before;
  cover.CoverImageProperties.Width = 64;
  EXPECT_EQ(UnchangedSaveDifference(before, cover), "CoverImageProperties.Width: 0 -> 64");
}

}  // namespace
