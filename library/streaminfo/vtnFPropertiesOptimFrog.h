// OptimFROG stream properties: the 23-byte "OFR " header after a leading
// ID3v2 tag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora {

struct TOfrHeader {
  char ID[4] = {};
  std::uint32_t Size = 0;
  std::uint32_t Length = 0;  // low part of the sample count over all channels
  std::uint16_t HiLength = 0;
  std::uint8_t SampleType = 0;
  std::uint8_t ChannelMode = 0;  // 0 mono, 1 stereo
  std::int32_t SampleRate = 0;
  std::uint16_t EncoderID = 0;
  std::uint8_t CompressionID = 0;
};

class TOptimFrog {
 public:
  // True when the header starts with "OFR "; never raises.
  bool ReadFromFile(const std::filesystem::path& fileName);

  std::int64_t FileLength = 0;
  TOfrHeader Header;

  bool Valid() const;
  std::u16string Version() const;      // "4.519"
  std::u16string Compression() const;  // "fast" ... "bestnew"
  // 8, 16, 24 or 32 for integer samples; -32 marks floating-point samples.
  std::int8_t Bits() const;
  std::u16string ChannelMode() const;  // "Mono" or "Stereo"
  std::int64_t Samples() const;        // per channel
  std::int32_t Duration() const;       // seconds
  std::int32_t SampleRate() const { return Header.SampleRate; }
  std::int32_t Ratio() const;  // percent of the size of the same audio uncompressed
};

}  // namespace quillora
