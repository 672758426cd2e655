// Shared helpers of the test executables.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "vtnStringsUtils.h"
#include "vtnUserPrompt.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace quillora::test {

namespace fs = std::filesystem;

// A fresh directory for one test, removed again when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& Path() const { return FPath; }
  fs::path operator/(const fs::path& name) const { return FPath / name; }
  // The names of the files in the directory as UTF-8 (an unpaired surrogate
  // as U+FFFD), sorted.
  std::vector<std::string> FileNames() const;

 private:
  fs::path FPath;
};

TBytes ReadBytes(const fs::path& name);
void WriteBytes(const fs::path& name, const TBytes& bytes);
TBytes Bytes(std::string_view s);
// A file of the source tree (samples/, tests/data/).
fs::path SourcePath(const std::string& relative);

// A file name that is not valid Unicode text, head + one bad unit + tail (all
// ASCII): on Windows an unpaired surrogate, which NTFS allows though Wine's
// file systems do not; elsewhere a byte that is no UTF-8.
fs::path NameWithABadUnit(std::string_view head, std::string_view tail);
// The bad unit as FileNameText gives it: the surrogate itself, or U+FFFD.
std::u16string BadUnitText();

// A prompt that records what it was shown and answers from a script
// (Ok once the script is used up). Installed for its lifetime.
class ScriptedPrompt final : public IUserPrompt {
 public:
  explicit ScriptedPrompt(std::deque<TPromptAnswer> answers = {});
  ~ScriptedPrompt() override;
  TPromptAnswer ShowError(const std::u16string& text, bool offerRetry) override;

  struct Shown {
    std::u16string Text;
    bool OfferedRetry;
  };
  std::vector<Shown> ShownMessages;

 private:
  std::deque<TPromptAnswer> FAnswers;
  IUserPrompt* FPrevious;
};

#ifndef _WIN32
// Writes past the given size fail as on a full disk, while the object lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t size) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = FOld;
    limit.rlim_cur = size;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

 private:
  struct rlimit FOld;
  void (*FOldHandler)(int);
};
#endif

// One sample of every format family in samples/, the two MP3 and WAV kinds
// included.
inline constexpr const char* kEverySample[] = {
    "sample.mp3", "sample-vbr.mp3", "sample.flac", "sample.ogg", "sample.opus", "sample.spx",
    "sample.m4a", "sample.wma",     "sample.wmv",  "sample.asf", "sample.wav",  "sample-id3.wav",
    "sample.aiff", "sample.dsf",    "sample.wv",   "sample.tta", "sample.mpc",  "sample.ape",
};

}  // namespace quillora::test
