#include "vtnScratchBytes.h"

#include <utility>

#include "vtnThreadData.h"

namespace quillora {

namespace {

// Enough for a load that holds several scratch buffers at once (a tag
// area, the unsynchronised copy of it, a frame restored from that, a cover
// decoded from text).
constexpr int kKeptBuffers = 4;

struct TKeptBuffers : TThreadData {
  TBytes Buffers[kKeptBuffers];
  int Count = 0;
};

TKeptBuffers& Kept() {
  static TThreadSlot slot;
  return slot.Object<TKeptBuffers>();
}

}  // namespace

void TScratchBytes::Take(std::size_t size) {
  FTaken = true;
  TKeptBuffers& kept = Kept();
  int best = -1;
  for (int i = 0; i < kept.Count; ++i) {
    const std::size_t c = kept.Buffers[i].capacity();
    if (best < 0) {
      best = i;
      continue;
    }
    const std::size_t b = kept.Buffers[best].capacity();
    const bool fits = size > 0 && c >= size, bestFits = size > 0 && b >= size;
    if (fits ? (!bestFits || c < b) : (!bestFits && c > b)) best = i;
  }
  if (best < 0) return;
  FBytes = std::move(kept.Buffers[best]);
  kept.Buffers[best] = std::move(kept.Buffers[--kept.Count]);
}

void TScratchBytes::GiveBack() {
  FTaken = false;
  if (FBytes.capacity() == 0 || FBytes.capacity() > kMaxKept) {
    TBytes().swap(FBytes);
    return;
  }
  TKeptBuffers& kept = Kept();
  if (kept.Count < kKeptBuffers) {
    kept.Buffers[kept.Count++] = std::move(FBytes);
  } else {
    TBytes* smallest = &kept.Buffers[0];
    for (TBytes& b : kept.Buffers)
      if (b.capacity() < smallest->capacity()) smallest = &b;
    if (smallest->capacity() < FBytes.capacity()) std::swap(*smallest, FBytes);
    TBytes().swap(FBytes);
  }
  TrimKept(0);
}

// Frees kept buffers, the smaller first, until they and a buffer of
// another bytes fit the budget of the thread.
void TScratchBytes::TrimKept(std::size_t another) {
  TKeptBuffers& kept = Kept();
  for (;;) {
    std::size_t total = another;
    int smallest = 0;
    for (int i = 0; i < kept.Count; ++i) {
      total += kept.Buffers[i].capacity();
      if (kept.Buffers[i].capacity() < kept.Buffers[smallest].capacity()) smallest = i;
    }
    if (kept.Count == 0 || total <= kMaxKept) return;
    TBytes().swap(kept.Buffers[smallest]);
    kept.Buffers[smallest] = std::move(kept.Buffers[--kept.Count]);
  }
}

std::uint8_t* TScratchBytes::Reserve(std::size_t size) {
  if (!FTaken) {
    Take(size);
  } else if (FBytes.capacity() < size) {
    // A better kept buffer, if there is one, rather than growing this one.
    GiveBack();
    Take(size);
  }
  if (FBytes.capacity() < size) {
    // No kept buffer holds it. The content is undefined, so the one too
    // small goes before a new one of just that size is made, and the
    // thread's other kept buffers make room for it within the budget: a
    // growing buffer never holds its old pages beside its new ones.
    TBytes().swap(FBytes);
    TrimKept(size);
  }
  if (FBytes.size() < size) FBytes.resize(size);
  return FBytes.data();
}

TScratchBytes::~TScratchBytes() {
  if (FTaken) GiveBack();
}

}  // namespace quillora
