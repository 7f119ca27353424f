// The bodies of the 8-bit convolutions and of the float-plane convolution:
// the plain portable bodies (base::generic), and the instruction-set
// family: the twins (base::twin, the portable bodies and oracles), Advanced
// SIMD (base::neon), half precision (base::neonfp16) and SVE (base::sve).
//
// Every body keeps one contract. The result has the source's size, format
// and row alignment. The kernel is not flipped: weight (j, e) meets the
// sample j rows and e columns from the window's top-left corner. The scale
// divides through its single-precision reciprocal, skipped when that is
// exactly 1; the separable forms divide each pass, so twice in all. Sums go
// to bytes clamped to 0..255 and truncated toward zero. Each channel is
// filtered on its own.
//
// - 2-D form (kw x kh, t = kw/2, o = kh/2): pixels whose window lies inside
//   the image are convolved; a band of t columns and o rows equals the
//   source. A source no wider than 2t or no taller than 2o is returned as a
//   copy, touching nothing outside it.
// - Separable form (n taps, f = n/2): every pixel is computed, rows and
//   columns outside the image take the nearest edge pixel.
// - Region form: the separable form on one rectangle of an existing
//   destination; the rectangle's neighbours in the source take part, so
//   regions that tile an image give the whole-image result of the same body.
//
// Misuse fails a check (base::CheckException) before anything is written:
// kw below 1, kh or n even or below 1, and for the region form a rectangle
// outside either image or a destination with another channel count.
#pragma once

#include <cstdint>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

namespace generic {
// Portable 2-D body: four, three or one float per pixel by the source's
// channel count (4, 3, any other). Sums in groups of four taps: the second
// product rounded and fused with the first, pairs added to the running sum
// in order; the taps past the last group fused one by one, zero weights
// skipped. A not-a-number sum stores 255.
Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale);
// Portable separable body, layouts as convolve().
Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale);
// Portable region body; the source's channel count picks the layout.
void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale);
// One pass of the portable rule over `pixels` pixels of `channels` floats:
// acc element i gets the sum over the n taps e of kernel[e] times
// padded[i + e * channels], a fresh sum or added to acc; then multiplied by
// `factor` unless that is exactly 1.
void convolve_row(float* acc, const float* padded, const float* kernel, int n, bool fresh,
                  float factor, int pixels, int channels);
// The `width` four-channel pixels of `source` as floats after `pad` copies
// of the first pixel and before `pad` copies of the last.
void load_padded_row(float* row, const uint8_t* source, int width, int pad);
// The float-plane convolution on the portable rule; no entry leads here.
void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int length,
                          float* out_or_null, float factor);
}  // namespace generic

// One instruction set's 8-bit convolution bodies and its name.
struct ConvolveBodies {
  Image<unsigned char> (*convolve)(const Image<unsigned char>& src, const float* kernel, int kw,
                                   int kh, float scale);
  Image<unsigned char> (*convolve_separable)(const Image<unsigned char>& src,
                                             const float* kernel, int n, float scale);
  void (*convolve_separable_region)(Image<unsigned char>& dst, const Rect& region,
                                    const Image<unsigned char>& src, const float* kernel, int n,
                                    float scale);
  const char* name;
};

// The bodies for the running processor: on aarch64 SVE where the processor
// has it, else half precision where it has that, else Advanced SIMD; the
// twins elsewhere.
ConvolveBodies convolve_bodies();

// The float-plane body and its name: Advanced SIMD on every aarch64
// processor (so descriptors agree across Arm machines), the twin elsewhere.
struct FloatPlaneBody {
  void (*convolve_float_plane)(float* plane, int rows, int columns, const float* kernel,
                               int length, float* out_or_null, float factor);
  const char* name;
};
FloatPlaneBody float_plane_body();

// Any processor: the scalar readings of the fast families, byte for byte:
// unsuffixed for base::neon, _fp16 for base::neonfp16, _sve for base::sve.
namespace twin {
Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale);
Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale);
void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale);
void convolve_row_rgba(float* row, int pixels, const float* padded, const float* kernel, int n,
                       bool fresh, float factor);
void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int length,
                          float* out_or_null, float factor);
Image<unsigned char> convolve_fp16(const Image<unsigned char>& src, const float* kernel, int kw,
                                   int kh, float scale);
Image<unsigned char> convolve_separable_fp16(const Image<unsigned char>& src, const float* kernel,
                                             int n, float scale);
void convolve_separable_region_fp16(Image<unsigned char>& dst, const Rect& region,
                                    const Image<unsigned char>& src, const float* kernel, int n,
                                    float scale);
Image<unsigned char> convolve_sve(const Image<unsigned char>& src, const float* kernel, int kw,
                                  int kh, float scale);
Image<unsigned char> convolve_separable_sve(const Image<unsigned char>& src, const float* kernel,
                                            int n, float scale);
void convolve_separable_region_sve(Image<unsigned char>& dst, const Rect& region,
                                   const Image<unsigned char>& src, const float* kernel, int n,
                                   float scale);
}  // namespace twin

#if defined(__aarch64__)
// The Advanced SIMD family, any aarch64 processor: four-channel 2-D, one- and four-channel
// separable and region bodies; every other channel count goes to the
// portable body unchanged. Sums: a fresh group of four taps is
// (k0 p0 fused with k1 p1) + (k2 p2 fused with k3 p3), the first product of
// each pair rounded; a group adding to s is ((s fused k0 p0) fused k1 p1) +
// (k2 p2 fused k3 p3); the taps past the last group add their rounded
// products unfused, zero weights skipped. A not-a-number sum stores 0 in the
// four-channel bodies and 255 in the one-channel bodies.
namespace neon {
Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale);
Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale);
void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale);
// The horizontal pass of the four-channel bodies over `pixels` pixels: the
// rule above, then multiplied by `factor` unless that is exactly 1.
void convolve_row_rgba(float* row, int pixels, const float* padded, const float* kernel, int n,
                       bool fresh, float factor);
// The body behind base::convolve_float_plane.
void convolve_float_plane(float* plane, int rows, int columns, const float* kernel, int length,
                          float* out_or_null, float factor);
}  // namespace neon

// The half-precision family, only when has_armv8_fp16: the channel routing of base::neon; samples,
// weights (rounded to nearest), products, sums and ring rows are binary16.
// A group of four taps adds its four rounded products as
// (p0 + p1) + (p2 + p3) when it starts a sum and ((s + p0) + p1) + (p2 + p3)
// otherwise, each addition rounded; leftover taps add rounded products one
// by one, zero weights skipped. Scaling multiplies by the binary16 rounding
// of 1/scale, rounded. Bytes: not-a-number and negatives give 0, above 255
// gives 255, the rest truncated. Sums beyond 65504 become infinite.
namespace neonfp16 {
Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale);
Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale);
void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale);
}  // namespace neonfp16

// The SVE family, only when has_armv8_sve: the channel routing and binary16 values of
// base::neonfp16, but one fused multiply-add per tap strictly in tap order
// (the first tap of a fresh sum a rounded product); leftover taps past the
// last whole group of four skip zero weights. Scaling and bytes as
// base::neonfp16. The same bytes at every vector length.
namespace sve {
Image<unsigned char> convolve(const Image<unsigned char>& src, const float* kernel, int kw, int kh,
                              float scale);
Image<unsigned char> convolve_separable(const Image<unsigned char>& src, const float* kernel, int n,
                                        float scale);
void convolve_separable_region(Image<unsigned char>& dst, const Rect& region,
                               const Image<unsigned char>& src, const float* kernel, int n,
                               float scale);
}  // namespace sve
#endif

}  // namespace base
