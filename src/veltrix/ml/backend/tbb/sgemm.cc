/*
 * Computes C as A times B plus bias in parallel, optionally followed by relu or relu6. C is cut
 * into tiles of at most 64 by 64 elements. For each tile a task clears its part of C, runs the
 * kernel, adds the bias and then activates, in that order, and no two tiles share an element. Both
 * public functions go through tiled_product, whose result tells the caller of sgemm_and_activation
 * whether the activation has been done.
 */
#include "veltrix/ml/backend/tbb/sgemm.h"

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "base/parallel_fp.h"
#include "veltrix/ml/backend/cpu/sgemm.h"

namespace ml::tbb {

namespace {

// Tile edge in elements. M = 130 gives (130 + 63) / 64 = 3 tile rows, the last holding only rows
// 128 and 129.
constexpr int32_t kTile = 64;

void activate_tile(const cpu::SgemmRange& range, int32_t N, float* C,
                   ActivationFunction activation) {
  for (uint64_t i = range.row_begin; i < range.row_end; ++i) {
    float* row = C + i * static_cast<uint64_t>(N);
    for (uint64_t j = range.column_begin; j < range.column_end; ++j) {
      // Callers pass only relu or relu6, so the other branch means relu6. NaN stays NaN under relu
      // and becomes 6 under relu6.
      if (activation == kActivationRelu) {
        if (row[j] < 0.0f) row[j] = 0.0f;
      } else {
        row[j] = std::fmax(std::fmin(row[j], 6.0f), 0.0f);
      }
    }
  }
}

// Returns whether the activation was applied.
bool tiled_product(const cpu::Matrix<float>& A, const cpu::Matrix<float>& B,
                   const cpu::Matrix<float>& bias, cpu::Matrix<float>& C,
                   cpu::BiasType bias_type, const ActivationFunction* activation) {
  const int32_t M = A.rows;
  const int32_t K = B.rows;
  const int32_t N = B.columns;
  if (M < 1 || N < 1) return false;
  const cpu::SgemmKernel kernel = cpu::choose_sgemm_kernel().kernel;
  std::atomic<bool> applied{false};
  base::run_parallel_fp([&](::tbb::task_group_context& context) {
    ::tbb::parallel_for(
        ::tbb::blocked_range2d<int32_t>(0, (M + kTile - 1) / kTile, 1, 0, (N + kTile - 1) / kTile,
                                        1),
        [&](const ::tbb::blocked_range2d<int32_t>& tiles) {
          for (int32_t tr = tiles.rows().begin(); tr < tiles.rows().end(); ++tr)
            for (int32_t tc = tiles.cols().begin(); tc < tiles.cols().end(); ++tc) {
              const cpu::SgemmRange range{
                  static_cast<uint64_t>(tr) * kTile,
                  static_cast<uint64_t>(std::min(tr * kTile + kTile, M)),
                  static_cast<uint64_t>(tc) * kTile,
                  static_cast<uint64_t>(std::min(tc * kTile + kTile, N))};
              // Clears only this tile's columns, since the rest of the row belongs to other tiles.
              // Other tasks may still be reading A and B, so C must not overlap them.
              for (uint64_t i = range.row_begin; i < range.row_end; ++i)
                std::fill(C.data + i * N + range.column_begin, C.data + i * N + range.column_end,
                          0.0f);
              kernel(range, M, N, K, A.data, B.data, C.data);
              cpu::add_sgemm_bias(range, N, bias.data, C.data, bias_type);
              if (!activation) continue;
              switch (*activation) {
                case kActivationRelu:
                case kActivationRelu6:
                  activate_tile(range, N, C.data, *activation);
                  // With M and N at least 1 there is always a tile at row 0, so those tiles alone
                  // can set the flag. Relaxed order is enough because the flag is read after the
                  // parallel loop has finished.
                  if (range.row_begin == 0) applied.store(true, std::memory_order_relaxed);
                  break;
                // Linear needs no work. Softmax needs whole rows, which a tile does not have when
                // N is above 64, so it is not applied and the result stays false.
                case kActivationLinear:
                case kActivationSoftmax:
                  break;
                default:
                  throw std::runtime_error("unknown activation function");
              }
            }
        },
        ::tbb::simple_partitioner(), context);
  });
  return applied.load();
}

}  // namespace

void sgemm(const cpu::Matrix<float>& A, const cpu::Matrix<float>& B,
           const cpu::Matrix<float>& bias, cpu::Matrix<float>& C, cpu::BiasType bias_type) {
  tiled_product(A, B, bias, C, bias_type, nullptr);
}

bool sgemm_and_activation(const cpu::Matrix<float>& A, const cpu::Matrix<float>& B,
                          const cpu::Matrix<float>& bias, cpu::Matrix<float>& C,
                          cpu::BiasType bias_type, ActivationFunction activation) {
  return tiled_product(A, B, bias, C, bias_type, &activation);
}

}  // namespace ml::tbb
