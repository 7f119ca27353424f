#include "base/image/histogram_bodies.h"

#include <arm_neon.h>

#include <cstdint>
#include <cstring>

namespace base::neondot {

namespace {

// The samples strictly below each of the 15 thresholds, over the first
// width bytes of every row: each comparison mask (-1 per true lane) dotted
// with itself adds 1 per true lane.
void count_below(const Image<unsigned char>& image, const int (&thresholds)[15],
                 int64_t (&counts)[15]) {
  int32x4_t sums[15];
  uint8x16_t limits[15];
  for (int k = 0; k < 15; ++k) {
    sums[k] = vdupq_n_s32(0);
    limits[k] = vdupq_n_u8(static_cast<uint8_t>(thresholds[k]));
  }
  const uint8_t* buffer_end = image.data() + image.bytes();
  const int width = image.width();
  const int rest = width % 16;
  // Lanes at or beyond the row's width read as 255, never below a threshold.
  uint8_t beyond_bytes[16];
  for (int i = 0; i < 16; ++i) beyond_bytes[i] = i < rest ? 0 : 255;
  const uint8x16_t beyond = vld1q_u8(beyond_bytes);
  const auto count = [&](uint8x16_t v) {
    for (int k = 0; k < 15; ++k) {
      const int8x16_t mask = vreinterpretq_s8_u8(vcltq_u8(v, limits[k]));
      sums[k] = vdotq_s32(sums[k], mask, mask);
    }
  };
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.data() + static_cast<size_t>(y) * image.stride();
    int x = 0;
    for (; x + 16 <= width; x += 16) count(vld1q_u8(row + x));
    if (rest == 0) continue;
    uint8x16_t v;
    if (row + x + 16 <= buffer_end) {
      v = vld1q_u8(row + x);
    } else {
      uint8_t copy[16] = {};
      std::memcpy(copy, row + x, static_cast<size_t>(buffer_end - (row + x)));
      v = vld1q_u8(copy);
    }
    count(vorrq_u8(v, beyond));
  }
  for (int k = 0; k < 15; ++k) counts[k] = vaddlvq_s32(sums[k]);
}

}  // namespace

int histogram_median(const Image<unsigned char>& image) {
  return median_by_counts(image, count_below);
}

}  // namespace base::neondot
