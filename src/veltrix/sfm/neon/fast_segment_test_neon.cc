// The segment test with Advanced SIMD, 16 pixels a vector: GCC splits
// 32-byte vector extensions on aarch64 into one scalar compare per byte.
#include <arm_neon.h>

#include "veltrix/sfm/fast_segment_test.h"

namespace veltrix::sfm::fast_segment_test::neon {
namespace {

// mask[i] for i < 16.
void segment_test16(const unsigned char* centre, const std::array<int, kCircle>& offsets,
                    uint8x16_t t, unsigned char* mask) {
  const uint8x16_t v = vld1q_u8(centre);
  uint8x16_t any = vdupq_n_u8(0);
  for (int cls = 0; cls < 2; ++cls) {
    uint8x16_t m[kCircle];
    for (int i = 0; i < kCircle; ++i) {
      const uint8x16_t p = vld1q_u8(centre + offsets[i]);
      // p > v + t without overflow: the saturated difference is 0 unless
      // p > v.
      m[i] = vcgtq_u8(cls == 0 ? vqsubq_u8(p, v) : vqsubq_u8(v, p), t);
    }
    uint8x16_t two[kCircle], four[kCircle];
    for (int i = 0; i < kCircle; ++i) two[i] = vandq_u8(m[i], m[(i + 1) % kCircle]);
    for (int i = 0; i < kCircle; ++i) four[i] = vandq_u8(two[i], two[(i + 2) % kCircle]);
    for (int i = 0; i < kCircle; ++i)
      any = vorrq_u8(any, vandq_u8(vandq_u8(four[i], four[(i + 4) % kCircle]), m[(i + 8) % kCircle]));
  }
  vst1q_u8(mask, any);
}

}  // namespace

void segment_test(const unsigned char* centre, const std::array<int, kCircle>& offsets,
                  int threshold, unsigned char* mask) {
  const uint8x16_t t = vdupq_n_u8(static_cast<uint8_t>(threshold));
  segment_test16(centre, offsets, t, mask);
  segment_test16(centre + 16, offsets, t, mask + 16);
}

}  // namespace veltrix::sfm::fast_segment_test::neon
