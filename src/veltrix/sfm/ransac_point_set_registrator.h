// Random sample consensus over minimal samples, reproducible run to run.
#pragma once

#include <memory>
#include <random>

#include "veltrix/sfm/point_set_registrator.h"

namespace veltrix::sfm {

// Draws minimal samples of modelPoints correspondences, scores every model
// the callback makes from them by its inliers (error <= threshold^2) and
// lowers the iteration count as the best inlier ratio grows, so that a
// sample free of outliers is drawn with the wanted confidence. The
// generator is a std::mt19937 seeded with 4294967295 at the start of every
// estimate, so equal inputs give equal outputs. Instantiated for double.
template <typename T>
class RANSACPointSetRegistrator : public PointSetRegistrator<T> {
 public:
  using Callback = typename PointSetRegistrator<T>::Callback;

  // Owns `callback`; a null one fails "callback != nullptr", modelPoints
  // below 1 fails "modelPoints > 0".
  RANSACPointSetRegistrator(std::unique_ptr<Callback> callback, int modelPoints, double threshold,
                            double confidence, int maxIterations);

  void set_callback(const std::unique_ptr<Callback>& callback) override;

  // Lists of different lengths fail "count >= 0 && count2 == count". With
  // fewer points than modelPoints: false, model and mask untouched. With
  // exactly modelPoints points: one callback call, all its models stacked
  // into model, every point an inlier. Otherwise the best model of up to
  // maxIterations samples, exactly as the callback made it (not refitted);
  // it needs at least modelPoints inliers and wins only with strictly more
  // than an earlier one. Without one, model becomes empty and the result is
  // false. With want_mask, mask becomes the winner's n x 1 inlier mask (or
  // all ones of its own shape for exactly modelPoints points) and keeps its
  // contents when no model won.
  bool estimate(const Matrix<T>& points1, const Matrix<T>& points2, Matrix<T>& model,
                Matrix<unsigned char>& mask, bool want_mask) override;

  // Fills sample1 and sample2 (modelPoints rows each) with the rows of
  // modelPoints distinct random correspondences that accept_subset accepts;
  // false when no accepted sample came within max_attempts draws. Fails
  // "count >= modelPoints && count == count2" for lists too short or of
  // different lengths.
  bool draw_subset(const Matrix<T>& points1, const Matrix<T>& points2, Matrix<T>& sample1,
                   Matrix<T>& sample2, std::mt19937& generator, int max_attempts) const;

 private:
  std::unique_ptr<Callback> callback_;
  int modelPoints_;
  double threshold_;
  double confidence_;
  int maxIterations_;
};

extern template class RANSACPointSetRegistrator<double>;

}  // namespace veltrix::sfm
