/*
 * Drives the RANSAC loop with a toy model, a 2-D shift, so that sampling, scoring, stopping and
 * the handling of outputs can be checked without any camera geometry. estimate() builds a
 * registrator around a TranslationCallback; the registrator draws samples and asks the callback
 * for models and errors, and the callback records this in a Log that the tests read afterwards.
 * The model and mask start with the marker values 7 and 3, which tell an output left alone from
 * one emptied or written.
 */
#include "veltrix/sfm/ransac_point_set_registrator.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "sfm_test_support.h"

namespace veltrix::sfm {
namespace {

using testing::expect_check;
using testing::matrix_of;

// A 2-D translation model: points2 = points1 + d. Each sample point gives
// one model (1 x 2), so a sample of two gives two stacked models. What the
// registrator asks is recorded in a log shared by all clones.
struct Log {
  int compute_calls = 0;
  std::vector<std::pair<Matrix<double>, int>> scored;  // model and inliers at threshold 0.5
};

class TranslationCallback : public PointSetRegistrator<double>::Callback {
 public:
  enum Mode { kNormal, kNoModels, kRejectSamples };
  TranslationCallback(std::shared_ptr<Log> log, Mode mode) : log_(std::move(log)), mode_(mode) {}

  // Subtracts the sample's points row by row: (0, 0), (10, 10) against (1, 2), (13, 14) gives the
  // rows (1, 2) and (3, 4), two models. kNoModels returns 0 and leaves model as it was.
  int compute_models(const Matrix<double>& points1, const Matrix<double>& points2,
                     Matrix<double>& model) const override {
    ++log_->compute_calls;
    if (mode_ == kNoModels) return 0;
    model = points2;
    model -= points1;
    return model.rows();
  }
  void compute_errors(const Matrix<double>& points1, const Matrix<double>& points2,
                      const Matrix<double>& model, Matrix<double>& errors) const override {
    errors = Matrix<double>(points1.rows(), 1, 1);
    int inliers = 0;
    for (int i = 0; i < points1.rows(); ++i) {
      const double dx = points2(i, 0) - points1(i, 0) - model(0, 0);
      const double dy = points2(i, 1) - points1(i, 1) - model(0, 1);
      errors(i, 0) = dx * dx + dy * dy;
      // 0.25 is the square of the threshold 0.5 that estimate() passes, so the two have to change
      // together for the logged counts to hold.
      inliers += errors(i, 0) <= 0.25 ? 1 : 0;
    }
    log_->scored.emplace_back(model, inliers);
  }
  bool accept_subset(const Matrix<double>&, const Matrix<double>&, int count) const override {
    EXPECT_EQ(count, 2);
    return mode_ != kRejectSamples;
  }
  std::unique_ptr<PointSetRegistrator<double>::Callback> clone() const override {
    // Passes on the same log pointer, so calls made on a clone are counted with the original's.
    return std::make_unique<TranslationCallback>(log_, mode_);
  }

 private:
  std::shared_ptr<Log> log_;
  Mode mode_;
};

struct Estimation {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  Matrix<double> model = matrix_of(1, 1, {7});
  Matrix<unsigned char> mask = Matrix<unsigned char>(1, 1, 1);
  bool found = false;
};

// Estimates with threshold 0.5, confidence 0.99 and at most 50 iterations.
Estimation estimate(const Matrix<double>& points1, const Matrix<double>& points2, bool want_mask,
             TranslationCallback::Mode mode = TranslationCallback::kNormal) {
  Estimation run;
  run.mask(0, 0) = 3;
  RANSACPointSetRegistrator<double> registrator(
      std::make_unique<TranslationCallback>(run.log, mode), 2, 0.5, 0.99, 50);
  run.found = registrator.estimate(points1, points2, run.model, run.mask, want_mask);
  return run;
}

// count points; those with index % 10 < 3 (30%) get a translation of their
// own, the others (2, -1).
void make_points(int count, Matrix<double>& points1, Matrix<double>& points2, bool outliers) {
  // The fixed seed gives the same points for the same count, which the test that repeats a run
  // relies on.
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> position(-50.0, 50.0);
  points1 = Matrix<double>(count, 2, 1);
  points2 = Matrix<double>(count, 2, 1);
  for (int i = 0; i < count; ++i) {
    points1(i, 0) = position(generator);
    points1(i, 1) = position(generator);
    const bool outlier = outliers && i % 10 < 3;
    points2(i, 0) = points1(i, 0) + (outlier ? position(generator) : 2.0);
    points2(i, 1) = points1(i, 1) + (outlier ? position(generator) : -1.0);
  }
}

TEST(SfmRansac, FewerPointsThanASampleLeavesModelAndMaskUntouched) {
  Matrix<double> points1, points2;
  make_points(1, points1, points2, false);
  const Estimation run = estimate(points1, points2, true);
  EXPECT_FALSE(run.found);
  EXPECT_EQ(run.model(0, 0), 7.0);
  EXPECT_EQ(run.mask(0, 0), 3);
  EXPECT_EQ(run.log->compute_calls, 0);
}

TEST(SfmRansac, ExactlyOneSampleReturnsEveryModelStackedAndAllInliers) {
  const Matrix<double> points1 = matrix_of(2, 2, {0, 0, 10, 10});
  // The shifts are (1, 2) and (3, 4). With exactly two points there is nothing to choose by, so
  // both models come back stacked although neither explains the other's point.
  const Matrix<double> points2 = matrix_of(2, 2, {1, 2, 13, 14});
  Estimation run = estimate(points1, points2, true);
  EXPECT_TRUE(run.found);
  EXPECT_EQ(run.log->compute_calls, 1);
  EXPECT_EQ(testing::max_difference(run.model, matrix_of(2, 2, {1, 2, 3, 4})), 0.0);
  ASSERT_EQ(run.mask.rows(), 1);  // the caller's mask, every entry set
  ASSERT_EQ(run.mask.cols(), 1);
  EXPECT_EQ(run.mask(0, 0), 1);

  run = estimate(points1, points2, false);
  EXPECT_TRUE(run.found);
  EXPECT_EQ(run.mask(0, 0), 3);  // not asked for: untouched
}

TEST(SfmRansac, AModelExplainingEveryPointEndsTheLoop) {
  Matrix<double> points1, points2;
  // Any sample yields the shift (2, -1), which fits all 40 points, so no second sample is needed.
  make_points(40, points1, points2, false);
  const Estimation run = estimate(points1, points2, true);
  EXPECT_TRUE(run.found);
  EXPECT_EQ(run.log->compute_calls, 1);
  EXPECT_EQ(testing::max_difference(run.model, matrix_of(1, 2, {2, -1})), 0.0);
  ASSERT_EQ(run.mask.rows(), 40);
  ASSERT_EQ(run.mask.cols(), 1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(run.mask(i, 0), 1);
}

TEST(SfmRansac, ThirtyPercentOutliersStillGiveTheModelAndItsInliers) {
  Matrix<double> points1, points2;
  make_points(200, points1, points2, true);
  const Estimation run = estimate(points1, points2, true);
  EXPECT_TRUE(run.found);
  EXPECT_NEAR(run.model(0, 0), 2.0, 1e-12);
  EXPECT_NEAR(run.model(0, 1), -1.0, 1e-12);
  ASSERT_EQ(run.mask.rows(), 200);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(run.mask(i, 0), i % 10 < 3 ? 0 : 1) << i;
  // 70% inliers, two points per sample, confidence 0.99: about seven samples.
  EXPECT_LT(run.log->compute_calls, 20);

  // A second run has to score the same models in the same order, so the sampling must not depend
  // on time or on state left by an earlier run.
  const Estimation again = estimate(points1, points2, true);
  EXPECT_EQ(testing::max_difference(again.model, run.model), 0.0);
  ASSERT_EQ(again.log->scored.size(), run.log->scored.size());
  for (size_t k = 0; k < run.log->scored.size(); ++k) {
    EXPECT_EQ(testing::max_difference(again.log->scored[k].first, run.log->scored[k].first), 0.0);
  }
}

TEST(SfmRansac, ModelsNeedAsManyInliersAsASampleHasPoints) {
  Matrix<double> points1, points2;
  make_points(30, points1, points2, false);
  for (int i = 0; i < 30; ++i) points2(i, 0) += i;  // every translation differs
  // Shifts in x are 2 + i, at least 1 apart against a threshold of 0.5, so each model fits just
  // its own point. One inlier is below the sample size of two, so all 50 iterations run and the
  // model is emptied rather than left at 7.
  const Estimation run = estimate(points1, points2, true);
  EXPECT_FALSE(run.found);
  EXPECT_EQ(run.model.rows(), 0);
  EXPECT_EQ(run.model.data(), nullptr);
  EXPECT_EQ(run.log->compute_calls, 50);
  EXPECT_EQ(run.mask(0, 0), 3);  // the caller's mask comes back as it was
}

TEST(SfmRansac, SamplesWithoutModelsCostOneIterationEach) {
  Matrix<double> points1, points2;
  make_points(30, points1, points2, false);
  // The call count has to reach the limit of 50: were such samples not counted, the loop would
  // have nothing to end it.
  const Estimation run = estimate(points1, points2, false, TranslationCallback::kNoModels);
  EXPECT_FALSE(run.found);
  EXPECT_EQ(run.log->compute_calls, 50);
  EXPECT_EQ(run.model.rows(), 0);
}

TEST(SfmRansac, AFailedFirstDrawLeavesModelAndMaskUntouched) {
  Matrix<double> points1, points2;
  make_points(30, points1, points2, false);
  // Here the first draw fails, so the model keeps its 7, unlike a run that draws samples and finds
  // nothing, which returns an empty model.
  const Estimation run = estimate(points1, points2, true, TranslationCallback::kRejectSamples);
  EXPECT_FALSE(run.found);
  EXPECT_EQ(run.log->compute_calls, 0);
  EXPECT_EQ(run.model(0, 0), 7.0);
  EXPECT_EQ(run.mask(0, 0), 3);
}

TEST(SfmRansac, TheFirstOfEquallyGoodModelsWins) {
  // Two groups of 15 with different translations.
  Matrix<double> points1, points2;
  make_points(30, points1, points2, false);
  // The shifts become (2, -1) and (2, 4), 5 apart, so no model can fit more than 15 of the 30
  // points.
  for (int i = 15; i < 30; ++i) points2(i, 1) += 5.0;
  const Estimation run = estimate(points1, points2, false);
  ASSERT_TRUE(run.found);
  const auto& scored = run.log->scored;
  size_t first_best = 0;
  for (size_t k = 1; k < scored.size(); ++k) {
    // The strict comparison keeps the earliest of equal counts, the same rule the registrator is
    // held to; >= would pick the last.
    if (scored[k].second > scored[first_best].second) first_best = k;
  }
  EXPECT_EQ(scored[first_best].second, 15);
  EXPECT_EQ(testing::max_difference(run.model, scored[first_best].first), 0.0);
}

TEST(SfmRansac, ListsOfDifferentLengthsFail) {
  Matrix<double> points1, points2;
  make_points(10, points1, points2, false);
  expect_check([&] { estimate(points1, points2.row_range(0, 9), false); },
               "count >= 0 && count2 == count");
}

TEST(SfmRansac, DrawSubsetTakesDistinctRows) {
  Matrix<double> points1, points2;
  make_points(3, points1, points2, false);
  auto log = std::make_shared<Log>();
  RANSACPointSetRegistrator<double> registrator(
      std::make_unique<TranslationCallback>(log, TranslationCallback::kNormal), 2, 0.5, 0.99, 50);
  std::mt19937 generator(1);
  Matrix<double> sample1, sample2;
  for (int draw = 0; draw < 20; ++draw) {
    // The last argument limits the attempts: one is enough here, and 0 below has to fail. With two
    // rows taken from three, drawing with replacement would repeat a row in about a third of the
    // draws, so 20 draws would show it.
    ASSERT_TRUE(registrator.draw_subset(points1, points2, sample1, sample2, generator, 1));
    ASSERT_EQ(sample1.rows(), 2);
    EXPECT_NE(sample1(0, 0), sample1(1, 0));
    // Holds only if both samples take the same rows in the same order, keeping each pair of points
    // together.
    for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(sample2(i, 0) - sample1(i, 0), 2.0);
  }
  EXPECT_FALSE(registrator.draw_subset(points1, points2, sample1, sample2, generator, 0));
  expect_check(
      [&] { registrator.draw_subset(points1.row_range(0, 1), points2.row_range(0, 1), sample1,
                                    sample2, generator, 1); },
      "count >= modelPoints && count == count2");
}

}  // namespace
}  // namespace veltrix::sfm
