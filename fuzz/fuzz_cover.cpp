// Cover images: type detection, the sizes read from the headers, the
// decoders (JPEG, PNG, GIF, BMP), the area-averaging scaler and the
// re-encoding of ResizeCoverArt.
//
// Input layout: the first byte steers, the rest is the image.
//   bits 0-1  the box ResizeCoverArt fits into: 1, 16, 300 or 600 pixels
//   bit 2     ResizeCoverArt also converts to JPEG
//   bits 3-4  the format handed to DecodeImage directly (JPEG, PNG, GIF, BMP),
//             whatever the bytes say
#include <cstddef>
#include <cstdint>

#include "vtnCoverArt.h"
#include "vtnErrors.h"
#include "vtnImageCodec.h"

namespace {

using namespace quillora;

// Larger inputs only make the run slower; the headers of a small file can
// claim any size.
constexpr std::size_t kMaxInput = 256 * 1024;
// Images whose headers claim more pixels than this are not decoded here:
// the decoders accept up to kMaxDecodedPixels, which is slow to fill for
// every input. Their refusal of larger sizes is still reached by the headers
// that lie about the size.
constexpr std::uint64_t kMaxFuzzPixels = 2048 * 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const std::uint8_t control = data[0];
  const TBytes image(data + 1, data + size);

  TCoverImageProperties properties;
  FillCoverImageProperties(&image, properties);
  (void)GetCoverImageMimeType(image);
  if (std::uint64_t(properties.Width) * properties.Heigth > kMaxFuzzPixels) return 0;

  static const TImageFormat kFormats[] = {TImageFormat::Jpeg, TImageFormat::Png, TImageFormat::Gif,
                                          TImageFormat::Bmp};
  try {
    const TRgbImage decoded = DecodeImage(image.data(), image.size(), kFormats[(control >> 3) & 3]);
    if (decoded.Pixels.size() != std::size_t(decoded.Width) * decoded.Height * 3) __builtin_trap();
    const TRgbImage scaled = ScaleImageAreaAverage(decoded, (decoded.Width + 2) / 3, (decoded.Height + 1) / 2);
    if (scaled.Pixels.size() != std::size_t(scaled.Width) * scaled.Height * 3) __builtin_trap();
  } catch (const ETagError&) {
    // A clear refusal is the expected answer to damaged data.
  }

  static const int kBoxes[] = {1, 16, 300, 600};
  TBytes resized = image;
  if (ResizeCoverArt(resized, kBoxes[control & 3], 70, (control & 4) != 0)) {
    // What a resize produces must read back as an image of its kind.
    TCoverImageProperties after;
    FillCoverImageProperties(&resized, after);
    if (after.ImageType == citUnknown || after.Width == 0 || after.Heigth == 0) __builtin_trap();
  }
  return 0;
}
