// The SME float micro-kernel: per depth chunk and row block, A's rows are
// packed transposed into a panel (one float per row and depth step), then
// the streaming loop nest applies one FMOPA per depth step. The first chunk
// starts the tiles from zero, later ones from C, so each value is one
// sequential fused accumulation over the whole depth. SME2 processors run
// this kernel too.
#include <algorithm>
#include <memory>

#include "base/memory.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/backend/cpu/sme/sme_tile.h"

namespace ml::cpu {

void sme_sgemm_kernel(const SgemmRange& range, int32_t, int32_t N, int32_t K, const float* A,
                      const float* B, float* C) {
  const int64_t r0 = static_cast<int64_t>(range.row_begin);
  const int64_t c0 = static_cast<int64_t>(range.column_begin);
  const int64_t rows = static_cast<int64_t>(range.row_end) - r0;
  const int64_t cols = static_cast<int64_t>(range.column_end) - c0;
  if (rows <= 0 || cols <= 0) return;
  if (K <= 0) {
    // No depth: the product is zero.
    for (int64_t i = 0; i < rows; ++i) std::fill_n(C + (r0 + i) * N + c0, cols, 0.0f);
    return;
  }
  const int64_t rb = rows > 32 ? 96 : 32;
  int64_t kc = K;
  const int64_t work = (cols + 64) * int64_t{K};
  if (work > (int64_t{1} << 21)) kc = K / (work >> 21);
  // Very wide blocks would give a chunk of 0 and never advance.
  kc = std::max<int64_t>(kc, 1);
  std::unique_ptr<float, void (*)(float*)> panel(
      static_cast<float*>(
          base::detail::aligned_alloc(static_cast<size_t>(rb * kc) * sizeof(float), 256)),
      [](float* block) { base::aligned_free(block); });
  for (int64_t k0 = 0; k0 < K; k0 += kc) {
    const int64_t kcur = std::min<int64_t>(kc, K - k0);
    for (int64_t m0 = 0; m0 < rows;) {
      const int64_t rem = rows - m0;
      const int64_t mcur = rem <= 64 ? rem : (rem <= 95 ? 32 : 64);
      for (int64_t r = 0; r < mcur; ++r) {
        const float* row = A + (r0 + m0 + r) * K + k0;
        for (int64_t d = 0; d < kcur; ++d) panel.get()[d * rb + r] = row[d];
      }
      const sme_tile::Block block{panel.get(), 4 * rb, mcur, B + k0 * N + c0, 4 * int64_t{N},
                                  cols, kcur, C + (r0 + m0) * N + c0, 4 * int64_t{N},
                                  k0 > 0 ? 1 : 0};
      veltrix_sme_block_f32(&block);
      m0 += mcur;
    }
  }
}

}  // namespace ml::cpu
