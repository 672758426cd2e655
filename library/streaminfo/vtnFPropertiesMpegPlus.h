// Musepack stream properties: the stream headers of versions 4 to 7 (the
// first 12 bytes after a leading ID3v2 tag) and of version 8 (the "MPCK"
// packets: stream header "SH" and encoder information "EI").
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora {

struct TMpegInfo;

class TMPEGplus {
 public:
  // True when the header could be read (also for a stream that is not
  // valid, whose values then stay 0); never raises.
  bool ReadFromFile(const std::filesystem::path& fileName);

  bool Valid = false;
  std::int32_t ChannelModeID = 0;  // 0 unknown, 1 stereo, 2 joint stereo
  std::u16string ChannelMode() const;
  std::int64_t FileSize = 0;
  std::uint32_t FrameCount = 0;
  std::int32_t BitRate = 0;  // kbit/s
  std::int32_t StreamVersion = 0;
  std::int32_t ProfileID = 0;  // 0 unknown, 1 Thumb ... 5 Insane
  std::u16string Profile() const;
  std::int32_t Duration = 0;  // seconds
  bool Corrupted = false;
  // Version 8 only: the header's own values (versions 4 to 7 are taken as
  // 44100 Hz stereo).
  std::int32_t SampleRate = 0;
  std::int32_t Channels = 0;

 private:
  bool ReadVersion8(class TFile& file, std::int64_t at, std::int64_t end);
  std::uint16_t FStoredBitRate = 0;
};

// Fills the summary the front shows for a Musepack file; leaves it as it is
// when the header cannot be read.
void ReadMusepackInfo(const std::filesystem::path& fileName, TMpegInfo& info);

}  // namespace quillora
