// The essential matrix, pose and points against an independent
// implementation on the same correspondences.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "sfm_test_support.h"
#include "veltrix/sfm/five_point.h"
#include "veltrix/sfm/pose.h"
#include "veltrix/sfm/undistort.h"

namespace veltrix::sfm {
namespace {

using testing::Camera;
using testing::make_scene;
using testing::matrix_of;
using testing::Scene;

std::vector<cv::Point2d> cv_points(const std::vector<Point2d>& points) {
  std::vector<cv::Point2d> out;
  for (const Point2d& p : points) out.emplace_back(p.x, p.y);
  return out;
}

cv::Mat camera_matrix(const Camera& k) {
  return (cv::Mat_<double>(3, 3) << k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1);
}

// Works for CV_64F matrices only, since at<double> reads the stored bytes without converting them.
Matrix<double> from_cv(const cv::Mat& m) {
  Matrix<double> out(m.rows, m.cols, 1);
  for (int i = 0; i < m.rows; ++i) {
    for (int j = 0; j < m.cols; ++j) out(i, j) = m.at<double>(i, j);
  }
  return out;
}

struct Reference {
  Matrix<double> essential;
  Matrix<double> points;  // n x 3, first camera's frame, |t| = 1
  int in_front = 0;
};

// The other implementation's essential matrix, pose and triangulated points.
Reference reference(const Scene& scene) {
  const std::vector<cv::Point2d> p1 = cv_points(scene.pixels1);
  const std::vector<cv::Point2d> p2 = cv_points(scene.pixels2);
  const cv::Mat k = camera_matrix(scene.camera);
  // The confidence 0.999 and the threshold of 1 pixel match those in ours(), so both sides judge
  // inliers alike; change them together.
  const cv::Mat e = cv::findEssentialMat(p1, p2, k, cv::RANSAC, 0.999, 1.0);
  cv::Mat r, t;
  Reference out;
  // No mask is passed, so the count covers all the pairs, outliers included. The t it returns has
  // length 1, which fixes the scale of the points below.
  out.in_front = cv::recoverPose(e, p1, p2, k, r, t);
  out.essential = from_cv(e);
  // An essential matrix is defined only up to scale. Dividing by the Frobenius norm leaves the
  // sign as the one freedom, which distance_up_to_sign is there to absorb.
  double norm = cv::norm(e);
  out.essential = out.essential * (1.0 / norm);

  cv::Mat projection0 = cv::Mat::eye(3, 4, CV_64F);
  // Starts uninitialised; the 3 x 3 rotation and the 3 x 1 translation copied in next fill all
  // twelve entries. cv::Rect takes x before y, so Rect(3, 0, 1, 3) is the last column.
  cv::Mat projection1(3, 4, CV_64F);
  r.copyTo(projection1(cv::Rect(0, 0, 3, 3)));
  t.copyTo(projection1(cv::Rect(3, 0, 1, 3)));
  std::vector<cv::Point2d> n1, n2;
  // The projections carry no camera matrix, so the pixels have to become normalised coordinates,
  // (u - cx) / fx and (v - cy) / fy, before triangulation.
  cv::undistortPoints(p1, n1, k, cv::noArray());
  cv::undistortPoints(p2, n2, k, cv::noArray());
  cv::Mat homogeneous;
  cv::triangulatePoints(projection0, projection1, n1, n2, homogeneous);
  out.points = Matrix<double>(homogeneous.cols, 3, 1);
  for (int j = 0; j < homogeneous.cols; ++j) {
    for (int i = 0; i < 3; ++i) {
      // Homogeneous points come one per column; dividing by the fourth entry and swapping the
      // indices gives one point per row, the layout recover_pose uses.
      out.points(j, i) = homogeneous.at<double>(i, j) / homogeneous.at<double>(3, j);
    }
  }
  return out;
}

struct Ours {
  Matrix<double> essential;
  Matrix<double> points;
  int in_front = 0;
};

Ours ours(const Scene& scene) {
  Matrix<double> points1 = scene.pixel_matrix1();
  Matrix<double> points2 = scene.pixel_matrix2();
  Matrix<unsigned char> mask;
  const Camera& k = scene.camera;
  Ours out;
  out.essential = find_essential(points1, points2, mask, false, k.fx, k.fy, k.cx, k.cy, 0.999, 1.0);
  out.in_front = recover_pose(out.essential, scene.normalised1(), scene.normalised2(), out.points);
  return out;
}

// Largest distance between matching points, over inliers, relative to the
// point's distance from the first camera.
double largest_relative_distance(const Scene& scene, const Matrix<double>& a,
                                 const Matrix<double>& b) {
  double largest = 0.0;
  for (int j = 0; j < a.rows(); ++j) {
    // An outlier's two pixels do not belong to one scene point, so its triangulated position says
    // nothing about accuracy.
    if (scene.outlier[j]) continue;
    double distance = 0.0;
    double length = 0.0;
    for (int i = 0; i < 3; ++i) {
      distance += (a(j, i) - b(j, i)) * (a(j, i) - b(j, i));
      length += b(j, i) * b(j, i);
    }
    // b is the reference and must not hold a point at the origin: a = (0, 0, 4.04) against b = (0,
    // 0, 4) gives sqrt(0.0016 / 16) = 0.01.
    largest = std::max(largest, std::sqrt(distance / length));
  }
  return largest;
}

TEST(SfmOpenCvReference, NoiseFreeSceneGivesTheSameMatrixPoseAndPoints) {
  const Scene scene = make_scene(200, 0.0, 0.0, 17);
  const Reference theirs = reference(scene);
  const Ours mine = ours(scene);
  EXPECT_LT(testing::distance_up_to_sign(mine.essential, theirs.essential), 1e-8);
  EXPECT_EQ(mine.in_front, 200);
  EXPECT_EQ(theirs.in_front, 200);
  EXPECT_LT(largest_relative_distance(scene, mine.points, theirs.points), 1e-8);
  // Comparing with the scene itself as well catches an error that both implementations share.
  EXPECT_LT(largest_relative_distance(scene, mine.points, matrix_of(200, 3, scene.points.data())),
            1e-8);
}

// Both estimations keep the model of one minimal sample, drawn differently,
// so with noise the two agree only to the accuracy the noise allows.
TEST(SfmOpenCvReference, NoisySceneWithOutliersGivesTheSamePose) {
  const Scene scene = make_scene(1000, 0.3, 0.3, 23);
  const Reference theirs = reference(scene);
  const Ours mine = ours(scene);
  EXPECT_LT(testing::distance_up_to_sign(mine.essential, theirs.essential), 0.05);
  EXPECT_LT(testing::distance_up_to_sign(mine.essential, scene.essential()), 0.05);
  EXPECT_GE(mine.in_front, 690);
  EXPECT_LT(largest_relative_distance(scene, mine.points, theirs.points), 0.1);
  EXPECT_LT(largest_relative_distance(scene, mine.points, matrix_of(1000, 3, scene.points.data())),
            0.1);
}

// undistort applies the forward lens model: the same as projecting the
// normalised point with an identity camera and the coefficients.
TEST(SfmOpenCvReference, UndistortAppliesTheForwardLensModel) {
  const Scene scene = make_scene(50, 0.0, 0.0, 29);
  const Camera& k = scene.camera;
  // OpenCV's order: k1, k2, p1, p2, k3, so the two tangential values sit before the last radial
  // one.
  const double coefficients[5] = {0.22, -0.97, -0.00096, 0.000096, 1.1};
  Matrix<Point2d> output;
  undistort(scene.pixels1, output, matrix_of(3, 3, {k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1}),
            matrix_of(5, 1, coefficients));

  std::vector<cv::Point3d> rays;
  for (const Point2d& p : scene.pixels1) rays.emplace_back((p.x - k.cx) / k.fx, (p.y - k.cy) / k.fy, 1.0);
  std::vector<cv::Point2d> projected;
  // With an identity camera and no motion, a ray at z = 1 projects to its own x and y, so the
  // result differs from the input by the lens terms alone. The const_cast is needed because
  // cv::Mat wraps outside memory through a non-const pointer; projectPoints only reads it.
  cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Mat::eye(3, 3, CV_64F),
                    cv::Mat(1, 5, CV_64F, const_cast<double*>(coefficients)), projected);
  for (int i = 0; i < 50; ++i) {
    EXPECT_NEAR(output(0, i).x, projected[i].x, 1e-12);
    EXPECT_NEAR(output(0, i).y, projected[i].y, 1e-12);
  }
}

}  // namespace
}  // namespace veltrix::sfm
