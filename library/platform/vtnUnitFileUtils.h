// The one routine through which every format writer replaces a file's
// content when the new tag does not fit in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "vtnBytes.h"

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
// creation of our own files, or a failed replacement, as "Failed to write
// file: ..." with the user's file name and the system's text after it.
// Returns true.
bool RewriteFileThroughTemp(const std::filesystem::path& fileName, const TWriteNewContent& writeNewContent);

// New bytes for a file changed where it lies: they replace the file's bytes
// from At on (or extend the file).
struct TFilePatch {
  std::int64_t At = 0;
  TBytes Bytes;
};

// An in-place change of more bytes than this goes through the safe rewrite:
// writes of that size take long enough for a crash to cut one in half.
inline constexpr std::int64_t kMaxInPlaceChange = 64 * 1024;

// The one way a format changes a file in place, once it has made sure the
// file is as it read it. The patches (not overlapping) are written over the
// file, and the file then ends at newSize; every byte past its old end up to
// newSize must come from a patch.
//
// Bytes that equal the file's are not written. What gets overwritten or cut
// off is read first, and any failure (a write, short or refused, a cut, the
// flush) puts those bytes and the old size back, so the file is as it was.
// Bytes past the old end are written, and flushed, before anything inside
// the file is touched, so a full disk is found before the file changes.
// When more than kMaxInPlaceChange bytes change (growth included), the same
// new content is written through RewriteFileThroughTemp instead (file is
// closed first). A failure of the system is reported as "Failed to write
// file: <fileName>..." with the system's text.
void WriteFileInPlace(TFile& file, const std::filesystem::path& fileName, std::vector<TFilePatch> patches,
                      std::int64_t newSize);

}  // namespace quillora
