// Injected failures of the file layer, for tests: both implementations of
// TFile and the replacement of files ask here before each write, flush,
// cut, creation and rename. Nothing is armed unless a test arms it; then
// the one check on the way is a relaxed load of a flag.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quillora {

enum class TFileFault {
  None,
  // The Nth write fails (EIO / ERROR_WRITE_FAULT) before writing anything.
  FailWrite,
  // The Nth write writes the first half of its bytes and then fails, as a
  // medium that went away halfway.
  ShortWrite,
  // From the Nth write on, every byte that would lie past the end of its
  // file is refused (ENOSPC / ERROR_DISK_FULL); bytes inside a file are
  // still written, as on a disk that is full.
  DiskFull,
  // The Nth flush (fsync / FlushFileBuffers) fails; what was written stays.
  FailFlush,
  // The Nth change of a file's size fails.
  FailCut,
  // The Nth creation of a new file fails (EACCES / ERROR_ACCESS_DENIED).
  FailCreate,
  // The Nth replacement of a file by another (the rename) fails.
  FailRename,
};

// The operations the file layer asks about.
enum class TFileOperation { Write, Flush, Cut, Create, Rename };

namespace file_faults_detail {
extern std::atomic<bool> gArmed;
}

inline bool FileFaultsArmed() { return file_faults_detail::gArmed.load(std::memory_order_relaxed); }

// Arms one fault for the whole process: the nth operation of its kind
// (counted from 1, from now on) fails. Replaces any fault armed before.
void ArmFileFault(TFileFault fault, int nth);
void DisarmFileFaults();
// Whether the armed fault has struck since it was armed.
bool FileFaultStruck();

// Called by the file layer, only while armed. Flush, Cut, Create and
// Rename: whether this one fails.
bool FileFaultFails(TFileOperation operation);
// A write of size bytes at position into a file of fileSize bytes: how many
// of them are written before it fails (size when it does not fail), and
// whether it fails as a full disk.
struct TWriteFault {
  std::size_t Written;
  bool Fails;
  bool DiskFull;
};
TWriteFault FileFaultOnWrite(std::size_t size, std::int64_t position, std::int64_t fileSize);

// Arms a fault while it lives, for tests.
class TArmedFileFault {
 public:
  TArmedFileFault(TFileFault fault, int nth) { ArmFileFault(fault, nth); }
  ~TArmedFileFault() { DisarmFileFaults(); }
  TArmedFileFault(const TArmedFileFault&) = delete;
  TArmedFileFault& operator=(const TArmedFileFault&) = delete;
  bool Struck() const { return FileFaultStruck(); }
};

}  // namespace quillora
