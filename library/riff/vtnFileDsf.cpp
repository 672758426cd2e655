/*
 * Reads and writes the ID3v2 tag of DSF files, stored at the offset named by the DSD header's
 * metadata pointer, after the sample data. ReadLayout parses the 28-byte DSD chunk and looks for
 * the data chunk right after the fmt chunk. ReadTagAtPointer and CheckedPointer test the pointer
 * against that layout. Saves and removals build patches and pass them to WriteFileInPlace together
 * with the new file size. The patches are the rewritten DSD chunk and, for a save, the new tag,
 * which then always ends the file.
 */
#include "vtnFileDsf.h"

#include <cstring>

#include "vtnErrors.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"
#include "vtnTagID3v2Class.h"
#include "vtnUnitFileUtils.h"

namespace quillora {

namespace {

constexpr std::int64_t kDsdChunkSize = 28;
// The fmt chunk's bytes are read as a block from offset 28, right after the DSD chunk.
constexpr std::int64_t kFmtChunkSize = 52;
constexpr std::int64_t kMaxTag = 256 * 1024 * 1024;

struct TDsfLayout {
  std::uint8_t Dsd[kDsdChunkSize] = {};
  std::int64_t FileSize = 0;
  // Read from offset 20 of the DSD chunk; offset 12 holds the total file size.
  std::uint64_t MetadataPointer = 0;
  // The data chunk found after the fmt chunk's stored size (DataStart 0 when not).
  std::int64_t DataStart = 0;
  std::uint64_t DataSize = 0;  // counts its 12-byte header
  bool DataValid = false;      // "fmt " then "data", inside the file
};

// False unless the file starts with a DSD chunk of size 28.
bool ReadLayout(TFile& file, TDsfLayout& l) {
  l.FileSize = file.Size();
  file.Seek(0, TSeekOrigin::Begin);
  if (file.Read(l.Dsd, kDsdChunkSize) != kDsdChunkSize) return false;
  // Both the "DSD " identifier and a stored chunk size of exactly 28 are required.
  if (std::memcmp(l.Dsd, "DSD ", 4) != 0 || LE64(l.Dsd + 4) != kDsdChunkSize) return false;
  l.MetadataPointer = LE64(l.Dsd + 20);
  std::uint8_t header[12];
  // From here on, a missing or odd fmt or data chunk still returns true with DataValid false.
  // Loads go on with the properties; CheckedPointer refuses writes.
  if (file.Read(header, 12) != 12 || std::memcmp(header, "fmt ", 4) != 0) return true;
  const std::uint64_t fmtSize = LE64(header + 4);
  if (fmtSize < 12 || fmtSize > static_cast<std::uint64_t>(l.FileSize)) return true;
  // The data chunk is expected directly after the fmt chunk: with the usual fmt size of 52 it
  // starts at 28 + 52 = 80.
  const std::int64_t dataAt = kDsdChunkSize + static_cast<std::int64_t>(fmtSize);
  if (dataAt + 12 > l.FileSize) return true;
  file.Seek(dataAt, TSeekOrigin::Begin);
  if (file.Read(header, 12) != 12 || std::memcmp(header, "data", 4) != 0) return true;
  l.DataStart = dataAt;
  l.DataSize = LE64(header + 4);
  // The stored size must cover at least its own 12-byte header and fit within the rest of the
  // file.
  l.DataValid = l.DataSize >= 12 && l.DataSize <= static_cast<std::uint64_t>(l.FileSize - dataAt);
  return true;
}

[[noreturn]] void IncorrectFormat(const std::filesystem::path& fileName) {
  throw ETagError(FormatText(u"Failed to write file: %s\r\nIncorrect file format.",
                             {FileNameText(fileName.filename())}));
}

// The bytes of the ID3v2 tag at the metadata pointer (its own size only),
// empty when the pointer is 0, lies inside the sample data or outside the
// file, or no tag starts there.
TBytes ReadTagAtPointer(TFile& file, const TDsfLayout& l) {
  if (l.MetadataPointer == 0 || !l.DataValid) return {};
  const std::uint64_t dataEnd = static_cast<std::uint64_t>(l.DataStart) + l.DataSize;
  // The pointer must not point into the sample data, and a full 10-byte ID3 header must fit before
  // the end of the file.
  if (l.MetadataPointer < dataEnd || l.MetadataPointer + 10 > static_cast<std::uint64_t>(l.FileSize)) return {};
  const auto at = static_cast<std::int64_t>(l.MetadataPointer);
  std::uint8_t header[10];
  file.Seek(at, TSeekOrigin::Begin);
  file.ReadExact(header, 10);
  if (std::memcmp(header, "ID3", 3) != 0) return {};
  // 10 header bytes, plus the syncsafe body size, plus 10 when flag bit 4 marks a footer. Size
  // bytes 00 00 02 01 give (2 << 7) | 1 = 257, so 267 bytes in all.
  std::int64_t size = 10 + SyncSafe32(header + 6) + ((header[5] & 0x10) != 0 ? 10 : 0);
  // A tag that claims more than the file holds is cut at the end of the file.
  size = std::min(size, l.FileSize - at);
  if (size > kMaxTag) throw ETagError(u"The ID3v2 tag of the file is too big to be read.");
  TBytes tag(static_cast<std::size_t>(size));
  file.Seek(at, TSeekOrigin::Begin);
  file.ReadExact(tag.data(), tag.size());
  return tag;
}

// Where the save and the removal may write: the metadata pointer when it
// lies after the sample data and either ends the file or starts a tag.
// Raises the incorrect-format message otherwise.
std::int64_t CheckedPointer(TFile& file, const TDsfLayout& l, const std::filesystem::path& fileName) {
  if (!l.DataValid) IncorrectFormat(fileName);
  const std::uint64_t dataEnd = static_cast<std::uint64_t>(l.DataStart) + l.DataSize;
  // Pointer 0 means no tag; the caller then appends at the end of the file.
  if (l.MetadataPointer == 0) return 0;
  if (l.MetadataPointer < dataEnd || l.MetadataPointer > static_cast<std::uint64_t>(l.FileSize))
    IncorrectFormat(fileName);
  // A pointer equal to the file size marks an empty tag area and is accepted. Any other pointer
  // must start a readable ID3 header.
  if (l.MetadataPointer != static_cast<std::uint64_t>(l.FileSize) && ReadTagAtPointer(file, l).empty())
    IncorrectFormat(fileName);
  return static_cast<std::int64_t>(l.MetadataPointer);
}

// The DSD chunk with the file's new size and metadata pointer, as a patch
// of the in-place write.
TFilePatch DsdChunkPatch(TDsfLayout& l, std::int64_t newSize, std::int64_t pointer) {
  // Writes into l.Dsd itself: the total size at offset 12 and the pointer at offset 20.
  PutLE(l.Dsd + 12, static_cast<std::uint64_t>(newSize), 8);
  PutLE(l.Dsd + 20, static_cast<std::uint64_t>(pointer), 8);
  return {0, TBytes(l.Dsd, l.Dsd + kDsdChunkSize)};
}

// Maps the fmt chunk's channel type codes 1 to 7 to text; any other code reads as unknown.
std::u16string ChannelTypeText(std::uint32_t type) {
  switch (type) {
    case 1: return u"mono";
    case 2: return u"stereo";
    case 3: return u"3 channels";
    case 4: return u"quad";
    case 5: return u"4 channels";
    case 6: return u"5 channels";
    case 7: return u"5.1 channels";
    default: return u"unknown";
  }
}

}  // namespace

bool LoadDsfTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  TDsfLayout l;
  if (!ReadLayout(file, l)) return false;

  std::uint8_t fmt[kFmtChunkSize] = {};
  file.Seek(kDsdChunkSize, TSeekOrigin::Begin);
  // A short read is tolerated: the zero-filled buffer makes missing fields read as 0.
  file.Read(fmt, kFmtChunkSize);
  // Offsets in the fmt chunk: format id 16, channel type 20, sampling frequency 28, bits per
  // sample 32, sample count 36.
  const std::uint32_t frequency = LE32(fmt + 28);
  const std::uint64_t samples = LE64(fmt + 36);
  TFileProperties p;
  p.Channels = ChannelTypeText(LE32(fmt + 20));
  // Whole seconds by integer division: 8,467,200 samples at 2,822,400 Hz give 3.
  p.Duration = frequency > 0 ? ClampToField(static_cast<std::int64_t>(samples / frequency)) : 0;
  p.IsVBR = false;
  p.Samplerate = ClampToField(frequency);
  p.FileSize = l.FileSize;
  p.Encoder = LE32(fmt + 16) == 0 ? u"DSD raw" : u"unknown";
  p.BitDepth = ClampToField(LE32(fmt + 32));
  // Kilobits per second from the data chunk size, which includes its 12-byte header. It is
  // computed only when a data chunk was found.
  if (l.DataStart != 0 && frequency > 0 && samples > 0)
    p.Bitrate = RoundToField(static_cast<double>(l.DataSize) /
                             (static_cast<double>(samples) / static_cast<double>(frequency)) * 8 / 1000);

  tagData.TagExists = false;
  std::u16string version;
  TBytes tagBytes = ReadTagAtPointer(file, l);
  // Closed before parsing, since every file read is done.
  file.Close();
  if (!tagBytes.empty()) {
    TID3v2Tag tag;
    tag.LoadFromStream(std::move(tagBytes));
    tag.GetTagData(tagData, &coverStream);
    // Saved because the next line replaces FileProperties with the stream figures, which would
    // drop the tag version.
    version = tagData.FileProperties.TagVersion;
  }
  tagData.FileProperties = p;
  tagData.FileProperties.TagVersion = version;
  return true;
}

bool SaveDsfTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  TFile file = TFile::Open(fileName, TFileMode::ReadWrite, TFileShare::Read);
  TDsfLayout l;
  if (!ReadLayout(file, l)) return false;
  // All checks run before anything is written; a bad layout throws with the file unchanged.
  const std::int64_t pointer = CheckedPointer(file, l, fileName);

  TID3v2Tag tag;
  if (pointer != 0) {
    const TBytes old = ReadTagAtPointer(file, l);
    if (!old.empty()) {
      tag.LoadFromStream(old);
      if (!tag.IsReadable())
        throw ETagError(FormatText(u"The ID3v2 tag of this file cannot be read, so it is not overwritten: %s",
                                   {FileNameText(fileName)}));
    }
  }
  tag.SetTagData(tagData, coverStream);
  TBytes bytes;
  tag.SaveToStream(bytes);

  // The tag overwrites the old one at the pointer, or is appended when there was none.
  const std::int64_t at = pointer != 0 ? pointer : l.FileSize;
  const std::int64_t newSize = at + static_cast<std::int64_t>(bytes.size());
  std::vector<TFilePatch> patches;
  // The DSD patch at offset 0 records the new total size and the tag's offset.
  patches.push_back(DsdChunkPatch(l, newSize, at));
  patches.push_back({at, std::move(bytes)});
  WriteFileInPlace(file, fileName, std::move(patches), newSize);
  return true;
}

bool RemoveDsfTags(const std::filesystem::path& fileName) {
  TFile file = TFile::Open(fileName, TFileMode::ReadWrite, TFileShare::Read);
  TDsfLayout l;
  if (!ReadLayout(file, l)) return false;
  // Without a pointer there is no tag, and the file is not checked or written.
  if (l.MetadataPointer == 0) return true;
  const std::int64_t pointer = CheckedPointer(file, l, fileName);
  std::vector<TFilePatch> patches;
  // Truncating at the pointer drops the tag, and the header records that size with a pointer of 0.
  patches.push_back(DsdChunkPatch(l, pointer, 0));
  WriteFileInPlace(file, fileName, std::move(patches), pointer);
  return true;
}

}  // namespace quillora
