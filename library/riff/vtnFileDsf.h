// DSF files (DSD Stream File): the stream properties of the DSD and fmt
// chunks, and the ID3v2 tag that the metadata pointer of the DSD chunk
// points at, after the sample data at the end of the file.
//
// The pointer is trusted only where it lies after the end of the data chunk
// and inside the file, and where an ID3v2 tag starts; the save and the
// removal refuse a file whose pointer leads into the sample data, so that no
// sample is ever overwritten or cut off.
#pragma once

#include <filesystem>

#include "vtnBytes.h"

namespace quillora {

struct TFileTagData;

// The front's routines of the DSF group (vtnFormatRoutines.h).
bool LoadDsfTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes& coverStream);
bool SaveDsfTags(TFileTagData& tagData, const std::filesystem::path& fileName, TBytes* coverStream);
bool RemoveDsfTags(const std::filesystem::path& fileName);

}  // namespace quillora
