/*
 * Fits a model to matched points that include outliers. estimate repeatedly asks draw_subset for a
 * minimal sample, lets the callback turn it into candidate models, and scores each candidate
 * against all points. Every new best model passes its outlier ratio to update_iterations, which
 * can shorten the loop still running. The geometry lives entirely in the callback; one generator
 * is handed by reference through all draws of an estimate, so the order of draws decides the
 * outcome.
 */
#include "veltrix/sfm/ransac_point_set_registrator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "veltrix/check_exception.h"
#include "veltrix/sfm/uniform_index.h"

namespace veltrix::sfm {

namespace {

constexpr uint32_t kSeed = 4294967295u;
constexpr int kDrawAttempts = 10000;
constexpr double kMinNormal = 2.2250738585072014e-308;

// The number of iterations after which a sample free of outliers has been
// drawn with probability p, when a fraction ep of the points are outliers
// and a sample holds m points; never more than n. 0 when every point is an
// inlier.
int update_iterations(double p, double ep, int m, int n) {
  p = std::clamp(p, 0.0, 1.0);
  ep = std::clamp(ep, 0.0, 1.0);
  // The floor keeps the logarithm finite when p is 1: the result is then about -708 instead of
  // minus infinity.
  double num = std::max(1.0 - p, kMinNormal);
  double all_inliers = 1.0;
  for (int i = 0; i < m; ++i) all_inliers *= 1.0 - ep;
  double denom = 1.0 - all_inliers;
  if (denom < kMinNormal) return 0;
  num = std::log(num);
  denom = std::log(denom);
  // Keep n when the estimate would not lower it: the count only ever
  // shrinks, and never passes the caller's maximum.
  if (denom >= 0 || -num >= n * (-denom)) return n;
  // Reaching this line means denom is negative and the quotient is below n, so neither the
  // division nor the cast can go out of range. For p = 0.999, ep = 0.5, m = 5 and n = 1000,
  // all_inliers is 0.03125 and the quotient -6.908 / -0.03175 rounds to 218.
  return static_cast<int>(std::round(num / denom));
}

}  // namespace

template <typename T>
RANSACPointSetRegistrator<T>::RANSACPointSetRegistrator(std::unique_ptr<Callback> callback,
                                                        int modelPoints, double threshold,
                                                        double confidence, int maxIterations)
    : callback_(std::move(callback)),
      modelPoints_(modelPoints),
      threshold_(threshold),
      confidence_(confidence),
      maxIterations_(maxIterations) {
  VELTRIX_CHECK(callback_ != nullptr);
  VELTRIX_CHECK(modelPoints > 0);
}

template <typename T>
void RANSACPointSetRegistrator<T>::set_callback(const std::unique_ptr<Callback>& callback) {
  VELTRIX_CHECK(callback != nullptr);
  // The clone leaves the caller owning its callback, while the previous one held here is
  // destroyed.
  callback_ = callback->clone();
}

template <typename T>
bool RANSACPointSetRegistrator<T>::draw_subset(const Matrix<T>& points1, const Matrix<T>& points2,
                                               Matrix<T>& sample1, Matrix<T>& sample2,
                                               std::mt19937& generator, int max_attempts) const {
  const int modelPoints = modelPoints_;
  sample1 = Matrix<T>(modelPoints, points1.cols(), 1);
  sample2 = Matrix<T>(modelPoints, points2.cols(), 1);
  const int count = points1.rows();
  const int count2 = points2.rows();
  VELTRIX_CHECK(count >= modelPoints && count == count2);
  if (max_attempts < 1) return false;

  std::vector<int> chosen(static_cast<size_t>(modelPoints));
  int attempts = 0;
  int drawn = 0;
  for (; attempts < max_attempts; ++attempts) {
    for (drawn = 0; drawn < modelPoints; ++drawn) {
      int index = 0;
      do {
        // Only the first drawn entries of chosen are searched, as later ones are zeros or left
        // from a rejected attempt. The redraw can end because count >= modelPoints leaves at least
        // one unused index.
        index = static_cast<int>(uniform_index(generator, static_cast<uint32_t>(count)));
      } while (std::find(chosen.begin(), chosen.begin() + drawn, index) != chosen.begin() + drawn);
      chosen[drawn] = index;
      for (int c = 0; c < points1.cols(); ++c) sample1(drawn, c) = points1(index, c);
      for (int c = 0; c < points2.cols(); ++c) sample2(drawn, c) = points2(index, c);
    }
    if (callback_->accept_subset(sample1, sample2, modelPoints)) break;
  }
  // An accepted sample breaks out with attempts still below the maximum; running out of attempts
  // leaves the two equal and gives false.
  return drawn == modelPoints && attempts < max_attempts;
}

template <typename T>
bool RANSACPointSetRegistrator<T>::estimate(const Matrix<T>& points1, const Matrix<T>& points2,
                                            Matrix<T>& model, Matrix<unsigned char>& mask,
                                            bool want_mask) {
  std::mt19937 generator(kSeed);
  int niters = std::max(maxIterations_, 1);
  const int count = points1.rows();
  const int count2 = points2.rows();
  VELTRIX_CHECK(count >= 0 && count2 == count);
  if (count < modelPoints_) return false;

  // Starting from the caller's mask lets the end of the function hand it back unchanged when no
  // model wins, and gives the exact-size case below its shape.
  Matrix<unsigned char> best_mask = want_mask ? mask : Matrix<unsigned char>(count, 1, 1);
  Matrix<unsigned char> returned_mask = best_mask;

  // The whole set is the only possible sample here, so nothing is drawn, accept_subset is not
  // asked and no errors are computed.
  if (count == modelPoints_) {
    Matrix<T> models;
    if (callback_->compute_models(points1, points2, models) <= 0) return false;
    model = std::move(models);
    if (want_mask) {
      for (int i = 0; i < best_mask.rows(); ++i) {
        for (int j = 0; j < best_mask.cols(); ++j) best_mask(i, j) = 1;
      }
      mask = std::move(best_mask);
    }
    return true;
  }

  // Errors are compared with the squared threshold, so the callback has to return squared
  // distances for threshold_ to act as a distance.
  const double limit = threshold_ * threshold_;
  int best = 0;
  Matrix<T> best_model;
  Matrix<T> sample1;
  Matrix<T> sample2;
  Matrix<T> models;
  Matrix<T> errors;
  for (int iteration = 0; iteration < niters; ++iteration) {
    if (!draw_subset(points1, points2, sample1, sample2, generator, kDrawAttempts)) {
      // With no sample at all there is nothing to score; a failure in a later iteration still
      // keeps the best model found so far.
      if (iteration == 0) return false;
      break;
    }
    const int k = callback_->compute_models(sample1, sample2, models);
    // A sample that yields no model still uses up one iteration, which bounds the loop on
    // degenerate data.
    if (k <= 0) continue;
    // The k models are stacked by rows: 12 rows with k = 4 give a height of 3, and model j = 2
    // starts at row 6.
    const int height = models.rows() / k;
    for (int j = 0; j < k; ++j) {
      Matrix<T> candidate = models.row_range(j * height, j * height + height);
      callback_->compute_errors(points1, points2, candidate, errors);
      Matrix<unsigned char> inliers(errors.rows(), errors.cols(), 1);
      int good = 0;
      for (int e = 0; e < errors.rows(); ++e) {
        for (int c = 0; c < errors.cols(); ++c) {
          // A NaN error compares false and therefore counts as an outlier.
          const bool inlier = errors(e, c) <= limit;
          inliers(e, c) = inlier ? 1 : 0;
          good += inlier ? 1 : 0;
        }
      }
      if (good > std::max(best, modelPoints_ - 1)) {
        best_mask = std::move(inliers);
        best_model = std::move(candidate);
        best = good;
        // Passing niters as the cap means the bound can only fall. With 60 inliers of 100, samples
        // of 5 and confidence 0.999 it drops to 85, if it was higher. The remaining models of this
        // sample are still scored, since only the outer loop tests the bound.
        niters = update_iterations(confidence_, (count - good) * (1.0 / count), modelPoints_,
                                   niters);
      }
    }
  }

  bool found = false;
  // A winner has at least modelPoints_ inliers, and the constructor requires that to be positive,
  // so best stays 0 exactly when no model won.
  if (best > 0) {
    returned_mask = best_mask;
    model = std::move(best_model);
    found = true;
  } else {
    model.clear();
  }
  if (want_mask) mask = std::move(returned_mask);
  return found;
}

// The member templates are defined only in this source file, so other users of the double version
// link against this instantiation.
template class RANSACPointSetRegistrator<double>;

}  // namespace veltrix::sfm
