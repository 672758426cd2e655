#include "vtnFPropertiesLossless.h"

#include <algorithm>
#include <cstring>

#include "vtnBytes.h"
#include "vtnPlatformFile.h"

namespace quillora {

std::size_t ReadStreamStart(TFile& file, std::uint8_t* buffer, std::size_t size, std::int64_t& streamStart,
                            std::int64_t& streamEnd) {
  streamStart = 0;
  std::size_t got = file.Read(buffer, size);
  if (got >= 10 && std::memcmp(buffer, "ID3", 3) == 0) {
    streamStart = 10 + std::int64_t{SyncSafe32(buffer + 6)};
    file.Seek(streamStart, TSeekOrigin::Begin);
    got = file.Read(buffer, size);
  }
  const std::int64_t after = file.Position();
  streamEnd = StreamEnd(file, file.Size(), streamStart);
  file.Seek(after, TSeekOrigin::Begin);
  if (streamStart + std::int64_t(got) > streamEnd)
    got = static_cast<std::size_t>(std::max<std::int64_t>(0, streamEnd - streamStart));
  return got;
}

std::int64_t StreamEnd(TFile& file, std::int64_t fileSize, std::int64_t streamStart) {
  std::uint8_t tail[160];
  if (fileSize - streamStart < static_cast<std::int64_t>(sizeof tail)) return fileSize;
  file.Seek(fileSize - static_cast<std::int64_t>(sizeof tail), TSeekOrigin::Begin);
  if (file.Read(tail, sizeof tail) != sizeof tail) return fileSize;
  std::int64_t end = fileSize;
  const std::uint8_t* footer = tail + 128;
  if (IsId3v1Tag(tail + 32)) {
    end -= 128;
    footer = tail;
  }
  if (std::memcmp(footer, "APETAGEX", 8) == 0) {
    std::int64_t size = LE32(footer + 12);
    // The header counts only where it is, as the tag reader has it.
    if ((LE32(footer + 20) & 0x80000000u) != 0 && size + 32 <= end - streamStart) {
      std::uint8_t header[8];
      file.Seek(end - size - 32, TSeekOrigin::Begin);
      if (file.Read(header, sizeof header) == sizeof header && std::memcmp(header, "APETAGEX", 8) == 0) size += 32;
    }
    if (size <= end - streamStart) end -= size;
  }
  return end;
}

}  // namespace quillora
