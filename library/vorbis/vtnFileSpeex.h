// Ogg Speex: the 80-byte Speex header packet and a bare Vorbis comment
// packet, on the Ogg page handling of the Ogg Vorbis container.
#pragma once

#include "vtnFileOgg.h"

namespace quillora {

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
