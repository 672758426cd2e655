// POSIX implementation of the file services.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "vtnErrors.h"
#include "vtnFileFaults.h"
#include "vtnPlatformFile.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

std::u16string NameText(const std::filesystem::path& name) { return FileNameText(name); }

// Reads errno before building the message, because the string conversions that follow may change
// it. The code travels with the exception, so callers such as CreateUniqueFile can test it.
[[noreturn]] void ThrowIoError(const char* what, const std::filesystem::path& name) {
  int code = errno;
  throw EFileError(Latin1ToUtf16(what) + u" \"" + NameText(name) + u"\". " + SystemErrorText(code), name, code);
}

// Opens a file, retrying after an interrupted call.
int OpenFd(const std::filesystem::path& name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all bytes at the offset or throws; a write that takes nothing
// counts as a full disk.
void WriteAll(int fd, const char* p, std::size_t size, off_t at, const std::filesystem::path& name) {
  std::size_t done = 0;
  while (done < size) {
    // pwrite leaves the descriptor's own offset alone, so each pass writes the remainder at the
    // start offset plus what is already done. A 10-byte write at 100 that first takes 4 bytes
    // continues with 6 bytes at 104.
    ssize_t n = ::pwrite(fd, p + done, size - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("Cannot write file", name);
    }
    if (n == 0) {
      errno = ENOSPC;
      ThrowIoError("Cannot write file", name);
    }
    done += static_cast<std::size_t>(n);
  }
}

// A failure a test asked for, with the system error it stands for.
void FailIfFaulted(TFileOperation operation, int code, const char* what, const std::filesystem::path& name) {
  if (FileFaultsArmed() && FileFaultFails(operation)) {
    errno = code;
    ThrowIoError(what, name);
  }
}

}  // namespace

TFile::~TFile() { Close(); }

// The source is marked closed with -1, so its destructor's Close does not close the descriptor
// that now belongs here.
TFile::TFile(TFile&& other) noexcept
    : FName(std::move(other.FName)),
      FFd(other.FFd),
      FPosition(other.FPosition),
      FReadOnlySize(other.FReadOnlySize),
      FReadOnly(other.FReadOnly) {
  other.FFd = -1;
}

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    // The descriptor this object held is closed before it is overwritten. The self check keeps a
    // self-move from closing its own descriptor.
    Close();
    FName = std::move(other.FName);
    FFd = other.FFd;
    FPosition = other.FPosition;
    FReadOnlySize = other.FReadOnlySize;
    FReadOnly = other.FReadOnly;
    other.FFd = -1;
  }
  return *this;
}

// The share argument is not used here. The create modes add O_EXCL, so an existing name fails with
// EEXIST instead of being truncated. Temporary files get 0600 and others 0666, both narrowed by
// the umask. O_CLOEXEC keeps the descriptor out of child processes.
TFile TFile::Open(const std::filesystem::path& name, TFileMode mode, TFileShare) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::Read: flags |= O_RDONLY; break;
    case TFileMode::ReadWrite: flags |= O_RDWR; break;
    case TFileMode::CreateNew:
    case TFileMode::CreateTemporary: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  TFile f;
  f.FName = name;
  const bool create = mode == TFileMode::CreateNew || mode == TFileMode::CreateTemporary;
  // An armed fault fails the create as EACCES before any file is made.
  if (create) FailIfFaulted(TFileOperation::Create, EACCES, "Cannot create file", name);
  f.FFd = OpenFd(name, flags, mode == TFileMode::CreateTemporary ? 0600 : 0666);
  if (f.FFd < 0) ThrowIoError(create ? "Cannot create file" : "Cannot open file", name);
  struct stat st;
  // If any check below throws, the local f is destroyed during unwinding and its Close releases
  // the descriptor. A directory can be opened for reading, so fstat is used to reject it with
  // EISDIR.
  if (::fstat(f.FFd, &st) != 0) ThrowIoError("Cannot open file", name);
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    ThrowIoError("Cannot open file", name);
  }
  // A file opened for reading keeps the size it had: what is read is what
  // was there when it was opened, as far as our own reads go.
  f.FReadOnly = mode == TFileMode::Read;
  if (f.FReadOnly) f.FReadOnlySize = st.st_size;
  return f;
}

bool TFile::IsOpen() const { return FFd >= 0; }

// Reads at FPosition and loops over short reads, stopping early only at end of file. A result
// smaller than size therefore means the file ended, and the position advances by exactly what was
// read.
std::size_t TFile::Read(void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(FFd, p + done, size - done, static_cast<off_t>(FPosition));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("Cannot read file", FName);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    FPosition += n;
  }
  return done;
}

// A short read becomes an ETagError rather than an EFileError. The position has still moved past
// the bytes that were read.
void TFile::ReadExact(void* buffer, std::size_t size) {
  if (Read(buffer, size) != size) throw ETagError(u"Unexpected end of file \"" + NameText(FName) + u"\"");
}

void TFile::Write(const void* buffer, std::size_t size) {
  auto* p = static_cast<const char*>(buffer);
  // A faulted write first writes the part the fault allows and moves the position past it. It then
  // throws ENOSPC or EIO, so the file looks as if a real write stopped partway.
  if (FileFaultsArmed()) {
    const TWriteFault fault = FileFaultOnWrite(size, Position(), Size());
    if (fault.Fails) {
      WriteAll(FFd, p, fault.Written, static_cast<off_t>(FPosition), FName);
      FPosition += static_cast<std::int64_t>(fault.Written);
      errno = fault.DiskFull ? ENOSPC : EIO;
      ThrowIoError("Cannot write file", FName);
    }
  }
  WriteAll(FFd, p, size, static_cast<off_t>(FPosition), FName);
  FPosition += static_cast<std::int64_t>(size);
}

// The position is kept here and every read and write says where it goes
// (pread, pwrite): a seek costs no call into the system.
std::int64_t TFile::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (FFd < 0) {
    errno = EBADF;
    ThrowIoError("Cannot seek in file", FName);
  }
  // Seek(-10, End) on a 100-byte file gives 90. Seek(-5, Begin) throws EINVAL, and an offset that
  // would pass the largest off_t throws EOVERFLOW. A position past the end is allowed, and a later
  // write there leaves a gap.
  const std::int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? FPosition : Size();
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<off_t>::max() - offset)) {
    errno = offset < 0 ? EINVAL : EOVERFLOW;
    ThrowIoError("Cannot seek in file", FName);
  }
  FPosition = base + offset;
  return FPosition;
}

std::int64_t TFile::Position() { return FPosition; }

// A file opened for reading returns the size recorded at open and so never sees growth. Other
// files ask fstat on every call.
std::int64_t TFile::Size() {
  if (FReadOnlySize >= 0) return FReadOnlySize;
  struct stat st;
  if (::fstat(FFd, &st) != 0) ThrowIoError("Cannot read file", FName);
  return st.st_size;
}

// The number of hard links to the open file, narrowed to 32 bits.
std::uint32_t TFile::LinkCount() {
  struct stat st;
  if (::fstat(FFd, &st) != 0) ThrowIoError("Cannot read file", FName);
  return static_cast<std::uint32_t>(st.st_nlink);
}

// ftruncate cuts the file or extends it with zeros. The position is not moved, so it can end up
// past the new end.
void TFile::SetSize(std::int64_t size) {
  FailIfFaulted(TFileOperation::Cut, EIO, "Cannot change the size of file", FName);
  if (::ftruncate(FFd, static_cast<off_t>(size)) != 0) ThrowIoError("Cannot change the size of file", FName);
}

// fsync pushes both data and metadata to storage before returning.
void TFile::Flush() {
  FailIfFaulted(TFileOperation::Flush, EIO, "Cannot write file", FName);
  if (::fsync(FFd) != 0) ThrowIoError("Cannot write file", FName);
}

// The result of close is ignored. The state is reset so a closed object reports like a new one,
// and a second call only repeats the reset.
void TFile::Close() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
  FPosition = 0;
  FReadOnlySize = -1;
  FReadOnly = false;
}

void TFile::CopyFrom(TFile& source, std::int64_t count) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 20)));
  while (count > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size())));
    source.ReadExact(buffer.data(), chunk);
    Write(buffer.data(), chunk);
    count -= static_cast<std::int64_t>(chunk);
  }
}

int LastSystemErrorCode() { return errno; }

std::u16string SystemErrorText(int code) {
  char buf[256];
  // This is the form of strerror_r that returns char*. The text may be in buf or in a static
  // string, so the return value is used rather than buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return Utf8ToUtf16(text);
}

std::u16string LastSystemErrorText() { return SystemErrorText(errno); }

std::filesystem::path ToLongPath(const std::filesystem::path& name) { return name; }

// The native name bytes are taken as UTF-8.
std::u16string FileNameText(const std::filesystem::path& name) { return Utf8ToUtf16(name.native()); }

std::filesystem::path PathOfText(std::u16string_view text) { return std::filesystem::path(Utf16ToUtf8(text)); }

// stat follows symbolic links, and a directory counts as not existing.
bool FileExists(const std::filesystem::path& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Any failure gives false and leaves errno set by unlink.
bool DeleteFileOf(const std::filesystem::path& name) { return ::unlink(name.c_str()) == 0; }

bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef RENAME_NOREPLACE
  // With RENAME_NOREPLACE, an existing target fails with EEXIST and leads to false rather than the
  // fallback.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only a file system (or kernel) that does not know the flag falls back.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  // link() refuses an existing name; the old name goes only once the new
  // one is there. A symbolic link is linked itself, not what it points to.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return false;
  // When the old name cannot be removed, the new link is taken away again and the first errno
  // restored. The caller then sees why unlink failed, and the file is not left under two names.
  if (::unlink(from.c_str()) != 0) {
    const int code = errno;
    ::unlink(to.c_str());
    errno = code;
    return false;
  }
  return true;
}

bool ReplaceFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target) {
  // An armed fault fails the rename as EIO without touching either file.
  if (FileFaultsArmed() && FileFaultFails(TFileOperation::Rename)) {
    errno = EIO;
    return false;
  }
  if (::rename(source.c_str(), target.c_str()) != 0) return false;
  // Make the rename itself durable.
  std::filesystem::path dir = target.parent_path();
  // An empty parent path means the current directory. Failing to open or sync the directory is
  // ignored: the rename has already happened, so the result stays true.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

// Names are the stem plus "~qlr", eight hex digits and ".tmp", from a generator seeded once per
// thread. The mask keeps 32 bits, so %08llx always gives exactly eight digits. ENAMETOOLONG drops
// the stem and tries again, and EEXIST is retried until the attempt count reaches 100. Any other
// error is rethrown.
TFile CreateUniqueFile(const std::filesystem::path& dir, const std::u16string& stem) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::u16string prefix = stem;
  for (int attempt = 0;; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "~qlr%08llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFu));
    std::filesystem::path name = dir / PathOfText(prefix + Latin1ToUtf16(suffix));
    try {
      return TFile::Open(name, TFileMode::CreateTemporary);
    } catch (const EFileError& e) {
      if (e.Code() == ENAMETOOLONG && !prefix.empty()) {
        prefix.clear();
        continue;
      }
      if (e.Code() != EEXIST || attempt >= 100) throw;
    }
  }
}

void CopyFileSecurity(TFile& from, TFile& to) {
  struct stat st;
  // Copies owner, extended attributes and mode from one open file to another. Failing to stat the
  // source does nothing; every later failure is ignored.
  if (::fstat(from.FFd, &st) != 0) return;
  const int fd = to.FFd;
  // Owner and group first: a change of owner clears the set-user-ID bits
  // that the mode brings back at the end. An ordinary user may only give
  // the file a group of their own; root may give it any owner.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Not permitted: the file keeps our owner and group.
  }
  // Extended attributes, POSIX ACLs (system.posix_acl_access) among them.
  // Those the file system or our rights refuse (security.*, trusted.*) are
  // left out.
  std::vector<char> names;
  for (;;) {
    // The attribute list can grow between the size query and the read. ERANGE therefore repeats
    // both calls with a fresh size, and any other error leaves the list empty.
    ssize_t size = ::flistxattr(from.FFd, nullptr, 0);
    if (size <= 0) break;
    names.resize(static_cast<std::size_t>(size));
    size = ::flistxattr(from.FFd, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<std::size_t>(size));
      break;
    }
    names.clear();
    if (errno != ERANGE) break;
  }
  std::vector<char> value;
  // The list is a run of NUL-terminated names, walked one name at a time. A value that cannot be
  // read or set is skipped.
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    for (;;) {
      ssize_t size = ::fgetxattr(from.FFd, name, nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      size = ::fgetxattr(from.FFd, name, value.data(), value.size());
      if (size >= 0) {
        ::fsetxattr(fd, name, value.data(), static_cast<std::size_t>(size), 0);
        break;
      }
      if (errno != ERANGE) break;
    }
  }
  // The permission bits last: they also give an ACL its mask again.
  ::fchmod(fd, st.st_mode & 07777);
}

std::optional<TFileAttrs> ReadFileAttrs(const std::filesystem::path& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  // The permission bits together with the set-user-ID, set-group-ID and sticky bits, read through
  // any symbolic link.
  return static_cast<TFileAttrs>(st.st_mode & 07777);
}

bool WriteFileAttrs(const std::filesystem::path& name, TFileAttrs attrs) {
  return ::chmod(name.c_str(), static_cast<mode_t>(attrs & 07777)) == 0;
}

// Read-only is judged by the owner's write bit alone. Clearing read-only adds back only that bit,
// so 0664 becomes 0444 and then 0644.
bool AttrsReadOnly(TFileAttrs attrs) { return (attrs & S_IWUSR) == 0; }

TFileAttrs AttrsWithReadOnly(TFileAttrs attrs, bool readOnly) {
  return readOnly ? (attrs & ~static_cast<TFileAttrs>(S_IWUSR | S_IWGRP | S_IWOTH)) : (attrs | S_IWUSR);
}

std::optional<TFileTimes> ReadFileTimes(const std::filesystem::path& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::nullopt;
  TFileTimes t;
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
  t.LastAccess = static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
  t.LastWrite = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return t;
}

bool WriteFileTimes(const std::filesystem::path& name, const TFileTimes& times) {
  struct timespec ts[2];
  // The nanosecond totals are split back into seconds and remainder. utimensat with flag 0 follows
  // symbolic links.
  ts[0].tv_sec = static_cast<time_t>(times.LastAccess / 1000000000);
  ts[0].tv_nsec = static_cast<long>(times.LastAccess % 1000000000);
  ts[1].tv_sec = static_cast<time_t>(times.LastWrite / 1000000000);
  ts[1].tv_nsec = static_cast<long>(times.LastWrite % 1000000000);
  return ::utimensat(AT_FDCWD, name.c_str(), ts, 0) == 0;
}

std::filesystem::path GetTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // TMPDIR is used when it is set and non-empty, otherwise /tmp. A trailing slash is added, so
  // "/var/tmp" becomes "/var/tmp/".
  std::string d = (dir && *dir) ? dir : "/tmp";
  if (d.back() != '/') d.push_back('/');
  return d;
}

}  // namespace quillora
