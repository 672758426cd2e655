// Rounding of the stream properties that formats compute (durations, bit
// rates): to the nearest whole number, ties to even.
#pragma once

#include <cstdint>

namespace quillora {

std::int64_t RoundHalfEven(double value);

}  // namespace quillora
