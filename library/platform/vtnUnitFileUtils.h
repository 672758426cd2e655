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
// Added to a failure after which not even the old content could be written
// back; %s names the copy that holds it.
inline constexpr char16_t kMsgOldContentKept[] =
    u"The file could not be restored; its former content is kept in: %s";

// Writes the complete new content of a file: oldContent is the file as it is
// now, opened for reading at its start; newFile is empty and open for writing.
using TWriteNewContent = std::function<void(TFile& oldContent, TFile& newFile)>;

// Replaces the content of a file by what writeNewContent writes, so that
// any failure leaves the file byte for byte as it was.
//
// Usually the new content goes into a temporary file of our own, created
// exclusively beside the file under a unique name (a short one when the
// file's name is too long to take the suffix), guarded from the start like
// the file (permissions, owner and group, extended attributes and ACLs, or
// the Windows security descriptor, as far as the system lets us), flushed,
// and then renamed over the file atomically. A symbolic link is followed.
//
// A file with more than one hard link would lose its other names that way;
// it keeps them: a flushed copy of its old content is made beside it, the
// new content is written into the file itself, and the copy is removed
// after success, or used to put the old content back after a failure (and
// kept, its name added to the message, when even that fails).
//
// Failures raise: the writer's own exception; a failed write, read or
// creation of our own files as "Failed to write file: ..." with the user's
// file name and the system's text after it; "Failed to rename file: ..."
// when the replacement itself fails. Returns true.
bool RewriteFileThroughTemp(const std::filesystem::path& fileName, const TWriteNewContent& writeNewContent);

}  // namespace quillora
