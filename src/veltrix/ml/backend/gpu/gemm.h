// The matrix multiply of the GPU back end: C (M × N) = A (M × K) × B (K × N)
// (+ bias[column]) over row-major float buffers, one kernel of the program
// "gemm". Each work item computes 8 rows of one column; a work group covers
// a square tile held in two local-memory tiles (A and B).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "veltrix/ml/backend/cpu/matrix.h"

namespace thorium {
class DeviceBuffer;
}

namespace ml::gpu {

class GPUBackend;

// What add_gemm_kernel chooses from the sizes, the bias and the kernel's
// work-group limit.
struct GemmConfig {
  std::string kernel;              // "gemm_block_size[_bias]" or "gemm_non_block_size[_bias]"
  int32_t tile;                    // 32, or 16 when the kernel allows fewer than 128 items
  std::array<size_t, 3> local;     // {tile, tile / 8, 1}
  std::array<size_t, 3> global;    // {max(local x, N), max(local y, ⌈M / 8⌉), 1}
  uint32_t local_memory_bytes;     // per tile: tile × tile floats
};

// The blocked kernels (M, N and K all multiples of 32) assume full tiles;
// the others handle partial tiles at the edges. `bias` false means
// kBiasNone. The kernel name does not change with the fallback tile.
GemmConfig gemm_config(int32_t m, int32_t n, int32_t k, bool bias,
                       size_t kernel_max_work_group_size);

// Appends the kernel computing C = A × B (+ bias per column when
// `bias_type` is not kBiasNone and `bias` is given), tuned with its one
// local size only. Negative sizes fail a check; a product without
// elements adds no kernel (OpenCL refuses empty launches).
void add_gemm_kernel(GPUBackend* backend, int32_t m, int32_t n, int32_t k,
                     thorium::DeviceBuffer* a, thorium::DeviceBuffer* b,
                     thorium::DeviceBuffer* c, cpu::BiasType bias_type,
                     thorium::DeviceBuffer* bias);

}  // namespace ml::gpu
