/*
 * Walks the chunk list of a RIFF or IFF form and writes a changed list back. WalkChunks records
 * each chunk's header offset, its stored and clamped size, and its end. PiecesOf turns the
 * complete chunks into pieces, and callers edit the list with DropPiece and ReplacePiece.
 * WriteChunkList compares the pieces with the old layout to find the first byte that changes. From
 * that point it patches the file in place when the point lies at or after the audio end and the
 * tail is small enough. Otherwise it copies every piece into a new file through a temporary
 * rewrite.
 */
#include "vtnRiffChunks.h"

#include <algorithm>
#include <cstring>

#include "vtnErrors.h"
#include "vtnStringsUtils.h"
#include "vtnUnitFileUtils.h"

namespace quillora {

namespace {

// Real files hold a handful of chunks; a list of more is damage.
constexpr std::size_t kMaxChunks = 65536;

// The bigEndian flag is true for IFF forms and false for RIFF.
std::uint32_t Read32(const std::uint8_t* p, bool bigEndian) { return bigEndian ? BE32(p) : LE32(p); }

void Put32(std::uint8_t* p, std::uint64_t v, bool bigEndian) {
  if (bigEndian)
    PutBE(p, v, 4);
  else
    PutLE(p, v, 4);
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An odd content size means a pad byte follows. Old pieces use the clamped size; new pieces use
// their content length.
bool HasPad(const TChunkPiece& p) { return (p.Old ? p.Chunk.ContentSize : std::int64_t(p.Content.size())) % 2 != 0; }

// The bytes of one piece as the new file holds them (pad byte included when
// the content is odd).
void AppendPiece(TBytes& out, TFile& file, const TChunkPiece& p, bool bigEndian) {
  // Appends at the end of out, which may already hold earlier pieces or a pad byte.
  const std::size_t at = out.size();
  const std::int64_t size = p.Old ? p.Chunk.ContentSize : static_cast<std::int64_t>(p.Content.size());
  out.resize(at + 8 + static_cast<std::size_t>(size) + (HasPad(p) ? 1 : 0), 0);
  std::memcpy(out.data() + at, p.Id.data(), 4);
  // An old piece keeps its stored size field. Truncated chunks never become pieces, so for old
  // pieces it equals ContentSize.
  Put32(out.data() + at + 4, p.Old ? p.Chunk.SizeField : static_cast<std::uint64_t>(size), bigEndian);
  if (p.Old) {
    file.Seek(p.Chunk.ContentStart(), TSeekOrigin::Begin);
    // Only the content is read from the file; the pad byte stays at the 0 that resize put there.
    file.ReadExact(out.data() + at + 8, static_cast<std::size_t>(size));
  } else if (size > 0) {
    std::memcpy(out.data() + at + 8, p.Content.data(), static_cast<std::size_t>(size));
  }
}

}  // namespace

// A shorter string is padded with spaces ("fmt" gives "fmt "); a longer one is cut to 4
// characters.
TChunkId ChunkIdOf(std::string_view fourChars) {
  TChunkId id{' ', ' ', ' ', ' '};
  std::copy_n(fourChars.begin(), std::min<std::size_t>(4, fourChars.size()), id.begin());
  return id;
}

bool SameChunkId(const TChunkId& id, std::string_view fourChars) {
  // Exact and case-sensitive; a string whose length is not 4 never matches.
  return fourChars.size() == 4 && std::equal(id.begin(), id.end(), fourChars.begin());
}

bool IsId3ChunkId(const TChunkId& id) {
  // Only the two letters are folded to lower case; the '3' and the space must match exactly.
  return AsciiLower(id[0]) == 'i' && AsciiLower(id[1]) == 'd' && id[2] == '3' && id[3] == ' ';
}

bool TRiffChunk::HasType(std::string_view fourChars) const {
  // Type is only filled when the content has at least 4 bytes, and the size check repeats that
  // rule.
  return ContentSize >= 4 && fourChars.size() == 4 && std::memcmp(Type.data(), fourChars.data(), 4) == 0;
}

std::vector<TRiffChunk> WalkChunks(TFile& file, bool bigEndian) {
  std::vector<TRiffChunk> chunks;
  const std::int64_t fileSize = file.Size();
  // Offset 12 skips the form header: the id, the size and the form type.
  std::int64_t pos = 12;
  while (pos + 8 <= fileSize) {
    if (chunks.size() >= kMaxChunks) throw ETagError(u"The file holds more chunks than any real file has.");
    std::uint8_t header[12] = {};
    file.Seek(pos, TSeekOrigin::Begin);
    // Reads 12 bytes so that a LIST type comes along with the header; near the end of the file
    // fewer bytes may come back.
    const std::size_t got = file.Read(header, sizeof header);
    if (got < 8) break;
    TRiffChunk c;
    std::memcpy(c.Id.data(), header, 4);
    c.Start = pos;
    c.SizeField = Read32(header + 4, bigEndian);
    const std::int64_t available = fileSize - c.ContentStart();
    // Example: a size field of 1000 with 600 bytes left gives ContentSize 600 and Truncated, and
    // the walk stops after this chunk.
    c.ContentSize = std::min<std::int64_t>(c.SizeField, available);
    c.Truncated = c.SizeField > available;
    if (c.ContentSize >= 4 && got >= 12) std::memcpy(c.Type.data(), header + 8, 4);
    c.End = c.ContentStart() + c.ContentSize;
    // The pad byte counts only when the file holds it, so End never passes the file size.
    if (c.ContentSize % 2 != 0 && c.End < fileSize) ++c.End;
    chunks.push_back(c);
    // Nothing after a truncated chunk can be located.
    if (c.Truncated) break;
    pos = c.End;
  }
  return chunks;
}

TBytes ReadChunkContent(TFile& file, const TRiffChunk& chunk, std::int64_t limit) {
  // The limit is checked before the buffer is allocated.
  if (chunk.ContentSize > limit) throw ETagError(u"A tag chunk of the file is too big to be read.");
  TBytes out(static_cast<std::size_t>(chunk.ContentSize));
  file.Seek(chunk.ContentStart(), TSeekOrigin::Begin);
  file.ReadExact(out.data(), out.size());
  return out;
}

std::vector<TChunkPiece> PiecesOf(const std::vector<TRiffChunk>& chunks, std::string_view audioId,
                                  const std::filesystem::path& fileName) {
  std::vector<TChunkPiece> pieces;
  // The chunk that describes the audio: a file without it is no longer one.
  const std::string_view formatId = audioId == "SSND" ? "COMM" : "fmt ";
  bool audioSeen = false, formatSeen = false;
  for (const auto& c : chunks) {
    if (c.Truncated) {
      // Before the audio chunk, a damaged size field may hide the audio
      // itself (and everything after it) inside this chunk: cutting it off
      // would lose the sound.
      if (!audioSeen)
        throw ETagError(FormatText(u"Failed to write file: %s\r\nA chunk in front of the audio data reaches past "
                                   u"the end of the file; saving would cut off the audio.",
                                   {FileNameText(fileName.filename())}));
      // Nor may the cut take the chunk that describes the audio.
      if (!formatSeen)
        throw ETagError(FormatText(u"Failed to write file: %s\r\nThe chunk that describes the audio reaches past "
                                   u"the end of the file; saving would cut it off.",
                                   {FileNameText(fileName.filename())}));
      // A truncated chunk that comes after both the audio and its format chunk is left out, so the
      // save drops it.
      break;
    }
    audioSeen = audioSeen || SameChunkId(c.Id, audioId);
    formatSeen = formatSeen || SameChunkId(c.Id, formatId);
    pieces.push_back(TChunkPiece::OfOld(c));
  }
  return pieces;
}

void DropPiece(std::vector<TChunkPiece>& pieces, int index, std::int64_t audioEnd) {
  auto& p = pieces[static_cast<std::size_t>(index)];
  // A chunk in front of the audio end keeps its place and size and only gets the JUNK id, so
  // nothing in front of the audio moves. A chunk after the audio end is removed from the list.
  if (p.Old && p.Chunk.Start < audioEnd) {
    p.Renamed = true;
    p.Id = ChunkIdOf("JUNK");
  } else {
    pieces.erase(pieces.begin() + index);
  }
}

void ReplacePiece(std::vector<TChunkPiece>& pieces, int index, bool moveToEnd, TChunkPiece piece,
                  std::int64_t audioEnd) {
  if (index >= 0) {
    const auto& old = pieces[static_cast<std::size_t>(index)];
    // The new piece takes the old slot only when no move is requested and the old chunk lies after
    // the audio. Otherwise the old one is dropped or turned into JUNK, and the new one is
    // appended.
    if (!moveToEnd && !(old.Old && old.Chunk.Start < audioEnd)) {
      pieces[static_cast<std::size_t>(index)] = std::move(piece);
      return;
    }
    DropPiece(pieces, index, audioEnd);
  }
  pieces.push_back(std::move(piece));
}

void WriteChunkList(TFile& file, const std::filesystem::path& fileName, const std::vector<TChunkPiece>& pieces,
                    std::int64_t audioEnd, bool bigEndian, std::int64_t maxInPlaceTail) {
  const std::int64_t oldSize = file.Size();

  // The pieces that stay where they are, byte for byte (a renamed one
  // changes only its id): the new file differs from the old from `from` on.
  std::size_t kept = 0;
  std::int64_t from = 12;
  bool padFirst = false;  // a kept last chunk of odd size gains its missing pad byte
  for (; kept < pieces.size(); ++kept) {
    const auto& p = pieces[kept];
    // A piece is kept only while it is old and starts where the previous kept piece ended. The
    // first new or moved piece ends the run.
    if (!p.Old || p.Chunk.Start != from) break;
    const std::int64_t length = 8 + p.Chunk.ContentSize + (HasPad(p) ? 1 : 0);
    // Example: a chunk at 12 with 16 content bytes has length 24 and End 36, so it is kept and
    // from becomes 36.
    if (p.Chunk.End - p.Chunk.Start == length) {
      from = p.Chunk.End;
      continue;
    }
    // Example: a last chunk of 5 content bytes at the end of the file spans 13 bytes against a
    // length of 14. It is kept, and its pad becomes the first tail byte, but only when pieces
    // follow it.
    if (p.Chunk.End - p.Chunk.Start + 1 == length && p.Chunk.End == oldSize && kept + 1 < pieces.size()) {
      // Missing pad byte of the last chunk: kept, and the pad starts what follows.
      from = p.Chunk.End;
      padFirst = true;
      ++kept;
    }
    break;
  }
  // When every piece is kept, only the form size and any renamed ids are written, and the file
  // keeps its old size.
  const bool allKept = kept == pieces.size() && from == oldSize && !padFirst;

  std::int64_t tailSize = padFirst ? 1 : 0;
  for (std::size_t i = kept; i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    tailSize += 8 + (p.Old ? p.Chunk.ContentSize : std::int64_t(p.Content.size())) + (HasPad(p) ? 1 : 0);
  }
  const std::int64_t newSize = from + tailSize;

  auto header = [&](std::int64_t size) {
    std::array<std::uint8_t, 4> b{};
    // The form size field holds the total size minus 8, clamped to 32 bits.
    Put32(b.data(), static_cast<std::uint64_t>(std::min<std::int64_t>(size - 8, 0xFFFFFFFF)), bigEndian);
    return b;
  };

  // Example: fmt 12–36, data 36–1044 and an ID3 chunk from 1044 that gets replaced give from 1044,
  // equal to audioEnd, so the file is patched in place.
  if (allKept || (from >= audioEnd && tailSize <= maxInPlaceTail)) {
    TBytes tail;
    tail.reserve(static_cast<std::size_t>(tailSize));
    if (padFirst) tail.push_back(0);
    // The whole tail is built in memory before any write, because old chunks it copies may lie
    // where the new tail goes.
    for (std::size_t i = kept; i < pieces.size(); ++i) AppendPiece(tail, file, pieces[i], bigEndian);
    // One in-place write: the size of the form, the ids of renamed chunks
    // and the new tail.
    std::vector<TFilePatch> patches;
    const auto size = header(newSize);
    patches.push_back({4, TBytes(size.begin(), size.end())});
    for (std::size_t i = 0; i < kept; ++i)
      if (pieces[i].Renamed) patches.push_back({pieces[i].Chunk.Start, TBytes(pieces[i].Id.begin(), pieces[i].Id.end())});
    if (!allKept) patches.push_back({from, std::move(tail)});
    // Passes the size the file must have afterwards: the old size when every piece is kept,
    // otherwise from plus the tail.
    WriteFileInPlace(file, fileName, std::move(patches), allKept ? oldSize : newSize);
    return;
  }

  // The audio would move: the whole file goes through a temporary file.
  file.Close();
  RewriteFileThroughTemp(fileName, [&](TFile& oldContent, TFile& newFile) {
    // The reopened content must have the size the walk saw; otherwise it raises rather than copy
    // from stale offsets.
    if (oldContent.Size() != oldSize) throw ETagError(FormatText(kMsgFailedToWrite, {FileNameText(fileName)}));
    std::uint8_t form[12];
    oldContent.Seek(0, TSeekOrigin::Begin);
    // The form id and form type are copied from the old header, and only the size is replaced.
    oldContent.ReadExact(form, 12);
    std::int64_t total = 12;
    for (const auto& p : pieces)
      total += 8 + (p.Old ? p.Chunk.ContentSize : std::int64_t(p.Content.size())) + (HasPad(p) ? 1 : 0);
    const auto size = header(total);
    std::memcpy(form + 4, size.data(), 4);
    newFile.Write(form, 12);
    // Pieces are written in list order; a renamed piece goes out with its new id and its old size
    // and content.
    for (const auto& p : pieces) {
      std::uint8_t h[8];
      std::memcpy(h, p.Id.data(), 4);
      if (!p.Old) {
        TBytes bytes;
        AppendPiece(bytes, oldContent, p, bigEndian);
        newFile.Write(bytes.data(), bytes.size());
        continue;
      }
      Put32(h + 4, p.Chunk.SizeField, bigEndian);
      newFile.Write(h, 8);
      oldContent.Seek(p.Chunk.ContentStart(), TSeekOrigin::Begin);
      // Old content is copied from file to file rather than loaded into memory.
      newFile.CopyFrom(oldContent, p.Chunk.ContentSize);
      if (HasPad(p)) {
        const std::uint8_t zero = 0;
        newFile.Write(&zero, 1);
      }
    }
  });
}

}  // namespace quillora
