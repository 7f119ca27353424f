#include "base/image/twin/binary16.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace base::twin {

float to_binary16(double x) {
  if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
  if (std::fabs(x) >= 65520.0)
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(x));
  int exponent = 0;
  std::frexp(x, &exponent);
  // The spacing of binary16 values at |x|: 2^(e - 11) for normal values,
  // 2^-24 below the smallest normal 2^-14.
  const int quantum = std::max(exponent - 1, -14) - 10;
  return static_cast<float>(std::ldexp(std::nearbyint(std::ldexp(x, -quantum)), quantum));
}

float binary16_fma(float a, float b, float c) {
  // The product of two 11-bit significands is exact in double; the sum may
  // not be. Rounding the sum to odd keeps the one rounding to binary16
  // correct (double carries more than 11 + 2 bits).
  const double product = static_cast<double>(a) * static_cast<double>(b);
  const double addend = c;
  double sum = product + addend;
  if (std::isfinite(sum)) {
    const double back = sum - product;
    const double error = (product - (sum - back)) + (addend - back);
    if (error != 0.0) {
      uint64_t bits = std::bit_cast<uint64_t>(sum);
      if ((error < 0.0) != (sum < 0.0)) --bits;  // the exact value lies nearer zero
      sum = std::bit_cast<double>(bits | 1u);
    }
  }
  return to_binary16(sum);
}

}  // namespace base::twin
