/*
 * Reads the 22-byte "TTA1" header at the stream start and derives the duration and bit rate from
 * its sample rate and sample count.
 */
#include "vtnFPropertiesTrueAudio.h"

#include <cstring>

#include "vtnBytes.h"
#include "vtnFPropertiesLossless.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"

namespace quillora {

bool TTTAfile::ReadFromFile(const std::filesystem::path& fileName) {
  *this = TTTAfile();
  try {
    TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
    std::uint8_t h[22];
    std::int64_t at = 0, end = 0;
    if (ReadStreamStart(file, h, sizeof h, at, end) != sizeof h || std::memcmp(h, "TTA1", 4) != 0) return false;
    const std::uint32_t rate = LE32(h + 10), length = LE32(h + 14);
    // A zero rate would divide by zero below, so the file is rejected before any field is set.
    if (rate == 0) return false;
    FileSize = file.Size();
    Valid = true;
    AudioFormat = LE16(h + 4);
    Channels = LE16(h + 6);
    BitDepth = LE16(h + 8);
    SampleRate = ClampToField(rate);
    const double seconds = static_cast<double>(length) / rate;
    // The bit rate counts the whole file: 10,000,000 bytes over 4,410,000 samples at 44100 Hz is
    // 100 s, giving 800 kbit/s.
    Duration = RoundToField(seconds);
    // A stream of no samples has no bit rate.
    if (length > 0) Bitrate = RoundToField(static_cast<double>(FileSize) * 8 / seconds / 1000);
    return true;
  } catch (...) {
    *this = TTTAfile();
    return false;
  }
}

}  // namespace quillora
