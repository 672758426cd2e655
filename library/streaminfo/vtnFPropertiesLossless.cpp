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
  // A tag at the start that claims more than the stream has leaves none.
  streamEnd = std::max(streamStart, StreamEnd(file, file.Size()));
  file.Seek(after, TSeekOrigin::Begin);
  if (streamStart + std::int64_t(got) > streamEnd)
    got = static_cast<std::size_t>(std::max<std::int64_t>(0, streamEnd - streamStart));
  return got;
}

std::int64_t StreamEnd(TFile& file, std::int64_t fileSize) {
  // The last 160 bytes, fewer in a short file: an ID3v1 tag at the very
  // end, an APE tag footer before it or at the end. The tags are found in
  // the whole file, as the tag reader and writer find them, whatever a tag
  // at the start claims.
  std::uint8_t tail[160];
  const std::int64_t span = std::min<std::int64_t>(sizeof tail, fileSize);
  if (span < 32) return fileSize;
  const std::size_t n = static_cast<std::size_t>(span);
  file.Seek(fileSize - span, TSeekOrigin::Begin);
  if (file.Read(tail, n) != n) return fileSize;
  std::int64_t end = fileSize;
  std::size_t footer = n - 32;
  if (n >= 128 && IsId3v1Tag(tail + n - 128)) {
    end -= 128;
    if (n < 160) return end;
    footer = 0;
  }
  if (std::memcmp(tail + footer, "APETAGEX", 8) == 0) {
    std::int64_t size = LE32(tail + footer + 12);
    // The header counts where its bytes are, whatever the footer's flags
    // say, as the tag reader and writer have it.
    if (size + 32 <= end) {
      std::uint8_t header[8];
      file.Seek(end - size - 32, TSeekOrigin::Begin);
      if (file.Read(header, sizeof header) == sizeof header && std::memcmp(header, "APETAGEX", 8) == 0) size += 32;
    }
    if (size <= end) end -= size;
  }
  return end;
}

}  // namespace quillora
