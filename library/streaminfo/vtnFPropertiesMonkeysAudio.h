// Monkey's Audio stream properties: "MAC " and the version after a leading
// ID3v2 tag, then the old header (versions before 3980) or the descriptor
// and the header that follows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora {

class TMonkey {
 public:
  // Returns Valid; never raises.
  bool ReadFromFile(const std::filesystem::path& fileName);

  std::int64_t FileSize = 0;
  bool Valid = false;
  std::int32_t Version = 0;
  std::u16string VersionStr;  // "3.99"
  std::int32_t Channels = 0;
  std::int32_t SampleRate = 0;
  std::int32_t Bits = 0;
  std::int32_t Bitrate = 0;   // kbit/s
  std::int32_t Duration = 0;  // seconds
  std::uint32_t PeakLevel = 0;
  double PeakLevelRatio = 0;
  std::int64_t TotalSamples = 0;
  std::int32_t CompressionMode = 0;
  std::u16string CompressionModeStr;
  std::int32_t FormatFlags = 0;
  bool HasPeakLevel = false;
  bool HasSeekElements = false;
  bool WavNotStored = false;

 private:
  bool ReadHeaders(class TFile& file);
};

}  // namespace quillora
