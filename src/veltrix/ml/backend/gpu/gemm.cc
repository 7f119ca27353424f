/*
 * Sets up a matrix multiply as one kernel handed to the back end. The three sizes and the bias
 * pick the kernel's name, the kernel's own work-group limit picks the tile, and the tile fixes the
 * local size, global size and local memory. gemm_config only calculates; add_gemm_kernel creates
 * the kernel, applies the configuration and gives up ownership.
 */
#include "veltrix/ml/backend/gpu/gemm.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "thorium/device.h"
#include "thorium/kernel.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/backend/gpu/kernel_arguments.h"
#include "veltrix/ml/check_exception.h"

namespace ml::gpu {

namespace {

constexpr int32_t kTile = 32;
constexpr int32_t kFallbackTile = 16;
// Rows of C each work item computes; the kernels are written for it.
constexpr int32_t kRowsPerItem = 8;

std::string kernel_name(int32_t m, int32_t n, int32_t k, bool bias) {
  // One extent off a multiple of 32 is enough to leave the blocked kernel: 64, 64, 32 is blocked,
  // 64, 64, 33 is not.
  const bool blocked = m % kTile == 0 && n % kTile == 0 && k % kTile == 0;
  std::string name = blocked ? "gemm_block_size" : "gemm_non_block_size";
  return bias ? name + "_bias" : name;
}

}  // namespace

GemmConfig gemm_config(int32_t m, int32_t n, int32_t k, bool bias,
                       size_t kernel_max_work_group_size) {
  GemmConfig config;
  config.kernel = kernel_name(m, n, k, bias);
  const int32_t items = kTile * (kTile / kRowsPerItem);
  // A full tile needs 32 × (32 / 8) = 128 items per group. A limit of 127 already falls back to
  // 16, whose group has 16 × 2 = 32 items.
  config.tile = kernel_max_work_group_size < static_cast<size_t>(items) ? kFallbackTile : kTile;
  const int32_t local_x = config.tile;
  const int32_t local_y = config.tile / kRowsPerItem;
  config.local = {static_cast<size_t>(local_x), static_cast<size_t>(local_y), 1};
  // Rounds up so that a partial last group of rows still gets an item: m = 20 gives 3. The maxima
  // below keep the global size from dropping under the local one, so m = 20 and n = 10 with tile
  // 32 launch {32, 4, 1}.
  const int32_t row_groups = (m + kRowsPerItem - 1) / kRowsPerItem;
  config.global = {static_cast<size_t>(std::max(local_x, n)),
                   static_cast<size_t>(std::max(local_y, row_groups)), 1};
  config.local_memory_bytes =
      static_cast<uint32_t>(config.tile) * static_cast<uint32_t>(config.tile) * sizeof(float);
  return config;
}

void add_gemm_kernel(GPUBackend* backend, int32_t m, int32_t n, int32_t k,
                     thorium::DeviceBuffer* a, thorium::DeviceBuffer* b,
                     thorium::DeviceBuffer* c, cpu::BiasType bias_type,
                     thorium::DeviceBuffer* bias) {
  ML_CHECK(m >= 0 && n >= 0 && k >= 0);
  if (m == 0 || n == 0) return;
  const bool with_bias = bias_type != cpu::kBiasNone && bias != nullptr;
  // The tile depends on the kernel's own limit, so the kernel comes first.
  std::unique_ptr<thorium::Kernel> kernel(
      backend->gemm_program()->create_kernel(kernel_name(m, n, k, with_bias)));
  const GemmConfig config = gemm_config(m, n, k, with_bias, kernel->maximum_workgroup_size());
  kernel->set_shared_memory(config.local_memory_bytes, 0);
  kernel->set_shared_memory(config.local_memory_bytes, 1);
  kernel->set_local_size(config.local);
  kernel->set_global_size(config.global);
  // The bias variant takes the bias buffer ahead of c and the bias type last, so this branch must
  // follow the same flag that chose the kernel's name.
  if (with_bias)
    set_kernel_arguments(kernel.get(), m, n, k, a, b, bias, c, static_cast<int32_t>(bias_type));
  else
    set_kernel_arguments(kernel.get(), m, n, k, a, b, c);
  // The only candidate is the size set above, because the local memory was sized for that tile.
  backend->add_kernel(std::move(kernel), std::vector<GPUBackend::LocalSize>{config.local});
}

}  // namespace ml::gpu
