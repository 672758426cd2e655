/*
 * Keeps one armed fault for the whole process behind a mutex. ArmFileFault resets the count and
 * the struck flag, and publishes whether anything is armed. The file layer asks FileFaultFails for
 * flushes, cuts, creations and renames, and FileFaultOnWrite for writes. Each counts only
 * operations of the armed kind and marks the fault struck when it fails one.
 */
#include "vtnFileFaults.h"

#include <mutex>

namespace quillora {

namespace file_faults_detail {
std::atomic<bool> gArmed{false};
}

namespace {

std::mutex gMutex;
TFileFault gFault = TFileFault::None;
int gNth = 0;
int gSeen = 0;
bool gStruck = false;

TFileOperation OperationOf(TFileFault fault) {
  switch (fault) {
    case TFileFault::FailFlush: return TFileOperation::Flush;
    case TFileFault::FailCut: return TFileOperation::Cut;
    case TFileFault::FailCreate: return TFileOperation::Create;
    case TFileFault::FailRename: return TFileOperation::Rename;
    default: return TFileOperation::Write;
  }
}

}  // namespace

void ArmFileFault(TFileFault fault, int nth) {
  std::lock_guard lock(gMutex);
  gFault = fault;
  gNth = nth;
  // Counting restarts on every arm, so nth is measured from this call.
  gSeen = 0;
  gStruck = false;
  file_faults_detail::gArmed.store(fault != TFileFault::None, std::memory_order_relaxed);
}

void DisarmFileFaults() { ArmFileFault(TFileFault::None, 0); }

bool FileFaultStruck() {
  std::lock_guard lock(gMutex);
  return gStruck;
}

bool FileFaultFails(TFileOperation operation) {
  std::lock_guard lock(gMutex);
  // Writes never fail here; FileFaultOnWrite answers them.
  if (gFault == TFileFault::None || OperationOf(gFault) != operation || operation == TFileOperation::Write)
    return false;
  if (++gSeen != gNth) return false;
  gStruck = true;
  return true;
}

TWriteFault FileFaultOnWrite(std::size_t size, std::int64_t position, std::int64_t fileSize) {
  std::lock_guard lock(gMutex);
  TWriteFault none{size, false, false};
  if (OperationOf(gFault) != TFileOperation::Write || gFault == TFileFault::None) return none;
  ++gSeen;
  switch (gFault) {
    case TFileFault::FailWrite:
      if (gSeen != gNth) return none;
      gStruck = true;
      return {0, true, false};
    case TFileFault::ShortWrite:
      if (gSeen != gNth) return none;
      gStruck = true;
      return {size / 2, true, false};
    case TFileFault::DiskFull: {
      if (gSeen < gNth) return none;
      // For example, 100 bytes at position 950 in a 1000-byte file leave room 50, so 50 bytes are
      // written and the write fails as a full disk.
      const std::int64_t room = fileSize > position ? fileSize - position : 0;
      if (static_cast<std::uint64_t>(room) >= size) return none;
      gStruck = true;
      return {static_cast<std::size_t>(room), true, true};
    }
    default: return none;
  }
}

}  // namespace quillora
