// The mapping between ID3v2 frames and the unified tag record, and the
// routines through which the front loads, saves and removes the ID3v2 tag
// of MPEG audio files.
#pragma once

#include <cstdint>
#include <filesystem>

#include "vtnStringsUtils.h"
#include "vtnTagData.h"
#include "vtnTagID3v2Class.h"

namespace quillora {

// The front's routines of the MPEG audio group (vtnFormatRoutines.h).
bool LoadID3v2Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveID3v2Tags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveID3v2Tags(const std::filesystem::path& fileName);


// Stars (0 to 5) from a popularimeter rating byte, and the byte written
// for a number of stars.
int PopularimeterToStars(std::uint8_t rating);
std::uint8_t StarsToPopularimeter(int stars);

}  // namespace quillora
