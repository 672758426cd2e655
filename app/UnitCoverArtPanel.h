// The lyrics page's file and text helpers: loading lyrics from a text file
// (byte order marks honoured), saving them so that every character survives,
// and removing the blanks at the start of the lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vtnStringsUtils.h"

namespace quillora::app {

class IEditorPrompt;

// Largest lyrics file loaded (16 MiB).
constexpr std::uint64_t kMaxLyricsFileSize = 16ull * 1024 * 1024;

// The memo text of a lyrics file's bytes: UTF-8, UTF-16LE or UTF-16BE when
// the bytes begin with that byte order mark, the system code page
// otherwise; line breaks made CR LF; null characters dropped.
std::u16string LyricsFromFileBytes(const TBytes& bytes);
// The bytes a lyrics text is saved as: the system code page without a byte
// order mark when that holds the text exactly (and its bytes do not begin
// like a byte order mark), otherwise UTF-8 with a byte order mark.
TBytes LyricsToFileBytes(std::u16string_view text);

// Reads a lyrics file. Throws ETagError when it cannot be read or is
// larger than kMaxLyricsFileSize.
std::u16string LoadLyricsFile(const std::filesystem::path& file);
// The chosen name with ".txt" appended unless it already ends in ".txt"
// (case ignored).
std::filesystem::path LyricsSaveName(const std::filesystem::path& chosen);
// Writes the lyrics to LyricsSaveName(chosen); an existing file only after
// Yes to the overwrite question. False after No; throws ETagError on failure.
bool SaveLyricsFile(const std::filesystem::path& chosen, std::u16string_view text, IEditorPrompt& prompt);

// "删除每行开始的空格": the lines before the first line that is not blank
// are deleted (all of them when every line is blank), and every remaining
// line loses its leading characters with codes up to 32. Lines are ended by
// CR LF (lone LF or CR count too); the result uses CR LF and ends with a
// line break when the text did.
std::u16string RemoveLeadingSpaces(std::u16string_view text);

}  // namespace quillora::app
