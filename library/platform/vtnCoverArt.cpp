// Cover image helpers, beside the image codec.
#include "vtnCoverArt.h"

#include <cstdlib>

#include "vtnImageCodec.h"

namespace quillora {

namespace {

// Reading past the end of the stream ends a size reader; what it has found
// until then stays.
struct EShortRead {};

// A read cursor over the stream's bytes. Skipping may move past the end, as
// a stream seek does; the next read then fails.
class TByteReader {
 public:
  explicit TByteReader(const TBytes& bytes) : FBytes(bytes) {}
  std::size_t Position() const { return FPosition; }
  std::size_t Size() const { return FBytes.size(); }
  std::uint8_t Byte() {
    if (FPosition >= FBytes.size()) throw EShortRead();
    return FBytes[FPosition++];
  }
  const std::uint8_t* Block(std::size_t count) {
    if (FPosition > FBytes.size() || FBytes.size() - FPosition < count) throw EShortRead();
    const std::uint8_t* p = FBytes.data() + FPosition;
    FPosition += count;
    return p;
  }
  void Skip(std::size_t count) { FPosition = count > kFar - FPosition ? kFar : FPosition + count; }
  std::uint32_t BigEndian16() {
    const std::uint8_t* p = Block(2);
    return std::uint32_t(p[0]) << 8 | p[1];
  }

 private:
  static constexpr std::size_t kFar = static_cast<std::size_t>(-1) / 2;
  const TBytes& FBytes;
  std::size_t FPosition = 0;
};

std::uint32_t LittleEndian16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }

std::uint32_t AbsLittleEndian32(const std::uint8_t* p) {
  const std::uint32_t u =
      std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
  const std::int64_t v = static_cast<std::int32_t>(u);
  return static_cast<std::uint32_t>(v < 0 ? -v : v);
}

// The frame header's marker: SOF0 to SOF15 but for C4 (Huffman tables), C8
// (reserved) and CC (arithmetic coding conditions). Every kind of frame
// (baseline, extended, progressive, lossless, hierarchical, arithmetic)
// gives the picture's size the same way.
bool IsJpegFrameMarker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// The frame header is found as a decoder finds it: bytes between segments
// are passed over up to the next FF, any number of FF fill bytes may stand
// before a marker, and the markers without a length (TEM, RSTn, a stuffed
// 00) are stepped over. A scan or the end of the image before any frame
// header ends the search.
void ReadJpegSize(TByteReader& r, std::uint32_t& width, std::uint32_t& height) {
  if (r.Size() <= 8) return;
  const std::size_t limit = r.Size() - 8;
  const std::uint8_t* soi = r.Block(2);
  if (soi[0] != 0xFF || soi[1] != 0xD8) return;
  // Every pass moves forward by at least one byte.
  while (r.Position() < limit) {
    if (r.Byte() != 0xFF) continue;
    std::uint8_t m = r.Byte();
    while (m == 0xFF) m = r.Byte();
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
    if (m == 0xD9 || m == 0xDA) return;
    if (IsJpegFrameMarker(m)) {
      r.Skip(3);
      height = r.BigEndian16();
      width = r.BigEndian16();
      return;
    }
    const std::uint32_t length = r.BigEndian16();
    if (length < 2) return;  // a segment cannot be shorter than its length field
    r.Skip(length - 2);
  }
}

void ReadPngSize(TByteReader& r, std::uint32_t& width, std::uint32_t& height) {
  if (r.Size() < 26) return;
  const std::uint8_t* h = r.Block(26);
  // The low halves of the 32-bit width and height of the header chunk.
  width = std::uint32_t(h[18]) << 8 | h[19];
  height = std::uint32_t(h[22]) << 8 | h[23];
}

void ReadGifSize(TByteReader& r, std::uint32_t& width, std::uint32_t& height) {
  const std::uint8_t* h = r.Block(13);
  if (h[0] != 'G' || h[1] != 'I' || h[2] != 'F') return;
  const std::uint8_t flags = h[10];
  if (flags & 0x80) r.Skip(3u << ((flags & 7) + 1));
  while (r.Byte() != 0x2C) {
  }
  const std::uint8_t* d = r.Block(8);
  width = LittleEndian16(d + 4);
  height = LittleEndian16(d + 6);
}

void ReadBmpSize(TByteReader& r, std::uint32_t& width, std::uint32_t& height) {
  const std::uint8_t* f = r.Block(14);
  if (f[0] != 'B' || f[1] != 'M') return;
  const std::uint8_t* info = r.Block(40);
  width = AbsLittleEndian32(info + 4);
  height = AbsLittleEndian32(info + 8);
}

// a * b / c rounded to the nearest integer, halves to even.
std::uint64_t MulDivRoundHalfEven(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::uint64_t n = a * b;
  std::uint64_t q = n / c;
  const std::uint64_t twice = (n % c) * 2;
  if (twice > c || (twice == c && (q & 1))) ++q;
  return q;
}

TImageFormat DecoderFormat(TCoverImageType type) {
  switch (type) {
    case citPng:
      return TImageFormat::Png;
    case citGif:
      return TImageFormat::Gif;
    case citBmp:
      return TImageFormat::Bmp;
    default:
      return TImageFormat::Jpeg;
  }
}

}  // namespace

TCoverImageType GetCoverImageType(const TBytes& stream) {
  if (stream.size() < 10) return citUnknown;
  const std::uint8_t* b = stream.data();
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return citJpeg;
  if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return citPng;
  if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F') return citGif;
  if (b[0] == 'B' && b[1] == 'M') return citBmp;
  return citUnknown;
}

std::u16string GetCoverImageMimeType(const TBytes& stream) {
  switch (GetCoverImageType(stream)) {
    case citPng:
      return u"image/png";
    case citBmp:
      return u"image/bmp";
    case citGif:
      return u"image/gif";
    default:
      return u"image/jpeg";
  }
}

void GetCoverImageSize(const TBytes& stream, TCoverImageType imageType, std::uint32_t& width,
                       std::uint32_t& height) {
  width = 0;
  height = 0;
  TByteReader reader(stream);
  try {
    switch (imageType) {
      case citJpeg:
        ReadJpegSize(reader, width, height);
        break;
      case citPng:
        ReadPngSize(reader, width, height);
        break;
      case citGif:
        ReadGifSize(reader, width, height);
        break;
      case citBmp:
        ReadBmpSize(reader, width, height);
        break;
      default:
        break;
    }
  } catch (const EShortRead&) {
  }
}

void FillCoverImageProperties(const TBytes* stream, TCoverImageProperties& properties) {
  properties = TCoverImageProperties();
  if (!stream || stream->empty()) return;
  properties.IsExists = true;
  properties.ImageType = GetCoverImageType(*stream);
  properties.FileSize = static_cast<std::uint32_t>(stream->size());
  GetCoverImageSize(*stream, properties.ImageType, properties.Width, properties.Heigth);
}

bool ResizeCoverArt(TBytes& stream, int maxDimension, int jpegQuality, bool convertToJpeg) {
  if (stream.empty()) return false;
  // No box to fit into: shrinking to it would throw the picture away.
  if (maxDimension < 1) return false;
  try {
    const TImageFormat format = DecoderFormat(GetCoverImageType(stream));
    const TRgbImage image = DecodeImage(stream.data(), stream.size(), format);
    const std::uint64_t box = static_cast<std::uint64_t>(maxDimension);
    const bool big = image.Width > box || image.Height > box;
    const bool toJpeg = convertToJpeg && format != TImageFormat::Jpeg;
    if (!big && !toJpeg) return false;

    TRgbImage scaled;
    if (big) {
      std::uint64_t newWidth = MulDivRoundHalfEven(box, image.Width, image.Height);
      std::uint64_t newHeight = box;
      if (newWidth > box) {
        newWidth = box;
        newHeight = MulDivRoundHalfEven(box, image.Height, image.Width);
      }
      if (newWidth < 1) newWidth = 1;
      if (newHeight < 1) newHeight = 1;
      scaled = ScaleImageAreaAverage(image, static_cast<std::uint32_t>(newWidth),
                                     static_cast<std::uint32_t>(newHeight));
    }

    TBytes encoded = toJpeg ? EncodeImage(big ? scaled : image, TImageFormat::Jpeg, jpegQuality)
                            : EncodeImage(scaled, format, jpegQuality);
    stream = std::move(encoded);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace quillora
