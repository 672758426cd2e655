/*
 * Implements TSharedLock on a Windows slim reader/writer lock kept in the pointer-sized FLock
 * field: exclusive for lock and unlock, shared for lock_shared and unlock_shared.
 */
#include "vtnSharedLock.h"

#include <windows.h>

namespace quillora {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

namespace {
PSRWLOCK Lock(void*& storage) { return reinterpret_cast<PSRWLOCK>(&storage); }
}  // namespace

void TSharedLock::lock() { AcquireSRWLockExclusive(Lock(FLock)); }
void TSharedLock::unlock() { ReleaseSRWLockExclusive(Lock(FLock)); }
void TSharedLock::lock_shared() { AcquireSRWLockShared(Lock(FLock)); }
void TSharedLock::unlock_shared() { ReleaseSRWLockShared(Lock(FLock)); }

}  // namespace quillora
