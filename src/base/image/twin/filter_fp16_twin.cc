#include <algorithm>
#include <cstdint>

#include "base/check_exception.h"
#include "base/image/filter_bodies.h"
#include "base/image/twin/binary16.h"

namespace base::twin {

void filter_fp16(Image<unsigned char>& image, const FilterMatrix& m, RowRange rows) {
  BASE_CHECK(image.format() == kImageFormatRGBA);
  float weight[4][4], constant[4];
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 4; ++i) weight[k][i] = to_binary16(m[5 * k + i]);
    constant[k] = to_binary16(static_cast<double>(to_binary16(m[5 * k + 4])) * 255.0);
  }
  // Whole groups of 8 while they fit the stride (padding included), else
  // only the pixels that lie wholly inside it.
  const int groups = (image.width() + 7) / 8 * 8;
  const int pixels = std::min(groups, image.stride() / 4);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    uint8_t* p = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < pixels; ++x, p += 4) {
      uint8_t out[4];
      for (int k = 0; k < 4; ++k) {
        float acc = constant[k];
        for (int i = 0; i < 4; ++i) acc = binary16_fma(p[i], weight[k][i], acc);
        // Truncation to unsigned (negative and not-a-number give 0), then
        // narrowing with saturation: out-of-range sums clamp.
        out[k] = !(acc > 0.0f) ? 0 : acc >= 255.0f ? 255 : static_cast<uint8_t>(acc);
      }
      for (int k = 0; k < 4; ++k) p[k] = out[k];
    }
  }
}

}  // namespace base::twin
