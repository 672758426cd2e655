/*
 * Reads the 23-byte OptimFROG header at the stream start into Header and works out every other
 * value from it on demand. ReadFromFile fills Header and FileLength. Each accessor then computes
 * its value from those fields without opening the file again. Valid checks the ranges that the
 * table lookups expect, and Ratio returns 0 unless Valid holds.
 */
#include "vtnFPropertiesOptimFrog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "vtnBytes.h"
#include "vtnFPropertiesLossless.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"
#include "vtnStringsUtils.h"

namespace quillora {

bool TOptimFrog::ReadFromFile(const std::filesystem::path& fileName) {
  *this = TOptimFrog();
  try {
    TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
    FileLength = file.Size();
    std::uint8_t h[23];
    std::int64_t at = 0, end = 0;
    // A short read means the stream is too small for the header, so Header stays zeroed.
    if (ReadStreamStart(file, h, sizeof h, at, end) != sizeof h) return false;
    std::memcpy(Header.ID, h, 4);
    Header.Size = LE32(h + 4);
    Header.Length = LE32(h + 8);
    Header.HiLength = LE16(h + 12);
    Header.SampleType = h[14];
    Header.ChannelMode = h[15];
    Header.SampleRate = static_cast<std::int32_t>(LE32(h + 16));
    Header.EncoderID = LE16(h + 20);
    Header.CompressionID = h[22];
    // Only the ID decides the result; out-of-range fields are left for Valid to catch.
    return std::memcmp(Header.ID, "OFR ", 4) == 0;
  } catch (...) {
    *this = TOptimFrog();
    return false;
  }
}

bool TOptimFrog::Valid() const {
  return std::memcmp(Header.ID, "OFR ", 4) == 0 && Header.SampleRate > 0 && Header.SampleType <= 10 &&
         Header.ChannelMode <= 1 && Header.CompressionID < 80;
}

std::u16string TOptimFrog::Version() const {
  char text[16];
  // Drops the low four bits and counts thousandths from 4.5: EncoderID 0x0130 gives 19, then 4519,
  // printed as "4.519".
  std::snprintf(text, sizeof text, "%5.3f", ((Header.EncoderID >> 4) + 4500) / 1000.0);
  return U16(text);
}

std::u16string TOptimFrog::Compression() const {
  static const char16_t* const kNames[] = {u"fast",  u"normal",  u"high",     u"extra",   u"best",
                                           u"ultra", u"insane", u"highnew", u"extranew", u"bestnew"};
  // Eight IDs share one name, so 16 gives "high"; Valid caps CompressionID below 80, which keeps
  // the index within the ten names.
  const unsigned index = Header.CompressionID / 8u;
  return index < std::size(kNames) ? kNames[index] : u"";
}

std::int8_t TOptimFrog::Bits() const {
  static const std::int8_t kBits[] = {8, 8, 16, 16, 24, 24, 32, 32, -32, -32, -32};
  return Header.SampleType < std::size(kBits) ? kBits[Header.SampleType] : 0;
}

std::u16string TOptimFrog::ChannelMode() const {
  return Header.ChannelMode == 0 ? u"Mono" : Header.ChannelMode == 1 ? u"Stereo" : u"";
}

std::int64_t TOptimFrog::Samples() const {
  // The 48-bit count covers all channels; shifting by ChannelMode halves it for stereo, so
  // 2,000,000 becomes 1,000,000 per channel.
  const std::uint64_t all = std::uint64_t{Header.HiLength} << 32 | Header.Length;
  return static_cast<std::int64_t>(all >> (Header.ChannelMode & 63));
}

std::int32_t TOptimFrog::Duration() const {
  if (Header.SampleRate <= 0) return 0;
  return RoundToField(static_cast<double>(Samples()) / Header.SampleRate);
}

std::int32_t TOptimFrog::Ratio() const {
  if (!Valid()) return 0;
  const double uncompressed =
      static_cast<double>(Samples()) * (Header.ChannelMode + 1) * std::abs(Bits()) / 8 + 44;
  // 1,000,000 stereo 16-bit samples give 4,000,044 bytes, so a 2,000,022-byte file rates 50.
  return RoundToField(static_cast<double>(FileLength) / uncompressed * 100);
}

}  // namespace quillora
