// Ogg pages and the Ogg Vorbis container. The page codec (header, lacing,
// checksum), the header packets of the first logical stream read across
// pages, their rewrite with fresh pages and checksums, and the renumbering
// of the stream's later pages are shared with Opus and Speex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vtnPlatformFile.h"
#include "vtnScratchBytes.h"
#include "vtnVorbisComments.h"

namespace quillora {

inline constexpr std::size_t kOggHeaderSize = 27;

struct TOggHeader {
  std::uint8_t StreamVersion = 0;
  std::uint8_t TypeFlag = 0;  // 1 continued packet, 2 first page, 4 last page
  std::uint64_t AbsolutePosition = 0;
  std::uint32_t Serial = 0;
  std::uint32_t PageNumber = 0;
  std::uint32_t Checksum = 0;
  std::uint8_t Segments = 0;
};

// False when the bytes do not start with "OggS".
bool ParseOggHeader(const std::uint8_t* bytes, TOggHeader& header);
void WriteOggHeader(const TOggHeader& header, std::uint8_t* bytes);
// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, MSB first, no inversion).
std::uint32_t UpdateOggCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// Recomputes the checksum of a complete page in place.
void SetOggPageChecksum(std::uint8_t* page, std::size_t size);
// Lacing values of one packet: size / 255 values of 255, then size % 255.
void AppendLacing(std::vector<std::uint8_t>& lacing, std::size_t packetSize);
// The pages carrying packets, numbered from firstPageNumber, with the checksum set.
// A page on which a packet ends gets granule, the others -1; the last page
// gets lastFlags (the end-of-stream bit of the pages it replaces).
std::vector<TBytes> BuildOggPages(const std::vector<TBytes>& packets, std::uint32_t serial,
                                  std::uint32_t firstPageNumber, std::uint64_t granule, std::uint8_t lastFlags);

// The granule position of the last page of the stream serial, searched
// backwards in the last 241 * windows + 10 bytes of the file, never before
// `from`; 0 when none.
std::uint64_t FindLastGranulePosition(TFile& file, std::uint32_t serial, int windows, std::int64_t from = 0);

// The header packets of the first logical stream of a file, and where the
// pages that carry them lie.
class TOggHeaderPackets {
 public:
  // Reads pages from the start of the file until count packets of the first
  // stream are complete. Page 1 must hold exactly the first packet.
  void Load(TFile& file, int count, const std::filesystem::path& fileName);
  // Rewrites the file with packets 2 .. count replaced by newPackets.
  void Rewrite(const std::filesystem::path& fileName, const std::vector<TBytes>& newPackets) const;

  // The packets, in a buffer kept by the thread from file to file (a
  // comment packet with a cover is megabytes); valid until the next Load.
  std::vector<std::span<const std::uint8_t>> Packets;
  std::uint32_t Serial = 0;
  std::int64_t RegionStart = 0;  // the stream's second page
  std::int64_t RegionEnd = 0;    // after the last page carrying header bytes
  std::int64_t RegionBodyBytes = 0;
  std::uint32_t FirstRegionPageNumber = 0;
  std::uint32_t LastRegionPageNumber = 0;
  std::int64_t RegionPages = 0;
  std::uint64_t RegionGranule = 0;
  std::uint8_t RegionLastFlags = 0;
  bool EndsMidPage = false;  // data of a later packet shares the last header page
  // Where the pages after the header packets begin: the length of the
  // stream is looked for there and later (a save gives the header pages
  // other granule positions).
  std::int64_t AudioStart() const { return EndsMidPage ? 0 : RegionEnd; }
  std::vector<std::pair<std::int64_t, std::int64_t>> ForeignPages;  // other streams' pages in the region

 private:
  TScratchBytes FStore;
};

struct TOGGFileProperties {
  std::u16string ChanelMode;
  std::int64_t Duration = 0;  // seconds
  std::int64_t Bitrate = 0;   // kbit/s
  std::int32_t Samplerate = 0;
  std::int64_t FileSize = 0;
  std::string Vendor;  // raw bytes
};

// What Ogg Vorbis, Opus and Speex have in common: load the header packets,
// edit the comments, rewrite the header pages.
class TOggCommentFile {
 public:
  TOggCommentFile() : FComments(true) {}
  virtual ~TOggCommentFile() = default;

  bool LoadFromFile(const std::filesystem::path& fileName);
  bool SaveToFile(const std::filesystem::path& fileName);

  TVorbisComments& Comments() { return FComments; }
  const TOGGFileProperties& OGGFileProperties() const { return FProperties; }
  const TOggHeaderPackets& HeaderPackets() const { return FPackets; }
  std::u16string GetStringAttributeByID(std::u16string_view key) const { return FComments.GetStringAttributeByID(key); }
  void SetStringAttributeByID(std::u16string_view key, std::u16string_view text) {
    FComments.SetStringAttributeByID(key, text);
  }

 protected:
  virtual int HeaderPacketCount() const = 0;
  // Decodes the identification and comment packets into the properties and comments.
  virtual void ReadHeaderPackets(const std::filesystem::path& fileName) = 0;
  // Stream length and bit rate, once the file is open.
  virtual void ReadDuration(TFile& file) = 0;
  // Packets 2 .. count as they are to be written.
  virtual std::vector<TBytes> BuildHeaderPackets() const = 0;

  [[noreturn]] static void Fail(const char16_t* format, const std::filesystem::path& fileName);

  TOggHeaderPackets FPackets;
  TOGGFileProperties FProperties;
  TVorbisComments FComments;
  bool FLoaded = false;
};

class TOGGFile final : public TOggCommentFile {
 public:
  std::uint64_t Samples() const { return FSamples; }
  std::int32_t NominalBitrate() const { return FNominalBitrate; }

 protected:
  int HeaderPacketCount() const override { return 3; }
  void ReadHeaderPackets(const std::filesystem::path& fileName) override;
  void ReadDuration(TFile& file) override;
  std::vector<TBytes> BuildHeaderPackets() const override;

 private:
  std::uint64_t FSamples = 0;
  std::int32_t FNominalBitrate = 0;
  int FChannels = 0;
};

// The messages of the Ogg containers.
inline constexpr char16_t kMsgOggFrame[] = u"Error in OGG frame - bad file!\r\n%s";
inline constexpr char16_t kMsgVorbisStream[] = u"Error in vorbis stream - bad file!\r\n%s";
inline constexpr char16_t kMsgOpusStream[] = u"Error in OPUS stream - bad file!\r\n%s";
inline constexpr char16_t kMsgNeedToRead[] = u"Error! Need to read file before saving: %s";

// The front's routines of Ogg Vorbis files (vtnFormatRoutines.h).
bool LoadOggTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveOggTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveOggTags(const std::filesystem::path& fileName);

// The load, save and remove routines of the Ogg family, shared through the container.
bool LoadOggFamilyTags(TOggCommentFile& file, TFileTagData& tagData, const std::filesystem::path& fileName,
                       TBytes& coverStream);
bool SaveOggFamilyTags(TOggCommentFile& file, const TFileTagData& tagData, const std::filesystem::path& fileName,
                       const TBytes* coverStream);
bool RemoveOggFamilyTags(TOggCommentFile& file, const std::filesystem::path& fileName);

}  // namespace quillora
