// Exact binary16 (half-precision) rounding for the scalar twins of the
// half-precision bodies. Half values are held in floats, which hold every
// one of them exactly.
#pragma once

namespace base::twin {

// x rounded to the nearest binary16 value, ties to even (the default
// rounding mode), signed zero kept; magnitudes from 65520 up become
// infinity, not-a-number stays not-a-number.
float to_binary16(double x);

// a * b + c of three binary16 values computed exactly and rounded once to
// binary16, as a half-precision fused multiply-add does.
float binary16_fma(float a, float b, float c);

}  // namespace base::twin
