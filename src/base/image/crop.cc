/*
 * Cuts rectangles out of 8-bit images by checking the bounds, settling the destination buffer and
 * then copying row by row; the by-value and square forms both end in the two-image overload.
 */
#include "base/image/crop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/check_exception.h"
#include "base/image/image_operation.h"

namespace base {

void crop(const Image<unsigned char>& src, Image<unsigned char>& dst, int x, int y,
          int width, int height) {
  if (x < 0 || x > src.width()) throw std::runtime_error("x");
  if (y < 0 || y > src.height()) throw std::runtime_error("y");
  // The sum is taken in 64 bits because x + width can overflow int: x = 1 with width = 2147483647
  // must be rejected, not wrap negative and pass.
  if (width < 0 || int64_t{x} + width > src.width()) throw std::runtime_error("width");
  if (height < 0 || int64_t{y} + height > src.height()) throw std::runtime_error("height");

  if (&src == &dst) {
    // Cropping into the source: dst's re-creation would free the rows the
    // copy reads, and a reused buffer would overlap them.
    Image<unsigned char> out;
    // The recursion stops after one level, since out is a different object from src.
    crop(src, out, x, y, width, height);
    dst = std::move(out);
    return;
  }
  const int channels = src.channels();
  if (dst.width() != width || dst.height() != height || dst.channels() != channels ||
      dst.alignment() != std::max(src.alignment(), 1)) {
    dst.clear();
    dst = make_output_image(src, width, height, src.format());
  }
  const size_t row_bytes = static_cast<size_t>(width) * channels;
  // With zero width, this returns before any row pointer is formed; zero height simply skips the
  // loop.
  if (row_bytes == 0) return;
  // Rows are copied singly because the two strides can differ; bytes past row_bytes in dst are
  // left as they were.
  for (int i = 0; i < height; ++i) {
    std::memcpy(dst.data() + static_cast<size_t>(i) * dst.stride(),
                src.data() + static_cast<size_t>(y + i) * src.stride() +
                    static_cast<size_t>(x) * channels,
                row_bytes);
  }
}

Image<unsigned char> crop(const Image<unsigned char>& src, int x, int y, int width,
                          int height) {
  Image<unsigned char> dst;
  crop(src, dst, x, y, width, height);
  return dst;
}

Image<unsigned char> crop_square(const Image<unsigned char>& src) {
  BASE_CHECK(src.width() > 0);
  BASE_CHECK(src.height() > 0);
  if (src.width() == src.height()) return src;
  const int side = std::min(src.width(), src.height());
  // For a 7 x 4 source, side is 4 and x is 3 / 2 = 1, so columns 1 to 4 are kept, dropping one on
  // the left and two on the right.
  const int x = src.width() > src.height() ? (src.width() - src.height()) / 2 : 0;
  const int y = src.height() > src.width() ? (src.height() - src.width()) / 2 : 0;
  return crop(src, x, y, side, side);
}

}  // namespace base
