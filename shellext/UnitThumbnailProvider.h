// The thumbnail handler's logic: the file's cover art, decoded and shrunk to
// the edge length the shell asks for. The COM class only turns the picture
// into a bitmap handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "UnitMiscFunctions.h"
#include "vtnImageCodec.h"
#include "vtnStringsUtils.h"

namespace quillora::shellext {

// The size of a width x height picture shrunk so that its longer side is
// edge (halves rounded to even); never a side of 0. A picture that already
// fits keeps its size; a picture without pixels keeps its (empty) size.
std::pair<std::uint32_t, std::uint32_t> ThumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t edge);

// Decodes cover image bytes by their first bytes (JPEG also for unknown
// ones) and shrinks them to the edge length. Throws ETagError for pictures
// the decoder refuses.
TRgbImage CoverToThumbnail(const TBytes& cover, std::uint32_t edge);

// Loads the file's cover silently and makes its thumbnail. S_OK with the
// picture; S_FALSE when the file cannot be read, has no cover, or the cover
// cannot be decoded.
THResult MakeThumbnail(const std::filesystem::path& fileName, std::uint32_t edge, TRgbImage& picture);

}  // namespace quillora::shellext
