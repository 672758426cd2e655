// The stream readers of the APEv2 group on small headers built from the
// published layouts (Musepack 7 and 8, WavPack 3 and 4, OptimFROG integer
// and float, TTA, Monkey's Audio old and new headers), what the front makes
// of them, and the real samples.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "TestSupport.h"
#include "vtnBytes.h"
#include "vtnFPropertiesMonkeysAudio.h"
#include "vtnFPropertiesMp3.h"
#include "vtnFPropertiesMpegPlus.h"
#include "vtnFPropertiesOptimFrog.h"
#include "vtnFPropertiesTrueAudio.h"
#include "vtnFPropertiesWavPack.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagData.h"

using namespace quillora;
using namespace quillora::test;

namespace {

// Byte i is 0x33 + 5 * i, wrapping at 256, so the filler starts 0x33, 0x38, 0x3D and is never a
// run of zeros.
TBytes Fill(std::size_t n) {
  TBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x33 + i * 5);
  return b;
}

TBytes Join(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A leading ID3v2 tag of `size` bytes in all.
TBytes Id3v2(std::size_t size) {
  // The header is ID3, version 3.0 and zero flags, padded to 10 bytes; the body is filled with
  // zeros.
  TBytes t = Bytes("ID3");
  t.push_back(3);
  t.push_back(0);
  t.push_back(0);
  t.resize(10);
  // The stored size excludes the 10-byte header and is sync-safe: for size 1000 it records 990,
  // spread over 7 bits per byte.
  PutSyncSafe32(t.data() + 6, static_cast<std::uint32_t>(size - 10));
  t.resize(size, 0);
  return t;
}

fs::path Write(const TempDir& dir, const std::string& name, const TBytes& bytes) {
  fs::path p = dir / name;
  WriteBytes(p, bytes);
  return p;
}

TFileProperties FrontProperties(const fs::path& name) {
  TFileTagData d;
  // The load result is ignored, so an unreadable stream simply leaves default properties, such as
  // an empty encoder.
  LoadTagsFromFile(d, name, nullptr, true);
  return d.FileProperties;
}

// ---- headers ----------------------------------------------------------------

TBytes Sv7(std::uint32_t frames, std::uint8_t b10, std::uint8_t b11) {
  // A 12-byte header: MP+, version 7 at offset 3, the frame count at offsets 4 to 7, two zero
  // bytes, then b10 and b11 at offsets 10 and 11.
  TBytes h = Bytes("MP+");
  h.push_back(7);
  AppendLE(h, frames, 4);
  h.push_back(0);
  h.push_back(0);
  h.push_back(b10);
  h.push_back(b11);
  return h;
}

// Big-endian groups of 7 bits, with 0x80 set on every byte but the last: 300 is written as 0x82
// 0x2C.
void AppendVarInt(TBytes& b, std::uint64_t v) {
  std::uint8_t tmp[10];
  int n = 0;
  do {
    tmp[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n-- > 0) b.push_back(static_cast<std::uint8_t>(tmp[n] | (n > 0 ? 0x80 : 0)));
}

TBytes Packet(const char* key, const TBytes& body) {
  TBytes p = Bytes(key);
  // The size counts the key and itself; one byte is enough here.
  p.push_back(static_cast<std::uint8_t>(body.size() + 3));
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Version 8: stream header and encoder information, then an audio packet.
TBytes Sv8(std::uint64_t samples, std::uint64_t silence, int rateIndex, int channels, std::uint8_t profileByte) {
  // Four zero bytes, then the stream version 8, followed by the var-int counts.
  TBytes sh = {0, 0, 0, 0, 8};
  AppendVarInt(sh, samples);
  AppendVarInt(sh, silence);
  // The rate index fills the top three bits; the cases map index 0 to 44100, 1 to 48000 and 3 to
  // 32000. The next byte holds channels minus 1 in its high nibble.
  sh.push_back(static_cast<std::uint8_t>(rateIndex << 5 | 27));
  sh.push_back(static_cast<std::uint8_t>((channels - 1) << 4 | 0x0B));
  // The file starts with MPCK; the EI packet carries the profile byte first, and the AP packet is
  // 40 bytes of filler.
  return Join({Bytes("MPCK"), Packet("SH", sh), Packet("EI", {profileByte, 1, 30, 1}), Packet("AP", Fill(40))});
}

TBytes WavPack4(std::uint32_t samples, std::uint32_t flags, std::uint16_t version = 0x410) {
  // A 32-byte block header: wvpk, block size 1000, the version, two zero bytes, the sample count,
  // a zero, the sample count again, the flags and a final zero.
  TBytes h = Bytes("wvpk");
  AppendLE(h, 1000, 4);
  AppendLE(h, version, 2);
  h.push_back(0);
  h.push_back(0);
  AppendLE(h, samples, 4);
  AppendLE(h, 0, 4);
  AppendLE(h, samples, 4);
  AppendLE(h, flags, 4);
  AppendLE(h, 0, 4);
  return h;
}

TBytes Chunk(const char* id, const TBytes& content, std::int64_t sizeField = -1) {
  TBytes c = Bytes(id);
  // The size field is the content size unless sizeField overrides it, which lets a test write an
  // impossible size.
  AppendLE(c, sizeField < 0 ? content.size() : static_cast<std::uint64_t>(sizeField), 4);
  c.insert(c.end(), content.begin(), content.end());
  // Odd content gets a pad byte that the size field does not count, so the next chunk starts on an
  // even offset.
  if (content.size() % 2 != 0) c.push_back(0);
  return c;
}

TBytes PcmFmt(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  TBytes f;
  AppendLE(f, 1, 2);
  AppendLE(f, channels, 2);
  AppendLE(f, rate, 4);
  // Byte rate and block align come from the other fields: 2 channels at 44100 Hz and 16 bits give
  // 176400 bytes per second and an align of 4.
  AppendLE(f, rate * channels * bits / 8, 4);
  AppendLE(f, channels * bits / 8, 2);
  AppendLE(f, bits, 2);
  return f;
}

TBytes Riff(std::initializer_list<TBytes> chunks) {
  TBytes body = Bytes("WAVE");
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  TBytes f = Bytes("RIFF");
  // The RIFF size counts WAVE and the chunks, but not the 8-byte RIFF header itself.
  AppendLE(f, body.size(), 4);
  return Join({f, body});
}

// WavPack 3: the 36-byte header at the start of the data chunk.
TBytes WavPack3(std::uint16_t version, std::uint16_t bits, std::uint16_t flags, std::uint32_t samples) {
  // The fields are followed by zeros up to the 36-byte header size.
  TBytes h = Bytes("wvpk");
  AppendLE(h, 5000, 4);
  AppendLE(h, version, 2);
  AppendLE(h, bits, 2);
  AppendLE(h, flags, 2);
  AppendLE(h, 0, 2);
  AppendLE(h, samples, 4);
  h.resize(36, 0);
  return h;
}

TBytes Ofr(std::uint64_t samplesAllChannels, std::uint8_t sampleType, std::uint8_t channelMode, std::uint32_t rate,
           std::uint16_t encoderId, std::uint8_t compression) {
  TBytes h = Bytes("OFR ");
  // 15 is the byte count of the fields that follow: 4 + 2 + 1 + 1 + 4 + 2 + 1.
  AppendLE(h, 15, 4);
  // The sample count is 48 bits, split into its low 32 and high 16 bits.
  AppendLE(h, samplesAllChannels & 0xFFFFFFFFu, 4);
  AppendLE(h, samplesAllChannels >> 32, 2);
  h.push_back(sampleType);
  h.push_back(channelMode);
  AppendLE(h, rate, 4);
  AppendLE(h, encoderId, 2);
  h.push_back(compression);
  return h;
}

TBytes Tta(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate, std::uint32_t length) {
  // A 22-byte header: TTA1, format 1, channels, bits, rate, length in samples and a zero word.
  TBytes h = Bytes("TTA1");
  AppendLE(h, 1, 2);
  AppendLE(h, channels, 2);
  AppendLE(h, bits, 2);
  AppendLE(h, rate, 4);
  AppendLE(h, length, 4);
  AppendLE(h, 0, 4);
  return h;
}

// Version 3980 and later: descriptor (of descriptorBytes) and header.
TBytes MacNew(std::uint16_t version, std::uint32_t descriptorBytes, std::uint32_t blocksPerFrame,
              std::uint32_t finalBlocks, std::uint32_t frames, std::uint16_t bits, std::uint16_t channels,
              std::uint32_t rate) {
  // MAC , the version and padding, the descriptor size and a header size of 24, with zeros up to
  // the 52-byte fixed part of the descriptor.
  TBytes h = Bytes("MAC ");
  AppendLE(h, version, 2);
  AppendLE(h, 0, 2);  // padding
  AppendLE(h, descriptorBytes, 4);
  AppendLE(h, 24, 4);  // header bytes
  h.resize(52, 0);     // seek table, header data, frame data, terminating sizes, MD5
  // A larger descriptor is padded with 0xEE, so the header only lines up if the reader skips by
  // the stored descriptor size. A smaller stored size leaves the header at offset 52 anyway.
  if (descriptorBytes > 52) h.resize(descriptorBytes, 0xEE);
  // The 24-byte header: compression 2000, zero flags, blocks per frame, final blocks, frames,
  // bits, channels, rate.
  AppendLE(h, 2000, 2);
  AppendLE(h, 0, 2);
  AppendLE(h, blocksPerFrame, 4);
  AppendLE(h, finalBlocks, 4);
  AppendLE(h, frames, 4);
  AppendLE(h, bits, 2);
  AppendLE(h, channels, 2);
  AppendLE(h, rate, 4);
  return h;
}

// Before version 3980: the 30-byte header right after the version.
TBytes MacOld(std::uint16_t version, std::uint16_t compression, std::uint16_t flags, std::uint16_t channels,
              std::uint32_t rate, std::uint32_t frames, std::uint32_t finalBlocks, std::uint32_t peak) {
  // After the version come 30 bytes: compression, flags, channels, rate, then 44 and 0, frames,
  // final blocks and peak.
  TBytes h = Bytes("MAC ");
  AppendLE(h, version, 2);
  AppendLE(h, compression, 2);
  AppendLE(h, flags, 2);
  AppendLE(h, channels, 2);
  AppendLE(h, rate, 4);
  AppendLE(h, 44, 4);
  AppendLE(h, 0, 4);
  AppendLE(h, frames, 4);
  AppendLE(h, finalBlocks, 4);
  AppendLE(h, peak, 4);
  return h;
}

}  // namespace

// ---- Musepack ---------------------------------------------------------------

TEST(MusepackReader, Version7HeaderProfileAndChannelMode) {
  TempDir dir;
  struct Case {
    std::uint8_t B10, B11;
    const char16_t* Profile;
    const char16_t* Mode;
  } cases[] = {{128, 0, u"Thumb", u"Stereo"},    {144, 64, u"Radio", u"Joint Stereo"},
               {160, 0, u"Standard", u"Stereo"}, {176, 200, u"Xtreme", u"Joint Stereo"},
               {192, 0, u"Insane", u"Stereo"},   {161, 0, u"Unknown", u"Stereo"}};
  for (const auto& c : cases) {
    // Each case rewrites the same file: a 12-byte header plus 5000 filler bytes, 5012 bytes in
    // all. Byte 10 picks the profile (161 falls outside the named values); byte 11 set to 64 or
    // 200 reads as Joint Stereo, 0 as Stereo.
    const auto name = Write(dir, "a.mpc", Join({Sv7(1000, c.B10, c.B11), Fill(5000)}));
    TMPEGplus mpc;
    ASSERT_TRUE(mpc.ReadFromFile(name));
    EXPECT_TRUE(mpc.Valid);
    EXPECT_EQ(mpc.StreamVersion, 7);
    EXPECT_EQ(mpc.FrameCount, 1000u);
    EXPECT_EQ(mpc.Profile(), c.Profile);
    EXPECT_EQ(mpc.ChannelMode(), c.Mode);
    EXPECT_EQ(mpc.Duration, 26);  // 1000 * 1152 / 44100 = 26.12
    // (5012 - 128) * 8 * 44.1 / 1000 / 1152 = 1.496
    EXPECT_EQ(mpc.BitRate, 1);
    EXPECT_TRUE(mpc.Corrupted);  // the stored bit rate of version 7 is 0
  }
  TMpegInfo info;
  // The file left from the last case reads as not loaded, yet it still reports a rate of 44100 and
  // a depth of 16.
  ReadMusepackInfo(dir / "a.mpc", info);
  EXPECT_FALSE(info.InfoReaded);  // corrupted
  EXPECT_EQ(info.Sampling_rate, 44100);
  EXPECT_EQ(info.BitDepth, 16);
}

TEST(MusepackReader, OlderVersionsTakeTheStoredBitRate) {
  TempDir dir;
  // Version 5: (B1 and 31) shr 1 = 7; stored bit rate in the top 9 bits of D0.
  TBytes h(12, 0);
  // The stored bit rate of 128 fills the top 9 bits; byte 1 holds 14, which the note above reduces
  // to 7.
  const std::uint32_t d0 = (128u << 23) | (14u << 8);
  PutLE(h.data(), d0, 4);
  PutLE(h.data() + 4, 441, 4);
  const auto name = Write(dir, "a.mp+", Join({h, Fill(200)}));
  TMPEGplus mpc;
  ASSERT_TRUE(mpc.ReadFromFile(name));
  EXPECT_EQ(mpc.StreamVersion, 5);
  // The stored 128 is taken over a rate worked out from the file size, and the stream is not
  // marked corrupted.
  EXPECT_EQ(mpc.BitRate, 128);
  EXPECT_EQ(mpc.Duration, 12);  // 441 * 1152 / 44100 = 11.52
  EXPECT_FALSE(mpc.Corrupted);
  const TFileProperties p = FrontProperties(name);
  EXPECT_EQ(p.Bitrate, 128);
  EXPECT_EQ(p.Encoder, u"Musepack, profile: Unknown");
  EXPECT_EQ(p.Channels, u"stereo");
}

TEST(MusepackReader, Version8PacketsGiveRateChannelsProfileAndLength) {
  TempDir dir;
  struct Case {
    int RateIndex, Channels;
    std::uint8_t ProfileByte;
    std::int32_t Rate;
    const char16_t* Profile;
    const char16_t* FrontChannels;
  } cases[] = {{0, 2, 10 * 16, 44100, u"Standard", u"stereo"},
               {1, 1, 12 * 16, 48000, u"Insane", u"mono"},
               {3, 2, 7 * 16, 32000, u"Unknown", u"stereo"}};
  for (const auto& c : cases) {
    // The leading 1000-byte ID3v2 tag must be skipped. The sample count minus 100 of silence is
    // exactly ten seconds: 441100 - 100 = 441000, and 441000 / 44100 = 10.
    const auto name = Write(dir, "a.mpc", Join({Id3v2(1000), Sv8(c.Rate * 10 + 100, 100, c.RateIndex, c.Channels, c.ProfileByte)}));
    TMPEGplus mpc;
    ASSERT_TRUE(mpc.ReadFromFile(name));
    EXPECT_TRUE(mpc.Valid);
    EXPECT_EQ(mpc.StreamVersion, 8);
    EXPECT_EQ(mpc.SampleRate, c.Rate);
    EXPECT_EQ(mpc.Channels, c.Channels);
    EXPECT_EQ(mpc.Duration, 10);
    const TFileProperties p = FrontProperties(name);
    EXPECT_EQ(p.Samplerate, c.Rate);
    EXPECT_EQ(p.Duration, 10);
    EXPECT_EQ(p.Encoder, std::u16string(u"Musepack, profile: ") + c.Profile);
    EXPECT_EQ(p.Channels, c.FrontChannels);
    EXPECT_EQ(p.BitDepth, 16);
  }
  // Packets that run past the window or carry a bad key stop the walk.
  const auto bad = Write(dir, "b.mpc", Join({Bytes("MPCK"), Bytes("S\x01\x05"), Fill(20)}));
  TMPEGplus mpc;
  // ReadFromFile still succeeds; only Valid reports the failed packet walk.
  ASSERT_TRUE(mpc.ReadFromFile(bad));
  EXPECT_FALSE(mpc.Valid);
}

// ---- WavPack ----------------------------------------------------------------

TEST(WavPackReader, Version4BlockHeader) {
  TempDir dir;
  struct Case {
    std::uint32_t Flags;
    int Channels, Bits, Rate;
    const char16_t* Encoder;
  } cases[] = {
      {1 | (9u << 23), 2, 16, 44100, u" Lossless"},
      {1 | 4 | (9u << 23), 1, 16, 44100, u" Lossless"},
      {2 | (9u << 23), 2, 24, 44100, u" Lossless"},
      {3 | 0x80 | (10u << 23), 2, 32, 48000, u" Lossless"},  // float
      {1 | 8 | (9u << 23), 2, 16, 44100, u" DualStream"},    // hybrid
      {1 | (15u << 23), 2, 16, 44100, u" Lossless"},         // custom rate index
  };
  for (const auto& c : cases) {
    // rate * 10 samples give exactly ten seconds.
    const std::uint32_t samples = static_cast<std::uint32_t>(c.Rate) * 10;
    const auto name = Write(dir, "a.wv", Join({Id3v2(1000), WavPack4(samples, c.Flags), Fill(2000)}));
    TWAVPackfile wv;
    ASSERT_TRUE(wv.ReadFromFile(name));
    EXPECT_TRUE(wv.Valid);
    EXPECT_EQ(wv.Version, 4);
    EXPECT_EQ(wv.Channels, c.Channels);
    EXPECT_EQ(wv.Bits, c.Bits);
    EXPECT_EQ(wv.SampleRate, c.Rate);
    EXPECT_EQ(wv.Duration, 10);
    // The size is 1000 + 32 + 2000 = 3032 bytes; 3032 * 8 / 1000 / 10 = 2.4, read as 2.
    EXPECT_EQ(wv.Bitrate, 2);  // 3032 bytes over 10 s
    EXPECT_EQ(wv.Encoder, c.Encoder);
    const TFileProperties p = FrontProperties(name);
    EXPECT_EQ(p.Encoder, std::u16string(u"WAV Pack 4") + c.Encoder);
    EXPECT_EQ(p.Channels, c.Channels == 1 ? u"mono" : u"stereo");
    EXPECT_EQ(p.BitDepth, c.Bits);
  }
}

TEST(WavPackReader, AStreamOfUnknownOrZeroLengthHasNoDurationOrBitRate) {
  TempDir dir;
  // A count of 0 and the all-ones count give no duration; 100 samples at 44100 Hz is under a
  // second, so its duration is 0 too, and the bit rate is 0 in every case.
  for (std::uint32_t samples : {0u, 0xFFFFFFFFu, 100u}) {
    const auto name = Write(dir, "a.wv", Join({WavPack4(samples, 1 | (9u << 23)), Fill(200)}));
    TWAVPackfile wv;
    ASSERT_TRUE(wv.ReadFromFile(name));
    EXPECT_EQ(wv.Duration, 0);
    EXPECT_EQ(wv.Bitrate, 0);
    const TFileProperties p = FrontProperties(name);
    EXPECT_EQ(p.Duration, 0);
    EXPECT_EQ(p.Bitrate, 0);
  }
}

TEST(WavPackReader, Version3InsideRiffAndPlainPcm) {
  TempDir dir;
  // An odd-sized chunk before fmt: the walk keeps the even alignment.
  const TBytes v3 = Riff({Chunk("junk", Fill(5)), Chunk("fmt ", PcmFmt(2, 44100, 16)),
                          Chunk("data", Join({WavPack3(3, 0, 1, 441000), Fill(100)}))});
  const auto name = Write(dir, "a.wv", v3);
  TWAVPackfile wv;
  ASSERT_TRUE(wv.ReadFromFile(name));
  EXPECT_TRUE(wv.Valid);
  EXPECT_EQ(wv.Version, 3);
  EXPECT_EQ(wv.Channels, 1);  // flags bit 0: mono
  EXPECT_EQ(wv.SampleRate, 44100);
  EXPECT_EQ(wv.Duration, 10);
  EXPECT_EQ(wv.Encoder, u" Lossless");
  EXPECT_EQ(FrontProperties(name).Encoder, u"WAV Pack 3 Lossless");

  // Plain PCM reads as version 0: 32000 bytes at 8000 Hz, mono, 16 bits (16000 bytes per second)
  // give 2 seconds and 8000 * 16 = 128 kbit/s.
  const auto pcm = Write(dir, "b.wv", Riff({Chunk("fmt ", PcmFmt(1, 8000, 16)), Chunk("data", Fill(32000))}));
  ASSERT_TRUE(wv.ReadFromFile(pcm));
  EXPECT_TRUE(wv.Valid);
  EXPECT_EQ(wv.Version, 0);
  EXPECT_EQ(wv.Duration, 2);
  EXPECT_EQ(wv.Bitrate, 128);
}

TEST(WavPackReader, TheRiffWalkOnlyMovesForward) {
  TempDir dir;
  // Sizes that would wrap a signed walk backwards or past the end.
  for (std::uint32_t size : {0xFFFFFFF8u, 0xFFFFFFFFu, 0x80000000u}) {
    const TBytes f = Riff({Chunk("fmt ", PcmFmt(2, 44100, 16)), Chunk("junk", Fill(16), size),
                           Chunk("data", Fill(64))});
    const auto name = Write(dir, "a.wv", f);
    TWAVPackfile wv;
    // The read still succeeds; only the stream data stays unread.
    EXPECT_TRUE(wv.ReadFromFile(name));
    EXPECT_EQ(wv.Duration, 0);  // the data chunk lies behind the impossible one
  }
}

// ---- OptimFROG --------------------------------------------------------------

TEST(OptimFrogReader, IntegerAndFloatHeaders) {
  TempDir dir;
  struct Case {
    std::uint8_t SampleType, ChannelMode;
    int Bits, FrontBits;
    const char16_t* Channels;
  } cases[] = {{2, 1, 16, 16, u"Stereo"}, {4, 0, 24, 24, u"Mono"}, {8, 1, -32, 32, u"Stereo"}, {10, 0, -32, 32, u"Mono"}};
  // Sample types 2 and 4 are integer at 16 and 24 bits; 8 and 10 are float, which the reader
  // reports as -32 and the front as 32.
  for (const auto& c : cases) {
    const std::uint64_t perChannel = 441000;
    // Shifting by the channel mode doubles the total for stereo, so there are 441000 samples per
    // channel either way. Encoder id 0x0130 and compression 40 are expected to read as 4.519 and
    // ultra.
    const auto name = Write(dir, "a.ofr", Join({Id3v2(1000), Ofr(perChannel << c.ChannelMode, c.SampleType,
                                                                  c.ChannelMode, 44100, 0x0130, 40), Fill(20000)}));
    TOptimFrog ofr;
    ASSERT_TRUE(ofr.ReadFromFile(name));
    EXPECT_TRUE(ofr.Valid());
    EXPECT_EQ(ofr.Version(), u"4.519");
    EXPECT_EQ(ofr.Compression(), u"ultra");
    EXPECT_EQ(ofr.Bits(), c.Bits);
    EXPECT_EQ(ofr.Samples(), 441000);
    EXPECT_EQ(ofr.Duration(), 10);
    EXPECT_GT(ofr.Ratio(), 0);
    const TFileProperties p = FrontProperties(name);
    EXPECT_EQ(p.Encoder, u"Optim Frog 4.519");
    EXPECT_EQ(p.Channels, c.Channels);
    EXPECT_EQ(p.BitDepth, c.FrontBits);
    EXPECT_EQ(p.Duration, 10);
    // The size is 1000 + 23 + 20000 = 21023 bytes; 21023 * 8 / 1000 / 10 = 16.8, read as 16.
    EXPECT_EQ(p.Bitrate, 16);  // 21023 bytes * 8 / 1000 / 10
  }
  const auto dual = Write(dir, "a.ofs", Join({Ofr(88200, 2, 1, 44100, 0x0130, 0), Fill(200)}));
  // This .ofs file with compression 0 gets DualStream appended to the encoder.
  EXPECT_EQ(FrontProperties(dual).Encoder, u"Optim Frog 4.519 DualStream");
}

TEST(OptimFrogReader, InvalidHeadersAndAZeroDuration) {
  TempDir dir;
  struct Case {
    TBytes Header;
    bool Valid;
  } cases[] = {
      {Ofr(88200, 2, 1, 44100, 0x0130, 80), false},  // compression 80
      {Ofr(88200, 11, 1, 44100, 0x0130, 0), false},  // sample type
      {Ofr(88200, 2, 2, 44100, 0x0130, 0), false},   // channel mode
      {Ofr(88200, 2, 1, 0, 0x0130, 0), false},       // sample rate
      {Ofr(0, 2, 1, 44100, 0x0130, 0), true},        // no samples: duration and bit rate 0
  };
  for (const auto& c : cases) {
    const auto name = Write(dir, "a.ofr", Join({c.Header, Fill(200)}));
    TOptimFrog ofr;
    ASSERT_TRUE(ofr.ReadFromFile(name));
    EXPECT_EQ(ofr.Valid(), c.Valid);
    const TFileProperties p = FrontProperties(name);
    // The front gives no duration or bit rate for any case, and leaves the encoder empty only for
    // the invalid headers.
    EXPECT_EQ(p.Duration, 0);
    EXPECT_EQ(p.Bitrate, 0);
    EXPECT_EQ(p.Encoder.empty(), !c.Valid);
  }
}

// ---- TTA ----------------------------------------------------------------------

TEST(TrueAudioReader, HeaderAndAStreamWithoutSamples) {
  TempDir dir;
  const auto name = Write(dir, "a.tta", Join({Id3v2(1000), Tta(2, 24, 96000, 960000), Fill(10000)}));
  TTTAfile tta;
  ASSERT_TRUE(tta.ReadFromFile(name));
  EXPECT_TRUE(tta.Valid);
  EXPECT_EQ(tta.Channels, 2);
  EXPECT_EQ(tta.BitDepth, 24);
  EXPECT_EQ(tta.SampleRate, 96000);
  EXPECT_EQ(tta.Duration, 10);
  // The size is 1000 + 22 + 10000 = 11022 bytes; 11022 * 8 / 1000 / 10 = 8.8, read as 9.
  EXPECT_EQ(tta.Bitrate, 9);  // 11022 bytes over 10 s
  const TFileProperties p = FrontProperties(name);
  EXPECT_EQ(p.Encoder, u"True Audio");
  EXPECT_EQ(p.Channels, u"stereo");
  EXPECT_EQ(p.BitDepth, 24);

  const auto empty = Write(dir, "b.tta", Join({Tta(1, 16, 44100, 0), Fill(100)}));
  ASSERT_TRUE(tta.ReadFromFile(empty));
  EXPECT_EQ(tta.Duration, 0);
  EXPECT_EQ(tta.Bitrate, 0);
  const auto noRate = Write(dir, "c.tta", Join({Tta(1, 16, 0, 1000), Fill(100)}));
  // A zero sample rate makes the read fail, and the front then shows no encoder.
  EXPECT_FALSE(tta.ReadFromFile(noRate));
  EXPECT_TRUE(FrontProperties(noRate).Encoder.empty());
}

// ---- Monkey's Audio ----------------------------------------------------------

TEST(MonkeysAudioReader, NewHeaderAfterTheDescriptor) {
  TempDir dir;
  for (std::uint32_t descriptor : {52u, 60u}) {
    const auto name =
        Write(dir, "a.ape", Join({Id3v2(1000), MacNew(3990, descriptor, 73728, 1000, 10, 16, 2, 44100), Fill(3000)}));
    TMonkey mac;
    ASSERT_TRUE(mac.ReadFromFile(name));
    EXPECT_EQ(mac.VersionStr, u"3.99");
    // (frames - 1) * blocks per frame + final blocks = 9 * 73728 + 1000 = 664552, and 664552 /
    // 44100 = 15.07 s, read as 15.
    EXPECT_EQ(mac.TotalSamples, 664552);
    EXPECT_EQ(mac.Duration, 15);
    EXPECT_EQ(mac.Bits, 16);
    EXPECT_EQ(mac.CompressionModeStr, u"Normal");
    const TFileProperties p = FrontProperties(name);
    EXPECT_EQ(p.Encoder, u"Monkey's Audio 3.99");
    EXPECT_EQ(p.Channels, u"stereo");
    EXPECT_EQ(p.Duration, 15);
    EXPECT_EQ(p.Samplerate, 44100);
  }
}

// The two 32-bit counts of the new header multiply past the signed 64-bit
// sample count (found by fuzz_ape): the count is clamped, the duration fills
// its field, the counts that fit stay exact.
TEST(MonkeysAudioReader, HugeFrameCountsAreClampedNotOverflowed) {
  TempDir dir;
  struct TCase {
    std::uint32_t BlocksPerFrame, FinalBlocks, Frames;
    std::int64_t Samples;
  };
  for (const TCase& c : {TCase{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, std::numeric_limits<std::int64_t>::max()},
                         TCase{0xFCF9F9ECu, 7, 0xE8F7D8EEu, std::numeric_limits<std::int64_t>::max()},
                         TCase{0xFFFFFFFFu, 5, 2, 4294967300}}) {
    SCOPED_TRACE(c.Frames);
    const auto name =
        Write(dir, "a.ape", Join({MacNew(3990, 52, c.BlocksPerFrame, c.FinalBlocks, c.Frames, 16, 2, 44100), Fill(300)}));
    TMonkey mac;
    ASSERT_TRUE(mac.ReadFromFile(name));
    EXPECT_EQ(mac.TotalSamples, c.Samples);
    // The duration must stay positive rather than wrap to a negative value.
    EXPECT_GT(mac.Duration, 0);
    EXPECT_GT(FrontProperties(name).Duration, 0);
  }
}

TEST(MonkeysAudioReader, ADescriptorSmallerThanItsFixedPartIsInvalid) {
  TempDir dir;
  for (std::uint32_t descriptor : {0u, 32u, 51u}) {
    const auto name = Write(dir, "a.ape", Join({MacNew(3990, descriptor, 73728, 1000, 10, 16, 2, 44100), Fill(300)}));
    TMonkey mac;
    // A stored descriptor size below the 52-byte fixed part is rejected, even though a usable
    // header sits at offset 52.
    EXPECT_FALSE(mac.ReadFromFile(name));
    EXPECT_FALSE(mac.Valid);
    EXPECT_TRUE(FrontProperties(name).Encoder.empty());
  }
}

TEST(MonkeysAudioReader, OldHeadersAndTheirBlocksPerFrame) {
  TempDir dir;
  struct Case {
    std::uint16_t Version, Compression, Flags;
    std::int64_t Samples;
    int Bits;
    const char16_t* Mode;
  } cases[] = {
      {3970, 2000, 0, 294912LL * 2 + 500, 16, u"Normal"},
      {3900, 1000, 1, 73728LL * 2 + 500, 8, u"Fast"},
      {3800, 4000, 8, 73728LL * 2 + 500, 24, u"Extra High"},
      {3800, 3000, 0, 9216LL * 2 + 500, 16, u"High"},
      {3800, 2500, 0, 9216LL * 2 + 500, 16, u"2500"},
  };
  for (const auto& c : cases) {
    // Three frames with 500 final blocks give 2 * blocks per frame + 500 samples. In these cases
    // blocks per frame depend on version and compression: 294912 for 3970, 73728 for 3900 or for
    // 3800 at 4000, and 9216 for 3800 below that. Flag 1 gives 8 bits, 8 gives 24, and 0 gives 16;
    // an unnamed compression level shows as its number.
    const auto name = Write(dir, "a.ape", Join({MacOld(c.Version, c.Compression, c.Flags, 1, 8000, 3, 500, 0), Fill(100)}));
    TMonkey mac;
    ASSERT_TRUE(mac.ReadFromFile(name)) << c.Version;
    EXPECT_EQ(mac.TotalSamples, c.Samples) << c.Version;
    EXPECT_EQ(mac.Bits, c.Bits);
    EXPECT_EQ(mac.CompressionModeStr, c.Mode);
    EXPECT_FALSE(mac.HasPeakLevel);
    EXPECT_EQ(FrontProperties(name).Channels, u"mono");
  }
  // Flag 32 marks a peak level. One frame of 44100 final blocks at 44100 Hz lasts 1 second.
  const auto peak = Write(dir, "b.ape", Join({MacOld(3950, 2000, 32, 2, 44100, 1, 44100, 16384), Fill(100)}));
  TMonkey mac;
  ASSERT_TRUE(mac.ReadFromFile(peak));
  EXPECT_TRUE(mac.HasPeakLevel);
  EXPECT_EQ(mac.PeakLevel, 16384u);
  EXPECT_DOUBLE_EQ(mac.PeakLevelRatio, 12.5);
  EXPECT_EQ(mac.Duration, 1);
  // A header cut short.
  TBytes cut = MacOld(3950, 2000, 0, 2, 44100, 1, 1, 0);
  // Cut to 20 bytes, the file ends well before the 36 bytes of magic, version and header.
  cut.resize(20);
  const auto shortFile = Write(dir, "c.ape", cut);
  EXPECT_FALSE(mac.ReadFromFile(shortFile));
}

// ---- real files ----------------------------------------------------------------

TEST(LosslessSamples, TheFrontShowsTheStreamsOfTheSamples) {
  struct Case {
    const char* Sample;
    const char16_t* Encoder;
    const char16_t* Channels;
    int Rate, Bits, Duration;
  } cases[] = {
      {"samples/sample.wv", u"WAV Pack 4 Lossless", u"mono", 8000, 16, 1},
      {"samples/sample.tta", u"True Audio", u"mono", 8000, 16, 1},
      {"samples/sample.mpc", u"Musepack, profile: Standard", u"mono", 44100, 16, 1},
      {"samples/sample.ape", u"Monkey's Audio 3.99", u"mono", 8000, 16, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sample);
    const TFileProperties p = FrontProperties(SourcePath(c.Sample));
    EXPECT_EQ(p.Encoder, c.Encoder);
    EXPECT_EQ(p.Channels, c.Channels);
    EXPECT_EQ(p.Samplerate, c.Rate);
    EXPECT_EQ(p.BitDepth, c.Bits);
    EXPECT_EQ(p.Duration, c.Duration);
    // The front must report the sample's size on disk, with a positive bit rate.
    EXPECT_EQ(p.FileSize, static_cast<std::int64_t>(fs::file_size(SourcePath(c.Sample))));
    EXPECT_GT(p.Bitrate, 0);
  }
}
