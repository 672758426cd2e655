// What the stream readers of the APEv2 group (Musepack, WavPack, OptimFROG,
// TTA, Monkey's Audio) share: the skip over a leading ID3v2 tag and the
// little-endian reads of their fixed headers. Every reader opens the file
// for reading only, reads a few fixed headers and never the audio.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quillora {

class TFile;

// The size of the ID3v2 tag at the start of the file (10 + its syncsafe
// size), 0 when there is none; the file is left positioned after it.
std::int64_t SkipLeadingID3v2(TFile& file);

}  // namespace quillora
