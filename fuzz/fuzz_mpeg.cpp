// MP3 files: ID3v2 and ID3v1 tags, APEv2 and Lyrics3 at the end, the MPEG audio reader.
#include "FuzzFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quillora::fuzz::RunFormat(data, size, {".mp3", ".mp2", ".mp1"});
}
