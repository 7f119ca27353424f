// Keypoints of a photograph over an image pyramid (FAST corners ranked by
// the Harris measure, a share of the budget per level) and their DAISY
// descriptors.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "veltrix/sfm/daisy_descriptors.h"
#include "veltrix/sfm/keypoint.h"

namespace veltrix::sfm {

// Scale factor between pyramid levels, border of the bordered level images
// and the detector's constants.
inline constexpr float kPyramidScale = 1.2f;
inline constexpr int kPyramidBorder = 32;
inline constexpr int kFastThreshold = 20;
inline constexpr int kHarrisBlockSize = 7;

// One pyramid level: the image, the same with a mirrored border, and its
// size relative to level 0.
struct PyramidLevel {
  base::Image<unsigned char> bordered;
  base::Image<unsigned char> image;
  float scale = 1.0f;
};

// The image with a mirror of `border` pixels around it (the edge pixel is
// not repeated): input format and alignment, page-aligned buffer. A border
// of 0 or below gives a copy. The image must be at least border + 1 pixels
// wide and high, else std::invalid_argument.
base::Image<unsigned char> make_border(const base::Image<unsigned char>& image, int border);

// Level 0 is a copy of the image (scale 1); level i the bilinear resize of
// level i - 1 to round(scale^-i W) x round(scale^-i H) (parallel with
// parallel_resize). Levels stop before the first one smaller than border +
// 1 pixels in either direction, which could neither be bordered nor hold a
// keypoint `border` pixels inside; level 0 is always present, with an empty
// `bordered` when it is that small.
std::vector<PyramidLevel> build_pyramid(const base::Image<unsigned char>& image, int levels,
                                        int border, float scale, bool parallel_resize = false);

// floor(N (1 - 1/1.2) / (1 - 1.2^-L)) in single precision: level 0's part
// of the budget N split geometrically over L levels (2171 for 10000 and
// 8). Level i keeps at most (int)(1.2^-i base_share).
int base_share(int total_points, int levels);

// Replaces keypoints with at most total_points keypoints of the image (per
// level: FAST corners with threshold 20 at least 32 pixels inside the
// level, Harris-scored, the strongest up to the level's cap; coordinates
// scaled to full resolution; level 0 first) and descriptors with their
// DAISY descriptors. A budget overrun fails "all_keypoints.size() <=
// total_points". Runs on the calling thread.
void feature_mapping(const base::Image<unsigned char>& image, std::vector<KeyPoint>& keypoints,
                     std::vector<std::vector<float>>& descriptors, int total_points, int levels,
                     const DaisyParams& params);

// feature_mapping with the resizes and the levels in parallel in the
// caller's oneTBB arena; the same result.
void compute_keypoints_descriptors_tbb(const base::Image<unsigned char>& image,
                                       std::vector<KeyPoint>& keypoints,
                                       std::vector<std::vector<float>>& descriptors,
                                       int total_points, int levels, const DaisyParams& params);

namespace detail {
// Steps of one level shared by both entry points: detection, the border
// rule, Harris scoring, the cap and the mapping to level 0. With parallel,
// the detection runs bands of rows in parallel (fast_corners_tbb); the same
// keypoints.
std::vector<KeyPoint> level_keypoints(const PyramidLevel& level, int index, int share,
                                      bool parallel = false);
}  // namespace detail

}  // namespace veltrix::sfm
