/*
 * Reads the stream properties of a Monkey's Audio file. ReadFromFile clears the object, opens the
 * file for reading and lets ReadHeaders find "MAC " and the version after any leading ID3v2 tag.
 * ReadHeaders then decodes either the old header or the descriptor and the header after it,
 * setting the format fields and TotalSamples. ReadFromFile derives the compression text, Duration
 * and Bitrate from those fields. Any exception while opening or reading makes it return false.
 */
#include "vtnFPropertiesMonkeysAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "vtnBytes.h"
#include "vtnFPropertiesLossless.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

constexpr std::uint32_t kDescriptorSize = 52;
constexpr std::uint32_t kNewHeaderSize = 24;

std::u16string CompressionText(std::int32_t mode) {
  switch (mode) {
    case 0: return u"Unknown";
    case 1000: return u"Fast";
    case 2000: return u"Normal";
    case 3000: return u"High";
    case 4000: return u"Extra High";
    case 5000: return u"Insane";
    case 6000: return u"BrainDead";
    default: return IntToStr(mode);
  }
}

}  // namespace

// False when a header is short or the descriptor is smaller than its own
// fixed part.
bool TMonkey::ReadHeaders(TFile& file) {
  // "MAC ", the version and the old header or the descriptor, in one read.
  std::uint8_t id[6 + 46];
  std::int64_t at = 0, end = 0;
  const std::size_t got = ReadStreamStart(file, id, sizeof id, at, end);
  if (got < 6 || std::memcmp(id, "MAC ", 4) != 0) return false;
  Version = LE16(id + 4);
  char text[16];
  // A version of 3990 prints as "3.99".
  std::snprintf(text, sizeof text, "%4.2f", Version / 1000.0);
  VersionStr = U16(text);

  if (Version < 3980) {
    if (got < 6 + 30) return false;
    const std::uint8_t* h = id + 6;
    CompressionMode = LE16(h);
    FormatFlags = LE16(h + 2);
    Channels = LE16(h + 4);
    SampleRate = ClampToField(LE32(h + 6));
    const std::uint32_t totalFrames = LE32(h + 18), finalFrameBlocks = LE32(h + 22);
    // Flag 8 (24 bits) is tested before flag 1 (8 bits); with neither set, the depth is 16.
    Bits = (FormatFlags & 8) != 0 ? 24 : (FormatFlags & 1) != 0 ? 8 : 16;
    HasSeekElements = (FormatFlags & 4) != 0;
    WavNotStored = (FormatFlags & 16) != 0;
    HasPeakLevel = (FormatFlags & 32) != 0;
    if (HasPeakLevel) {
      PeakLevel = LE32(h + 26);
      // Divides the peak by 2^Bits and halves it: with 16 bits, a peak of 32768 gives 32768 /
      // 65536 / 2 * 100 = 25.
      PeakLevelRatio = PeakLevel / std::ldexp(1.0, Bits) / 2 * 100;
    }
    // Version 3970, 10 frames and 1000 final blocks give 9 * 294912 + 1000 = 2655208 samples.
    std::int64_t blocksPerFrame = 9216;
    if (Version >= 3950)
      blocksPerFrame = 294912;
    else if (Version >= 3900 || (Version >= 3800 && CompressionMode == 4000))
      blocksPerFrame = 73728;
    // A frame count of zero leaves TotalSamples at 0, so the file is not Valid.
    if (totalFrames != 0) TotalSamples = (std::int64_t{totalFrames} - 1) * blocksPerFrame + finalFrameBlocks;
  } else {
    if (got < 6 + 46) return false;
    const std::uint8_t* d = id + 6;
    const std::uint32_t descriptorBytes = LE32(d + 2), headerBytes = LE32(d + 6);
    if (descriptorBytes < kDescriptorSize) return false;
    // The header follows the descriptor, inside the stream.
    if (at + std::int64_t{descriptorBytes} + std::int64_t{std::min(headerBytes, kNewHeaderSize)} > end) return false;
    // ReadStreamStart read 52 bytes from the stream start and left the file after them. That is
    // the descriptor's fixed size, so only the extra descriptor bytes are skipped to reach the
    // header.
    if (descriptorBytes > kDescriptorSize) file.Seek(descriptorBytes - kDescriptorSize, TSeekOrigin::Current);
    std::uint8_t h[kNewHeaderSize] = {};
    // A header shorter than 24 bytes leaves the remaining fields zero: with 20 bytes, SampleRate
    // stays 0.
    const std::size_t want = std::min(headerBytes, kNewHeaderSize);
    if (file.Read(h, want) != want) return false;
    CompressionMode = LE16(h);
    FormatFlags = LE16(h + 2);
    const std::uint32_t blocksPerFrame = LE32(h + 4), finalFrameBlocks = LE32(h + 8), totalFrames = LE32(h + 12);
    Bits = LE16(h + 16);
    Channels = LE16(h + 18);
    SampleRate = ClampToField(LE32(h + 20));
    // Two 32-bit counts multiplied fill 64 unsigned bits; a damaged header
    // can claim more samples than the signed count holds.
    if (totalFrames != 0) {
      const std::uint64_t samples = std::uint64_t{blocksPerFrame} * (totalFrames - 1u) + finalFrameBlocks;
      TotalSamples = static_cast<std::int64_t>(
          std::min<std::uint64_t>(samples, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    }
  }
  return true;
}

bool TMonkey::ReadFromFile(const std::filesystem::path& fileName) {
  *this = TMonkey();
  try {
    TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
    FileSize = file.Size();
    if (!ReadHeaders(file)) return false;
  } catch (...) {
    return false;
  }
  CompressionModeStr = CompressionText(CompressionMode);
  // 2655208 samples at 44100 Hz give about 60 seconds.
  if (SampleRate > 0) Duration = RoundToField(static_cast<double>(TotalSamples) / SampleRate);
  // Uses the whole file size, tags included: 6,000,000 bytes over 60 seconds give 800 kbit/s.
  if (Duration > 0) Bitrate = RoundToField(static_cast<double>(FileSize) * 8 / 1000 / Duration);
  Valid = Bits > 0 && SampleRate > 0 && TotalSamples > 0 && Channels > 0;
  return Valid;
}

}  // namespace quillora
