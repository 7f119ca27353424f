/*
 * Does all matching up front: the MatchingSet constructor runs the matcher on each pair i < j and
 * stores the result in a flat array, which the accessors later address through pair_index.
 * Matching resolves index pairs to coordinates once, so its two point lists run parallel to its
 * matches.
 */
#include "veltrix/sfm/matching_set.h"

namespace veltrix::sfm {
namespace {

// Squared because ratio_test compares squared distances.
constexpr float kRatio = 0.64f;  // 0.8 squared
constexpr int kLevels = 8;

}  // namespace

Matching::Matching(const std::vector<MatchPairs>& matches, const std::vector<KeyPoint>& keypoints1,
                   const std::vector<KeyPoint>& keypoints2)
    : matches_(matches), keypoints1_(keypoints1), keypoints2_(keypoints2), size_(matches.size()) {
  points1_.resize(size_);
  points2_.resize(size_);
  for (size_t k = 0; k < size_; ++k) {
    const KeyPoint& a = keypoints1_[matches_[k].query_index];
    const KeyPoint& b = keypoints2_[matches_[k].train_index];
    points1_[k] = Point2d{static_cast<double>(a.x), static_cast<double>(a.y)};
    points2_[k] = Point2d{static_cast<double>(b.x), static_cast<double>(b.y)};
  }
}

int pair_index(int i, int j, int n) {
  // The rows before i hold n(n-1)/2 - (n-i)(n-i-1)/2 pairs; for n = 4, pair (1, 3) gives 1 + 6 - 3
  // = 4.
  return (j - i - 1) + n * (n - 1) / 2 - (n - i) * (n - i - 1) / 2;
}

MatchingSet::MatchingSet(const std::vector<base::Image<unsigned char>>& images, int budget) {
  num_images_ = static_cast<int>(images.size());
  num_pairs_ = num_images_ * (num_images_ - 1) / 2;
  num_features_ = budget;
  if (num_pairs_ > 0) matchings_.resize(num_pairs_);
  images_.resize(num_images_);
  for (int i = 0; i < num_images_; ++i) images_[i] = images[i];
  for (int i = 0; i + 1 < num_images_; ++i) {
    for (int j = i + 1; j < num_images_; ++j) {
      const DaisyParams params{15.0, 3, 8, 8};
      // Fresh for each pair: an image's keypoints are detected and stored again for every pair it
      // belongs to.
      std::vector<KeyPoint> keypoints_i;
      std::vector<KeyPoint> keypoints_j;
      const std::vector<MatchPairs> matches = find_good_matches_tbb(
          images_[i], images_[j], num_features_, keypoints_i, keypoints_j, kRatio, kLevels, params);
      matchings_[pair_index(i, j, num_images_)] =
          std::make_shared<Matching>(matches, keypoints_i, keypoints_j);
    }
  }
}

std::pair<std::vector<Point2d>, std::vector<Point2d>> MatchingSet::points(int i, int j) const {
  const Matching& pair = matching(i, j);
  return {pair.points1(), pair.points2()};
}

}  // namespace veltrix::sfm
