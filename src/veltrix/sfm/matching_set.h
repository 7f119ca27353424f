// Feature matches between every pair of a list of photographs.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/image/image.h"
#include "veltrix/sfm/keypoint.h"
#include "veltrix/sfm/matching_utils.h"
#include "veltrix/sfm/point2d.h"

namespace veltrix::sfm {

// One pair's result: the kept matches, both images' keypoints and, for
// match k, the positions of its two keypoints (points1()[k], points2()[k]).
class Matching {
 public:
  Matching(const std::vector<MatchPairs>& matches, const std::vector<KeyPoint>& keypoints1,
           const std::vector<KeyPoint>& keypoints2);

  const std::vector<MatchPairs>& matches() const { return matches_; }
  const std::vector<KeyPoint>& keypoints1() const { return keypoints1_; }
  const std::vector<KeyPoint>& keypoints2() const { return keypoints2_; }
  const std::vector<Point2d>& points1() const { return points1_; }
  const std::vector<Point2d>& points2() const { return points2_; }
  size_t size() const { return size_; }

 private:
  std::vector<MatchPairs> matches_;
  std::vector<KeyPoint> keypoints1_;
  std::vector<KeyPoint> keypoints2_;
  std::vector<Point2d> points1_;
  std::vector<Point2d> points2_;
  size_t size_ = 0;
};

// Index of pair (i, j), i < j, among n images: (0, 1), (0, 2), ..., (0, n -
// 1), (1, 2), ... numbered from 0.
int pair_index(int i, int j, int n);

// Copies the images and matches every pair (i < j), one pair after another
// (the parallelism is inside each pair's matching): up to `budget`
// keypoints per image over 8 levels, DAISY 15/3/8/8, ratio 0.64. Fewer
// than two images give no pairs. Read-only afterwards.
class MatchingSet {
 public:
  MatchingSet(const std::vector<base::Image<unsigned char>>& images, int budget);

  // Copies of the matched positions of pair (i, j), i < j.
  std::pair<std::vector<Point2d>, std::vector<Point2d>> points(int i, int j) const;

  const Matching& matching(int i, int j) const { return *matchings_[pair_index(i, j, num_images_)]; }
  int num_pairs() const { return num_pairs_; }

 private:
  int num_pairs_ = 0;
  int num_images_ = 0;
  int num_features_ = 0;
  std::vector<std::shared_ptr<Matching>> matchings_;
  std::vector<base::Image<unsigned char>> images_;
};

}  // namespace veltrix::sfm
