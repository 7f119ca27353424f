/*
 * Blends one constant colour into the RGBA pixels of a range of rows, eight pixels at a time.
 * blend checks its arguments, spreads the colour and the values derived from it over a Setup, and
 * walks the rows. For each block, blend_block turns the bytes into planes scaled to 0..1, gets the
 * blended planes from block_hue or blend_plane, mixes them with the original by the colour's alpha
 * and stores bytes again. Pixels left at a row's end take the same path through a 32-byte copy.
 */
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/check_exception.h"
#include "base/image/blend_bodies.h"
#include "base/image/x86/avx2_lanes.h"

// Every min and max below is written min_ps(b, a) for the twin's
// std::min(a, b): both then pick a when either is not a number.
namespace base::avx2 {

namespace {

// Eight pixels as four planes of eight floats (R, G, B, A).
struct Planes {
  __m256 v[4];
};

// What the colour alone decides, formed once per call.
struct Setup {
  BlendMode mode;
  // True makes the colour the source and the image the backdrop; false swaps the two roles.
  bool foreground;
  __m256 c[4];
  __m256 one_minus_c[4];
  __m256 two_c[4];
  __m256 q[4];  // 2c - 1
  __m256 c_le_half[4];
  __m256 c_zero[4];
  // The colour's alpha in every lane, used as the mixing weight.
  __m256 a;
};

inline __m256 lum(const __m256* p) {
  const __m256 inner = _mm256_fmadd_ps(_mm256_set1_ps(0.3f), p[0],
                                       _mm256_mul_ps(_mm256_set1_ps(0.59f), p[1]));
  return _mm256_fmadd_ps(_mm256_set1_ps(0.11f), p[2], inner);
}

inline __m256 max3(const __m256* p) { return _mm256_max_ps(p[2], _mm256_max_ps(p[1], p[0])); }
inline __m256 min3(const __m256* p) { return _mm256_min_ps(p[2], _mm256_min_ps(p[1], p[0])); }

inline __m256 select(__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); }

// The twin's block hue; the A plane is the source's alpha.
Planes block_hue(const Planes& backdrop, const Planes& source) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 maxs = max3(source.v), mins = min3(source.v);
  __m256 scale = _mm256_div_ps(_mm256_sub_ps(max3(backdrop.v), min3(backdrop.v)),
                               _mm256_sub_ps(maxs, mins));
  // A grey source has max == min and its quotient is infinite or not a number, so scale becomes 0
  // and the result is a grey of the backdrop's luma.
  scale = select(_mm256_cmp_ps(maxs, mins, _CMP_EQ_OQ), zero, scale);
  // t is -min * scale, so the source's range lands on 0..(backdrop's range): source (0.2, 0.6,
  // 1.0) over a backdrop range of 0.4 gives scale 0.5, t -0.1 and (0, 0.2, 0.4).
  const __m256 t = _mm256_xor_ps(_mm256_mul_ps(mins, scale), _mm256_set1_ps(-0.0f));
  Planes out;
  for (int c = 0; c < 3; ++c) out.v[c] = _mm256_fmadd_ps(source.v[c], scale, t);
  // The lum weights add up to 1, so adding d to all three channels moves the luma by exactly d, up
  // to rounding.
  const __m256 d = _mm256_sub_ps(lum(backdrop.v), lum(out.v));
  for (int c = 0; c < 3; ++c) out.v[c] = _mm256_add_ps(out.v[c], d);
  out.v[3] = source.v[3];
  const __m256 n = min3(out.v), x = max3(out.v);
  const __m256 below = _mm256_cmp_ps(n, zero, _CMP_LT_OQ);
  const __m256 above = _mm256_cmp_ps(x, one, _CMP_GT_OQ);
  if (_mm256_movemask_ps(_mm256_or_ps(below, above)) == 0) return out;
  // l, n and x must be taken before the loop, which overwrites the planes they come from.
  const __m256 l = lum(out.v);
  for (int c = 0; c < 3; ++c) {
    // Out-of-range lanes shrink towards their luma, which stays put: with l 0.2 and n -0.2, the
    // lowest channel becomes 0.2 + 0.2 * -0.4 / 0.4 = 0. Lanes in range may divide by zero here,
    // but select drops those results.
    const __m256 offset = _mm256_sub_ps(out.v[c], l);
    const __m256 low =
        _mm256_add_ps(l, _mm256_div_ps(_mm256_mul_ps(l, offset), _mm256_sub_ps(l, n)));
    const __m256 high = _mm256_add_ps(
        l, _mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(one, l), offset), _mm256_sub_ps(x, l)));
    out.v[c] = select(above, high, select(below, low, out.v[c]));
  }
  return out;
}

// B of one plane for every mode but hue, as generic::blend_channel.
inline __m256 blend_plane(const Setup& s, int k, __m256 x) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 c = s.c[k];
  // Hard light branches on the source and overlay on the backdrop; this is true when that operand
  // is the colour, whose tests are ready in Setup.
  const bool colour_tests = (s.mode == kBlendModeHardLight) == s.foreground;
  switch (s.mode) {
    case kBlendModeColorDodge:
      // Zero pixels are picked out first, so 0 / 0 at c = 1 cannot show; other quotients are
      // capped, as 0.5 / (1 - 0.75) = 2 becomes 1.
      if (s.foreground)
        return select(_mm256_cmp_ps(x, zero, _CMP_EQ_OQ), zero,
                      _mm256_min_ps(one, _mm256_div_ps(x, s.one_minus_c[k])));
      // The zero colour is the outer test, so it wins over a full pixel: c = 0 with x = 1 gives 0.
      return select(s.c_zero[k], zero,
                    select(_mm256_cmp_ps(x, one, _CMP_EQ_OQ), one,
                           _mm256_min_ps(one, _mm256_div_ps(c, _mm256_sub_ps(one, x)))));
    case kBlendModeHardLight:
    case kBlendModeOverlay:
      // Up to one half the result is 2cx, above it the screen of 2c - 1 and x: c 0.75 and x 0.5
      // give 0.5 + 0.5 - 0.25 = 0.75.
      if (colour_tests)
        return select(s.c_le_half[k], _mm256_mul_ps(s.two_c[k], x),
                      _mm256_fnmadd_ps(s.q[k], x, _mm256_add_ps(s.q[k], x)));
      {
        const __m256 two_x = _mm256_add_ps(x, x);
        const __m256 q = _mm256_sub_ps(two_x, one);
        return select(_mm256_cmp_ps(x, _mm256_set1_ps(0.5f), _CMP_LE_OQ),
                      _mm256_mul_ps(two_x, c), _mm256_fnmadd_ps(q, c, _mm256_add_ps(q, c)));
      }
    case kBlendModeLighten:
      return _mm256_max_ps(c, x);
    case kBlendModeScreen:
    case kBlendModeHue:
      break;
  }
  // Screen, c + x - cx. Hue shares the exit only to complete the switch, since blend_block sends
  // it to block_hue.
  return _mm256_fnmadd_ps(x, c, _mm256_add_ps(c, x));
}

// One block of 8 pixels (32 bytes) in place.
inline void blend_block(const Setup& s, uint8_t* p) {
  const float r = std::bit_cast<float>(0x3B808081u);  // nearest 1 / 255
  Planes x;
  load_planes(p, x.v);
  for (int k = 0; k < 4; ++k) x.v[k] = _mm256_mul_ps(x.v[k], _mm256_set1_ps(r));
  Planes b;
  if (s.mode == kBlendModeHue) {
    Planes colour;
    for (int k = 0; k < 4; ++k) colour.v[k] = s.c[k];
    b = s.foreground ? block_hue(x, colour) : block_hue(colour, x);
  } else {
    // The alpha plane (k = 3) is blended by the same formula as the colours.
    for (int k = 0; k < 4; ++k) b.v[k] = blend_plane(s, k, x.v[k]);
  }
  // Mix, scale, then clamp before truncating: the twin's saturation, with
  // max(v, 0) taking a not-a-number to 0.
  __m256i n[4];
  for (int k = 0; k < 4; ++k) {
    // Alpha 0 keeps the pixel and alpha 1 takes b: x 0.25, b 0.75 and alpha 0.5 give 0.5, then
    // 127.5, which truncates to 127.
    const __m256 v = _mm256_mul_ps(
        _mm256_fmadd_ps(_mm256_sub_ps(b.v[k], x.v[k]), s.a, x.v[k]), _mm256_set1_ps(255.0f));
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    n[k] = _mm256_cvttps_epi32(clamped);
  }
  store_planes(p, n);
}

}  // namespace

void blend(Image<unsigned char>& image, BlendMode mode, BlendColorMode color_mode,
           RowRange rows, std::array<float, 4> colour) {
  BASE_CHECK(color_mode == kBlendColorBackground || color_mode == kBlendColorForeground);
  // This range test relies on colour dodge being the first and screen the last enumerator.
  BASE_CHECK(mode >= kBlendModeColorDodge && mode <= kBlendModeScreen);
  BASE_CHECK(image.format() == kImageFormatRGBA);
  if (rows.count < 1 || image.width() < 1) return;
  Setup s;
  s.mode = mode;
  s.foreground = color_mode == kBlendColorForeground;
  for (int k = 0; k < 4; ++k) {
    s.c[k] = _mm256_set1_ps(colour[k]);
    s.one_minus_c[k] = _mm256_set1_ps(1.0f - colour[k]);
    s.two_c[k] = _mm256_set1_ps(colour[k] + colour[k]);
    s.q[k] = _mm256_set1_ps(std::fma(2.0f, colour[k], -1.0f));
    s.c_le_half[k] = _mm256_cmp_ps(s.c[k], _mm256_set1_ps(0.5f), _CMP_LE_OQ);
    s.c_zero[k] = _mm256_cmp_ps(s.c[k], _mm256_setzero_ps(), _CMP_EQ_OQ);
  }
  s.a = _mm256_set1_ps(colour[3]);
  // The twin's pixels: whole blocks of 8 while they fit the stride (padding
  // included), else only the pixels that lie wholly inside it.
  const int blocks = (image.width() + 7) / 8 * 8;
  // Width 10 rounds up to 16 pixels; a 64-byte stride holds them all, a 40-byte stride cuts the
  // count back to 10.
  const int pixels = static_cast<int>(std::min<int64_t>(blocks, image.stride() / 4));
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    int i = 0;
    for (; i + 8 <= pixels; i += 8, p += 32) blend_block(s, p);
    if (i == pixels) continue;
    // blend_block reads and writes a full 32 bytes, which could run into the next row or past the
    // buffer. Only the bytes copied in are copied back.
    uint8_t block[32] = {};
    const size_t bytes = static_cast<size_t>(pixels - i) * 4;
    std::memcpy(block, p, bytes);
    blend_block(s, block);
    std::memcpy(p, block, bytes);
  }
}

}  // namespace base::avx2
