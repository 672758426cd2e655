// MP4 files: the atom tree, ilst items, chunk offsets of a rewrite.
#include "FuzzFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quillora::fuzz::RunFormat(data, size, {".m4a", ".mp4", ".m4b", ".m4v"});
}
