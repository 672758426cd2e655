// Cover image helpers, beside the image codec: type detection from the first
// bytes, MIME type, pixel size from the headers, and shrinking or re-encoding.
#pragma once

#include <cstdint>
#include <string>

#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora {

TCoverImageType GetCoverImageType(const TBytes& stream);
// "image/png", "image/bmp", "image/gif"; "image/jpeg" for JPEG and anything else.
std::u16string GetCoverImageMimeType(const TBytes& stream);
// Width and height from the image's headers, 0 when unknown.
void GetCoverImageSize(const TBytes& stream, TCoverImageType imageType, std::uint32_t& width,
                       std::uint32_t& height);
// stream may be null (no cover).
void FillCoverImageProperties(const TBytes* stream, TCoverImageProperties& properties);
// Shrinks an image larger than maxDimension to fit a square of that side, or
// re-encodes a non-JPEG image as JPEG when convertToJpeg; returns true when
// the stream's content was replaced. Never throws.
bool ResizeCoverArt(TBytes& stream, int maxDimension, int jpegQuality, bool convertToJpeg);

}  // namespace quillora
