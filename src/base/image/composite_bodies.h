// The bodies of compositing and contrast: the plain portable bodies
// (generic), and the instruction-set family: the twin (its portable body
// and oracle), Advanced SIMD and AVX2, all with the twin's bytes.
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

// The plain portable bodies, which the *_generic entries take: another
// rounding than the instruction-set family below.
namespace generic {
// Any destination of 1 to 4 channels; exact integer arithmetic.
void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span);
// RGB or RGBA; clamps with fminf then fmaxf (not-a-number gives 255).
void contrast(Image<unsigned char>& img, const ContrastLevels& levels);
}  // namespace generic

// One instruction set's RGBA bodies and its name.
struct CompositeBodies {
  void (*composite)(Image<unsigned char>& dst, const Image<unsigned char>& src,
                    const CompositeSpan& span);
  void (*contrast)(Image<unsigned char>& img, const ContrastLevels& levels);
  const char* name;
};

// The bodies for the running processor: Advanced SIMD on aarch64, AVX2
// (contrast; composite on the twin) on x86_64, the twin elsewhere.
CompositeBodies composite_bodies();

// Any processor. RGBA destinations: composite as neon::composite computes
// it (exact, so the generic bytes too); contrast max(v, 0) then min(v, 255),
// not-a-number stored as 0.
namespace twin {
void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span);
void contrast(Image<unsigned char>& img, const ContrastLevels& levels);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
// RGBA destinations: eight pixels per step, t = d (255 - a) + s a in 16 bits
// and (t + ((t + 257) >> 8)) >> 8; the rest one by one exactly.
void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span);
// RGBA, sixteen pixels per step: max(v, 0) then min(v, 255), not-a-number
// propagated and stored as 0.
void contrast(Image<unsigned char>& img, const ContrastLevels& levels);
}  // namespace neon
#endif

#if defined(__x86_64__)
// Any x86_64 processor (the build's own level).
namespace avx2 {
// twin::contrast's bytes, eight pixels per step; the last pixels of a row
// through a copy.
void contrast(Image<unsigned char>& img, const ContrastLevels& levels);
}  // namespace avx2
#endif

}  // namespace base
