// The file services the library needs, in front of the platform's own:
// files opened with sharing modes, attributes and times, atomic replace,
// unique temporary files and the text of the last system error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vtnErrors.h"

namespace quillora {

// A failure of the system on one file: the message names the file and gives
// the system's text; the file and the system's error code stay at hand for
// callers that report it in their own words.
class EFileError : public ETagError {
 public:
  EFileError(std::u16string message, std::filesystem::path name, int code)
      : ETagError(std::move(message)), FName(std::move(name)), FCode(code) {}
  const std::filesystem::path& Name() const noexcept { return FName; }
  int Code() const noexcept { return FCode; }

 private:
  std::filesystem::path FName;
  int FCode;
};

enum class TFileMode {
  Read,        // existing file, reading only
  ReadWrite,   // existing file, reading and writing
  CreateNew,   // a new file, read and write; fails when the name exists
  // As CreateNew, for a temporary file of our own: on POSIX only we may
  // use it (mode 0600); on Windows the handle may also set its DACL.
  CreateTemporary,
};

// What other openers may do while we hold the file open.
enum class TFileShare { None, Read, ReadWrite };

enum class TSeekOrigin { Begin, Current, End };

// An open file. Move-only; closes on destruction. I/O failures throw
// EFileError (a short read by ReadExact a plain ETagError).
class TFile {
 public:
  TFile() = default;
  ~TFile();
  TFile(TFile&& other) noexcept;
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // Throws ETagError: Cannot open file "<name>". <system text>
  static TFile Open(const std::filesystem::path& name, TFileMode mode,
                    TFileShare share = TFileShare::ReadWrite);

  bool IsOpen() const;
  const std::filesystem::path& Name() const { return FName; }

  // Reads up to size bytes; returns how many were read (fewer only at the end).
  std::size_t Read(void* buffer, std::size_t size);
  // Reads exactly size bytes or throws.
  void ReadExact(void* buffer, std::size_t size);
  // Writes all bytes or throws.
  void Write(const void* buffer, std::size_t size);
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);
  std::int64_t Position();
  std::int64_t Size();
  // How many names (hard links) the file has.
  std::uint32_t LinkCount();
  void SetSize(std::int64_t size);
  // Pushes written data through to the disk.
  void Flush();
  void Close();

  // Copies count bytes from the current position of source to this file.
  void CopyFrom(TFile& source, std::int64_t count);

 private:
  friend void CopyFileSecurity(TFile& from, TFile& to);

  std::filesystem::path FName;
#ifdef _WIN32
  void* FHandle = nullptr;
#else
  int FFd = -1;
#endif
  // Kept here: reads and writes say where they go, so a seek needs no call.
  std::int64_t FPosition = 0;
  std::int64_t FReadOnlySize = -1;  // a file opened to read keeps its size
  bool FReadOnly = false;
};

// The one way between paths and UTF-16 text. On Windows both go through the
// native wide form code unit by code unit, so a name holding an unpaired
// surrogate (NTFS allows it) comes through whole; std::filesystem's own
// conversions (u16string(), a path made from a std::u16string) throw on it.
// Elsewhere the native form is UTF-8. Neither throws on odd names.
std::u16string FileNameText(const std::filesystem::path& name);
std::filesystem::path PathOfText(std::u16string_view text);

// The text of the last error of the calling thread (errno or GetLastError).
std::u16string LastSystemErrorText();
// Captures the current system error code so that a later call can format it
// after clean-up that may change it.
int LastSystemErrorCode();
std::u16string SystemErrorText(int code);

// On Windows a name of 260 characters or more that does not begin with
// "\\" gets the "\\?\" prefix; elsewhere the name is returned as it is.
std::filesystem::path ToLongPath(const std::filesystem::path& name);

bool FileExists(const std::filesystem::path& name);
bool DeleteFileOf(const std::filesystem::path& name);
// Gives a file a new name (normally in the same folder) that must not be
// taken: an existing file, folder or link at the target is never replaced.
// On POSIX renameat2 with RENAME_NOREPLACE, or where the file system lacks
// it a hard link under the new name and the removal of the old one; on
// Windows MoveFileExW without MOVEFILE_REPLACE_EXISTING (which also allows
// changing only the letter case of a name). Never moves across volumes.
// Returns false and keeps the system error on failure (EEXIST or
// ERROR_ALREADY_EXISTS when the name is taken); the file is then untouched.
bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Replaces the content of target by the file source atomically (source is
// renamed over target, write-through). Returns false and keeps the system
// error on failure; target is then untouched.
bool ReplaceFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target);
// Creates a new, empty file with a unique name in dir, exclusively, whose
// name is stem followed by "~qlr", eight random hex digits and ".tmp". When
// the file system refuses a name that long, the stem is left out (on
// Windows after any refusal, as the system's reasons vary). Only its
// owner may read the file (POSIX mode 0600; on Windows the folder's
// inherited security). Throws EFileError when no file can be created.
TFile CreateUniqueFile(const std::filesystem::path& dir, const std::u16string& stem);
// Gives the file "to" what guards the file "from": on POSIX its owner and
// group, its extended attributes (POSIX ACLs among them) and its permission
// bits; on Windows its DACL, and its owner and group where we may set them.
// Whatever the system does not let us copy is left as it is; never throws.
void CopyFileSecurity(TFile& from, TFile& to);

// File attributes. On Windows the FILE_ATTRIBUTE_* bits; elsewhere the
// permission bits of the mode, where read-only means no write permission.
using TFileAttrs = std::uint32_t;
std::optional<TFileAttrs> ReadFileAttrs(const std::filesystem::path& name);
bool WriteFileAttrs(const std::filesystem::path& name, TFileAttrs attrs);
bool AttrsReadOnly(TFileAttrs attrs);
TFileAttrs AttrsWithReadOnly(TFileAttrs attrs, bool readOnly);

// Creation (where the platform keeps it), last-access and last-write times.
struct TFileTimes {
  std::int64_t Creation = 0, LastAccess = 0, LastWrite = 0;
};
std::optional<TFileTimes> ReadFileTimes(const std::filesystem::path& name);
bool WriteFileTimes(const std::filesystem::path& name, const TFileTimes& times);

// The user's temporary directory with its trailing separator.
std::filesystem::path GetTempDirectory();

}  // namespace quillora
