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
// Formats whose files may end in an ID3v1 tag (MPEG audio, the APEv2
// group) change that tag in the same write as their main tag: id3v1 null
// leaves it as it is, empty removes it, else its 128 bytes replace it or
// are appended.
using TSaveWithId3v1Routine = bool (*)(TFileTagData&, const std::filesystem::path&, TBytes*, const TBytes* id3v1);
using TRemoveWithId3v1Routine = bool (*)(const std::filesystem::path&, bool removeId3v1);

// The format groups, in the order the front tests them.
enum class TFormatGroup { Mpeg, Asf, Flac, Ogg, Opus, Speex, Mp4, Ape, Wav, Aiff, Dsf, None };

struct TFormatRoutinesSet {
  TLoadRoutine Load;
  TSaveRoutine Save;
  TRemoveRoutine Remove;
  // Where present, the front saves (and, for MPEG audio, removes) through
  // these, with the ID3v1 tag in the same write; else it changes the ID3v1
  // tag after Save or Remove.
  TSaveWithId3v1Routine SaveWithId3v1 = nullptr;
  TRemoveWithId3v1Routine RemoveWithId3v1 = nullptr;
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
