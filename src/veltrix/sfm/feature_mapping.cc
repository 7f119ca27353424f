/*
 * Turns one image into keypoints and descriptors in a single pass down an image pyramid. Each
 * level is resized from the one before it, and its mirrored copy lets the Harris scoring read past
 * the image edge. A level detects on its plain image, scores on the bordered one, cuts to its cap
 * and only then scales coordinates to level 0, so the border test and the sort work in level
 * pixels. The per-level lists are joined from level 0 down before the descriptors are computed on
 * the full-resolution image.
 */
#include "veltrix/sfm/feature_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/image/bilinear.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/fast_corners.h"
#include "veltrix/sfm/harris_response.h"

namespace veltrix::sfm {

// Each output row is built from one source row, so corners are mirrored in both directions without
// a separate step.
base::Image<unsigned char> make_border(const base::Image<unsigned char>& image, int border) {
  if (border <= 0) return image;
  const int w = image.width();
  const int h = image.height();
  // The mirror reads as far as row and column `border`, so one pixel more than the border must
  // exist.
  if (w < border + 1 || h < border + 1) {
    throw std::invalid_argument("make_border: the image is smaller than the border");
  }
  base::Image<unsigned char> out(w + 2 * border, h + 2 * border, image.format(), image.alignment());
  const int channels = image.channels();
  for (int i = 0; i < h + 2 * border; ++i) {
    // With border 2 and h 5, output rows 0 and 1 take source rows 2 and 1, rows 2 to 6 take 0 to
    // 4, and rows 7 and 8 take 3 and 2.
    const int sy = i < border ? border - i : (i < border + h ? i - border : 2 * h + border - 2 - i);
    const unsigned char* src = image.data() + static_cast<ptrdiff_t>(sy) * image.stride();
    unsigned char* dst = out.data() + static_cast<ptrdiff_t>(i) * out.stride();
    // The inner columns in one copy; only the mirrored margins pixel by pixel.
    std::memcpy(dst + static_cast<ptrdiff_t>(border) * channels, src,
                static_cast<size_t>(w) * channels);
    for (int c = 0; c < border; ++c) {
      const int right = border + w + c;
      for (int k = 0; k < channels; ++k) {
        dst[c * channels + k] = src[(border - c) * channels + k];
        dst[right * channels + k] = src[(w - 2 - c) * channels + k];
      }
    }
  }
  return out;
}

std::vector<PyramidLevel> build_pyramid(const base::Image<unsigned char>& image, int levels,
                                        int border, float scale, bool parallel_resize) {
  std::vector<PyramidLevel> pyramid;
  pyramid.reserve(std::max(levels, 1));
  const auto fits = [border](const base::Image<unsigned char>& level) {
    return level.width() >= border + 1 && level.height() >= border + 1;
  };
  PyramidLevel first;
  first.image = image;
  first.scale = 1.0f;
  pyramid.push_back(std::move(first));
  // Returning here leaves `bordered` empty, which level_keypoints takes as the sign to skip the
  // level.
  if (!fits(image)) return pyramid;
  for (int i = 1; i < levels; ++i) {
    // The size comes from level 0 and not from the previous level, so rounding does not build up:
    // at scale 1.2 a width of 1000 gives 833, then 694.
    const float g = std::pow(scale, static_cast<float>(-i));
    const int w = static_cast<int>(std::round(g * static_cast<float>(image.width())));
    const int h = static_cast<int>(std::round(g * static_cast<float>(image.height())));
    if (w < border + 1 || h < border + 1) break;
    PyramidLevel level;
    const base::Image<unsigned char>& previous = pyramid.back().image;
    level.image = parallel_resize ? base::bilinear_tbb(previous, w, h) : base::bilinear(previous, w, h);
    level.scale = g;
    pyramid.push_back(std::move(level));
  }
  for (PyramidLevel& level : pyramid) level.bordered = make_border(level.image, border);
  return pyramid;
}

int base_share(int total_points, int levels) {
  // The factor in exp2 is -log2(1.2), so the term is 1.2^-levels. levels must be at least 1, since
  // 0 makes the denominator zero; both entry points test this first.
  const float denominator = 1.0f - std::exp2(static_cast<float>(levels) * -0.26303443f);
  return static_cast<int>(std::floor(static_cast<float>(total_points) * 0.16666669f / denominator));
}

namespace detail {

std::vector<KeyPoint> level_keypoints(const PyramidLevel& level, int index, int share,
                                      bool parallel) {
  std::vector<KeyPoint> keypoints;
  // Levels too small for the border hold no keypoint (see build_pyramid).
  if (level.bordered.data() == nullptr) return keypoints;
  const float w = static_cast<float>(level.image.width());
  const float h = static_cast<float>(level.image.height());
  const float border = static_cast<float>(kPyramidBorder);
  keypoints = parallel ? fast_corners_tbb(level.image, kFastThreshold, true)
                       : fast_corners(level.image, kFastThreshold, true);
  // Both limits are inclusive: a level 640 wide keeps x from 32 to 608. This runs before the
  // scoring, so dropped corners are neither scored nor counted against the cap.
  std::erase_if(keypoints, [&](const KeyPoint& k) {
    return !(k.x >= border && k.x <= w - border && k.y >= border && k.y <= h - border);
  });
  harris_response(level.bordered, keypoints, kPyramidBorder, kHarrisBlockSize);
  // Truncation keeps the sum of the caps within the budget: a share of 2171 gives 2171, 1809, 1507
  // and so on, 9993 in all for 8 levels and a budget of 10000.
  const int cap = static_cast<int>(level.scale * static_cast<float>(share));
  if (static_cast<int>(keypoints.size()) > cap) {
    // Equal responses are ordered by x, then y, so the cut does not depend on how std::sort treats
    // ties. A level within its cap skips the sort and stays in detection order.
    std::sort(keypoints.begin(), keypoints.end(), [](const KeyPoint& a, const KeyPoint& b) {
      if (a.response != b.response) return a.response > b.response;
      if (a.x != b.x) return a.x > b.x;
      return a.y > b.y;
    });
    // A negative budget makes the cap negative, and the clamp turns that into an empty list.
    keypoints.resize(std::max(cap, 0));
  }
  const float inverse = 1.0f / level.scale;
  for (KeyPoint& k : keypoints) {
    k.level = index;
    k.x *= inverse;
    k.y *= inverse;
  }
  return keypoints;
}

}  // namespace detail

void feature_mapping(const base::Image<unsigned char>& image, std::vector<KeyPoint>& keypoints,
                     std::vector<std::vector<float>>& descriptors, int budget, int levels,
                     const DaisyParams& params) {
  const std::vector<PyramidLevel> pyramid =
      build_pyramid(image, levels, kPyramidBorder, kPyramidScale);
  std::vector<KeyPoint>& all_keypoints = keypoints;
  const size_t total_points = static_cast<size_t>(std::max(budget, 0));
  all_keypoints.clear();
  // With no levels the keypoints stay empty, though the pyramid still holds level 0.
  if (levels >= 1) {
    const int share = base_share(budget, levels);
    for (size_t i = 0; i < pyramid.size(); ++i) {
      const std::vector<KeyPoint> found = detail::level_keypoints(pyramid[i], static_cast<int>(i), share);
      all_keypoints.insert(all_keypoints.end(), found.begin(), found.end());
    }
    VELTRIX_CHECK(all_keypoints.size() <= total_points);
  }
  compute_daisy_descriptors(image, keypoints, descriptors, params);
}

}  // namespace veltrix::sfm
