// The fixed-point steps every int8 GEMM requantises with, and the reading
// of its per-tensor or per-column parameter lists.
#pragma once

#include <cstdint>
#include <vector>

namespace ml::cpu::lowp {

// Entry j of a list of one or N entries (a single entry serves every
// column). An empty list reads as 0 rather than past its end.
template <typename T>
inline T column_entry(const std::vector<T>& list, int32_t j) {
  if (list.empty()) return T{0};
  return list.size() == 1 ? list[0] : list[j];
}

// rh(x, m) = (x · m + 2^30) >> 31 on a 64-bit product, taken as a signed
// 32-bit value (no saturation).
inline int32_t rounding_high_multiply(int64_t x, int32_t m) {
  return static_cast<int32_t>((x * m + (int64_t{1} << 30)) >> 31);
}

// The rounding divide by 2^s with ties away from zero (s through its low
// five bits): rdiv(5, 1) = 3, rdiv(−5, 1) = −3.
inline int32_t rounding_divide(int32_t y, int32_t s) {
  s &= 31;
  const uint32_t mask = (uint32_t{1} << s) - 1;
  const uint32_t remainder = static_cast<uint32_t>(y) & mask;
  const uint32_t threshold = (mask >> 1) + (y < 0 ? 1 : 0);
  return (y >> s) + (remainder > threshold ? 1 : 0);
}

// SQRDMULH: rh(x, m) except that x = m = −2^31 saturates to 2^31 − 1.
inline int32_t saturating_rounding_doubling_high_multiply(int32_t x, int32_t m) {
  if (x == INT32_MIN && m == INT32_MIN) return INT32_MAX;
  return rounding_high_multiply(x, m);
}

// (y + 2^(s−1)) >> s without overflow: ties move towards +∞; s = 0 keeps y.
inline int32_t rounding_shift_up(int32_t y, int32_t s) {
  s &= 31;
  if (s == 0) return y;
  return static_cast<int32_t>((int64_t{y} + (int64_t{1} << (s - 1))) >> s);
}

inline int8_t clamp_to_int8(int64_t v) {
  return static_cast<int8_t>(v < -128 ? -128 : (v > 127 ? 127 : v));
}

// The zero-point correction z_w · (K · z_in − ΣA) − z_in · ΣB in 32-bit
// wrapping arithmetic.
inline int32_t zero_point_correction(int32_t K, int32_t z_in, int32_t z_w, int32_t sum_a,
                                     int32_t sum_b) {
  const uint32_t t = static_cast<uint32_t>(K) * static_cast<uint32_t>(z_in) -
                     static_cast<uint32_t>(sum_a);
  return static_cast<int32_t>(static_cast<uint32_t>(z_w) * t -
                              static_cast<uint32_t>(z_in) * static_cast<uint32_t>(sum_b));
}

inline int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace ml::cpu::lowp
