// The replaceable allocation functions of a test program, with failure on
// demand. The array forms call these; the aligned forms keep the runtime's
// own matching pair.
#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace quillora::test {
namespace {
thread_local bool tAllocationsFail = false;
}  // namespace

TFailingAllocations::TFailingAllocations() { tAllocationsFail = true; }
TFailingAllocations::~TFailingAllocations() { tAllocationsFail = false; }

}  // namespace quillora::test

using quillora::test::tAllocationsFail;

void* operator new(std::size_t size) {
  if (!tAllocationsFail)
    if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return tAllocationsFail ? nullptr : std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
