// A reader-writer lock: many holders of the shared side at once, or one of
// the exclusive side. On Windows the system's slim reader-writer lock: the
// mingw runtime's std::shared_mutex (winpthreads' rwlock) was seen to let a
// writer in beside readers under load. Elsewhere std::shared_mutex.
#pragma once

#ifndef _WIN32
#include <shared_mutex>
#endif

namespace quillora {

class TSharedLock {
 public:
  TSharedLock() = default;
  TSharedLock(const TSharedLock&) = delete;
  TSharedLock& operator=(const TSharedLock&) = delete;

#ifdef _WIN32
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  void* FLock = nullptr;  // an SRWLOCK, which is one pointer, statically initialised to null
#else
  void lock() { FLock.lock(); }
  void unlock() { FLock.unlock(); }
  void lock_shared() { FLock.lock_shared(); }
  void unlock_shared() { FLock.unlock_shared(); }

 private:
  std::shared_mutex FLock;
#endif
};

}  // namespace quillora
