/*
 * Averages the source pixels that fall into each destination pixel of interleaved 8-bit images,
 * for a given range of destination rows. box_resize takes its column and row bounds from
 * box_spans, adds samples in narrow 16-bit lanes and moves them to 64-bit totals before they can
 * overflow. box_halve does the fixed 2 by 2 case directly.
 */
#include <algorithm>
#include <cstdint>

#include "base/image/box_resize_bodies.h"

namespace base::twin {

namespace {

constexpr int kLanes = 16;
// 16-bit pair sums of 128 steps stay below 2 * 255 * 128 < 65536.
constexpr int kStepsPerFlush = 128;

}  // namespace

void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch) {
  const BoxSpans columns = box_spans(dst, src, stretch, false);
  const BoxSpans row_spans = box_spans(dst, src, stretch, true);
  const int channels = src.channels();
  const int out_channels = dst.channels();
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const int y0 = row_spans.start[static_cast<size_t>(y)];
    const int y1 = row_spans.end[static_cast<size_t>(y)];
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < dst.width(); ++x, out += out_channels) {
      const int x0 = columns.start[static_cast<size_t>(x)];
      const int x1 = columns.end[static_cast<size_t>(x)];
      uint16_t lanes[4][kLanes] = {};
      uint64_t totals[4] = {};
      int steps = 0;
      const auto flush = [&] {
        for (int c = 0; c < channels; ++c) {
          for (int k = 0; k < kLanes; k += 2)
            totals[c] += static_cast<uint16_t>(lanes[c][k] + lanes[c][k + 1]);
          std::fill(lanes[c], lanes[c] + kLanes, uint16_t{0});
        }
        steps = 0;
      };
      for (int r = y0; r < y1; ++r) {
        const uint8_t* row = src.data() + static_cast<size_t>(r) * src.stride();
        for (int step = x0; step < x1; step += kLanes) {
          // The last step of a source row may be partial: a span of 20 columns takes 16 samples,
          // then 4, and both count as steps.
          const int kept = std::min(x1 - step, kLanes);
          for (int k = 0; k < kept; ++k)
            for (int c = 0; c < channels; ++c)
              lanes[c][k] = static_cast<uint16_t>(
                  lanes[c][k] + row[static_cast<size_t>(step + k) * channels + c]);
          if (++steps == kStepsPerFlush) flush();
        }
      }
      // Moves what was gathered since the last full set of steps; without it a box of fewer than
      // 128 steps would total 0.
      flush();
      const uint64_t n = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      // Adding half of n rounds to nearest: four samples summing to 10 give (10 + 2) / 4 = 3. An
      // empty box gives 0 instead of dividing by zero.
      for (int c = 0; c < channels; ++c)
        out[c] = n == 0 ? 0 : static_cast<uint8_t>((totals[c] + n / 2) / n);
    }
  }
}

void box_resize_dotprod(Image<unsigned char>& dst, const Image<unsigned char>& src,
                        RowRange rows, bool stretch) {
  generic::box_resize(dst, src, rows, stretch);
}

void box_halve(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows) {
  const int channels = src.channels();
  const size_t samples = static_cast<size_t>(dst.width()) * channels;
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const uint8_t* top = src.data() + static_cast<size_t>(2 * y) * src.stride();
    const uint8_t* bottom = top + src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (size_t i = 0; i < samples; ++i) {
      // Maps a destination sample to the left source pixel of its pair: with 4 channels, i = 5
      // gives 1 * 2 * 4 + 1 = 9, and the right neighbour is 13.
      const size_t left = i / channels * 2 * channels + i % channels;
      const unsigned sum = top[left] + top[left + channels] + bottom[left] + bottom[left + channels];
      out[i] = static_cast<uint8_t>((sum + 2) >> 2);
    }
  }
}

}  // namespace base::twin
