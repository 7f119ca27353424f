// The tiled parallel single-precision product: C cut into 64 × 64 tiles,
// one oneTBB task per tile in the caller's task arena, each running the
// processor's micro-kernel (ml::cpu::choose_sgemm_kernel) on its tile with
// the caller's floating-point settings. The caller's control register is
// restored afterwards.
#pragma once

#include "veltrix/ml/backend/cpu/matrix.h"
#include "veltrix/ml/node/node_kind.h"

namespace ml::tbb {

// C = A·B + bias (bias by row, by column or none). Nothing is computed when
// M or N is below 1.
void sgemm(const cpu::Matrix<float>& A, const cpu::Matrix<float>& B,
           const cpu::Matrix<float>& bias, cpu::Matrix<float>& C, cpu::BiasType bias_type);

// As sgemm, then per tile: relu (below 0 to 0, NaN stays), relu6 (clamped
// to [0, 6] number-preferring, NaN gives 6); linear and softmax leave the
// tile. Returns true when relu or relu6 was applied (a non-empty product),
// false otherwise, the activation then being the caller's. Another value
// throws std::runtime_error "unknown activation function" out of the loop.
bool sgemm_and_activation(const cpu::Matrix<float>& A, const cpu::Matrix<float>& B,
                          const cpu::Matrix<float>& bias, cpu::Matrix<float>& C,
                          cpu::BiasType bias_type, ActivationFunction activation);

}  // namespace ml::tbb
