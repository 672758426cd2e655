#include "vtnFPropertiesLossless.h"

#include <cstring>

#include "vtnBytes.h"
#include "vtnPlatformFile.h"

namespace quillora {

std::int64_t SkipLeadingID3v2(TFile& file) {
  std::uint8_t h[10];
  file.Seek(0, TSeekOrigin::Begin);
  std::int64_t size = 0;
  if (file.Read(h, sizeof h) == sizeof h && std::memcmp(h, "ID3", 3) == 0) size = 10 + std::int64_t{SyncSafe32(h + 6)};
  file.Seek(size, TSeekOrigin::Begin);
  return size;
}

}  // namespace quillora
