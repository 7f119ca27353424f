/*
 * Blends a four-channel image in place with one constant colour, eight pixels at a time in half
 * precision. The row-range blend checks its arguments, broadcasts everything that depends on the
 * colour alone into one Setup, then hands 32-byte blocks to blend_block. That splits a block into
 * planes scaled to 0..1, gets the blended planes from block_hue or blend_plane, mixes them with
 * the input by the colour's alpha and stores bytes. The Setup is only read once it is filled, and
 * a row end too short for a whole block goes through a local copy.
 */
#include "base/image/blend_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/check_exception.h"

namespace base::neonfp16 {

namespace {

inline float16x8_t half_bits(uint16_t bits) { return vreinterpretq_f16_u16(vdupq_n_u16(bits)); }

// The four planes of 8 pixels.
struct Planes {
  float16x8_t v[4];
};

// What the colour alone decides, formed once per call.
struct Setup {
  BlendMode mode;
  // True when the constant colour is the source layer over the pixels; false when it is the
  // backdrop under them.
  bool foreground;
  float16x8_t c[4];
  float16x8_t one_minus_c[4];
  float16x8_t two_c[4];
  float16x8_t q[4];  // 2c - 1
  uint16x8_t c_le_half[4];
  uint16x8_t c_zero[4];
  float16x8_t a;
  float16x8_t r;  // nearest 1 / 255
  float16x8_t w_r, w_g, w_b;
};

inline float16x8_t lum(const Setup& s, float16x8_t r, float16x8_t g, float16x8_t b) {
  // Green is multiplied first, then red and blue are fused on; another order would round
  // differently.
  return vfmaq_f16(vfmaq_f16(vmulq_f16(g, s.w_g), r, s.w_r), b, s.w_b);
}

// Only the three colour planes take part; the A plane at index 3 is left out.
inline float16x8_t max3(const float16x8_t* p) { return vmaxq_f16(vmaxq_f16(p[0], p[1]), p[2]); }
inline float16x8_t min3(const float16x8_t* p) { return vminq_f16(vminq_f16(p[0], p[1]), p[2]); }

// The block hue of eight lanes; the A plane is the source's alpha.
Planes block_hue(const Setup& s, const Planes& backdrop, const Planes& source) {
  const float16x8_t zero = vdupq_n_f16(0.0f), one = vdupq_n_f16(1.0f);
  const float16x8_t maxs = max3(source.v), mins = min3(source.v);
  float16x8_t scale = vdivq_f16(vsubq_f16(max3(backdrop.v), min3(backdrop.v)),
                                vsubq_f16(maxs, mins));
  // Where a lane's source is grey, maxs equals mins and the quotient is infinite or not a number.
  // Zero replaces it, so all three planes become 0 and the shift by d leaves a grey of the
  // backdrop's luminosity.
  scale = vbslq_f16(vceqq_f16(maxs, mins), zero, scale);
  // Source minimum maps to 0 and maximum to the backdrop's spread: source 0.2, 0.4, 0.6 with
  // spread 0.2 gives scale 0.5, t -0.1 and planes 0, 0.1, 0.2.
  const float16x8_t t = vnegq_f16(vmulq_f16(mins, scale));
  Planes out;
  for (int c = 0; c < 3; ++c) out.v[c] = vfmaq_f16(t, source.v[c], scale);
  const float16x8_t d = vsubq_f16(lum(s, backdrop.v[0], backdrop.v[1], backdrop.v[2]),
                                  lum(s, out.v[0], out.v[1], out.v[2]));
  // One shift for all three planes keeps their differences, and so the spread just set.
  for (int c = 0; c < 3; ++c) out.v[c] = vaddq_f16(out.v[c], d);
  out.v[3] = source.v[3];
  const float16x8_t n = min3(out.v), x = max3(out.v);
  const uint16x8_t below = vcltq_f16(n, zero), above = vcgtq_f16(x, one);
  // The divisions below are needed only if at least one lane left 0..1.
  if (vmaxvq_u16(vorrq_u16(below, above)) == 0) return out;
  const float16x8_t l = lum(s, out.v[0], out.v[1], out.v[2]);
  for (int c = 0; c < 3; ++c) {
    const float16x8_t offset = vsubq_f16(out.v[c], l);
    // Offsets from l shrink so that the minimum n lands on 0; `high` likewise brings the maximum x
    // to 1.
    const float16x8_t low = vaddq_f16(l, vdivq_f16(vmulq_f16(l, offset), vsubq_f16(l, n)));
    const float16x8_t high =
        vaddq_f16(l, vdivq_f16(vmulq_f16(vsubq_f16(one, l), offset), vsubq_f16(x, l)));
    // A lane that is both below and above takes `high`. Quotients of lanes in range may divide by
    // zero, but the select drops them.
    out.v[c] = vbslq_f16(above, high, vbslq_f16(below, low, out.v[c]));
  }
  return out;
}

// B of one plane for every mode but hue.
inline float16x8_t blend_plane(const Setup& s, int k, float16x8_t x) {
  const float16x8_t zero = vdupq_n_f16(0.0f), one = vdupq_n_f16(1.0f);
  const float16x8_t c = s.c[k];
  // Hard light with a foreground colour and overlay with a background colour both test the
  // constant against one half; the other two pairings test the pixel.
  const bool colour_tests = (s.mode == kBlendModeHardLight) == s.foreground;
  switch (s.mode) {
    case kBlendModeColorDodge:
      // The zero test also covers 0/0 when c is 1; a positive x over 0 is infinite and the minimum
      // makes it 1. For x 0.25 and c 0.5 the result is 0.5.
      if (s.foreground)
        return vbslq_f16(vceqq_f16(x, zero), zero,
                         vminq_f16(vdivq_f16(x, s.one_minus_c[k]), one));
      return vbslq_f16(s.c_zero[k], zero, vminq_f16(vdivq_f16(c, vsubq_f16(one, x)), one));
    case kBlendModeHardLight:
    case kBlendModeOverlay:
      // Up to one half this is x * 2c, above it q + x - x * q: c 0.75 and x 0.5 give q 0.5 and
      // 0.75.
      if (colour_tests)
        return vbslq_f16(s.c_le_half[k], vmulq_f16(x, s.two_c[k]),
                         vfmsq_f16(vaddq_f16(s.q[k], x), x, s.q[k]));
      {
        const float16x8_t two_x = vaddq_f16(x, x);
        const float16x8_t q = vsubq_f16(two_x, one);
        return vbslq_f16(vcleq_f16(x, vdupq_n_f16(0.5f)), vmulq_f16(two_x, c),
                         vfmsq_f16(vaddq_f16(c, q), q, c));
      }
    case kBlendModeLighten:
      return vmaxq_f16(x, c);
    case kBlendModeScreen:
    case kBlendModeHue:
      break;
  }
  return vfmsq_f16(vaddq_f16(c, x), x, c);
}

// One block of 8 pixels (32 bytes) in place.
inline void blend_block(const Setup& s, uint8_t* p) {
  const uint8x8x4_t px = vld4_u8(p);
  Planes x;
  // 255 times s.r rounds to exactly 1 in half precision, so full samples meet the tests against 1.
  for (int k = 0; k < 4; ++k) x.v[k] = vmulq_f16(vcvtq_f16_u16(vmovl_u8(px.val[k])), s.r);
  Planes b;
  if (s.mode == kBlendModeHue) {
    Planes colour;
    for (int k = 0; k < 4; ++k) colour.v[k] = s.c[k];
    // The first argument supplies luminosity and spread, the second the hue and the resulting
    // alpha.
    b = s.foreground ? block_hue(s, x, colour) : block_hue(s, colour, x);
  } else {
    // The A plane runs through the same formula as the colours, with s.c[3] as its constant.
    for (int k = 0; k < 4; ++k) b.v[k] = blend_plane(s, k, x.v[k]);
  }
  uint8x8x4_t result;
  for (int k = 0; k < 4; ++k) {
    const float16x8_t v = vfmaq_f16(x.v[k], vsubq_f16(b.v[k], x.v[k]), s.a);
    // Toward zero to unsigned 16 bits (negative gives 0), then to a byte.
    result.val[k] = vqmovn_u16(vcvtq_u16_f16(vmulq_f16(v, vdupq_n_f16(255.0f))));
  }
  vst4_u8(p, result);
}

}  // namespace

// The caller keeps `rows` within the image. Writes stay inside the strides of those rows, so
// disjoint ranges touch separate memory.
void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour) {
  const int width = image.width();
  const int64_t stride = image.stride();
  // True if every row has room for whole blocks: width 10 needs 64 bytes. With stride 40 the first
  // block still runs in place and the second keeps (40 - 32) / 4 = 2 pixels.
  const bool unguarded = stride >= int64_t{(width + 7) / 8} * 32;
  BASE_CHECK(color_mode == kBlendColorBackground || color_mode == kBlendColorForeground);
  BASE_CHECK(mode >= kBlendModeColorDodge && mode <= kBlendModeScreen);
  BASE_CHECK(image.format() == kImageFormatRGBA);
  if (rows.count < 1 || width < 1) return;
  Setup s;
  s.mode = mode;
  s.foreground = color_mode == kBlendColorForeground;
  const float16x8_t one = vdupq_n_f16(1.0f);
  for (int k = 0; k < 4; ++k) {
    // The colour is rounded to half precision once.
    s.c[k] = vdupq_n_f16(static_cast<float16_t>(colour[k]));
    s.one_minus_c[k] = vsubq_f16(one, s.c[k]);
    s.two_c[k] = vaddq_f16(s.c[k], s.c[k]);
    s.q[k] = vsubq_f16(s.two_c[k], one);
    s.c_le_half[k] = vcleq_f16(s.c[k], vdupq_n_f16(0.5f));
    s.c_zero[k] = vceqq_f16(s.c[k], vdupq_n_f16(0.0f));
  }
  // The colour's alpha serves twice: as the constant of the A plane and as the mixing weight of
  // all four planes.
  s.a = s.c[3];
  s.r = half_bits(0x1C04);
  s.w_r = half_bits(0x34CD);
  s.w_g = half_bits(0x38B8);
  s.w_b = half_bits(0x2F0A);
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
      // The zeroed lanes are blended too, but only `inside` pixels are copied back.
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

}  // namespace base::neonfp16
