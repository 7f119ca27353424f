/*
 * Resizes by averaging a box of source pixels for each output pixel. box_spans works out the boxes
 * of the columns and rows separately, and a pixel's box is where its column span and row span
 * cross. box_resize checks the arguments, sends unusual channel counts to the portable body, and
 * otherwise uses halves to choose between the processor's 2 × 2 body and its general one.
 */
#include "base/image/box_resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/box_resize_bodies.h"

namespace base {

BoxSpans box_spans(const Image<unsigned char>& dst, const Image<unsigned char>& src,
                   bool stretch, bool rows) {
  const int out_w = dst.width(), out_h = dst.height();
  const int in_w = src.width(), in_h = src.height();
  float sx = 0.0f, sy = 0.0f;
  int ox = 0, oy = 0;
  if (stretch) {
    sx = static_cast<float>(in_w) / static_cast<float>(out_w);
    sy = static_cast<float>(in_h) / static_cast<float>(out_h);
  } else if (static_cast<float>(in_h) / static_cast<float>(in_w) <
             static_cast<float>(out_h) / static_cast<float>(out_w)) {
    // The source is wider in shape than the output, so the height sets the scale and the sides are
    // cropped. From 400 x 200 to 100 x 100 the scale is 2 and ox = 200 - 50 * 2 = 100, so the
    // columns used run from 100 to 300.
    sx = sy = static_cast<float>(in_h) / static_cast<float>(out_h);
    ox = static_cast<int>(std::trunc(std::fma(-static_cast<float>(out_w / 2), sx,
                                              static_cast<float>(in_w / 2))));
  } else {
    sx = sy = static_cast<float>(in_w) / static_cast<float>(out_w);
    oy = static_cast<int>(std::trunc(std::fma(-static_cast<float>(out_h / 2), sy,
                                              static_cast<float>(in_h / 2))));
  }
  const float s = rows ? sy : sx;
  const int offset = rows ? oy : ox;
  const int count = rows ? out_h : out_w;
  const int extent = rows ? in_h : in_w;
  BoxSpans spans;
  spans.start.resize(static_cast<size_t>(std::max(count, 0)));
  spans.end.resize(spans.start.size());
  for (int i = 0; i < count; ++i) {
    // Fractional scales give boxes of uneven size: 5 source columns into 2 have s = 2.5 and the
    // spans [0, 2) and [2, 5).
    int start = static_cast<int>(
        std::trunc(std::fma(s, static_cast<float>(i), static_cast<float>(offset))));
    int end = std::min(extent, offset + static_cast<int>(std::trunc(s * static_cast<float>(i + 1))));
    // When enlarging, a box can round to nothing. With s = 0.5, outputs 0 and 1 both get [0, 1),
    // which repeats the source pixel.
    if (end == start) end = start + 1;
    // Rounding must never move a box outside the source.
    start = std::max(start, 0);
    // A box wholly past the source now ends before it starts; the max below makes it empty, so its
    // width is 0 and not negative.
    end = std::min(end, extent);
    spans.start[static_cast<size_t>(i)] = start;
    spans.end[static_cast<size_t>(i)] = std::max(end, start);
  }
  return spans;
}

bool halves(const BoxSpans& columns, const BoxSpans& row_spans, RowRange rows) {
  // The columns are tested over the full output width, the rows just for the requested range, so a
  // range can qualify by itself.
  for (size_t x = 0; x < columns.start.size(); ++x)
    if (columns.start[x] != 2 * static_cast<int>(x) || columns.end[x] != columns.start[x] + 2)
      return false;
  for (int y = rows.first; y < rows.first + rows.count; ++y)
    if (row_spans.start[static_cast<size_t>(y)] != 2 * y ||
        row_spans.end[static_cast<size_t>(y)] != 2 * y + 2)
      return false;
  return true;
}

namespace generic {

void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch) {
  const BoxSpans columns = box_spans(dst, src, stretch, false);
  const BoxSpans row_spans = box_spans(dst, src, stretch, true);
  const int channels = src.channels();
  const int out_channels = dst.channels();
  std::vector<uint64_t> sums(static_cast<size_t>(channels));
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const int y0 = row_spans.start[static_cast<size_t>(y)];
    const int y1 = row_spans.end[static_cast<size_t>(y)];
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < dst.width(); ++x, out += out_channels) {
      const int x0 = columns.start[static_cast<size_t>(x)];
      const int x1 = columns.end[static_cast<size_t>(x)];
      std::fill(sums.begin(), sums.end(), 0);
      for (int r = y0; r < y1; ++r) {
        const uint8_t* in = src.data() + static_cast<size_t>(r) * src.stride() +
                            static_cast<size_t>(x0) * channels;
        for (int c0 = x0; c0 < x1; ++c0, in += channels)
          for (int c = 0; c < channels; ++c) sums[static_cast<size_t>(c)] += in[c];
      }
      // Adding n / 2 rounds to nearest, with halves going up: a sum of 10 over 4 pixels gives 12 /
      // 4 = 3, and 9 gives 11 / 4 = 2. An empty box has n = 0 and must skip the division.
      const uint64_t n = static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
      for (int c = 0; c < channels; ++c)
        out[c] = n == 0 ? 0 : static_cast<uint8_t>((sums[static_cast<size_t>(c)] + n / 2) / n);
    }
  }
}

}  // namespace generic

BoxResizeBodies box_resize_bodies() {
#if defined(__aarch64__)
  // The dot-product body may run just where the processor has those instructions; halving uses the
  // same body either way.
  if (has_armv8_dotprod()) return {neondot::box_resize, neon::box_halve, "neondot"};
  return {neon::box_resize, neon::box_halve, "neon"};
#else
  return {twin::box_resize, twin::box_halve, "twin"};
#endif
}

void box_resize(Image<unsigned char>& dst, const Image<unsigned char>& src, RowRange rows,
                bool stretch) {
  check_row_range(dst, rows);
  BASE_CHECK(dst.channels() == src.channels());
  // Returning here keeps a zero width from being used as a divisor in box_spans.
  if (rows.count == 0 || dst.width() == 0) return;
  if (src.channels() != 3 && src.channels() != 4)
    return generic::box_resize(dst, src, rows, stretch);
  const BoxResizeBodies bodies = box_resize_bodies();
  // Halving, the common case, walks whole blocks rather than one box at a
  // time.
  if (halves(box_spans(dst, src, stretch, false), box_spans(dst, src, stretch, true), rows))
    bodies.box_halve(dst, src, rows);
  else
    bodies.box_resize(dst, src, rows, stretch);
}

}  // namespace base
