/*
 * Blends one constant colour into an RGBA image in place, eight pixels at a time. Arguments are
 * checked first, and everything that depends on the colour alone is computed once into a Setup
 * that the later steps only read. Each block is split into channel planes, scaled to 0..1, blended
 * as two groups of four pixels, mixed with the original by the colour's alpha, and packed back to
 * bytes. Blocks that would run past the row's stride go through a local copy.
 */
#include "base/image/blend_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/check_exception.h"

namespace base::neon {

namespace {

// Four lanes (pixels) of the four channel planes.
struct Quad {
  float32x4_t v[4];
};

// What the colour alone decides, formed once per call.
struct Setup {
  BlendMode mode;
  // True when the colour is the source laid over the image, false when the colour is the backdrop
  // and the image the source.
  bool foreground;
  float32x4_t c[4];
  float32x4_t one_minus_c[4];
  float32x4_t two_c[4];
  float32x4_t q[4];  // 2c - 1
  // Lane masks, all ones where the test holds, ready for vbslq_f32.
  uint32x4_t c_le_half[4];
  uint32x4_t c_zero[4];
  float32x4_t a;
};

inline float32x4_t lum(float32x4_t r, float32x4_t g, float32x4_t b) {
  return vfmaq_n_f32(vfmaq_n_f32(vmulq_n_f32(g, 0.59f), r, 0.3f), b, 0.11f);
}

inline float32x4_t max3(const float32x4_t* p) { return vmaxq_f32(vmaxq_f32(p[0], p[1]), p[2]); }
inline float32x4_t min3(const float32x4_t* p) { return vminq_f32(vminq_f32(p[0], p[1]), p[2]); }

// The block hue of four lanes; the A plane is the source's alpha.
Quad block_hue(const Quad& backdrop, const Quad& source) {
  const float32x4_t zero = vdupq_n_f32(0.0f), one = vdupq_n_f32(1.0f);
  const float32x4_t maxs = max3(source.v), mins = min3(source.v);
  // Stretches the source's channel spread to the backdrop's. Source 0.2, 0.4, 0.6 over a backdrop
  // spread of 0.8 gives scale 2 and t = -0.4, hence 0, 0.4, 0.8.
  float32x4_t scale = vdivq_f32(vsubq_f32(max3(backdrop.v), min3(backdrop.v)),
                                vsubq_f32(maxs, mins));
  // A grey source has no spread and the division yields infinity or NaN; scale 0 turns the result
  // into the backdrop's grey.
  scale = vbslq_f32(vceqq_f32(maxs, mins), zero, scale);
  const float32x4_t t = vnegq_f32(vmulq_f32(mins, scale));
  Quad out;
  for (int c = 0; c < 3; ++c) out.v[c] = vfmaq_f32(t, source.v[c], scale);
  // The weights in lum add up to 1, so adding d to all three channels moves the luminosity by d,
  // onto the backdrop's.
  const float32x4_t d = vsubq_f32(lum(backdrop.v[0], backdrop.v[1], backdrop.v[2]),
                                  lum(out.v[0], out.v[1], out.v[2]));
  for (int c = 0; c < 3; ++c) out.v[c] = vaddq_f32(out.v[c], d);
  out.v[3] = source.v[3];
  const float32x4_t n = min3(out.v), x = max3(out.v);
  const uint32x4_t below = vcltq_f32(n, zero), above = vcgtq_f32(x, one);
  if (vmaxvq_u32(vorrq_u32(below, above)) == 0) return out;
  const float32x4_t l = lum(out.v[0], out.v[1], out.v[2]);
  for (int c = 0; c < 3; ++c) {
    const float32x4_t offset = vsubq_f32(out.v[c], l);
    // Pulls channels towards l until the lowest reaches 0: with l = 0.2 and n = -0.2, the channel
    // at -0.2 becomes 0 and one at 0.6 becomes 0.4. `high` does the same for a maximum above 1.
    // Lanes needing no clipping may divide by zero here, and the selects below discard them.
    const float32x4_t low = vaddq_f32(l, vdivq_f32(vmulq_f32(l, offset), vsubq_f32(l, n)));
    const float32x4_t high =
        vaddq_f32(l, vdivq_f32(vmulq_f32(vsubq_f32(one, l), offset), vsubq_f32(x, l)));
    out.v[c] = vbslq_f32(above, high, vbslq_f32(below, low, out.v[c]));
  }
  return out;
}

// B of one plane for every mode but hue.
inline float32x4_t blend_plane(const Setup& s, int k, float32x4_t x) {
  const float32x4_t zero = vdupq_n_f32(0.0f), one = vdupq_n_f32(1.0f);
  const float32x4_t c = s.c[k];
  // Hard light tests the source and overlay the backdrop. The constant colour is therefore the
  // tested side for hard light in the foreground and overlay in the background.
  const bool colour_tests = (s.mode == kBlendModeHardLight) == s.foreground;
  switch (s.mode) {
    // Backdrop / (1 - source), capped at 1. A zero backdrop is forced to 0, which also covers 0 /
    // 0 when the source is 1.
    case kBlendModeColorDodge:
      if (s.foreground)
        return vbslq_f32(vceqq_f32(x, zero), zero,
                         vminq_f32(vdivq_f32(x, s.one_minus_c[k]), one));
      return vbslq_f32(s.c_zero[k], zero, vminq_f32(vdivq_f32(c, vsubq_f32(one, x)), one));
    case kBlendModeHardLight:
    case kBlendModeOverlay:
      // Up to one half the result is 2cx, above it a screen with q: c = 0.75 and x = 0.5 give q =
      // 0.5 and 0.5 + 0.5 - 0.25 = 0.75.
      if (colour_tests)
        return vbslq_f32(s.c_le_half[k], vmulq_f32(x, s.two_c[k]),
                         vfmsq_f32(vaddq_f32(s.q[k], x), x, s.q[k]));
      {
        const float32x4_t two_x = vaddq_f32(x, x);
        const float32x4_t q = vsubq_f32(two_x, one);
        return vbslq_f32(vcleq_f32(x, vdupq_n_f32(0.5f)), vmulq_f32(two_x, c),
                         vfmsq_f32(vaddq_f32(c, q), q, c));
      }
    case kBlendModeLighten:
      return vmaxq_f32(x, c);
    // Screen is the formula after the switch; blend_quad sends hue to block_hue instead.
    case kBlendModeScreen:
    case kBlendModeHue:
      break;
  }
  return vfmsq_f32(vaddq_f32(c, x), x, c);
}

// Four pixels: mix, scale, truncate and saturate to 16-bit lanes.
inline void blend_quad(const Setup& s, const Quad& x, uint16x4_t out[4]) {
  Quad b;
  if (s.mode == kBlendModeHue) {
    Quad colour;
    for (int k = 0; k < 4; ++k) colour.v[k] = s.c[k];
    b = s.foreground ? block_hue(x, colour) : block_hue(colour, x);
  } else {
    for (int k = 0; k < 4; ++k) b.v[k] = blend_plane(s, k, x.v[k]);
  }
  for (int k = 0; k < 4; ++k) {
    // The alpha plane is mixed like the colours, so the image's alpha can change too.
    const float32x4_t v = vfmaq_f32(x.v[k], vsubq_f32(b.v[k], x.v[k]), s.a);
    // Truncates, so 127.5 becomes 127. Negative values saturate to 0 here, and values above 255
    // are capped by the second narrowing in blend_block.
    out[k] = vqmovun_s32(vcvtq_s32_f32(vmulq_n_f32(v, 255.0f)));
  }
}

// One block of 8 pixels (32 bytes) in place.
inline void blend_block(const Setup& s, uint8_t* p) {
  const float r = std::bit_cast<float>(0x3B808081u);  // nearest 1 / 255
  const uint8x8x4_t px = vld4_u8(p);
  Quad low, high;
  for (int k = 0; k < 4; ++k) {
    const uint16x8_t wide = vmovl_u8(px.val[k]);
    low.v[k] = vmulq_n_f32(vcvtq_f32_u32(vmovl_u16(vget_low_u16(wide))), r);
    high.v[k] = vmulq_n_f32(vcvtq_f32_u32(vmovl_u16(vget_high_u16(wide))), r);
  }
  uint16x4_t lo[4], hi[4];
  blend_quad(s, low, lo);
  blend_quad(s, high, hi);
  uint8x8x4_t result;
  for (int k = 0; k < 4; ++k) result.val[k] = vqmovn_u16(vcombine_u16(lo[k], hi[k]));
  vst4_u8(p, result);
}

}  // namespace

void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour) {
  const int width = image.width();
  const int64_t stride = image.stride();
  // True when the stride holds every 8-pixel block whole: width 10 needs 64 bytes. Blocks may then
  // cover padding pixels, which are blended as well.
  const bool unguarded = stride >= int64_t{(width + 7) / 8} * 32;
  // The checks precede the empty-range return, so bad arguments are refused even when there is
  // nothing to blend.
  BASE_CHECK(color_mode == kBlendColorBackground || color_mode == kBlendColorForeground);
  BASE_CHECK(mode >= kBlendModeColorDodge && mode <= kBlendModeScreen);
  BASE_CHECK(image.format() == kImageFormatRGBA);
  if (rows.count < 1 || width < 1) return;
  Setup s;
  s.mode = mode;
  s.foreground = color_mode == kBlendColorForeground;
  // Includes k = 3: the colour's alpha is blended as a plane of its own and also serves as the mix
  // factor `a`.
  for (int k = 0; k < 4; ++k) {
    s.c[k] = vdupq_n_f32(colour[k]);
    s.one_minus_c[k] = vdupq_n_f32(1.0f - colour[k]);
    s.two_c[k] = vdupq_n_f32(colour[k] + colour[k]);
    s.q[k] = vdupq_n_f32(colour[k] + colour[k] - 1.0f);
    s.c_le_half[k] = vcleq_f32(s.c[k], vdupq_n_f32(0.5f));
    s.c_zero[k] = vceqq_f32(s.c[k], vdupq_n_f32(0.0f));
  }
  s.a = vdupq_n_f32(colour[3]);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* row = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < width; x += 8) {
      uint8_t* p = row + static_cast<size_t>(x) * 4;
      if (unguarded || int64_t{x} * 4 + 32 <= stride) {
        blend_block(s, p);
        continue;
      }
      // Only the pixels whose four bytes lie inside the row's stride.
      const int inside = static_cast<int>(std::min<int64_t>(8, (stride - int64_t{x} * 4) / 4));
      uint8_t block[32] = {};
      std::memcpy(block, p, static_cast<size_t>(inside) * 4);
      blend_block(s, block);
      std::memcpy(p, block, static_cast<size_t>(inside) * 4);
    }
  }
}

void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           std::array<float, 4> colour) {
  blend(image, mode, color_mode, RowRange{0, image.height()}, colour);
}

}  // namespace base::neon
