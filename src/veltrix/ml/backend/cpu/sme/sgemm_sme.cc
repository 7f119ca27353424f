// The SME and SME2 float micro-kernels: chunk and panel are sized here,
// outside streaming mode; the loop nest (sme_gemm.S) packs A transposed
// through ZA and applies one FMOPA per depth step. The first chunk starts
// the tiles from zero, later ones from C, so each value is one sequential
// fused accumulation over the whole depth.
#include <algorithm>
#include <memory>

#include "base/memory.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/backend/cpu/sme/sme_gemm.h"

namespace ml::cpu {
namespace {

void run(void (*loop_nest)(const sme_gemm::Problem*), const SgemmRange& range, int32_t N,
         int32_t K, const float* A, const float* B, float* C) {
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
  const sme_gemm::Problem problem{.a = A + r0 * K,
                                  .a_row_bytes = 4 * int64_t{K},
                                  .rows = rows,
                                  .depth_bytes = 4 * int64_t{K},
                                  .b = B + c0,
                                  .b_step_bytes = 4 * int64_t{N},
                                  .columns = cols,
                                  .c = C + r0 * N + c0,
                                  .c_row_bytes = 4 * int64_t{N},
                                  .panel = panel.get(),
                                  .rb = rb,
                                  .chunk_bytes = 4 * kc,
                                  .load_c_first = 0};
  loop_nest(&problem);
}

}  // namespace

void sme::sgemm_kernel(const SgemmRange& range, int32_t, int32_t N, int32_t K, const float* A,
                       const float* B, float* C) {
  run(veltrix_sme_gemm_f32, range, N, K, A, B, C);
}

void sme2::sgemm_kernel(const SgemmRange& range, int32_t, int32_t N, int32_t K, const float* A,
                        const float* B, float* C) {
  run(veltrix_sme2_gemm_f32, range, N, K, A, B, C);
}

}  // namespace ml::cpu
