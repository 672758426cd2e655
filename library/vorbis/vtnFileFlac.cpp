/*
 * Reads a FLAC file's chain of metadata blocks into memory, decodes its STREAMINFO and first
 * VORBIS_COMMENT block, and writes the chain back as a new section. LoadFromFile walks the blocks
 * after "fLaC" and keeps each body with its file position; a load for reading only keeps just
 * picture headers and reads the one shown picture separately. SaveToStream rebuilds the comment
 * block, sizes a single PADDING block so the section keeps its old length when it can, and
 * serializes the chain. SaveToFile then patches the file in place or rewrites it through a
 * temporary. The free functions at the end map between these objects and TFileTagData and rewrap
 * any exception as a damaged-file error.
 */
#include "vtnFileFlac.h"

#include <algorithm>
#include <cstring>

#include "vtnBytes.h"
#include "vtnErrors.h"
#include "vtnRounding.h"
#include "vtnUnitFileUtils.h"
#include "vtnWindowReader.h"

namespace quillora {

namespace {

constexpr char kVendorOfNewBlocks[] = "Mull&Ferro";
// Padding written whenever the section cannot keep its old length; a changed length means
// SaveToFile rewrites the whole file through a temporary.
constexpr std::int64_t kPaddingAfterRewrite = 2040;
// Guards against damaged chains: no real file comes near these.
constexpr std::size_t kMaxBlocks = 65536;
// Summed over non-PADDING bodies only; going past it makes LoadFromFile throw, while the
// block-count limit just ends the walk.
constexpr std::int64_t kMaxMetadataBytes = std::int64_t(512) << 20;

// Gives "mono" for 1, "stereo" for 2, and the count as text otherwise, e.g. "6".
std::u16string ChannelModeText(int channels) {
  if (channels == 1) return u"mono";
  if (channels == 2) return u"stereo";
  return IntToStr(channels);
}

}  // namespace

// Resets every decoded value and the block list, so a repeated or failed load keeps nothing of an
// earlier file; the empty FFileName is what makes SaveToFile return false afterwards.
void TFlacFile::Clear() {
  FFlacMetadataOffsetStart = FFlacMetadataOffsetEnd = 0;
  FFileName.clear();
  FFileSize = 0;
  FChanelMode.clear();
  FDuration = FBitrate = 0;
  FSamplerate = FBitDepth = 0;
  FChainComplete = false;
  FReadingOnly = false;
  FShownPictureSize = 0;
  FBlocksList.clear();
  FComments.Vendor.clear();
  FComments.Fields.clear();
}

bool TFlacFile::LoadFromFile(const std::filesystem::path& fileName, bool forReadingOnly) {
  Clear();
  FReadingOnly = forReadingOnly;
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  FFileSize = file.Size();

  // "fLaC" must begin at the offset GetID3v2Size returns; the bytes before it stay outside the
  // section and are copied unchanged when the file is rewritten.
  FFlacMetadataOffsetStart = GetID3v2Size(file);
  if (FFlacMetadataOffsetStart < 0 || FFlacMetadataOffsetStart > FFileSize - 4) throw ETagError(u"No flac header found");
  TWindowReader reader(file, FFileSize);
  if (std::memcmp(reader.At(FFlacMetadataOffsetStart, 4), "fLaC", 4) != 0) throw ETagError(u"No flac header found");

  // Each block header is 4 bytes: bit 7 of the first byte is the last-block flag, the other seven
  // bits are the type, and the next three bytes are a big-endian 24-bit body size.
  std::int64_t position = FFlacMetadataOffsetStart + 4;
  std::int64_t heldBytes = 0;
  for (;;) {
    // Running out of bytes or reaching kMaxBlocks ends the walk without the last-block flag, which
    // leaves FChainComplete false.
    if (FFileSize - position < 4 || FBlocksList.size() >= kMaxBlocks) break;
    const std::uint8_t* header = reader.At(position, 4);
    const bool last = (header[0] & 0x80) != 0;
    const std::uint8_t type = header[0] & 0x7F;
    const std::uint32_t size = BE24(header + 1);
    // Type 127 is forbidden: it is what the sync code of an audio frame looks like.
    if (type == 127 || size > FFileSize - position - 4) break;
    TFlackMetadataBlock block;
    block.BlockType = type;
    block.Size = size;
    block.Position = position + 4;
    if (type != kFlacPadding) {
      // PADDING bodies are never stored or counted, so a large padding costs no memory.
      heldBytes += size;
      if (heldBytes > kMaxMetadataBytes) throw ETagError(u"The FLAC metadata blocks are too large");
      // Reading only, a picture needs just its header until it is chosen.
      const std::uint32_t kept =
          forReadingOnly && type == kFlacPicture
              ? static_cast<std::uint32_t>(std::min<std::uint64_t>(
                    size, FlacPictureHeaderLength(
                              size, [&](std::uint64_t at) { return BE32(reader.At(block.Position + std::int64_t(at), 4)); })))
              : size;
      const std::uint8_t* body = reader.At(block.Position, kept);
      block.Data.assign(body, body + kept);
    }
    FBlocksList.push_back(std::move(block));
    position += 4 + std::int64_t(size);
    // Only a set last-block flag marks the chain complete; every other way out of the loop leaves
    // it false.
    if (last) {
      FChainComplete = true;
      break;
    }
  }
  // Offset just past the last accepted block: where the audio starts when the chain is complete,
  // and the end of the section that a save replaces.
  FFlacMetadataOffsetEnd = position;
  if (forReadingOnly) {
    // Only the picture ShownPictureIndex picks, judged from the headers kept above, is read whole,
    // straight from the file at its recorded Position.
    if (const int shown = ShownPictureIndex(); shown >= 0) {
      const TFlackMetadataBlock& b = FBlocksList[static_cast<std::size_t>(shown)];
      file.Seek(b.Position, TSeekOrigin::Begin);
      file.ReadExact(FShownPicture.Reserve(b.Size), b.Size);
      FShownPictureSize = b.Size;
    }
  }

  // Vorbis comments of the first VORBIS_COMMENT block.
  for (const auto& b : FBlocksList)
    if (b.BlockType == kFlacVorbisComment) {
      TByteReader reader(b.Data.data(), b.Data.size(), "VORBIS_COMMENT block");
      FComments.Parse(reader);
      break;
    }

  // Stream properties of the first STREAMINFO block.
  const auto info = std::find_if(FBlocksList.begin(), FBlocksList.end(),
                                 [](const TFlackMetadataBlock& b) { return b.BlockType == kFlacStreamInfo; });
  // A missing STREAMINFO, or one not 34 bytes long, clears everything read so far, so the object
  // reports nothing loaded.
  if (info == FBlocksList.end() || info->Size != 34) {
    Clear();
    return false;
  }
  const std::uint8_t* s = info->Data.data();
  // Sample rate is 20 bits from bytes 10-12, channels 3 bits plus one, bit depth 5 bits plus one,
  // and the total sample count 36 bits ending at byte 17.
  FSamplerate = (s[10] << 12) | (s[11] << 4) | (s[12] >> 4);
  const int channels = ((s[12] >> 1) & 7) + 1;
  FBitDepth = (((s[12] & 1) << 4) | (s[13] >> 4)) + 1;
  const std::uint64_t totalSamples = (std::uint64_t(s[13] & 0x0F) << 32) | (std::uint64_t(s[14]) << 24) |
                                     (s[15] << 16) | (s[16] << 8) | s[17];
  if (FSamplerate > 0) {
    // Example: 441000 samples at 44100 Hz give 10 s; with 1,000,000 bytes after the section, the
    // bitrate is 1000000 / 1000 / 10 * 8 = 800 kbit/s. A zero rate or a duration that rounds to
    // zero leaves both at 0.
    FDuration = RoundHalfEven(double(totalSamples) / FSamplerate);
    if (FDuration > 0)
      FBitrate = RoundHalfEven(double(FFileSize - FFlacMetadataOffsetEnd) / 1000.0 / double(FDuration) * 8.0);
  }
  FChanelMode = ChannelModeText(channels);

  // One PADDING block whose length keeps the section's size.
  int paddings = 0;
  for (const auto& b : FBlocksList) paddings += b.BlockType == kFlacPadding;
  // Several PADDING blocks are merged into one at the first one's place. Each block's 4-byte
  // header is counted and one header is taken off, so the merged block spans the same bytes:
  // bodies of 100 and 50 give a total of 158 and a Size of 154.
  if (paddings > 1) {
    std::int64_t total = 0;
    auto first = FBlocksList.end();
    for (auto it = FBlocksList.begin(); it != FBlocksList.end(); ++it)
      if (it->BlockType == kFlacPadding) {
        total += it->Size + 4;
        if (first == FBlocksList.end()) first = it;
      }
    const std::size_t at = first - FBlocksList.begin();
    std::erase_if(FBlocksList, [](const TFlackMetadataBlock& b) { return b.BlockType == kFlacPadding; });
    TFlackMetadataBlock merged;
    merged.BlockType = kFlacPadding;
    merged.Size = static_cast<std::uint32_t>(std::min<std::int64_t>(total - 4, UINT32_MAX));
    FBlocksList.insert(FBlocksList.begin() + at, std::move(merged));
  }

  // Set only on success, so SaveToFile after a failed load returns false.
  FFileName = fileName;
  return true;
}

// Returns the first picture of type 3 as soon as it is found, otherwise the first other picture
// that has image bytes, or -1. It reads only picture headers, so it also works after a load for
// reading only.
int TFlacFile::ShownPictureIndex() const {
  int other = -1;
  for (std::size_t i = 0; i < FBlocksList.size(); ++i) {
    const auto& b = FBlocksList[i];
    // A picture without image bytes is no cover.
    if (b.BlockType != kFlacPicture || b.Size == 0 || FlacPictureIsEmpty(b.Data)) continue;
    if (FlacPictureType(b.Data) == 3) return static_cast<int>(i);
    if (other < 0) other = static_cast<int>(i);
  }
  return other;
}

// Counts "fLaC" and every non-PADDING block with its 4-byte header; PADDING is left out so
// SaveToStream can size it from what remains.
std::int64_t TFlacFile::CurrentMetadataSize() const {
  std::int64_t size = 4;
  for (const auto& b : FBlocksList)
    if (b.BlockType != kFlacPadding) size += std::int64_t(b.Size) + 4;
  return size;
}

std::int64_t TFlacFile::Padding() const {
  std::int64_t size = 0;
  for (const auto& b : FBlocksList)
    if (b.BlockType == kFlacPadding) size += b.Size;
  return size;
}

// Replaces every PADDING block with one at the end of the list, its size clamped to 0..UINT32_MAX;
// SaveToStream later rejects anything above kFlacMaxBlockSize.
void TFlacFile::SetPadding(std::int64_t size) {
  std::erase_if(FBlocksList, [](const TFlackMetadataBlock& b) { return b.BlockType == kFlacPadding; });
  TFlackMetadataBlock padding;
  padding.BlockType = kFlacPadding;
  padding.Size = static_cast<std::uint32_t>(std::clamp<std::int64_t>(size, 0, UINT32_MAX));
  FBlocksList.push_back(std::move(padding));
}

// Serializes the comments into the first VORBIS_COMMENT block and appends one if none exists; an
// empty vendor becomes kVendorOfNewBlocks first.
void TFlacFile::BuildVorbisCommentBlock() {
  if (FComments.Vendor.empty()) FComments.Vendor = kVendorOfNewBlocks;
  TBytes body = FComments.Build();
  auto it = std::find_if(FBlocksList.begin(), FBlocksList.end(),
                         [](const TFlackMetadataBlock& b) { return b.BlockType == kFlacVorbisComment; });
  if (it == FBlocksList.end()) {
    FBlocksList.push_back({kFlacVorbisComment, 0, {}});
    it = FBlocksList.end() - 1;
  }
  it->Size = static_cast<std::uint32_t>(std::min<std::size_t>(body.size(), UINT32_MAX));
  it->Data = std::move(body);
}

TBytes TFlacFile::SaveToStream() {
  BuildVorbisCommentBlock();
  const std::int64_t oldSection = FFlacMetadataOffsetEnd - FFlacMetadataOffsetStart;
  const std::int64_t needed = CurrentMetadataSize();
  // The old section includes "fLaC". When the needed bytes plus a 4-byte PADDING header fit, the
  // rest becomes padding and the length stays the same. Example: an old section of 8196 and 5000
  // needed bytes give a padding of 3192, and 5000 + 4 + 3192 = 8196.
  if (needed < oldSection - 4) {
    std::int64_t padding = oldSection - needed - 4;
    // When the option is set, leftover padding above MaxPaddingSize KiB is cut to
    // kPaddingAfterRewrite; the file then shrinks and can no longer be written in place.
    if (WriteTagsOptions.OwervriteFileWithBigPadding && padding > std::int64_t(WriteTagsOptions.MaxPaddingSize) * 1024)
      padding = kPaddingAfterRewrite;
    // A padding that one block cannot hold: give the file a fresh section.
    if (padding > kFlacMaxBlockSize) padding = kPaddingAfterRewrite;
    SetPadding(padding);
  } else {
    SetPadding(kPaddingAfterRewrite);
  }
  const auto info = std::find_if(FBlocksList.begin(), FBlocksList.end(),
                                 [](const TFlackMetadataBlock& b) { return b.BlockType == kFlacStreamInfo; });
  // STREAMINFO is moved to the front by a swap, so the block that was first takes its old slot.
  if (info != FBlocksList.end() && info != FBlocksList.begin()) std::iter_swap(info, FBlocksList.begin());

  // The header has only 24 bits for the size, so any larger body stops the write before any output
  // is built.
  for (const auto& b : FBlocksList)
    if (b.Size > kFlacMaxBlockSize) throw ETagError(u"Cannot write flac info, frame size is too big.");

  // CurrentMetadataSize already counts "fLaC"; the extra 4 is the header of the single PADDING
  // block that SetPadding left.
  TBytes out(static_cast<std::size_t>(CurrentMetadataSize() + 4 + Padding()), 0);
  std::memcpy(out.data(), "fLaC", 4);
  std::size_t pos = 4;
  for (std::size_t i = 0; i < FBlocksList.size(); ++i) {
    const auto& b = FBlocksList[i];
    const bool last = i + 1 == FBlocksList.size();
    out[pos] = static_cast<std::uint8_t>((last ? 0x80 : 0) | (b.BlockType & 0x7F));
    out[pos + 1] = static_cast<std::uint8_t>(b.Size >> 16);
    out[pos + 2] = static_cast<std::uint8_t>(b.Size >> 8);
    out[pos + 3] = static_cast<std::uint8_t>(b.Size);
    pos += 4;
    // PADDING stays zero-filled.
    if (b.BlockType != kFlacPadding && b.Size) std::memcpy(out.data() + pos, b.Data.data(), b.Size);
    pos += b.Size;
  }
  return out;
}

bool TFlacFile::SaveToFile() {
  if (FFileName.empty()) return false;
  // A load for reading only cut picture bodies down to their headers, so writing such an object
  // would store truncated pictures.
  if (FReadingOnly) throw ETagError(u"A FLAC file loaded for reading only cannot be saved.");
  if (!FChainComplete)
    throw ETagError(
        u"The FLAC metadata blocks do not end with a last-block mark; the file is not written so that its audio "
        u"stays intact.");
  const TBytes section = SaveToStream();
  const std::int64_t oldSection = FFlacMetadataOffsetEnd - FFlacMetadataOffsetStart;
  // Same length: only the section's bytes are patched at FFlacMetadataOffsetStart, and the audio
  // never moves.
  if (std::int64_t(section.size()) == oldSection) {
    TFile file = TFile::Open(FFileName, TFileMode::ReadWrite, TFileShare::Read);
    std::vector<TFilePatch> patches;
    patches.push_back({FFlacMetadataOffsetStart, section});
    WriteFileInPlace(file, FFileName, std::move(patches), file.Size());
    return true;
  }
  // Otherwise the file is rebuilt from the bytes before the section, the new section, and
  // everything from the old section's end. A file now shorter than that end has changed since
  // loading, and the write is refused.
  const std::int64_t start = FFlacMetadataOffsetStart, end = FFlacMetadataOffsetEnd;
  return RewriteFileThroughTemp(FFileName, [&](TFile& oldContent, TFile& newFile) {
    oldContent.Seek(0, TSeekOrigin::Begin);
    newFile.CopyFrom(oldContent, start);
    newFile.Write(section.data(), section.size());
    const std::int64_t size = oldContent.Size();
    if (size < end) throw ETagError(FormatText(kMsgFailedToWrite, {FileNameText(FFileName)}));
    oldContent.Seek(end, TSeekOrigin::Begin);
    newFile.CopyFrom(oldContent, size - end);
  });
}

// Clears the comment fields but keeps the vendor, drops every picture, then saves; all other
// blocks stay.
bool TFlacFile::RemoveFromFile() {
  FComments.Fields.clear();
  std::erase_if(FBlocksList, [](const TFlackMetadataBlock& b) { return b.BlockType == kFlacPicture; });
  return SaveToFile();
}

// --- the format routines of the front ---------------------------------------

bool LoadFlacTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  // A load for reading only holds picture headers plus the one shown body. TagExists stays false
  // until the end, so an exception midway leaves it false before it is rewrapped.
  try {
    TFlacFile flac;
    if (!flac.LoadFromFile(fileName, true)) return false;
    tagData.TagExists = false;
    ReadVorbisCommentsIntoTagData(flac.Comments(), tagData);
    auto& p = tagData.FileProperties;
    p.Channels = flac.ChanelMode();
    // Capped at INT32_MAX to fit the 32-bit fields.
    p.Duration = static_cast<std::int32_t>(std::min<std::int64_t>(flac.Duration(), INT32_MAX));
    p.Bitrate = static_cast<std::int32_t>(std::min<std::int64_t>(flac.Bitrate(), INT32_MAX));
    p.Samplerate = flac.Samplerate();
    p.FileSize = flac.FileSize();
    p.Encoder = Utf8ToUtf16(flac.Comments().Vendor);
    p.IsVBR = false;
    p.BitDepth = flac.BitDepth();
    p.TagVersion = u"VorbisComment";
    const int shown = flac.ShownPictureIndex();
    tagData.CoverImageProperties.IsExists = shown >= 0;
    if (shown >= 0) ExtractFlacPictureData(flac.ShownPictureBody(), flac.ShownPictureSize(), coverStream);
    tagData.TagExists = true;
    return true;
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool SaveFlacTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  try {
    TFlacFile flac;
    if (!flac.LoadFromFile(fileName)) return false;
    WriteTagDataIntoVorbisComments(tagData, flac.Comments());
    // Without a cover stream every picture stays exactly as it is.
    if (coverStream) {
      auto& blocks = flac.Blocks();
      const int shown = flac.ShownPictureIndex();
      // An empty stream removes only the shown picture. A non-empty one replaces it, or, when
      // there is none, is inserted at index 1, right after the first block.
      if (coverStream->empty()) {
        if (shown >= 0) blocks.erase(blocks.begin() + shown);
      } else {
        TBytes body = BuildFlacPictureBlock(*coverStream);
        if (body.size() > kFlacMaxBlockSize) throw ETagError(u"Cannot write flac info, frame size is too big.");
        TFlackMetadataBlock picture{kFlacPicture, static_cast<std::uint32_t>(body.size()), std::move(body)};
        if (shown >= 0)
          blocks[shown] = std::move(picture);
        else
          blocks.insert(blocks.begin() + std::min<std::size_t>(1, blocks.size()), std::move(picture));
      }
    }
    // Can still throw for a chain without a last-block flag.
    return flac.SaveToFile();
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool RemoveFlacTags(const std::filesystem::path& fileName) {
  try {
    TFlacFile flac;
    if (!flac.LoadFromFile(fileName)) return false;
    return flac.RemoveFromFile();
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

}  // namespace quillora
