/*
 * Counts the bytes of two images that differ by no more than a limit, sixteen at a time with a
 * scalar tail for each row. Only the first row_bytes of a row are compared, so stride padding
 * stays out of the count. The height comes from the first image, and the second must have at least
 * as many rows.
 */
#include <arm_neon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/image/compare_bodies.h"

namespace base::neon {

uint64_t count_within(const Image<unsigned char>& a, const Image<unsigned char>& b,
                      size_t row_bytes, int limit) {
  const auto tolerance = static_cast<uint8_t>(limit);
  const uint8x16_t t = vdupq_n_u8(tolerance);
  uint64_t within = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uint8_t* p = a.data() + static_cast<size_t>(y) * a.stride();
    const uint8_t* q = b.data() + static_cast<size_t>(y) * b.stride();
    size_t i = 0;
    // A row of 5000 bytes takes batches of 255 and 57 vectors, then 8 single bytes.
    while (i + 16 <= row_bytes) {
      // Byte counters take at most 255 steps before they are widened.
      const size_t steps = std::min<size_t>((row_bytes - i) / 16, 255);
      uint8x16_t counts = vdupq_n_u8(0);
      for (size_t s = 0; s < steps; ++s, i += 16) {
        const uint8x16_t near = vcleq_u8(vabdq_u8(vld1q_u8(p + i), vld1q_u8(q + i)), t);
        counts = vsubq_u8(counts, near);  // a true lane is 0xFF, that is -1
      }
      // The widening sum is needed because sixteen lanes of 255 add up to 4080.
      within += vaddlvq_u8(counts);
    }
    for (; i < row_bytes; ++i) within += std::abs(p[i] - q[i]) <= tolerance;
  }
  return within;
}

}  // namespace base::neon
