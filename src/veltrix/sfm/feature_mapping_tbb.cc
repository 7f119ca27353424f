/*
 * Runs the pyramid keypoint search with one task range over the levels and further parallel work
 * inside each level's corner detection. Tasks share the pyramid read-only and each writes just its
 * own slot of per_level, so no lock is needed. The slots are joined in level order after the
 * parallel region ends, which makes the result independent of scheduling.
 */
#include <algorithm>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/parallel_fp.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/feature_mapping.h"

namespace veltrix::sfm {

void compute_keypoints_descriptors_tbb(const base::Image<unsigned char>& image,
                                       std::vector<KeyPoint>& keypoints,
                                       std::vector<std::vector<float>>& descriptors,
                                       int budget, int levels, const DaisyParams& params) {
  const std::vector<PyramidLevel> pyramid =
      build_pyramid(image, levels, kPyramidBorder, kPyramidScale, true);
  std::vector<KeyPoint>& all_keypoints = keypoints;
  const size_t total_points = static_cast<size_t>(std::max(budget, 0));
  all_keypoints.clear();
  if (levels >= 1) {
    const int share = base_share(budget, levels);
    // Sized before the tasks start, because growing the vector while they write would move the
    // slots.
    std::vector<std::vector<KeyPoint>> per_level(pyramid.size());
    base::run_parallel_fp([&](tbb::task_group_context& context) {
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, pyramid.size(), 1),
          [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i < range.end(); ++i) {
              per_level[i] = detail::level_keypoints(pyramid[i], static_cast<int>(i), share, true);
            }
          },
          tbb::auto_partitioner(), context);
    });
    for (const std::vector<KeyPoint>& found : per_level) {
      all_keypoints.insert(all_keypoints.end(), found.begin(), found.end());
    }
    VELTRIX_CHECK(all_keypoints.size() <= total_points);
  }
  // Needs the joined list, so it stays after the parallel region.
  compute_daisy_descriptors(image, keypoints, descriptors, params);
}

}  // namespace veltrix::sfm
