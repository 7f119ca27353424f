/*
 * Blends a 4-channel source over a destination and stretches the contrast of colour channels, both
 * in place. Each entry first turns its arguments into a small plain struct, a span already clipped
 * to both images or per-channel levels, and then runs a loop that relies on that preparation. RGBA
 * images go to the body composite_bodies() selects; other accepted formats, and the entries ending
 * in _generic, use the portable loops here. Those loops check neither bounds nor formats, so a new
 * caller must do the entries' checks first.
 */
#include "base/image/composite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "base/check_exception.h"
#include "base/image/composite_bodies.h"

namespace base {

namespace {

// The overlap of the region (cut at dst's far edges) with the source from
// (sx, sy); rows or columns not positive when there is none. Origins are
// checked: the bodies clip only at the far edges.
CompositeSpan composite_span(const Image<unsigned char>& dst,
                             const Image<unsigned char>& src, const Rect* rect, int sx,
                             int sy) {
  // The portable loop steps the source by four bytes and takes in[3] as alpha, so another channel
  // count would misread pixels.
  BASE_CHECK(src.channels() == 4);
  BASE_CHECK(sx >= 0 && sy >= 0);
  CompositeSpan span;
  int64_t w = dst.width(), h = dst.height();
  if (rect != nullptr) {
    BASE_CHECK(rect->x >= 0 && rect->y >= 0);
    span.dst_x = rect->x;
    span.dst_y = rect->y;
    // Example: dst 100 wide, region x 90 and width 20 give w = min(20, 10) = 10; with a source 50
    // wide and sx 45, columns below becomes min(5, 10) = 5.
    w = std::min<int64_t>(rect->width, int64_t{dst.width()} - rect->x);
    h = std::min<int64_t>(rect->height, int64_t{dst.height()} - rect->y);
  }
  span.src_x = sx;
  span.src_y = sy;
  // Goes negative when sy lies beyond the source's last row; callers treat that as nothing to do.
  span.rows = static_cast<int>(std::min<int64_t>(int64_t{src.height()} - sy, h));
  span.columns = static_cast<int>(std::min<int64_t>(int64_t{src.width()} - sx, w));
  return span;
}

ContrastLevels contrast_levels(float lo_red, float lo_green, float lo_blue, float hi_red,
                               float hi_green, float hi_blue) {
  ContrastLevels levels;
  const float lo[3] = {lo_red, lo_green, lo_blue};
  const float hi[3] = {hi_red, hi_green, hi_blue};
  for (int c = 0; c < 3; ++c) {
    // Example: lo 0.2 and hi 0.7 give low 51 and factor 2, so a sample of 102 maps to (102 - 51) *
    // 2 = 102 and one of 61 to 20.
    levels.low[c] = lo[c] * 255.0f;
    // Equal hi and lo make this infinite, and hi below lo makes it negative, which inverts the
    // channel; the clamp in the bodies bounds the result.
    levels.factor[c] = 1.0f / (hi[c] - lo[c]);
  }
  return levels;
}

}  // namespace

namespace generic {

void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const CompositeSpan& span) {
  // One- and two-channel destinations blend against source channels 0 and 1 directly, without any
  // luma conversion.
  const int changed = std::min(dst.channels(), 3);
  const int dst_channels = dst.channels();
  for (int i = 0; i < span.rows; ++i) {
    const uint8_t* in = src.data() + static_cast<size_t>(span.src_y + i) * src.stride() +
                        static_cast<size_t>(span.src_x) * 4;
    uint8_t* out = dst.data() + static_cast<size_t>(span.dst_y + i) * dst.stride() +
                   static_cast<size_t>(span.dst_x) * dst_channels;
    for (int j = 0; j < span.columns; ++j, in += 4, out += dst_channels) {
      const uint32_t a = in[3];
      // The weights add up to 255, so the quotient cannot exceed 255 and the sum fits easily in 32
      // bits. Example: source 200, alpha 128, destination 100 give (25600 + 12700) / 255 = 150.
      // Alpha 0 and 255 return the destination and source samples exactly.
      for (int c = 0; c < changed; ++c)
        out[c] = static_cast<uint8_t>((in[c] * a + out[c] * (255 - a)) / 255);
    }
  }
}

void contrast(Image<unsigned char>& img, const ContrastLevels& levels) {
  const int channels = img.channels();
  for (int y = 0; y < img.height(); ++y) {
    uint8_t* p = img.data() + static_cast<size_t>(y) * img.stride();
    for (int x = 0; x < img.width(); ++x, p += channels) {
      for (int c = 0; c < 3; ++c) {
        float v = (static_cast<float>(p[c]) - levels.low[c]) * levels.factor[c];
        // The order decides what not-a-number becomes: fmin returns its other operand, 255. With
        // fmax first it would become 0. It arises from zero times an infinite factor.
        v = std::fmax(std::fmin(v, 255.0f), 0.0f);
        p[c] = static_cast<uint8_t>(v);
      }
    }
  }
}

}  // namespace generic

CompositeBodies composite_bodies() {
#if defined(__aarch64__)
  return {neon::composite, neon::contrast, "neon"};
#elif defined(__x86_64__)
  return {twin::composite, avx2::contrast, "avx2"};
#else
  return {twin::composite, twin::contrast, "twin"};
#endif
}

void composite(Image<unsigned char>& dst, const Image<unsigned char>& src,
               const Rect* rect, int sx, int sy) {
  const CompositeSpan span = composite_span(dst, src, rect, sx, sy);
  // The checks in composite_span have already run, so a negative origin fails even when nothing
  // overlaps.
  if (span.rows <= 0 || span.columns <= 0) return;
  // The test is on format, not channel count: a four-channel destination in another byte order
  // takes the portable loop.
  if (dst.format() == kImageFormatRGBA)
    composite_bodies().composite(dst, src, span);
  else
    generic::composite(dst, src, span);
}

void composite_generic(Image<unsigned char>& dst, const Image<unsigned char>& src,
                       const Rect* rect, int sx, int sy) {
  const CompositeSpan span = composite_span(dst, src, rect, sx, sy);
  if (span.rows <= 0 || span.columns <= 0) return;
  generic::composite(dst, src, span);
}

void contrast(Image<unsigned char>& img, float lo_red, float lo_green, float lo_blue,
              float hi_red, float hi_green, float hi_blue) {
  const ContrastLevels levels =
      contrast_levels(lo_red, lo_green, lo_blue, hi_red, hi_green, hi_blue);
  if (img.format() == kImageFormatRGB)
    generic::contrast(img, levels);
  else if (img.format() == kImageFormatRGBA)
    composite_bodies().contrast(img, levels);
  else
    throw std::invalid_argument("contrast()");
}

void contrast_generic(Image<unsigned char>& img, float lo_red, float lo_green,
                      float lo_blue, float hi_red, float hi_green, float hi_blue) {
  if (img.format() != kImageFormatRGB && img.format() != kImageFormatRGBA)
    throw std::invalid_argument("contrast_generic()");
  generic::contrast(
      img, contrast_levels(lo_red, lo_green, lo_blue, hi_red, hi_green, hi_blue));
}

}  // namespace base
