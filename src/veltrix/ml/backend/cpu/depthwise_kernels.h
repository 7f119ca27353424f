// The micro-kernels of the depthwise convolution's tiled path: four output
// pixels (a 2x2 tile) per filter read, channels innermost, and the steps of
// its int8 direct path. Every body has a twin that computes exactly what
// the Advanced SIMD body does; the twin runs where no vector body does and
// is the bodies' oracle.
//
// Shared parameters: filter [taps][channels]; bias [channels] or null (no
// bias); inputs, 4 × taps pointers, tap-major, four per tap in tile order,
// each at `channels` input values; outputs, four pointers in tile order.
// After each of the `count` steps every input pointer moves by
// input_advance elements and every output pointer by output_advance.
#pragma once

#include <cstdint>
#include <vector>

namespace ml::cpu {

// The int8 requantisation of the tiled path, per channel.
struct DepthwiseInt8State {
  std::vector<int> multipliers;
  std::vector<int> negated_shifts;
  std::vector<int8_t> weight_zero_points;
  int32_t z_in = 0;
  int32_t z_out = 0;
  int32_t act_min = -128;
  int32_t act_max = 127;
};

// bias + saturating doubling high multiply of acc by m (wrapping sum),
// shifted right by s rounding halves upward (s ≤ 0 leaves it).
int32_t depthwise_requantize_tiled(int32_t acc, int32_t bias, int32_t m, int32_t s);

// The entries, through the body this processor runs.
// Float, per tile pixel and channel: from the bias (0 without), the taps
// fused in order, then min(max(acc, lo), hi) (NaN stays NaN).
void depthwise_kernel_f32(float lo, float hi, const float* filter, const float* bias,
                          const float** inputs, unsigned long input_advance, float** outputs,
                          unsigned long output_advance, int count, int taps, int channels);
// Int8, channels in blocks of 16 (a trailing part is not computed): acc =
// Σ (w − wzp_c)(x − z_in) in wrapping 32 bits, requantised as above,
// saturated to int16, z_out added with int16 saturation, clamped to
// [act_min, act_max].
void depthwise_kernel_i8(const DepthwiseInt8State& state, const int8_t* filter,
                         const int32_t* bias, const int8_t** inputs, unsigned long input_advance,
                         int8_t** outputs, unsigned long output_advance, int count, int taps,
                         int channels);

// The direct path's steps (chosen in depthwise_convolution_2d.cc).
// depthwise_direct_accumulate_i8, one pixel: acc[c] += Σ_k (w[k · channels
// + c] − w_zero_points[c]) · (x[k][c] − z_in) in wrapping 32 bits for c <
// channels, k < taps (z_in an int8 value). depthwise_direct_requantize_i8:
// for `pixels` rows of `channels` accumulators, out =
// clamp(depthwise_requantize_direct(acc, bias[c] or 0, m[c], s[c]) + z_out,
// act_min, act_max) as int8, the zero-point add wrapping.

// The portable bodies and oracles: any processor.
namespace twin {
void depthwise_kernel_f32(float lo, float hi, const float* filter, const float* bias,
                          const float** inputs, unsigned long input_advance, float** outputs,
                          unsigned long output_advance, int count, int taps, int channels);
void depthwise_kernel_i8(const DepthwiseInt8State& state, const int8_t* filter,
                         const int32_t* bias, const int8_t** inputs, unsigned long input_advance,
                         int8_t** outputs, unsigned long output_advance, int count, int taps,
                         int channels);
void depthwise_direct_accumulate_i8(const int8_t* const* x, const int8_t* w,
                                    const int8_t* w_zero_points, int32_t z_in, int32_t* acc,
                                    int taps, int channels);
void depthwise_direct_requantize_i8(const int32_t* acc, int8_t* out, int pixels, int channels,
                                    const int32_t* bias, const int* multipliers,
                                    const int* shifts, int32_t z_out, int32_t act_min,
                                    int32_t act_max);
}  // namespace twin

#if defined(__aarch64__)
// Advanced SIMD: four floats, sixteen int8 channels per step. Any
// processor.
namespace neon {
void depthwise_kernel_f32(float lo, float hi, const float* filter, const float* bias,
                          const float** inputs, unsigned long input_advance, float** outputs,
                          unsigned long output_advance, int count, int taps, int channels);
void depthwise_kernel_i8(const DepthwiseInt8State& state, const int8_t* filter,
                         const int32_t* bias, const int8_t** inputs, unsigned long input_advance,
                         int8_t** outputs, unsigned long output_advance, int count, int taps,
                         int channels);
}  // namespace neon
#endif

#if defined(__x86_64__)
// AVX2/FMA: eight floats per step; int8 in blocks of 16 channels, only for
// an int8 z_in, z_out and clamp bounds inside int16 and act_min ≤ act_max
// (depthwise_kernel_i8 checks). The build's own level.
namespace avx2 {
void depthwise_kernel_f32(float lo, float hi, const float* filter, const float* bias,
                          const float** inputs, unsigned long input_advance, float** outputs,
                          unsigned long output_advance, int count, int taps, int channels);
void depthwise_kernel_i8(const DepthwiseInt8State& state, const int8_t* filter,
                         const int32_t* bias, const int8_t** inputs, unsigned long input_advance,
                         int8_t** outputs, unsigned long output_advance, int count, int taps,
                         int channels);
// depthwise_kernel_i8 over channels [begin, end), whole blocks of 16.
void depthwise_kernel_i8_channels(const DepthwiseInt8State& state, const int8_t* filter,
                                  const int32_t* bias, const int8_t** inputs,
                                  unsigned long input_advance, int8_t** outputs,
                                  unsigned long output_advance, int count, int taps,
                                  int channels, int begin, int end);
void depthwise_direct_accumulate_i8(const int8_t* const* x, const int8_t* w,
                                    const int8_t* w_zero_points, int32_t z_in, int32_t* acc,
                                    int taps, int channels);
void depthwise_direct_requantize_i8(const int32_t* acc, int8_t* out, int pixels, int channels,
                                    const int32_t* bias, const int* multipliers,
                                    const int* shifts, int32_t z_out, int32_t act_min,
                                    int32_t act_max);
}  // namespace avx2
// AVX-512: the AVX2 int8 steps on blocks of 32 channels, the rest of the
// blocks of 16 through the AVX2 body; the same limits as AVX2. Only when
// has_avx512f and has_avx512bw.
namespace avx512 {
void depthwise_kernel_i8(const DepthwiseInt8State& state, const int8_t* filter,
                         const int32_t* bias, const int8_t** inputs, unsigned long input_advance,
                         int8_t** outputs, unsigned long output_advance, int count, int taps,
                         int channels);
}  // namespace avx512
#endif

}  // namespace ml::cpu
