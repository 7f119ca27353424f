/*
 * Recovers 3D points from neighbouring photographs of one scene, handling the pairs concurrently.
 * The constructor decodes the images and sizes the result list; each iteration then fills one
 * matrix per pair, using the same camera parameters for all of them. Pairs and camera data are
 * only read while the tasks run, and the results stay available for the text output until the next
 * reset.
 */
#include "veltrix/workload/cpu/sfm_tbb_workload.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fstream>
#include <string>

#include <fmt/format.h>

#include "base/asset_path.h"
#include "base/logging.h"
#include "base/parallel_fp.h"
#include "veltrix/sfm/daisy_descriptors.h"
#include "veltrix/sfm/sfm_tbb.h"
#include "veltrix/workload/workload_arguments.h"

namespace veltrix {
namespace {

constexpr int kPhotographs = 5;
constexpr char kPhotographPattern[] = "/workload/cpu/sfm/atrium-{:02d}.jpeg";
constexpr int kAlignment = 256;

}  // namespace

SfMTBBWorkload::SfMTBBWorkload(int section, const WorkloadOptions* options)
    : SfMTBBWorkload(section, options, kStructureFromMotionFeatures) {}

SfMTBBWorkload::SfMTBBWorkload(int section, const WorkloadOptions* options, int features)
    : TBBWorkload(section, options),
      camera_matrix_{2877.217377021806, 0.0, 1508.2196433319139,
                     0.0, 2877.217377021806, 1997.9189161725863,
                     0.0, 0.0, 1.0},
      dist_coeffs_{0.22093686834459733, -0.9684525845964903, -0.0009643091796059201,
                   9.619626343301326e-05, 1.095510025838453},
      num_features_(features) {
  std::vector<std::string> paths;
  for (int i = 0; i < kPhotographs; ++i) paths.push_back(fmt::format(kPhotographPattern, i));
  // Five photographs give four pairs: 0-1, 1-2, 2-3 and 3-4. The inner three are requested twice,
  // once as the right image and once as the left.
  const size_t pairs = paths.size() - 1;
  pairs_.resize(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    pairs_[i].resize(2);
    pairs_[i][0] = asset_cache_.find_image(base::AssetPath(paths[i]), base::kImageFormatGrayscale,
                                           kAlignment);
    pairs_[i][1] = asset_cache_.find_image(base::AssetPath(paths[i + 1]),
                                           base::kImageFormatGrayscale, kAlignment);
  }
  // Sized before any task runs, so each one writes to its own element and the vector never
  // reallocates under them.
  results_.resize(pairs);
}

SfMTBBWorkload::~SfMTBBWorkload() { sfm::release_descriptor_storage(); }

void SfMTBBWorkload::reset() {
  for (sfm::Matrix<double>& result : results_) result.clear();
}

void SfMTBBWorkload::worker() {
  if (pairs_.empty()) return;
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    // A grain size of 1 lets every pair become a task of its own. Passing the context ties the
    // loop to the one supplied by run_parallel_fp.
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, pairs_.size(), 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t i = range.begin(); i < range.end(); ++i) {
            sfm::sfm_tbb(pairs_[i], camera_matrix_, dist_coeffs_, num_features_, &results_[i]);
            LOG(INFO) << results_[i].rows() << " " << results_[i].cols();
          }
        },
        tbb::auto_partitioner(), context);
  });
}

uint64_t SfMTBBWorkload::work() const {
  // Starting from a 64-bit 2 keeps the whole product in 64 bits; 2 x 10000 x 4 gives 80000.
  return uint64_t{2} * static_cast<uint64_t>(num_features_) * results_.size();
}

void SfMTBBWorkload::write_outputs() {
  LOG(INFO) << results_.size();
  for (size_t i = 0; i < results_.size(); ++i) {
    std::ofstream out(fmt::format("sfm-tbb-{}.txt", i));
    // Seventeen significant digits are enough to read back exactly the same double.
    out.precision(17);
    const sfm::Matrix<double>& points = results_[i];
    out << "[";
    LOG(INFO) << points.rows() << " " << points.cols();
    for (int r = 0; r < points.rows(); ++r) {
      out << "[";
      for (int c = 0; c < points.cols(); ++c) {
        // The last column closes the row's bracket instead of adding a comma; the comma between
        // rows is written below, for all but the last row.
        out << points(r, c) << (c + 1 < points.cols() ? ", " : "]");
      }
      if (r + 1 < points.rows()) out << "," << std::endl;
    }
    out << "]" << std::endl;
  }
}

}  // namespace veltrix
