/*
 * Averages a source box for each output pixel using the dot-product instructions. box_resize
 * selects the three- or four-channel body, which walks each box sixteen pixels at a time and
 * accumulates straight into 32-bit lanes, with no intermediate flush. Only the output rows in the
 * given range are written.
 */
#include "base/image/box_resize_bodies.h"

#include <arm_neon.h>

#include <algorithm>
#include <cstdint>

#include "base/image/neon/box_resize_planes.h"

namespace base::neondot {

// The on value must be 1 because the mask is a factor in the dot product: 1 adds the byte as it is
// and 0 leaves it out.
const unsigned char (&box_resize_masks())[16][16] {
  return box_resize_planes::prefix_masks<1>();
}

namespace {

using box_resize_planes::load;
using box_resize_planes::Planes;

template <int kChannels>
void box_resize_body(Image<unsigned char>& dst, const Image<unsigned char>& src,
                     RowRange rows, bool stretch) {
  const BoxSpans columns = box_spans(dst, src, stretch, false);
  const BoxSpans row_spans = box_spans(dst, src, stretch, true);
  const auto& masks = box_resize_masks();
  const uint8_t* buffer_end = src.data() + src.bytes();
  const int out_channels = dst.channels();
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const int y0 = row_spans.start[static_cast<size_t>(y)];
    const int y1 = row_spans.end[static_cast<size_t>(y)];
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < dst.width(); ++x, out += out_channels) {
      const int x0 = columns.start[static_cast<size_t>(x)];
      const int x1 = columns.end[static_cast<size_t>(x)];
      // Each dot product adds four 0/1-masked bytes into a 32-bit lane:
      // exact for every box that fits in memory.
      uint32x4_t sums[4];
      for (int c = 0; c < 4; ++c) sums[c] = vdupq_n_u32(0);
      for (int r = y0; r < y1; ++r) {
        const uint8_t* row = src.data() + static_cast<size_t>(r) * src.stride();
        for (int step = x0; step < x1; step += 16) {
          const uint8_t* in = row + static_cast<size_t>(step) * kChannels;
          const int count = std::min(x1 - step, 16);
          // Near the end of the buffer a full load would read beyond it, so load then gathers just
          // the count pixels.
          const bool whole = in + 16 * kChannels <= buffer_end;
          const Planes planes = load<kChannels>(in, whole, count);
          const uint8x16_t mask = vld1q_u8(masks[count - 1]);
          for (int c = 0; c < kChannels; ++c) sums[c] = vdotq_u32(sums[c], planes.p[c], mask);
        }
      }
      // A box 20 wide and 3 high takes two steps per row, with counts 16 and 4, and has n = 60. A
      // total of 7530 then gives (7530 + 30) / 60 = 126, the average 125.5 rounded up.
      const uint64_t n = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      for (int c = 0; c < kChannels; ++c) {
        const uint64_t total = vaddlvq_u32(sums[c]);
        out[c] = n == 0 ? 0 : static_cast<uint8_t>((total + n / 2) / n);
      }
    }
  }
}

}  // namespace

void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch) {
  // Any channel count other than 3 is read as four bytes per pixel.
  if (src.channels() == 3)
    box_resize_body<3>(dst, src, rows, stretch);
  else
    box_resize_body<4>(dst, src, rows, stretch);
}

}  // namespace base::neondot
