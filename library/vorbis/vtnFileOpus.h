// Ogg Opus: the OpusHead identification packet and the OpusTags comment
// packet, on the Ogg page handling of the Ogg Vorbis container.
#pragma once

#include "vtnFileOgg.h"

namespace quillora {

// The front's routines of Opus files (vtnFormatRoutines.h).
bool LoadOpusTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveOpusTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveOpusTags(const std::filesystem::path& fileName);

class TOpusFile final : public TOggCommentFile {
 public:
  int ChannelCount() const { return FChannelCount; }
  // Binary data after the comment list that is to be kept (its first byte
  // has the lowest bit set); empty otherwise.
  const TBytes& KeptExtraData() const { return FExtraData; }

 protected:
  int HeaderPacketCount() const override { return 2; }
  void ReadHeaderPackets(const std::filesystem::path& fileName) override;
  void ReadDuration(TFile& file) override;
  std::vector<TBytes> BuildHeaderPackets() const override;

 private:
  int FChannelCount = 0;
  TBytes FExtraData;
};

}  // namespace quillora
