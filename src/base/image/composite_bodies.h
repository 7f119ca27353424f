// The bodies of compositing and contrast: portable, Advanced SIMD, and the
// scalar twin of the Advanced SIMD bodies.
#pragma once

#include "base/image/image.h"

namespace base {

// The overlap of one composite call, already cut to both images.
struct CompositeSpan {
  int dst_x = 0;
  int dst_y = 0;
  int src_x = 0;
  int src_y = 0;
  int rows = 0;
  int columns = 0;
};

// Per colour channel: the low level in samples (lo * 255) and the factor
// 1 / (hi - lo).
struct ContrastLevels {
  float low[3] = {0, 0, 0};
  float factor[3] = {1, 1, 1};
};

namespace generic {
// Any destination of 1 to 4 channels; exact integer arithmetic.
void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span);
// RGB or RGBA; clamps with fminf then fmaxf (not-a-number gives 255).
void contrast(Image<unsigned char>& img, const ContrastLevels& levels);
}  // namespace generic

namespace neon {
// RGBA destinations: eight pixels per step, t = d (255 - a) + s a in 16 bits
// and (t + ((t + 257) >> 8)) >> 8; the rest one by one exactly.
void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span);
// RGBA: max(v, 0) then min(v, 255), not-a-number propagated and stored as 0.
void contrast(Image<unsigned char>& img, const ContrastLevels& levels);
}  // namespace neon

#if defined(__x86_64__)
namespace avx2 {
// neon::contrast's bytes, eight pixels per step; the last pixels of a row
// through a copy. Only when has_avx2.
void contrast(Image<unsigned char>& img, const ContrastLevels& levels);
}  // namespace avx2
#endif

namespace twin {
void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span);
void contrast(Image<unsigned char>& img, const ContrastLevels& levels);
}  // namespace twin

}  // namespace base
