/*
 * Visits a square window per keypoint, accumulates three gradient products in float and overwrites
 * the response in place; the keypoints' other fields, order and count stay as they are.
 * Coordinates belong to the unbordered image and border is added only when a pixel is addressed,
 * so windows near the edge can read mirrored pixels.
 */
#include "veltrix/sfm/harris_response.h"

#include <cmath>

#include "veltrix/check_exception.h"

namespace veltrix::sfm {

using base::kImageFormatGrayscale;

void harris_response(const base::Image<unsigned char>& image, std::vector<KeyPoint>& keypoints,
                     int border, int block_size) {
  VELTRIX_CHECK(image.format() == kImageFormatGrayscale);
  VELTRIX_CHECK(border >= (block_size / 2.0f));
  if (block_size == 0) {
    for (KeyPoint& keypoint : keypoints) keypoint.response = 0.0f;
    return;
  }
  const int stride = image.stride();
  const unsigned char* data = image.data();
  const float half = block_size / 2.0f;
  for (KeyPoint& keypoint : keypoints) {
    // Rounding the corner keeps an odd window centred: x = 10 with block size 7 gives round(6.5) =
    // 7, so columns 7 to 13 are summed.
    const int x0 = static_cast<int>(std::round(keypoint.x - half));
    const int y0 = static_cast<int>(std::round(keypoint.y - half));
    float sxx = 0.0f;
    float syy = 0.0f;
    float sxy = 0.0f;
    for (int dy = 0; dy < block_size; ++dy) {
      for (int dx = 0; dx < block_size; ++dx) {
        const int x = x0 + dx;
        const int y = y0 + dy;
        VELTRIX_CHECK(x >= 0 && y >= 0);
        const unsigned char* p = data + static_cast<ptrdiff_t>(y + border) * stride + (x + border);
        const int tl = p[-stride - 1], t = p[-stride], tr = p[-stride + 1];
        const int l = p[-1], r = p[1];
        const int bl = p[stride - 1], b = p[stride], br = p[stride + 1];
        const int gx = (tl + l + bl) - (tr + r + br);
        const int gy = (tl + t + tr) - (bl + b + br);
        sxx += static_cast<float>(gx * gx);
        syy += static_cast<float>(gy * gy);
        sxy += static_cast<float>(gx * gy);
      }
    }
    const float trace = sxx + syy;
    // Before scaling, sxx = syy = S with sxy = 0 gives 0.84 S^2, while syy = sxy = 0 leaves -0.04
    // sxx^2.
    keypoint.response = (sxx * syy - sxy * sxy - 0.04f * trace * trace) * 1e-8f;
  }
}

}  // namespace veltrix::sfm
