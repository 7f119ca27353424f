// The FAST segment test of 32 pixels at once, so that the scalar corner
// scoring only sees candidates: mask[i] != 0 exactly when the pixel at
// centre[i], i < 32, has 9 consecutive circle pixels all brighter than it by
// more than the threshold, or all darker. Every body gives the twin's
// zero and non-zero entries.
#pragma once

#include <array>

namespace veltrix::sfm::fast_segment_test {

inline constexpr int kCircle = 16;
inline constexpr int kBytes = 32;

// offsets[k]: the position of circle pixel k relative to the centre.
using Body = void (*)(const unsigned char* centre, const std::array<int, kCircle>& offsets,
                      int threshold, unsigned char* mask);

struct Choice {
  Body body;
  const char* name;
};

// The body for this processor: Advanced SIMD on aarch64, the twin elsewhere
// (where GCC's vector extension already fills AVX2 registers).
Choice choose();

// Portable (GCC vector extension), any processor; the oracle of the others.
namespace twin {
void segment_test(const unsigned char* centre, const std::array<int, kCircle>& offsets,
                  int threshold, unsigned char* mask);
}  // namespace twin

#if defined(__aarch64__)
// Advanced SIMD: every aarch64 processor.
namespace neon {
void segment_test(const unsigned char* centre, const std::array<int, kCircle>& offsets,
                  int threshold, unsigned char* mask);
}  // namespace neon
#endif

}  // namespace veltrix::sfm::fast_segment_test
