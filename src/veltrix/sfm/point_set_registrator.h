// Robust estimation of a model from two lists of corresponding points.
#pragma once

#include <memory>

#include "veltrix/sfm/matrix.h"

namespace veltrix::sfm {

// Point lists are matrices with one point per row; row i of both lists is
// one correspondence. A mask holds one byte per point, 1 for an inlier.
template <typename T>
class PointSetRegistrator {
 public:
  // What a model contributes to the estimation.
  class Callback {
   public:
    virtual ~Callback() = default;
    // Models that fit the two lists exactly, stacked vertically with equal
    // heights into `model`; returns their number (0 or less: none, `model`
    // untouched).
    virtual int compute_models(const Matrix<T>& points1, const Matrix<T>& points2,
                               Matrix<T>& model) const = 0;
    // One non-negative error per point (a squared distance) into `errors`,
    // n x 1, for the first model of `model`.
    virtual void compute_errors(const Matrix<T>& points1, const Matrix<T>& points2,
                                const Matrix<T>& model, Matrix<T>& errors) const = 0;
    // False rejects a drawn sample of `count` points before any model is made.
    virtual bool accept_subset(const Matrix<T>& sample1, const Matrix<T>& sample2,
                               int count) const = 0;
    // A new callback of the same kind.
    virtual std::unique_ptr<Callback> clone() const = 0;
  };

  virtual ~PointSetRegistrator() = default;
  // Takes a clone of `callback` and deletes the one held before; a null
  // callback fails "callback != nullptr".
  virtual void set_callback(const std::unique_ptr<Callback>& callback) = 0;
  // The best model of the two lists into `model`; true when one was found.
  // `mask` is read and written only when want_mask is set.
  virtual bool estimate(const Matrix<T>& points1, const Matrix<T>& points2, Matrix<T>& model,
                        Matrix<unsigned char>& mask, bool want_mask) = 0;
};

}  // namespace veltrix::sfm
