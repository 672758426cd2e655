// The ID3v1 tag: the fixed 128-byte block at the end of a file, and the ID3
// genre table shared by the other mappings and the editor.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora {

struct TId3v1Tag {
  bool TagExist = false;
  std::u16string Artist;
  std::u16string Title;
  std::u16string Album;
  std::u16string Year;
  std::u16string Genre;  // the name, not the number
  std::u16string Comment;
  std::uint8_t TrackNr = 0;  // 0 when absent
};

constexpr std::size_t kID3v1GenreCount = 149;
extern const std::array<const char16_t*, kID3v1GenreCount> ID3v1Genres;

// Fills the record from the file's last 128 bytes. Never raises: a file that
// cannot be read or has no tag gives TagExist false and empty fields.
void ReadID3v1Tag(const std::filesystem::path& fileName, TId3v1Tag& tag);
// The tag's 128 bytes as a file holds them.
std::vector<std::uint8_t> ID3v1TagBytes(const TId3v1Tag& tag);
// Overwrites the file's ID3v1 tag, or appends one. Returns true when all 128
// bytes were written; raises when the file cannot be opened for writing.
bool WriteID3v1Tag(const std::filesystem::path& fileName, const TId3v1Tag& tag);
// The same with the tag's bytes (ID3v1TagBytes).
bool WriteID3v1TagBytes(const std::filesystem::path& fileName, const std::vector<std::uint8_t>& bytes);
// Cuts the tag off the file when there is one. Always true; raises when the
// file has a tag and cannot be opened for writing.
bool RemoveID3v1Tag(const std::filesystem::path& fileName);

// The genre number of a name (ASCII case ignored, blanks trimmed), or 255.
std::uint8_t GenreNameToIndex(std::u16string_view name);
// The 149 table entries, one a line, each ended by CR LF.
std::u16string GetGenreList();

// The ID3v1 track byte for a track text: its bare number when it is 1 to
// 255, else 0.
std::uint8_t ID3v1TrackByte(std::u16string_view trackNr);

}  // namespace quillora
