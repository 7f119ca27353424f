#include "base/image/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/image/compare_bodies.h"
#include "base/logging.h"

namespace base {

CompareBody compare_body() {
#if defined(__aarch64__)
  return {neon::count_within, "neon"};
#elif defined(__x86_64__)
  return {avx2::count_within, "avx2"};
#else
  return {twin::count_within, "twin"};
#endif
}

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
    within = compare_body().count_within(a, b, row_bytes, t);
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
