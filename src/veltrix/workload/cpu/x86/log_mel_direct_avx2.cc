// The direct transforms where loads fold into the arithmetic: the outputs
// k in the lanes (padded to 28), each residue's transform on its own,
// every output's sum in increasing j from 0, the entries at (16·j·k) mod
// 400.
#include "veltrix/workload/cpu/log_mel_direct.h"

namespace veltrix::log_mel_direct::avx2 {
namespace {

struct DirectByOutput {
  float cos_values[kLength][28] = {};
  float sin_values[kLength][28] = {};
  DirectByOutput() {
    for (int j = 0; j < kLength; ++j)
      for (int k = 0; k < kLength; ++k) {
        const int index = (16 * j * k) % 400;
        cos_values[j][k] = table_cos(index);
        sin_values[j][k] = table_sin(index);
      }
  }
};

}  // namespace

void direct_transforms(const float* in, float (*re)[kResidues], float (*im)[kResidues]) {
  static const DirectByOutput d;
  for (int r = 0; r < kResidues; ++r) {
    float sum_re[28] = {}, sum_im[28] = {};
    for (int j = 0; j < kLength; ++j) {
      const float x = in[kResidues * j + r];
      for (int k = 0; k < 28; ++k) {
        sum_re[k] += x * d.cos_values[j][k];
        sum_im[k] -= x * d.sin_values[j][k];
      }
    }
    for (int k = 0; k < kLength; ++k) re[k][r] = sum_re[k], im[k][r] = sum_im[k];
  }
}

}  // namespace veltrix::log_mel_direct::avx2
