// Area-averaging scaler shared by every build.
//
// The source and the target are laid over the same rectangle. Measured in
// units of 1/(targetWidth) of a source pixel horizontally (and likewise
// vertically), source column i spans [i*tw, (i+1)*tw) and target column x
// spans [x*sw, (x+1)*sw): both axes become whole numbers, so the share of
// every source pixel in a target pixel is an exact integer weight and the
// weights of one target pixel add up to sw*sh. The result is the weighted
// sum divided by that total, rounded to the nearest integer.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "vtnErrors.h"
#include "vtnImageCodec.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

struct TContribution {
  std::uint32_t Source;  // source index
  std::uint32_t Weight;  // overlap length in the common units
};

// For each target index, the first entry in the list and how many follow.
struct TAxisMap {
  std::vector<TContribution> Items;
  std::vector<std::uint32_t> First;
  std::vector<std::uint32_t> Count;
};

TAxisMap BuildAxisMap(std::uint32_t sourceSize, std::uint32_t targetSize) {
  TAxisMap map;
  map.First.resize(targetSize);
  map.Count.resize(targetSize);
  const std::uint64_t ts = targetSize;
  const std::uint64_t ss = sourceSize;
  for (std::uint32_t t = 0; t < targetSize; ++t) {
    const std::uint64_t begin = t * ss;      // target span in common units
    const std::uint64_t end = begin + ss;
    std::uint64_t s = begin / ts;             // first source index touched
    map.First[t] = static_cast<std::uint32_t>(map.Items.size());
    for (; s < ss && s * ts < end; ++s) {
      const std::uint64_t sBegin = s * ts;
      const std::uint64_t sEnd = sBegin + ts;
      const std::uint64_t lo = sBegin > begin ? sBegin : begin;
      const std::uint64_t hi = sEnd < end ? sEnd : end;
      if (hi > lo)
        map.Items.push_back({static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(hi - lo)});
    }
    map.Count[t] = static_cast<std::uint32_t>(map.Items.size()) - map.First[t];
  }
  return map;
}

}  // namespace

TRgbImage ScaleImageAreaAverage(const TRgbImage& image, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t expected = std::uint64_t(image.Width) * image.Height * 3;
  if (image.Pixels.size() != expected)
    throw ETagError(U16("Image scaling: the pixel buffer does not match the image size"));
  if (width > kMaxDecodedSide || height > kMaxDecodedSide)
    throw ETagError(U16("Image scaling: the target size is too large"));

  TRgbImage result;
  if (width == 0 || height == 0) return result;
  if (image.Width == 0 || image.Height == 0)
    throw ETagError(U16("Image scaling: the source image is empty"));
  if (width == image.Width && height == image.Height) return image;

  const TAxisMap xs = BuildAxisMap(image.Width, width);
  const TAxisMap ys = BuildAxisMap(image.Height, height);
  // Every target pixel gathers weights adding up to sw*sh (at most 2^28),
  // so sums of 8-bit values stay well inside 64 bits.
  const std::uint64_t total = std::uint64_t(image.Width) * image.Height;

  result.Width = width;
  result.Height = height;
  result.Pixels.resize(std::size_t(width) * height * 3);

  const std::size_t rowValues = std::size_t(width) * 3;
  std::vector<std::uint64_t> row(rowValues);   // one source row, reduced horizontally
  std::vector<std::uint64_t> acc(rowValues);   // weighted sum for one target row
  const std::uint8_t* src = image.Pixels.data();
  const std::size_t srcStride = std::size_t(image.Width) * 3;

  for (std::uint32_t ty = 0; ty < height; ++ty) {
    std::fill(acc.begin(), acc.end(), 0);
    for (std::uint32_t k = 0; k < ys.Count[ty]; ++k) {
      const TContribution& cy = ys.Items[ys.First[ty] + k];
      const std::uint8_t* srow = src + cy.Source * srcStride;
      for (std::uint32_t tx = 0; tx < width; ++tx) {
        std::uint64_t r = 0, g = 0, b = 0;
        for (std::uint32_t j = 0; j < xs.Count[tx]; ++j) {
          const TContribution& cx = xs.Items[xs.First[tx] + j];
          const std::uint8_t* p = srow + std::size_t(cx.Source) * 3;
          r += std::uint64_t(p[0]) * cx.Weight;
          g += std::uint64_t(p[1]) * cx.Weight;
          b += std::uint64_t(p[2]) * cx.Weight;
        }
        row[tx * 3] = r;
        row[tx * 3 + 1] = g;
        row[tx * 3 + 2] = b;
      }
      for (std::size_t i = 0; i < rowValues; ++i) acc[i] += row[i] * cy.Weight;
    }
    std::uint8_t* out = result.Pixels.data() + ty * rowValues;
    for (std::size_t i = 0; i < rowValues; ++i) {
      const std::uint64_t v = (acc[i] + total / 2) / total;
      out[i] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
  return result;
}

}  // namespace quillora
