/*
 * Reads, builds, writes and cuts the fixed 128-byte ID3v1 block at a file's end, and maps genre
 * names to table numbers. ReadID3v1Tag decodes the last 128 bytes field by field through
 * FieldText, and ID3v1TagBytes encodes a record back through PutField and GenreNameToIndex.
 * WriteID3v1TagBytes and RemoveID3v1Tag locate an existing block with TagStart before rewriting
 * the file in place, so a write replaces an old tag instead of appending a second one.
 */
#include "vtnTagID3v1.h"

#include <cstring>

#include "vtnAnsiCodePage.h"
#include "vtnBytes.h"
#include "vtnPlatformFile.h"
#include "vtnStringsUtils.h"
#include "vtnTagData.h"
#include "vtnUnitFileUtils.h"

namespace quillora {

// Index 148 is the empty entry; reading maps every genre byte above 148 to it, so unknown numbers
// give an empty genre.
const std::array<const char16_t*, kID3v1GenreCount> ID3v1Genres = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop", u"Jazz",
    u"Metal", u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae", u"Rock", u"Techno",
    u"Industrial", u"Alternative", u"Ska", u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno",
    u"Ambient", u"Trip-Hop", u"Vocal", u"Jazz & Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental",
    u"Acid", u"House", u"Game", u"Sound Clip", u"Gospel", u"Noise", u"Alternative-Rock", u"Bass", u"Soul",
    u"Punk", u"Space", u"Meditative", u"Instrumental Pop", u"Instrumental Rock", u"Ethnic", u"Gothic",
    u"Darkwave", u"Techno-Industrial", u"Electronic", u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock",
    u"Comedy", u"Cult", u"Gangsta", u"Top 40", u"Christian Rap", u"Pop/Funk", u"Jungle", u"Native American",
    u"Cabaret", u"New Wave", u"Psychedelic", u"Rave", u"Show Tunes", u"Trailer", u"Lo-Fi", u"Tribal",
    u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro", u"Musical", u"Rock & Roll", u"Hard Rock", u"Folk",
    u"Folk-Rock", u"National Folk", u"Swing", u"Fast Fusion", u"Bebop", u"Latin", u"Revival", u"Celtic",
    u"Bluegrass", u"Avant-Garde", u"Gothic Rock", u"Progressive Rock", u"Psychedelic Rock", u"Symphonic Rock",
    u"Slow Rock", u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic", u"Humour", u"Speech", u"Chanson",
    u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass", u"Primus", u"Porn Groove", u"Satire",
    u"Slow Jam", u"Club", u"Tango", u"Samba", u"Folklore", u"Ballad", u"Power Ballad", u"Rhythmic Soul",
    u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo", u"A Capella", u"Euro-House", u"Dance Hall", u"Goa",
    u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"Brit Pop", u"Negerpunk", u"Polsk Punk",
    u"Beat", u"Christian Gangsta Rap", u"Heavy Metal", u"Black Metal", u"Crossover", u"Contemporary Christian",
    u"Christian Rock", u"Merengue", u"Salsa", u"Thrash Metal", u"Anime", u"JPop", u"Synthpop", u""};

namespace {

constexpr std::size_t kTagSize = 128;

std::u16string FieldText(const std::uint8_t* field, std::size_t size) {
  // The text ends at the first zero byte or after size bytes, whichever comes first; a 30-byte
  // title "Hey" padded with zeros gives "Hey".
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return TrimRight(AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(field), n)));
}

// Copies only the converted bytes; the rest of the field keeps the zeros that ID3v1TagBytes fills
// its buffer with.
void PutField(std::uint8_t* field, std::size_t size, std::u16string_view text) {
  std::string bytes = UnicodeToAnsi(text, size);
  std::memcpy(field, bytes.data(), bytes.size());
}

}  // namespace

void ReadID3v1Tag(const std::filesystem::path& fileName, TId3v1Tag& tag) {
  // Resetting first means every early return below leaves TagExist false and every field empty.
  tag = TId3v1Tag();
  std::uint8_t buffer[kTagSize] = {};
  try {
    TFile file = TFile::Open(fileName, TFileMode::Read, TFileShare::ReadWrite);
    if (file.Size() < static_cast<std::int64_t>(kTagSize)) return;
    file.Seek(-static_cast<std::int64_t>(kTagSize), TSeekOrigin::End);
    if (file.Read(buffer, kTagSize) != kTagSize) return;
  } catch (...) {
    return;
  }
  if (!IsId3v1Tag(buffer)) return;
  tag.TagExist = true;
  tag.Title = FieldText(buffer + 3, 30);
  tag.Artist = FieldText(buffer + 33, 30);
  tag.Album = FieldText(buffer + 63, 30);
  tag.Year = FieldText(buffer + 93, 4);
  // The comment's 30 bytes include bytes 125 and 126, which may hold the track number instead.
  tag.Comment = FieldText(buffer + 97, 30);
  std::uint8_t genre = buffer[127];
  tag.Genre = ID3v1Genres[genre > 148 ? 148 : genre];
  // A zero at byte 125 marks byte 126 as the track (bytes 0 and 7 give track 7); otherwise both
  // belong to the comment and the track is 0.
  tag.TrackNr = buffer[125] == 0 ? buffer[126] : 0;
}

TBytes ID3v1TagBytes(const TId3v1Tag& tag) {
  TBytes buffer(kTagSize, 0);
  std::memcpy(buffer.data(), "TAG", 3);
  PutField(buffer.data() + 3, 30, tag.Title);
  PutField(buffer.data() + 33, 30, tag.Artist);
  PutField(buffer.data() + 63, 30, tag.Album);
  PutField(buffer.data() + 93, 4, tag.Year);
  PutField(buffer.data() + 97, 30, tag.Comment);
  std::uint8_t genre = GenreNameToIndex(tag.Genre);
  // GenreNameToIndex gives 255 for any unmatched name, and names past entry 147 are also stored as
  // 255.
  buffer[127] = genre > 147 ? 255 : genre;
  // Without a track, bytes 125 and 126 stay as the comment text left them.
  if (tag.TrackNr > 0) {
    buffer[125] = 0;
    buffer[126] = tag.TrackNr;
  }
  return buffer;
}

namespace {

// Where the file's ID3v1 tag starts, or -1 when its last 128 bytes are none.
std::int64_t TagStart(TFile& file) {
  const std::int64_t size = file.Size();
  if (size < static_cast<std::int64_t>(kTagSize)) return -1;
  std::uint8_t last[kTagSize];
  file.Seek(size - static_cast<std::int64_t>(kTagSize), TSeekOrigin::Begin);
  file.ReadExact(last, kTagSize);
  return IsId3v1Tag(last) ? size - static_cast<std::int64_t>(kTagSize) : -1;
}

}  // namespace

bool WriteID3v1Tag(const std::filesystem::path& fileName, const TId3v1Tag& tag) {
  return WriteID3v1TagBytes(fileName, ID3v1TagBytes(tag));
}

bool WriteID3v1TagBytes(const std::filesystem::path& fileName, const TBytes& bytes) {
  TFile file = TFile::Open(fileName, TFileMode::ReadWrite, TFileShare::Read);
  const std::int64_t start = TagStart(file);
  // An existing tag is overwritten at its own start, keeping the file's length; without one the
  // bytes go after the current end.
  const std::int64_t at = start >= 0 ? start : file.Size();
  std::vector<TFilePatch> patches;
  patches.push_back({at, bytes});
  // The file's new length is the tag's end, so an old tag is never left behind the new one.
  WriteFileInPlace(file, fileName, std::move(patches), at + static_cast<std::int64_t>(bytes.size()));
  return true;
}

bool RemoveID3v1Tag(const std::filesystem::path& fileName) {
  TId3v1Tag existing;
  ReadID3v1Tag(fileName, existing);
  // A file without a tag is never opened for writing.
  if (!existing.TagExist) return true;
  TFile file = TFile::Open(fileName, TFileMode::ReadWrite, TFileShare::Read);
  const std::int64_t start = TagStart(file);
  // No patches: the file is only cut off where the tag begins.
  if (start >= 0) WriteFileInPlace(file, fileName, {}, start);
  return true;
}

std::uint8_t GenreNameToIndex(std::u16string_view name) {
  std::u16string trimmed = Trim(name);
  // Blank names return 255, so they never match the empty last entry.
  if (trimmed.empty()) return 255;
  for (std::size_t i = 0; i < kID3v1GenreCount; ++i)
    if (SameTextAscii(Trim(ID3v1Genres[i]), trimmed)) return static_cast<std::uint8_t>(i);
  return 255;
}

std::u16string GetGenreList() {
  std::u16string out;
  for (const char16_t* genre : ID3v1Genres) {
    out += genre;
    // The empty last entry also gets CR LF, so the list ends with an empty line.
    out += u"\r\n";
  }
  return out;
}

std::uint8_t ID3v1TrackByte(std::u16string_view trackNr) {
  // Out-of-range numbers give 0, meaning no track: 300 and 0 both give 0, 7 gives 7.
  int n = BareNumber(trackNr);
  return (n >= 1 && n <= 255) ? static_cast<std::uint8_t>(n) : 0;
}

}  // namespace quillora
