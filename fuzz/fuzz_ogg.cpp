// Ogg Vorbis, Opus and Speex files: pages, packets, comment headers.
#include "FuzzFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quillora::fuzz::RunFormat(data, size, {".ogg", ".opus", ".spx"});
}
