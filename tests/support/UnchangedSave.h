// What a save of unchanged fields may change in the record a new load gives:
// shared by the native tests and the fuzz targets (header only, no test
// framework, so the fuzz build can take it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora::test {

namespace unchanged_save_detail {

inline std::string FieldText(const TFieldInfo& field, const TFileTagData& d) {
  const void* p = field.ConstAddress(d);
  switch (field.Kind) {
    case TFieldKind::Text: {
      std::string text = "\"";
      text += Utf16ToUtf8(*static_cast<const std::u16string*>(p));
      text += '"';
      return text;
    }
    case TFieldKind::Boolean:
      return *static_cast<const bool*>(p) ? "true" : "false";
    case TFieldKind::Integer:
      return std::to_string(*static_cast<const std::int32_t*>(p));
    case TFieldKind::Int64:
      return std::to_string(*static_cast<const std::int64_t*>(p));
    case TFieldKind::Cardinal:
      return std::to_string(*static_cast<const std::uint32_t*>(p));
    case TFieldKind::ImageType:
      return CoverImageTypeName(*static_cast<const TCoverImageType*>(p));
  }
  return "?";
}

}  // namespace unchanged_save_detail

// Compares the record a load gave before a save of unchanged fields with the
// record a new load gives after it, field by field over TagDataFields().
// Allowed to change: the file size, with it the duration a format estimates
// from the size; the bit rate, which formats estimate from the size of the
// audio between the tags (a save may reshape the tag area, adding a header
// or writing items anew, and keep the file's size); the tag version (a save
// writes its own);
// TagExists from false to true (a save writes a tag); an encoder name that
// was empty. Returns the first other difference ("Field: before -> after"),
// or an empty text when there is none.
inline std::string UnchangedSaveDifference(const TFileTagData& before, const TFileTagData& after) {
  using unchanged_save_detail::FieldText;
  const bool sizeChanged = before.FileProperties.FileSize != after.FileProperties.FileSize;
  for (const TFieldInfo& field : TagDataFields()) {
    const std::string_view name = field.Name;
    const std::string was = FieldText(field, before);
    const std::string now = FieldText(field, after);
    if (was == now) continue;
    if (name == "FileProperties.FileSize" || name == "FileProperties.TagVersion") continue;
    if (name == "FileProperties.Bitrate") continue;
    if (sizeChanged && name == "FileProperties.Duration") continue;
    if (name == "TagExists" && !before.TagExists) continue;
    if (name == "FileProperties.Encoder" && before.FileProperties.Encoder.empty()) continue;
    return std::string(name) + ": " + was + " -> " + now;
  }
  return {};
}

}  // namespace quillora::test
