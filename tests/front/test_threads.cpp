// The front used from many threads at once, as the shell uses it: many
// threads load different files of every format family while a few save
// others, and one file is loaded while another thread saves it. Run natively
// (AddressSanitizer) and by the tsan preset under ThreadSanitizer, which
// fails the test on any data race.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "vtnFormatRoutines.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnPlatformFile.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// The threads report through this instead of gtest's assertions, which are
// not meant to be called from several threads at once on every platform.
class TFailures {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FList.size() < 20) FList.push_back(what);
  }
  std::string Text() const {
    std::string all;
    for (const auto& f : FList) all += f + "\n";
    return all;
  }
  bool Empty() const { return FList.empty(); }

 private:
  std::mutex FMutex;
  std::vector<std::string> FList;
};

// The tag fields a test changes, as one comparable text.
std::u16string Tags(const TFileTagData& d) {
  return d.Title + u"|" + d.Artist + u"|" + d.Album + u"|" + d.Genre + u"|" + d.Comment;
}

struct TLoaded {
  fs::path File;
  TFileTagData Record;
  std::size_t CoverSize = 0;
};

TLoaded LoadOnce(const fs::path& file) {
  TLoaded l;
  l.File = file;
  TBytes cover;
  EXPECT_TRUE(LoadTagsFromFile(l.Record, file, &cover, true)) << file.string();
  l.CoverSize = cover.size();
  return l;
}

TEST(FrontThreads, ManyLoadsAndAFewSavesOfDifferentFiles) {
  ScriptedPrompt prompt;  // a failure must not wait for a message box
  TempDir dir;
  // Files only read: two copies of every sample and a damaged file of a few
  // families (each thread's failure message must name its own file).
  std::vector<TLoaded> readOnly;
  std::vector<fs::path> damaged;
  for (const char* sample : kEverySample)
    for (int copy = 0; copy < 2; ++copy) {
      fs::path f = dir / (std::to_string(copy) + "-" + sample);
      fs::copy_file(SourcePath(std::string("samples/") + sample), f);
      readOnly.push_back(LoadOnce(f));
    }
  for (const char* name : {"damaged.flac", "damaged.m4a", "damaged.ogg", "damaged.wma"}) {
    damaged.push_back(dir / name);
    WriteBytes(damaged.back(), Bytes("no music in here, only a few words of text"));
  }
  // Files saved: one copy of every sample, shared out among the savers.
  std::vector<fs::path> saved;
  for (const char* sample : kEverySample) {
    saved.push_back(dir / (std::string("saved-") + sample));
    fs::copy_file(SourcePath(std::string("samples/") + sample), saved.back());
  }
  ASSERT_FALSE(HasFailure());

  constexpr int kLoaders = 4, kSavers = 2, kRounds = 2;
  TFailures failures;
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoaders; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (std::size_t k = 0; k < readOnly.size() + damaged.size(); ++k) {
          // Each thread starts elsewhere, so different families run at once.
          const std::size_t i = (k + t * 7) % (readOnly.size() + damaged.size());
          TFileTagData d;
          if (i >= readOnly.size()) {
            const fs::path& f = damaged[i - readOnly.size()];
            // A failure's message, where the format gives one, names this
            // file (the ASF load fails without a message).
            const std::u16string& message = LastTagErrorMessage();
            if (LoadTagsFromFile(d, f, nullptr, true))
              failures.Add("loaded a damaged file: " + f.string());
            else if (!message.empty() && message.find(FileNameText(f.filename())) == std::u16string::npos)
              failures.Add("message of another file: " + Utf16ToUtf8(message));
            continue;
          }
          const TLoaded& want = readOnly[i];
          // Half the loads take the thread's scratch buffer for the cover.
          TBytes own;
          const bool scratch = (k + round) % 2 == 0;
          if (!LoadTagsFromFile(d, want.File, scratch ? nullptr : &own, true)) {
            failures.Add("failed: " + want.File.string() + ": " + Utf16ToUtf8(LastTagErrorMessage()));
            continue;
          }
          if (!LastTagErrorMessage().empty())
            failures.Add("a message after a good load of " + want.File.string());
          const std::size_t cover = scratch ? CoverScratchStream().size() : own.size();
          if (Tags(d) != Tags(want.Record) || d.FileProperties.Duration != want.Record.FileProperties.Duration ||
              cover != want.CoverSize)
            failures.Add("a different record: " + want.File.string());
        }
    });
  for (int t = 0; t < kSavers; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (std::size_t i = t; i < saved.size(); i += kSavers) {
          const fs::path& f = saved[i];
          TFileTagData d;
          if (!LoadTagsFromFile(d, f, nullptr, true)) {
            failures.Add("failed: " + f.string());
            continue;
          }
          d.Title = u"标题 " + IntToStr(round) + u" of " + FileNameText(f.filename());
          d.Artist = u"Artist " + IntToStr(t);
          if (!SaveTagsToFile(d, f)) {
            failures.Add("save failed: " + f.string() + ": " + Utf16ToUtf8(LastTagErrorMessage()));
            continue;
          }
          TFileTagData back;
          if (!LoadTagsFromFile(back, f, nullptr, true) || back.Title != d.Title || back.Artist != d.Artist)
            failures.Add("save not read back: " + f.string());
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.Empty()) << failures.Text();
  EXPECT_TRUE(prompt.ShownMessages.empty());
}

// The front's own rule, seen with a scripted format: while a save of a file
// runs, no load or other save of that file does (loads of it run at once,
// and so does anything on another file, by any name of it).
std::atomic<int> gLoading{0}, gSaving{0}, gOverlaps{0}, gLoadsAtOnce{0};

void Stay() {
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
}
bool TurnLoad(TFileTagData&, const fs::path& f, TBytes&) {
  if (f.filename() == "other.ogg") return true;
  const int loading = ++gLoading;
  if (loading > 1) ++gLoadsAtOnce;
  if (gSaving) ++gOverlaps;
  Stay();
  --gLoading;
  return true;
}
bool TurnSave(TFileTagData&, const fs::path&, TBytes*) {
  if (++gSaving > 1 || gLoading) ++gOverlaps;
  Stay();
  --gSaving;
  return true;
}
bool TurnRemove(const fs::path&) { return true; }

TEST(FrontThreads, LoadsAndSavesOfOneFileTakeTurns) {
  TempDir dir;
  WriteBytes(dir / "song.ogg", Bytes("x"));
  WriteBytes(dir / "other.ogg", Bytes("x"));
  const TFormatRoutinesSet saved = ReplaceFormatRoutines(TFormatGroup::Ogg, {TurnLoad, TurnSave, TurnRemove});
  // The same file by another spelling of its name.
  const fs::path names[] = {dir / "song.ogg", dir / "." / "song.ogg"};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        TFileTagData d;
        LoadTagsFromFile(d, names[(t + i) % 2], nullptr, true);
        LoadTagsFromFile(d, dir / "other.ogg", nullptr, true);
      }
    });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        TFileTagData d;
        SaveTagsToFile(d, names[(t + i) % 2]);
      }
    });
  for (auto& t : threads) t.join();
  ReplaceFormatRoutines(TFormatGroup::Ogg, saved);
  EXPECT_EQ(gOverlaps.load(), 0);
}

// One file saved over and over with two records in turn (the second longer,
// so saves go both in place and through the rewrite) while other threads
// load it: each load gives the one record or the other, or fails with a
// message; never a mix of the two, never a crash.
TEST(FrontThreads, AFileLoadedWhileAnotherThreadSavesIt) {
  ScriptedPrompt prompt;
  TempDir dir;
  for (const char* sample : kEverySample) {
    SCOPED_TRACE(sample);
    const fs::path f = dir / sample;
    fs::copy_file(SourcePath(std::string("samples/") + sample), f);
    TFileTagData a;
    ASSERT_TRUE(LoadTagsFromFile(a, f, nullptr, true));
    FillTagDataFromID3v1(a, f);
    a.Title = u"Old title";
    a.Artist = u"Old artist";
    a.Album = u"Old album";
    a.Comment = u"Old comment";
    a.Genre = u"Blues";
    TFileTagData b = a;
    b.Title = u"新的标题 new title";
    b.Artist = u"新的艺术家";
    b.Album = u"New album, with a longer name";
    b.Comment = std::u16string(3000, u'c');
    b.Genre = u"Jazz";
    // The two records as a load gives them back (a format may cut a long
    // comment), the file left with the first.
    auto savedAndLoaded = [&](const TFileTagData& record) {
      TFileTagData copy = record, back;
      EXPECT_TRUE(SaveTagsToFile(copy, f));
      EXPECT_TRUE(LoadTagsFromFile(back, f, nullptr, true));
      return Tags(back);
    };
    const std::u16string tagsB = savedAndLoaded(b), tagsA = savedAndLoaded(a);
    ASSERT_NE(tagsA, tagsB);

    std::atomic<bool> saving{true};
    TFailures failures;
    std::atomic<int> loads{0};
    std::vector<std::thread> loaders;
    for (int t = 0; t < 2; ++t)
      loaders.emplace_back([&] {
        // At least a few loads each, however quickly the saves go.
        for (int n = 0; saving || n < 3; ++n) {
          TFileTagData d;
          if (!LoadTagsFromFile(d, f, nullptr, true)) {
            if (LastTagErrorMessage().empty()) failures.Add("a failed load without a message");
            continue;
          }
          ++loads;
          const std::u16string seen = Tags(d);
          if (seen != tagsA && seen != tagsB) failures.Add("a mix: " + Utf16ToUtf8(seen.substr(0, 100)) + "... (" +
                                                             std::to_string(d.Comment.size()) + " characters of comment)");
        }
      });
    for (int round = 0; round < 4; ++round) {
      TFileTagData& next = round % 2 == 0 ? b : a;
      TFileTagData copy = next;
      if (!SaveTagsToFile(copy, f)) failures.Add("save failed: " + Utf16ToUtf8(LastTagErrorMessage()));
    }
    saving = false;
    for (auto& t : loaders) t.join();
    EXPECT_TRUE(failures.Empty()) << failures.Text();
    EXPECT_GT(loads.load(), 0);
    TFileTagData last;
    ASSERT_TRUE(LoadTagsFromFile(last, f, nullptr, true));
    EXPECT_EQ(Tags(last), tagsA);
  }
  EXPECT_TRUE(prompt.ShownMessages.empty());
}

}  // namespace
