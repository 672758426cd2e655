// What the command-line tool prints: the record as one JSON line, the
// readable listing, and the text conversions both need. Pure functions that
// build UTF-8 text, so they can be tested without running the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vtnTagData.h"

namespace quillora::cli {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view s);

// A JSON string literal: quotes, backslashes and control characters escaped
// (the latter as \u00XX), lone surrogates replaced by U+FFFD.
void AppendJsonString(std::string& out, std::u16string_view s);

// One JSON object (no line break at the end) with the keys "file", "ok",
// "error", every top-level field of the record in record order, then one
// object per nested group ("FileProperties", "CoverImageProperties",
// "Sorting") with its fields. The record is described by TagDataFields().
std::string TagDataToJson(std::u16string_view file, bool ok, const std::optional<std::u16string>& error,
                          const TFileTagData& tagData);

// The readable listing of one file: the file name on its own line, then one
// indented line "Name: value" per non-empty field with the values aligned,
// the stream properties and the cover summary. Values of several lines are
// continued under the value column. Ends with a line break.
std::string TagDataListing(std::u16string_view file, const TFileTagData& tagData);

// The text with control characters (other than tab) replaced by U+FFFD, so
// that tag texts and file names cannot steer a terminal.
std::u16string Printable(std::u16string_view s);

// A message of the library on one line: its lines (CR LF, LF or CR breaks)
// joined by one space, blanks around each break and at both ends dropped.
std::u16string OneLine(std::u16string_view message);

// Short name of an image type for people: "JPEG", "PNG", "BMP", "GIF", "unknown".
const char* ImageTypeLabel(TCoverImageType type);

}  // namespace quillora::cli
