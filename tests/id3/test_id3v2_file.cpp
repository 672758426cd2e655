// The ID3v2 tag at the start of a file: saving in place or through a
// rewrite with the padding rules, removal, footers, and the files that must
// be left exactly as they were.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "test_id3v2_builders.h"
#include "vtnAnsiCodePage.h"
#include "vtnErrors.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnTagData.h"
#include "vtnTagID3v2.h"

using namespace quillora;
using namespace quillora::test;
using namespace quillora::id3test;

namespace {

class ID3v2File : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedOptions = WriteTagsOptions;
    SetAnsiCodePage(1252);
  }
  void TearDown() override {
    WriteTagsOptions = FSavedOptions;
    SetAnsiCodePage(FSavedCodePage);
  }
  fs::path Mp3(const TBytes& content, const char* name = "song.mp3") {
    fs::path p = FDir / name;
    WriteBytes(p, content);
    return p;
  }
  static TBytes After(const TBytes& file, std::size_t offset) {
    return TBytes(file.begin() + static_cast<std::ptrdiff_t>(std::min(offset, file.size())), file.end());
  }

  TempDir FDir;
  ScriptedPrompt FPrompt;
  TWriteTagsOptions FSavedOptions;
  unsigned FSavedCodePage = GetAnsiCodePage();
  const TBytes FAudio = Mp3Audio();
  // Frames that are written back exactly as they are.
  const TBytes FFrames = Cat({Frame23("TIT2", TextBody(0, u"Old title")), Frame23("COMM", CommBody(0, "eng", u"", u"c"))});
};

}  // namespace

TEST_F(ID3v2File, AGrownTagThatFitsIsWrittenInPlaceAndKeepsTheRestAsPadding) {
  fs::path name = Mp3(Cat({Tag(3, FFrames, 1000), FAudio}));
  const auto sizeBefore = fs::file_size(name);
  TID3v2Tag tag;
  tag.LinkToFile(name);
  tag.DataFrames().AddItem(MakeFrameId("PRIV"), {0, 0}, TBytes(90, 'p'));  // 100 bytes more
  ASSERT_TRUE(tag.SaveToFile());
  EXPECT_EQ(tag.Padding(), 900);

  TBytes file = ReadBytes(name);
  EXPECT_EQ(file.size(), sizeBefore);
  TWrittenTag w = ReadWrittenTag(file);
  EXPECT_EQ(w.Padding, 900u);
  EXPECT_EQ(w.Ids(), (std::vector<std::string>{"TIT2", "COMM", "PRIV"}));
  EXPECT_EQ(After(file, w.TotalSize), FAudio);
}

TEST_F(ID3v2File, TooMuchPaddingIsShrunkByARewrite) {
  fs::path name = Mp3(Cat({Tag(3, FFrames, 400 * 1024), FAudio}));
  TID3v2Tag tag;
  tag.LinkToFile(name);
  ASSERT_TRUE(tag.SaveToFile());
  TBytes file = ReadBytes(name);
  TWrittenTag w = ReadWrittenTag(file);
  EXPECT_GE(w.Padding, 1024u);
  EXPECT_LE(w.Padding, 2048u);
  EXPECT_EQ(After(file, w.TotalSize), FAudio);
  EXPECT_EQ(FDir.FileNames(), std::vector<std::string>{"song.mp3"});

  // Told to keep big padding, the save stays in place.
  WriteTagsOptions.OwervriteFileWithBigPadding = false;
  name = Mp3(Cat({Tag(3, FFrames, 400 * 1024), FAudio}), "keep.mp3");
  const auto sizeBefore = fs::file_size(name);
  TID3v2Tag keep;
  keep.LinkToFile(name);
  ASSERT_TRUE(keep.SaveToFile());
  EXPECT_EQ(fs::file_size(name), sizeBefore);
}

TEST_F(ID3v2File, ATagThatDoesNotFitIsRewrittenWithDefaultPadding) {
  fs::path name = Mp3(Cat({Tag(3, FFrames, 10), FAudio}));
  TID3v2Tag tag;
  tag.LinkToFile(name);
  tag.DataFrames().AddItem(MakeFrameId("PRIV"), {0, 0}, TBytes(5000, 'p'));
  ASSERT_TRUE(tag.SaveToFile());
  TBytes file = ReadBytes(name);
  TWrittenTag w = ReadWrittenTag(file);
  EXPECT_EQ(w.Padding, 2048u);  // half the frames, at most 2048
  EXPECT_EQ(After(file, w.TotalSize), FAudio);

  // With MaxPaddingSize 0 no padding is written at all.
  WriteTagsOptions.MaxPaddingSize = 0;
  name = Mp3(Cat({Tag(3, FFrames, 10), FAudio}), "nopad.mp3");
  TID3v2Tag nopad;
  nopad.LinkToFile(name);
  nopad.DataFrames().AddItem(MakeFrameId("PRIV"), {0, 0}, TBytes(50, 'p'));
  ASSERT_TRUE(nopad.SaveToFile());
  w = ReadWrittenTag(ReadBytes(name));
  EXPECT_EQ(w.Padding, 0u);
}

TEST_F(ID3v2File, AFileWithoutTagGainsOneAndRemovalLeavesTheAudio) {
  fs::path name = Mp3(FAudio);
  TID3v2Tag none;
  none.LinkToFile(name);
  EXPECT_FALSE(none.TagExists());
  EXPECT_FALSE(none.RemoveTagFromFile());
  EXPECT_EQ(ReadBytes(name), FAudio);

  none.TextFrames().AddItem(MakeFrameId("TIT2"), {0, 0}, false, "New", u"");
  ASSERT_TRUE(none.SaveToFile());
  TBytes file = ReadBytes(name);
  TWrittenTag w = ReadWrittenTag(file);
  ASSERT_NE(w.First("TIT2"), nullptr);
  EXPECT_EQ(After(file, w.TotalSize), FAudio);

  TID3v2Tag tagged;
  tagged.LinkToFile(name);
  EXPECT_TRUE(tagged.TagExists());
  EXPECT_TRUE(tagged.RemoveTagFromFile());
  EXPECT_EQ(ReadBytes(name), FAudio);
  EXPECT_EQ(FDir.FileNames(), std::vector<std::string>{"song.mp3"});
}

TEST_F(ID3v2File, AFooterGoesWithTheTagItEnds) {
  const TBytes frames = Cat({Frame24("TIT2", TextBody(0, u"Old")), Frame24("COMM", CommBody(0, "eng", u"", u"c"))});
  const TBytes footerTag = Tag(4, frames, 300, 0x10, 0, {}, /*footer=*/true);
  struct Case {
    const char* what;
    std::size_t grow;
  } cases[] = {{"in place", 50}, {"rewrite", 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path name = Mp3(Cat({footerTag, FAudio}));
    TID3v2Tag tag;
    tag.LinkToFile(name);
    EXPECT_EQ(tag.TagSizeInFile(), static_cast<std::int64_t>(footerTag.size()));
    tag.DataFrames().AddItem(MakeFrameId("PRIV"), {0, 0}, TBytes(c.grow, 'p'));
    ASSERT_TRUE(tag.SaveToFile());
    TBytes file = ReadBytes(name);
    TWrittenTag w = ReadWrittenTag(file);
    EXPECT_EQ(w.Major, 3);
    EXPECT_EQ(After(file, w.TotalSize), FAudio);  // no footer left in front of the audio
    if (c.grow == 50) {
      EXPECT_EQ(w.TotalSize, footerTag.size());
    }
  }
  fs::path name = Mp3(Cat({footerTag, FAudio}), "remove.mp3");
  TID3v2Tag tag;
  tag.LinkToFile(name);
  EXPECT_TRUE(tag.RemoveTagFromFile());
  EXPECT_EQ(ReadBytes(name), FAudio);
}

TEST_F(ID3v2File, ATagOfAnUnknownVersionIsNeitherOverwrittenNorRemoved) {
  const TBytes original = Cat({Tag(5, Frame23("TIT2", TextBody(0, u"future")), 100), FAudio});
  fs::path name = Mp3(original);
  TFileTagData d;
  EXPECT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  EXPECT_TRUE(d.TagExists);
  EXPECT_EQ(d.FileProperties.TagVersion, u"ID3v2.5");
  d.Title = u"Overwrite?";
  EXPECT_FALSE(SaveTagsToFile(d, name));
  EXPECT_NE(Utf16ToUtf8(LastTagErrorMessage()).find("cannot be read"), std::string::npos) << Utf16ToUtf8(LastTagErrorMessage());
  EXPECT_FALSE(RemoveTagsFromFile(name));
  EXPECT_EQ(ReadBytes(name), original);
  EXPECT_EQ(FPrompt.ShownMessages.size(), 2u);
}

TEST_F(ID3v2File, AFileShorterThanItsTagIsReportedDamagedAndLeftAlone) {
  const TBytes original = Cat({B("ID3"), {3, 0, 0}, SyncSafe(5000), Frame23("TIT2", TextBody(0, u"cut")), FAudio});
  fs::path name = Mp3(original);
  TFileTagData d;
  EXPECT_FALSE(LoadTagsFromFile(d, name, nullptr, true));
  EXPECT_EQ(LastTagErrorMessage(),
            FormatDamagedFileMessage(u"The ID3v2 tag announces 5000 bytes, more than the file holds.",
                                     FileNameText(name)));
  EXPECT_FALSE(SaveTagsToFile(d, name));
  EXPECT_FALSE(RemoveTagsFromFile(name));
  EXPECT_EQ(ReadBytes(name), original);
}

// A tag of more frames than real tags hold is refused as damage in every
// version (frames of a kind are matched against each other as they are read:
// a crafted 600 KB tag of 30,000 frames took minutes), and a tag that a save
// would take past the limit is not written.
TEST_F(ID3v2File, ATagOfMoreFramesThanAnyRealOneIsRefusedAndLeftAlone) {
  struct {
    int Major;
    TBytes Frame;
  } cases[] = {{2, Frame22("UFI", B("x"))}, {3, Frame23("PRIV", B("x"))}, {4, Frame24("PRIV", B("x"))}};
  for (const auto& c : cases) {
    for (std::size_t count : {kMaxID3v2Frames, kMaxID3v2Frames + 1}) {
      SCOPED_TRACE(testing::Message() << "version 2." << c.Major << ", " << count << " frames");
      TBytes frames;
      frames.reserve(count * c.Frame.size());
      for (std::size_t i = 0; i < count; ++i) frames.insert(frames.end(), c.Frame.begin(), c.Frame.end());
      const TBytes original = Cat({Tag(c.Major, frames), FAudio});
      fs::path name = Mp3(original);
      TFileTagData d;
      const bool loaded = LoadTagsFromFile(d, name, nullptr, true);
      EXPECT_EQ(loaded, count <= kMaxID3v2Frames);
      if (loaded) {
        d.Title = u"New";
        EXPECT_FALSE(SaveTagsToFile(d, name));
        EXPECT_EQ(LastTagErrorReason(), u"The ID3v2 tag would hold more than 4096 frames.");
      } else {
        EXPECT_EQ(LastTagErrorReason(), u"The ID3v2 tag holds more than 4096 frames; it is taken for damage.");
        EXPECT_FALSE(SaveTagsToFile(d, name));
      }
      EXPECT_EQ(ReadBytes(name), original);
    }
  }
}

// A tag whose size claims the rest of the file while MPEG audio frames lie
// inside it: the load shows the tag and the audio, but a save or removal
// would have dropped the audio with the tag, so both are refused and the
// file is left as it was. A file that is only a tag still saves.
TEST_F(ID3v2File, ATagClaimingTheWholeFileOverAudioIsNeitherSavedNorRemoved) {
  TBytes v1(128, 0);
  std::copy_n("TAG", 3, v1.begin());
  const struct {
    const char* Name;
    TBytes Content;
  } refused[] = {
      {"the tag is the whole file", Tag(3, Cat({FFrames, FAudio}))},
      {"the audio after some padding", Tag(3, Cat({FFrames, TBytes(300, 0), FAudio}))},
      {"only an ID3v1 tag after it", Cat({Tag(3, Cat({FFrames, FAudio})), v1})},
      {"a version 2.4 tag with its footer", Tag(4, Cat({Frame24("TIT2", TextBody(0, u"Old title")), FAudio}), 0,
                                                0x10, 0, {}, true)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    const fs::path name = Mp3(c.Content);
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
    EXPECT_EQ(d.Title, u"Old title");
    d.Title = u"New title";
    EXPECT_FALSE(SaveTagsToFile(d, name));
    EXPECT_NE(Utf16ToUtf8(LastTagErrorReason()).find("MPEG audio frames lie inside it"), std::string::npos)
        << Utf16ToUtf8(LastTagErrorReason());
    EXPECT_FALSE(RemoveTagsFromFile(name));
    EXPECT_EQ(ReadBytes(name), c.Content);
  }

  // Only a tag, or a tag with a few stray frame-like bytes: saved and removed.
  const TBytes oneFrame(FAudio.begin(), FAudio.begin() + 417);
  for (const TBytes& content : {Tag(3, FFrames, 500), Tag(3, Cat({FFrames, oneFrame}))}) {
    const fs::path name = Mp3(content);
    TFileTagData d;
    ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
    d.Title = u"New title";
    ASSERT_TRUE(SaveTagsToFile(d, name)) << Utf16ToUtf8(LastTagErrorMessage());
    TFileTagData back;
    ASSERT_TRUE(LoadTagsFromFile(back, name, nullptr, true));
    EXPECT_EQ(back.Title, u"New title");
    EXPECT_TRUE(RemoveTagsFromFile(name));
  }
}

TEST_F(ID3v2File, AFileChangedAfterItsTagWasReadIsNotWritten) {
  fs::path name = Mp3(Cat({Tag(3, FFrames, 1000), FAudio}));
  TID3v2Tag tag;
  tag.LinkToFile(name);
  const TBytes changed = Cat({Tag(3, FFrames, 2000), FAudio});
  WriteBytes(name, changed);
  EXPECT_THROW(tag.SaveToFile(), ETagError);
  EXPECT_EQ(ReadBytes(name), changed);
  EXPECT_THROW(tag.RemoveTagFromFile(), ETagError);
  EXPECT_EQ(ReadBytes(name), changed);

  // A tag added by someone else is not buried under a second one.
  name = Mp3(FAudio, "untagged.mp3");
  TID3v2Tag none;
  none.LinkToFile(name);
  WriteBytes(name, Cat({Tag(3, FFrames), FAudio}));
  EXPECT_THROW(none.SaveToFile(), ETagError);
  EXPECT_EQ(ReadBytes(name), Cat({Tag(3, FFrames), FAudio}));
}

TEST_F(ID3v2File, AReadOnlyFileIsSavedAndStaysReadOnly) {
  fs::path name = Mp3(Cat({Tag(3, FFrames, 1000), FAudio}));
  ASSERT_TRUE(WriteFileAttrs(name, AttrsWithReadOnly(*ReadFileAttrs(name), true)));
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  d.Title = u"Saved anyway";
  EXPECT_TRUE(SaveTagsToFile(d, name));
  EXPECT_TRUE(AttrsReadOnly(*ReadFileAttrs(name)));
  ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  EXPECT_EQ(d.Title, u"Saved anyway");
  WriteFileAttrs(name, AttrsWithReadOnly(*ReadFileAttrs(name), false));
}

#ifdef _WIN32
namespace {

// Answers the first error with Retry after the lock that caused it is gone.
class UnlockAndRetryPrompt final : public IUserPrompt {
 public:
  explicit UnlockAndRetryPrompt(TFile& lock) : FLock(lock), FPrevious(&GetUserPrompt()) { SetUserPrompt(this); }
  ~UnlockAndRetryPrompt() override { SetUserPrompt(FPrevious); }
  TPromptAnswer ShowError(const std::u16string& text, bool offerRetry) override {
    Messages.push_back(text);
    if (!offerRetry || !FLock.IsOpen()) return TPromptAnswer::Ok;
    FLock.Close();
    return TPromptAnswer::Retry;
  }
  std::vector<std::u16string> Messages;

 private:
  TFile& FLock;
  IUserPrompt* FPrevious;
};

}  // namespace

TEST_F(ID3v2File, ALockedFileFailsUntouchedAndRetrySavesIt) {
  const TBytes original = Cat({Tag(3, FFrames, 10), FAudio});
  fs::path name = Mp3(original);
  TFileTagData d;
  ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  d.Title = u"After retry";
  d.Lyrics = std::u16string(3000, u'l');  // too big for the old space: a rewrite
  {
    TFile lock = TFile::Open(name, TFileMode::Read, TFileShare::None);
    EXPECT_FALSE(SaveTagsToFile(d, name));  // the scripted prompt answers OK
    EXPECT_EQ(FPrompt.ShownMessages.size(), 1u);
    EXPECT_TRUE(FPrompt.ShownMessages[0].OfferedRetry);
  }
  EXPECT_EQ(ReadBytes(name), original);

  TFile lock = TFile::Open(name, TFileMode::Read, TFileShare::None);
  UnlockAndRetryPrompt prompt(lock);
  EXPECT_TRUE(SaveTagsToFile(d, name));
  EXPECT_EQ(prompt.Messages.size(), 1u);
  ASSERT_TRUE(LoadTagsFromFile(d, name, nullptr, true));
  EXPECT_EQ(d.Title, u"After retry");
}
#endif
