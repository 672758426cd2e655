// ASF files (WMA, WMV): the header objects and their attributes.
#include "FuzzFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quillora::fuzz::RunFormat(data, size, {".wma", ".asf", ".wmv"});
}
