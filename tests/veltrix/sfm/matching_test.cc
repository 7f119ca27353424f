// Descriptor matching: the ratio test, the index against brute force, the
// two entry points, the container and the two-view pipeline on the
// generator's quarter-scale photographs.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sfm_test_set.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/fast_corners.h"
#include "veltrix/sfm/matching_set.h"
#include "veltrix/sfm/matching_utils.h"
#include "veltrix/sfm/sfm_tbb.h"
#include "veltrix/sfm/undistort.h"

namespace veltrix::sfm {
namespace {

using Grey = base::Image<unsigned char>;
// The distance that stands for a neighbour that does not exist.
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(RatioTest, KeepsClearlyBetterNeighboursInQueryOrder) {
  struct Case {
    float d0, d1;
    int second_index;
    bool kept;
  };
  // The rule is d0 < ratio * d1, strictly: two exact matches fail because 0 < 0 is false. The last
  // case would pass on distance alone, so it shows that a second index of -1 rejects the match by
  // itself.
  const Case cases[] = {
      {1.0f, 1.0f, 1, false},     // equal distances
      {0.0f, 0.5f, 1, true},      // exact match
      {0.0f, 0.0f, 1, false},     // two exact matches
      {0.63f, 1.0f, 1, true},     // just inside 0.64
      {0.64f, 1.0f, 1, false},    // at the ratio
      {0.1f, kInf, -1, false},    // no second neighbour
  };
  std::vector<std::vector<MatchPairs>> lists;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const int q = static_cast<int>(i);
    lists.push_back({{q, 7, cases[i].d0}, {q, cases[i].second_index, cases[i].d1}});
  }
  // A list with one entry has no second distance to compare with. It must be skipped without
  // reading past its end, so query 99 may not appear.
  lists.push_back({{99, 3, 0.0f}});  // a single entry
  // The stale entry must be gone afterwards, which shows that ratio_test clears its output. The
  // queries left are 1 and 3.
  std::vector<MatchPairs> kept = {{5, 5, 5.0f}};
  ratio_test(lists, kept, 0.64f);
  std::vector<int> queries;
  for (const MatchPairs& m : kept) queries.push_back(m.query_index);
  std::vector<int> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].kept) expected.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(queries, expected);
}

std::vector<std::vector<float>> random_descriptors(int count, int dim, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  std::vector<std::vector<float>> out(count, std::vector<float>(dim));
  for (auto& d : out) {
    for (float& v : d) v = value(rng);
  }
  return out;
}

TEST(KnnMatch, FindsTheBruteForceNeighbours) {
  // Queries are noisy copies of train descriptors, as matchable features
  // are; the index must find their sources.
  const auto train = random_descriptors(3000, 200, 1);
  auto query = random_descriptors(300, 200, 2);
  for (size_t i = 0; i < query.size(); ++i) {
    // Query i is train descriptor 7 * i with up to 0.05 of noise per component. The last source is
    // 299 * 7 = 2093, inside the 3000.
    for (int k = 0; k < 200; ++k) query[i][k] = train[i * 7][k] + 0.1f * (query[i][k] - 0.5f);
  }
  std::vector<std::vector<MatchPairs>> lists, parallel;
  knn_match(lists, query, train, 2);
  ASSERT_EQ(lists.size(), query.size());
  int found = 0;
  for (size_t i = 0; i < query.size(); ++i) {
    int best = -1;
    float best_distance = kInf;
    for (size_t j = 0; j < train.size(); ++j) {
      float d = 0.0f;
      // The sum is not square-rooted, and the reported distance is compared with it, so knn_match
      // returns squared distances. A ratio of 0.64 on these equals 0.8 on plain distances.
      for (int k = 0; k < 200; ++k) d += (query[i][k] - train[j][k]) * (query[i][k] - train[j][k]);
      if (d < best_distance) best_distance = d, best = static_cast<int>(j);
    }
    ASSERT_EQ(lists[i].size(), 2u);
    EXPECT_EQ(lists[i][0].query_index, static_cast<int>(i));
    EXPECT_LE(lists[i][0].distance, lists[i][1].distance);
    if (lists[i][0].train_index == best) {
      ++found;
      EXPECT_NEAR(lists[i][0].distance, best_distance, 1e-3f * best_distance);
    }
  }
  // The index is approximate, so up to 15 of the 300 queries may miss their nearest neighbour.
  // Distances are compared only for those that hit.
  EXPECT_GE(found, 0.95 * query.size());
  tbb::task_arena arena(16);
  arena.execute([&] { knn_match_tbb(parallel, query, train, 2); });
  for (size_t i = 0; i < query.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      // Exact equality is asked here, misses included: the parallel search has to give the serial
      // answer, not merely one of similar quality.
      EXPECT_EQ(parallel[i][k].train_index, lists[i][k].train_index);
      EXPECT_EQ(parallel[i][k].distance, lists[i][k].distance);
    }
  }
}

TEST(KnnMatch, ShortAndEmptyTrainSets) {
  const auto query = random_descriptors(3, 8, 3);
  std::vector<std::vector<MatchPairs>> lists;
  // Two neighbours are asked for but one descriptor exists. Each list still has two entries, the
  // second padded with index -1 and an infinite distance, which ratio_test then rejects.
  knn_match(lists, query, random_descriptors(1, 8, 4), 2);
  ASSERT_EQ(lists.size(), 3u);
  for (const auto& list : lists) {
    EXPECT_EQ(list[0].train_index, 0);
    EXPECT_EQ(list[1].train_index, -1);
    EXPECT_EQ(list[1].distance, kInf);
  }
  std::vector<MatchPairs> kept;
  ratio_test(lists, kept, 0.64f);
  EXPECT_TRUE(kept.empty());
  try {
    // An empty train set is an error, while the empty query set below is valid and gives an empty
    // result.
    knn_match(lists, query, {}, 2);
    FAIL();
  } catch (const CheckException& e) {
    EXPECT_NE(std::string(e.what()).find("num_descriptor > 0"), std::string::npos);
  }
  knn_match(lists, {}, random_descriptors(4, 8, 5), 2);
  EXPECT_TRUE(lists.empty());
}

// The size check returns from this helper before any out-of-range access. Matches are compared by
// position, so order counts.
void expect_same_matches(const std::vector<MatchPairs>& a, const std::vector<MatchPairs>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].query_index, b[i].query_index);
    EXPECT_EQ(a[i].train_index, b[i].train_index);
    EXPECT_EQ(a[i].distance, b[i].distance);
  }
}

TEST(FindGoodMatches, SerialAndParallelAgreeAtAnyThreadCount) {
  const Grey left = test_set::photograph(0), right = test_set::photograph(1);
  std::vector<KeyPoint> k1, k2;
  const std::vector<MatchPairs> serial =
      find_good_matches(left, right, 10000, k1, k2, 0.64f, 8, DaisyParams{});
  EXPECT_GT(serial.size(), 500u);
  for (size_t i = 1; i < serial.size(); ++i) {
    // Strictly increasing query indices also mean that no left keypoint is matched twice.
    EXPECT_LT(serial[i - 1].query_index, serial[i].query_index);
  }
  for (int threads : {1, 16}) {
    tbb::task_arena arena(threads);
    std::vector<KeyPoint> p1, p2;
    std::vector<MatchPairs> parallel;
    arena.execute([&] {
      parallel = find_good_matches_tbb(left, right, 10000, p1, p2, 0.64f, 8, DaisyParams{});
    });
    // Matches hold indices into the keypoint lists, so equal matches mean the same pairs only if
    // both runs also number their keypoints alike.
    expect_same_matches(parallel, serial);
    EXPECT_EQ(p1.size(), k1.size());
    EXPECT_EQ(p2.size(), k2.size());
  }
}

TEST(MatchingSet, NumbersPairsInOrder) {
  struct Case {
    int i, j, n, index;
  };
  // Pairs with i < j are counted row by row. For n = 4 the three pairs of image 0 take 0 to 2, so
  // (1, 2) is 3; for n = 3 it is 2, so an index is valid only for its own n.
  for (const Case& c : {Case{0, 1, 2, 0}, Case{0, 1, 3, 0}, Case{0, 2, 3, 1}, Case{1, 2, 3, 2},
                        Case{0, 3, 4, 2}, Case{1, 2, 4, 3}, Case{2, 3, 4, 5}}) {
    EXPECT_EQ(pair_index(c.i, c.j, c.n), c.index) << c.i << c.j << c.n;
  }
  // A single image or none forms no pair, and building the set must not fail.
  EXPECT_EQ(MatchingSet({test_set::photograph(0)}, 100).num_pairs(), 0);
  EXPECT_EQ(MatchingSet({}, 100).num_pairs(), 0);
}

TEST(MatchingSet, PointsAreTheMatchedKeypoints) {
  const MatchingSet set({test_set::photograph(1), test_set::photograph(2)}, 2000);
  ASSERT_EQ(set.num_pairs(), 1);
  const Matching& m = set.matching(0, 1);
  // Both point lists run parallel to matches(): entry k is the query keypoint on the left and the
  // train keypoint on the right.
  const auto [left, right] = set.points(0, 1);
  ASSERT_EQ(left.size(), m.size());
  ASSERT_GT(m.size(), 0u);
  for (size_t k = 0; k < m.size(); ++k) {
    EXPECT_EQ(left[k].x, m.keypoints1()[m.matches()[k].query_index].x);
    EXPECT_EQ(right[k].y, m.keypoints2()[m.matches()[k].train_index].y);
  }
}

// The camera of the quarter-scale set.
struct Camera {
  // The 3 x 3 intrinsic matrix, row by row.
  double k[9];
  double dist[5] = {0.22093686834459733, -0.9684525845964903, -0.0009643091796059201,
                    9.619626343301326e-05, 1.095510025838453};
};

Camera quarter_camera() {
  const json::Value poses = test_set::poses();
  // Value initialisation keeps the default distortion from the struct; only k is filled in below.
  Camera c{};
  const double fx = poses["fx"].get<double>(), fy = poses["fy"].get<double>();
  const double cx = poses["cx"].get<double>(), cy = poses["cy"].get<double>();
  const double k[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
  std::copy(k, k + 9, c.k);
  return c;
}

TEST(SfmTbb, RecoversTheTrueDepthsAndTranslationUpToScale) {
  const Camera camera = quarter_camera();
  const json::Value poses = test_set::poses();
  const int width = poses["width"].get<int>();
  const std::vector<float> depth = test_set::depth(0);
  const std::vector<Grey> pair = {test_set::photograph(0), test_set::photograph(1)};
  Matrix<double> points;
  tbb::task_arena arena(16);
  arena.execute([&] { sfm_tbb(pair, camera.k, camera.dist, 10000, &points); });
  // The matches are computed again with the same budget to learn which pixel each output row
  // belongs to. This relies on matching being repeatable, so that row r and left[r] are the same
  // point.
  const MatchingSet set(pair, 10000);
  const auto [left, right] = set.points(0, 1);
  ASSERT_EQ(points.rows(), static_cast<int>(left.size()));
  ASSERT_EQ(points.cols(), 3);

  // Depth ratios (ours / true) agree across the matches: one global scale.
  std::vector<double> ratios;
  std::vector<int> rows;
  for (int r = 0; r < points.rows(); ++r) {
    // Points at or behind the camera plane have no meaningful depth ratio. They are left out here
    // and limited by the 80 percent check below.
    if (points(r, 2) <= 0.0) continue;
    const int x = static_cast<int>(std::lround(left[r].x)), y = static_cast<int>(std::lround(left[r].y));
    ratios.push_back(points(r, 2) / depth[static_cast<size_t>(y) * width + x]);
    // Keeps ratios[n] tied to its row in points after skipped rows have shifted the numbering.
    rows.push_back(r);
  }
  ASSERT_GT(ratios.size(), points.rows() * 0.8);
  // nth_element reorders its input, so it works on a copy; the original order is still needed to
  // pair ratios with rows.
  std::vector<double> sorted = ratios;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  // The median is used as the scale because a few badly triangulated points would pull a mean
  // away.
  const double scale = sorted[sorted.size() / 2];
  int close = 0;
  for (double ratio : ratios) close += std::abs(ratio / scale - 1.0) < 0.05;
  EXPECT_GT(close, 0.9 * ratios.size());

  // The translation: the right camera sees R X + s t along its rays, so
  // [ray]x (R X) + [ray]x v = 0 with v = s t, solved by least squares over
  // the points at the common scale, with the right rays corrected for the
  // lens like the pipeline corrects them.
  const json::Value truth = poses["pairs"][size_t{0}];
  double R[3][3], t[3];
  for (size_t i = 0; i < 3; ++i) {
    t[i] = truth["t"][i].get<double>();
    for (size_t j = 0; j < 3; ++j) R[i][j] = truth["R"][i][j].get<double>();
  }
  Matrix<double> intrinsics(3, 3), distortion(5, 1);
  for (int i = 0; i < 9; ++i) intrinsics(i / 3, i % 3) = camera.k[i];
  for (int i = 0; i < 5; ++i) distortion(i, 0) = camera.dist[i];
  Matrix<Point2d> rays;
  undistort(right, rays, intrinsics, distortion);
  double ata[3][3] = {}, atb[3] = {};
  for (size_t n = 0; n < rows.size(); ++n) {
    // Points off the common scale are dropped, since least squares would let a few large errors
    // dominate the translation.
    if (std::abs(ratios[n] / scale - 1.0) >= 0.05) continue;
    const int r = rows[n];
    const double ray[3] = {rays(0, r).x, rays(0, r).y, 1.0};
    double rx[3];
    for (int i = 0; i < 3; ++i) rx[i] = R[i][0] * points(r, 0) + R[i][1] * points(r, 1) + R[i][2] * points(r, 2);
    // The matrix form of the cross product with the ray. It sends every multiple of the ray to 0,
    // which removes the unknown depth in the right camera from the equation.
    const double cross[3][3] = {{0, -ray[2], ray[1]}, {ray[2], 0, -ray[0]}, {-ray[1], ray[0], 0}};
    double b[3];
    for (int i = 0; i < 3; ++i) b[i] = -(cross[i][0] * rx[0] + cross[i][1] * rx[1] + cross[i][2] * rx[2]);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // Adds this point's A^T A. One ray fixes only two of the three unknowns, so the sum
        // becomes invertible only with rays in different directions.
        for (int k = 0; k < 3; ++k) ata[i][j] += cross[k][i] * cross[k][j];
      }
      for (int k = 0; k < 3; ++k) atb[i] += cross[k][i] * b[k];
    }
  }
  // Cramer's rule for the 3 x 3 normal equations.
  const auto det = [](const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  const double d = det(ata);
  ASSERT_NE(d, 0.0);
  double v[3];
  for (int c = 0; c < 3; ++c) {
    double m[3][3];
    for (int i = 0; i < 3; ++i) {
      // Column c is replaced by the right-hand side, as Cramer's rule requires for unknown c.
      for (int j = 0; j < 3; ++j) m[i][j] = j == c ? atb[i] : ata[i][j];
    }
    v[c] = det(m) / d;
  }
  const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Only v is divided by its length, so this is a cosine provided that t has unit length. The
  // scale s drops out, but the sign does not: a reversed translation gives about -1 and fails.
  const double cosine = (v[0] * t[0] + v[1] * t[1] + v[2] * t[2]) / norm;
  EXPECT_GT(cosine, std::cos(3.0 * M_PI / 180.0)) << v[0] / norm << " " << v[1] / norm << " " << v[2] / norm;
}

TEST(SfmTbb, FewerThanSixMatchesFail) {
  // Three bright dots 32 pixels inside a 70 x 70 image: one corner each,
  // and no smaller level can hold a keypoint that far inside.
  Grey image(70, 70, base::kImageFormatGrayscale, 256);
  for (int y = 0; y < 70; ++y) {
    for (int x = 0; x < 70; ++x) image.data()[y * image.stride() + x] = 20;
  }
  for (const auto [x, y] : {std::pair{33, 33}, std::pair{38, 33}, std::pair{33, 38}}) {
    // The dots are 5 pixels apart, beyond the circle radius of 3, so each sees a uniform dark
    // circle and none disturbs another.
    image.data()[y * image.stride() + x] = 230;
  }
  std::vector<KeyPoint> k1, k2;
  find_good_matches(image, image, 10000, k1, k2, 0.64f, 8, DaisyParams{});
  // Three keypoints allow at most three matches, below the six the pipeline asks for.
  EXPECT_EQ(k1.size(), 3u);
  const Camera camera = quarter_camera();
  Matrix<double> points;
  try {
    sfm_tbb({image, image}, camera.k, camera.dist, 10000, &points);
    FAIL();
  } catch (const CheckException& e) {
    EXPECT_NE(std::string(e.what()).find("points_img_left.size() >= 6"), std::string::npos) << e.what();
  }
  // The failed call must leave the output matrix empty.
  EXPECT_EQ(points.rows(), 0);
}

}  // namespace
}  // namespace veltrix::sfm
