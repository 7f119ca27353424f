/*
 * Counts the byte positions whose values differ by at most limit, over the first row_bytes of each
 * row of a; b needs at least as many rows and bytes.
 */
#include <cstdint>
#include <cstdlib>

#include "base/image/compare_bodies.h"

namespace base::twin {

uint64_t count_within(const Image<unsigned char>& a, const Image<unsigned char>& b,
                      size_t row_bytes, int limit) {
  uint64_t within = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uint8_t* p = a.data() + static_cast<size_t>(y) * a.stride();
    const uint8_t* q = b.data() + static_cast<size_t>(y) * b.stride();
    for (size_t i = 0; i < row_bytes; ++i) within += std::abs(p[i] - q[i]) <= limit;
  }
  return within;
}

}  // namespace base::twin
