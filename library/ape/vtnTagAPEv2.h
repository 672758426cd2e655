// APE tags (versions 1000 and 2000) at the end of Musepack, Monkey's Audio,
// OptimFROG, WavPack and TTA files, in front of an optional ID3v1 tag: the
// item list, the tag codec with its in-place write at the end of the file,
// and the mapping between the tag and the tag record.
//
// A tag is trusted only when its footer's size lies inside the file and its
// items fill exactly the space the footer gives them; the save and the
// removal refuse any other tag, so that no audio byte is overwritten or cut
// off on the word of a damaged footer.
#pragma once

#include <memory>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vtnScratchBytes.h"
#include "vtnBytes.h"
#include "vtnStringsUtils.h"

namespace quillora {

struct TFileTagData;
class TFile;

inline constexpr std::size_t kApeHeaderSize = 32;
inline constexpr std::uint32_t kApeFlagHasHeader = 0x80000000u;
inline constexpr std::uint32_t kApeFlagIsHeader = 0x20000000u;
inline constexpr char kApeCoverKey[] = "Cover Art (front)";

// Header and footer: "APETAGEX", version, size of items and footer, item
// count, flags, 8 reserved bytes; little-endian.
struct TApeHeader {
  char Preample[8] = {};
  std::uint32_t VersionNumber = 0;
  std::uint32_t TagSize = 0;
  std::uint32_t ItemCount = 0;
  std::uint32_t TagFlags = 0;
  std::uint64_t Reserved = 0;

  bool IsApe() const;
  static TApeHeader FromBytes(const std::uint8_t* p);
  void ToBytes(std::uint8_t* p) const;
};

class TApeItem {
 public:
  std::uint32_t Flags = 0;
  std::string Key;    // raw bytes, without the terminating 0
  std::string Value;  // raw bytes (UTF-8 text in version 2000 tags)
  // Loaded for reading only, a cover's bytes may stay where the tag was
  // read (Value then empty); valid while the file object lives.
  std::string_view InPlace;
  bool IsInPlace = false;
  std::string_view Bytes() const { return IsInPlace ? InPlace : std::string_view(Value); }

  std::u16string Text() const { return Utf8ToUtf16(Value); }
  void SetText(std::u16string_view text) { Value = Utf16ToUtf8(text); }
  std::size_t Size() const { return Value.size(); }

  // One item from reader. A version-1000 value is trimmed right and turned
  // from the system code page into UTF-8. Raises ETagError when the item
  // runs past the end of the reader.
  // With coverInPlace the cover item of a version-2000 tag stays in the
  // reader's bytes (InPlace).
  void ReadFromStream(TByteReader& reader, bool isV2Tag, bool coverInPlace = false);
  // The item in the version-2000 layout, or in the version-1000 one (value
  // in the system code page with a 0 byte, which its length counts).
  void WriteToStream(TBytes& out, bool writeInV1Format) const;
};

class TApeFile {
 public:
  void Clear();
  // Reads the tag of a file; a file without one loads with TagExists false.
  // Raises ETagError on a damaged tag: a size below 32 or past the start of
  // the file, more items than the tag could hold, an item that runs past
  // the tag.
  // For reading only, the tag is kept in a buffer of the thread and the
  // cover item read where it lies; such an object is never saved.
  bool LoadFromFile(const std::filesystem::path& fileName, bool forReadingOnly = false);

  bool TagExists() const { return FTagExists; }
  const TApeHeader& Footer() const { return FFooter; }
  bool Id3v1TagExists() const { return FId3v1TagExists; }
  std::int64_t FileSize() const { return FFileSize; }
  const std::vector<TApeItem>& Items() const { return FItems; }
  // The TagSize a version-2000 footer would get now.
  std::int64_t ApeTagSize() const;
  // The items read fill exactly the space the footer gives them.
  bool ItemsFillTag() const { return FItemsFillTag; }

  // Keys compare without regard to the case of ASCII letters; the first
  // matching item counts.
  std::u16string GetValueByKey(std::string_view key) const;
  std::string GetBinaryValueByKey(std::string_view key) const;
  // The first matching item, null when none.
  const TApeItem* FindItem(std::string_view key) const;
  void SetValueByKey(std::string_view key, std::u16string_view value);
  void SetBinaryValueByKey(std::string_view key, std::string value);
  void RemoveBlankItems();

  bool CoverExists() const;
  // The cover item's value for an image: "file" with the image's extension,
  // a 0 byte, the image bytes; empty for an empty image.
  static std::string EncodeCoverArt(const TBytes& image);
  // Appends the bytes after the first 0 byte of a cover value (nothing
  // when the value has none).
  static void DecodeCoverArtToStream(std::string_view value, TBytes& art);

  // Header, items and footer of a version-2000 tag (after RemoveBlankItems).
  bool SaveToStream(TBytes& out);
  // Items and a footer of a version-1000 tag, without header.
  bool SaveToStreamInV1Format(TBytes& out);

  // Writes the tag in place of the file's tag (or at its end, in front of
  // an ID3v1 tag), in one in-place write (WriteFileInPlace) that also sets
  // the ID3v1 tag after it: id3v1 null keeps the file's, empty removes it,
  // else its 128 bytes replace it (or are appended).
  bool SaveToFile(const std::filesystem::path& fileName, bool writeInV1Format = false,
                  const TBytes* id3v1 = nullptr);
  // Cuts the file off where its APE tag starts, an ID3v1 tag after it
  // included (also when there is no APE tag).
  bool RemoveFromFile(const std::filesystem::path& fileName);

 private:
  struct TLocation;
  static TLocation Locate(TFile& file, TScratchBytes* areaBuffer = nullptr);
  void ReadItems(const TLocation& at, bool coverInPlace = false);
  static void CheckReplaceable(const TLocation& at, const std::filesystem::path& fileName);
  void SetItem(std::string_view key, std::string value, std::uint32_t flags);

  bool FTagExists = false;
  TApeHeader FHeader;
  TApeHeader FFooter;
  bool FId3v1TagExists = false;
  std::int64_t FFileSize = 0;
  std::vector<TApeItem> FItems;
  bool FItemsFillTag = true;
  bool FReadingOnly = false;
  std::unique_ptr<TScratchBytes> FTagData;  // the tag as read, for reading only
};

// The front's routines of the APEv2 group (vtnFormatRoutines.h).
bool LoadApeTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveApeTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveApeTags(const std::filesystem::path& fileName);
// The save with the ID3v1 tag after the APE tag changed in the same write
// (id3v1 as for TApeFile::SaveToFile).
bool SaveApeTagsWithId3v1(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream,
                          const TBytes* id3v1);

}  // namespace quillora
