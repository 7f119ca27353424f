#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/image/bilinear_bodies.h"

namespace base::twin {

namespace {

// Per output column of the lane kernel: the sample offsets of its left and
// right source pixel in a row, whether the right one lies inside the window
// (a neighbour past it reads as 0) and, per output sample, the column's
// fraction. Every value is that of the column's lane in the kernel.
struct ColumnTable {
  std::vector<int32_t> left;
  std::vector<int32_t> right;
  std::vector<uint8_t> inside;
  std::vector<float> fraction;
  // Output columns of groups that take the portable rule.
  std::vector<int> portable_columns;
};

ColumnTable column_table(const Image<unsigned char>& src, int width) {
  const int channels = src.channels();
  const std::vector<BilinearColumn> table = bilinear_columns(src.width(), width);
  ColumnTable out;
  const size_t n = static_cast<size_t>(width);
  out.left.assign(n, 0);
  out.right.assign(n, 0);
  out.inside.assign(n, 0);
  out.fraction.assign(n * channels, 0.0f);
  for (int x = 0; x < width; ++x) {
    const BilinearColumn& group = table[static_cast<size_t>(x / 4)];
    if (group.portable) {
      out.portable_columns.push_back(x);
      continue;
    }
    const int offset = group.offset[x % 4];
    out.left[static_cast<size_t>(x)] = (group.start + offset) * channels;
    out.right[static_cast<size_t>(x)] = (group.start + offset + 1) * channels;
    out.inside[static_cast<size_t>(x)] = offset + 1 < 16;
    for (int c = 0; c < channels; ++c)
      out.fraction[static_cast<size_t>(x) * channels + c] = group.fraction[x % 4];
  }
  return out;
}

// The left and right samples of every output sample from one source row,
// side by side (right ones past the window as 0).
template <int kChannels>
void gather_pixels(const ColumnTable& table, const uint8_t* row, int channels, uint8_t* left,
                   uint8_t* right) {
  const size_t count = kChannels > 0 ? kChannels : static_cast<size_t>(channels);
  // Local copies: the byte stores below may alias anything.
  const size_t n = table.left.size();
  const int32_t* left_offset = table.left.data();
  const int32_t* right_offset = table.right.data();
  const uint8_t* inside = table.inside.data();
  for (size_t x = 0; x < n; ++x) {
    std::memcpy(left + x * count, row + left_offset[x], count);
    if (inside[x])
      std::memcpy(right + x * count, row + right_offset[x], count);
    else
      std::memset(right + x * count, 0, count);
  }
}

// fma(fx, TR - TL, TL) of every output sample from one source row: a gather
// of bytes, then one element-wise loop that vectorises.
void horizontal(const ColumnTable& table, const uint8_t* row, int channels, uint8_t* left,
                uint8_t* right, float* out) {
  if (channels == 4)
    gather_pixels<4>(table, row, channels, left, right);
  else if (channels == 1)
    gather_pixels<1>(table, row, channels, left, right);
  else
    gather_pixels<0>(table, row, channels, left, right);
  const float* fraction = table.fraction.data();
  for (size_t i = 0; i < table.fraction.size(); ++i) {
    const float tl = static_cast<float>(left[i]);
    const float tr = static_cast<float>(right[i]);
    out[i] = std::fma(fraction[i], tr - tl, tl);
  }
}

// The horizontal pass of the last two source rows, so that output rows
// sharing a source row compute it once (the values do not depend on the
// output row).
class RowCache {
 public:
  explicit RowCache(size_t samples)
      : rows_{std::vector<float>(samples), std::vector<float>(samples)},
        left_(samples),
        right_(samples) {}

  const float* get(const ColumnTable& table, const Image<unsigned char>& src, int row,
                   int keep) {
    for (int k = 0; k < 2; ++k)
      if (index_[k] == row) return rows_[k].data();
    const int k = index_[0] == keep ? 1 : 0;
    horizontal(table, src.data() + static_cast<size_t>(row) * src.stride(), src.channels(),
               left_.data(), right_.data(), rows_[k].data());
    index_[k] = row;
    return rows_[k].data();
  }

 private:
  std::vector<float> rows_[2];
  std::vector<uint8_t> left_, right_;
  int index_[2] = {-1, -1};
};

// (p + q + 1) >> 1 of every byte of two words at once.
inline uint32_t round_half4(uint32_t p, uint32_t q) {
  return (p | q) - (((p ^ q) >> 1) & 0x7F7F7F7Fu);
}

void exact_half(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows) {
  const int channels = src.channels();
  const int width = dst.width();
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const uint8_t* r0 = src.data() + static_cast<size_t>(2 * y) * src.stride();
    const uint8_t* r1 = r0 + src.stride();
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    if (channels == 4) {
      // A pixel is one word: its four channels are rounded in one step.
      for (int x = 0; x < width; ++x) {
        uint32_t a, b, c, d;
        std::memcpy(&a, r0 + 8 * x, 4);
        std::memcpy(&b, r0 + 8 * x + 4, 4);
        std::memcpy(&c, r1 + 8 * x, 4);
        std::memcpy(&d, r1 + 8 * x + 4, 4);
        const uint32_t v = round_half4(round_half4(a, b), round_half4(c, d));
        std::memcpy(out + 4 * x, &v, 4);
      }
      continue;
    }
    for (int i = 0; i < width * channels; ++i) {
      const int left = 2 * i - i % channels;
      const uint32_t top = (r0[left] + r0[left + channels] + 1u) >> 1;
      const uint32_t bottom = (r1[left] + r1[left + channels] + 1u) >> 1;
      out[i] = static_cast<uint8_t>((top + bottom + 1u) >> 1);
    }
  }
}

}  // namespace

void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows) {
  if (rows.count <= 0 || dst.width() <= 0 || src.height() <= 0) return;
  if (bilinear_fast_declines(src, dst)) {
    generic::bilinear_rows(src, dst, rows);
    return;
  }
  if (bilinear_exact_half(src, dst)) {
    exact_half(src, dst, rows);
    return;
  }
  const int channels = src.channels();
  const float xscale = static_cast<float>(src.width()) / static_cast<float>(dst.width());
  const float yscale = static_cast<float>(src.height()) / static_cast<float>(dst.height());
  const ColumnTable table = column_table(src, dst.width());
  const size_t n = static_cast<size_t>(dst.width()) * channels;
  RowCache cache(n);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const BilinearSample row = bilinear_sample(y, yscale, src.height());
    const float* top = cache.get(table, src, row.i0, row.i1);
    const float* bottom = cache.get(table, src, row.i1, row.i0);
    const float fy = row.fraction;
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    // Round to nearest, ties to even, saturated to a byte.
    for (size_t i = 0; i < n; ++i) {
      const float v = std::nearbyint(std::fma(fy, bottom[i] - top[i], top[i]));
      out[i] = static_cast<uint8_t>(std::min(std::max(v, 0.0f), 255.0f));
    }
    for (int x : table.portable_columns)
      generic::bilinear_pixel(src, row, bilinear_sample(x, xscale, src.width()),
                              out + static_cast<size_t>(x) * channels);
  }
}

}  // namespace base::twin
