// APEv2 tags and the stream readers of their files: WavPack, Musepack,
// Monkey's Audio, OptimFROG and TTA.
#include "FuzzFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quillora::fuzz::RunFormat(data, size, {".wv", ".mpc", ".ape", ".ofr", ".tta"});
}
