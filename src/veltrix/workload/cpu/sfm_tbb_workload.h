// Workload 502: each iteration runs the two-view structure-from-motion
// pipeline on four overlapping photograph pairs, in parallel over the
// pairs, and keeps each pair's triangulated points.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "veltrix/sfm/matrix.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

class SfMTBBWorkload : public TBBWorkload {
 public:
  // Decodes the five photographs "/workload/cpu/sfm/atrium-00.jpeg" to
  // "-04.jpeg" as grey images; pair i is photograph i (left) with i + 1. A
  // missing or undecodable photograph throws the asset lookup's error.
  // `features` is the keypoint budget per image.
  SfMTBBWorkload(int section, const WorkloadOptions* options, int features);
  // The catalogue's form: 10000 keypoints per image.
  SfMTBBWorkload(int section, const WorkloadOptions* options);
  // Also frees the descriptor storage kept from image to image.
  ~SfMTBBWorkload() override;

  int id() const override { return 502; }
  // Pixels (9).
  int unit() const override { return 9; }
  // Empties every result matrix.
  void reset() override;
  // sfm_tbb for every pair in parallel; a pair with fewer than six good
  // matches throws veltrix::CheckException out of the iteration.
  void worker() override;
  // 2 x features x pairs (80000), whatever the pipeline finds.
  uint64_t work() const override;
  // "sfm-tbb-<i>.txt" per pair in the current directory: one "[X, Y, Z]"
  // line per match (17 significant digits), the first opening with "[[",
  // the last closing with "]]"; "[]" for no match. Files that cannot be
  // created are skipped silently.
  void write_outputs() override;

  const std::vector<sfm::Matrix<double>>& results() const { return results_; }

 private:
  double camera_matrix_[9];
  double dist_coeffs_[5];
  int num_features_;
  std::vector<sfm::Matrix<double>> results_;
  std::vector<std::vector<base::Image<unsigned char>>> pairs_;
};

}  // namespace veltrix
