// Convolution of 8-bit images with single-precision kernels, and of dense
// float planes. The bodies (portable, Advanced SIMD, half precision, SVE
// and their scalar twins) and their contract are in convolve_bodies.h.
#pragma once

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// The 3 x 3 sharpen kernel, row by row, for scale 1: (0, -1, 0),
// (-1, 5, -1), (0, -1, 0).
extern const float kSharpenKernel[9];

// The entries: on every call the SVE body when the processor has SVE, else
// the half-precision body when it has half-precision arithmetic, else the
// Advanced SIMD body; each hands channel counts it has no body for (all but
// 4 in the 2-D form, all but 1 and 4 in the separable forms) to the
// portable body. Results therefore depend on the processor, except where
// every body's sums are exact (sharpen). Misuse fails the checks of
// convolve_bodies.h.
Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale);
Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale);
// Writes only `region` of dst; the source's channel count picks the body.
void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale);
// convolve() with kSharpenKernel, 3 x 3, scale 1: the same bytes on every
// processor, the one-pixel frame equal to the source.
Image<unsigned char> sharpen(const Image<unsigned char>& src);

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
