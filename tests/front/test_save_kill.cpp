// Saves killed at random points: a child process saves big files of every
// format family over and over (new tags with a big cover, a small change,
// the cover removed, the tags removed) and is killed with SIGKILL at a
// seeded random moment. Afterwards each file holds exactly one of the
// contents the saves give, never a mixture, and loads. Temporary files may
// be left beside a file, never in its place.
//
// QUILLORA_KILL_ROUNDS (default 5) and QUILLORA_KILL_SEED (default 16) make
// longer or other runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagData.h"

using namespace quillora;
using namespace quillora::test;

namespace {

const char* const kSamples[] = {
    "samples/sample.mp3", "samples/sample.flac", "samples/sample.ogg", "samples/sample.opus",
    "samples/sample.spx", "samples/sample.m4a",  "samples/sample.wma", "samples/sample.wav",
    "samples/sample.aiff", "samples/sample.dsf", "samples/sample.wv",  "samples/sample.ape",
    "samples/sample.mpc", "samples/sample.tta",
};

constexpr int kSteps = 4;

std::uint64_t Fingerprint(const TBytes& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h ^ bytes.size();
}

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// A JPEG image with 100 KB of bytes after its end, as some covers have:
// more than any change in place may take.
TBytes BigCover(std::uint32_t seed) {
  TBytes b = ReadBytes(SourcePath("tests/data/images/progressive.jpg"));
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1103515245 + 12345;
    b.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  return b;
}

// Step j of the saves every file goes through, in turn: a big cover and new
// tags, a small change, the cover removed, the tags removed.
bool SaveStep(const fs::path& name, int step, const TBytes& cover) {
  TFileTagData d;
  d.Title = Utf8ToUtf16("Title " + std::to_string(step));
  d.Artist = u"Artist";
  d.Album = u"Album";
  switch (step % 4) {
    case 0: {
      TBytes c = cover;
      return SaveTagsToFile(d, name, &c);
    }
    case 1: return SaveTagsToFile(d, name, nullptr);
    case 2: {
      TBytes none;
      return SaveTagsToFile(d, name, &none);
    }
    default: return RemoveTagsFromFile(name);
  }
}

// Runs every step on every file (step by step across the files); returns
// false with a message on stderr when a save fails. With record, the
// fingerprint of each file after each step goes there, as "index value".
bool RunSteps(const std::vector<fs::path>& files, const TBytes& cover, std::FILE* record) {
  ScriptedPrompt prompt;
  for (int step = 0; step < kSteps; ++step)
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!SaveStep(files[i], step, cover)) {
        std::fprintf(stderr, "step %d of %s failed: %s\n", step, files[i].string().c_str(),
                     Utf16ToUtf8(LastTagErrorMessage()).c_str());
        return false;
      }
      if (record)
        std::fprintf(record, "%zu %llu\n", i, static_cast<unsigned long long>(Fingerprint(ReadBytes(files[i]))));
    }
  return true;
}

class SaveKill : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedOptions = WriteTagsOptions;
    WriteTagsOptions.AfterSavingID3v2 = 0;
    WriteTagsOptions.AfterSavingAPE = 0;
    FCover = BigCover(7);
    for (const char* s : kSamples) {
      FOriginals.push_back(ReadBytes(SourcePath(s)));
      FNames.push_back("Song" + fs::path(s).extension().string());
    }
  }
  void TearDown() override { WriteTagsOptions = FSavedOptions; }

  std::vector<fs::path> PutOriginals(const TempDir& dir) const {
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < FNames.size(); ++i) {
      files.push_back(dir / FNames[i]);
      WriteBytes(files.back(), FOriginals[i]);
    }
    return files;
  }

  // A child process that runs the steps on the files and ends; with
  // record, it writes there what each file holds after each step.
  pid_t StartChild(const std::vector<fs::path>& files, const fs::path& record = {}) const {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      std::FILE* out = record.empty() ? nullptr : std::fopen(record.c_str(), "w");
      const bool ok = RunSteps(files, FCover, out) && (!out || std::fclose(out) == 0);
      _exit(ok ? 0 : 1);
    }
    return pid;
  }

  TWriteTagsOptions FSavedOptions;
  TBytes FCover;
  std::vector<TBytes> FOriginals;
  std::vector<std::string> FNames;
};

}  // namespace

TEST_F(SaveKill, AKilledSaveLeavesTheOldOrTheNewContent) {
  const int rounds = EnvNumber("QUILLORA_KILL_ROUNDS", 5);
  const int seed = EnvNumber("QUILLORA_KILL_SEED", 16);
  std::printf("kill rounds %d, seed %d\n", rounds, seed);

  // A whole run in a child tells every content each file goes through (the
  // saves are deterministic, so a killed run goes through the same ones)
  // and how long a run takes, for the kill points.
  TempDir dir, recordDir;
  const fs::path record = recordDir / "states.txt";
  std::vector<std::set<std::uint64_t>> states(FNames.size());
  for (std::size_t i = 0; i < FNames.size(); ++i) states[i].insert(Fingerprint(FOriginals[i]));
  auto start = std::chrono::steady_clock::now();
  std::vector<fs::path> files = PutOriginals(dir);
  const pid_t whole = StartChild(files, record);
  ASSERT_GT(whole, 0);
  int status = 0;
  ASSERT_EQ(waitpid(whole, &status, 0), whole);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the saves fail without a kill";
  const auto runTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  {
    std::FILE* in = std::fopen(record.c_str(), "r");
    ASSERT_NE(in, nullptr);
    std::size_t index;
    unsigned long long value;
    int count = 0;
    while (std::fscanf(in, "%zu %llu", &index, &value) == 2 && index < states.size()) {
      states[index].insert(value);
      ++count;
    }
    std::fclose(in);
    ASSERT_EQ(count, kSteps * static_cast<int>(FNames.size()));
  }

  std::mt19937 random(static_cast<std::uint32_t>(seed));
  std::uniform_int_distribution<long long> killAt(0, std::max<long long>(runTime, 1));
  int leftOver = 0;
  for (int round = 0; round < rounds; ++round) {
    files = PutOriginals(dir);
    const long long delay = killAt(random);
    const pid_t child = StartChild(files);
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);

    ScriptedPrompt prompt;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const TBytes content = ReadBytes(files[i]);
      EXPECT_EQ(states[i].count(Fingerprint(content)), 1u)
          << FNames[i] << ": torn by a kill after " << delay << " us (round " << round << ", seed " << seed << ")";
      TFileTagData d;
      EXPECT_TRUE(LoadTagsFromFile(d, files[i], nullptr, true))
          << FNames[i] << " does not load after a kill: " << Utf16ToUtf8(LastTagErrorMessage());
    }
    // Only our temporary files may be left beside them.
    for (const auto& e : fs::directory_iterator(dir.Path())) {
      const std::string n = e.path().filename().string();
      if (n.find("~qlr") != std::string::npos && n.size() > 4 && n.substr(n.size() - 4) == ".tmp") {
        ++leftOver;
        fs::remove(e.path());
      } else {
        EXPECT_NE(std::find(FNames.begin(), FNames.end(), n), FNames.end()) << "unexpected file " << n;
      }
    }
  }
  std::printf("a run takes %lld us; %d temporary files were left by kills\n", static_cast<long long>(runTime),
              leftOver);
}

#else

TEST(SaveKill, AKilledSaveLeavesTheOldOrTheNewContent) { GTEST_SKIP() << "POSIX only (fork and SIGKILL)"; }

#endif
