// What the four Vorbis-comment containers (FLAC, Ogg Vorbis, Opus, Speex)
// share: the comment record and list, the comment body codec, the FLAC
// PICTURE structure (also carried Base64-encoded inside Ogg comments), the
// ID3v2 size probe, and the mapping between a comment list and the tag record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vtnBytes.h"
#include "vtnPlatformFile.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora {

// One comment: the name as raw bytes, the value decoded from UTF-8. A
// picture (Base64 text, often megabytes) read by a container that keeps its
// packet may instead stay where it lies, undecoded: Raw then refers to its
// UTF-8 bytes and FieldContents is empty.
struct TOGGTagField {
  TOGGTagField() = default;
  TOGGTagField(std::string name, std::u16string contents)
      : FieldName(std::move(name)), FieldContents(std::move(contents)) {}
  static TOGGTagField InPlace(std::string name, std::string_view raw) {
    TOGGTagField f(std::move(name), std::u16string());
    f.Raw = raw;
    f.IsRaw = true;
    return f;
  }

  std::string FieldName;
  std::u16string FieldContents;
  std::string_view Raw;
  bool IsRaw = false;
};

// Real comment lists hold a few dozen comments. A list of more is taken for
// damage: an empty comment takes 4 bytes in the file but some 64 in memory,
// and every lookup walks the whole list.
inline constexpr std::size_t kMaxVorbisComments = 16384;

// The comment list of one container.
class TVorbisComments {
 public:
  // The Ogg family has its own rule for "METADATA_BLOCK_PICTURE": reading gives
  // only its first value, setting overwrites the first one in place.
  explicit TVorbisComments(bool oggPictureRule) : FOggPictureRule(oggPictureRule) {}

  std::string Vendor;  // raw bytes
  std::vector<TOGGTagField> Fields;

  std::u16string GetStringAttributeByID(std::u16string_view key) const;
  void SetStringAttributeByID(std::u16string_view key, std::u16string_view text);
  // The key holds at least one non-blank value (of those reading gives).
  bool HasNonBlank(std::u16string_view key) const;
  // The first comment of this key, or null.
  const TOGGTagField* FirstFieldOf(std::u16string_view key) const;

  // Reads a comment body (vendor, count, comments) from reader; every length
  // is checked against the bytes left, and a count above kMaxVorbisComments
  // is refused. With picturesInPlace the picture comments stay raw, in the
  // reader's bytes, which the caller then keeps unchanged for as long as
  // these comments are used.
  void Parse(TByteReader& reader, bool picturesInPlace = false);
  // The body with only the comments whose value is not blank; refused when
  // that leaves more than kMaxVorbisComments.
  TBytes Build() const;

 private:
  bool FOggPictureRule;
};

// Size of an ID3v2 tag at the current position of file (10 + syncsafe size),
// or 0 when there is none; the position is left after the 10 bytes read.
std::int64_t GetID3v2Size(TFile& file);
std::int64_t GetID3v2Size(const std::uint8_t* header, std::size_t size);

// The image bytes of a PICTURE body, appended to output. Raises ETagError on
// a body whose lengths run past its end.
void ExtractFlacPictureData(const std::uint8_t* body, std::size_t size, TBytes& output);
// The picture type of a PICTURE body (its first 4 bytes), -1 when too short.
std::int64_t FlacPictureType(const TBytes& body);
// The length of a picture's header: everything before the image bytes, up
// to and including the image's length field. A body of size bytes that is
// shorter has its header cut (the result is then above size). The header's
// lengths are read through at(offset), which gives 4 bytes.
template <class TAt>
std::uint64_t FlacPictureHeaderLength(std::uint64_t size, TAt at) {
  if (size < 8) return 32;
  std::uint64_t need = 8 + std::uint64_t{at(4)} + 4;  // type, MIME length, MIME, description length
  if (need > size) return need + 20;
  return need + std::uint64_t{at(need - 4)} + 16 + 4;  // description, dimensions, image length
}
// Whether a picture body (or its header) is whole and says its image has no
// bytes (a damaged header is not: it is shown, and its error reported).
bool FlacPictureIsEmpty(const TBytes& body);
// A PICTURE body for an image: front cover, detected MIME type and size,
// empty description, depth 24, no indexed colours.
TBytes BuildFlacPictureBlock(const TBytes& image);

// A rating text as the key table reads it (trimmed; an optional sign,
// digits, one optional decimal point and digits), 0 when it is no number.
// The APE mapping reads its rating by the same rule.
double ParseRating(const std::u16string& text);
// Stars from a rating number: up to 5 as stars (rounded up from .3), up to
// 100 as a percentage (20 a star, as other taggers write it); 0 otherwise.
int RatingToStars(double value);
// Stars from a rating of 0 to 1 (five stars are 1); 0 otherwise.
int FractionToStars(double value);
// A number of stars as a rating of 0 to 1 ("0.8" for four; empty for 0).
std::u16string StarsToFraction(int stars);

// The key table: comments into the record (without cover and stream
// properties), and the record into comments.
void ReadVorbisCommentsIntoTagData(const TVorbisComments& comments, TFileTagData& tagData);
void WriteTagDataIntoVorbisComments(const TFileTagData& tagData, TVorbisComments& comments);

// Ogg family cover styles held in a comment list.
bool HasOldStyleOggCover(const TVorbisComments& comments);
bool HasNewStyleOggCover(const TVorbisComments& comments);
// The cover as loading shows it, appended to coverStream; returns whether a
// cover exists.
bool ReadOggCover(const TVorbisComments& comments, TBytes* coverStream);
// The cover rule of a save: null keeps every picture as it is, empty removes
// the shown cover, bytes make it the new front cover in the preferred style.
void WriteOggCover(TVorbisComments& comments, const TBytes* coverStream);

}  // namespace quillora
