// The HDR engine's polynomial powers of two and general powers.
#pragma once

#include <array>

namespace veltrix::hdr {

// log2(1.5), then (-1)^(i-1) (2/3)^i / (i ln 2) for i = 1..4: the series of
// log2 around 1.5. Computed in double, stored as float.
extern const std::array<float, 5> log2_series;
// (ln 2)^i / i! for i = 0..4: the series of 2^r around 0.
extern const std::array<float, 5> exp2_series;

// About 2^t: n = t truncated toward zero, f = t - n, a fourth-order series
// of e^(f ln 2) times 2^n built in the exponent field. n is held to
// [-126, 127], so a huge |t| saturates instead of wrapping into the sign
// bit; a NaN t gives NaN. Exact for whole numbers in that range.
float fast_exp2(float t);

// About |x|^e + addend, the last step one fused multiply-add: a series log2
// of |x|, times e, held to [-127, 127] (NaN becomes 127), then a series
// power of two. Gives exactly `addend` when x is zero or subnormal.
float fast_pow_add(float x, float e, float addend);

// fast_pow_add(x, e, 0).
inline float fast_pow(float x, float e) { return fast_pow_add(x, e, 0.0f); }

}  // namespace veltrix::hdr
