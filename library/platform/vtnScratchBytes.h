// Byte buffers that a thread keeps between loads.
//
// A load reads the tag area of a file, often hundreds of kilobytes with a
// cover, and drops it again. Fresh buffers of that size come straight from
// the system and go back to it, so every file pays for new zero-filled
// pages (page faults, most of the time of a load). A scratch buffer is taken
// from the calling thread's few kept buffers and given back when done, so a
// thread that reads a folder uses the same pages for every file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vtnBytes.h"

namespace quillora {

class TScratchBytes {
 public:
  // Buffers larger than this are freed after use rather than kept, and a
  // thread keeps no more than this in all.
  static constexpr std::size_t kMaxKept = std::size_t{2} << 20;

  // Nothing is taken until the buffer is first used.
  TScratchBytes() = default;
  // Gives the buffer back to the thread, or frees it when it is too large or
  // the thread keeps enough already (the larger buffers are kept).
  ~TScratchBytes();
  TScratchBytes(const TScratchBytes&) = delete;
  TScratchBytes& operator=(const TScratchBytes&) = delete;

  // At least size bytes of storage whose content is undefined: the
  // smallest kept buffer that holds size bytes, else a new one of that
  // size (the content is then lost). Never cleared (zero-filling would
  // touch every page again).
  std::uint8_t* Reserve(std::size_t size);
  // The buffer itself, for code that builds content of a size not known in
  // advance with the vector's own operations (the largest kept buffer);
  // its size is whatever the last user left.
  TBytes& Bytes() {
    if (!FTaken) Take(0);
    return FBytes;
  }

 private:
  // Takes the smallest kept buffer of at least size bytes, else the largest.
  void Take(std::size_t size);
  void GiveBack();
  static void TrimKept(std::size_t another);

  TBytes FBytes;
  bool FTaken = false;
};

}  // namespace quillora
