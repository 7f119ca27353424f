// The one uniform integer draw of the robust estimation and of the
// decomposition's basis completion.
#pragma once

#include <cstdint>
#include <random>

namespace veltrix::sfm {

// A uniform integer in [0, count) by multiply-and-reject on 32-bit outputs:
// p = x * count, redrawn while p mod 2^32 < (2^32 - count) mod count, the
// result p >> 32. Results are reproducible only when every caller draws
// exactly this way. count must be at least 1.
inline uint32_t uniform_index(std::mt19937& generator, uint32_t count) {
  uint64_t product = static_cast<uint64_t>(generator()) * count;
  uint32_t low = static_cast<uint32_t>(product);
  if (low < count) {
    const uint32_t threshold = (0u - count) % count;
    while (low < threshold) {
      product = static_cast<uint64_t>(generator()) * count;
      low = static_cast<uint32_t>(product);
    }
  }
  return static_cast<uint32_t>(product >> 32);
}

}  // namespace veltrix::sfm
