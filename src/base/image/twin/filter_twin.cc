/*
 * Applies a 4 by 5 colour matrix in place to the RGBA pixels of a row range. Whole groups of eight
 * pixels are computed here with fused multiply-adds, and the remaining pixels of a row go to
 * generic::filter_pixel.
 */
#include <cmath>
#include <cstdint>

#include "base/check_exception.h"
#include "base/image/filter_bodies.h"

namespace base::twin {

void filter(Image<unsigned char>& image, const FilterMatrix& m, RowRange rows) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  // The fifth entry of each matrix row is an offset in units of full scale: 0.5 adds 127.5.
  const float constant[4] = {255.0f * m[4], 255.0f * m[9], 255.0f * m[14], 255.0f * m[19]};
  // A width of 13 gives 8 pixels to the first loop and 5 to the tail loop.
  const int whole = image.width() / 8 * 8;
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    int x = 0;
    for (; x < whole; ++x, p += 4) {
      const float in[4] = {float(p[0]), float(p[1]), float(p[2]), float(p[3])};
      uint8_t out[4];
      for (int k = 0; k < 4; ++k) {
        float acc = constant[k];
        for (int i = 0; i < 4; ++i) acc = std::fma(in[i], m[5 * k + i], acc);
        // Truncation, then narrowing with saturation: out-of-range sums
        // clamp, not-a-number gives 0.
        out[k] = std::isnan(acc)
                     ? 0
                     : static_cast<uint8_t>(std::fmin(std::fmax(acc, 0.0f), 255.0f));
      }
      for (int k = 0; k < 4; ++k) p[k] = out[k];
    }
    for (; x < image.width(); ++x, p += 4) generic::filter_pixel(p, m);
  }
}

}  // namespace base::twin
