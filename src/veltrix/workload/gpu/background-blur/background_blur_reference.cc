/*
 * Computes on the CPU the picture expected from the background blur. photo_background_mask() runs
 * the network on a resized photograph and turns its scores into a mask through background_mask();
 * blur_background() then uses that mask as the alpha of a blurred copy laid over the photograph.
 * The mask must have the photograph's size, which photo_background_mask() ensures by scaling it
 * back.
 */
#include "veltrix/workload/gpu/background-blur/background_blur_reference.h"

#include "base/image/bilinear.h"
#include "base/image/composite.h"
#include "base/image/convert.h"
#include "base/image/convolve.h"
#include "base/image/image_format.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/tensor.h"

namespace veltrix {

namespace {
constexpr int kAlignment = 256;
}  // namespace

base::Image<unsigned char> background_mask(const ml::Tensor& scores) {
  const std::vector<int>& tensor_shape = scores.shape();
  VELTRIX_CHECK(tensor_shape.size() == 4);
  VELTRIX_CHECK(tensor_shape[0] == 1);
  const int height = tensor_shape[1], width = tensor_shape[2], classes = tensor_shape[3];
  base::Image<unsigned char> mask(width, height, base::kImageFormatGrayscale, kAlignment);
  const float* data = scores.data<float>();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Scores are interleaved by class: with width 4 and 3 classes, pixel (2, 1) starts at (1 * 4
      // + 2) * 3 = 18.
      const float* s = data + (static_cast<size_t>(y) * width + x) * classes;
      int best = 0;
      for (int c = 1; c < classes; ++c)
        if (s[c] > s[best]) best = c;
      mask.data()[static_cast<size_t>(y) * mask.stride() + x] = best == 0 ? 255 : 0;
    }
  return mask;
}

base::Image<unsigned char> photo_background_mask(ml::Network& network,
                                                 ml::Interpreter& interpreter,
                                                 const base::Image<unsigned char>& photo) {
  const std::vector<int>& input_shape = network.input(0, 0)->shape();
  VELTRIX_CHECK(input_shape.size() == 4);
  const base::Image<unsigned char> small =
      base::bilinear(base::convert_rgb(photo), input_shape[2], input_shape[1]);
  // Overwrites the network's own input tensor, so the interpreter must have been built over this
  // same network.
  ml::import_image(small, network.input(0, 0), 0, 0, 0, false, -1.0f, 1.0f);
  interpreter.run(nullptr);
  // Scaling up the 0 and 255 samples yields values in between along the edges, which blend
  // photograph and blur there.
  return base::bilinear(background_mask(*network.output(0, 0)), photo.width(), photo.height());
}

base::Image<unsigned char> blur_background(const base::Image<unsigned char>& photo,
                                           const base::Image<unsigned char>& alpha,
                                           const std::vector<float>& weights) {
  base::Image<unsigned char> blurred = base::convolve_separable(
      photo, weights.data(), static_cast<int>(weights.size()), 1.0f);
  const int channels = blurred.channels();
  const int width = blurred.width();
  const int height = blurred.height();
  VELTRIX_CHECK(channels == 4);
  VELTRIX_CHECK(alpha.width() == width);
  VELTRIX_CHECK(alpha.height() == height);
  VELTRIX_CHECK(alpha.channels() == 1);
  for (int y = 0; y < height; ++y) {
    unsigned char* row = blurred.data() + static_cast<size_t>(y) * blurred.stride();
    const unsigned char* a = alpha.data() + static_cast<size_t>(y) * alpha.stride();
    // Replaces only the fourth byte of each RGBA pixel; the blurred colours stay.
    for (int x = 0; x < width; ++x) row[4 * x + 3] = a[x];
  }
  base::Image<unsigned char> result(photo);
  base::composite(result, blurred, nullptr, 0, 0);
  return result;
}

}  // namespace veltrix
