// The peak memory of one reader alone in a process: reads COUNT files of the
// list LIST (one path a line), round and round, and prints its peak resident
// size (VmHWM) in KiB. Built twice, once for each reader, so that neither
// process carries the other library: bench_read runs them as children.
//
//   bench_mem_quillora LIST COUNT
//   bench_mem_taglib LIST COUNT
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef QUILLORA_BENCH_TAGLIB
#include <fileref.h>
#include <tag.h>
#else
#include "vtnMusicFilesLibrary.h"
#include "vtnTagData.h"
#endif

namespace {

long VmHwmKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// What the reader found that the caller looks at (kept so that nothing is
// left out as unused): the length of the title and the duration.
std::size_t Read(const std::filesystem::path& path) {
#ifdef QUILLORA_BENCH_TAGLIB
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
  if (ref.isNull()) return 0;
  std::size_t n = ref.tag() != nullptr ? ref.tag()->title().size() : 0;
  if (const auto* p = ref.audioProperties()) n += static_cast<std::size_t>(p->lengthInSeconds());
  return n;
#else
  // As the property handler reads: the cover into the thread's own buffer.
  quillora::TFileTagData data;
  quillora::LoadTagsFromFile(data, path, nullptr, true);
  return data.Title.size() + static_cast<std::size_t>(data.FileProperties.Duration);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIST COUNT\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) files.emplace_back(line);
  const std::size_t count = std::stoul(argv[2]);
  std::size_t sink = 0;
  for (std::size_t i = 0; i < count && !files.empty(); ++i) sink += Read(files[i % files.size()]);
  std::printf("%ld %zu\n", VmHwmKiB(), sink % 7);
  return 0;
}
