// The load, save and remove routines of every format, as the front calls
// them. Load gets a cleared record and an empty cover buffer; save gets a
// null cover (keep the embedded cover), an empty one (remove it) or image
// bytes (the new front cover).
//
// Each format declares its own routines in its own header (LoadFlacTags in
// vtnFileFlac.h, ...).
#pragma once

#include <filesystem>

#include "vtnStringsUtils.h"
#include "vtnTagData.h"

namespace quillora {

using TLoadRoutine = bool (*)(TFileTagData&, const std::filesystem::path&, TBytes&);
using TSaveRoutine = bool (*)(TFileTagData&, const std::filesystem::path&, TBytes*);
using TRemoveRoutine = bool (*)(const std::filesystem::path&);

// The format groups, in the order the front tests them.
enum class TFormatGroup { Mpeg, Asf, Flac, Ogg, Opus, Speex, Mp4, Ape, Wav, Aiff, Dsf, None };

struct TFormatRoutinesSet {
  TLoadRoutine Load;
  TSaveRoutine Save;
  TRemoveRoutine Remove;
};

// The group of a file name by its extension (TFormatGroup::None when none).
TFormatGroup FormatGroupOf(const std::filesystem::path& fileName);
// Replaces the routines the front calls for a group and returns the previous
// ones; tests drive the front's own rules through it with a scripted format.
// Not for use while other threads are inside the front.
TFormatRoutinesSet ReplaceFormatRoutines(TFormatGroup group, TFormatRoutinesSet routines);

// Stream properties of the APEv2 group that the front adds after loading.
// Bit rate from the file length when a reader gives none; a duration of 0
// gives 0.
std::int32_t BitrateFromFileLength(std::int64_t fileSize, std::int64_t durationSeconds);

}  // namespace quillora
