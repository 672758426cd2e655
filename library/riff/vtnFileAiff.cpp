/*
 * Reads and rewrites the ID3v2 tag of AIFF and AIFF-C files. LoadFromFile walks the chunk list
 * once. It takes the stream figures from the first usable COMM chunk, the position and size of the
 * last SSND chunk and the contents of the last ID3 chunk. It records the file name only when a
 * COMM chunk is found. SaveToFile and DeleteTag need that name and re-walk the file before
 * writing. The front routines each load a TAiffFile first, then parse or rebuild the tag held in
 * ID3TagStream.
 */
#include "vtnFileAiff.h"

#include <cmath>
#include <cstring>

#include "vtnErrors.h"
#include "vtnRiffChunks.h"
#include "vtnRounding.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"
#include "vtnTagID3v2Class.h"

namespace quillora {

namespace {

// Upper bound, 256 MiB, on the bytes read from an ID3 chunk.
constexpr std::int64_t kMaxTagChunk = 256 * 1024 * 1024;

// Rewinds first and checks the 12-byte FORM header, whose form type sits at offset 8. A file
// shorter than 12 bytes fails.
bool IsAiff(TFile& file) {
  std::uint8_t head[12] = {};
  file.Seek(0, TSeekOrigin::Begin);
  return file.Read(head, 12) == 12 && std::memcmp(head, "FORM", 4) == 0 &&
         (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
}

bool IsSsnd(const TRiffChunk& c) { return SameChunkId(c.Id, "SSND"); }
bool IsId3(const TRiffChunk& c) { return IsId3ChunkId(c.Id); }

// Where the sound data end. An SSND chunk whose size is 0 or reaches past
// the end of the file leaves that unknown: such a file is not written.
std::int64_t CheckedAudioEnd(const std::vector<TRiffChunk>& chunks, const std::filesystem::path& fileName) {
  // Any SSND chunk with an unknown end makes the whole save or removal throw, before anything is
  // written.
  for (const auto& c : chunks)
    if (IsSsnd(c) && (c.Truncated || c.SizeField == 0))
      throw ETagError(FormatText(u"Failed to write file: %s\r\ninvalid chunk size in file.\r\n"
                                 u"Resaving this files in wave editor software may fix this problem.",
                                 {FileNameText(fileName.filename())}));
  // The end of the last SSND chunk, or 0 when the file has none.
  const int ssnd = LastChunk(chunks, IsSsnd);
  return ssnd < 0 ? 0 : chunks[static_cast<std::size_t>(ssnd)].End;
}

}  // namespace

// Bit 7 of the first byte is the sign, masked off here. The mantissa keeps its integer bit at bit
// 63, so the bias is 16383 + 63. For 44100 Hz the exponent is 0x400E and the mantissa 0xAC44 <<
// 48, which gives 0xAC44 × 2^48 × 2^(16398 − 16446) = 44100.
double Extended80ToDouble(const std::uint8_t* b) {
  const int exponent = (b[0] & 0x7F) << 8 | b[1];
  const std::uint64_t mantissa = BE64(b + 2);
  // An all-ones exponent (infinity or NaN) and a zero mantissa both give 0.
  if (exponent == 0x7FFF || mantissa == 0) return 0;
  const double v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  // A result too large for a double becomes infinity and is reported as 0.
  return std::isfinite(v) ? v : 0;
}

void TAiffFile::Clear() {
  ID3TagStream.clear();
  FCommonChunkData = {};
  FId3TagExists = false;
}

bool TAiffFile::LoadFromFile(const std::filesystem::path& fileName) {
  Clear();
  FAiffFileProperties = {};
  // Read-write sharing lets other programs keep writing the file while it is read.
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  // Recorded before the format check, so the size is set even when the load returns false.
  FAiffFileProperties.FileSize = file.Size();
  if (!IsAiff(file)) return false;
  bool result = false;
  for (const auto& c : WalkChunks(file, true)) {
    if (SameChunkId(c.Id, "COMM")) {
      // A file has one common chunk: a later one, or one whose size runs
      // past the end of the file, is damage (the bytes of a damaged file
      // that a save may move), not the stream's description.
      if (c.ContentSize < 18 || c.Truncated || result) continue;
      // The 18 COMM bytes hold channels (2), sample frames (4), sample size (2) and the 80-bit
      // sample rate (10), in that order.
      std::uint8_t comm[18];
      file.Seek(c.ContentStart(), TSeekOrigin::Begin);
      file.ReadExact(comm, 18);
      FCommonChunkData.NumberOfChannels = BE16(comm);
      FCommonChunkData.NumberOfSampleFrames = BE32(comm + 2);
      FCommonChunkData.SampleSize = BE16(comm + 6);
      std::memcpy(FCommonChunkData.SampleRate.data(), comm + 8, 10);
      result = true;
      // The name is set only here, so SaveToFile and DeleteTag refuse an object whose load found
      // no COMM chunk.
      FFileName = fileName;
    } else if (IsSsnd(c)) {
      SSND_ChankSize = c.ContentSize;
      SSND_ChankPosition = c.ContentStart();
    } else if (IsId3(c)) {
      ID3TagStream = ReadChunkContent(file, c, kMaxTagChunk);
    }
  }
  FId3TagExists = !ID3TagStream.empty();
  if (result) {
    auto& p = FAiffFileProperties;
    const auto& comm = FCommonChunkData;
    p.ChanelMode = comm.NumberOfChannels == 1 ? u"mono" : comm.NumberOfChannels == 2 ? u"stereo" : u"multichannel";
    const double rate = Extended80ToDouble(comm.SampleRate.data());
    const double frames = comm.NumberOfSampleFrames;
    // A rate of 0, or one Extended80ToDouble rejects, gives a duration of 0 and so a bitrate of 0.
    const double seconds = rate > 0 ? frames / rate : 0;
    p.Duration = RoundToField(seconds);
    // Kilobits per second from the SSND content size. For example, 10,584,000 bytes over 60 s
    // gives 10584000 / 1000 / 60 × 8 = 1411.2 before RoundToField.
    p.Bitrate = seconds > 0 ? RoundToField(static_cast<double>(SSND_ChankSize) / 1000 / seconds * 8) : 0;
    p.Samplerate = RoundToField(rate);
    p.BitDepth = comm.SampleSize;
  }
  return result;
}

bool TAiffFile::SaveToFile() {
  if (FFileName.empty()) return false;
  // An even chunk that counts a closing 0 byte, no pad byte.
  if (ID3TagStream.size() % 2 != 0) ID3TagStream.push_back(0);
  TFile file = TFile::Open(FFileName, TFileMode::ReadWrite, TFileShare::Read);
  // The file is opened again and re-checked, because it may have changed since LoadFromFile.
  if (!IsAiff(file)) return false;
  const auto chunks = WalkChunks(file, true);
  // Called before any write, so an unusable SSND chunk throws while the file is still unchanged.
  const std::int64_t audioEnd = CheckedAudioEnd(chunks, FFileName);
  auto pieces = PiecesOf(chunks, "SSND", FFileName);
  ReplacePiece(pieces, LastPiece(pieces, IsId3), false, TChunkPiece::OfNew("ID3 ", ID3TagStream), audioEnd);
  WriteChunkList(file, FFileName, pieces, audioEnd, true);
  return true;
}

bool TAiffFile::DeleteTag() {
  // With no tag loaded there is nothing to remove, and this returns true without opening the file.
  if (ID3TagStream.empty()) return true;
  if (FFileName.empty()) return false;
  TFile file = TFile::Open(FFileName, TFileMode::ReadWrite, TFileShare::Read);
  if (!IsAiff(file)) return false;
  const auto chunks = WalkChunks(file, true);
  const std::int64_t audioEnd = CheckedAudioEnd(chunks, FFileName);
  auto pieces = PiecesOf(chunks, "SSND", FFileName);
  // Only the last ID3 piece is dropped; any earlier ID3 chunks stay in the file.
  if (const int i = LastPiece(pieces, IsId3); i >= 0) DropPiece(pieces, i, audioEnd);
  WriteChunkList(file, FFileName, pieces, audioEnd, true);
  return true;
}

// --- the format routines of the front ---------------------------------------

bool LoadAiffTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  // Cleared first, so a false return leaves empty tag data rather than stale values.
  ClearTagData(tagData);
  TAiffFile aiff;
  if (!aiff.LoadFromFile(fileName)) return false;
  if (aiff.Id3TagExists()) {
    TID3v2Tag tag;
    tag.LoadFromStream(std::move(aiff.ID3TagStream));
    tag.GetTagData(tagData, &coverStream);
  }
  // These are assigned after GetTagData, so the stream figures come from the file. Other property
  // fields that GetTagData filled are kept.
  auto& p = tagData.FileProperties;
  const auto& a = aiff.AiffFileProperties();
  p.Channels = a.ChanelMode;
  p.Duration = a.Duration;
  p.Bitrate = a.Bitrate;
  p.Samplerate = a.Samplerate;
  p.BitDepth = a.BitDepth;
  p.FileSize = a.FileSize;
  p.IsVBR = false;
  p.Encoder.clear();
  return true;
}

bool SaveAiffTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  TAiffFile aiff;
  if (!aiff.LoadFromFile(fileName)) return false;
  TID3v2Tag tag;
  if (aiff.Id3TagExists()) {
    // Copied rather than moved, because ID3TagStream is later overwritten with the new tag.
    tag.LoadFromStream(aiff.ID3TagStream);
    // A tag that cannot be parsed is not replaced, which keeps its content from being lost on
    // save.
    if (!tag.IsReadable())
      throw ETagError(FormatText(u"The ID3v2 tag of this file cannot be read, so it is not overwritten: %s",
                                 {FileNameText(fileName)}));
  }
  // When SetTagData fails, the file is left untouched.
  if (!tag.SetTagData(tagData, coverStream)) return false;
  tag.SaveToStream(aiff.ID3TagStream);
  return aiff.SaveToFile();
}

bool RemoveAiffTags(const std::filesystem::path& fileName) {
  TAiffFile aiff;
  if (!aiff.LoadFromFile(fileName)) return false;
  return aiff.DeleteTag();
}

}  // namespace quillora
