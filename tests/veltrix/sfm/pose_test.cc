/*
 * Checks pose recovery and triangulation on synthetic scenes whose true rotation, translation and
 * points are known. recover_pose gets an essential matrix and two 1 x n rows of normalised points,
 * fills an n x 3 matrix and returns how many points lie in front; triangulate_points gets two 3 x
 * 4 projections from compose_projection and fills a 4 x n homogeneous matrix. Mind the swapped
 * layouts when comparing either with the flat scene.points, which holds three values per point.
 */
#include "veltrix/sfm/pose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sfm_test_support.h"

namespace veltrix::sfm {
namespace {

using testing::expect_check;
using testing::make_scene;
using testing::matrix_of;
using testing::Scene;

Matrix<Point2d> points_of(std::initializer_list<Point2d> points) {
  Matrix<Point2d> m(1, static_cast<int>(points.size()), 1);
  int j = 0;
  for (const Point2d& p : points) m(0, j++) = p;
  return m;
}

// With |t| = 1 the chosen candidate reproduces the scene's points exactly.
TEST(SfmRecoverPose, SyntheticSceneGivesItsPointsAndCount) {
  const Scene scene = make_scene(60, 0.0, 0.0, 9);
  Matrix<double> result;
  const int good = recover_pose(scene.essential(), scene.normalised1(), scene.normalised2(), result);
  EXPECT_EQ(good, 60);
  ASSERT_EQ(result.rows(), 60);
  ASSERT_EQ(result.cols(), 3);
  EXPECT_EQ(result.stride(), 3);
  EXPECT_LT(testing::max_difference(result, matrix_of(60, 3, scene.points.data())), 1e-9);

  // The sign of E does not change the pose.
  Matrix<double> flipped;
  // E and -E split into the same four pairs of a rotation and t or -t, so the choice by points in
  // front lands on the same pair.
  recover_pose(-scene.essential(), scene.normalised1(), scene.normalised2(), flipped);
  EXPECT_LT(testing::max_difference(flipped, result), 1e-9);
}

// Identical rays under a sideways translation meet at infinity for every
// candidate: nothing is in front, every point is (0, 0, 0).
TEST(SfmRecoverPose, PointsAtInfinityCountForNoCandidate) {
  const Matrix<double> e = matrix_of(3, 3, {0, 0, 0, 0, 0, -1, 0, 1, 0});  // t = (1, 0, 0), R = I
  const Matrix<Point2d> image = points_of({{0.0, 0.0}, {0.0, 0.0}});
  // Starts as 1 x 1: the result has to be resized to 2 x 3 even when no point counts.
  Matrix<double> result(1, 1, 1);
  EXPECT_EQ(recover_pose(e, image, image, result), 0);
  EXPECT_EQ(testing::max_difference(result, Matrix<double>(2, 3, 1)), 0.0);
}

TEST(SfmRecoverPose, EmptyListsGiveNoPoints) {
  const Scene scene = make_scene(5, 0.0, 0.0, 9);
  Matrix<double> result;
  EXPECT_EQ(recover_pose(scene.essential(), Matrix<Point2d>(1, 0, 1), Matrix<Point2d>(1, 0, 1),
                         result),
            0);
  EXPECT_EQ(result.rows(), 0);
}

TEST(SfmRecoverPose, RejectsBadShapes) {
  const Scene scene = make_scene(5, 0.0, 0.0, 9);
  Matrix<double> result;
  expect_check([&] { recover_pose(Matrix<double>(), scene.normalised1(), scene.normalised2(), result); },
               "essential_matrix.rows() == 3 && essential_matrix.cols() == 3");
  expect_check([&] { recover_pose(scene.essential(), scene.normalised1(),
                                  points_of({{0, 0}}), result); },
               "image0.cols() == image1.cols()");
  // Two 5 x 1 columns agree in cols(), 1 and 1, so the count check lets them through and the row
  // check has to stop them.
  const Matrix<Point2d> column = scene.normalised1().transposed();
  expect_check([&] { recover_pose(scene.essential(), column, column, result); },
               "image0.rows() == 1 && image1.rows() == 1");
}

TEST(SfmTriangulatePoints, RecoversHomogeneousPoints) {
  const Scene scene = make_scene(10, 0.0, 0.0, 4);
  Matrix<double> identity(3, 3, 1);
  for (int i = 0; i < 3; ++i) identity(i, i) = 1.0;
  // A new matrix is zero-filled, so this is [I | 0], the first camera at the origin.
  const Matrix<double> first = compose_projection(identity, Matrix<double>(3, 1, 1));
  const Matrix<double> second = compose_projection(scene.rotation, scene.translation);
  // One entry from each block: column 3 holds t, columns 0 to 2 hold R.
  EXPECT_EQ(second(1, 3), scene.translation(1, 0));
  EXPECT_EQ(second(2, 1), scene.rotation(2, 1));
  Matrix<double> points;
  triangulate_points(first, second, scene.normalised1(), scene.normalised2(), points);
  ASSERT_EQ(points.rows(), 4);
  ASSERT_EQ(points.cols(), 10);
  for (int j = 0; j < 10; ++j) {
    for (int i = 0; i < 3; ++i) {
      // The homogeneous scale is free, so the fourth entry is divided out before comparing.
      EXPECT_NEAR(points(i, j) / points(3, j), scene.points[3 * j + i], 1e-9);
    }
  }
  expect_check([&] { triangulate_points(first, Matrix<double>(3, 3, 1), scene.normalised1(),
                                        scene.normalised2(), points); },
               "projection1.rows() == 3 && projection1.cols() == 4");
  expect_check([&] { compose_projection(identity, Matrix<double>(1, 3, 1)); },
               "R.rows() == 3 && R.cols() == 3 && transition.rows() == 3 && transition.cols() == 1");
}

}  // namespace
}  // namespace veltrix::sfm
