// Builds MPEG audio streams byte by byte for the stream-property tests:
// frame headers, frames of the standard lengths, Xing/Info/VBRI headers and
// ID3 tags. The lengths and tables here follow the MPEG audio standards and
// are kept apart from the reader's own on purpose.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "vtnStringsUtils.h"

namespace quillora::test {

// Version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5. Layer bits: 1 III, 2 II, 3 I.
// Mode: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono.
struct THeader {
  int Version = 3;
  int Layer = 1;
  int BitRateIndex = 9;  // 128 kbit/s for MPEG-1 Layer III
  int SampleRateIndex = 0;
  int Mode = 1;
  bool Crc = false;
  bool Padding = false;
  bool Private = false;
  bool Copyright = false;
  bool Original = false;
  int Emphasis = 0;
};

inline std::array<std::uint8_t, 4> HeaderBytes(const THeader& h) {
  return {0xFF, static_cast<std::uint8_t>(0xE0 | (h.Version << 3) | (h.Layer << 1) | (h.Crc ? 0 : 1)),
          static_cast<std::uint8_t>((h.BitRateIndex << 4) | (h.SampleRateIndex << 2) | (h.Padding ? 2 : 0) |
                                    (h.Private ? 1 : 0)),
          static_cast<std::uint8_t>((h.Mode << 6) | (h.Copyright ? 8 : 0) | (h.Original ? 4 : 0) | h.Emphasis)};
}

inline int KbitPerSecond(const THeader& h) {
  static const int mpeg1[4][15] = {{},
                                   {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                   {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                   {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}};
  static const int mpeg2[4][15] = {{},
                                   {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                   {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                   {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}};
  return h.Version == 3 ? mpeg1[h.Layer][h.BitRateIndex] : mpeg2[h.Layer][h.BitRateIndex];
}

inline int Hertz(const THeader& h) {
  static const int base[3] = {44100, 48000, 32000};
  int divisor = h.Version == 3 ? 1 : h.Version == 2 ? 2 : 4;
  return base[h.SampleRateIndex] / divisor;
}

inline int SamplesPerFrame(const THeader& h) {
  if (h.Layer == 3) return 384;
  if (h.Layer == 2 || h.Version == 3) return 1152;
  return 576;
}

// Layer I counts four-byte slots; Layers II and III count bytes.
inline int FrameLength(const THeader& h) {
  long long bits = 1000LL * KbitPerSecond(h);
  if (h.Layer == 3) return static_cast<int>((12 * bits / Hertz(h) + (h.Padding ? 1 : 0)) * 4);
  return static_cast<int>(SamplesPerFrame(h) / 8 * bits / Hertz(h) + (h.Padding ? 1 : 0));
}

// Offset of a Xing or VBRI header from the frame start: behind the side information.
inline int VbrOffset(const THeader& h) {
  bool mono = h.Mode == 3;
  if (h.Version == 3) return mono ? 21 : 36;
  return mono ? 13 : 21;
}

inline void Append(TBytes& out, const TBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

inline void PutBigEndian32(TBytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24);
  b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

// One frame: the header, then filler (0x55 never forms a frame sync). A
// header without a bit rate (free format) gets 400 bytes.
inline TBytes Frame(const THeader& h, std::uint8_t fill = 0x55) {
  const int length = KbitPerSecond(h) > 0 ? FrameLength(h) : 400;
  TBytes f(static_cast<std::size_t>(length), fill);
  auto hb = HeaderBytes(h);
  std::copy(hb.begin(), hb.end(), f.begin());
  return f;
}

inline TBytes Frames(const THeader& h, int count) {
  TBytes out;
  for (int i = 0; i < count; ++i) Append(out, Frame(h));
  return out;
}

// Frames until the stream is exactly size bytes long (the last one cut short).
inline TBytes FramesOfSize(const THeader& h, std::size_t size) {
  TBytes out;
  TBytes one = Frame(h);
  while (out.size() < size) out.insert(out.end(), one.begin(), one.end());
  out.resize(size);
  return out;
}

// The first frame of a stream carrying a Xing-style header ("Xing" or
// "Info") with frame and byte counts and, after the quality field, an
// encoder mark of up to 9 characters; zeros stand for the side information.
inline TBytes XingFrame(const THeader& h, const char* id, std::uint32_t frames, std::uint32_t bytes,
                        std::string vendor = "", std::uint8_t scale = 0) {
  TBytes f = Frame(h, 0);
  const std::size_t p = static_cast<std::size_t>(VbrOffset(h));
  f.resize(std::max(f.size(), p + 160));  // a frame long enough for the whole header
  std::copy(id, id + 4, f.begin() + p);
  PutBigEndian32(f, p + 4, 0x0F);
  PutBigEndian32(f, p + 8, frames);
  PutBigEndian32(f, p + 12, bytes);
  f[p + 119] = scale;
  std::copy(vendor.begin(), vendor.end(), f.begin() + p + 120);
  return f;
}

inline TBytes VbriFrame(const THeader& h, std::uint32_t frames, std::uint32_t bytes) {
  TBytes f = Frame(h, 0);
  const std::size_t p = 36;
  std::copy("VBRI", "VBRI" + 4, f.begin() + p);
  f[p + 5] = 1;   // version
  f[p + 9] = 75;  // quality
  PutBigEndian32(f, p + 10, bytes);
  PutBigEndian32(f, p + 14, frames);
  return f;
}

// An ID3v2 tag of the given body (the body is the frames and padding).
inline TBytes Id3v2Tag(const TBytes& body, int major = 3, bool footer = false) {
  const std::uint32_t n = static_cast<std::uint32_t>(body.size());
  auto putHeader = [&](TBytes& tag, std::size_t at, const char* magic) {
    const std::uint8_t h[10] = {std::uint8_t(magic[0]), std::uint8_t(magic[1]), std::uint8_t(magic[2]),
                                std::uint8_t(major), 0, std::uint8_t(footer ? 0x10 : 0),
                                std::uint8_t((n >> 21) & 0x7F), std::uint8_t((n >> 14) & 0x7F),
                                std::uint8_t((n >> 7) & 0x7F), std::uint8_t(n & 0x7F)};
    std::copy(h, h + 10, tag.begin() + static_cast<std::ptrdiff_t>(at));
  };
  TBytes tag(10, 0);
  tag.reserve(20 + body.size());
  putHeader(tag, 0, "ID3");
  tag.insert(tag.end(), body.begin(), body.end());
  if (footer) {
    tag.resize(tag.size() + 10);
    putHeader(tag, tag.size() - 10, "3DI");
  }
  return tag;
}

// An ID3v2 tag holding one COMM frame with the text, padded to bodySize.
inline TBytes Id3v2TagWithComment(const std::string& text, std::size_t bodySize) {
  TBytes body = {'C', 'O', 'M', 'M', 0, 0, 0, 0, 0, 0, 0, 'e', 'n', 'g', 0};
  body.insert(body.end(), text.begin(), text.end());
  PutBigEndian32(body, 4, static_cast<std::uint32_t>(body.size() - 10));
  body.resize(std::max(bodySize, body.size()), 0);
  return Id3v2Tag(body);
}

inline TBytes Id3v1Tag(const std::string& comment) {
  TBytes tag(128, 0);
  std::copy("TAG", "TAG" + 3, tag.begin());
  std::copy(comment.begin(), comment.begin() + std::min<std::size_t>(comment.size(), 28), tag.begin() + 97);
  tag[127] = 255;
  return tag;
}

inline void PutLittleEndian32(TBytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// An APEv2 tag holding one binary item (a cover) of the given value, with a
// header (version 2000) or without (version 1000, as older writers left it).
inline TBytes ApeTag(const TBytes& value, bool withHeader = true) {
  TBytes item;
  PutLittleEndian32(item, static_cast<std::uint32_t>(value.size()));
  PutLittleEndian32(item, 2);  // binary
  const std::string key = "Cover Art (front)";
  item.insert(item.end(), key.begin(), key.end());
  item.push_back(0);
  Append(item, value);
  auto headerOrFooter = [&](bool header) {
    TBytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    PutLittleEndian32(b, withHeader ? 2000 : 1000);
    PutLittleEndian32(b, static_cast<std::uint32_t>(item.size() + 32));  // items and footer
    PutLittleEndian32(b, 1);
    PutLittleEndian32(b, withHeader ? (header ? 0xA0000000u : 0x80000000u) : 0);
    b.resize(32, 0);
    return b;
  };
  TBytes tag = withHeader ? headerOrFooter(true) : TBytes();
  Append(tag, item);
  Append(tag, headerOrFooter(false));
  return tag;
}

// A Lyrics3 version 2 tag: fields from "LYRICSBEGIN" on, their 6-digit size, "LYRICS200".
inline TBytes Lyrics3v2Tag(const std::string& lyrics) {
  const std::string size = std::to_string(lyrics.size());  // at most 99999
  std::string block = "LYRICSBEGIN" "LYR" + std::string(5 - size.size(), '0') + size + lyrics;
  std::string digits = std::to_string(block.size());
  block += std::string(6 - digits.size(), '0') + digits + "LYRICS200";
  return TBytes(block.begin(), block.end());
}

// A Lyrics3 version 1 tag: the lyrics between "LYRICSBEGIN" and "LYRICSEND".
inline TBytes Lyrics3v1Tag(const std::string& lyrics) {
  const std::string block = "LYRICSBEGIN" + lyrics + "LYRICSEND";
  return TBytes(block.begin(), block.end());
}

}  // namespace quillora::test
