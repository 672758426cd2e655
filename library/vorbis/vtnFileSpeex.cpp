/*
 * Decodes the header packets of an Ogg Speex stream: the Speex header packet, from which the
 * sample rate and channel count are taken, and a Vorbis comment packet with no magic prefix.
 * ReadDuration divides the last granule position by the sample rate and takes the bit rate over
 * the whole file size. A save rebuilds only the comment list, and the free routines each run the
 * shared Ogg family routines on a fresh TSpeexFile.
 */
#include "vtnFileSpeex.h"

#include <cstring>

#include "vtnBytes.h"
#include "vtnRounding.h"

namespace quillora {

void TSpeexFile::ReadHeaderPackets(const std::filesystem::path& fileName) {
  const auto& head = FPackets.Packets[0];
  // The 80-byte minimum covers the rate at offset 36 and the channel count at offset 48, both
  // little-endian.
  if (head.size() < 80 || std::memcmp(head.data(), "Speex   ", 8) != 0) Fail(kMsgVorbisStream, fileName);
  const std::uint32_t rate = LE32(head.data() + 36);
  const std::uint32_t channels = LE32(head.data() + 48);
  FProperties.Samplerate = static_cast<std::int32_t>(std::min<std::uint32_t>(rate, INT32_MAX));
  // Any channel count other than 1, including 0, is shown as stereo.
  FProperties.ChanelMode = channels == 1 ? u"mono" : u"stereo";

  const auto& comment = FPackets.Packets[1];
  // The comment list starts at the first byte of the packet.
  TByteReader reader(comment.data(), comment.size(), "Speex comment packet");
  FComments.Parse(reader, true);  // the packets stay with this object
}

void TSpeexFile::ReadDuration(TFile& file) {
  // With 50 windows the search covers the last 241 * 50 + 10 = 12060 bytes, never before the audio
  // pages.
  FSamples = FindLastGranulePosition(file, FPackets.Serial, 50, FPackets.AudioStart());
  // Either value 0 gives 0 and avoids a division by zero: 441000 samples at 44100 Hz give 10
  // seconds.
  FProperties.Duration =
      FSamples > 0 && FProperties.Samplerate > 0 ? RoundHalfEven(double(FSamples) / FProperties.Samplerate) : 0;
  // The whole file size, header pages included, is divided by seconds and by 125 bytes per kbit.
  FProperties.Bitrate = FProperties.Duration > 0
                            ? RoundHalfEven(double(FProperties.FileSize) / double(FProperties.Duration) / 125.0)
                            : 0;
}

// The comment packet is the bare list, with no magic in front.
std::vector<TBytes> TSpeexFile::BuildHeaderPackets() const { return {FComments.Build()}; }

bool LoadSpeexTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream) {
  TSpeexFile file;
  return LoadOggFamilyTags(file, tagData, fileName, coverStream);
}

bool SaveSpeexTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream) {
  TSpeexFile file;
  return SaveOggFamilyTags(file, tagData, fileName, coverStream);
}

bool RemoveSpeexTags(const std::filesystem::path& fileName) {
  TSpeexFile file;
  return RemoveOggFamilyTags(file, fileName);
}

}  // namespace quillora
