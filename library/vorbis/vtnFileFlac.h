// The metadata section of a FLAC file: "fLaC" and the chain of metadata
// blocks in front of the audio frames. Every block is kept byte for byte;
// STREAMINFO, VORBIS_COMMENT and PICTURE are decoded. Only the metadata
// blocks are ever read; the audio frames are copied, never parsed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vtnScratchBytes.h"
#include "vtnVorbisComments.h"

namespace quillora {

// The front's routines of FLAC files (vtnFormatRoutines.h).
bool LoadFlacTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveFlacTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveFlacTags(const std::filesystem::path& fileName);

enum : std::uint8_t {
  kFlacStreamInfo = 0,
  kFlacPadding = 1,
  kFlacVorbisComment = 4,
  kFlacPicture = 6,
};

inline constexpr std::uint32_t kFlacMaxBlockSize = 0xFFFFFF;

// One metadata block. A PADDING block keeps only its length.
struct TFlackMetadataBlock {
  std::uint8_t BlockType = 0;
  std::uint32_t Size = 0;
  TBytes Data;  // the body (empty for PADDING)
  std::int64_t Position = 0;  // where the body lies in the file
};

class TFlacFile {
 public:
  TFlacFile() : FComments(false) {}

  void Clear();
  // True when a 34-byte STREAMINFO was found; raises on a file without
  // "fLaC" or with damaged comment lengths. For reading only, a PICTURE
  // block keeps just its picture type, and the body of the picture that
  // loading shows is read into ShownPictureBody(); such an object is never
  // saved.
  bool LoadFromFile(const std::filesystem::path& fileName, bool forReadingOnly = false);
  // Writes the metadata section back: in place when the new section has the
  // old length, otherwise through a rewrite of the whole file. Raises on any
  // failure; returns false only when nothing was loaded.
  bool SaveToFile();
  // Drops every comment and picture, then saves.
  bool RemoveFromFile();

  // The new metadata section ("fLaC" and every block).
  TBytes SaveToStream();

  TVorbisComments& Comments() { return FComments; }
  const TVorbisComments& Comments() const { return FComments; }
  std::vector<TFlackMetadataBlock>& Blocks() { return FBlocksList; }

  std::int64_t FileSize() const { return FFileSize; }
  const std::filesystem::path& CurrentFileName() const { return FFileName; }
  const std::u16string& ChanelMode() const { return FChanelMode; }
  std::int64_t Duration() const { return FDuration; }
  std::int64_t Bitrate() const { return FBitrate; }
  std::int32_t Samplerate() const { return FSamplerate; }
  std::int32_t BitDepth() const { return FBitDepth; }
  std::int64_t MetadataOffsetStart() const { return FFlacMetadataOffsetStart; }
  std::int64_t MetadataOffsetEnd() const { return FFlacMetadataOffsetEnd; }
  // False when the chain ran into data that is not a metadata block (no block
  // carried the last-block flag); such a file is read but never written.
  bool ChainComplete() const { return FChainComplete; }
  // The list index of the picture that loading shows as the cover, -1 when none.
  int ShownPictureIndex() const;
  // After a load for reading only: the body of that picture (empty when none).
  const std::uint8_t* ShownPictureBody() { return FShownPicture.Reserve(FShownPictureSize); }
  std::size_t ShownPictureSize() const { return FShownPictureSize; }

  std::int64_t CurrentMetadataSize() const;
  std::int64_t Padding() const;
  void SetPadding(std::int64_t size);

 private:
  void BuildVorbisCommentBlock();

  std::int64_t FFlacMetadataOffsetStart = 0;
  std::int64_t FFlacMetadataOffsetEnd = 0;
  std::filesystem::path FFileName;
  std::int64_t FFileSize = 0;
  std::u16string FChanelMode;
  std::int64_t FDuration = 0;
  std::int64_t FBitrate = 0;
  std::int32_t FSamplerate = 0;
  std::int32_t FBitDepth = 0;
  bool FChainComplete = false;
  std::vector<TFlackMetadataBlock> FBlocksList;
  TVorbisComments FComments;
  bool FReadingOnly = false;
  TScratchBytes FShownPicture;
  std::size_t FShownPictureSize = 0;
};

}  // namespace quillora
