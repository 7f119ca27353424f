// Essential matrix of two calibrated views from matched pixel points: the
// five-point solver inside random sample consensus.
#pragma once

#include <memory>

#include "veltrix/sfm/matrix.h"
#include "veltrix/sfm/point_set_registrator.h"

namespace veltrix::sfm {

// Normalises both n x 2 point lists in place ((x - cx) / fx, (y - cy) / fy,
// as products with the reciprocals; a second call normalises again), then
// estimates the essential matrix by random sample consensus over five-point
// samples with inlier threshold threshold / ((fx + fy) / 2) in normalised
// units, at most 1000 samples and the given confidence (probability).
// Returns the 3 x 3 matrix of unit Frobenius norm; every real solution
// stacked (3k x 3, k <= 10) for exactly five points; an empty matrix when
// no model was found or there are fewer than five points. mask becomes a
// 1 x n zero matrix, and with want_mask the inlier mask of the estimation
// (see RANSACPointSetRegistrator::estimate). Lists that are not n x 2 fail
// "points1.cols() == 2 && points2.cols() == 2".
Matrix<double> find_essential(Matrix<double>& points1, Matrix<double>& points2,
                              Matrix<unsigned char>& mask, bool want_mask, double fx, double fy,
                              double cx, double cy, double probability, double threshold);

// The five-point model: essential matrices from five normalised
// correspondences, scored by the squared Sampson distance.
class EMEstimatorCallback : public PointSetRegistrator<double>::Callback {
 public:
  // The essential matrices (unit Frobenius norm, stacked 3k x 3) that map
  // the five points of points1 onto those of points2, one per real root of
  // the tenth-degree polynomial whose null vector fixes x and y. Returns k;
  // 0 leaves model untouched, also for a degenerate sample whose 10 x 10
  // coefficient block is singular (logged at INFO). Lists of different
  // shapes fail "rows_ == rhs.rows_ && cols_ == rhs.cols_".
  int compute_models(const Matrix<double>& points1, const Matrix<double>& points2,
                     Matrix<double>& model) const override;
  // errors (n x 1) = the squared Sampson distance of every correspondence
  // under the first 3 x 3 block of model.
  void compute_errors(const Matrix<double>& points1, const Matrix<double>& points2,
                      const Matrix<double>& model, Matrix<double>& errors) const override;
  // Every sample is accepted.
  bool accept_subset(const Matrix<double>& sample1, const Matrix<double>& sample2,
                     int count) const override;
  std::unique_ptr<PointSetRegistrator<double>::Callback> clone() const override;
};

}  // namespace veltrix::sfm
