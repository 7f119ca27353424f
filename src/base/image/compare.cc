#include "base/image/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/cpu_features.h"
#include "base/image/compare_bodies.h"
#include "base/logging.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace base {

namespace {

// The number of i < count with |a[i] - b[i]| <= tolerance (0..255).
uint64_t count_within(const uint8_t* a, const uint8_t* b, size_t count, uint8_t tolerance) {
  uint64_t within = 0;
  size_t i = 0;
#if defined(__aarch64__)
  const uint8x16_t t = vdupq_n_u8(tolerance);
  while (i + 16 <= count) {
    // Byte counters take at most 255 steps before they are widened.
    const size_t steps = std::min<size_t>((count - i) / 16, 255);
    uint8x16_t counts = vdupq_n_u8(0);
    for (size_t s = 0; s < steps; ++s, i += 16) {
      const uint8x16_t near = vcleq_u8(vabdq_u8(vld1q_u8(a + i), vld1q_u8(b + i)), t);
      counts = vsubq_u8(counts, near);  // a true lane is 0xFF, that is -1
    }
    within += vaddlvq_u8(counts);
  }
#endif
  for (; i < count; ++i) within += std::abs(a[i] - b[i]) <= tolerance;
  return within;
}

}  // namespace

bool compare(const Image<unsigned char>& a, const Image<unsigned char>& b, int tolerance,
             float fraction) {
  if (a.width() != b.width() || a.height() != b.height()) {
    LOG(INFO) << "Images have different dimensions";
    return false;
  }
  if (a.channels() != b.channels()) {
    LOG(INFO) << "Images have different numbers of channels";
    return false;
  }
  uint64_t within = 0;
  if (tolerance >= 0) {
    const size_t row_bytes = static_cast<size_t>(a.width()) * a.channels();
    const auto t = static_cast<uint8_t>(std::min(tolerance, 255));
#if defined(__x86_64__)
    if (has_avx2()) {
      within = avx2::count_within(a, b, row_bytes, t);
    } else
#endif
    {
      for (int y = 0; y < a.height(); ++y)
        within += count_within(a.data() + static_cast<size_t>(y) * a.stride(),
                               b.data() + static_cast<size_t>(y) * b.stride(), row_bytes, t);
    }
  }
  // The image constructor keeps every sample count inside 32 bits. The
  // floor stays a double: a fraction far outside 0..1 (or not a number)
  // has no 32-bit integer to convert to.
  const int32_t samples = a.width() * a.height() * a.channels();
  const double required = std::floor(static_cast<double>(fraction) * samples);
  return static_cast<double>(within) >= required;
}

bool compare(const Image<unsigned char>& a, const Image<unsigned char>& b) {
  return compare(a, b, 0, 1.0f);
}

}  // namespace base
