// Ogg Speex: the 80-byte Speex header packet and a bare Vorbis comment
// packet, on the Ogg page handling of the Ogg Vorbis container.
#pragma once

#include "vtnFileOgg.h"

namespace quillora {

// The front's routines of Speex files (vtnFormatRoutines.h).
bool LoadSpeexTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveSpeexTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveSpeexTags(const std::filesystem::path& fileName);

class TSpeexFile final : public TOggCommentFile {
 public:
  std::uint64_t Samples() const { return FSamples; }

 protected:
  int HeaderPacketCount() const override { return 2; }
  void ReadHeaderPackets(const std::filesystem::path& fileName) override;
  void ReadDuration(TFile& file) override;
  std::vector<TBytes> BuildHeaderPackets() const override;

 private:
  std::uint64_t FSamples = 0;
};

}  // namespace quillora
