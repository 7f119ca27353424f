#include "base/image/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "base/cpu_features.h"
#include "base/image/compare_bodies.h"
#include "base/logging.h"

namespace base {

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
  const size_t row_bytes = static_cast<size_t>(a.width()) * a.channels();
  uint64_t within = 0;
#if defined(__x86_64__)
  if (tolerance >= 0 && has_avx2()) {
    within = avx2::count_within(a, b, row_bytes, std::min(tolerance, 255));
  } else
#endif
  {
    uint32_t histogram[256] = {};
    for (int y = 0; y < a.height(); ++y) {
      const uint8_t* pa = a.data() + static_cast<size_t>(y) * a.stride();
      const uint8_t* pb = b.data() + static_cast<size_t>(y) * b.stride();
      for (size_t i = 0; i < row_bytes; ++i) ++histogram[std::abs(pa[i] - pb[i])];
    }
    if (tolerance >= 0) {
      for (int d = 0; d <= std::min(tolerance, 255); ++d) within += histogram[d];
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
