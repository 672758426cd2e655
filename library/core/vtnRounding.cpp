/*
 * Rounds doubles to integers with nearbyint and saturates them into a range, because converting an
 * out-of-range double to an integer is undefined.
 */
#include "vtnRounding.h"

#include <algorithm>
#include <cmath>

namespace quillora {

std::int64_t RoundHalfEvenClamped(double v, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(v)) return lo;
  // 2^63 is exact in a double; every double below it and from -2^63 on fits.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Under the default rounding mode ties go to even: 2.5 gives 2 and 3.5 gives 4. Infinities reach
  // the saturating branches below.
  const double r = std::nearbyint(v);
  const std::int64_t n = r >= kTwoTo63   ? std::numeric_limits<std::int64_t>::max()
                         : r < -kTwoTo63 ? std::numeric_limits<std::int64_t>::min()
                                         : static_cast<std::int64_t>(r);
  return std::clamp(n, lo, hi);
}

std::int32_t ClampToField(std::int64_t v) {
  // Negative values become 0, and anything above 2147483647 becomes 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t RoundHalfEven(double value) { return RoundHalfEvenClamped(value); }

std::int32_t RoundToField(double v) {
  return static_cast<std::int32_t>(RoundHalfEvenClamped(v, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace quillora
