// The HDR engine's polynomial powers of two and general powers, and the
// scalar forms of the few vector operations whose edge cases differ
// between instruction sets. Every body of the engine computes its lanes
// with these, so an x86 build gives an Arm processor's results.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace veltrix::hdr {

// log2(1.5), then (-1)^(i-1) (2/3)^i / (i ln 2) for i = 1..4: the series of
// log2 around 1.5. Computed in double, stored as float.
extern const std::array<float, 5> log2_series;
// (ln 2)^i / i! for i = 0..4: the series of 2^r around 0.
extern const std::array<float, 5> exp2_series;

inline uint32_t bits_of(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float float_of(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// A float truncated toward zero to int32 as Arm's conversion does it: NaN
// gives 0, values beyond the range the nearest end.
inline int32_t truncate_to_int(float value) {
  if (!(value == value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The float whose bits are those of 1.0 plus n shifted into the exponent
// field, with 32-bit wrap-around: 2^n for n in [-126, 127], 0 for -127;
// other n carry into the sign bit or borrow from it.
inline float exponent_power(int32_t n) {
  return float_of(0x3f800000u + (static_cast<uint32_t>(n) << 23));
}

// The smaller and the larger of a and b, ignoring a NaN, with -0 below +0
// (IEEE minNum and maxNum as Arm's FMINNM and FMAXNM give them).
inline float min_number(float a, float b) {
  if (!(a == a)) return b;
  if (!(b == b)) return a;
  if (a == b) return float_of(bits_of(a) | bits_of(b));
  return a < b ? a : b;
}
inline float max_number(float a, float b) {
  if (!(a == a)) return b;
  if (!(b == b)) return a;
  if (a == b) return float_of(bits_of(a) & bits_of(b));
  return a > b ? a : b;
}

// About 2^t: n = t truncated toward zero (truncate_to_int), f = t - trunc(t),
// a fourth-order series of e^(f ln 2) times exponent_power(n). n is not
// clamped: whole t in [-126, 127] give exactly 2^t, 128 gives infinity, 129
// gives -0 and further values wrap through the sign bit (t >= 2^31 gives
// 0.5, t <= -2^31 gives 1); a NaN or infinite t gives NaN.
inline float fast_exp2(float t) {
  const float whole = std::trunc(t);
  const float f = t - whole;
  const int32_t n = truncate_to_int(t);
  const float y = f * 0.6931472f;
  const float y2 = y * y;
  float q = std::fma(f, 0.11552453f, 0.5f);
  q = std::fma(y2, 0.041666668f, q);
  const float p = std::fma(q, y2, y + 1.0f);
  return p * exponent_power(n);
}

// z rounded to the nearest whole number, halves away from zero (exact for
// every float; a NaN stays NaN).
inline float round_half_away(float z) {
  const float whole = std::trunc(z);
  const float rest = z - whole;
  if (rest >= 0.5f) return whole + 1.0f;
  if (rest <= -0.5f) return whole - 1.0f;
  return whole;
}

// About |x|^e + addend, the last step one fused multiply-add: a series log2
// of |x|, times e, held to [-127, 127] (NaN becomes 127), then a series
// power of two. Gives exactly `addend` when x is zero or subnormal.
inline float fast_pow_add(float x, float e, float addend) {
  const uint32_t bits = bits_of(x);
  const uint32_t exponent = (bits >> 23) & 0xffu;
  if (exponent == 0) return addend;
  const float m = float_of((bits & 0x007fffffu) | 0x3f800000u);
  const float u = static_cast<float>(static_cast<int>(exponent) - 127);
  const float t = m - 1.5f;
  const std::array<float, 5>& l = log2_series;
  float series = std::fma(t, l[4], l[3]);
  series = std::fma(t, series, l[2]);
  series = std::fma(t, series, l[1]);
  const float log2_x = std::fma(t, series, l[0] + u);
  // The upper bound first: a NaN product becomes 127.
  const float product = log2_x * e;
  float z = product < 127.0f ? product : 127.0f;
  z = z > -127.0f ? z : -127.0f;
  const float n = round_half_away(z);
  const float r = z - n;
  const std::array<float, 5>& c = exp2_series;
  float q = std::fma(r, c[4], c[3]);
  q = std::fma(r, q, c[2]);
  q = std::fma(r, q, c[1]);
  q = std::fma(r, q, c[0]);
  return std::fma(q, exponent_power(static_cast<int32_t>(n)), addend);
}

// fast_pow_add(x, e, 0).
inline float fast_pow(float x, float e) { return fast_pow_add(x, e, 0.0f); }

// The low 8 bits of truncate_to_int(quotient).
inline unsigned char quotient_byte(float quotient) {
  return static_cast<unsigned char>(static_cast<uint32_t>(truncate_to_int(quotient)) & 0xffu);
}

}  // namespace veltrix::hdr
