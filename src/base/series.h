// Polynomial coefficients for fast base-2 logarithms and exponentials.
#pragma once

namespace base {

// Fills out[0..degree] with the Taylor coefficients of base^x around 0:
// out[0] = 1, out[i] = (ln base)^i / i!.
void make_exp_series(unsigned base, float* out, unsigned degree);

// Fills out[0..degree] with the Taylor coefficients of log_base(x) around
// 1.5, to be evaluated at m - 1.5 for a mantissa m in [1, 2):
// out[0] = ln 1.5 / ln base, out[i] = (-1)^(i-1) (2/3)^i / (i ln base).
void make_log_series(unsigned base, float* out, unsigned degree);

// Degree-4 series for base 2, filled before main:
// log2_series = 0.5849625, 0.9617967, -0.3205989, 0.1424884, -0.0712442;
// exp2_series = 1, 0.6931472, 0.2402265, 0.0555041, 0.0096181.
// Not usable from other static initialisers (their order is unspecified).
extern float log2_series[5];
extern float exp2_series[5];

}  // namespace base
