// The HDR row bodies with AVX2 and FMA. Interleaved RGB floats are worked
// on in place: per-pixel values (luminance, weights, reciprocals) are spread
// over the three samples of their pixel with one permutation per vector.
#include <immintrin.h>

#include "veltrix/hdr/fast_math.h"
#include "veltrix/hdr/x86/avx2_lanes.h"
#include "veltrix/hdr/hdr_bodies.h"

namespace veltrix::hdr::avx2 {
namespace {

// The 8-pixel steps of exponentials_row are multiples of 4, so rounding the width down to this
// group ends its vector loop at the same x as the plain width would.
constexpr int kExpGroup = 4;
// Sixteen pixels are 48 samples, which fill six float vectors and, narrowed to bytes, one 32-byte
// and one 16-byte store.
constexpr int kToneGroup = 16;

// Sample j of the k-th vector of eight interleaved samples belongs to pixel
// (8 k + j) / 3 of the group.
inline __m256i spread(int k) {
  // For k = 1 the first sample is number 8, the last one of pixel 2 (8 / 3 = 2), and sample 9
  // starts pixel 3. The indices suit _mm256_permutevar8x32_ps, which can move values across the
  // 128-bit halves.
  switch (k) {
    case 0: return _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
    case 1: return _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
    default: return _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
  }
}

// Its channel (8 k + j) mod 3.
inline __m256i channel_of(int k) {
  switch (k) {
    case 0: return _mm256_setr_epi32(0, 1, 2, 0, 1, 2, 0, 1);
    case 1: return _mm256_setr_epi32(2, 0, 1, 2, 0, 1, 2, 0);
    default: return _mm256_setr_epi32(1, 2, 0, 1, 2, 0, 1, 2);
  }
}

// Per-channel constants laid out as the k-th vector of interleaved samples.
inline __m256 channel_pattern(const float* values, int k) {
  // The five zeros are only padding: channel_of yields indices 0 to 2, so they are never picked.
  return _mm256_permutevar8x32_ps(_mm256_setr_ps(values[0], values[1], values[2], 0, 0, 0, 0, 0),
                                  channel_of(k));
}

// The low 8 bits of 32 int32 values, in order.
inline __m256i low_bytes(__m256i a, __m256i b, __m256i c, __m256i d) {
  // The mask makes the narrowing wrap instead of saturate: 300 becomes 44, where the packs alone
  // would clamp it to 255. After it no pack has anything left to clamp.
  const __m256i mask = _mm256_set1_epi32(0xff);
  const __m256i ab = _mm256_packus_epi32(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask));
  const __m256i cd = _mm256_packus_epi32(_mm256_and_si256(c, mask), _mm256_and_si256(d, mask));
  // The packs work within each 128-bit half and leave the groups of four bytes as a0 b0 c0 d0 a1
  // b1 c1 d1. The permutation restores a0 a1 b0 b1 c0 c1 d0 d1.
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd),
                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The low 8 bits of 16 int32 values, in order.
inline __m128i low_bytes(__m256i a, __m256i b) {
  const __m256i mask = _mm256_set1_epi32(0xff);
  const __m256i ab = _mm256_packus_epi32(_mm256_and_si256(a, mask), _mm256_and_si256(b, mask));
  // Packing ab with itself fills the upper part of each half with copies. The first four
  // permutation indices collect a0 a1 b0 b1 in the low 128 bits, the only part returned.
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      _mm256_packus_epi16(ab, ab), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

}  // namespace

// Writes 1 for each byte strictly above the median and 0 for the others: with a median of 128, 128
// gives 0 and 129 gives 1. Ever narrower steps leave at most 7 bytes to the twin.
void threshold_row(const uint8_t* in, uint8_t* out, int width, uint8_t median) {
  int x = 0;
  const __m256i m = _mm256_set1_epi8(static_cast<char>(median));
  const __m256i one = _mm256_set1_epi8(1);
  for (; x + 32 <= width; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    // AVX2 compares bytes only as signed, which would take 200 for -56. The unsigned minimum
    // avoids that: min(v, m) equals v exactly when v <= m, and the andnot below inverts the
    // result.
    const __m256i at_most = _mm256_cmpeq_epi8(_mm256_min_epu8(v, m), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_andnot_si256(at_most, one));
  }
  const __m128i m16 = _mm256_castsi256_si128(m), one16 = _mm256_castsi256_si128(one);
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i at_most = _mm_cmpeq_epi8(_mm_min_epu8(v, m16), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(at_most, one16));
  }
  // The half-width load and store touch exactly 8 bytes, so this step stays within the row.
  for (; x + 8 <= width; x += 8) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x));
    const __m128i at_most = _mm_cmpeq_epi8(_mm_min_epu8(v, m16), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(at_most, one16));
  }
  twin::threshold_row(in + x, out + x, width - x, median);
}

// Each output byte is the sum of a 2 x 2 block divided by 4, rounded down: 10, 11, 12 and 14 add
// up to 47 and give 11. Both input rows must hold 2 * width bytes.
void downsample_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width) {
  int x = 0;
  const __m256i ones = _mm256_set1_epi8(1);
  for (; x + 32 <= width; x += 32) {
    // Multiplying by ones adds neighbouring bytes into 16-bit lanes. The pixels have to be the
    // first operand, the one maddubs reads as unsigned. A pair is at most 510 and a block 1020, so
    // nothing saturates and the shifted value fits a byte.
    const auto load = [&](const uint8_t* row, int at) {
      return _mm256_maddubs_epi16(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x + at)), ones);
    };
    const __m256i low = _mm256_srli_epi16(_mm256_add_epi16(load(top, 0), load(bottom, 0)), 2);
    const __m256i high = _mm256_srli_epi16(_mm256_add_epi16(load(top, 32), load(bottom, 32)), 2);
    // The pack alternates quarters of low and high; 0xd8 selects the 64-bit parts 0, 2, 1, 3 and
    // so puts all of low before high.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8));
  }
  const __m128i ones16 = _mm256_castsi256_si128(ones);
  const auto pair_sums = [&](int at) {
    return _mm_add_epi16(
        _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at)), ones16),
        _mm_maddubs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at)),
                          ones16));
  };
  for (; x + 16 <= width; x += 16) {
    const __m128i low = _mm_srli_epi16(pair_sums(2 * x), 2);
    const __m128i high = _mm_srli_epi16(pair_sums(2 * x + 16), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
  }
  for (; x + 8 <= width; x += 8) {
    const __m128i sums = _mm_srli_epi16(pair_sums(2 * x), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sums, sums));
  }
  // The inputs advance two bytes for each output byte, hence 2 * x for them and x for out.
  twin::downsample_row(top + 2 * x, bottom + 2 * x, out + x, width - x);
}

// Adds up the XOR of the two rows. For rows of 0 and 1, as threshold_row writes them, this is the
// number of differing positions; for other bytes it is the sum of the XOR values, such as 2 for 3
// and 1.
int64_t difference_row(const uint8_t* a, const uint8_t* b, int width) {
  int x = 0;
  __m256i total = _mm256_setzero_si256();
  for (; x + 32 <= width; x += 32) {
    const __m256i d =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)));
    // The sum of absolute differences from zero adds each run of eight bytes into a 64-bit lane,
    // at most 2040 a step, so long rows do not overflow the lanes.
    total = _mm256_add_epi64(total, _mm256_sad_epu8(d, _mm256_setzero_si256()));
  }
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3] + twin::difference_row(a + x, b + x, width - x);
}

// Adds one exposure's pixels x0 to x1 - 1 to the running sums: weight times response for each
// sample, and the weight once for each pixel. Source pixel x lands on destination pixel x + dx, so
// the caller must choose a range for which both lie inside their rows.
void accumulate_row(const uint8_t* rgb, int x0, int x1, int dx, const float* responses,
                    const float* weights, float* sums, float* weight_row) {
  // Bytes of the 8 pixels' R, G and B as 16-bit lanes: the first 16 bytes
  // hold pixels 0..4 and R of 5, the next 8 the rest.
  const __m128i r_low = _mm_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 12, -1, 15, -1, -1, -1, -1, -1);
  // An index of -1 writes a zero byte, which widens each value to 16 bits and lets the two
  // shuffles be joined by OR. R of pixel 6 is byte 18 of the group, thus byte 2 of the high part.
  const __m128i r_high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1);
  const __m128i g_low = _mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1);
  const __m128i g_high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 3, -1, 6, -1);
  const __m128i b_low = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b_high = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, -1, 4, -1, 7, -1);
  // The weights add up to 256, so after the shift by 8 a grey pixel keeps its value: 200 * 256 >>
  // 8 is 200. The shift must be a logical one, since 255 * 256 = 65280 sets the top bit of the
  // lane.
  const __m128i r_weight = _mm_set1_epi16(54), g_weight = _mm_set1_epi16(183),
                b_weight = _mm_set1_epi16(19);
  const __m256i channel[3] = {channel_of(0), channel_of(1), channel_of(2)};
  const __m256i to_pixel[3] = {spread(0), spread(1), spread(2)};
  int x = x0;
  for (; x + 8 <= x1; x += 8) {
    const uint8_t* p = rgb + 3 * x;
    // Loads of 16 and 8 bytes cover exactly the 24 bytes of eight pixels; a second 16-byte load
    // could run past the end of the row.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(low, r_low), _mm_shuffle_epi8(high, r_high));
    const __m128i g = _mm_or_si128(_mm_shuffle_epi8(low, g_low), _mm_shuffle_epi8(high, g_high));
    const __m128i b = _mm_or_si128(_mm_shuffle_epi8(low, b_low), _mm_shuffle_epi8(high, b_high));
    // At most 256 x 255: the sum fits 16 bits.
    const __m128i level = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(r, r_weight), _mm_mullo_epi16(g, g_weight)),
                      _mm_mullo_epi16(b, b_weight)),
        8);
    // The level is between 0 and 255, so weights needs 256 entries.
    const __m256 w = _mm256_i32gather_ps(weights, _mm256_cvtepu16_epi32(level), 4);
    float* s = sums + 3 * (x + dx);
    const __m256i bytes[3] = {_mm256_cvtepu8_epi32(low),
                              _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)),
                              _mm256_cvtepu8_epi32(high)};
    for (int k = 0; k < 3; ++k) {
      // The response table is interleaved by channel, and the index is 3 * byte + channel: a G
      // value of 10 reads entry 31. The largest index is 767.
      const __m256i index = _mm256_add_epi32(
          _mm256_add_epi32(bytes[k], _mm256_slli_epi32(bytes[k], 1)), channel[k]);
      const __m256 response = _mm256_i32gather_ps(responses, index, 4);
      const __m256 spread_w = _mm256_permutevar8x32_ps(w, to_pixel[k]);
      _mm256_storeu_ps(s + 8 * k, _mm256_fmadd_ps(response, spread_w, _mm256_loadu_ps(s + 8 * k)));
    }
    float* ws = weight_row + x + dx;
    _mm256_storeu_ps(ws, _mm256_add_ps(_mm256_loadu_ps(ws), w));
  }
  // The twin takes the absolute x with unmoved pointers, because dx relates source and destination
  // by pixel number.
  twin::accumulate_row(rgb, x, x1, dx, responses, weights, sums, weight_row);
}

// Replaces each sum by about e^(sum / weight) where the pixel's weight exceeds the threshold, and
// leaves the other sums as they are.
void exponentials_row(int width, float threshold, const float* weight_row, float* sums) {
  const int grouped = width - width % kExpGroup;
  // 1.442695 is log2(e), which turns the power of e into the power of two that fast_exp2 computes.
  const __m256 log2e = _mm256_set1_ps(1.442695f), one = _mm256_set1_ps(1.0f);
  const __m256 bound = _mm256_set1_ps(threshold);
  const __m256i to_pixel[3] = {spread(0), spread(1), spread(2)};
  int x = 0;
  for (; x + 8 <= grouped; x += 8) {
    const __m256 s = _mm256_loadu_ps(weight_row + x);
    // The division runs for all lanes, so a weight of 0 gives infinity here. With a threshold of 0
    // or more, the blend below drops that lane's result and keeps the old sum; a NaN weight fails
    // the ordered comparison and does the same.
    const __m256 reciprocal = _mm256_div_ps(one, s);
    const __m256 keep = _mm256_cmp_ps(s, bound, _CMP_GT_OQ);
    float* p = sums + 3 * x;
    for (int k = 0; k < 3; ++k) {
      const __m256 sum = _mm256_loadu_ps(p + 8 * k);
      const __m256 t = _mm256_mul_ps(_mm256_mul_ps(sum, log2e),
                                     _mm256_permutevar8x32_ps(reciprocal, to_pixel[k]));
      _mm256_storeu_ps(p + 8 * k, _mm256_blendv_ps(sum, fast_exp2(t),
                                                   _mm256_permutevar8x32_ps(keep, to_pixel[k])));
    }
  }
  twin::exponentials_rest(x, width, threshold, weight_row, sums);
}

void luminance_row(const float* rgb, float* out, int width, LuminanceTotals* totals) {
  const __m256 cr = _mm256_set1_ps(0.2125f), cg = _mm256_set1_ps(0.7154f),
               cb = _mm256_set1_ps(0.0721f);
  // Sample 3 p of pixel p sits at position 3 p mod 8 of its vector. These positions differ for all
  // eight pixels, so two blends can gather one channel into a single vector, and this order then
  // sorts it by pixel. G and B start one and two positions later.
  const __m256i r_order = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i g_order = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i b_order = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  // Starting all lanes from the totals carries the extremes of earlier rows on, and leaves them
  // unchanged when the row is too short for a vector step.
  __m256 low = _mm256_set1_ps(totals->min), high = _mm256_set1_ps(totals->max);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const float* p = rgb + 3 * x;
    const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8), c = _mm256_loadu_ps(p + 16);
    const __m256 r = _mm256_permutevar8x32_ps(
        _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24), r_order);
    const __m256 g = _mm256_permutevar8x32_ps(
        _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49), g_order);
    const __m256 bl = _mm256_permutevar8x32_ps(
        _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92), b_order);
    const __m256 l = _mm256_fmadd_ps(bl, cb, _mm256_fmadd_ps(g, cg, _mm256_mul_ps(r, cr)));
    _mm256_storeu_ps(out + x, l);
    // The order of the arguments matters: the new luminance may be NaN and is then ignored, while
    // the running value must not be NaN.
    low = min_number(l, low);
    high = max_number(l, high);
  }
  alignas(32) float lows[8], highs[8];
  _mm256_store_ps(lows, low);
  _mm256_store_ps(highs, high);
  for (int i = 0; i < 8; ++i) {
    totals->min = hdr::min_number(lows[i], totals->min);
    totals->max = hdr::max_number(highs[i], totals->max);
  }
  // Minimum and maximum of the first x pixels are already folded in; this call is handed the same
  // pixels with their stored luminance, so it comes after the loop. luminance_rest then continues
  // at x.
  twin::luminance_sums(rgb, out, x, totals);
  twin::luminance_rest(x, rgb, out, width, totals);
}

// Each sample i becomes 255 * i / (i + (intensity_factor * adaptation)^contrast), cut to an
// integer. With i = 0.5 and a power term of 0.5 the quotient is 127.5 and the byte 127.
void tone_map_row(const float* luminance, const float* means, const float* rgb, int width,
                  unsigned char* out, float mean_luminance, float intensity_factor,
                  float contrast, float light_adaptation, float chromatic_adaptation) {
  const float ca = chromatic_adaptation, rest = 1.0f - ca;
  float global[3];
  // The global level of a channel moves from the overall mean luminance to the channel's own mean
  // as chromatic_adaptation goes from 0 to 1.
  for (int c = 0; c < 3; ++c) global[c] = std::fma(ca, means[c], rest * mean_luminance);
  const __m256 g[3] = {channel_pattern(global, 0), channel_pattern(global, 1),
                       channel_pattern(global, 2)};
  const __m256i to_pixel[3] = {spread(0), spread(1), spread(2)};
  const __m256 vca = _mm256_set1_ps(ca), vrest = _mm256_set1_ps(rest);
  const __m256 vla = _mm256_set1_ps(light_adaptation), vk = _mm256_set1_ps(intensity_factor);
  const __m256 ve = _mm256_set1_ps(contrast), full = _mm256_set1_ps(255.0f);
  const PowerSeries series;
  const int grouped = width - width % kToneGroup;
  int x = 0;
  for (; x < grouped; x += kToneGroup) {
    __m256i bytes[6];
    for (int half = 0; half < 2; ++half) {
      const __m256 l = _mm256_loadu_ps(luminance + x + 8 * half);
      const float* p = rgb + 3 * (x + 8 * half);
      for (int k = 0; k < 3; ++k) {
        const __m256 i = _mm256_loadu_ps(p + 8 * k);
        // The local level is the same mix for one pixel, of its luminance and the sample itself.
        // Product and sum are rounded separately here; a fused operation could change the last
        // bit.
        const __m256 local = _mm256_add_ps(
            _mm256_mul_ps(vca, i), _mm256_mul_ps(vrest, _mm256_permutevar8x32_ps(l, to_pixel[k])));
        // A light_adaptation of 0 leaves the global level, and 1 moves to the local one.
        const __m256 adaptation =
            _mm256_add_ps(g[k], _mm256_mul_ps(vla, _mm256_sub_ps(local, g[k])));
        // For an adaptation of zero fast_pow_add returns i alone, so a positive sample gives 255.
        // If i is 0 as well, 0 / 0 is NaN, whose converted low byte is 0.
        const __m256 denominator =
            fast_pow_add(_mm256_mul_ps(vk, adaptation), ve, i, series);
        bytes[3 * half + k] =
            truncate_to_int(_mm256_div_ps(_mm256_mul_ps(i, full), denominator));
      }
    }
    unsigned char* o = out + 3 * x;
    // The vectors are in sample order, so the first four give bytes 0 to 31 and the last two bytes
    // 32 to 47, exactly 16 pixels.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        low_bytes(bytes[0], bytes[1], bytes[2], bytes[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), low_bytes(bytes[4], bytes[5]));
  }
  twin::tone_map_rest(x, luminance, means, rgb, width, out, mean_luminance, intensity_factor,
                      contrast, light_adaptation, chromatic_adaptation);
}

}  // namespace veltrix::hdr::avx2
