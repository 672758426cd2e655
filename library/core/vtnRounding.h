// Rounding and clamping of the numbers that stream readers compute in 64
// bits or in floating point (durations, bit rates, sample rates): to the
// nearest whole number, ties to even; a value too large for its field is
// clamped into it, never wrapped, and no conversion leaves the range of its
// target type.
#pragma once

#include <cstdint>
#include <limits>

namespace quillora {

// v rounded to the nearest integer (halves to even) and clamped into
// [lo, hi]; NaN gives lo.
std::int64_t RoundHalfEvenClamped(double v, std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                                  std::int64_t hi = std::numeric_limits<std::int64_t>::max());

// A duration, bit rate or sample rate of the record: clamped into 0 to the
// largest 32-bit value.
std::int32_t ClampToField(std::int64_t v);
std::int32_t RoundToField(double v);

// RoundHalfEvenClamped over the whole 64-bit range.
std::int64_t RoundHalfEven(double value);

}  // namespace quillora
