/*
 * Resizes 8-bit images by bilinear interpolation. Each destination pixel centre is mapped to a
 * source coordinate, clamped to the image, and the neighbours on both axes are blended by the
 * fractional parts. The entry points choose by channel count between the portable generic rows and
 * the body picked for the processor. The column tables hold the same mapping for groups of four or
 * eight destination columns, as offsets into a 16-column source window. Scales come from the whole
 * image sizes, never from a row range, so an output can be filled in separate bands.
 */
#include "base/image/bilinear.h"

#include <algorithm>
#include <cmath>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/bilinear_bodies.h"
#include "base/image/twin/binary16.h"
#include "base/logging.h"

namespace base {

// Maps pixel centres, hence the two halves: index 1 at scale 2 gives 1.5 * 2 - 0.5 = 2.5, so
// neighbours 2 and 3 with fraction 0.5. At the far edge the clamp makes both neighbours the last
// pixel with fraction 0, so nothing past the image is read.
BilinearSample bilinear_sample(int index, float scale, int extent) {
  float s = std::fma(static_cast<float>(index) + 0.5f, scale, -0.5f);
  s = std::min(s, static_cast<float>(extent - 1));
  s = std::max(s, 0.0f);
  BilinearSample sample;
  sample.i0 = static_cast<int>(std::floor(s));
  sample.i1 = std::min(sample.i0 + 1, extent - 1);
  sample.fraction = s - static_cast<float>(sample.i0);
  return sample;
}

// Needs a src_width of at least 16, or the window start becomes negative. The group count rounds
// up, so the last group may describe lanes beyond `width`; their coordinates are clamped like the
// others.
std::vector<BilinearColumn> bilinear_columns(int src_width, int width) {
  const float xscale = static_cast<float>(src_width) / static_cast<float>(width);
  std::vector<BilinearColumn> table(static_cast<size_t>((width + 3) / 4));
  for (int h = 0; h < width; h += 4) {
    BilinearColumn& group = table[static_cast<size_t>(h / 4)];
    const float c = std::fma(xscale, static_cast<float>(h) + 0.5f, -0.5f);
    int x0[4];
    for (int k = 0; k < 4; ++k) {
      float x = static_cast<float>(k) * xscale + c;
      x = std::min(x, static_cast<float>(src_width - 1));
      x = std::max(x, 0.0f);
      // Truncation equals floor here because x was clamped to 0 or more.
      x0[k] = static_cast<int>(x);
      group.fraction[k] = x - static_cast<float>(x0[k]);
    }
    // Near the right edge the window is pulled back to stay inside the row: with 20 source columns
    // and x0[0] = 10 it starts at 4, and the first offset is 6.
    group.start = x0[0] + 16 > src_width ? src_width - 16 : x0[0];
    for (int k = 0; k < 4; ++k) {
      const int offset = x0[k] - group.start;
      // A right neighbour past the window would read as 0.
      if (offset > 15 || (offset == 15 && x0[k] + 1 < src_width)) group.portable = true;
      // The cap keeps the stored offset inside the window even for a group flagged portable, whose
      // true offset may be larger.
      group.offset[k] = static_cast<uint8_t>(std::min(offset, 15));
    }
  }
  return table;
}

// Works like bilinear_columns with eight lanes per group and fractions rounded to binary16. At
// scale 2 the first group has offsets 0, 2, up to 14, so the last right neighbour is 15 and still
// fits; at scale 2.5 the last offset is 18 and the group becomes portable.
std::vector<BilinearColumnHalf> bilinear_columns_half(int src_width, int width) {
  const float xscale = static_cast<float>(src_width) / static_cast<float>(width);
  std::vector<BilinearColumnHalf> table(static_cast<size_t>((width + 7) / 8));
  for (int h = 0; h < width; h += 8) {
    BilinearColumnHalf& group = table[static_cast<size_t>(h / 8)];
    // Each half of the group has its own base coordinate, giving the same arithmetic as two
    // consecutive groups of bilinear_columns.
    const float c[2] = {std::fma(xscale, static_cast<float>(h) + 0.5f, -0.5f),
                        std::fma(xscale, static_cast<float>(h) + 4.5f, -0.5f)};
    int x0[8];
    for (int k = 0; k < 8; ++k) {
      float x = static_cast<float>(k % 4) * xscale + c[k / 4];
      x = std::min(x, static_cast<float>(src_width - 1));
      x = std::max(x, 0.0f);
      x0[k] = static_cast<int>(x);
      group.fraction[k] = twin::to_binary16(x - static_cast<float>(x0[k]));
    }
    group.start = x0[0] + 16 > src_width ? src_width - 16 : x0[0];
    for (int k = 0; k < 8; ++k) {
      const int offset = x0[k] - group.start;
      // A lane past the window, or a right neighbour past it, would read 0.
      if (offset > 15 || (offset == 15 && x0[k] + 1 < src_width)) group.portable = true;
      group.offset[k] = static_cast<uint8_t>(std::min(offset, 15));
    }
  }
  return table;
}

// Under 16 source columns no full window exists. The halving is integer division, so 33 columns
// down to 16 are not declined.
bool bilinear_fast_declines(const Image<unsigned char>& src,
                            const Image<unsigned char>& dst) {
  return src.width() < 16 || dst.width() < src.width() / 2;
}

// Multiplying the output size rules out odd sources: 101 to 50 fails, 100 to 50 passes. Both
// strides must meet their alignment as well.
bool bilinear_exact_half(const Image<unsigned char>& src, const Image<unsigned char>& dst) {
  return dst.width() * 2 == src.width() && dst.height() * 2 == src.height() &&
         dst.stride() % 16 == 0 && src.stride() % 32 == 0;
}

namespace generic {

// Blends along x in both rows, then along y: 10 and 20 above, 30 and 40 below, with fx 0.5 and fy
// 0.25, give 15 and 35, then 20. `out` must have room for one value per source channel.
void bilinear_pixel(const Image<unsigned char>& src, const BilinearSample& row,
                    const BilinearSample& column, uint8_t* out) {
  const int channels = src.channels();
  const uint8_t* r0 = src.data() + static_cast<size_t>(row.i0) * src.stride();
  const uint8_t* r1 = src.data() + static_cast<size_t>(row.i1) * src.stride();
  const float fx = column.fraction;
  const float fy = row.fraction;
  const size_t a = static_cast<size_t>(column.i0) * channels;
  const size_t b = static_cast<size_t>(column.i1) * channels;
  for (int c = 0; c < channels; ++c) {
    const float top = std::fma(1.0f - fx, static_cast<float>(r0[a + c]),
                               fx * static_cast<float>(r0[b + c]));
    const float bottom = std::fma(1.0f - fx, static_cast<float>(r1[a + c]),
                                  fx * static_cast<float>(r1[b + c]));
    float v = std::fma(1.0f - fy, top, fy * bottom);
    // The clamp comes before the cast, which would wrap an out-of-range value; lround takes halves
    // away from zero.
    v = std::max(std::min(v, 255.0f), 0.0f);
    out[c] = static_cast<uint8_t>(std::lround(v));
  }
}

void bilinear_rows(const Image<unsigned char>& src, Image<unsigned char>& dst,
                   RowRange rows) {
  if (dst.width() <= 0 || src.width() <= 0 || src.height() <= 0) return;
  const float xscale = static_cast<float>(src.width()) / static_cast<float>(dst.width());
  const float yscale = static_cast<float>(src.height()) / static_cast<float>(dst.height());
  const int channels = src.channels();
  // Column samples are the same for every row, so they are computed once per call.
  std::vector<BilinearSample> columns(static_cast<size_t>(dst.width()));
  for (int x = 0; x < dst.width(); ++x)
    columns[static_cast<size_t>(x)] = bilinear_sample(x, xscale, src.width());
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    const BilinearSample row = bilinear_sample(y, yscale, src.height());
    uint8_t* out = dst.data() + static_cast<size_t>(y) * dst.stride();
    for (int x = 0; x < dst.width(); ++x, out += channels)
      bilinear_pixel(src, row, columns[static_cast<size_t>(x)], out);
  }
}

}  // namespace generic

// On 64-bit Arm the half-precision body is taken only after a run-time check, as not every such
// processor has those instructions; other targets use the twin body.
BilinearBody bilinear_body() {
#if defined(__aarch64__)
  if (has_armv8_fp16()) return {neonfp16::bilinear_rows, "neonfp16"};
  return {neon::bilinear_rows, "neon"};
#else
  return {twin::bilinear_rows, "twin"};
#endif
}

namespace {

// Only logs; the resize still goes ahead. Integer halves mean that 101 to 50 gives no warning.
void warn_if_over_halved(const Image<unsigned char>& src, int width, int height,
                         const char* text) {
  if (width < src.width() / 2 || height < src.height() / 2) LOG(WARNING) << text;
}

bool fast_channels(const Image<unsigned char>& src) {
  return src.channels() == 1 || src.channels() == 4;
}

void fast_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows) {
  bilinear_body().bilinear_rows(src, dst, rows);
}

}  // namespace

// An unchanged size returns the source before any warning or allocation. One and four channels
// take the processor's body, other counts the generic rows.
Image<unsigned char> bilinear(const Image<unsigned char>& src, int width, int height) {
  if (width == src.width() && height == src.height()) return src;
  warn_if_over_halved(src, width, height,
                      "bilinear() behavior is undefined when downsampling with factor > 2");
  Image<unsigned char> dst = make_output_image(src, width, height, src.format());
  if (fast_channels(src))
    fast_rows(src, dst, RowRange{0, height});
  else
    generic::bilinear_rows(src, dst, RowRange{0, height});
  return dst;
}

// Fills only `rows` of an output the caller has already sized. The range and channel checks run
// before any pixel is written. Here just single-channel images take the fast path; four channels
// go through the generic rows, unlike in the allocating overload.
void bilinear(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows) {
  check_row_range(dst, rows);
  BASE_CHECK(dst.channels() == src.channels());
  warn_if_over_halved(src, dst.width(), dst.height(),
                      "bilinear behavior is undefined when downsampling with factor > 2");
  if (src.channels() == 1)
    fast_rows(src, dst, rows);
  else
    generic::bilinear_rows(src, dst, rows);
}

Image<unsigned char> bilinear_tbb(const Image<unsigned char>& src, int width, int height) {
  if (width == src.width() && height == src.height()) return src;
  Image<unsigned char> dst = make_output_image(src, width, height, src.format());
  // Every band writes into the one image allocated above and goes through the row-range overload,
  // so that overload's checks, warning and choice of path apply to each band.
  parallel_rows(height, 16, [&](RowRange rows) { bilinear(src, dst, rows); });
  return dst;
}

}  // namespace base
