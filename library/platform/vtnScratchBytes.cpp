#include "vtnScratchBytes.h"

#include <utility>

#include "vtnThreadData.h"

namespace quillora {

namespace {

// Enough for a load that holds one scratch while it parses into others (a
// tag area, the unsynchronised copy of it, a frame restored from that).
constexpr int kKeptBuffers = 3;

struct TKeptBuffers : TThreadData {
  TBytes Buffers[kKeptBuffers];
  int Count = 0;
};

TKeptBuffers& Kept() {
  static TThreadSlot slot;
  return slot.Object<TKeptBuffers>();
}

}  // namespace

TScratchBytes::TScratchBytes() {
  TKeptBuffers& kept = Kept();
  if (kept.Count > 0) FBytes = std::move(kept.Buffers[--kept.Count]);
}

TScratchBytes::~TScratchBytes() {
  if (FBytes.capacity() == 0 || FBytes.capacity() > kMaxKept) return;
  TKeptBuffers& kept = Kept();
  if (kept.Count < kKeptBuffers) {
    kept.Buffers[kept.Count++] = std::move(FBytes);
    return;
  }
  // Full: the larger buffers are the ones worth keeping.
  TBytes* smallest = &kept.Buffers[0];
  for (TBytes& b : kept.Buffers)
    if (b.capacity() < smallest->capacity()) smallest = &b;
  if (smallest->capacity() < FBytes.capacity()) std::swap(*smallest, FBytes);
}

}  // namespace quillora
