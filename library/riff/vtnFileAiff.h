// AIFF and AIFF-C files: the stream properties of the COMM and SSND chunks
// and the ID3v2 tag of an "ID3 " chunk.
//
// Saves change the chunk list after the sound data in place; a tag chunk
// that lies before the SSND chunk becomes a JUNK chunk and its successor is
// appended, so that the sound data never move (vtnRiffChunks.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "vtnBytes.h"

namespace quillora {

struct TFileTagData;

// The front's routines of the AIFF group (vtnFormatRoutines.h).
bool LoadAiffTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveAiffTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveAiffTags(const std::filesystem::path& fileName);

// The value of an 80-bit IEEE 754 extended number (big-endian, explicit
// integer bit); the sign is ignored, and infinities, NaNs and values beyond
// a double give 0.
double Extended80ToDouble(const std::uint8_t* bytes);

struct TCommonChunkData {
  std::uint16_t NumberOfChannels = 0;
  std::uint32_t NumberOfSampleFrames = 0;
  std::uint16_t SampleSize = 0;
  std::array<std::uint8_t, 10> SampleRate{};
};

struct TAiffFileProperties {
  std::u16string ChanelMode;
  std::int32_t Duration = 0;
  std::int32_t Bitrate = 0;
  std::int32_t Samplerate = 0;
  std::int64_t FileSize = 0;
  std::int32_t BitDepth = 0;
};

class TAiffFile {
 public:
  void Clear();
  // True when the file is an AIFF or AIFF-C file with an 18-byte COMM chunk.
  bool LoadFromFile(const std::filesystem::path& fileName);
  // Writes ID3TagStream as the ID3 chunk of the loaded file.
  bool SaveToFile();
  // Removes the ID3 chunk of the loaded file: cut out after the sound data,
  // turned into a JUNK chunk before it.
  bool DeleteTag();

  const TAiffFileProperties& AiffFileProperties() const { return FAiffFileProperties; }
  const std::filesystem::path& CurrentFileName() const { return FFileName; }
  bool Id3TagExists() const { return FId3TagExists; }

  std::int64_t SSND_ChankSize = 0;
  std::int64_t SSND_ChankPosition = 0;
  TBytes ID3TagStream;

 private:
  TAiffFileProperties FAiffFileProperties;
  std::filesystem::path FFileName;
  TCommonChunkData FCommonChunkData;
  bool FId3TagExists = false;
};

}  // namespace quillora
