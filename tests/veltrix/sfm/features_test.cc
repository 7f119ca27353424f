// Feature detection: FAST and Harris against brute-force references, the
// pyramid, the per-level budget and the two entry points.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "sfm_test_set.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/fast_corners.h"
#include "veltrix/sfm/feature_mapping.h"
#include "veltrix/sfm/harris_response.h"

namespace veltrix::sfm {
namespace {

using Grey = base::Image<unsigned char>;

// Pixels are written through stride(), not width(), because a row may take more bytes than its
// visible pixels. Bytes past the width are left unset.
Grey blank(int width, int height, unsigned char value) {
  Grey image(width, height, base::kImageFormatGrayscale, 256);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.data()[y * image.stride() + x] = value;
  }
  return image;
}

// Rectangles of random grey over noise: corners of every kind.
Grey rectangles(int width, int height, unsigned seed) {
  // The noise floor spans 0 to 23, so at thresholds of 23 and above noise alone cannot make a
  // corner, while at 0 or 10 it can. The fixed seed makes every run see the same image.
  Grey image = blank(width, height, 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.data()[y * image.stride() + x] = rng() % 24;
  }
  // One rectangle per 300 pixels: 160 x 120 gives 64, and 64 x 6 gives a single one. Later
  // rectangles paint over earlier ones, which yields T-shaped and concave corners as well as plain
  // ones.
  for (int k = 0; k < width * height / 300; ++k) {
    const int x0 = rng() % width, y0 = rng() % height;
    // Sides are 4 to 33 pixels before clipping. The clip keeps the fill loops inside the image
    // when a rectangle starts near the right or bottom edge.
    const int x1 = std::min(width, x0 + 4 + static_cast<int>(rng() % 30));
    const int y1 = std::min(height, y0 + 4 + static_cast<int>(rng() % 30));
    const int v = rng() % 256;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) image.data()[y * image.stride() + x] = v;
    }
  }
  return image;
}

// Returns int so that differences between two pixels can go negative. There is no bounds check:
// callers stay inside the image or mirror the index first.
int at(const Grey& image, int x, int y) { return image.data()[y * image.stride() + x]; }

// Segment test straight from the definition: some 9 consecutive circle
// pixels all beyond the threshold on one side; the score is the best such
// window's smallest difference, minus 1. -1 for no corner.
int reference_score(const Grey& image, int x, int y, int t) {
  // Offsets are (dx, dy) in order around the circle, so consecutive indices modulo 16 are
  // neighbouring pixels. The caller must keep x and y at least 3 pixels from every edge.
  static const int circle[16][2] = {{0, 3},  {1, 3},  {2, 2},  {3, 1},  {3, 0},  {3, -1},
                                    {2, -2}, {1, -3}, {0, -3}, {-1, -3}, {-2, -2}, {-3, -1},
                                    {-3, 0}, {-3, 1}, {-2, 2}, {-1, 3}};
  const int v = at(image, x, y);
  int best = -1;
  for (int start = 0; start < 16; ++start) {
    for (int sign : {1, -1}) {
      // 256 is above any difference of two bytes, so the first pixel of the window always replaces
      // it.
      int smallest = 256;
      bool all = true;
      for (int k = 0; k < 9 && all; ++k) {
        const int* d = circle[(start + k) % 16];
        const int p = at(image, x + d[0], y + d[1]);
        all = sign > 0 ? p > v + t : p < v - t;
        smallest = std::min(smallest, std::abs(p - v));
      }
      // A broken window is dropped together with its partial minimum. With v = 100, t = 20 and
      // nine pixels at 130, the smallest difference is 30 and the score 29. A passing difference
      // is at least t + 1, so a corner scores at least t and -1 stays free to mean no corner.
      if (all) best = std::max(best, smallest - 1);
    }
  }
  return best;
}

std::vector<KeyPoint> reference_corners(const Grey& image, int t, bool nonmax) {
  const int w = image.width(), h = image.height();
  // The 3 pixel margin keeps score 0, so peaks next to it can read all eight neighbours without a
  // special case.
  std::vector<int> score(w * h, 0);
  for (int y = 3; y < h - 3; ++y) {
    // Non-corners are raised from -1 to 0, the same value as the margin.
    for (int x = 3; x < w - 3; ++x) score[y * w + x] = std::max(reference_score(image, x, y, t), 0);
  }
  std::vector<KeyPoint> corners;
  // The detector reports rows 3 .. h - 5 (row h - 4 has no scored row below).
  for (int y = 3; y < h - 4; ++y) {
    for (int x = 3; x < w - 3; ++x) {
      // The score table cannot answer this: at t = 0 a corner whose smallest difference is 1 also
      // scores 0, like a non-corner. The segment test is therefore asked again.
      if (reference_score(image, x, y, t) < 0) continue;
      const int s = score[y * w + x];
      bool peak = true;
      // Without nonmax the loop body never runs and every corner stays a peak, still carrying its
      // score as the response.
      for (int dy = -1; dy <= 1 && nonmax; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // The comparison is strict, so two adjacent corners with equal scores suppress each
          // other, and a corner of score 0 never survives.
          if ((dx || dy) && !(s > score[(y + dy) * w + x + dx])) peak = false;
        }
      }
      // Corners are collected row by row, left to right. The detectors must report the same order,
      // because expect_same compares by position.
      if (peak) corners.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(s), 0});
    }
  }
  return corners;
}

// The fatal size check returns from this helper before the loop could index past the shorter list;
// the calling test carries on. Floats are compared exactly, with no tolerance.
void expect_same(const std::vector<KeyPoint>& a, const std::vector<KeyPoint>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x) << i;
    EXPECT_EQ(a[i].y, b[i].y) << i;
    EXPECT_EQ(a[i].response, b[i].response) << i;
    EXPECT_EQ(a[i].level, b[i].level) << i;
  }
}

// Full-range noise with lone bright and dark pixels: arcs that wrap past
// circle position 0, whole circles of one class and near misses of 8.
Grey speckle(int width, int height, unsigned seed) {
  Grey image = blank(width, height, 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.data()[y * image.stride() + x] = rng() % 256;
  }
  // Patch centres lie 9 apart (8, 17, 26, ...) and each patch reaches 3 pixels, which leaves two
  // rows or columns of noise between neighbours. The bounds keep every patch inside the image.
  for (int y = 8; y + 8 < height; y += 9) {
    for (int x = 8; x + 8 < width; x += 9) {
      // Neighbouring patches alternate between a bright and a dark centre. Against the surrounding
      // 128 the whole circle differs by 122 for 250 and by 123 for 5, so these centres score 121
      // and 122.
      const int v = (x / 9 + y / 9) % 2 ? 250 : 5;
      for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) image.data()[(y + dy) * image.stride() + x + dx] = 128;
      }
      image.data()[y * image.stride() + x] = v;
    }
  }
  return image;
}

// Both entry points; the tall image spans several bands of the parallel one.
TEST(FastCorners, MatchTheSegmentTestFromItsDefinition) {
  for (const Grey& image : {rectangles(160, 120, 5), speckle(150, 110, 9), rectangles(60, 900, 2)}) {
    for (bool nonmax : {false, true}) {
      for (int t : {0, 10, 20, 40}) {
        SCOPED_TRACE(testing::Message() << "height " << image.height() << " nonmax " << nonmax
                                        << " t " << t);
        const std::vector<KeyPoint> corners = fast_corners(image, t, nonmax);
        // Two empty lists would compare equal, so each combination must first prove that it finds
        // something.
        EXPECT_FALSE(corners.empty());
        expect_same(corners, reference_corners(image, t, nonmax));
        // The serial result has just been checked against the reference and now serves as the
        // expected value for the parallel one, order included.
        expect_same(fast_corners_tbb(image, t, nonmax), corners);
        // Holds because a passing difference is at least t + 1 and the score takes 1 off.
        for (const KeyPoint& k : corners) EXPECT_GE(k.response, t);
      }
    }
  }
}

TEST(FastCorners, FlatAndShortImagesHaveNone) {
  EXPECT_TRUE(fast_corners(blank(64, 64, 128), 20, true).empty());
  EXPECT_TRUE(fast_corners(rectangles(64, 6, 1), 20, true).empty());
  EXPECT_TRUE(fast_corners_tbb(rectangles(64, 6, 1), 20, true).empty());
  // Too few rows give an empty result, but this image of only 4 columns is refused with an
  // exception.
  Grey narrow(4, 20, base::kImageFormatGrayscale, 1);
  EXPECT_THROW(fast_corners(narrow, 20, true), CheckException);
}

// Harris from the definition over the unbordered image, mirrored by index.
float reference_harris(const Grey& image, float kx, float ky) {
  const int w = image.width(), h = image.height();
  // Reflects without repeating the edge pixel: index -1 reads 1, and index n reads n - 2. One
  // reflection is enough for the small overshoot of a window.
  const auto mirror = [](int i, int n) { return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i); };
  const auto pixel = [&](int x, int y) { return at(image, mirror(x, w), mirror(y, h)); };
  // std::round takes halves away from zero, so kx = 40 gives 36.5, then 37, and the window 37 to
  // 43 is centred on the keypoint.
  const int x0 = static_cast<int>(std::round(kx - 3.5f)), y0 = static_cast<int>(std::round(ky - 3.5f));
  float sxx = 0, syy = 0, sxy = 0;
  for (int y = y0; y < y0 + 7; ++y) {
    for (int x = x0; x < x0 + 7; ++x) {
      // The gradients are left minus right and top minus bottom. Reversing both signs changes none
      // of the three products, so the direction does not matter.
      const int gx = pixel(x - 1, y - 1) + pixel(x - 1, y) + pixel(x - 1, y + 1) -
                     pixel(x + 1, y - 1) - pixel(x + 1, y) - pixel(x + 1, y + 1);
      const int gy = pixel(x - 1, y - 1) + pixel(x, y - 1) + pixel(x + 1, y - 1) -
                     pixel(x - 1, y + 1) - pixel(x, y + 1) - pixel(x + 1, y + 1);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  // Determinant minus 0.04 times the squared trace. If only one gradient direction is present the
  // determinant is 0 and the result negative, which is what marks an edge.
  return (sxx * syy - sxy * sxy - 0.04f * (sxx + syy) * (sxx + syy)) * 1e-8f;
}

TEST(HarrisResponse, FollowsTheDefinitionAndSeparatesCornersFromEdges) {
  const Grey image = rectangles(120, 100, 9);
  const Grey bordered = make_border(image, 32);
  // Windows of keypoints at column or row 3 start at -1 (3 - 3.5 rounds
  // away from zero): the check below covers them.
  std::vector<KeyPoint> points = fast_corners(image, 20, true);
  // These points have to go before the call, since a single one of them would make harris_response
  // throw for the whole list.
  std::erase_if(points, [](const KeyPoint& k) { return k.x < 4 || k.y < 4; });
  ASSERT_FALSE(points.empty());
  // Replaces the FAST score in each response with the Harris value, addressing the bordered image
  // by unbordered coordinates.
  harris_response(bordered, points, 32, 7);
  for (const KeyPoint& k : points) EXPECT_FLOAT_EQ(k.response, reference_harris(image, k.x, k.y));

  // A bright quadrant: its corner is positive, a point on its edge negative.
  Grey quadrant = blank(80, 80, 20);
  for (int y = 40; y < 80; ++y) {
    for (int x = 40; x < 80; ++x) quadrant.data()[y * quadrant.stride() + x] = 220;
  }
  // Around (60, 40) the rows do not change from column to column, so the horizontal gradient is 0
  // and only the negative trace term is left. Around (40, 40) both gradients occur.
  std::vector<KeyPoint> probes = {{40, 40, 0, 0}, {60, 40, 0, 0}};
  harris_response(make_border(quadrant, 32), probes, 32, 7);
  EXPECT_GT(probes[0].response, 0.0f);
  EXPECT_LT(probes[1].response, 0.0f);

  std::vector<KeyPoint> outside = {{3, 10, 0, 0}};
  EXPECT_THROW(harris_response(bordered, outside, 32, 7), CheckException);
  EXPECT_THROW(harris_response(bordered, outside, 3, 7), CheckException);
  // With a window size of 0 the same keypoint is not refused, and its response is 0.
  harris_response(bordered, outside, 32, 0);
  EXPECT_EQ(outside[0].response, 0.0f);
}

TEST(Pyramid, LevelsShrinkBy1Point2WithAMirroredBorder) {
  const Grey image = rectangles(1000, 800, 2);
  const std::vector<PyramidLevel> pyramid = build_pyramid(image, 8, 32, 1.2f);
  ASSERT_EQ(pyramid.size(), 8u);
  // Sizes are rounded from level 0, not from the level before: 1000 / 1.2^3 is 578.7, hence 579,
  // whereas 694 / 1.2 would round to 578.
  const int widths[] = {1000, 833, 694, 579, 482, 402, 335, 279};
  const int heights[] = {800, 667, 556, 463, 386, 322, 268, 223};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(pyramid[i].image.width(), widths[i]) << i;
    EXPECT_EQ(pyramid[i].image.height(), heights[i]) << i;
    EXPECT_EQ(pyramid[i].bordered.width(), widths[i] + 64) << i;
  }
  const Grey& b = pyramid[0].bordered;
  // Mirror without repeating the edge: bordered (31, 31) is image (1, 1).
  EXPECT_EQ(at(b, 31, 31), at(image, 1, 1));
  // Bordered column 0 is image column -32, which mirrors to 32; row 40 is image row 8.
  EXPECT_EQ(at(b, 0, 40), at(image, 32, 8));
  EXPECT_EQ(at(b, 1000 + 32, 32), at(image, 998, 0));
  // Bordered row 863 is image row 831, which mirrors to 2 * 800 - 2 - 831 = 767.
  EXPECT_EQ(at(b, 50, 800 + 63), at(image, 18, 767));

  // Levels too small for the border are left out; level 0 always stays.
  EXPECT_EQ(build_pyramid(rectangles(100, 60, 1), 8, 32, 1.2f).size(), 4u);
  const std::vector<PyramidLevel> tiny = build_pyramid(rectangles(20, 20, 1), 8, 32, 1.2f);
  ASSERT_EQ(tiny.size(), 1u);
  // Level 0 is kept although 20 pixels cannot supply a 32 pixel mirror, but its bordered image
  // stays empty. Code that walks the pyramid has to expect a null pointer here.
  EXPECT_EQ(tiny[0].bordered.data(), nullptr);
}

TEST(FeatureMapping, SplitsTheBudgetOverTheLevels) {
  // The shares form a geometric series: the sum of 1.2^-i over 8 levels is about 4.6046, and 10000
  // / 4.6046 is 2171.7, cut to 2171.
  EXPECT_EQ(base_share(10000, 8), 2171);
  const int caps[] = {2171, 1809, 1507, 1256, 1046, 872, 727, 605};
  int total = 0;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(static_cast<int>(std::pow(1.2f, static_cast<float>(-i)) * 2171), caps[i]) << i;
    total += caps[i];
  }
  // Each cap is truncated, so the sum ends 7 below the budget and can never exceed it.
  EXPECT_EQ(total, 9993);
}

TEST(FeatureMapping, BothEntryPointsAgreeAtAnyThreadCount) {
  const Grey image = test_set::photograph(0);
  std::vector<KeyPoint> serial;
  std::vector<std::vector<float>> serial_descriptors;
  feature_mapping(image, serial, serial_descriptors, 3000, 8, DaisyParams{});
  ASSERT_GT(serial.size(), 1000u);
  ASSERT_LE(serial.size(), 3000u);
  EXPECT_EQ(serial_descriptors.size(), serial.size());
  // Level order, each level within its cap and 32 pixels inside its image.
  const int share = base_share(3000, 8);
  std::vector<int> per_level(8, 0);
  for (size_t i = 0; i < serial.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(serial[i - 1].level, serial[i].level);
    }
    ++per_level[serial[i].level];
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_LE(per_level[i], static_cast<int>(std::pow(1.2f, static_cast<float>(-i)) * share)) << i;
  }
  for (int threads : {1, 16}) {
    tbb::task_arena arena(threads);
    std::vector<KeyPoint> parallel;
    std::vector<std::vector<float>> parallel_descriptors;
    // Running inside the arena bounds the parallel call to that many threads. One thread and
    // sixteen must both reproduce the serial order and the exact descriptor values.
    arena.execute([&] {
      compute_keypoints_descriptors_tbb(image, parallel, parallel_descriptors, 3000, 8,
                                        DaisyParams{});
    });
    expect_same(parallel, serial);
    EXPECT_EQ(parallel_descriptors, serial_descriptors);
  }
}

TEST(FeatureMapping, ShortAndEmptyImagesHaveNoKeypoints) {
  for (const Grey& image : {rectangles(200, 6, 3), Grey()}) {
    // Both vectors start with a stale entry, so finding them empty shows that the call clears its
    // outputs even when there is nothing to detect.
    std::vector<KeyPoint> keypoints = {{1, 1, 1, 1}};
    std::vector<std::vector<float>> descriptors = {{1.0f}};
    feature_mapping(image, keypoints, descriptors, 100, 8, DaisyParams{});
    EXPECT_TRUE(keypoints.empty());
    EXPECT_TRUE(descriptors.empty());
    compute_keypoints_descriptors_tbb(image, keypoints, descriptors, 100, 8, DaisyParams{});
    EXPECT_TRUE(keypoints.empty());
  }
}

}  // namespace
}  // namespace veltrix::sfm
