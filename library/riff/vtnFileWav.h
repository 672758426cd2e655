// RIFF WAVE files: the stream properties of the fmt chunk, and two tag
// carriers, an ID3v2 tag in an "id3 " chunk and a LIST chunk of type INFO.
//
// Saves change the chunk list after the audio in place; a tag chunk that
// lies before the data chunk becomes a JUNK chunk and its successor is
// appended, so that the audio never moves (vtnRiffChunks.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "vtnBytes.h"

namespace quillora {

struct TFileTagData;

// The front's routines of the WAV group (vtnFormatRoutines.h).
bool LoadWavTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveWavTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveWavTags(const std::filesystem::path& fileName);

// The codec name of a WAVE format code ("PCM/uncompressed", ...; empty when unknown).
std::u16string WavCodecName(std::uint16_t compressionCode);

struct TfmtChunkData {
  std::uint16_t CompressionCode = 0;
  std::uint16_t NumberOfChannels = 0;
  std::uint32_t SampleRate = 0;
  std::uint32_t AverageBytesPerSecond = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t SignificantBitsPerSample = 0;
  // WAVE_FORMAT_EXTENSIBLE: the valid bits and the format code of the sub-format.
  std::uint16_t ValidBitsPerSample = 0;
  std::uint16_t SubFormatCode = 0;
};

struct TWavFileProperties {
  std::u16string ChanelMode;
  std::int32_t Duration = 0;  // seconds
  std::int32_t Bitrate = 0;   // kbit/s
  std::int32_t Samplerate = 0;
  std::int64_t FileSize = 0;
  std::int64_t DataSize = 0;  // the data chunk's content, as far as the file holds it
  std::u16string Encoder;
  std::int32_t BitDepth = 0;
};

class TWavFile {
 public:
  // True when the file is a RIFF WAVE file with a readable fmt chunk.
  bool LoadFromFile(const std::filesystem::path& fileName);
  // Writes ID3TagStream and INFOTagStream into the loaded file.
  bool SaveToFile();
  // Removes the ID3 chunk and the LIST INFO chunk from the loaded file.
  bool DeleteTag();
  void DecodeTagFromINFO(TFileTagData& tagData) const;
  void EcodeTagToINFO(const TFileTagData& tagData);

  const TWavFileProperties& WavFileProperties() const { return FWavFileProperties; }
  const TfmtChunkData& FmtChunkData() const { return FfmtChunkData; }
  const std::filesystem::path& CurrentFileName() const { return FFileName; }
  bool Id3TagExists() const { return FId3TagExists; }

  // The content of the ID3 chunk; the INFO sub-chunks of the LIST chunk
  // (without its type).
  TBytes ID3TagStream;
  TBytes INFOTagStream;

 private:
  void ComputeProperties(std::int64_t id3Size);

  TWavFileProperties FWavFileProperties;
  std::filesystem::path FFileName;
  TfmtChunkData FfmtChunkData;
  bool FId3TagExists = false;
};

}  // namespace quillora
