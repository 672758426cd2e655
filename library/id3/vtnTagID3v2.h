// The mapping between ID3v2 frames and the unified tag record, and the
// routines through which the front loads, saves and removes the ID3v2 tag
// of MPEG audio files (LoadID3v2Tags, SaveID3v2Tags and RemoveID3v2Tags,
// declared with the other format routines in vtnFormatRoutines.h).
#pragma once

#include <cstdint>

#include "vtnFormatRoutines.h"
#include "vtnTagID3v2Class.h"

namespace quillora {

// Stars (0 to 5) from a popularimeter rating byte, and the byte written
// for a number of stars.
int PopularimeterToStars(std::uint8_t rating);
std::uint8_t StarsToPopularimeter(int stars);

}  // namespace quillora
