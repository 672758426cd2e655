#include "vtnFPropertiesLossless.h"

#include <cstring>

#include "vtnBytes.h"
#include "vtnPlatformFile.h"

namespace quillora {

std::size_t ReadStreamStart(TFile& file, std::uint8_t* buffer, std::size_t size, std::int64_t& streamStart) {
  streamStart = 0;
  std::size_t got = file.Read(buffer, size);
  if (got >= 10 && std::memcmp(buffer, "ID3", 3) == 0) {
    streamStart = 10 + std::int64_t{SyncSafe32(buffer + 6)};
    file.Seek(streamStart, TSeekOrigin::Begin);
    got = file.Read(buffer, size);
  }
  return got;
}

}  // namespace quillora
