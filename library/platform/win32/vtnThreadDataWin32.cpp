/*
 * Keeps one TThreadData per thread in a fiber-local storage slot. The slot owns each object:
 * DeleteThreadData deletes it when its thread ends, and Set deletes the object it replaces.
 */
#include "vtnThreadData.h"

#include <windows.h>

#include <new>

namespace quillora {

namespace {

VOID WINAPI DeleteThreadData(PVOID data) { delete static_cast<TThreadData*>(data); }

}  // namespace

TThreadSlot::TThreadSlot() : FIndex(FlsAlloc(&DeleteThreadData)) {
  if (FIndex == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
}

TThreadSlot::~TThreadSlot() { FlsFree(FIndex); }

TThreadData* TThreadSlot::Get() const { return static_cast<TThreadData*>(FlsGetValue(FIndex)); }

void TThreadSlot::Set(TThreadData* data) {
  TThreadData* old = Get();
  // If storing fails, the new object is deleted before throwing, so Set takes ownership of data
  // either way.
  if (!FlsSetValue(FIndex, data)) {
    delete data;
    throw std::bad_alloc();
  }
  delete old;
}

}  // namespace quillora
