/*
 * Builds colour matrices and applies them to RGBA pixels in place. The builders start from a
 * matrix that passes alpha through and then fill in the colour rows. The whole-image entry points
 * check the format, then run either the fixed portable body or the one filter_body picks for the
 * processor. Each output pixel depends on its own input alone, so rows can be split among workers.
 */
#include "base/image/filter.h"

#include <cmath>
#include <cstdint>

#include "base/check_exception.h"
#include "base/cpu_features.h"
#include "base/image/filter_bodies.h"
#include "base/runtime.h"

namespace base {

namespace {

// Rows 0..3 zero except alpha passing through; row 4 (0, 0, 0, 0, 1).
FilterMatrix base_matrix() {
  // Entry (row, column) sits at 5 * row + column: 18 is alpha from alpha, 24 the corner of the
  // unused last row.
  FilterMatrix m{};
  m[18] = 1.0f;
  m[24] = 1.0f;
  return m;
}

// Sets rows 0..2, columns 0..2 to base + slope * x, one fused step each.
FilterMatrix linear_matrix(const float base[9], const float slope[9], float x) {
  // Columns 3 and 4 keep their zeros, so colour takes nothing from alpha and has no offset.
  // Example: saturate at x = 1 gives row 0 as 0.213 + 0.787 = 1, then 0.715 - 0.715 = 0 and 0.072
  // - 0.072 = 0.
  FilterMatrix m = base_matrix();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[5 * r + c] = std::fma(slope[3 * r + c], x, base[3 * r + c]);
  return m;
}

}  // namespace

FilterMatrix brightness_matrix(float amount) {
  FilterMatrix m = base_matrix();
  m[0] = m[6] = m[12] = amount;
  return m;
}

FilterMatrix contrast_matrix(float amount) {
  FilterMatrix m = brightness_matrix(amount);
  // The offset is in units of 255. Amount 0 gives 0.5, so 127.5, truncated to 127; amount 2 gives
  // -0.5, so input 200 becomes 400 - 127.5 = 272.5 and is clamped to 255.
  m[4] = m[9] = m[14] = std::fma(-0.5f, amount, 0.5f);
  return m;
}

FilterMatrix saturate_matrix(float amount) {
  static const float base[9] = {0.213f, 0.715f, 0.072f, 0.213f, 0.715f,
                                0.072f, 0.213f, 0.715f, 0.072f};
  static const float slope[9] = {0.787f,  -0.715f, -0.072f, -0.213f, 0.285f,
                                 -0.072f, -0.213f, -0.715f, 0.928f};
  return linear_matrix(base, slope, amount);
}

FilterMatrix sepia_matrix(float amount) {
  static const float base[9] = {0.393f, 0.769f, 0.189f, 0.349f, 0.686f,
                                0.168f, 0.272f, 0.534f, 0.131f};
  static const float slope[9] = {0.607f,  -0.769f, -0.189f, -0.349f, 0.314f,
                                 -0.168f, -0.272f, -0.534f, 0.869f};
  // The tables run from full sepia at x = 0 to the identity at x = 1, hence the reversed amount.
  return linear_matrix(base, slope, 1.0f - amount);
}

FilterMatrix hue_rotate_matrix(float degrees) {
  static const float base[9] = {0.213f, 0.715f, 0.072f, 0.213f, 0.715f,
                                0.072f, 0.213f, 0.715f, 0.072f};
  static const float cosine[9] = {0.787f,  -0.715f, -0.072f, -0.213f, 0.285f,
                                  -0.072f, -0.213f, -0.715f, 0.928f};
  // Each row's sine terms sum to zero, so grey stays grey at every angle.
  static const float sine[9] = {-0.213f, -0.715f, 0.928f, 0.143f, 0.140f,
                                -0.283f, -0.787f, 0.715f, 0.072f};
  const float radians = (degrees * 3.1415927f) / 180.0f;
  const float s = std::sin(radians);
  const float c = std::cos(radians);
  FilterMatrix m = base_matrix();
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      const int i = 3 * r + k;
      // At 0 degrees the sine term vanishes and base + cosine is the identity, as in
      // saturate_matrix at 1.
      m[5 * r + k] = std::fma(sine[i], s, std::fma(cosine[i], c, base[i]));
    }
  return m;
}

namespace generic {

void filter_pixel(uint8_t* p, const FilterMatrix& m) {
  const float in[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
  uint8_t out[4];
  for (int k = 0; k < 4; ++k) {
    float acc = 0.0f;
    for (int i = 0; i < 4; ++i) acc = std::fma(in[i], m[5 * k + i], acc);
    acc = std::fma(255.0f, m[5 * k + 4], acc);
    // Minimum-number first: a not-a-number sum gives 255.
    acc = std::fmax(std::fmin(acc, 255.0f), 0.0f);
    // The clamp has to come first, because converting a float outside the range of uint8_t is
    // undefined.
    out[k] = static_cast<uint8_t>(acc);
  }
  for (int k = 0; k < 4; ++k) p[k] = out[k];
}

void filter(Image<unsigned char>& image, const FilterMatrix& m, RowRange rows) {
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < image.width(); ++x, p += 4) filter_pixel(p, m);
  }
}

}  // namespace generic

void filter(Image<unsigned char>& image, const FilterMatrix& matrix) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  generic::filter(image, matrix, RowRange{0, image.height()});
}

FilterBody filter_body() {
#if defined(__aarch64__)
  // The test is made at run time, since the half-precision body may run only on processors that
  // have it; the plain body is the fallback.
  if (has_armv8_fp16()) return {neonfp16::filter, "neonfp16"};
  return {neon::filter, "neon"};
#elif defined(__x86_64__)
  return {avx2::filter, "avx2"};
#else
  return {twin::filter, "twin"};
#endif
}

void filter_rows(Image<unsigned char>& image, const FilterMatrix& matrix, RowRange rows) {
  filter_body().filter(image, matrix, rows);
}

void filter_fast(Image<unsigned char>& image, const FilterMatrix& matrix) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  filter_rows(image, matrix, RowRange{0, image.height()});
}

void filter_tbb(Image<unsigned char>& image, const FilterMatrix& matrix) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  const int height = image.height();
  if (height <= 0) return;
  // The body is looked up again for each chunk through filter_rows. The chunks can share the image
  // and matrix without locks, as no pixel reads another one.
  parallel_rows(height, grain_size(height, 1),
                [&](RowRange rows) { filter_rows(image, matrix, rows); });
}

}  // namespace base
