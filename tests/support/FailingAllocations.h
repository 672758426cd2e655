// Allocation failure on demand, for code that must not need memory. Only a
// test program that links FailingAllocations.cpp gets it: that file replaces
// the program's global operator new and delete.
#pragma once

namespace quillora::test {

// While an object of this class lives, every operator new of its thread
// throws std::bad_alloc (the nothrow form returns null).
class TFailingAllocations {
 public:
  TFailingAllocations();
  ~TFailingAllocations();
  TFailingAllocations(const TFailingAllocations&) = delete;
  TFailingAllocations& operator=(const TFailingAllocations&) = delete;
};

}  // namespace quillora::test
