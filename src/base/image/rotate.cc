/*
 * Rotates 8-bit images about their centre and crops the result to an upright rectangle of the
 * source's proportions. The public forms treat angle 0 as a plain copy and otherwise pass a row
 * kernel to rotate_serial or rotate_parallel. Those divert in-place calls through a temporary, let
 * shape() size the destination, and run the kernel over all rows at once or over ranges of rows.
 * The kernel is either the portable one or a choice by format. For each destination pixel the
 * portable kernel looks up a source position and blends the four pixels around it.
 */
#include "base/image/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/rotate_bodies.h"
#include "base/runtime.h"

namespace base {

// The build target decides between the NEON bodies and the twin one; on aarch64 the choice between
// the two NEON bodies is made at run time.
RotateBody rotate_body() {
#if defined(__aarch64__)
  if (has_armv8_fp16()) return {neonfp16::rotate_rows, "neonfp16"};
  return {neon::rotate_rows, "neon"};
#else
  return {twin::rotate_rows, "twin"};
#endif
}

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;

// Gives the crop size, src's channels and alignment to dst, re-creating it
// unless it has them already.
void shape(const Image<unsigned char>& src, Image<unsigned char>& dst, float angle) {
  const auto [width, height] = rotated_crop_size(src.width(), src.height(), angle);
  // A source alignment of 0 counts as 1, both in the comparison and in rotated_through_copy.
  const int alignment = std::max(src.alignment(), 1);
  if (dst.width() == width && dst.height() == height &&
      dst.channels() == format_channels(src.format()) && dst.alignment() == alignment)
    return;
  dst.clear();
  dst = make_output_image(src, width, height, src.format());
}

using Kernel = void (*)(const Image<unsigned char>&, Image<unsigned char>&, RowRange, float,
                        float);

// The instruction-set body for RGBA, the portable rule for the rest.
void rows_by_format(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                    float c, float s) {
  if (src.format() == kImageFormatRGBA)
    rotate_body().rotate_rows(src, dst, rows, c, s);
  else
    generic::rotate_rows(src, dst, rows, c, s);
}

// Declared early because rotated_through_copy calls both and both call it. The recursion ends
// after one level, since the temporary is never the source.
void rotate_serial(const Image<unsigned char>& src, Image<unsigned char>& dst, float angle,
                   Kernel kernel);
void rotate_parallel(const Image<unsigned char>& src, Image<unsigned char>& dst,
                     float angle, Kernel kernel);

// Rotating an image into itself: the kernels read src while writing dst,
// and shape() would clear src first, so the rotation goes to a temporary
// that then replaces the image.
bool rotated_through_copy(const Image<unsigned char>& src, Image<unsigned char>& dst,
                          float angle, bool parallel, Kernel kernel) {
  if (&src != &dst) return false;
  Image<unsigned char> out(0, 0, src.format(), std::max(src.alignment(), 1));
  if (parallel)
    rotate_parallel(src, out, angle, kernel);
  else
    rotate_serial(src, out, angle, kernel);
  // Replaces the image only after the kernel has finished, because src is this same object.
  dst = std::move(out);
  return true;
}

void rotate_serial(const Image<unsigned char>& src, Image<unsigned char>& dst, float angle,
                   Kernel kernel) {
  if (rotated_through_copy(src, dst, angle, false, kernel)) return;
  shape(src, dst, angle);
  const float theta = angle * kRadiansPerDegree;
  kernel(src, dst, RowRange{0, dst.height()}, std::cos(theta), std::sin(theta));
}

void rotate_parallel(const Image<unsigned char>& src, Image<unsigned char>& dst,
                     float angle, Kernel kernel) {
  if (rotated_through_copy(src, dst, angle, true, kernel)) return;
  shape(src, dst, angle);
  const float theta = angle * kRadiansPerDegree;
  const float c = std::cos(theta), s = std::sin(theta);
  if (dst.height() == 0) return;
  // rotate_pixel works from the absolute row number, so the way rows are split does not change the
  // portable result. The lambda holds c, s and the images by reference and relies on parallel_rows
  // returning after the last range.
  parallel_rows(dst.height(), grain_size(dst.height(), 1),
                [&](RowRange rows) { kernel(src, dst, rows, c, s); });
}

// A new image: a copy at angle 0, otherwise an empty destination (alignment
// 256, no buffer) that the two-image form re-creates.
Image<unsigned char> rotate_new(const Image<unsigned char>& src, float angle,
                                void (*two_image)(const Image<unsigned char>&,
                                                  Image<unsigned char>&, float, Kernel),
                                Kernel kernel) {
  if (angle == 0.0f) return src;
  Image<unsigned char> dst(0, 0, src.format(), 256);
  two_image(src, dst, angle, kernel);
  return dst;
}

}  // namespace

std::pair<int, int> rotated_crop_size(int width, int height, float angle) {
  // A NaN or infinite angle would reach the int conversions below.
  BASE_CHECK(std::isfinite(angle));
  // Also keeps the division w / h below away from a zero height.
  if (width <= 0 || height <= 0) return {0, 0};
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  const float a = w / h;
  const float phi = std::fabs(angle) * kRadiansPerDegree;
  // Beyond 90 degrees the picture's outline is that of 180 - angle; the
  // magnitudes keep the denominators positive there.
  const float sin_phi = std::fabs(std::sin(phi)), cos_phi = std::fabs(std::cos(phi));
  // Picks the height at which the crop, turned by the angle, just spans the source's shorter side.
  // For 400 x 200 at 30 degrees, a is 2 and the height is 200 / (2 * 0.5 + 0.866) = 107.18, so the
  // width is 214.36 and the result 214 x 106.
  const float crop_h = w > h ? h / std::fma(a, sin_phi, cos_phi) : w / std::fma(a, cos_phi, sin_phi);
  int out_w = static_cast<int>(a * crop_h);
  int out_h = static_cast<int>(crop_h);
  // Rounds down to even sizes, so the halves rotate_pixel takes of the destination are exact. A
  // side below 2 becomes 0 and the result is empty.
  out_w -= out_w % 2;
  out_h -= out_h % 2;
  return {out_w, out_h};
}

void rotate(const Image<unsigned char>& src, Image<unsigned char>& dst, float angle) {
  // Skips the crop and the rounding to even, so a 401 x 301 image keeps its size here, unlike at
  // other angles.
  if (angle == 0.0f) {
    dst = src;
    return;
  }
  rotate_serial(src, dst, angle, rows_by_format);
}

Image<unsigned char> rotate(const Image<unsigned char>& src, float angle) {
  return rotate_new(src, angle, rotate_serial, rows_by_format);
}

Image<unsigned char> rotate_reference(const Image<unsigned char>& src, float angle) {
  return rotate_new(src, angle, rotate_serial, generic::rotate_rows);
}

void rotate_tbb(Image<unsigned char>& src, Image<unsigned char>& dst, float angle) {
  if (angle == 0.0f) {
    dst = src;
    return;
  }
  rotate_parallel(src, dst, angle, rows_by_format);
}

Image<unsigned char> rotate_tbb(const Image<unsigned char>& src, float angle) {
  return rotate_new(src, angle, rotate_parallel, rows_by_format);
}

Image<unsigned char> rotate_tbb_reference(Image<unsigned char>& src, float angle) {
  return rotate_new(src, angle, rotate_parallel, generic::rotate_rows);
}

void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta) {
  check_row_range(dst, rows);
  // The portable kernel steps through dst by src's channel count, so a mismatch would misplace
  // pixels. Unlike rotate, this function does not size dst; the caller does that first.
  BASE_CHECK(dst.channels() == src.channels());
  rows_by_format(src, dst, rows, cos_theta, sin_theta);
}

namespace generic {

void rotate_pixel(const Image<unsigned char>& src, const Image<unsigned char>& dst, int i,
                  int j, float cos_theta, float sin_theta, uint8_t* pixel) {
  const int sw = src.width(), sh = src.height(), channels = src.channels();
  const int half_dw = dst.width() / 2, half_dh = dst.height() / 2;
  const float half_sw = static_cast<float>(sw / 2), half_sh = static_cast<float>(sh / 2);
  const float u = static_cast<float>(i - half_dh);
  const float su = sin_theta * u, cu = cos_theta * u;
  // Maps backwards, from destination to source, around both centres. With a 400 x 200 source, a
  // 214 x 106 destination and 30 degrees, row 53 and column 107 give (200, 100), and column 117
  // gives about (208.66, 95).
  const float sx = std::fma(static_cast<float>(j - half_dw), cos_theta, su) + half_sw;
  const float sy = std::fma(static_cast<float>(half_dw - j), sin_theta, cu) + half_sh;
  // The conversion cuts towards zero, so an sx between -1 and 0 still gives column 0, with a
  // negative fx. Positions further out return below and leave the pixel as it was.
  const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
  if (x0 < 0 || x0 >= sw || y0 < 0 || y0 >= sh) return;
  const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
  // In the last column or row the neighbour is the pixel itself, which keeps the reads inside the
  // source.
  const int x1 = x0 + 1 == sw ? x0 : x0 + 1;
  const int y1 = y0 + 1 == sh ? y0 : y0 + 1;
  const uint8_t* r0 = src.data() + static_cast<size_t>(y0) * src.stride();
  const uint8_t* r1 = src.data() + static_cast<size_t>(y1) * src.stride();
  const uint8_t* p00 = r0 + static_cast<size_t>(x0) * channels;
  const uint8_t* p01 = r0 + static_cast<size_t>(x1) * channels;
  const uint8_t* p10 = r1 + static_cast<size_t>(x0) * channels;
  const uint8_t* p11 = r1 + static_cast<size_t>(x1) * channels;
  for (int c = 0; c < channels; ++c) {
    float v = (1.0f - fy) * ((1.0f - fx) * p00[c] + fx * p01[c]) +
              fy * ((1.0f - fx) * p10[c] + fx * p11[c]);
    // Needed for the negative fractions: with fx = -0.4, fy = 0 and neighbours 255 and 0, the
    // blend is 1.4 * 255 = 357, outside what uint8_t can hold.
    v = std::min(std::max(v, 0.0f), 255.0f);
    pixel[c] = static_cast<uint8_t>(v);
  }
}

void rotate_rows(const Image<unsigned char>& src, Image<unsigned char>& dst, RowRange rows,
                 float cos_theta, float sin_theta) {
  if (rows.count <= 0 || dst.width() <= 0 || src.channels() <= 0) return;
  for (int i = rows.first; i < rows.first + rows.count; ++i) {
    uint8_t* out = dst.data() + static_cast<size_t>(i) * dst.stride();
    for (int j = 0; j < dst.width(); ++j)
      rotate_pixel(src, dst, i, j, cos_theta, sin_theta,
                   out + static_cast<size_t>(j) * src.channels());
  }
}

}  // namespace generic

}  // namespace base
