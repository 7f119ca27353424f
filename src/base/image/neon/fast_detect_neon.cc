#include "base/image/fast_detect_bodies.h"

#include <arm_neon.h>

#include "base/image/fast_detect_tables.h"

namespace base::neon {

namespace {

// Lanes where the pair (a, b) leaves [lo, hi].
inline uint8x16_t pair_differs(uint8x16_t a, uint8x16_t b, uint8x16_t lo, uint8x16_t hi) {
  return vorrq_u8(vcltq_u8(vminq_u8(a, b), lo), vcgtq_u8(vmaxq_u8(a, b), hi));
}

// Writes the nibble's four positions plus `column` as one vector; returns
// how many of them are candidates (the rest are overwritten next).
inline int emit_nibble(unsigned nibble, int column, int* output) {
  const int32x4_t positions = vld1q_s32(fast_detect_tables::kNibblePositions[nibble]);
  vst1q_s32(output, vaddq_s32(positions, vdupq_n_s32(column)));
  return fast_detect_tables::kNibbleCount[nibble];
}

}  // namespace

int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output) {
  const uint8x16_t t = vdupq_n_u8(static_cast<uint8_t>(threshold));
  // Lane i contributes bit i mod 8 of its half.
  static const uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t bits = vld1q_u8(kBits);
  int count = 0;
  int x = first_column;
  for (; x + 15 < end_column; x += 16) {
    const unsigned char* p = row + x;
    const uint8x16_t c = vld1q_u8(p);
    const uint8x16_t lo = vqsubq_u8(c, t), hi = vqaddq_u8(c, t);
    const uint8x16_t horizontal = pair_differs(vld1q_u8(p - 3), vld1q_u8(p + 3), lo, hi);
    if (vmaxvq_u8(horizontal) == 0) continue;
    const uint8x16_t vertical =
        pair_differs(vld1q_u8(p - 3 * stride), vld1q_u8(p + 3 * stride), lo, hi);
    const uint8x16_t both = vandq_u8(horizontal, vertical);
    if (vmaxvq_u8(both) == 0) continue;
    const uint8x16_t lanes = vandq_u8(both, bits);
    const unsigned low = vaddv_u8(vget_low_u8(lanes));
    const unsigned high = vaddv_u8(vget_high_u8(lanes));
    count += emit_nibble(low & 0xF, x, output + count);
    count += emit_nibble(low >> 4, x + 4, output + count);
    count += emit_nibble(high & 0xF, x + 8, output + count);
    count += emit_nibble(high >> 4, x + 12, output + count);
  }
  return count + generic::fast_detect_row(row, stride, threshold, x, end_column, output + count);
}

}  // namespace base::neon
