// The chunk lists of RIFF and IFF files (WAV little-endian, AIFF
// big-endian): the walk that finds the chunks, and the writer that turns a
// new list of chunks into the file.
//
// Sizes of damaged files are clamped to what the file holds. The writer
// never moves the audio over itself: it writes in place only from a point
// after the audio chunk on (the chunks before it keep their place; a dropped
// tag chunk there becomes a JUNK chunk of the same size), and otherwise
// replaces the file through the safe rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "vtnBytes.h"
#include "vtnPlatformFile.h"

namespace quillora {

using TChunkId = std::array<char, 4>;

TChunkId ChunkIdOf(std::string_view fourChars);
bool SameChunkId(const TChunkId& id, std::string_view fourChars);
// The ID3 chunk is recognised without regard to case ("id3 ", "ID3 ").
bool IsId3ChunkId(const TChunkId& id);

struct TRiffChunk {
  TChunkId Id{};
  std::int64_t Start = 0;        // offset of the 8-byte header
  std::uint32_t SizeField = 0;   // the size as stored
  std::int64_t ContentSize = 0;  // the size clamped to what the file holds
  std::int64_t End = 0;          // after the content and the pad byte, as far as the file holds them
  bool Truncated = false;        // the size field reaches past the end of the file
  std::array<std::uint8_t, 4> Type{};  // the first 4 content bytes (a LIST type), zeros when shorter

  std::int64_t ContentStart() const { return Start + 8; }
  bool HasType(std::string_view fourChars) const;
};

// Chunks from offset 12 on, in file order. The walk stops at a chunk that
// reaches past the end of the file (it is the last one, Truncated) or when
// fewer than 8 header bytes remain. A size field of 0 is an empty chunk.
// Raises ETagError on a file of more chunks than any real file has.
std::vector<TRiffChunk> WalkChunks(TFile& file, bool bigEndian);

// Index of the last chunk that matches, or -1.
template <typename Pred>
int LastChunk(const std::vector<TRiffChunk>& chunks, Pred pred) {
  for (int i = static_cast<int>(chunks.size()) - 1; i >= 0; --i)
    if (pred(chunks[static_cast<std::size_t>(i)])) return i;
  return -1;
}

// The content of a chunk as far as the file holds it (ETagError above limit bytes).
TBytes ReadChunkContent(TFile& file, const TRiffChunk& chunk, std::int64_t limit);

// One chunk of the new list: an old chunk of the file (possibly renamed to
// JUNK) or a new chunk with its content.
struct TChunkPiece {
  bool Old = false;
  TRiffChunk Chunk;  // for old pieces
  bool Renamed = false;
  TChunkId Id{};     // new id (for a renamed old chunk or a new chunk)
  TBytes Content;    // for new chunks

  static TChunkPiece OfOld(const TRiffChunk& c) {
    TChunkPiece p;
    p.Old = true;
    p.Chunk = c;
    p.Id = c.Id;
    return p;
  }
  static TChunkPiece OfNew(std::string_view id, TBytes content) {
    TChunkPiece p;
    p.Id = ChunkIdOf(id);
    p.Content = std::move(content);
    return p;
  }
};

// The pieces of the complete chunks of a walk; a truncated last chunk after
// the audio chunk (audioId) is left out (an incomplete trailing chunk is
// dropped by the next save). Raises ETagError when the truncated chunk comes
// before any audio chunk: its damaged size may hide the audio.
std::vector<TChunkPiece> PiecesOf(const std::vector<TRiffChunk>& chunks, std::string_view audioId,
                                  const std::filesystem::path& fileName);

// Index of the last old chunk (not renamed) of the pieces that matches, or -1.
template <typename Pred>
int LastPiece(const std::vector<TChunkPiece>& pieces, Pred pred) {
  for (int i = static_cast<int>(pieces.size()) - 1; i >= 0; --i) {
    const auto& p = pieces[static_cast<std::size_t>(i)];
    if (p.Old && !p.Renamed && pred(p.Chunk)) return i;
  }
  return -1;
}

// A chunk before the end of the audio is never moved or cut: it becomes a
// JUNK chunk of the same size; one after it is left out.
void DropPiece(std::vector<TChunkPiece>& pieces, int index, std::int64_t audioEnd);
// Puts a new chunk in the place of the piece at index; at the end when index
// is -1, when moveToEnd is set, or when the old one lies before the end of
// the audio (which then becomes JUNK).
void ReplacePiece(std::vector<TChunkPiece>& pieces, int index, bool moveToEnd, TChunkPiece piece,
                  std::int64_t audioEnd);

// Makes the file hold the 12-byte form header (its size field set to the new
// size − 8, clamped to 32 bits) and the pieces in their order. audioEnd is
// where the audio chunk ends (0 without one): nothing before it is moved or
// cut. The file must be the one the walk read, open for reading and writing;
// it is closed when the file is replaced through a temporary file.
// Chunks after the audio that an in-place save reads into memory to write
// them back; beyond maxInPlaceTail bytes the file goes through the safe
// rewrite instead.
inline constexpr std::int64_t kMaxInPlaceTail = 64 * 1024 * 1024;
void WriteChunkList(TFile& file, const std::filesystem::path& fileName, const std::vector<TChunkPiece>& pieces,
                    std::int64_t audioEnd, bool bigEndian, std::int64_t maxInPlaceTail = kMaxInPlaceTail);

}  // namespace quillora
