// The direct transforms with Advanced SIMD: eight residues in two vectors,
// the real and imaginary sums side by side, each input's five cosines and
// five sines loaded as vectors and taken by lane.
#include <arm_neon.h>

#include "veltrix/workload/cpu/log_mel_direct.h"

namespace veltrix::log_mel_direct::neon {
namespace {

// For the outputs k = q + 5i of one q = k mod 5, per input j: the cosines
// of i = 0 … 3, the sines of i = 0 … 3, then the cosine and sine of i = 4.
// For j a multiple of 5 the entry depends on q alone: its cosine and sine
// lead the row.
struct Tables {
  float rows[5][kLength][12] = {};
  Tables() {
    for (int q = 0; q < 5; ++q)
      for (int j = 1; j < kLength; ++j) {
        float* row = rows[q][j];
        if (j % 5 == 0) {
          const int index = (16 * j * q) % 400;
          row[0] = table_cos(index), row[1] = table_sin(index);
          continue;
        }
        for (int i = 0; i < 5; ++i) {
          const int index = (16 * j * (q + 5 * i)) % 400;
          row[i < 4 ? i : 8] = table_cos(index);
          row[i < 4 ? 4 + i : 9] = table_sin(index);
        }
      }
  }
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

struct Sums {
  float32x4_t re[5][2], im[5][2];
};

// Output i's term of input x: re += x·c, im −= x·s; for the first input
// (j = 1) the sums start from re0 and im0 instead. At q = 0, i = 0 the
// cosine is 1 and the sine 0 (the product x·1 = x is exact and im stays +0).
template <int Q, int I, bool First>
inline void add_term(Sums& s, const float32x4x2_t& x, const float32x4x3_t& w,
                     const float32x4_t (&re0)[2], float32x4_t im0) {
  for (int l = 0; l < 2; ++l) {
    const float32x4_t re = First ? re0[l] : s.re[I][l];
    const float32x4_t im = First ? im0 : s.im[I][l];
    if (Q == 0 && I == 0) {
      s.re[I][l] = vaddq_f32(re, x.val[l]);
      s.im[I][l] = im;
      continue;
    }
    const float32x4_t c = I < 4 ? vmulq_laneq_f32(x.val[l], w.val[0], I & 3)
                                : vmulq_laneq_f32(x.val[l], w.val[2], 0);
    const float32x4_t t = I < 4 ? vmulq_laneq_f32(x.val[l], w.val[1], I & 3)
                                : vmulq_laneq_f32(x.val[l], w.val[2], 1);
    s.re[I][l] = vaddq_f32(re, c);
    s.im[I][l] = vsubq_f32(im, t);
  }
}

// Input j = 5m: one product for the five outputs.
template <int Q>
inline void add_multiple(Sums& s, const float* in, const float* row) {
  const float32x4_t x[2] = {vld1q_f32(in), vld1q_f32(in + 4)};
  const float32x2_t cs = vld1_f32(row);
  for (int l = 0; l < 2; ++l) {
    const float32x4_t c = Q == 0 ? x[l] : vmulq_lane_f32(x[l], cs, 0);
    const float32x4_t t = vmulq_lane_f32(x[l], cs, 1);
    for (int i = 0; i < 5; ++i) {
      s.re[i][l] = vaddq_f32(s.re[i][l], c);
      if (!(Q == 0 && i == 0)) s.im[i][l] = vsubq_f32(s.im[i][l], t);
    }
  }
}

template <int Q, bool First = false>
inline void add_input(Sums& s, const float* in, const float* row,
                      const float32x4_t (&re0)[2], float32x4_t im0) {
  const float32x4x2_t x = vld1q_f32_x2(in);
  const float32x4x3_t w = vld1q_f32_x3(row);
  add_term<Q, 0, First>(s, x, w, re0, im0);
  add_term<Q, 1, First>(s, x, w, re0, im0);
  add_term<Q, 2, First>(s, x, w, re0, im0);
  add_term<Q, 3, First>(s, x, w, re0, im0);
  add_term<Q, 4, First>(s, x, w, re0, im0);
}

// Inputs 5M … 5M + 4 (from 2 for M = 0).
template <int Q, int M>
inline void add_group(Sums& s, const float* in, const float (*rows)[12],
                      const float32x4_t (&re0)[2], float32x4_t im0) {
  if (M > 0) add_multiple<Q>(s, in + kResidues * 5 * M, rows[5 * M]);
  // Kept a loop: unrolled, the compiler spills the sums.
#pragma GCC unroll 1
  for (int j = 5 * M + (M > 0 ? 1 : 2); j < 5 * M + 5; ++j)
    add_input<Q>(s, in + kResidues * j, rows[j], re0, im0);
}

// The outputs k ≡ Q (mod 5) of residues r … r + 7.
template <int Q>
void outputs(const Tables& t, const float* in, float (*re)[kResidues], float (*im)[kResidues],
             int r) {
  in += r;
  Sums s;
  // re = 0 + x0·1 (+0 for −0), im = 0 − x0·0 = +0, then input 1.
  const float32x4_t zero = vdupq_n_f32(0.0f);
  const float32x4_t re0[2] = {vaddq_f32(zero, vld1q_f32(in)), vaddq_f32(zero, vld1q_f32(in + 4))};
  add_input<Q, true>(s, in + kResidues, t.rows[Q][1], re0, zero);
  add_group<Q, 0>(s, in, t.rows[Q], re0, zero);
  add_group<Q, 1>(s, in, t.rows[Q], re0, zero);
  add_group<Q, 2>(s, in, t.rows[Q], re0, zero);
  add_group<Q, 3>(s, in, t.rows[Q], re0, zero);
  add_group<Q, 4>(s, in, t.rows[Q], re0, zero);
  float* re_out = re[Q] + r;
  float* im_out = im[Q] + r;
  for (int i = 0; i < 5; ++i) {
    vst1q_f32(re_out + 5 * kResidues * i, s.re[i][0]);
    vst1q_f32(re_out + 5 * kResidues * i + 4, s.re[i][1]);
    vst1q_f32(im_out + 5 * kResidues * i, s.im[i][0]);
    vst1q_f32(im_out + 5 * kResidues * i + 4, s.im[i][1]);
  }
}

}  // namespace

void direct_transforms(const float* in, float (*re)[kResidues], float (*im)[kResidues]) {
  const Tables& t = tables();
  for (int r = 0; r < kResidues; r += 8) {
    outputs<0>(t, in, re, im, r);
    outputs<1>(t, in, re, im, r);
    outputs<2>(t, in, re, im, r);
    outputs<3>(t, in, re, im, r);
    outputs<4>(t, in, re, im, r);
  }
}

}  // namespace veltrix::log_mel_direct::neon
