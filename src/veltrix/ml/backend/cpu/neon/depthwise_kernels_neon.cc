// Advanced SIMD bodies of the depthwise micro-kernels: four channels per
// float lane group, sixteen per int8 block. Equal to the twins.
#include <arm_neon.h>

#include <algorithm>
#include <cmath>

#include "veltrix/ml/backend/cpu/depthwise_kernels.h"

namespace ml::cpu::neon {

namespace {

// kGroups × 4 channels from c of the four tile pixels: every tap's input
// pointer is read once for all the channel groups (the pointers outnumber
// the registers, so each read is a load).
template <int kGroups>
inline void depthwise_block_f32(float32x4_t vlo, float32x4_t vhi, const float* filter,
                                const float* bias, const float** inputs, unsigned long in_offset,
                                float** outputs, unsigned long out_offset, int taps,
                                int channels, int c) {
  // One accumulator per pixel and channel group, 16 vectors when kGroups is 4. Each starts from
  // the bias, so the fused steps round in the same order as in the scalar tail.
  float32x4_t acc[4][kGroups];
  for (int g = 0; g < kGroups; ++g) {
    const float32x4_t b = bias ? vld1q_f32(bias + c + 4 * g) : vdupq_n_f32(0.0f);
    for (int p = 0; p < 4; ++p) acc[p][g] = b;
  }
  for (int k = 0; k < taps; ++k) {
    // The weights of one tap lie together, channel by channel. With 24 channels, tap 2 at c = 16
    // starts at 2 · 24 + 16 = 64.
    const float* wk = filter + static_cast<size_t>(k) * channels + c;
    if constexpr (kGroups == 4) {
      // One four-register load per tap and pixel.
      const float32x4x4_t w = vld1q_f32_x4(wk);
      for (int p = 0; p < 4; ++p) {
        // Input pointers are ordered by tap, then pixel: tap 1 of pixel 2 is inputs[6].
        const float32x4x4_t x = vld1q_f32_x4(inputs[k * 4 + p] + in_offset + c);
        for (int g = 0; g < 4; ++g) acc[p][g] = vfmaq_f32(acc[p][g], w.val[g], x.val[g]);
      }
    } else {
      float32x4_t w[kGroups];
      for (int g = 0; g < kGroups; ++g) w[g] = vld1q_f32(wk + 4 * g);
      for (int p = 0; p < 4; ++p) {
        const float* x = inputs[k * 4 + p] + in_offset + c;
        for (int g = 0; g < kGroups; ++g)
          acc[p][g] = vfmaq_f32(acc[p][g], w[g], vld1q_f32(x + 4 * g));
      }
    }
  }
  // The lower bound is applied first, so vhi wins should the bounds cross. A NaN sum stays NaN, as
  // it does in the scalar tail.
  for (int p = 0; p < 4; ++p)
    for (int g = 0; g < kGroups; ++g)
      vst1q_f32(outputs[p] + out_offset + c + 4 * g, vminq_f32(vmaxq_f32(acc[p][g], vlo), vhi));
}

}  // namespace

// Each step computes four output pixels, and the channels are split into blocks of 16, then at
// most one of 8, one of 4, and single ones: 31 channels run as 16 + 8 + 4 + 3. The pointer arrays
// are not changed; a step only moves the element offsets added to them.
void depthwise_kernel_f32(float lo, float hi, const float* filter, const float* bias,
                          const float** inputs, unsigned long input_advance, float** outputs,
                          unsigned long output_advance, int count, int taps, int channels) {
  const float32x4_t vlo = vdupq_n_f32(lo), vhi = vdupq_n_f32(hi);
  for (int step = 0; step < count; ++step) {
    const unsigned long in_offset = step * input_advance;
    const unsigned long out_offset = step * output_advance;
    int c = 0;
    for (; c + 16 <= channels; c += 16)
      depthwise_block_f32<4>(vlo, vhi, filter, bias, inputs, in_offset, outputs, out_offset, taps,
                             channels, c);
    // Fewer than 16 channels are left here, so one block of 8 and one of 4 are enough and no loop
    // is needed.
    if (c + 8 <= channels) {
      depthwise_block_f32<2>(vlo, vhi, filter, bias, inputs, in_offset, outputs, out_offset, taps,
                             channels, c);
      c += 8;
    }
    if (c + 4 <= channels) {
      depthwise_block_f32<1>(vlo, vhi, filter, bias, inputs, in_offset, outputs, out_offset, taps,
                             channels, c);
      c += 4;
    }
    for (; c < channels; ++c)
      for (int p = 0; p < 4; ++p) {
        // std::fma rounds once per tap like the vector lanes. A separate multiply and add could
        // make a channel's value depend on whether it fell into a block or the tail.
        float acc = bias ? bias[c] : 0.0f;
        for (int k = 0; k < taps; ++k)
          acc = std::fma(filter[static_cast<size_t>(k) * channels + c],
                         inputs[k * 4 + p][in_offset + c], acc);
        outputs[p][out_offset + c] = std::min(std::max(acc, lo), hi);
      }
  }
}

// Uses the pointer layout of the float kernel. Each block of 16 channels is summed over all taps
// in 32 bits, then scaled with per-channel multipliers and shifts, moved by the output zero point
// and clamped.
void depthwise_kernel_i8(const DepthwiseInt8State& s, const int8_t* filter,
                         const int32_t* bias, const int8_t** inputs, unsigned long input_advance,
                         int8_t** outputs, unsigned long output_advance, int count, int taps,
                         int channels) {
  const int16x8_t z_in = vdupq_n_s16(static_cast<int16_t>(s.z_in));
  const int16x8_t z_out = vdupq_n_s16(static_cast<int16_t>(s.z_out));
  const int16x8_t act_min = vdupq_n_s16(static_cast<int16_t>(s.act_min));
  const int16x8_t act_max = vdupq_n_s16(static_cast<int16_t>(s.act_max));
  for (int step = 0; step < count; ++step) {
    const unsigned long in_offset = step * input_advance;
    const unsigned long out_offset = step * output_advance;
    for (int c = 0; c + 16 <= channels; c += 16) {
      const int8x16_t wzp = vld1q_s8(s.weight_zero_points.data() + c);
      const int16x8_t wzp_lo = vmovl_s8(vget_low_s8(wzp)), wzp_hi = vmovl_high_s8(wzp);
      for (int p = 0; p < 4; ++p) {
        int32x4_t acc[4] = {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)};
        for (int k = 0; k < taps; ++k) {
          const int8x16_t w = vld1q_s8(filter + static_cast<size_t>(k) * channels + c);
          const int8x16_t x = vld1q_s8(inputs[k * 4 + p] + in_offset + c);
          // Widening comes before the subtraction because −128 − 127 = −255 fits in 16 bits but
          // not in 8.
          const int16x8_t w_lo = vsubq_s16(vmovl_s8(vget_low_s8(w)), wzp_lo);
          const int16x8_t w_hi = vsubq_s16(vmovl_high_s8(w), wzp_hi);
          const int16x8_t x_lo = vsubq_s16(vmovl_s8(vget_low_s8(x)), z_in);
          const int16x8_t x_hi = vsubq_s16(vmovl_high_s8(x), z_in);
          // The four accumulators hold channels c to c + 3, c + 4 to c + 7 and so on. With int8
          // zero points a product can reach 255 · 255 = 65025, hence the 32-bit lanes.
          acc[0] = vmlal_s16(acc[0], vget_low_s16(w_lo), vget_low_s16(x_lo));
          acc[1] = vmlal_high_s16(acc[1], w_lo, x_lo);
          acc[2] = vmlal_s16(acc[2], vget_low_s16(w_hi), vget_low_s16(x_hi));
          acc[3] = vmlal_high_s16(acc[3], w_hi, x_hi);
        }
        int16x4_t narrow[4];
        for (int q = 0; q < 4; ++q) {
          const int lane = c + 4 * q;
          const int32x4_t b = bias ? vld1q_s32(bias + lane) : vdupq_n_s32(0);
          // A rounding, doubling high multiply, which acts as a product with multiplier / 2^31: a
          // sum of 1000 and a multiplier of 2^30 give 500.
          int32x4_t v = vqrdmulhq_s32(acc[q], vld1q_s32(s.multipliers.data() + lane));
          // The bias joins after the multiply and before the shift, so it must already be in the
          // scale of the multiplied sum. Swapping these steps changes the result.
          v = vaddq_s32(b, v);
          // A negative count shifts right and rounds to nearest with ties upwards: by −1, 5
          // becomes 3 and −5 becomes −2.
          v = vrshlq_s32(v, vld1q_s32(s.negated_shifts.data() + lane));
          narrow[q] = vqmovn_s32(v);
        }
        // The narrowing and this add both saturate, so a very large sum ends at an activation
        // bound instead of wrapping to the other side.
        int16x8_t lo = vqaddq_s16(vcombine_s16(narrow[0], narrow[1]), z_out);
        int16x8_t hi = vqaddq_s16(vcombine_s16(narrow[2], narrow[3]), z_out);
        lo = vminq_s16(vmaxq_s16(lo, act_min), act_max);
        hi = vminq_s16(vmaxq_s16(hi, act_min), act_max);
        vst1q_s8(outputs[p] + out_offset + c, vcombine_s8(vqmovn_s16(lo), vqmovn_s16(hi)));
      }
    }
  }
}

}  // namespace ml::cpu::neon
