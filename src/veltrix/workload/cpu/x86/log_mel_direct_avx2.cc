// The direct transforms where loads fold into the arithmetic: the outputs
// k in the lanes (25, padded to 28: three eight-lane vectors and one of
// four), each residue's transform on its own, every output's sum in
// increasing j from 0, the entries at (16·j·k) mod 400.
#include <cstring>

#include "veltrix/workload/cpu/log_mel_direct.h"

namespace veltrix::log_mel_direct::avx2 {
namespace {

using Vec8 = float __attribute__((vector_size(32)));
using Vec4 = float __attribute__((vector_size(16)));

struct DirectByOutput {
  alignas(32) float cos_values[kLength][32] = {};
  alignas(32) float sin_values[kLength][32] = {};
  DirectByOutput() {
    for (int j = 0; j < kLength; ++j)
      for (int k = 0; k < kLength; ++k) {
        const int index = (16 * j * k) % 400;
        cos_values[j][k] = table_cos(index);
        sin_values[j][k] = table_sin(index);
      }
  }
};

template <typename V>
inline V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Outputs k0 … k0 + 7 of residue r.
inline void store_lanes(float (*out)[kResidues], int r, int k0, Vec8 v) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) out[k0 + i][r] = v[i];
}

}  // namespace

void direct_transforms(const float* in, float (*re)[kResidues], float (*im)[kResidues]) {
  static const DirectByOutput d;
  // Named sums: as arrays they stay in memory.
  for (int r = 0; r < kResidues; ++r) {
    Vec8 re0 = {}, re1 = {}, re2 = {}, im0 = {}, im1 = {}, im2 = {};
    Vec4 re3 = {}, im3 = {};
#pragma GCC unroll 25
    for (int j = 0; j < kLength; ++j) {
      const float x = in[kResidues * j + r];
      const Vec8 x8 = {x, x, x, x, x, x, x, x};
      const Vec4 x4 = {x, x, x, x};
      const float* c = d.cos_values[j];
      const float* s = d.sin_values[j];
      re0 += x8 * load<Vec8>(c), im0 -= x8 * load<Vec8>(s);
      re1 += x8 * load<Vec8>(c + 8), im1 -= x8 * load<Vec8>(s + 8);
      re2 += x8 * load<Vec8>(c + 16), im2 -= x8 * load<Vec8>(s + 16);
      re3 += x4 * load<Vec4>(c + 24), im3 -= x4 * load<Vec4>(s + 24);
    }
    store_lanes(re, r, 0, re0), store_lanes(im, r, 0, im0);
    store_lanes(re, r, 8, re1), store_lanes(im, r, 8, im1);
    store_lanes(re, r, 16, re2), store_lanes(im, r, 16, im2);
    re[24][r] = re3[0], im[24][r] = im3[0];
  }
}

}  // namespace veltrix::log_mel_direct::avx2
