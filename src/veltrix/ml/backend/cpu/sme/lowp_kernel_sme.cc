// The SME and SME2 int8 kernels: the depth chunk and panel are sized here,
// outside streaming mode; the loop nest (sme_gemm.S) packs A through ZA
// per row block and adds panel ⊗ packed weights into the accumulator
// with SMOPA.
#include <algorithm>
#include <memory>

#include "base/memory.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/sme/sme_gemm.h"

namespace ml::cpu::lowp {
namespace {

void run(void (*loop_nest)(const sme_gemm::Problem*), int32_t M, int32_t N, int32_t K,
         const int8_t* A, const int8_t* packed, int32_t Np, int32_t* acc, int32_t stride) {
  if (M < 1 || N < 1 || K < 1) return;
  const int64_t rb = M > 32 ? 96 : 32;
  constexpr int64_t kBudget = 8 * 1024 * 1024;
  int64_t kc = K;
  if ((rb + N) * int64_t{K} > kBudget) {
    const int64_t q = (rb + N) * int64_t{K} / kBudget;
    kc = (K / q + 3) / 4 * 4;
  }
  // A chunk of at least one depth group keeps the loop advancing.
  kc = std::max<int64_t>(kc, 4);
  const int64_t panel_bytes = (kc + 3) / 4 * 4 * rb;
  std::unique_ptr<int8_t, void (*)(int8_t*)> panel(
      static_cast<int8_t*>(base::detail::aligned_alloc(static_cast<size_t>(panel_bytes), 256)),
      [](int8_t* block) { base::aligned_free(block); });
  const sme_gemm::Problem problem{.a = A,
                                  .a_row_bytes = K,
                                  .rows = M,
                                  .depth_bytes = K,
                                  .b = packed,
                                  .b_step_bytes = 4 * int64_t{Np},
                                  .columns = N,
                                  .c = acc,
                                  .c_row_bytes = 4 * int64_t{stride},
                                  .panel = panel.get(),
                                  .rb = rb,
                                  .chunk_bytes = kc,
                                  // The frame has pre-initialised the accumulator.
                                  .load_c_first = 1};
  loop_nest(&problem);
}

}  // namespace

void sme::sme_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A,
                            const int8_t* packed, int32_t Np, int32_t* acc, int32_t stride) {
  run(veltrix_sme_gemm_s8, M, N, K, A, packed, Np, acc, stride);
}

void sme2::sme_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A,
                             const int8_t* packed, int32_t Np, int32_t* acc, int32_t stride) {
  run(veltrix_sme2_gemm_s8, M, N, K, A, packed, Np, acc, stride);
}

}  // namespace ml::cpu::lowp
