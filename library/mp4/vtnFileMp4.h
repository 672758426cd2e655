// MP4-family files (M4A, M4B, M4V, MP4, 3GP ...): the atom tree as far as
// tags and stream properties need it, the item list (ilst) with its typed
// accessors, the Xtra atom of Windows Media programs, and the save.
//
// The load reads atom headers of the top level, the whole moov atom and
// nothing of the media data. The save rebuilds the moov atom in memory
// (item list, padding, Xtra atom), writes it in place when its size does not
// change (the padding of the meta atom, or a free atom right after the moov,
// takes up the difference) and otherwise rewrites the file through a
// temporary file, moving every chunk offset that points past the moov.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "vtnStringsUtils.h"

namespace quillora {

struct TFileTagData;

// The front's routines of the MP4 group, the item list mapped onto the tag
// record (vtnTagMp4.cpp; vtnFormatRoutines.h).
bool LoadMp4Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveMp4Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveMp4Tags(const std::filesystem::path& fileName);

using TMp4BoxName = std::array<char, 4>;

// Real item lists hold a few dozen items; a list of more is taken for damage
// (an 8-byte item in the file costs some 64 bytes in memory).
inline constexpr std::size_t kMaxMp4Items = 16384;
// Real files nest the chunk-offset tables four containers deep (trak, mdia,
// minf, stbl); a deeper nesting is damage.
inline constexpr int kMaxMp4ContainerDepth = 32;

TMp4BoxName BoxName(const char* fourChars);

// One item of the item list: its atom type and its content (the bytes after
// the 8-byte header, normally one or more data atoms).
class TMp4UserDataFrame {
 public:
  TMp4BoxName FName{};
  TBytes FData;
  // In a file loaded for reading only, a large cover item is left in the
  // moov atom as read: this views it and FData stays empty.
  std::span<const std::uint8_t> FDataInMoov;
  std::u16string FFreeformFrameText;

  std::span<const std::uint8_t> Content() const {
    return FDataInMoov.empty() ? std::span<const std::uint8_t>(FData) : FDataInMoov;
  }

  bool IsTextFrame() const;
  bool IsFreeformFrame() const;
  // The payload of the first data atom, or empty when there is none.
  TBytes FirstPayload() const;
  std::span<const std::uint8_t> FirstPayloadView() const;
  std::u16string CaptionText() const;
  void SetCaptionText(std::u16string_view text);
  // Empty unless the content is a freeform item of "com.apple.iTunes";
  // also sets FFreeformFrameText from its value.
  std::u16string FreeformFrameName();
  const std::u16string& FreeformFrameText() const { return FFreeformFrameText; }
};

// One entry of the Xtra atom. Entries read from the file keep their bytes and
// are written back unchanged unless a setter changed them.
class TXtraFrameItem {
 public:
  TBytes FName;
  TBytes FData;  // first value, starting with its 2-byte type
  std::uint32_t FDataType = 1;
  TBytes FRaw;   // the entry as read; empty for new or changed entries

  std::u16string Name() const;
  std::u16string DataAsString() const;
  bool IsRatingItem() const;
  int GetRating() const;
  TBytes Serialize() const;
};

class TMp4File {
 public:
  TMp4File() = default;
  // Items of an object loaded for reading only view its own moov atom.
  TMp4File(const TMp4File&) = delete;
  TMp4File& operator=(const TMp4File&) = delete;

  void Clear();
  // True when the file was understood. Damaged atom trees raise ETagError.
  // For reading only, large cover items are read where they lie in the moov
  // atom as read; such an object is never saved.
  bool LoadFromFile(const std::filesystem::path& fileName, bool forReadingOnly = false);
  // Writes the item list and the Xtra atom into the loaded file; true when
  // the file was written, false when nothing was loaded.
  bool SaveToFile();

  // Stream properties of the first audio track.
  std::int32_t Bitrate() const { return FBitrate; }
  std::int32_t Chanels() const { return FChanels; }
  std::int32_t Samplearate() const { return FSamplearate; }
  std::int32_t BitDepth() const { return FBitDepth; }
  std::int32_t Duration() const;
  double DurationSeconds() const { return FDuration; }
  std::int64_t FileSize() const { return FFileSize; }
  std::int64_t Padding() const { return FPadding; }
  bool FileIsBiggerThan2Gb() const { return FFileIsBiggerThan2Gb; }
  bool TagIsAtTheEnd() const { return FTagIsAtTheEnd; }
  const std::filesystem::path& CurrentFileName() const { return FFileName; }
  bool CoverExists() const;

  std::vector<TMp4UserDataFrame>& Items() { return FDataFrameList; }
  std::vector<TXtraFrameItem>& XtraItems() { return FXtraFrameList; }
  const TBytes& XtraFrameData() const { return FXtraFrameData; }
  bool XtraParsedWhole() const { return FXtraParsed; }

  // Item accessors (in memory only).
  std::u16string GetItemText(const char* name) const;
  void SetItemText(const char* name, std::u16string_view text);
  void FSetStringByFrameName255(const char* name, std::u16string_view text);
  std::u16string GetFreeformText(std::u16string_view name);
  void SetFreeformText(std::u16string_view name, std::u16string_view text);
  std::u16string GetTrackText() const;
  std::u16string GetDiscText() const;
  void SetTrackText(std::u16string_view text);
  void SetDiscText(std::u16string_view text);
  std::u16string GetTempoText() const;
  void SetTempoText(std::u16string_view text);
  std::u16string GetSeasonText() const;
  std::u16string GetEpisodeText() const;
  void SetSeasonNumber(std::u16string_view text);
  void SetEpisodeNumber(std::u16string_view text);
  std::u16string GetGenreText() const;
  void SetGenreIndex(std::u16string_view text);
  bool GetCompilationFlag() const;
  void SetCompilationFlag(bool flag);
  bool GetPodcastFlag() const;
  void SetPodcastFlag(bool flag);
  int GetMediaKind() const;
  bool HasItem(const char* name) const;
  void SetMediaKind(int value);
  int GetRatingValue() const;
  void SetRatingValue(int rating);
  void GetCoverToStream(TBytes& stream) const;
  void SetCoverFromStream(const TBytes* stream);
  std::u16string GetXtraText(std::u16string_view name) const;
  void SetXtraText(std::u16string_view name, std::u16string_view text);
  void BuildXtraData();
  void ClearXtraData() { FXtraFrameData.clear(); }

  void RemoveEmptyItems();
  // Every item of the name: a later one must not come forward when a field
  // is cleared or the tag removed.
  void DeleteItem(const char* name);
  TBytes BuildIlstAtom();

 private:
  TMp4UserDataFrame* FindItem(const char* name);
  const TMp4UserDataFrame* FindItem(const char* name) const;
  // The covr item the cover is read from and written to: the first whose
  // content starts with a data atom (one of other atoms holds no picture).
  TMp4UserDataFrame* CoverItem();
  const TMp4UserDataFrame* CoverItem() const;
  TMp4UserDataFrame& ItemForWrite(const char* name);
  // The integer in the payload of the first data atom of an item (1 to 8
  // bytes, big-endian); nullopt-like -1 when absent or unreadable.
  std::int64_t ItemInteger(const char* name) const;
  void SetItemInteger(const char* name, std::uint64_t value, int size, std::uint8_t type);
  void SetPair(const char* name, std::u16string_view text, int contentSize);
  std::u16string GetPair(const char* name) const;

  void ReadStreamProperties(const std::vector<std::int64_t>& mdatContentSizes);
  TBytes BuildMoov(std::int64_t& xtraWritten);
  void FixChunkOffsets(TBytes& moov, std::int64_t insertionPoint, std::int64_t delta) const;

  std::vector<TMp4UserDataFrame> FDataFrameList;
  std::vector<TXtraFrameItem> FXtraFrameList;
  TBytes FXtraFrameData;
  bool FXtraParsed = true;

  std::filesystem::path FFileName;
  std::int64_t FFileSize = 0;
  std::int32_t FBitrate = 0, FChanels = 0, FSamplearate = 0, FBitDepth = 0;
  double FDuration = 0;
  bool FTagIsAtTheEnd = false;
  bool FFileIsBiggerThan2Gb = false;
  bool FFragmented = false;
  bool FReadingOnly = false;

  // The moov atom as read (header included) and where it lies.
  TBytes FMoov;
  std::int64_t FOffset_moov = 0, FSize_moov = 0;
  // A top-level free atom right after the moov (0 when none).
  std::int64_t FSize_free_after_moov = 0;
  // Positions inside FMoov (0 = not found); sizes include headers.
  std::int64_t FOffset_udta = 0, FSize_udta = 0;
  std::int64_t FOffset_meta = 0, FSize_meta = 0;
  std::int64_t FOffset_ilst = 0, FSize_ilst = 0;
  std::int64_t FOffset_free = 0, FSize_free = 0;
  std::int64_t FOffset_Xtra = 0, FSize_Xtra = 0;
  std::int64_t FPadding = 0;
  bool FMetaHasOtherHandler = false;  // its hdlr is not the item-list one
};

}  // namespace quillora
