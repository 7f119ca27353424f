// The SME int8 kernel: per depth chunk and row block, A's rows are packed
// into a panel of 4-byte depth groups (rb rows per group, zero past the
// chunk), then the streaming loop nest adds panel ⊗ packed weights into the
// accumulator with SMOPA. SME2 processors run this kernel too.
#include <algorithm>
#include <cstring>
#include <memory>

#include "base/memory.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/sme/sme_tile.h"

namespace ml::cpu::lowp::sme {

bool outer_product_matches_definition() {
  static const bool matches = [] {
    // Two rows and three columns of one depth group, every product distinct:
    // an emulator that pairs the wrong lanes (qemu before 8.1 does for the
    // 32-bit SMOPA) gives other sums.
    alignas(256) int8_t panel[4 * 32] = {};
    alignas(256) int8_t weights[4 * 64] = {};
    for (int t = 0; t < 4; ++t) {
      panel[0 * 4 + t] = static_cast<int8_t>(1 + t);
      panel[1 * 4 + t] = static_cast<int8_t>(-3 - 2 * t);
      for (int c = 0; c < 3; ++c) weights[c * 4 + t] = static_cast<int8_t>(5 * c - 7 + t * (c + 2));
    }
    alignas(256) int32_t acc[2 * 8] = {};
    const sme_tile::Block block{panel, 4 * 32, 2, weights, 4 * 64, 3, 1, acc, 4 * 8, 1};
    veltrix_sme_block_s8(&block);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) {
        int32_t want = 0;
        for (int t = 0; t < 4; ++t) want += panel[r * 4 + t] * weights[c * 4 + t];
        if (acc[r * 8 + c] != want) return false;
      }
    return true;
  }();
  return matches;
}

void sme_packed_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* packed,
                       int32_t Np, int32_t* acc, int32_t stride) {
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
  for (int64_t k0 = 0; k0 < K; k0 += kc) {
    const int64_t kcur = std::min<int64_t>(kc, K - k0);
    const int64_t groups = (kcur + 3) / 4;
    for (int64_t m0 = 0; m0 < M; ) {
      const int64_t rem = M - m0;
      const int64_t mcur = rem <= 64 ? rem : (rem <= 95 ? 32 : 64);
      std::memset(panel.get(), 0, static_cast<size_t>(groups * 4 * rb));
      for (int64_t r = 0; r < mcur; ++r) {
        const int8_t* row = A + (m0 + r) * K + k0;
        for (int64_t d = 0; d < kcur; ++d) panel.get()[(d / 4) * 4 * rb + r * 4 + d % 4] = row[d];
      }
      const sme_tile::Block block{panel.get(), 4 * rb, mcur, packed + (k0 / 4) * 4 * int64_t{Np},
                                  4 * int64_t{Np}, N, groups, acc + m0 * stride,
                                  4 * int64_t{stride}, 1};
      veltrix_sme_block_s8(&block);
      m0 += mcur;
    }
  }
}

}  // namespace ml::cpu::lowp::sme
