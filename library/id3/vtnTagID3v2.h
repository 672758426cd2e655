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
// The same, with the ID3v1 tag at the file's end changed in the same write:
// id3v1 null leaves it, empty removes it, else its 128 bytes replace it.
bool SaveID3v2TagsWithId3v1(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream,
                            const TBytes* id3v1);
bool RemoveID3v2TagsWithId3v1(const std::filesystem::path& fileName, bool removeId3v1);


// Stars (0 to 5) from a popularimeter rating byte, and the byte written
// for a number of stars.
int PopularimeterToStars(std::uint8_t rating);
std::uint8_t StarsToPopularimeter(int stars);

}  // namespace quillora
