// Convolution of 8-bit images with single-precision kernels, and of dense
// float planes. The bodies (portable, Advanced SIMD and its scalar twin)
// are declared in convolve_bodies.h.
#pragma once

#include "base/image/image.h"

namespace base {

// The 3 x 3 sharpen kernel, row by row, for scale 1: (0, -1, 0),
// (-1, 5, -1), (0, -1, 0).
extern const float kSharpenKernel[9];

// The 5-tap binomial blur (weights 1, 4, 6, 4, 1 over 16 per pass, up to
// rounding) on the portable separable body, on every processor. A uniform
// image comes back unchanged.
Image<unsigned char> binomial_blur(const Image<unsigned char>& src);

// Smooths a rows x columns plane of floats (rows stored without gaps) with
// `kernel` of `length` taps along the rows and then the columns, edges
// replicated; each pass is multiplied by `factor` unless it is exactly 1.
// Results are neither clamped nor rounded beyond single precision. With
// `out_or_null` null the plane is replaced in place; otherwise only read.
// Every processor takes the Advanced SIMD accumulation rule (the scalar
// twin where those instructions are missing), so results agree across
// machines. A plane with fewer than 1 row or column is left untouched.
// Fails a check (base::CheckException) for a length that is not odd and at
// least 1, before touching any plane.
void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int length,
                          float* out_or_null, float factor);

}  // namespace base
