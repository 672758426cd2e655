// Decoding and encoding of cover images behind one interface: the Windows
// Imaging Component on Windows; libjpeg-turbo, libpng, giflib and our own
// BMP code elsewhere. Shrinking is our own area averaging, the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillora {

enum class TImageFormat { Jpeg, Png, Gif, Bmp };

// 8-bit RGB, rows top-down, 3 bytes a pixel, no padding.
struct TRgbImage {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::vector<std::uint8_t> Pixels;
};

// Largest width or height a decoder accepts; larger images are refused
// before their pixels are allocated.
constexpr std::uint32_t kMaxDecodedSide = 16384;
// Largest number of pixels a decoder accepts (192 MiB of RGB), so that a
// small damaged or hostile file cannot ask for gigabytes.
constexpr std::uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

// Decodes an image file image; transparent pixels are composed onto white.
// Throws ETagError for damaged or unsupported data.
TRgbImage DecodeImage(const std::uint8_t* data, std::size_t size, TImageFormat format);
// Decodes an image for a picture that fits in edge x edge: the result may be
// smaller than the image (JPEG covers are decoded at a reduced scale where the
// decoder offers one), but never smaller than the image fitted into the box,
// so that area averaging down to that size gives the thumbnail. fullWidth and
// fullHeight (when given) receive the size of the image itself. Throws
// ETagError as DecodeImage does.
TRgbImage DecodeImageForBox(const std::uint8_t* data, std::size_t size, TImageFormat format, std::uint32_t edge,
                            std::uint32_t* fullWidth = nullptr, std::uint32_t* fullHeight = nullptr);
// Encodes an image; JPEG output is baseline (not progressive) with the given
// quality in percent. Throws ETagError on failure.
std::vector<std::uint8_t> EncodeImage(const TRgbImage& image, TImageFormat format, int jpegQuality);
// Shrinks (or copies, for the same size) by area averaging: every target pixel
// is the average of the source area it covers. Sides of 0 give an empty image.
TRgbImage ScaleImageAreaAverage(const TRgbImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace quillora
