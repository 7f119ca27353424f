/*
 * Scalar row bodies that also finish the rows of the vector bodies. The exponentials, luminance
 * and tone mapping each have a rest function that starts at a given pixel, and the full-row
 * function is that same function started at 0. Where whole groups and the row's end round
 * differently, the rest function works out the boundary from the full width, so a pixel gets the
 * same formula wherever the call started. Luminance totals are read, extended and written back,
 * which makes the order of calls matter.
 */
#include <cmath>

#include "veltrix/hdr/fast_math.h"
#include "veltrix/hdr/hdr_bodies.h"

namespace veltrix::hdr::twin {
namespace {

// This is log2 e: it turns e^(S / s) into a power of two, the form fast_exp2 evaluates.
constexpr float kLog2E = 1.442695f;
constexpr int kExpGroup = 4;
constexpr int kToneGroup = 16;

// One pixel of the tone mapping with the given global adaptation.
inline void tone_map_pixel(const float* rgb, float l, const float* global, unsigned char* out,
                           float k, float contrast, float la, float ca, float rest) {
  for (int c = 0; c < 3; ++c) {
    const float i = rgb[c];
    // The chromatic setting mixes the channel's own value with the pixel's luminance. The light
    // setting then moves the adaptation from the global value at 0 to this local one at 1.
    const float local = ca * i + rest * l;
    const float adaptation = global[c] + la * (local - global[c]);
    // The denominator is i plus a power of the scaled adaptation, so a brighter surrounding level
    // gives a darker output.
    const float denominator = fast_pow_add(k * adaptation, contrast, i);
    out[c] = quotient_byte((i * 255.0f) / denominator);
  }
}

}  // namespace

void threshold_row(const uint8_t* in, uint8_t* out, int width, uint8_t median) {
  for (int x = 0; x < width; ++x) out[x] = in[x] > median ? 1 : 0;
}

void downsample_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width) {
  // The bytes are promoted to int before adding, so a sum of up to 1020 does not wrap.
  for (int x = 0; x < width; ++x)
    out[x] = static_cast<uint8_t>(
        (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) >> 2);
}

int64_t difference_row(const uint8_t* a, const uint8_t* b, int width) {
  int64_t count = 0;
  for (int x = 0; x < width; ++x) count += a[x] ^ b[x];
  return count;
}

void accumulate_row(const uint8_t* rgb, int x0, int x1, int dx, const float* responses,
                    const float* weights, float* sums, float* weight_row) {
  for (int x = x0; x < x1; ++x) {
    const uint8_t* p = rgb + 3 * x;
    // The factors add up to 256, so a grey of v maps to v and the level stays within the 256
    // weights. For (100, 200, 50) the sum is 42950 and the level 167.
    const int level = (54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8;
    const float w = weights[level];
    // Nothing is clipped here: the caller must choose x0, x1 and dx so that x + dx stays inside
    // the target row.
    const int to = x + dx;
    weight_row[to] += w;
    float* s = sums + 3 * to;
    s[0] = std::fma(responses[3 * p[0]], w, s[0]);
    s[1] = std::fma(responses[3 * p[1] + 1], w, s[1]);
    s[2] = std::fma(responses[3 * p[2] + 2], w, s[2]);
  }
}

void exponentials_rest(int first, int width, float threshold, const float* weight_row,
                       float* sums) {
  // Derived from width, not from first. At width 10 the boundary is 8, so pixels 8 and 9 divide
  // even when a vector body has already done the first eight.
  const int grouped = width - width % kExpGroup;
  for (int x = first; x < width; ++x) {
    const float s = weight_row[x];
    // Written as a negation so that a NaN weight is skipped too.
    if (!(s > threshold)) continue;
    float* p = sums + 3 * x;
    if (x < grouped) {
      const float reciprocal = 1.0f / s;
      for (int c = 0; c < 3; ++c) p[c] = fast_exp2((p[c] * kLog2E) * reciprocal);
    } else {
      for (int c = 0; c < 3; ++c) p[c] = fast_exp2((p[c] * kLog2E) / s);
    }
  }
}

void exponentials_row(int width, float threshold, const float* weight_row, float* sums) {
  exponentials_rest(0, width, threshold, weight_row, sums);
}

void luminance_rest(int first, const float* rgb, float* out, int width,
                    LuminanceTotals* totals) {
  LuminanceTotals t = *totals;
  for (int x = first; x < width; ++x) {
    const float r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    // The nesting fixes which products are rounded: red first, then green and blue fused in.
    // Another order could change the last bit.
    const float l = std::fma(b, 0.0721f, std::fma(g, 0.7154f, r * 0.2125f));
    out[x] = l;
    t.max = max_number(l, t.max);
    t.min = min_number(l, t.min);
    t.sum += l;
    t.channels[0] += r;
    t.channels[1] += g;
    t.channels[2] += b;
  }
  *totals = t;
}

void luminance_row(const float* rgb, float* out, int width, LuminanceTotals* totals) {
  luminance_rest(0, rgb, out, width, totals);
}

void luminance_sums(const float* rgb, const float* out, int width, LuminanceTotals* totals) {
  // Continues from the incoming totals in pixel order, so it has to run before the rest of the
  // same row is added.
  float sum = totals->sum, r = totals->channels[0], g = totals->channels[1],
        b = totals->channels[2];
  for (int x = 0; x < width; ++x) {
    sum += out[x];
    r += rgb[3 * x];
    g += rgb[3 * x + 1];
    b += rgb[3 * x + 2];
  }
  totals->sum = sum;
  totals->channels[0] = r;
  totals->channels[1] = g;
  totals->channels[2] = b;
}

void tone_map_rest(int first, const float* luminance, const float* means, const float* rgb,
                   int width, unsigned char* out, float mean_luminance, float intensity_factor,
                   float contrast, float light_adaptation, float chromatic_adaptation) {
  const float ca = chromatic_adaptation, la = light_adaptation;
  const float rest = 1.0f - ca;
  float global_group[3], global_tail[3];
  for (int c = 0; c < 3; ++c) {
    // Both lines compute the same blend but round a different product before the fused add, so
    // they can differ in the last bit.
    global_group[c] = std::fma(ca, means[c], rest * mean_luminance);
    global_tail[c] = std::fma(rest, mean_luminance, ca * means[c]);
  }
  const int grouped = width - width % kToneGroup;
  // At width 20, pixels 0 to 15 take the group value and 16 to 19 the tail value.
  for (int x = first; x < width; ++x)
    tone_map_pixel(rgb + 3 * x, luminance[x], x < grouped ? global_group : global_tail,
                   out + 3 * x, intensity_factor, contrast, la, ca, rest);
}

void tone_map_row(const float* luminance, const float* means, const float* rgb, int width,
                  unsigned char* out, float mean_luminance, float intensity_factor,
                  float contrast, float light_adaptation, float chromatic_adaptation) {
  tone_map_rest(0, luminance, means, rgb, width, out, mean_luminance, intensity_factor,
                contrast, light_adaptation, chromatic_adaptation);
}

}  // namespace veltrix::hdr::twin
