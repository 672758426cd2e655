// Objects of one thread that are destroyed when the thread ends.
//
// C++ thread_local objects with destructors are not safe in the Windows
// builds: mingw-w64 frees a thread's emulated TLS block before the C++
// destructors of its thread_local objects run, so a thread that ends may
// free garbage (seen as a crash in a shell handler's worker thread). A slot
// keeps one heap object per thread instead: fiber-local storage on Windows,
// whose callback runs when the thread ends (the slot is freed, and its
// callback with it, when our DLL is unloaded), and a pthread key elsewhere.
#pragma once

namespace quillora {

// The base of what a slot holds; the slot deletes it when its thread ends.
struct TThreadData {
  virtual ~TThreadData() = default;
};

class TThreadSlot {
 public:
  TThreadSlot();
  ~TThreadSlot();
  TThreadSlot(const TThreadSlot&) = delete;
  TThreadSlot& operator=(const TThreadSlot&) = delete;

  // The calling thread's object, or null.
  TThreadData* Get() const;
  // Gives the calling thread's object to the slot (the previous one is deleted).
  void Set(TThreadData* data);

  // The calling thread's object of type T, made on first use.
  template <typename T>
  T& Object() {
    if (auto* data = static_cast<T*>(Get())) return *data;
    T* made = new T();
    Set(made);
    return *made;
  }

 private:
  unsigned long FIndex;
};

}  // namespace quillora
