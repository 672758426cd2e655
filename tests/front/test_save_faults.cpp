// Every format's save and removal, through every failure the file layer can
// be made to give (a refused or short write, a full disk, a failed flush,
// cut, creation or rename), at every point where it can come: the file is
// byte for byte as it was, nothing else is left beside it, the front
// reports the failure and its message names the user's file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "vtnFileFaults.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"
#include "vtnTagData.h"
#include "vtnTagID3v1.h"

using namespace quillora;
using namespace quillora::test;

namespace {

enum class TOperation {
  SmallChange,  // a new title: in place where the format allows it
  BigCover,     // a cover of 200 KB: the rewrite, or a change too big for in place
  Remove,
};

// How the operation changes the file: in place or through a temporary
// file (seen by whether it creates a file).
enum class TPath { InPlace, Rewrite };

struct FaultCase {
  const char* Sample;
  TOperation Operation;
  TPath Path;
  // The file is prepared with an ID3v1 tag only, not with a save.
  bool Id3v1Only = false;
};

const char* OperationName(TOperation o) {
  switch (o) {
    case TOperation::SmallChange: return "small change";
    case TOperation::BigCover: return "big cover";
    default: return "removal";
  }
}

const char* FaultName(TFileFault f) {
  switch (f) {
    case TFileFault::FailWrite: return "failed write";
    case TFileFault::ShortWrite: return "short write";
    case TFileFault::DiskFull: return "full disk";
    case TFileFault::FailFlush: return "failed flush";
    case TFileFault::FailCut: return "failed cut";
    case TFileFault::FailCreate: return "failed creation";
    case TFileFault::FailRename: return "failed rename";
    default: return "none";
  }
}

constexpr TFileFault kFaults[] = {TFileFault::FailWrite, TFileFault::ShortWrite, TFileFault::DiskFull,
                                  TFileFault::FailFlush, TFileFault::FailCut,    TFileFault::FailCreate,
                                  TFileFault::FailRename};

// A JPEG image with 200 KB of bytes after its end, as some covers have: too
// big for any padding and for an in-place change.
const TBytes& BigCover() {
  static const TBytes cover = [] {
    TBytes b = ReadBytes(SourcePath("tests/data/images/progressive.jpg"));
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
      x = x * 1103515245 + 12345;
      b.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    return b;
  }();
  return cover;
}

TFileTagData Tags(const char16_t* title) {
  TFileTagData d;
  d.Title = title;
  d.Artist = u"Artist";
  d.Album = u"Album";
  d.Year = u"2020";
  d.TrackNr = u"3";
  d.Comment = u"a comment";
  return d;
}

class SaveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedOptions = WriteTagsOptions;
    // An ID3v1 tag is written too, so its step is part of every save.
    WriteTagsOptions.AfterSavingID3v2 = 0;
    WriteTagsOptions.AfterSavingAPE = 0;
  }
  void TearDown() override {
    DisarmFileFaults();
    WriteTagsOptions = FSavedOptions;
  }

  // The sample, copied into dir and saved once with tags (so that there is
  // a tag, with its padding, to change or remove); made once per sample.
  static fs::path Prepare(const TempDir& dir, const char* sample, bool id3v1Only) {
    static std::map<std::string, TBytes> prepared;
    const fs::path source = SourcePath(sample);
    const fs::path name = dir / ("Song" + source.extension().string());
    const std::string key = std::string(sample) + (id3v1Only ? "/ID3v1" : "");
    auto known = prepared.find(key);
    if (known != prepared.end()) {
      WriteBytes(name, known->second);
      return name;
    }
    WriteBytes(name, ReadBytes(source));
    if (id3v1Only) {
      TId3v1Tag v1;
      v1.Title = u"Prepared";
      EXPECT_TRUE(WriteID3v1Tag(name, v1));
    } else {
      TFileTagData d = Tags(u"Prepared");
      EXPECT_TRUE(SaveTagsToFile(d, name)) << Utf16ToUtf8(LastTagErrorMessage());
    }
    prepared[key] = ReadBytes(name);
    return name;
  }

  static bool Run(TOperation operation, const fs::path& name) {
    switch (operation) {
      case TOperation::SmallChange: {
        TFileTagData d = Tags(u"Changed");
        return SaveTagsToFile(d, name);
      }
      case TOperation::BigCover: {
        TFileTagData d = Tags(u"Covered");
        TBytes cover = BigCover();
        return SaveTagsToFile(d, name, &cover);
      }
      default: return RemoveTagsFromFile(name);
    }
  }

  // Runs the operation with the nth operation of the fault's kind failing.
  // Returns whether the fault struck; checks what a failure must leave.
  static bool RunWithFault(const FaultCase& c, TFileFault fault, int nth, ::testing::AssertionResult& verdict) {
    TempDir dir;
    const fs::path name = Prepare(dir, c.Sample, c.Id3v1Only);
    const TBytes before = ReadBytes(name);
    const std::string fileName = Utf16ToUtf8(FileNameText(name.filename()));
    ScriptedPrompt prompt;
    bool ok, struck;
    {
      TArmedFileFault armed(fault, nth);
      ok = Run(c.Operation, name);
      struck = armed.Struck();
    }
    const std::string message = Utf16ToUtf8(LastTagErrorMessage());
    verdict = ::testing::AssertionSuccess();
    if (!struck) {
      if (!ok) verdict = ::testing::AssertionFailure() << "fails without the fault: " << message;
      return false;
    }
    if (ok) {
      // Recovered from the fault (Windows tries the short temporary name
      // after a refused creation): then the save must be whole.
      TFileTagData d;
      if (!LoadTagsFromFile(d, name, nullptr, true))
        verdict = ::testing::AssertionFailure() << "reports success and does not load";
      else if (c.Operation != TOperation::Remove && d.Title == u"Prepared")
        verdict = ::testing::AssertionFailure() << "reports success and saved nothing";
      else if (dir.FileNames() != std::vector<std::string>{fileName})
        verdict = ::testing::AssertionFailure() << "left " << dir.FileNames().size() << " files in the folder";
    } else if (ReadBytes(name) != before)
      verdict = ::testing::AssertionFailure() << "the file changed; message: " << message;
    else if (dir.FileNames() != std::vector<std::string>{fileName})
      verdict = ::testing::AssertionFailure() << "left " << dir.FileNames().size() << " files in the folder";
    else if (message.find(fileName) == std::string::npos || message.find("~qlr") != std::string::npos)
      verdict = ::testing::AssertionFailure() << "the message does not name the file: " << message;
    else if (prompt.ShownMessages.size() != 1)
      verdict = ::testing::AssertionFailure() << "the failure was shown " << prompt.ShownMessages.size() << " times";
    return true;
  }

  TWriteTagsOptions FSavedOptions;
};

const FaultCase kCases[] = {
    {"samples/sample.mp3", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.mp3", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.mp3", TOperation::Remove, TPath::Rewrite},
    {"tests/data/mpeg/cbr-44k-64k-joint.mp3", TOperation::SmallChange, TPath::Rewrite, true},
    {"tests/data/mpeg/cbr-44k-64k-joint.mp3", TOperation::Remove, TPath::InPlace, true},
    {"samples/sample.flac", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.flac", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.flac", TOperation::Remove, TPath::InPlace},
    {"samples/sample.ogg", TOperation::SmallChange, TPath::Rewrite},
    {"samples/sample.ogg", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.ogg", TOperation::Remove, TPath::Rewrite},
    {"samples/sample.opus", TOperation::SmallChange, TPath::Rewrite},
    {"samples/sample.opus", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.opus", TOperation::Remove, TPath::Rewrite},
    {"samples/sample.spx", TOperation::SmallChange, TPath::Rewrite},
    {"samples/sample.spx", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.spx", TOperation::Remove, TPath::Rewrite},
    {"samples/sample.m4a", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.m4a", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.m4a", TOperation::Remove, TPath::InPlace},
    {"samples/sample.wma", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.wma", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.wma", TOperation::Remove, TPath::InPlace},
    {"samples/sample.wav", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.wav", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.wav", TOperation::Remove, TPath::InPlace},
    {"samples/sample-id3.wav", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.aiff", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.aiff", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.aiff", TOperation::Remove, TPath::InPlace},
    {"samples/sample.dsf", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.dsf", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.dsf", TOperation::Remove, TPath::InPlace},
    {"samples/sample.wv", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.wv", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.wv", TOperation::Remove, TPath::InPlace},
    {"samples/sample.ape", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.ape", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.ape", TOperation::Remove, TPath::InPlace},
    {"samples/sample.mpc", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.mpc", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.mpc", TOperation::Remove, TPath::InPlace},
    {"samples/sample.tta", TOperation::SmallChange, TPath::InPlace},
    {"samples/sample.tta", TOperation::BigCover, TPath::Rewrite},
    {"samples/sample.tta", TOperation::Remove, TPath::InPlace},
    // An APE tag added to a file that has only an ID3v1 tag.
    {"samples/sample.wv", TOperation::SmallChange, TPath::InPlace, true},
};

}  // namespace

TEST_F(SaveFaults, EveryFailurePointLeavesTheFileAsItWas) {
  for (const FaultCase& c : kCases) {
    const std::string what = std::string(c.Sample) + ", " + OperationName(c.Operation);
    // The case takes the path it is meant to test: a rewrite creates a file.
    {
      ::testing::AssertionResult verdict = ::testing::AssertionSuccess();
      const bool created = RunWithFault(c, TFileFault::FailCreate, 1, verdict);
      EXPECT_EQ(created, c.Path == TPath::Rewrite) << what << ": takes the other path";
    }
    for (TFileFault fault : kFaults) {
      int nth = 1;
      for (; nth <= 100; ++nth) {
        ::testing::AssertionResult verdict = ::testing::AssertionSuccess();
        const bool struck = RunWithFault(c, fault, nth, verdict);
        EXPECT_TRUE(verdict) << what << ", " << FaultName(fault) << " at operation " << nth;
        if (!struck || !verdict) break;
      }
      EXPECT_LE(nth, 100) << what << ", " << FaultName(fault) << ": never got through";
    }
  }
}

// After the faults, the same operations succeed and give files that load
// with what was saved, the ID3v1 tag included.
TEST_F(SaveFaults, TheOperationsSucceedWithoutFaults) {
  for (const FaultCase& c : kCases) {
    const std::string what = std::string(c.Sample) + ", " + OperationName(c.Operation);
    TempDir dir;
    const fs::path name = Prepare(dir, c.Sample, c.Id3v1Only);
    ScriptedPrompt prompt;
    ASSERT_TRUE(Run(c.Operation, name)) << what << ": " << Utf16ToUtf8(LastTagErrorMessage());
    TFileTagData d;
    EXPECT_TRUE(LoadTagsFromFile(d, name, nullptr, true)) << what << ": " << Utf16ToUtf8(LastTagErrorMessage());
    if (c.Operation != TOperation::Remove) {
      EXPECT_EQ(d.Title, c.Operation == TOperation::SmallChange ? u"Changed" : u"Covered") << what;
    }
    const std::string ext = fs::path(c.Sample).extension().string();
    if (ext == ".mp3" || ext == ".wv" || ext == ".ape" || ext == ".mpc" || ext == ".tta") {
      TId3v1Tag v1;
      ReadID3v1Tag(name, v1);
      EXPECT_EQ(v1.TagExist, c.Operation != TOperation::Remove) << what;
      if (v1.TagExist) {
        EXPECT_EQ(v1.Title, c.Operation == TOperation::SmallChange ? u"Changed" : u"Covered") << what;
      }
    }
    EXPECT_EQ(dir.FileNames().size(), 1u) << what;
  }
}
