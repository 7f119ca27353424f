/*
 * Shrinks 8-bit images on aarch64, either by averaging an arbitrary source box for each output
 * pixel or by the fixed two-by-two case. box_resize picks the channel count; box_resize_body then
 * looks up each box in the span tables, adds its masked bytes into 16-bit lanes and flushes those
 * into 64-bit totals before they can wrap. box_halve needs neither spans nor totals and hands
 * pairs of source rows to halve_row. Both write only the output rows in the given range.
 */
#include "base/image/box_resize_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

#include "base/image/neon/box_resize_planes.h"

namespace base::neon {

// The on value is 255 because these masks are applied with a bitwise AND, which keeps a byte whole
// or clears it.
const unsigned char (&box_resize_masks())[16][16] {
  return box_resize_planes::prefix_masks<255>();
}

namespace {

using box_resize_planes::load;
using box_resize_planes::Planes;

// A step adds at most 255 to a 16-bit lane, so 128 steps reach at most 128 * 255 = 32640; beyond
// 257 steps a lane could wrap.
constexpr int kStepsPerFlush = 128;

inline uint64_t pair_total(uint16x8_t low, uint16x8_t high) {
  return vaddlvq_u32(vaddq_u32(vpaddlq_u16(low), vpaddlq_u16(high)));
}

template <int kChannels>
void box_resize_body(Image<unsigned char>& dst, const Image<unsigned char>& src,
                     RowRange rows, bool stretch) {
  const BoxSpans columns = box_spans(dst, src, stretch, false);
  const BoxSpans row_spans = box_spans(dst, src, stretch, true);
  const auto& masks = box_resize_masks();
  // This is the end of the whole buffer, not of a row: a full load may run past the row's end, and
  // the mask then drops the surplus lanes.
  const uint8_t* buffer_end = src.data() + src.bytes();
  const int out_channels = dst.channels();
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const int y0 = row_spans.start[static_cast<size_t>(y)];
    const int y1 = row_spans.end[static_cast<size_t>(y)];
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < dst.width(); ++x, out += out_channels) {
      const int x0 = columns.start[static_cast<size_t>(x)];
      const int x1 = columns.end[static_cast<size_t>(x)];
      uint16x8_t low[4], high[4];
      uint64_t totals[4] = {};
      for (int c = 0; c < 4; ++c) low[c] = high[c] = vdupq_n_u16(0);
      int steps = 0;
      const auto flush = [&] {
        for (int c = 0; c < kChannels; ++c) {
          totals[c] += pair_total(low[c], high[c]);
          low[c] = high[c] = vdupq_n_u16(0);
        }
        steps = 0;
      };
      for (int r = y0; r < y1; ++r) {
        const uint8_t* row = src.data() + static_cast<size_t>(r) * src.stride();
        // A box from column 10 to 30 takes steps at 10 and 26 with counts 16 and 4, so masks 15
        // and 3 apply.
        for (int step = x0; step < x1; step += 16) {
          const uint8_t* in = row + static_cast<size_t>(step) * kChannels;
          const int count = std::min(x1 - step, 16);
          const bool whole = in + 16 * kChannels <= buffer_end;
          const Planes planes = load<kChannels>(in, whole, count);
          const uint8x16_t mask = vld1q_u8(masks[count - 1]);
          for (int c = 0; c < kChannels; ++c) {
            const uint8x16_t kept = vandq_u8(planes.p[c], mask);
            low[c] = vaddw_u8(low[c], vget_low_u8(kept));
            high[c] = vaddw_high_u8(high[c], kept);
          }
          // The step count carries on from row to row because the lanes do too.
          if (++steps == kStepsPerFlush) flush();
        }
      }
      // Collects the steps since the last full flush; a box of fewer than 128 steps reaches the
      // totals only here.
      flush();
      const uint64_t n = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      // Adding n / 2 rounds to nearest: a total of 10 over 4 pixels gives (10 + 2) / 4 = 3. An
      // empty box writes 0 instead of dividing by zero.
      for (int c = 0; c < kChannels; ++c)
        out[c] = n == 0 ? 0 : static_cast<uint8_t>((totals[c] + n / 2) / n);
    }
  }
}

}  // namespace

void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch) {
  if (src.channels() == 3)
    box_resize_body<3>(dst, src, rows, stretch);
  else
    box_resize_body<4>(dst, src, rows, stretch);
}

namespace {

// Sixteen source pixels of two rows into eight outputs, one channel plane
// per register: pairwise sums of each row, added, rounded by 2 bits.
template <int kChannels>
void halve_row(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8, top += 16 * kChannels, bottom += 16 * kChannels,
                         out += 8 * kChannels) {
    if constexpr (kChannels == 4) {
      const uint8x16x4_t a = vld4q_u8(top), b = vld4q_u8(bottom);
      uint8x8x4_t r;
      for (int c = 0; c < 4; ++c)
        r.val[c] = vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(a.val[c]), b.val[c]), 2);
      vst4_u8(out, r);
    } else {
      const uint8x16x3_t a = vld3q_u8(top), b = vld3q_u8(bottom);
      uint8x8x3_t r;
      for (int c = 0; c < 3; ++c)
        r.val[c] = vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(a.val[c]), b.val[c]), 2);
      vst3_u8(out, r);
    }
  }
  // The leftover outputs use the same rounding as the vectors, so a pixel's value does not depend
  // on which loop made it.
  for (; x < width; ++x, top += 2 * kChannels, bottom += 2 * kChannels, out += kChannels)
    for (int c = 0; c < kChannels; ++c) {
      const unsigned sum = top[c] + top[c + kChannels] + bottom[c] + bottom[c + kChannels];
      out[c] = static_cast<uint8_t>((sum + 2) >> 2);
    }
}

}  // namespace

void box_halve(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows) {
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    // Output row y reads source rows 2y and 2y + 1. Nothing here checks bounds, so the source must
    // be at least twice the output in both directions.
    const uint8_t* top = src.data() + static_cast<size_t>(2 * y) * src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    if (src.channels() == 3)
      halve_row<3>(top, top + src.stride(), out, dst.width());
    else
      halve_row<4>(top, top + src.stride(), out, dst.width());
  }
}

}  // namespace base::neon
