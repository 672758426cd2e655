#include "vtnFileSpeex.h"

#include <cstring>

namespace quillora {

namespace {

std::uint32_t U32At(const TBytes& b, std::size_t offset) {
  return b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (std::uint32_t(b[offset + 3]) << 24);
}

}  // namespace

void TSpeexFile::ReadHeaderPackets(const std::filesystem::path& fileName) {
  const TBytes& head = FPackets.Packets[0];
  if (head.size() < 80 || std::memcmp(head.data(), "Speex   ", 8) != 0) Fail(kMsgVorbisStream, fileName);
  const std::uint32_t rate = U32At(head, 36);
  const std::uint32_t channels = U32At(head, 48);
  FProperties.Samplerate = static_cast<std::int32_t>(std::min<std::uint32_t>(rate, INT32_MAX));
  FProperties.ChanelMode = channels == 1 ? u"mono" : u"stereo";

  const TBytes& comment = FPackets.Packets[1];
  TByteReader reader(comment.data(), comment.size(), "Speex comment packet");
  FComments.Parse(reader);
}

void TSpeexFile::ReadDuration(TFile& file) {
  FSamples = FindLastGranulePosition(file, FPackets.Serial, 50);
  FProperties.Duration =
      FSamples > 0 && FProperties.Samplerate > 0 ? RoundHalfEven(double(FSamples) / FProperties.Samplerate) : 0;
  FProperties.Bitrate = FProperties.Duration > 0
                            ? RoundHalfEven(double(FProperties.FileSize) / double(FProperties.Duration) / 125.0)
                            : 0;
}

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
