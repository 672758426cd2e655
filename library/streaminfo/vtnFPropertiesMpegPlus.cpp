#include "vtnFPropertiesMpegPlus.h"

#include <algorithm>
#include <cstring>

#include "vtnBytes.h"
#include "vtnFPropertiesLossless.h"
#include "vtnFPropertiesMp3.h"
#include "vtnPlatformFile.h"
#include "vtnRounding.h"

namespace quillora {

namespace {

constexpr std::uint32_t kSV7Magic = 0x072B504D;  // "MP+" and stream version 7
// How far into a version-8 stream its header packets are looked for (they
// come first, a few dozen bytes in all).
constexpr std::size_t kSV8Window = 4096;

// A profile number of the stream header (versions 7 and 8 share the scale).
std::int32_t ProfileOfNumber(std::uint32_t number) {
  return number >= 8 && number <= 12 ? static_cast<std::int32_t>(number) - 7 : 0;
}

// The variable-length numbers of version 8: seven bits a byte, the top bit
// set on every byte but the last. False when the bytes run out or the
// number grows past 56 bits.
bool ReadVarInt(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < 8; ++i) {
    if (pos >= size) return false;
    const std::uint8_t b = data[pos++];
    value = value << 7 | (b & 0x7Fu);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

std::u16string TMPEGplus::ChannelMode() const {
  switch (ChannelModeID) {
    case 1: return u"Stereo";
    case 2: return u"Joint Stereo";
    default: return u"Unknown";
  }
}

std::u16string TMPEGplus::Profile() const {
  static const char16_t* const kNames[] = {u"Unknown", u"Thumb", u"Radio", u"Standard", u"Xtreme", u"Insane"};
  return ProfileID >= 0 && ProfileID <= 5 ? kNames[ProfileID] : kNames[0];
}

bool TMPEGplus::ReadVersion8(TFile& file, std::int64_t at, std::int64_t end) {
  std::uint8_t w[kSV8Window];
  file.Seek(at, TSeekOrigin::Begin);
  const std::size_t got =
      file.Read(w, static_cast<std::size_t>(std::clamp<std::int64_t>(end - at, 0, std::int64_t{sizeof w})));
  std::size_t pos = 4;  // after "MPCK"
  std::uint64_t samples = 0, silence = 0;
  bool header = false;
  while (pos + 3 <= got) {
    const std::size_t packet = pos;
    const char k0 = static_cast<char>(w[pos]), k1 = static_cast<char>(w[pos + 1]);
    if (k0 < 'A' || k0 > 'Z' || k1 < 'A' || k1 > 'Z') break;
    pos += 2;
    std::uint64_t size = 0;
    if (!ReadVarInt(w, got, pos, size) || size < pos - packet) break;
    const std::size_t body = pos, end = size > got - packet ? got : packet + static_cast<std::size_t>(size);
    if (k0 == 'S' && k1 == 'H' && end - body >= 7) {
      std::size_t p = body + 4;  // after the CRC
      StreamVersion = w[p++];
      if (!ReadVarInt(w, end, p, samples) || !ReadVarInt(w, end, p, silence) || p + 2 > end) break;
      static const std::int32_t kRates[] = {44100, 48000, 37800, 32000, 0, 0, 0, 0};
      SampleRate = kRates[w[p] >> 5];
      Channels = (w[p + 1] >> 4) + 1;
      header = true;
    } else if (k0 == 'E' && k1 == 'I' && end - body >= 1) {
      ProfileID = ProfileOfNumber(static_cast<std::uint32_t>(w[body] >> 1) / 8);
    } else if ((k0 == 'A' && k1 == 'P') || (k0 == 'S' && k1 == 'E')) {
      break;  // the audio starts: every header packet came before it
    }
    if (size > got - packet) break;
    pos = end;
  }
  if (!header) {
    StreamVersion = 0;
    return true;
  }
  Valid = FileSize > 0 && SampleRate > 0;
  if (!Valid) return true;
  ChannelModeID = 1;
  const std::uint64_t playing = samples > silence ? samples - silence : 0;
  const double seconds = static_cast<double>(playing) / SampleRate;
  Duration = RoundToField(seconds);
  if (seconds > 0)
    BitRate = RoundToField(static_cast<double>(end - at) * 8 / seconds / 1000);
  return true;
}

bool TMPEGplus::ReadFromFile(const std::filesystem::path& fileName) {
  *this = TMPEGplus();
  try {
    TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
    std::uint8_t b[12];
    std::int64_t at = 0, end = 0;
    if (ReadStreamStart(file, b, sizeof b, at, end) != sizeof b) return false;
    FileSize = file.Size();
    if (std::memcmp(b, "MPCK", 4) == 0) return ReadVersion8(file, at, end);

    const std::uint32_t d0 = LE32(b), d1 = LE32(b + 4);
    if (d0 == kSV7Magic) {
      StreamVersion = 7;
    } else {
      switch ((b[1] & 31) >> 1) {
        case 3: StreamVersion = 4; break;
        case 7: StreamVersion = 5; break;
        case 11: StreamVersion = 6; break;
        default: StreamVersion = 0; break;
      }
    }
    Valid = FileSize > 0 && StreamVersion != 0;
    if (!Valid) return true;
    FrameCount = StreamVersion == 4 ? d1 >> 16 : d1;
    FStoredBitRate = StreamVersion == 4 || StreamVersion == 5 ? static_cast<std::uint16_t>(d0 >> 23) : 0;
    if (StreamVersion == 7) {
      ProfileID = b[10] % 16 == 0 ? ProfileOfNumber(b[10] / 16u) : 0;
      ChannelModeID = (b[11] & 127) >= 64 ? 2 : 1;
    } else {
      ChannelModeID = (b[2] & 127) != 0 ? 2 : 1;
    }
    if (FStoredBitRate != 0 || FrameCount == 0)
      BitRate = FStoredBitRate;
    else
      BitRate = RoundToField(static_cast<double>(FileSize - 128) * 8 * 44.1 / FrameCount / 1152);
    Duration = RoundToField(static_cast<double>(FrameCount) * 1152 / 44100);
    Corrupted = FStoredBitRate < 32 || FStoredBitRate > 320;
    return true;
  } catch (...) {
    return false;
  }
}

void ReadMusepackInfo(const std::filesystem::path& fileName, TMpegInfo& info) {
  TMPEGplus mpc;
  // A stream that is no Musepack stream has no properties to show.
  if (!mpc.ReadFromFile(fileName) || !mpc.Valid) return;
  info.InfoReaded = true;
  info.Size = mpc.FileSize;
  info.Bitrate = mpc.BitRate;
  info.PlayTime = mpc.Duration;
  info.Sampling_rate = mpc.StreamVersion == 8 ? mpc.SampleRate : 44100;
  info.Channel_Mode = mpc.Channels == 1 ? TMpegChannelMode::Mono : TMpegChannelMode::Stereo;
  info.Encoder = u"Musepack, profile: " + mpc.Profile();
  info.BitDepth = 16;
  // Version 8 stores no bit rate of its own to check.
  if (mpc.Corrupted && mpc.StreamVersion != 8) info.InfoReaded = false;
}

}  // namespace quillora
