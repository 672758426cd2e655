// WAV, AIFF and DSF files: chunks, INFO lists, embedded ID3v2 tags.
#include "FuzzFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quillora::fuzz::RunFormat(data, size, {".wav", ".aiff", ".dsf"});
}
