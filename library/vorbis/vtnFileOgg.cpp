/*
 * Reads and rewrites the header packets at the start of an Ogg stream, with Ogg Vorbis as the
 * format built on it. A small page codec parses and writes page headers, computes page checksums
 * and splits packets into pages through lacing values. TOggHeaderPackets::Load walks pages from
 * the start of the file, keeps the first stream's packets until it has the requested count, and
 * records the region of pages after the first one. Rewrite replaces that region with pages built
 * from new packets and renumbers the stream's later pages. TOggCommentFile::LoadFromFile runs
 * Load, then the format's ReadHeaderPackets and ReadDuration, and SaveToFile needs that load
 * before it writes BuildHeaderPackets through Rewrite.
 */
#include "vtnFileOgg.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "vtnBytes.h"
#include "vtnErrors.h"
#include "vtnRounding.h"
#include "vtnUnitFileUtils.h"
#include "vtnWindowReader.h"

namespace quillora {

namespace {

// Header packets beyond this size are damage, not covers: a cover of tens
// of megabytes fits, and what the load holds stays a few times this size.
constexpr std::size_t kMaxHeaderBytes = std::size_t(64) << 20;

// Lookup table for an MSB-first CRC over each possible byte value, built bit by bit with no
// reflection; UpdateOggCrc uses one entry per input byte.
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int j = 0; j < 8; ++j) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : (r << 1);
    table[i] = r;
  }
  return table;
}

const std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// --- page codec ---------------------------------------------------------------

bool ParseOggHeader(const std::uint8_t* b, TOggHeader& h) {
  // Only the capture pattern is checked; the caller must supply the whole header. Multi-byte
  // fields are little-endian.
  if (std::memcmp(b, "OggS", 4) != 0) return false;
  h.StreamVersion = b[4];
  h.TypeFlag = b[5];
  h.AbsolutePosition = LE64(b + 6);
  h.Serial = LE32(b + 14);
  h.PageNumber = LE32(b + 18);
  h.Checksum = LE32(b + 22);
  h.Segments = b[26];
  return true;
}

void WriteOggHeader(const TOggHeader& h, std::uint8_t* b) {
  std::memcpy(b, "OggS", 4);
  b[4] = h.StreamVersion;
  b[5] = h.TypeFlag;
  PutLE(b + 6, h.AbsolutePosition, 8);
  PutLE(b + 14, h.Serial, 4);
  PutLE(b + 18, h.PageNumber, 4);
  PutLE(b + 22, h.Checksum, 4);
  b[26] = h.Segments;
}

// Starts from whatever value the caller passes and applies no final inversion; SetOggPageChecksum
// starts from 0.
std::uint32_t UpdateOggCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[((crc >> 24) ^ data[i]) & 0xFF] ^ (crc << 8);
  return crc;
}

// The checksum field is zeroed before the sum runs over the whole page, header and body, so a page
// can be checksummed again after any edit.
void SetOggPageChecksum(std::uint8_t* page, std::size_t size) {
  PutLE(page + 22, 0, 4);
  PutLE(page + 22, UpdateOggCrc(0, page, size), 4);
}

// A packet of n bytes takes n/255 values of 255 and one value of n%255. Example: 600 gives 255,
// 255, 90, and 510 gives 255, 255, 0, where the final 0 marks the packet's end.
void AppendLacing(std::vector<std::uint8_t>& lacing, std::size_t packetSize) {
  lacing.insert(lacing.end(), packetSize / 255, 255);
  lacing.push_back(static_cast<std::uint8_t>(packetSize % 255));
}

// Lays out every packet's lacing values and body back to back, then cuts pages of at most 255
// segments each, numbered on from firstPageNumber.
std::vector<TBytes> BuildOggPages(const std::vector<TBytes>& packets, std::uint32_t serial,
                                  std::uint32_t firstPageNumber, std::uint64_t granule, std::uint8_t lastFlags) {
  std::vector<std::uint8_t> lacing;
  TBytes body;
  for (const auto& p : packets) {
    AppendLacing(lacing, p.size());
    body.insert(body.end(), p.begin(), p.end());
  }
  std::vector<TBytes> pages;
  std::size_t seg = 0, offset = 0;
  bool continued = false;
  while (seg < lacing.size()) {
    // Example: a 70000-byte packet needs 275 lacing values. The first page takes 255 values of
    // 255, ends no packet and gets the all-ones granule; the second takes the other 20 and is
    // flagged as continued.
    const std::size_t count = std::min<std::size_t>(255, lacing.size() - seg);
    std::uint32_t bodySize = 0;  // at most 255 segments of 255 bytes
    bool packetEnds = false;
    for (std::size_t i = seg; i < seg + count; ++i) {
      bodySize += lacing[i];
      if (lacing[i] < 255) packetEnds = true;
    }
    TOggHeader h;
    h.TypeFlag = continued ? 1 : 0;
    // Only a page on which some packet ends carries the granule; all other pages get all ones,
    // meaning no position.
    h.AbsolutePosition = packetEnds ? granule : ~std::uint64_t(0);
    h.Serial = serial;
    h.PageNumber = firstPageNumber + static_cast<std::uint32_t>(pages.size());
    h.Segments = static_cast<std::uint8_t>(count);
    // lastFlags goes on the final page only.
    if (seg + count == lacing.size()) h.TypeFlag |= lastFlags;
    TBytes page(kOggHeaderSize + count + bodySize);
    WriteOggHeader(h, page.data());
    std::memcpy(page.data() + kOggHeaderSize, lacing.data() + seg, count);
    if (bodySize) std::memcpy(page.data() + kOggHeaderSize + count, body.data() + offset, bodySize);
    SetOggPageChecksum(page.data(), page.size());
    pages.push_back(std::move(page));
    // A page that ends on a 255 value leaves its packet open, so the next page gets continued flag
    // 1.
    continued = lacing[seg + count - 1] == 255;
    seg += count;
    offset += bodySize;
  }
  return pages;
}

// Returns 0 when no page with a position is found or the file is shorter than one header.
std::uint64_t FindLastGranulePosition(TFile& file, std::uint32_t serial, int windows, std::int64_t from) {
  const std::int64_t size = file.Size();
  // The search covers at most the last span bytes of the file and never goes below from.
  const std::int64_t span = std::min<std::int64_t>(size, std::int64_t(241) * windows + 10);
  const std::int64_t header = std::int64_t(kOggHeaderSize);
  if (span < header) return 0;
  // The last page normally sits in the last few KB: read backwards in small
  // chunks and stop at the first page of the stream that has a position,
  // never looking further back than the windows allow.
  constexpr std::int64_t kChunk = 8192;
  const std::int64_t first = std::max(size - span, from);
  TBytes chunk;
  for (std::int64_t last = size - header; last >= first;) {
    const std::int64_t low = std::max(first, last - kChunk + 1);
    // Each chunk covers [low, last + header), so a header that starts anywhere from last down to
    // low lies whole inside it; the next chunk ends just below low.
    chunk.resize(static_cast<std::size_t>(last + header - low));
    file.Seek(low, TSeekOrigin::Begin);
    file.ReadExact(chunk.data(), chunk.size());
    for (std::int64_t p = last; p >= low; --p) {
      const std::uint8_t* at = chunk.data() + (p - low);
      TOggHeader h;
      // Testing for 'O' first spares a full parse at most offsets; pages of other streams and
      // pages without a position are skipped.
      if (*at != 'O' || !ParseOggHeader(at, h)) continue;
      if (h.Serial != serial || h.AbsolutePosition == ~std::uint64_t(0)) continue;
      return h.AbsolutePosition;
    }
    last = low - 1;
  }
  return 0;
}

// --- header packets ---------------------------------------------------------------

void TOggHeaderPackets::Load(TFile& file, int count, const std::filesystem::path& fileName) {
  auto frameError = [&]() { throw ETagError(FormatText(kMsgOggFrame, {FileNameText(fileName)})); };
  // Every result is reset first, so a throw never leaves old and new state mixed.
  Packets.clear();
  Serial = 0;
  RegionStart = RegionEnd = RegionBodyBytes = RegionPages = 0;
  FirstRegionPageNumber = LastRegionPageNumber = 0;
  RegionGranule = 0;
  RegionLastFlags = 0;
  EndsMidPage = false;
  ForeignPages.clear();
  const std::int64_t size = file.Size();
  TWindowReader reader(file, size);
  // The packets one after another; bounds has where each ends.
  TBytes& store = FStore.Bytes();
  // Packet bytes are stored back to back, and bounds records where each packet ends; the Packets
  // entries are later made from a pointer into store and a length.
  store.clear();
  std::vector<std::size_t> bounds;
  std::size_t packetStart = 0;
  std::int64_t position = 0;
  std::int64_t ourPages = 0;
  std::size_t held = 0;
  while (static_cast<int>(bounds.size()) < count) {
    if (size - position < std::int64_t(kOggHeaderSize)) frameError();
    TOggHeader h;
    // The header and as much of the lacing as there may be.
    const std::uint8_t* head =
        reader.At(position, static_cast<std::size_t>(std::min<std::int64_t>(size - position, kOggHeaderSize + 255)));
    if (!ParseOggHeader(head, h)) frameError();
    if (size - position - std::int64_t(kOggHeaderSize) < h.Segments) frameError();
    std::uint8_t lacing[255];
    std::memcpy(lacing, head + kOggHeaderSize, h.Segments);
    std::int64_t bodySize = 0;
    for (int i = 0; i < h.Segments; ++i) bodySize += lacing[i];
    const std::int64_t pageSize = std::int64_t(kOggHeaderSize) + h.Segments + bodySize;
    if (pageSize > size - position) frameError();

    // The first page's serial picks the stream. Pages of other serials are skipped and are
    // recorded only after this stream's second page, because earlier ones lie before RegionStart
    // and are copied with the bytes before the region.
    if (ourPages == 0) Serial = h.Serial;
    if (h.Serial != Serial) {
      if (ourPages > 1) ForeignPages.emplace_back(position, pageSize);
      position += pageSize;
      continue;
    }
    const std::uint8_t* body =
        reader.At(position + std::int64_t(kOggHeaderSize) + h.Segments, static_cast<std::size_t>(bodySize));
    // The region starts at this stream's second page; the first page, which holds the
    // identification packet, is never rewritten.
    if (ourPages == 1) {
      RegionStart = position;
      FirstRegionPageNumber = h.PageNumber;
    }
    // The segments of the page are copied in runs: up to the end of each
    // packet, and what is left of the page.
    std::size_t offset = 0, runStart = 0;
    for (int i = 0; i < h.Segments; ++i) {
      held += lacing[i];
      // Counts every header byte of this stream, so damaged lacing values cannot make the store
      // grow past kMaxHeaderBytes.
      if (held > kMaxHeaderBytes) throw ETagError(u"The Ogg header packets are too large: " + FileNameText(fileName));
      offset += lacing[i];
      // A value below 255 ends a packet: the run so far is appended and the packet's end is
      // recorded.
      if (lacing[i] < 255) {
        store.insert(store.end(), body + runStart, body + offset);
        runStart = offset;
        bounds.push_back(store.size());
        packetStart = store.size();
        if (static_cast<int>(bounds.size()) == count) {
          // Segments left after the last wanted packet mean that audio shares this page, which
          // Rewrite then refuses.
          EndsMidPage = i + 1 < h.Segments;
          break;
        }
      }
    }
    // A packet still open at the end of the page has its tail appended here and goes on in the
    // next page.
    if (runStart < offset) store.insert(store.end(), body + runStart, body + offset);
    // The identification packet fills the first page alone.
    if (ourPages == 0 && (bounds.size() != 1 || store.size() != packetStart || EndsMidPage)) frameError();
    // These totals are overwritten by each region page, so after the loop they describe the last
    // header page: its end, granule (all ones stored as 0), end-of-stream bit TypeFlag & 4, and
    // number.
    if (ourPages >= 1) {
      ++RegionPages;
      RegionBodyBytes += bodySize;
      RegionEnd = position + pageSize;
      RegionGranule = h.AbsolutePosition == ~std::uint64_t(0) ? 0 : h.AbsolutePosition;
      RegionLastFlags = h.TypeFlag & 4;
      LastRegionPageNumber = h.PageNumber;
    }
    ++ourPages;
    position += pageSize;
  }
  std::size_t start = 0;
  for (std::size_t end : bounds) {
    Packets.emplace_back(store.data() + start, end - start);
    start = end;
  }
  // Pages of other streams after the last header page are not part of the region.
  std::erase_if(ForeignPages, [&](const auto& p) { return p.first >= RegionEnd; });
}

// The new pages start at FirstRegionPageNumber and take the old region's granule and end-of-stream
// bit.
void TOggHeaderPackets::Rewrite(const std::filesystem::path& fileName, const std::vector<TBytes>& newPackets) const {
  if (EndsMidPage)
    throw ETagError(u"The last Ogg header page also carries audio data; the file is not written: " +
                    FileNameText(fileName));
  // Header packets that the load would refuse are not written.
  std::size_t total = Packets.empty() ? 0 : Packets[0].size();
  for (const auto& p : newPackets) total += p.size();
  if (total > kMaxHeaderBytes)
    throw ETagError(u"The Ogg header packets would be too large; the file is not written: " + FileNameText(fileName));
  const std::vector<TBytes> pages = BuildOggPages(newPackets, Serial, FirstRegionPageNumber, RegionGranule,
                                                  RegionLastFlags);
  // delta wraps as an unsigned value, so fewer pages subtract modulo 2^32. Example: an old region
  // of 3 pages and 1 new page give 0xFFFFFFFE, and a later page numbered 5 becomes 3.
  const std::uint32_t delta = static_cast<std::uint32_t>(std::int64_t(pages.size()) - RegionPages);
  RewriteFileThroughTemp(fileName, [&](TFile& oldContent, TFile& newFile) {
    const std::int64_t size = oldContent.Size();
    // A file shorter than RegionEnd has changed since loading, so nothing is written.
    if (size < RegionEnd) throw ETagError(FormatText(kMsgFailedToWrite, {FileNameText(fileName)}));
    oldContent.Seek(0, TSeekOrigin::Begin);
    // Output order: the bytes before the region, the new pages, other streams' pages that lay
    // inside the region, then the rest from RegionEnd.
    newFile.CopyFrom(oldContent, RegionStart);
    for (const auto& page : pages) newFile.Write(page.data(), page.size());
    for (const auto& [offset, length] : ForeignPages) {
      oldContent.Seek(offset, TSeekOrigin::Begin);
      newFile.CopyFrom(oldContent, length);
    }
    std::int64_t position = RegionEnd;
    oldContent.Seek(position, TSeekOrigin::Begin);
    // With the same page count, all later page numbers are still right, so the rest is copied as
    // it is.
    if (delta == 0) {
      newFile.CopyFrom(oldContent, size - position);
      return;
    }
    // The stream's later pages move by delta; other streams' pages, a new
    // link of a chain and whatever follows the last page stay as they are.
    bool renumber = true;
    TBytes page;
    while (position < size) {
      std::uint8_t raw[kOggHeaderSize];
      TOggHeader h;
      std::int64_t pageSize = 0;
      // Anything that does not parse as a whole page stops the walk, and the remainder is copied
      // byte for byte.
      bool isPage = size - position >= std::int64_t(kOggHeaderSize);
      if (isPage) {
        oldContent.Seek(position, TSeekOrigin::Begin);
        oldContent.ReadExact(raw, sizeof raw);
        isPage = ParseOggHeader(raw, h) && size - position - std::int64_t(kOggHeaderSize) >= h.Segments;
      }
      if (isPage) {
        std::uint8_t lacing[255];
        oldContent.ReadExact(lacing, h.Segments);
        pageSize = std::int64_t(kOggHeaderSize) + h.Segments;
        for (int i = 0; i < h.Segments; ++i) pageSize += lacing[i];
        isPage = pageSize <= size - position;
      }
      if (!isPage) {
        oldContent.Seek(position, TSeekOrigin::Begin);
        newFile.CopyFrom(oldContent, size - position);
        return;
      }
      // A page of this serial with flag 2 starts a new link of a chain, which keeps its own
      // numbering, so renumbering stops for the rest of the file.
      if (h.Serial == Serial && (h.TypeFlag & 2)) renumber = false;
      oldContent.Seek(position, TSeekOrigin::Begin);
      if (h.Serial == Serial && renumber) {
        page.resize(static_cast<std::size_t>(pageSize));
        oldContent.ReadExact(page.data(), page.size());
        // The page number at byte 18 is shifted, and the checksum is computed again over the
        // edited page.
        PutLE(page.data() + 18, static_cast<std::uint32_t>(h.PageNumber + delta), 4);
        SetOggPageChecksum(page.data(), page.size());
        newFile.Write(page.data(), page.size());
      } else {
        newFile.CopyFrom(oldContent, pageSize);
      }
      position += pageSize;
    }
  });
}

// --- the shared container ------------------------------------------------------------

void TOggCommentFile::Fail(const char16_t* format, const std::filesystem::path& fileName) {
  // Always throws, so no code after a call to it runs.
  throw ETagError(FormatText(format, {FileNameText(fileName)}));
}

// Returns true or throws. The order matters: ReadDuration needs the serial and audio start from
// the packets, and the sample rate from ReadHeaderPackets.
bool TOggCommentFile::LoadFromFile(const std::filesystem::path& fileName) {
  FLoaded = false;
  FProperties = TOGGFileProperties();
  FComments.Vendor.clear();
  FComments.Fields.clear();
  TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
  FPackets.Load(file, HeaderPacketCount(), fileName);
  FProperties.FileSize = file.Size();
  ReadHeaderPackets(fileName);
  FProperties.Vendor = FComments.Vendor;
  ReadDuration(file);
  FLoaded = true;
  return true;
}

bool TOggCommentFile::SaveToFile(const std::filesystem::path& fileName) {
  // Fail throws, so an object that was never loaded cannot write.
  if (!FLoaded) Fail(kMsgNeedToRead, fileName);
  FPackets.Rewrite(fileName, BuildHeaderPackets());
  return true;
}

// --- Ogg Vorbis ---------------------------------------------------------------------

void TOGGFile::ReadHeaderPackets(const std::filesystem::path& fileName) {
  // The identification packet must be exactly 30 bytes with type 1 and "vorbis"; the channel count
  // is at byte 11, the sample rate at 12 and the nominal bitrate at 20, little-endian.
  const auto& id = FPackets.Packets[0];
  if (id.size() != 30) Fail(kMsgOggFrame, fileName);
  if (id[0] != 1 || std::memcmp(id.data() + 1, "vorbis", 6) != 0) Fail(kMsgVorbisStream, fileName);
  FChannels = id[11];
  const std::uint32_t sampleRate = LE32(id.data() + 12);
  FNominalBitrate = static_cast<std::int32_t>(LE32(id.data() + 20));
  FProperties.Samplerate = static_cast<std::int32_t>(std::min<std::uint32_t>(sampleRate, INT32_MAX));
  // The nominal bitrate in bit/s becomes kbit/s, so 128000 gives 128, and zero or negative gives
  // 0. Any channel count other than 1 reads as stereo.
  FProperties.Bitrate = FNominalBitrate > 0 ? RoundHalfEven(FNominalBitrate / 1000.0) : 0;
  FProperties.ChanelMode = FChannels == 1 ? u"mono" : u"stereo";

  const auto& comment = FPackets.Packets[1];
  if (comment.size() < 7 || comment[0] != 3 || std::memcmp(comment.data() + 1, "vorbis", 6) != 0)
    Fail(kMsgVorbisStream, fileName);
  // Parsing starts after the 7-byte prefix of type and "vorbis".
  TByteReader reader(comment.data() + 7, comment.size() - 7, "Vorbis comment packet");
  FComments.Parse(reader, true);  // the packets stay with this object

  // The setup packet is only checked here; BuildHeaderPackets copies it unchanged.
  const auto& setup = FPackets.Packets[2];
  if (setup.size() < 7 || setup[0] != 5 || std::memcmp(setup.data() + 1, "vorbis", 6) != 0)
    Fail(kMsgVorbisStream, fileName);
}

void TOGGFile::ReadDuration(TFile& file) {
  // The stream's last granule position found near the end is the sample count: 2646000 samples at
  // 44100 Hz give 60 s. Without it, the whole file size is used: 960000 bytes at 128000 bit/s give
  // 960000 * 8 / 128000 = 60 s.
  FSamples = FindLastGranulePosition(file, FPackets.Serial, 50, FPackets.AudioStart());
  if (FSamples > 0) {
    FProperties.Duration = FProperties.Samplerate > 0 ? RoundHalfEven(double(FSamples) / FProperties.Samplerate) : 0;
  } else if (FNominalBitrate > 0 && FChannels > 0) {
    // No granule position found near the end: estimate from the nominal bit rate.
    FProperties.Duration = RoundHalfEven(double(FProperties.FileSize) * 8.0 / FNominalBitrate);
  } else {
    FProperties.Duration = 0;
  }
}

// Returns only the comment and setup packets, since the identification packet stays alone on the
// first page outside the rewritten region. The comment packet is type 3, "vorbis", the built
// comments, then the framing byte 1.
std::vector<TBytes> TOGGFile::BuildHeaderPackets() const {
  TBytes comment = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  const TBytes body = FComments.Build();
  comment.insert(comment.end(), body.begin(), body.end());
  comment.push_back(1);
  return {std::move(comment), TBytes(FPackets.Packets[2].begin(), FPackets.Packets[2].end())};
}

// --- the mapping routines of the Ogg family ------------------------------------------------

bool LoadOggFamilyTags(TOggCommentFile& file, TFileTagData& tagData, const std::filesystem::path& fileName,
                       TBytes& coverStream) {
  // TagExists stays false until all reading succeeds; any exception is rewrapped as
  // DamagedFileError with the file's name.
  try {
    if (!file.LoadFromFile(fileName)) return false;
    tagData.TagExists = false;
    ReadVorbisCommentsIntoTagData(file.Comments(), tagData);
    const auto& props = file.OGGFileProperties();
    auto& p = tagData.FileProperties;
    p.Channels = props.ChanelMode;
    // Values are clamped into 0..INT32_MAX, and the bit depth is reported as 16 for every file of
    // this family.
    p.Duration = static_cast<std::int32_t>(std::clamp<std::int64_t>(props.Duration, 0, INT32_MAX));
    p.Bitrate = static_cast<std::int32_t>(std::clamp<std::int64_t>(props.Bitrate, 0, INT32_MAX));
    p.Samplerate = props.Samplerate;
    p.FileSize = props.FileSize;
    p.Encoder = Utf8ToUtf16(props.Vendor);
    p.IsVBR = false;
    p.BitDepth = 16;
    p.TagVersion = u"VorbisComment";
    // The cover is read from the comment fields, since Ogg keeps no separate picture blocks here.
    tagData.CoverImageProperties.IsExists = ReadOggCover(file.Comments(), &coverStream);
    tagData.TagExists = true;
    return true;
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool SaveOggFamilyTags(TOggCommentFile& file, const TFileTagData& tagData, const std::filesystem::path& fileName,
                       const TBytes* coverStream) {
  try {
    if (!file.LoadFromFile(fileName)) return false;
    WriteTagDataIntoVorbisComments(tagData, file.Comments());
    WriteOggCover(file.Comments(), coverStream);
    return file.SaveToFile(fileName);
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool RemoveOggFamilyTags(TOggCommentFile& file, const std::filesystem::path& fileName) {
  try {
    if (!file.LoadFromFile(fileName)) return false;
    // Clears the fields but keeps the vendor and the setup packet; the rewrite still renumbers
    // later pages if the page count changes.
    file.Comments().Fields.clear();
    return file.SaveToFile(fileName);
  } catch (const std::exception& e) {
    throw DamagedFileError(e, FileNameText(fileName));
  }
}

bool LoadOggTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  // A fresh TOGGFile for each call, so no state carries over between files.
  TOGGFile file;
  return LoadOggFamilyTags(file, tagData, fileName, coverStream);
}

bool SaveOggTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  TOGGFile file;
  return SaveOggFamilyTags(file, tagData, fileName, coverStream);
}

bool RemoveOggTags(const std::filesystem::path& fileName) {
  TOGGFile file;
  return RemoveOggFamilyTags(file, fileName);
}

}  // namespace quillora
