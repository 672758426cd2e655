// MPEG audio stream properties (MPEG-1, MPEG-2 and MPEG-2.5, Layers I to
// III): the first audio frame after the leading ID3v2 tags, its Xing or VBRI
// header, the encoder guess, and the bit rate, frame count and duration
// derived from them. The file is read in at most three windows (start,
// middle, end) and a few small probes for the tags after the audio, never
// as a whole; nothing here writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillora {

class TFile;

// The size of each window the reader takes from the file.
constexpr std::size_t kMpegWindowSize = 8645;
// The last offset of a window at which a frame header is looked for; the
// rest of the window holds the longest MPEG-1 frame after it.
constexpr std::size_t kMpegLastSearchOffset = 6916;

// The first accepted frame.
struct TMpegFrameData {
  bool Found = false;
  std::int32_t Position = 0;  // offset of the frame in the window it was found in
  std::uint16_t Size = 0;     // frame length in bytes
  bool Xing = false;          // the six bytes after the header are all zero
  std::array<std::uint8_t, 4> Data{};
  std::uint8_t VersionID = 0;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  std::uint8_t LayerID = 0;    // 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I
  bool ProtectionBit = false;  // the frame carries a CRC
  std::uint16_t BitRateID = 0;
  std::uint16_t SampleRateID = 0;
  bool PaddingBit = false;
  bool PrivateBit = false;
  std::uint8_t ModeID = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  std::uint8_t ModeExtensionID = 0;
  bool CopyrightBit = false;
  bool OriginalBit = false;
  std::uint8_t EmphasisID = 0;
};

// A Xing or VBRI header.
struct TMpegVBRData {
  bool Found = false;
  std::string ID;  // "Xing" or "VBRI" when found
  std::int32_t Frames = 0;
  std::int32_t Bytes = 0;
  std::uint8_t Scale = 0;
  std::u16string VendorID;  // the encoder mark of a Xing header, such as "LAME3.99"
};

// The four bytes at p form a frame header we accept (free format is not).
bool IsValidFrameHeader(const std::uint8_t* p);
// The fields of a header that IsValidFrameHeader accepted.
TMpegFrameData DecodeFrameHeader(const std::uint8_t* p);
// Table values of a decoded header (0 for reserved indexes).
int MpegTableBitRate(const TMpegFrameData& frame);
int MpegTableSampleRate(const TMpegFrameData& frame);
// Frame length in bytes, padding included; 0 when the header has no bit or sample rate.
int GetFrameLength(const TMpegFrameData& frame);

// The size of the ID3v2 tags at the start of the file: each consecutive tag
// with its 10-byte header and, in version 2.4, its footer when the footer is
// there (as the tag reader and writer have it). A tag that would reach the
// end of the file is not counted; *claimedEnd, when given, is then where it
// says it ends (else 0). Adds the bytes it read to *bytesRead when given;
// the file position is left anywhere.
std::int64_t LeadingID3v2Size(TFile& file, std::int64_t fileSize, std::int64_t* bytesRead = nullptr,
                              std::int64_t* claimedEnd = nullptr);

class TMPEGaudio {
 public:
  // Reads the properties. True when the file could be read, also when no
  // frame was found; raises ETagError when the file cannot be opened.
  bool ReadFromFile(const std::filesystem::path& fileName);

  std::int64_t FileLength() const { return FFileLength; }
  std::int64_t ID3v2Size() const { return FID3v2Size; }
  const TMpegVBRData& VBR() const { return FVBR; }
  const TMpegFrameData& Frame() const { return FFrame; }
  std::u16string Version() const;      // "MPEG 1", "MPEG 2", "MPEG 2.5" or "MPEG ?"
  std::u16string Layer() const;        // "Layer I", "Layer II", "Layer III" or "Layer ?"
  std::u16string ChannelMode() const;  // "Stereo", "Joint Stereo", "Dual Channel", "Mono", "Unknown"
  std::u16string Emphasis() const;     // "None", "50/15 ms", "Unknown", "CCIT J.17"
  int BitRate() const;                 // kbit/s
  int SampleRate() const;              // Hz
  // The frame count of a Xing or VBRI header, else of an Info header, else
  // the audio length over the frame length.
  std::int32_t Frames() const;
  std::int32_t Duration() const;  // whole seconds
  int EncoderID() const;          // 0 Unknown, 1 Xing, 2 FhG, 3 LAME, 4 Blade, 5 GoGo, 6 Shine
  std::u16string Encoder() const;
  bool Valid() const;
  // The encoder mark found at the end of a file without VBR header.
  const std::u16string& VendorID() const { return FVendorID; }
  // The frame count of the Info header that encoders write into the first
  // frame of a constant bit-rate stream (0 without one). It is not a VBR header.
  std::int32_t InfoFrames() const { return FInfoFrames; }
  // Where the audio ends: the file length less the APEv2, Lyrics3 and ID3v1
  // tags after it (0 when no frame was found).
  std::int64_t AudioEnd() const { return FAudioEnd; }
  // Bytes taken from the file by the last ReadFromFile.
  std::int64_t BytesRead() const { return FBytesRead; }

 private:
  void Reset();
  bool FindFrame(const std::uint8_t* window);
  void ReadVBRHeader(const std::uint8_t* window, std::size_t frameStart, const TMpegFrameData& frame);
  std::size_t ReadWindow(TFile& file, std::int64_t offset, std::size_t size, std::uint8_t* window);
  void FindVendorAtEnd(TFile& file);
  std::int64_t FindAudioEnd(TFile& file);
  // Two more frames of the same version, layer and sample rate follow the
  // frame at `at` of the window (size bytes read).
  static bool FramesFollow(const std::uint8_t* window, std::size_t size, std::size_t at);
  bool ReadAt(TFile& file, std::int64_t offset, std::uint8_t* out, std::int64_t size);
  bool HasVBRFrames() const;
  // Audio bytes from the accepted frame to the end of the audio.
  std::int64_t AudioLength() const;

  std::int64_t FID3v2Size = 0;
  std::int64_t FClaimedTagEnd = 0;  // a leading tag that claims the whole file ends here
  std::int64_t FFileLength = 0;
  std::int64_t FBytesRead = 0;
  std::int64_t FAudioEnd = 0;
  std::int32_t FInfoFrames = 0;
  std::u16string FVendorID;
  TMpegVBRData FVBR;
  TMpegFrameData FFrame;
};

}  // namespace quillora
