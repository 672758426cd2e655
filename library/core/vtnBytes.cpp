/*
 * Reads a byte buffer with bounds checks. Each read goes through Take, which either advances the
 * position or throws ETagError naming the context.
 */
#include "vtnBytes.h"

#include <string>

#include "vtnErrors.h"
#include "vtnStringsUtils.h"

namespace quillora {

TByteReader::TByteReader(const std::uint8_t* data, std::size_t size, const char* context)
    : FData(data), FSize(size), FContext(context) {}

void TByteReader::Short() const {
  throw ETagError(U16(std::string(FContext) + ": a length runs past the end of the data"));
}

const std::uint8_t* TByteReader::Take(std::size_t count) {
  // Compared against Remaining rather than adding count to the position, so a huge count cannot
  // wrap around and pass.
  if (count > Remaining()) Short();
  const std::uint8_t* p = FData + FPos;
  FPos += count;
  return p;
}

std::uint32_t TByteReader::U32LE() { return LE32(Take(4)); }

std::uint32_t TByteReader::U32BE() { return BE32(Take(4)); }

}  // namespace quillora
