// Windows implementation of the file services.
#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <limits>
#include <random>

#include "vtnErrors.h"
#include "vtnFileFaults.h"
#include "vtnPlatformFile.h"
#include "vtnStringsUtils.h"

namespace quillora {

namespace {

// The pointer lives as long as the path it came from; W(ToLongPath(name)) works because the
// temporary lasts until the call returns.
const wchar_t* W(const std::filesystem::path& p) { return p.c_str(); }

std::u16string NameText(const std::filesystem::path& name) { return FileNameText(name); }

[[noreturn]] void ThrowIoError(const char* what, const std::filesystem::path& name) {
  // GetLastError is read before building the text can change it; the message is what, the quoted
  // name, then the system's text, and the code travels with the EFileError.
  const int code = static_cast<int>(GetLastError());
  throw EFileError(Latin1ToUtf16(what) + u" \"" + NameText(name) + u"\". " + SystemErrorText(code), name, code);
}

DWORD ShareFlags(TFileShare share) {
  switch (share) {
    case TFileShare::None: return 0;
    case TFileShare::Read: return FILE_SHARE_READ;
    // Any mode other than None and Read shares reading and writing; deleting is never shared.
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// The offset of a read or write on a handle opened for synchronous I/O.
OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED o{};
  // Splits the 64-bit offset into two 32-bit halves: 4294967312 (2^32 + 16) gives Offset 16 and
  // OffsetHigh 1.
  o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return o;
}

// Writes all bytes at the offset or throws; a write that takes nothing
// counts as a full disk.
void WriteAll(HANDLE handle, const char* p, std::size_t size, std::int64_t at, const std::filesystem::path& name) {
  std::size_t done = 0;
  while (done < size) {
    // Chunks are at most 1 GiB so each count fits WriteFile's DWORD; the offset advances by what
    // each call actually wrote.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD put = 0;
    OVERLAPPED o = At(at + static_cast<std::int64_t>(done));
    if (!WriteFile(handle, p + done, chunk, &put, &o)) ThrowIoError("Cannot write file", name);
    // A write that succeeds but takes nothing would loop forever, so it is reported as
    // ERROR_DISK_FULL.
    if (put == 0) {
      SetLastError(ERROR_DISK_FULL);
      ThrowIoError("Cannot write file", name);
    }
    done += put;
  }
}

// A failure a test asked for, with the system error it stands for.
void FailIfFaulted(TFileOperation operation, DWORD code, const char* what, const std::filesystem::path& name) {
  // Nothing is injected unless faults are armed; an injected failure sets the given code and goes
  // through ThrowIoError like a real one.
  if (FileFaultsArmed() && FileFaultFails(operation)) {
    SetLastError(code);
    ThrowIoError(what, name);
  }
}

}  // namespace

TFile::~TFile() { Close(); }

TFile::TFile(TFile&& other) noexcept
    : FName(std::move(other.FName)),
      FHandle(other.FHandle),
      FPosition(other.FPosition),
      FReadOnlySize(other.FReadOnlySize),
      FReadOnly(other.FReadOnly) {
  // The moved-from object loses its handle, so only one destructor closes it.
  other.FHandle = nullptr;
}

TFile& TFile::operator=(TFile&& other) noexcept {
  // Self-assignment is skipped, so the handle is not closed under itself; otherwise the target's
  // own handle is closed before taking over.
  if (this != &other) {
    Close();
    FName = std::move(other.FName);
    FHandle = other.FHandle;
    FPosition = other.FPosition;
    FReadOnlySize = other.FReadOnlySize;
    FReadOnly = other.FReadOnly;
    other.FHandle = nullptr;
  }
  return *this;
}

TFile TFile::Open(const std::filesystem::path& name, TFileMode mode, TFileShare share) {
  DWORD access = mode == TFileMode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const bool create = mode == TFileMode::CreateNew || mode == TFileMode::CreateTemporary;
  // A temporary file of ours gets its DACL from the file it stands in for.
  if (mode == TFileMode::CreateTemporary) access |= WRITE_DAC;
  // Both creating modes use CREATE_NEW, which fails when the name exists; CreateUniqueFile relies
  // on that to detect collisions.
  DWORD disposition = create ? CREATE_NEW : OPEN_EXISTING;
  // An injected creation failure comes before the system call, so no file is left behind.
  if (create) FailIfFaulted(TFileOperation::Create, ERROR_ACCESS_DENIED, "Cannot create file", name);
  TFile f;
  f.FName = name;
  HANDLE h = CreateFileW(W(ToLongPath(name)), access, ShareFlags(share), nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE)
    ThrowIoError(create ? "Cannot create file" : "Cannot open file", name);
  f.FHandle = h;
  f.FReadOnly = mode == TFileMode::Read;
  return f;
}

bool TFile::IsOpen() const { return FHandle != nullptr; }

std::size_t TFile::Read(void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD got = 0;
    // Every read passes the kept position through OVERLAPPED, so the system's own file pointer is
    // never relied on.
    OVERLAPPED o = At(FPosition);
    if (!ReadFile(FHandle, p + done, chunk, &got, &o)) {
      // A read at or past the end says so when it is given an offset.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      ThrowIoError("Cannot read file", FName);
    }
    // A read that returns nothing ends the loop, so reading past the end returns fewer bytes than
    // asked, zero at or beyond the end.
    if (got == 0) break;
    done += got;
    FPosition += got;
  }
  return done;
}

void TFile::ReadExact(void* buffer, std::size_t size) {
  // A short read is reported as damaged content (ETagError), not as a system failure.
  if (Read(buffer, size) != size) throw ETagError(u"Unexpected end of file \"" + NameText(FName) + u"\"");
}

void TFile::Write(const void* buffer, std::size_t size) {
  auto* p = static_cast<const char*>(buffer);
  if (FileFaultsArmed()) {
    // An injected fault writes only fault.Written bytes, advances the position by them, then fails
    // as disk full or write fault, like a write cut short.
    const TWriteFault fault = FileFaultOnWrite(size, Position(), Size());
    if (fault.Fails) {
      WriteAll(FHandle, p, fault.Written, FPosition, FName);
      FPosition += static_cast<std::int64_t>(fault.Written);
      SetLastError(fault.DiskFull ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
      ThrowIoError("Cannot write file", FName);
    }
  }
  WriteAll(FHandle, p, size, FPosition, FName);
  FPosition += static_cast<std::int64_t>(size);
}

// The position is kept here and every read and write says where it goes:
// a seek costs no call into the system.
std::int64_t TFile::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (FHandle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    ThrowIoError("Cannot seek in file", FName);
  }
  // The base is the kept position, zero, or Size(), which a read-only file may have cached.
  const std::int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? FPosition : Size();
  // Results below zero or beyond the int64 range are refused: at base 10 an offset of -11 fails;
  // positions past the end are allowed.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    ThrowIoError("Cannot seek in file", FName);
  }
  FPosition = base + offset;
  return FPosition;
}

std::int64_t TFile::Position() { return FPosition; }

std::int64_t TFile::Size() {
  // A negative cached size means none was taken yet; Close resets it to -1.
  if (FReadOnlySize >= 0) return FReadOnlySize;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(FHandle, &size)) ThrowIoError("Cannot read file", FName);
  // A file opened for reading keeps the size it had when first asked.
  if (FReadOnly) FReadOnlySize = size.QuadPart;
  return size.QuadPart;
}

std::uint32_t TFile::LinkCount() {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(FHandle, &info)) ThrowIoError("Cannot read file", FName);
  return info.nNumberOfLinks;
}

void TFile::SetSize(std::int64_t size) {
  FailIfFaulted(TFileOperation::Cut, ERROR_WRITE_FAULT, "Cannot change the size of file", FName);
  LARGE_INTEGER end;
  end.QuadPart = size;
  // SetEndOfFile cuts or extends at the system's file pointer, so it is moved there first; reads
  // and writes still use FPosition.
  if (!SetFilePointerEx(FHandle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(FHandle))
    ThrowIoError("Cannot change the size of file", FName);
  // A kept position beyond the new end is pulled back: position 100 after a cut to 40 becomes 40.
  FPosition = std::min(FPosition, size);
}

void TFile::Flush() {
  FailIfFaulted(TFileOperation::Flush, ERROR_WRITE_FAULT, "Cannot write file", FName);
  if (!FlushFileBuffers(FHandle)) ThrowIoError("Cannot write file", FName);
}

void TFile::Close() {
  if (FHandle) {
    CloseHandle(FHandle);
    FHandle = nullptr;
  }
  // Fields are reset even without an open handle, so a closed object starts at position 0 with no
  // cached size.
  FPosition = 0;
  FReadOnlySize = -1;
  FReadOnly = false;
}

void TFile::CopyFrom(TFile& source, std::int64_t count) {
  // The buffer is min(count, 1 MiB): 3 MiB + 5 bytes go as three full chunks and one of 5; reading
  // starts at the source's position, writing at this file's.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 20)));
  while (count > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size())));
    source.ReadExact(buffer.data(), chunk);
    Write(buffer.data(), chunk);
    count -= static_cast<std::int64_t>(chunk);
  }
}

int LastSystemErrorCode() { return static_cast<int>(GetLastError()); }

std::u16string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string out;
  // n counts UTF-16 units; the system-allocated buffer is freed with LocalFree whether or not it
  // was used.
  if (n && text) out.assign(reinterpret_cast<const char16_t*>(text), n);
  if (text) LocalFree(text);
  // The trailing line break is trimmed; an empty text falls back to "System error" and the code.
  out = TrimRight(out);
  if (out.empty()) out = u"System error " + IntToStr(code);
  return out;
}

std::u16string LastSystemErrorText() { return SystemErrorText(static_cast<int>(GetLastError())); }

std::filesystem::path ToLongPath(const std::filesystem::path& name) {
  const std::wstring& n = name.native();
  // Names under 260 characters, and those starting with two backslashes (UNC or already prefixed),
  // are returned as they are.
  if (n.size() < 260 || n.rfind(L"\\\\", 0) == 0) return name;
  // The prefix only works on a full path with backslashes.
  DWORD need = GetFullPathNameW(n.c_str(), 0, nullptr, nullptr);
  std::wstring full(need, L'\0');
  DWORD got = need ? GetFullPathNameW(n.c_str(), need, full.data(), nullptr) : 0;
  // The sizing call counts the terminator and the filling call does not, so got must be below
  // need; any failure returns the name unchanged.
  if (got == 0 || got >= need) return name;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  return std::filesystem::path(L"\\\\?\\" + full);
}

std::u16string FileNameText(const std::filesystem::path& name) {
  // Copies wide characters unit by unit; on Windows both are UTF-16.
  return std::u16string(name.native().begin(), name.native().end());
}

std::filesystem::path PathOfText(std::u16string_view text) {
  return std::filesystem::path(std::wstring(text.begin(), text.end()));
}

bool FileExists(const std::filesystem::path& name) {
  DWORD a = GetFileAttributesW(W(ToLongPath(name)));
  // A directory of that name counts as absent.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DeleteFileOf(const std::filesystem::path& name) { return DeleteFileW(W(ToLongPath(name))) != 0; }

bool MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists; write-through makes
  // it return only once the move is flushed.
  return MoveFileExW(W(ToLongPath(from)), W(ToLongPath(to)), MOVEFILE_WRITE_THROUGH) != 0;
}

bool ReplaceFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target) {
  // An injected failure returns false with ERROR_ACCESS_DENIED set, as a refused move would.
  if (FileFaultsArmed() && FileFaultFails(TFileOperation::Rename)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  std::filesystem::path src = ToLongPath(source), dst = ToLongPath(target);
  // The new file takes the old one's place by an atomic rename; it keeps
  // the old one's creation time and attributes.
  DWORD attrs = GetFileAttributesW(W(dst));
  FILETIME creation{};
  bool haveCreation = false;
  // Creation time and attributes are read before the move, since afterwards the name holds the
  // source's; this handle only reads attributes and shares everything.
  HANDLE h = CreateFileW(W(dst), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    haveCreation = GetFileTime(h, &creation, nullptr, nullptr) != 0;
    CloseHandle(h);
  }
  // Only the move decides the result; restoring the time and attributes afterwards is attempted
  // but its failure is ignored.
  if (!MoveFileExW(W(src), W(dst), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
  if (haveCreation) {
    h = CreateFileW(W(dst), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      SetFileTime(h, &creation, nullptr, nullptr);
      CloseHandle(h);
    }
  }
  if (attrs != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(W(dst), attrs);
  return true;
}

TFile CreateUniqueFile(const std::filesystem::path& dir, const std::u16string& stem) {
  // Each thread has its own generator, seeded once.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::u16string prefix = stem;
  for (int attempt = 0;; ++attempt) {
    char suffix[32];
    // The name is the stem followed by "~qlr", eight hex digits of a random 32-bit value and
    // ".tmp".
    std::snprintf(suffix, sizeof suffix, "~qlr%08llx.tmp", static_cast<unsigned long long>(rng() & 0xFFFFFFFFu));
    std::filesystem::path name = dir / PathOfText(prefix + Latin1ToUtf16(suffix));
    try {
      return TFile::Open(name, TFileMode::CreateTemporary, TFileShare::Read);
    } catch (const EFileError&) {
      // An existing name is a collision and retried with a new number; when attempt 100 also
      // collides, its error is rethrown.
      if (FileExists(name)) {
        if (attempt >= 100) throw;
        continue;
      }
      // The name may pass the file system's limit for one name; what the
      // system says then varies (Wine: "file not found"), so the short name
      // is tried once whatever it was, and its failure is the one reported.
      if (prefix.empty()) throw;
      prefix.clear();
    }
  }
}

void CopyFileSecurity(TFile& from, TFile& to) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Copies owner, group and DACL silently: if the descriptor cannot be read nothing changes and
  // nothing needs freeing.
  if (GetSecurityInfo(from.FHandle, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return;
  // The DACL as the file has it, inherited entries and protection from
  // inheritance included (both files live in the same folder). Set as it
  // is: the higher-level SetSecurityInfo would work out the inherited part
  // again, and Wine's leaves the folder's default in place.
  SetKernelObjectSecurity(to.FHandle, DACL_SECURITY_INFORMATION, sd);
  // Owner and group need a right that only some users have; without it the
  // file stays ours.
  HANDLE h = CreateFileW(W(ToLongPath(to.FName)), WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    SetKernelObjectSecurity(h, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, sd);
    CloseHandle(h);
  }
  // The descriptor was allocated by GetSecurityInfo and is freed only here.
  LocalFree(sd);
}

std::optional<TFileAttrs> ReadFileAttrs(const std::filesystem::path& name) {
  DWORD a = GetFileAttributesW(W(ToLongPath(name)));
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  // The attribute bits pass on raw; AttrsReadOnly and AttrsWithReadOnly interpret them.
  return static_cast<TFileAttrs>(a);
}

bool WriteFileAttrs(const std::filesystem::path& name, TFileAttrs attrs) {
  return SetFileAttributesW(W(ToLongPath(name)), attrs) != 0;
}

bool AttrsReadOnly(TFileAttrs attrs) { return (attrs & FILE_ATTRIBUTE_READONLY) != 0; }

TFileAttrs AttrsWithReadOnly(TFileAttrs attrs, bool readOnly) {
  // Only the read-only bit changes; hidden, archive and the others stay as they were.
  return readOnly ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~static_cast<TFileAttrs>(FILE_ATTRIBUTE_READONLY));
}

namespace {
// FILETIME counts 100-ns intervals in two 32-bit halves; they are joined into one signed 64-bit
// value here and split back below.
std::int64_t ToInt(const FILETIME& t) { return static_cast<std::int64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }
FILETIME ToFileTime(std::int64_t v) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFF);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32);
  return t;
}
}  // namespace

std::optional<TFileTimes> ReadFileTimes(const std::filesystem::path& name) {
  // The open asks for no sharing, so a conflict with another open handle yields nullopt.
  HANDLE h = CreateFileW(W(ToLongPath(name)), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  FILETIME c, a, w;
  BOOL ok = GetFileTime(h, &c, &a, &w);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return TFileTimes{ToInt(c), ToInt(a), ToInt(w)};
}

bool WriteFileTimes(const std::filesystem::path& name, const TFileTimes& times) {
  HANDLE h = CreateFileW(W(ToLongPath(name)), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // All three times are written at once, so the caller must supply each one; a failed open or set
  // returns false.
  FILETIME c = ToFileTime(times.Creation), a = ToFileTime(times.LastAccess), w = ToFileTime(times.LastWrite);
  BOOL ok = SetFileTime(h, &c, &a, &w);
  CloseHandle(h);
  return ok != 0;
}

std::filesystem::path GetTempDirectory() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  // GetTempPathW returns 0 on failure, or the needed size when the buffer is too small; both give
  // the current directory.
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L".\\");
  // The count excludes the terminator, so the path keeps the system's trailing backslash.
  return std::filesystem::path(std::wstring(buf, n));
}

}  // namespace quillora
