/*
 * Decodes the header packets of an Ogg Opus stream and turns its tags back into the one packet a
 * save rewrites. ReadHeaderPackets checks the OpusHead packet, takes its channel count and sample
 * rate, and parses the OpusTags comment list, keeping any trailing binary data whose first byte
 * has the lowest bit set. ReadDuration derives seconds from the last granule position at 48 kHz
 * and a bit rate from the bytes outside the header pages. The three free routines each build a
 * fresh TOpusFile and hand it to the shared Ogg family routines.
 */
#include "vtnFileOpus.h"

#include <cstring>

#include "vtnBytes.h"
#include "vtnRounding.h"

namespace quillora {

void TOpusFile::ReadHeaderPackets(const std::filesystem::path& fileName) {
  const auto& head = FPackets.Packets[0];
  // The 19-byte minimum covers the channel byte at offset 9 and the little-endian rate at offsets
  // 12 to 15 read below.
  if (head.size() < 19 || std::memcmp(head.data(), "OpusHead", 8) != 0) Fail(kMsgOpusStream, fileName);
  FChannelCount = head[9];
  const std::uint32_t rate = LE32(head.data() + 12);
  // A rate above INT32_MAX is clamped so the signed field never turns negative.
  FProperties.Samplerate = static_cast<std::int32_t>(std::min<std::uint32_t>(rate, INT32_MAX));
  // Counts other than 1 and 2 are shown as a decimal number, so 6 channels gives "6".
  FProperties.ChanelMode = FChannelCount == 1 ? std::u16string(u"mono")
                           : FChannelCount == 2 ? std::u16string(u"stereo")
                                                : IntToStr(FChannelCount);

  const auto& tags = FPackets.Packets[1];
  if (tags.size() < 8 || std::memcmp(tags.data(), "OpusTags", 8) != 0) Fail(kMsgOpusStream, fileName);
  // The comment list starts right after the 8-byte "OpusTags" magic.
  TByteReader reader(tags.data() + 8, tags.size() - 8, "OpusTags packet");
  FComments.Parse(reader, true);  // the packets stay with this object
  FExtraData.clear();
  if (reader.Remaining() > 0) {
    const std::uint8_t* rest = reader.Take(reader.Remaining());
    // The kept data runs from this byte to the end of the packet; data whose first byte has the
    // lowest bit clear is dropped.
    if (rest[0] & 1) FExtraData.assign(rest, tags.data() + tags.size());
  }
}

void TOpusFile::ReadDuration(TFile& file) {
  // With 500 windows the search covers the last 241 * 500 + 10 = 120510 bytes, never before the
  // audio pages.
  const std::uint64_t granule = FindLastGranulePosition(file, FPackets.Serial, 500, FPackets.AudioStart());
  // Opus granule positions count at 48 kHz whatever the input rate: a granule of 9600000 gives 200
  // seconds.
  FProperties.Duration = RoundHalfEven(double(granule) / 48000.0);
  // One kbit is 125 bytes: 3000000 audio bytes over 200 seconds give 15000 bytes/s, so 120 kbit/s.
  FProperties.Bitrate =
      FProperties.Duration > 0
          ? RoundHalfEven(double(FProperties.FileSize - FPackets.RegionBodyBytes) / double(FProperties.Duration) / 125.0)
          : 0;
}

std::vector<TBytes> TOpusFile::BuildHeaderPackets() const {
  TBytes tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  const TBytes body = FComments.Build();
  tags.insert(tags.end(), body.begin(), body.end());
  if (FExtraData.empty())
    tags.push_back(1);
  else
    tags.insert(tags.end(), FExtraData.begin(), FExtraData.end());
  // A single packet, since HeaderPacketCount is 2 and only packets 2 .. count are rebuilt.
  return {std::move(tags)};
}

bool LoadOpusTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  TOpusFile file;
  return LoadOggFamilyTags(file, tagData, fileName, coverStream);
}

bool SaveOpusTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  TOpusFile file;
  return SaveOggFamilyTags(file, tagData, fileName, coverStream);
}

bool RemoveOpusTags(const std::filesystem::path& fileName) {
  TOpusFile file;
  return RemoveOggFamilyTags(file, fileName);
}

}  // namespace quillora
