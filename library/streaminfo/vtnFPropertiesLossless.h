// What the stream readers of the APEv2 group (Musepack, WavPack, OptimFROG,
// TTA, Monkey's Audio) share: the first bytes of the stream after a leading
// ID3v2 tag. Every reader opens the file for reading only, reads a few fixed
// headers and never the audio.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillora {

class TFile;

// Reads up to size bytes (at least 10) of the stream of a file just opened:
// from its start, or after the ID3v2 tag there ("ID3", 10 bytes and the
// syncsafe size), and never beyond the stream's end (StreamEnd): the bytes
// of a tag after a short stream are no header. Returns how many were read
// and sets streamStart and streamEnd; the file is left after the bytes read.
std::size_t ReadStreamStart(TFile& file, std::uint8_t* buffer, std::size_t size, std::int64_t& streamStart,
                            std::int64_t& streamEnd);
// Where the stream of a file ends: in front of an APE tag and an ID3v1 tag
// at its end.
std::int64_t StreamEnd(TFile& file, std::int64_t fileSize);

}  // namespace quillora
