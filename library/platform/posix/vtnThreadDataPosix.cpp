/*
 * Keeps one heap-allocated TThreadData per thread in a pthread key. The constructor gives the key
 * DeleteThreadData, so each thread's object is deleted when that thread exits. Set deletes the
 * object it replaces, and the slot's destructor deletes only the calling thread's object.
 */
#include "vtnThreadData.h"

#include <pthread.h>

#include <new>

namespace quillora {

namespace {

void DeleteThreadData(void* data) { delete static_cast<TThreadData*>(data); }


// The key is kept in FIndex through casts, so a key must fit in unsigned long.
static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long));

}  // namespace

TThreadSlot::TThreadSlot() : FIndex(0) {
  pthread_key_t key;
  if (pthread_key_create(&key, &DeleteThreadData) != 0) throw std::bad_alloc();
  FIndex = key;
}

TThreadSlot::~TThreadSlot() {
  // pthread_key_delete runs no destructors: the calling thread's object goes now.
  delete Get();
  pthread_key_delete(static_cast<pthread_key_t>(FIndex));
}

TThreadData* TThreadSlot::Get() const {
  return static_cast<TThreadData*>(pthread_getspecific(static_cast<pthread_key_t>(FIndex)));
}

void TThreadSlot::Set(TThreadData* data) {
  TThreadData* old = Get();
  // If storing fails, the new object is deleted and the old one stays in place.
  if (pthread_setspecific(static_cast<pthread_key_t>(FIndex), data) != 0) {
    delete data;
    throw std::bad_alloc();
  }
  delete old;
}

}  // namespace quillora
