// Reading a file forwards through a window, for walks over many small
// structures (Ogg pages, FLAC metadata block headers): a read call per
// window rather than several per structure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vtnBytes.h"
#include "vtnPlatformFile.h"

namespace quillora {

// A read keeps what the window holds beyond the position asked for and adds
// the bytes asked for and a little more, so no byte is read twice while the
// positions only go forwards. A pointer it returns is valid until its next
// call.
class TWindowReader {
 public:
  TWindowReader(TFile& file, std::int64_t size) : FFile(file), FSize(size) {}

  // The bytes [position, position + count), which the caller has checked
  // to lie within the file.
  const std::uint8_t* At(std::int64_t position, std::size_t count) {
    const std::int64_t end = FStart + std::int64_t(FLength);
    if (position >= FStart && position + std::int64_t(count) <= end) return FWindow.data() + (position - FStart);
    const std::size_t keep = position >= FStart && position < end ? static_cast<std::size_t>(end - position) : 0;
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t(count) + kAhead, FSize - position));
    if (FWindow.size() < length) FWindow.resize(length);
    std::uint8_t* data = FWindow.data();
    if (keep) std::memmove(data, data + (position - FStart), keep);
    FFile.Seek(position + std::int64_t(keep), TSeekOrigin::Begin);
    FFile.ReadExact(data + keep, length - keep);
    FStart = position;
    FLength = length;
    return data;
  }

 private:
  static constexpr std::int64_t kAhead = 16 * 1024;
  TFile& FFile;
  std::int64_t FSize;
  TBytes FWindow;  // small: the heap reuses it
  std::int64_t FStart = 0;
  std::size_t FLength = 0;
};

}  // namespace quillora
