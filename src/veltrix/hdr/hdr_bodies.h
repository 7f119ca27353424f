// The row bodies of the HDR engine: bitmaps, halving and difference counts
// of the alignment, accumulation and exponentials of the merge, luminance
// and tone mapping. The twin is the portable body and the oracle: it
// computes what the Advanced SIMD body computes lane for lane, including
// where whole vector groups and the scalar rest of a row differ, so every
// body gives the twin's results bit for bit (NaN payloads aside).
#pragma once

#include <cstdint>

namespace veltrix::hdr {

// One row's luminance totals: the sums in pixel order, the range with
// min_number / max_number.
struct LuminanceTotals {
  float sum = 0.0f;
  float channels[3] = {0.0f, 0.0f, 0.0f};
  float min = 3.4028235e38f;
  float max = 1.1754944e-38f;
};

// out[x] = in[x] > median ? 1 : 0 for x < width.
using ThresholdRow = void (*)(const uint8_t* in, uint8_t* out, int width, uint8_t median);
// out[x] = (top[2x] + top[2x + 1] + bottom[2x] + bottom[2x + 1]) >> 2 for
// x < width (the target's width).
using DownsampleRow = void (*)(const uint8_t* top, const uint8_t* bottom, uint8_t* out,
                               int width);
// The sum of a[x] XOR b[x] for x < width.
using DifferenceRow = int64_t (*)(const uint8_t* a, const uint8_t* b, int width);
// Adds source pixels [x0, x1) of one RGB exposure row to the running sums
// of pixel x + dx: level z = (54 r + 183 g + 19 b) >> 8, w = weights[z],
// weight_row[x + dx] += w, sums[3 (x + dx) + c] = fma(responses[3 v_c + c],
// w, sums[3 (x + dx) + c]). `responses` holds the curves minus the
// exposure's log time.
using AccumulateRow = void (*)(const uint8_t* rgb, int x0, int x1, int dx,
                               const float* responses, const float* weights, float* sums,
                               float* weight_row);
// Where weight_row[x] > threshold, replaces the three sums S of pixel x by
// fast_exp2(S 1.442695 (1 / s)) for pixels in whole groups of four, by
// fast_exp2(S 1.442695 / s) for the rest of the row.
using ExponentialsRow = void (*)(int width, float threshold, const float* weight_row,
                                 float* sums);
// out[x] = fma(B, 0.0721, fma(G, 0.7154, R 0.2125)) for x < width; the
// totals take every pixel in order.
using LuminanceRow = void (*)(const float* rgb, float* out, int width,
                              LuminanceTotals* totals);
// colour_hdr_to_sdr_row (color.h): pixels in whole groups of 16 take the
// global adaptation fma(ca, mean, (1 - ca) lambda), the rest fma(1 - ca,
// lambda, ca mean).
using ToneMapRow = void (*)(const float* luminance, const float* means, const float* rgb,
                            int width, unsigned char* out, float mean_luminance,
                            float intensity_factor, float contrast, float light_adaptation,
                            float chromatic_adaptation);

struct HDRBodies {
  ThresholdRow threshold;
  DownsampleRow downsample;
  DifferenceRow difference;
  AccumulateRow accumulate;
  ExponentialsRow exponentials;
  LuminanceRow luminance;
  ToneMapRow tone_map;
  const char* name;
};

// The bodies for the running processor: AVX-512 where the processor has
// AVX-512 F and BW, else AVX2 (the build's level) on x86; Advanced SIMD on
// aarch64; the twin elsewhere.
HDRBodies hdr_bodies();

// Portable, any processor; the oracle of the others.
namespace twin {
void threshold_row(const uint8_t* in, uint8_t* out, int width, uint8_t median);
void downsample_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width);
int64_t difference_row(const uint8_t* a, const uint8_t* b, int width);
void accumulate_row(const uint8_t* rgb, int x0, int x1, int dx, const float* responses,
                    const float* weights, float* sums, float* weight_row);
void exponentials_row(int width, float threshold, const float* weight_row, float* sums);
void luminance_row(const float* rgb, float* out, int width, LuminanceTotals* totals);
void tone_map_row(const float* luminance, const float* means, const float* rgb, int width,
                  unsigned char* out, float mean_luminance, float intensity_factor,
                  float contrast, float light_adaptation, float chromatic_adaptation);
// Pixels [first, width) of exponentials_row: first is a multiple of four,
// and groups start there until the last whole group; the bodies end their
// rows with it.
void exponentials_rest(int first, int width, float threshold, const float* weight_row,
                       float* sums);
// Pixels [first, width) of tone_map_row, first a multiple of 16.
void tone_map_rest(int first, const float* luminance, const float* means, const float* rgb,
                   int width, unsigned char* out, float mean_luminance, float intensity_factor,
                   float contrast, float light_adaptation, float chromatic_adaptation);
// Pixels [first, width) of luminance_row.
void luminance_rest(int first, const float* rgb, float* out, int width,
                    LuminanceTotals* totals);
// The totals' sums over pixels [0, width) of a row whose luminance is in
// `out` already (the range left alone).
void luminance_sums(const float* rgb, const float* out, int width, LuminanceTotals* totals);
}  // namespace twin

#if defined(__aarch64__)
// Advanced SIMD: any processor. 32, 16, then 8 pixels a step in the
// bitmaps and halvings (32, then 4 in the difference counts), 4 in the
// exponentials, 8 in the luminance, 16 in the tone mapping. The
// accumulation's table lookups have no vector form here: it is the twin's.
namespace neon {
void threshold_row(const uint8_t* in, uint8_t* out, int width, uint8_t median);
void downsample_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width);
int64_t difference_row(const uint8_t* a, const uint8_t* b, int width);
void exponentials_row(int width, float threshold, const float* weight_row, float* sums);
void luminance_row(const float* rgb, float* out, int width, LuminanceTotals* totals);
void tone_map_row(const float* luminance, const float* means, const float* rgb, int width,
                  unsigned char* out, float mean_luminance, float intensity_factor,
                  float contrast, float light_adaptation, float chromatic_adaptation);
}  // namespace neon
#endif

#if defined(__x86_64__)
// AVX2 and FMA: the build's level. Eight floats or 32 bytes a vector; the
// accumulation gathers its table entries.
namespace avx2 {
void threshold_row(const uint8_t* in, uint8_t* out, int width, uint8_t median);
void downsample_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width);
int64_t difference_row(const uint8_t* a, const uint8_t* b, int width);
void accumulate_row(const uint8_t* rgb, int x0, int x1, int dx, const float* responses,
                    const float* weights, float* sums, float* weight_row);
void exponentials_row(int width, float threshold, const float* weight_row, float* sums);
void luminance_row(const float* rgb, float* out, int width, LuminanceTotals* totals);
void tone_map_row(const float* luminance, const float* means, const float* rgb, int width,
                  unsigned char* out, float mean_luminance, float intensity_factor,
                  float contrast, float light_adaptation, float chromatic_adaptation);
}  // namespace avx2
// AVX-512 F and BW: only when has_avx512f and has_avx512bw. 16 floats or 64
// bytes a vector.
namespace avx512 {
void threshold_row(const uint8_t* in, uint8_t* out, int width, uint8_t median);
void downsample_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width);
int64_t difference_row(const uint8_t* a, const uint8_t* b, int width);
void accumulate_row(const uint8_t* rgb, int x0, int x1, int dx, const float* responses,
                    const float* weights, float* sums, float* weight_row);
void exponentials_row(int width, float threshold, const float* weight_row, float* sums);
void tone_map_row(const float* luminance, const float* means, const float* rgb, int width,
                  unsigned char* out, float mean_luminance, float intensity_factor,
                  float contrast, float light_adaptation, float chromatic_adaptation);
}  // namespace avx512
#endif

}  // namespace veltrix::hdr
