/*
 * Computes on the CPU the picture that a list of photo filter operations should give. A copy of
 * the photograph is passed through the operations in order, each working on the result of the one
 * before, so reordering the list can change the outcome. The motion blur weights, colour parsing
 * and filter matrices come from the same helpers as the GPU techniques, which keeps the parameters
 * of both sides equal; the pixel work is done by the base image functions and the two box blurs
 * here.
 */
#include "veltrix/workload/gpu/photo-filter/photo_filter_reference.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/image/blend.h"
#include "base/image/composite.h"
#include "base/image/convolve.h"
#include "base/image/filter.h"
#include "base/image/gaussian_blur.h"
#include "base/image/histogram.h"
#include "base/image/image_format.h"
#include "veltrix/workload/gpu/photo-filter/blend.h"
#include "veltrix/workload/gpu/photo-filter/composite.h"
#include "veltrix/workload/gpu/photo-filter/convolution_1d.h"
#include "veltrix/workload/gpu/photo-filter/convolution_2d.h"
#include "veltrix/workload/gpu/photo-filter/manual_normalization.h"
#include "veltrix/workload/gpu/photo-filter/pixel_filter.h"

namespace veltrix {

namespace {

using Image = base::Image<unsigned char>;
constexpr int kChannels = 4;
constexpr int kRowAlignment = 256;

// Clamping comes first because converting an out-of-range float to an integer type is undefined.
// The conversion then drops the fraction: 127.9 becomes 127.
uint8_t to_byte(float sum) { return static_cast<uint8_t>(std::clamp(sum, 0.0f, 255.0f)); }

// Changes `image` in place. `parameters` may be a "blend" operation itself or an entry of a named
// look, as both carry "mode", "color-mode" and "color".
void blend_with(Image& image, const json::Value& parameters) {
  const base::BlendMode mode = blend_mode_from_name(parameters["mode"].get<std::string>());
  const base::BlendColorMode color_mode =
      blend_color_mode_from_name(parameters["color-mode"].get<std::string>());
  base::blend(image, parse_rgba_color(parameters["color"]), mode, color_mode);
}

}  // namespace

// Averages dim neighbouring pixels along each row, in place. An even dim fails the check inside
// motion_blur_kernel_1d before any pixel is touched.
void box_blur_horizontal(Image& image, uint64_t dim) {
  const std::vector<float> k = motion_blur_kernel_1d(dim);
  const int half = static_cast<int>(dim / 2);
  const int w = image.width();
  // The row padded by half pixels on each side, edges repeated.
  std::vector<float> padded(static_cast<size_t>(w + 2 * half) * kChannels);
  for (int y = 0; y < image.height(); ++y) {
    uint8_t* row = image.data() + static_cast<size_t>(y) * image.stride();
    // For dim 5, half is 2 and x runs from -2 to w + 1; the clamp maps -2 and -1 to pixel 0, and w
    // and w + 1 to pixel w - 1.
    for (int x = -half; x < w + half; ++x) {
      const uint8_t* p = row + static_cast<size_t>(std::clamp(x, 0, w - 1)) * kChannels;
      for (int c = 0; c < kChannels; ++c)
        padded[static_cast<size_t>(x + half) * kChannels + c] = p[c];
    }
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < kChannels; ++c) {
        float sum = 0.0f;
        // Padded index x + j stands for picture column x + j - half, so the window is centred on
        // x. Reading from the padded copy also keeps pixels already written to the row out of
        // later sums.
        for (size_t j = 0; j < dim; ++j) sum += k[j] * padded[(x + j) * kChannels + c];
        row[static_cast<size_t>(x) * kChannels + c] = to_byte(sum);
      }
  }
}

void box_blur_vertical(Image& image, uint64_t dim) {
  const std::vector<float> k = motion_blur_kernel_1d(dim);
  const int half = static_cast<int>(dim / 2);
  const int h = image.height();
  // Only the bytes that hold pixels; the stride may be larger, and the padding after them is left
  // alone.
  const size_t row_bytes = static_cast<size_t>(image.width()) * kChannels;
  // Rows are written in place, so taps read from a copy of the source.
  const Image source(image);
  std::vector<float> sum(row_bytes);
  for (int y = 0; y < h; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (size_t j = 0; j < dim; ++j) {
      // Rows beyond the edge repeat the edge row: for y 0 and dim 5, the five taps read rows 0, 0,
      // 0, 1 and 2 (given at least three rows).
      const int sy = std::clamp(y + static_cast<int>(j) - half, 0, h - 1);
      const uint8_t* in = source.data() + static_cast<size_t>(sy) * source.stride();
      // A whole row is accumulated for each tap, so memory is read along the rows rather than down
      // the columns. The channels need no separate loop, since byte i of every row is the same
      // channel of the same column.
      for (size_t i = 0; i < row_bytes; ++i) sum[i] += k[j] * static_cast<float>(in[i]);
    }
    uint8_t* out = image.data() + static_cast<size_t>(y) * image.stride();
    for (size_t i = 0; i < row_bytes; ++i) out[i] = to_byte(sum[i]);
  }
}

Image photo_filter_reference(const json::Value& filters, const Image& photograph,
                             const json::Value& operations) {
  // Works on a copy, so the caller's photograph stays as it was.
  Image image(photograph);
  for (size_t i = 0; i < operations.size(); ++i) {
    const json::Value& operation = operations[i];
    const std::string type = operation["type"].get<std::string>();
    if (type == "gaussian blur") {
      image = base::gaussian_blur_separable(image, operation["sigma"].get<float>());
    } else if (type == "horizontal motion blur") {
      box_blur_horizontal(image, static_cast<uint64_t>(operation["kernel dim"].get<int>()));
    } else if (type == "vertical motion blur") {
      box_blur_vertical(image, static_cast<uint64_t>(operation["kernel dim"].get<int>()));
    } else if (type == "diagonal motion blur") {
      const uint64_t dim = operation["kernel dim"].get<uint64_t>();
      std::vector<float> weights;
      motion_blur_kernel_2d(weights, dim);
      // The matrix is passed with 1.0f as the last argument; its weights already add up to 1.
      image = base::convolve(image, weights.data(), static_cast<int>(dim), static_cast<int>(dim),
                             1.0f);
    } else if (type == "sharpen") {
      image = base::sharpen(image);
    } else if (type == "brightness" || type == "contrast" || type == "saturate" ||
               type == "sepia" || type == "rotate-hue") {
      base::filter(image, filter_matrix_by_name(type, operation["factor"].get<float>()));
    } else if (type == "blend") {
      blend_with(image, operation);
    } else if (type == "levels") {
      image = base::stretch_levels_reference(image);
    } else if (type == "manual-levels") {
      const std::array<float, 3> black = parse_rgb_color(operation["black-point"]);
      const std::array<float, 3> white = parse_rgb_color(operation["white-point"]);
      base::contrast_generic(image, black[0], black[1], black[2], white[0], white[1], white[2]);
    } else if (type == "composite") {
      const Image overlay = base::AssetManager::instance()->find_image(
          base::AssetPath(kPhotoFilterAssetFolder + operation["filename"].get<std::string>()),
          base::kImageFormatRGBA, kRowAlignment);
      base::composite_generic(image, overlay, nullptr, 0, 0);
    } else if (type == "1977" || type == "brannan" || type == "maven") {
      // A named look is a list in `filters` under its own name: element 0 is a colour matrix,
      // element 1 the parameters of a blend. The blend works on the already filtered colours, so
      // the two steps cannot be swapped.
      const json::Value& look = filters[type];
      base::filter(image, filter_matrix_from_list(look[0]));
      blend_with(image, look[1]);
    } else if (type == "kelvin") {
      // This look has no matrix; both elements are blends, the second applied over the result of
      // the first.
      const json::Value& look = filters["kelvin"];
      blend_with(image, look[0]);
      blend_with(image, look[1]);
    }
  }
  return image;
}

}  // namespace veltrix
