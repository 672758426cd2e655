#include "FuzzFormat.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "UnchangedSave.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnUserPrompt.h"

namespace quillora::fuzz {
namespace {

namespace fs = std::filesystem;

// Answers every message with OK and shows nothing: a fuzz run sees
// thousands of damaged files a second.
class TQuietPrompt final : public IUserPrompt {
 public:
  TPromptAnswer ShowError(const std::u16string&, bool) override { return TPromptAnswer::Ok; }
};

// One folder per process (libFuzzer's -jobs run several at once), the same
// few names reused for every input. In memory where the system has a tmpfs
// (QUILLORA_FUZZ_TMP chooses another place): the saves flush every file and
// folder they write, which on a disk costs more than the parsing.
const fs::path& WorkFolder() {
  static const fs::path folder = [] {
    static TQuietPrompt prompt;
    SetUserPrompt(&prompt);
    fs::path base = fs::temp_directory_path();
    std::error_code ec;
    if (const char* chosen = std::getenv("QUILLORA_FUZZ_TMP"))
      base = chosen;
    else if (fs::is_directory("/dev/shm", ec))
      base = "/dev/shm";
    // libFuzzer ends a run with _Exit, so the folders of earlier processes
    // are removed here once their process is gone.
    for (const auto& entry : fs::directory_iterator(base, ec)) {
      const std::string n = entry.path().filename().string();
      if (n.rfind("quillora-fuzz-", 0) == 0 && !fs::exists("/proc/" + n.substr(14), ec))
        fs::remove_all(entry.path(), ec);
    }
    fs::path f = base / ("quillora-fuzz-" + std::to_string(getpid()));
    fs::create_directories(f);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(WorkFolder(), ec);
    });
    return f;
  }();
  return folder;
}

void WriteFile(const fs::path& name, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

std::vector<std::uint8_t> ReadFile(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void Fail(const char* what, const fs::path& name, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz: %s (%s)\nfuzz: last message: %s\n", what, name.string().c_str(),
               Utf16ToUtf8(LastTagErrorMessage()).c_str());
  if (!detail.empty()) {
    // Control characters (a null among them) shown as escapes.
    std::string shown;
    for (unsigned char c : detail) {
      if (c < 0x20 || c == 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        shown += escape;
      } else {
        shown += static_cast<char>(c);
      }
    }
    std::fprintf(stderr, "fuzz: %s\n", shown.c_str());
  }
  __builtin_trap();
}

// Runs a save or a removal on a copy of the input file. A refusal must leave
// the copy byte for byte as it was; after a success the copy is loaded
// again, and must load when mustLoad. When `unchanged` is given (a save of
// the fields that loaded), the new load must give the same fields, but for
// what a save may change (UnchangedSaveDifference).
template <class Operation>
void CheckOnCopy(const fs::path& name, const std::uint8_t* data, std::size_t size, bool mustLoad,
                 const char* what, Operation operation, const TFileTagData* unchanged = nullptr) {
  WriteFile(name, data, size);
  if (!operation()) {
    const std::vector<std::uint8_t> after = ReadFile(name);
    if (after.size() != size || !std::equal(after.begin(), after.end(), data))
      Fail(what, name);
    return;
  }
  TFileTagData reloaded;
  TBytes cover;
  const bool loaded = LoadTagsFromFile(reloaded, name, &cover);
  if (!loaded && mustLoad) Fail(what, name);
  if (loaded && unchanged) {
    FillTagDataFromID3v1(reloaded, name);
    const std::string difference = test::UnchangedSaveDifference(*unchanged, reloaded);
    if (!difference.empty()) Fail("a save of unchanged fields changed a field", name, difference);
  }
}

}  // namespace

int RunFormat(const std::uint8_t* data, std::size_t size, std::initializer_list<const char*> extensions) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  ++data;
  --size;
  const char* extension = extensions.begin()[(control & 7u) % extensions.size()];
  const fs::path& folder = WorkFolder();
  const fs::path input = folder / (std::string("in") + extension);
  const fs::path copy = folder / (std::string("copy") + extension);

  WriteFile(input, data, size);
  TFileTagData tagData;
  TBytes cover;
  const bool loaded = LoadTagsFromFile(tagData, input, &cover);

  if (control & 0x08u) {
    TFileTagData record = tagData;
    FillTagDataFromID3v1(record, input);
    const TFileTagData shown = record;
    TBytes newCover = cover;
    CheckOnCopy(
        copy, data, size, loaded, "a save of the loaded record broke the file",
        [&] { return SaveTagsToFile(record, copy, (control & 0x20u) ? &newCover : nullptr); },
        loaded ? &shown : nullptr);
  }
  if (control & 0x10u) {
    // A file may have loaded for its tags alone (an MP3 file that is one
    // ID3v2 tag and no audio frame): without them it need not load.
    CheckOnCopy(copy, data, size, false, "a removal broke the file", [&] { return RemoveTagsFromFile(copy); });
  }
  return 0;
}

}  // namespace quillora::fuzz
