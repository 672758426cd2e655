// WavPack stream properties: the first block header of WavPack 4 and later,
// or the "fmt " and "data" chunks of a WavPack 3 file (a RIFF WAVE file
// whose data chunk starts with the WavPack 3 header).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora {

class TWAVPackfile {
 public:
  // False when the file holds neither layout; never raises.
  bool ReadFromFile(const std::filesystem::path& fileName);

  std::int64_t FileSize = 0;
  bool Valid = false;
  std::int32_t FormatTag = 0;
  std::int32_t Version = 0;
  std::int32_t Channels = 0;
  std::int32_t SampleRate = 0;
  std::int32_t Bits = 0;
  std::int32_t Bitrate = 0;   // kbit/s
  std::int32_t Duration = 0;  // seconds
  std::u16string Encoder;     // " Lossless" or " DualStream"

 private:
  bool ReadRiff(class TFile& file, std::int64_t at, std::int64_t end, const std::uint8_t* riff);
  bool ReadVersion4(const std::uint8_t* header);
};

}  // namespace quillora
