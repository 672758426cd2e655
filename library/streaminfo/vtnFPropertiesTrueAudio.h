// True Audio stream properties: the 22-byte "TTA1" header after a leading
// ID3v2 tag.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quillora {

class TTTAfile {
 public:
  // True when a header with a sample rate was read; never raises.
  bool ReadFromFile(const std::filesystem::path& fileName);

  std::int64_t FileSize = 0;
  bool Valid = false;
  std::int32_t AudioFormat = 0;
  std::int32_t Channels = 0;
  std::int32_t SampleRate = 0;
  std::int32_t Bitrate = 0;   // kbit/s
  std::int32_t Duration = 0;  // seconds
  std::int32_t BitDepth = 0;
};

}  // namespace quillora
