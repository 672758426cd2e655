#include "vtnRounding.h"

#include <cmath>

namespace quillora {

std::int64_t RoundHalfEven(double value) { return static_cast<std::int64_t>(std::nearbyint(value)); }

}  // namespace quillora
