// The portable bodies of the depthwise micro-kernels and the direct
// path's steps, and the tiled requantisation they share.
#include <algorithm>
#include <cmath>
#include <limits>

#include "veltrix/ml/backend/cpu/depthwise_convolution_2d.h"
#include "veltrix/ml/backend/cpu/depthwise_kernels.h"

namespace ml::cpu {

namespace {

int32_t saturate16(int32_t v) { return std::clamp(v, -32768, 32767); }

// Adding as unsigned makes overflow wrap modulo 2^32 where a signed sum would be undefined:
// 2147483647 + 1 gives -2147483648.
int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Gives a × b ÷ 2^31 rounded to nearest, halves upwards: a = 1000 with b = 2^30 gives 500. The
// product is formed in 64 bits, and the one pair that leaves the int32 range, both operands -2^31,
// is clamped from 2^31 to 2^31 - 1.
int32_t saturating_doubling_high_mul(int32_t a, int32_t b) {
  const int64_t v = (static_cast<int64_t>(a) * b + (int64_t{1} << 30)) >> 31;
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

// The bias is added after the multiplication and before the shift, so it must already be in the
// scale of the multiplied accumulator. With acc 1000, m 2^30, bias 20 and s 2: 500 + 20 = 520,
// then (520 + 2) >> 2 = 130. The bias sum wraps, and an s of zero or less returns it unshifted.
int32_t depthwise_requantize_tiled(int32_t acc, int32_t bias, int32_t m, int32_t s) {
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(bias) +
                                         static_cast<uint32_t>(saturating_doubling_high_mul(acc, m)));
  if (s <= 0) return v;
  // Capping at 32 keeps the 64-bit shift defined and loses nothing: at 32 every int32 value
  // already rounds to 0.
  s = std::min(s, 32);
  return static_cast<int32_t>((static_cast<int64_t>(v) + (int64_t{1} << (s - 1))) >> s);
}

namespace twin {

// The output is the accumulator; channels innermost so the compiler
// vectorises them.
void depthwise_kernel_f32(float lo, float hi, const float* filter, const float* bias,
                          const float** inputs, unsigned long input_advance, float** outputs,
                          unsigned long output_advance, int count, int taps, int channels) {
  for (int step = 0; step < count; ++step) {
    const unsigned long in_offset = step * input_advance;
    for (int p = 0; p < 4; ++p) {
      float* __restrict out = outputs[p] + step * output_advance;
      // Each output starts from its bias, or from zero when bias is null, so earlier contents of
      // the output buffer never matter.
      for (int c = 0; c < channels; ++c) out[c] = bias ? bias[c] : 0.0f;
      for (int k = 0; k < taps; ++k) {
        const float* __restrict w = filter + static_cast<size_t>(k) * channels;
        // The pointer list holds four entries per tap, one for each output: tap 2 of output 1
        // reads inputs[9]. The advances count elements, not bytes.
        const float* __restrict x = inputs[k * 4 + p] + in_offset;
        // The fused operation rounds once per tap; a separate multiply and add could differ in the
        // last bit, as could another tap order.
        for (int c = 0; c < channels; ++c) out[c] = std::fma(w[c], x[c], out[c]);
      }
      // A NaN passes through both bounds, because each comparison with it is false and its own
      // value is kept.
      for (int c = 0; c < channels; ++c) out[c] = std::min(std::max(out[c], lo), hi);
    }
  }
}

// Products fit 17 bits, so the 32-bit sums wrap exactly as the lanes do.
void depthwise_kernel_i8(const DepthwiseInt8State& s, const int8_t* filter, const int32_t* bias,
                         const int8_t** inputs, unsigned long input_advance, int8_t** outputs,
                         unsigned long output_advance, int count, int taps, int channels) {
  // Rounds down to whole groups of 16. With 40 channels the first 32 are computed and the other 8
  // output bytes of each pixel stay as they were, while the filter rows are still 40 apart.
  const int blocked = channels / 16 * 16;
  std::vector<uint32_t> acc(static_cast<size_t>(blocked));
  for (int step = 0; step < count; ++step) {
    const unsigned long in_offset = step * input_advance;
    for (int p = 0; p < 4; ++p) {
      // One accumulator row serves all four outputs in turn, so it has to be cleared before each.
      std::fill(acc.begin(), acc.end(), 0u);
      for (int k = 0; k < taps; ++k) {
        const int8_t* __restrict w = filter + static_cast<size_t>(k) * channels;
        const int8_t* __restrict x = inputs[k * 4 + p] + in_offset;
        for (int c = 0; c < blocked; ++c)
          acc[c] += static_cast<uint32_t>((w[c] - s.weight_zero_points[c]) * (x[c] - s.z_in));
      }
      int8_t* out = outputs[p] + step * output_advance;
      for (int c = 0; c < blocked; ++c) {
        // The state stores shifts negated, while the requantisation expects a positive right
        // shift: a stored -3 becomes a shift by 3.
        const int32_t v = depthwise_requantize_tiled(static_cast<int32_t>(acc[c]),
                                                     bias ? bias[c] : 0, s.multipliers[c],
                                                     -s.negated_shifts[c]);
        // Saturation happens before and after the zero point is added: 40000 with z_out -5 becomes
        // 32767, then 32762. The activation bounds must lie within int8, or the narrowing below
        // would change the value.
        const int32_t with_zero = saturate16(saturate16(v) + s.z_out);
        out[c] = static_cast<int8_t>(std::clamp(with_zero, s.act_min, s.act_max));
      }
    }
  }
}

// Adds onto what acc already holds, so the caller must initialise it, and can feed the taps in
// several calls. Here x has one pointer per tap, and all channels are handled, with no rounding
// down to 16.
void depthwise_direct_accumulate_i8(const int8_t* const* x, const int8_t* w,
                                    const int8_t* w_zero_points, int32_t z_in, int32_t* acc,
                                    int taps, int channels) {
  for (int k = 0; k < taps; ++k) {
    const int8_t* tap = w + static_cast<size_t>(k) * channels;
    for (int c = 0; c < channels; ++c)
      acc[c] = wrapping_add(acc[c], (static_cast<int32_t>(tap[c]) - w_zero_points[c]) *
                                        (static_cast<int32_t>(x[k][c]) - z_in));
  }
}

// Reads acc as dense rows of channels and applies the same per-channel bias, multiplier and shift
// to each pixel. Unlike depthwise_kernel_i8, it passes shifts on without negating them and adds
// the zero point with 32-bit wraparound, not 16-bit saturation.
void depthwise_direct_requantize_i8(const int32_t* acc, int8_t* out, int pixels, int channels,
                                    const int32_t* bias, const int* multipliers,
                                    const int* shifts, int32_t z_out, int32_t act_min,
                                    int32_t act_max) {
  for (int ox = 0; ox < pixels; ++ox)
    for (int c = 0; c < channels; ++c) {
      const size_t i = static_cast<size_t>(ox) * channels + c;
      const int32_t v =
          depthwise_requantize_direct(acc[i], bias ? bias[c] : 0, multipliers[c], shifts[c]);
      out[i] = static_cast<int8_t>(std::clamp(wrapping_add(v, z_out), act_min, act_max));
    }
}

}  // namespace twin

}  // namespace ml::cpu
