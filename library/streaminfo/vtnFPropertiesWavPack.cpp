/*
 * Reads WavPack properties from one of two layouts, chosen by the first bytes of the stream. A
 * RIFF start goes to ReadRiff, which takes the format from the "fmt " chunk and then the older
 * header at the start of the "data" chunk. A "wvpk" start goes to ReadVersion4. Both fill the
 * public fields, which ReadFromFile resets first and again on a throw.
 */
#include "vtnFPropertiesWavPack.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "vtnBytes.h"
#include "vtnFPropertiesLossless.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"

namespace quillora {

namespace {

// Indexed by the five-bit rate field of a version-4 block; indexes 15 to 31 fall back to 44100.
constexpr std::int32_t kSampleRates[] = {6000,  8000,  9600,  11025, 12000, 16000, 22050, 24000,
                                         32000, 44100, 48000, 64000, 88200, 96000, 192000};

}  // namespace

// The chunks of a RIFF WAVE file, walked forward only: each step moves past
// the chunk header and its unsigned size (padded to an even length), so a
// size field can neither stall the walk nor turn it back.
bool TWAVPackfile::ReadRiff(TFile& file, std::int64_t at, std::int64_t end, const std::uint8_t* riff) {
  // A RIFF file of another form still returns true, with Valid left false.
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return true;
  const std::int64_t size = end;  // the chunks of the stream, not the tags after it
  std::int64_t pos = at + 12;
  std::uint32_t bytesPerSecond = 0;
  bool fmt = false;
  while (pos + 8 <= size) {
    std::uint8_t h[8];
    file.Seek(pos, TSeekOrigin::Begin);
    if (file.Read(h, 8) != 8) break;
    const std::uint32_t chunkSize = LE32(h + 4);
    // A zero-size chunk ends the walk and keeps what was read so far.
    if (chunkSize == 0) break;
    // No byte of a chunk is read past the stream's end (into the tags).
    const std::int64_t inStream = size - pos - 8;
    if (std::memcmp(h, "fmt ", 4) == 0 && chunkSize >= 16 && inStream >= 16) {
      std::uint8_t f[16];
      if (file.Read(f, 16) != 16) break;
      // FileSize is set only here, so the data branch's bit rate needs a fmt chunk first.
      FileSize = file.Size();
      Valid = true;
      FormatTag = LE16(f);
      Channels = LE16(f + 2);
      SampleRate = ClampToField(LE32(f + 4));
      bytesPerSecond = LE32(f + 8);
      Bits = LE16(f + 14);
      // Bytes per second over 125 is kbit/s: 176,400 gives 1411.
      Bitrate = RoundToField(bytesPerSecond / 125.0);
      fmt = true;
    } else if (std::memcmp(h, "data", 4) == 0 && fmt) {
      std::uint8_t w[36] = {};
      // Reads no more than the stream holds; a data chunk shorter than 36 bytes takes the
      // plain-WAVE branch.
      const std::size_t got = file.Read(w, static_cast<std::size_t>(std::min<std::int64_t>(sizeof w, inStream)));
      if (got == sizeof w && std::memcmp(w, "wvpk", 4) == 0) {
        Valid = true;
        Version = LE16(w + 8);
        const std::uint16_t bits = LE16(w + 10), flags = LE16(w + 12);
        const std::uint32_t samples = LE32(w + 16);
        // Flag bit 0 set means one channel.
        Channels = 2 - (flags & 1);
        if (SampleRate > 0) {
          Duration = RoundToField(static_cast<double>(samples) / SampleRate);
          // The bit rate uses the file size less the value at offset 4 of the header.
          if (Duration > 0)
            Bitrate = RoundToField(8.0 * static_cast<double>(FileSize - LE32(w + 4)) / (Duration * 1000.0));
        }
        // With bits non-zero and flag 1024 clear, Encoder stays empty.
        if (bits == 0)
          Encoder = u" Lossless";
        else if ((flags & 1024) != 0)
          Encoder = (flags & 128) != 0 ? u" Lossless" : u" DualStream";
      } else {
        // Plain audio: bytes over the byte rate, clipped to the stream, so 1,764,000 bytes at
        // 176,400 give 10 s.
        const std::int64_t bytes = std::min<std::int64_t>(chunkSize, inStream);
        if (bytes > 0 && bytesPerSecond > 0)
          Duration = RoundToField(static_cast<double>(bytes) / bytesPerSecond);
      }
      // The walk stops at the first data chunk after fmt; a data chunk before fmt is skipped like
      // any other chunk.
      break;
    }
    // Odd sizes take a pad byte: a 17-byte chunk moves pos on by 26.
    pos += 8 + std::int64_t{chunkSize} + (chunkSize & 1);
  }
  return true;
}

bool TWAVPackfile::ReadVersion4(const std::uint8_t* h) {
  Valid = true;
  Version = LE16(h + 8) >> 8;
  const std::uint32_t samples = LE32(h + 12);
  const std::uint32_t flags = LE32(h + 24);
  Channels = (flags & 4) != 0 ? 1 : 2;
  // The low two flag bits hold bytes per sample less one, so 1 gives 16 bits.
  Bits = static_cast<std::int32_t>((flags & 3) + 1) * 8;
  const std::uint32_t index = (flags >> 23) & 31;
  SampleRate = index < std::size(kSampleRates) ? kSampleRates[index] : 44100;
  Encoder = (flags & 8) != 0 ? u" DualStream" : u" Lossless";
  // All ones: the encoder did not know the length.
  if (samples == 0xFFFFFFFFu) return true;
  const double seconds = static_cast<double>(samples) / SampleRate;
  Duration = RoundToField(seconds);
  if (Duration > 0) Bitrate = RoundToField(static_cast<double>(FileSize) * 8 / seconds / 1000);
  return true;
}

bool TWAVPackfile::ReadFromFile(const std::filesystem::path& fileName) {
  *this = TWAVPackfile();
  try {
    TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
    std::uint8_t h[32];
    std::int64_t at = 0, end = 0;
    const std::size_t got = ReadStreamStart(file, h, sizeof h, at, end);
    // A RIFF start needs only 12 bytes to check "WAVE", while a version-4 block needs all 32.
    if (got >= 12 && std::memcmp(h, "RIFF", 4) == 0) return ReadRiff(file, at, end, h);
    if (got != sizeof h || std::memcmp(h, "wvpk", 4) != 0) return false;
    // Set before ReadVersion4, which divides it by the duration for the bit rate.
    FileSize = file.Size();
    return ReadVersion4(h);
  } catch (...) {
    *this = TWAVPackfile();
    return false;
  }
}

}  // namespace quillora
