// The one routine through which every format writer replaces a file's
// content when the new tag does not fit in place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "vtnPlatformFile.h"

namespace quillora {

// Fixed messages of file rewrites ("%s" takes a file name or a system text).
inline constexpr char16_t kMsgCantDeleteFile[] = u"Can't delete file: ";
inline constexpr char16_t kMsgFailedToRename[] = u"Failed to rename file: %s\r\nto: %s\r\nError: %s";
inline constexpr char16_t kMsgFailedToWrite[] =
    u"Failed to write file: %s\r\nDisc is write protected or file is busy by another application.";

// Writes the complete new content of a file: oldContent is the file as it is
// now, opened for reading at its start; newFile is empty and open for writing.
using TWriteNewContent = std::function<void(TFile& oldContent, TFile& newFile)>;

// Writes the new content into a temporary file of our own, created with a
// unique name beside the file, flushes it and then puts it in the file's
// place atomically. Any failure leaves the file byte for byte as it was and
// removes the temporary file, then raises (the writer's own exception, or
// "Failed to rename file: ..." when the replacement itself fails).
// Returns true.
bool RewriteFileThroughTemp(const std::filesystem::path& fileName, const TWriteNewContent& writeNewContent);

}  // namespace quillora
