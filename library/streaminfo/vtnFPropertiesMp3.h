// The stream summary of an MPEG audio (or Musepack) file as the library
// front shows it, and the texts the front builds from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora {

struct TFileProperties;

enum class TMpegAudioVersion { MPEG_2_5, MPEG_2, MPEG_1 };
enum class TMpegLayer { Layer_III, Layer_II, Layer_I };
enum class TMpegChannelMode { Stereo, Joint_stereo, Dual_channel, Mono };
enum class TMpegEmphasis { none, ms, CCIT_J_17 };

// A new record is cleared: every field 0, false or empty (so the version
// is MPEG_2_5 and BitDepth 0); ReadMpegInfo presets it before reading.
struct TMpegInfo {
  TMpegAudioVersion MPEG_Audio_version_ID = TMpegAudioVersion::MPEG_2_5;
  TMpegLayer Layer_description = TMpegLayer::Layer_III;
  bool CRC_bit = false;
  std::int32_t Bitrate = 0;        // kbit/s
  std::int32_t Sampling_rate = 0;  // Hz
  std::int32_t PlayTime = 0;       // whole seconds
  bool Padding_bit = false;
  bool Private_bit = false;
  TMpegChannelMode Channel_Mode = TMpegChannelMode::Stereo;
  bool Copyright_bit = false;
  bool Original_bit = false;
  TMpegEmphasis Emphasis = TMpegEmphasis::none;
  bool InfoReaded = false;
  bool VBR = false;
  std::int64_t Size = 0;  // file length in bytes
  std::u16string Encoder;
  std::int32_t BitDepth = 0;
};

// Fills the summary of an MPEG audio file. A file without a usable frame
// leaves the preset values (MPEG-2, Layer III, stereo, 16 bits, all else 0)
// with InfoReaded false. Raises ETagError when the file cannot be opened.
void ReadMpegInfo(const std::filesystem::path& fileName, TMpegInfo& info);

// "stereo", "joint stereo", "dual channel" or "mono".
std::u16string MpegChannelsText(TMpegChannelMode mode);
// Version, layer and header flags on two lines, such as
// "MPEG-1 layer 3\r\nCRC: no; Copyright: no; Private: no; Original: yes."
std::u16string MpegAdditionalPropertyName(const TMpegInfo& info);
// The stream properties of an MPEG audio file from its summary: channels,
// encoder, the numbers and the header text.
void SetMpegFileProperties(const TMpegInfo& info, TFileProperties& properties);

}  // namespace quillora
