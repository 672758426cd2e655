#include "UnitThumbnailProvider.h"

#include <cmath>

#include "vtnCoverArt.h"
#include "vtnMusicFilesLibrary.h"
#include "vtnTagData.h"

namespace quillora::shellext {

std::pair<std::uint32_t, std::uint32_t> ThumbnailSize(std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t edge) {
  if (width < 1 || height < 1) return {width, height};
  if (width <= edge && height <= edge) return {width, height};
  if (edge < 1) edge = 1;
  // The product in 64 bits, the division in floating point, halves to even.
  auto scaled = [&](std::uint32_t side, std::uint32_t longer) {
    double v = std::nearbyint(static_cast<double>(std::uint64_t(edge) * side) / longer);
    return v < 1 ? std::uint32_t{1} : static_cast<std::uint32_t>(v);
  };
  if (width < height) return {scaled(width, height), edge};
  return {edge, scaled(height, width)};
}

TRgbImage CoverToThumbnail(const TBytes& cover, std::uint32_t edge) {
  TImageFormat format = TImageFormat::Jpeg;
  switch (GetCoverImageType(cover)) {
    case citPng: format = TImageFormat::Png; break;
    case citBmp: format = TImageFormat::Bmp; break;
    case citGif: format = TImageFormat::Gif; break;
    default: break;  // JPEG, and anything unknown is tried as JPEG
  }
  // A JPEG cover far larger than the box is decoded at a reduced scale that
  // still covers it; the thumbnail's size comes from the image's own size.
  std::uint32_t fullWidth = 0, fullHeight = 0;
  TRgbImage picture = DecodeImageForBox(cover.data(), cover.size(), format, edge, &fullWidth, &fullHeight);
  auto [w, h] = ThumbnailSize(fullWidth, fullHeight, edge);
  if (w == picture.Width && h == picture.Height) return picture;
  try {
    return ScaleImageAreaAverage(picture, w, h);
  } catch (...) {
    return picture;  // a failed shrink hands out the picture at its own size
  }
}

THResult MakeThumbnail(const std::filesystem::path& fileName, std::uint32_t edge, TRgbImage& picture) {
  try {
    TFileTagData tagData;
    TBytes cover;
    if (!LoadTagsFromFile(tagData, fileName, &cover, true)) return kS_FALSE;
    if (cover.empty()) return kS_FALSE;
    picture = CoverToThumbnail(cover, edge);
    if (picture.Width == 0 || picture.Height == 0) return kS_FALSE;
    return kS_OK;
  } catch (...) {
    return kS_FALSE;
  }
}

}  // namespace quillora::shellext
