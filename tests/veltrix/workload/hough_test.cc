/*
 * Runs the serial and the TBB line detector over drawn grey images and two photos, and compares
 * the lines they report. A detector turns edge points into lines of angle, rho and votes,
 * strongest first, and `horizon_angle` then takes the first of them near 90 degrees, so its answer
 * depends on that order. The ranking and the local maximum rule are also tested directly, on
 * hand-made lines and vote grids, because ties there decide whether both detectors agree. Calls
 * that take a point buffer get fresh points for the image.
 */
#include "veltrix/workload/hough.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "base/image/fast_detect.h"
#include "support/captured_log.h"
#include "veltrix/check_exception.h"
#include "vision_test_util.h"

namespace veltrix {
namespace {

using vision_test::grey_rgba;

// Bright sky over dark ground, the boundary through the centre tilted by
// `degrees` (positive: falling to the right, as rows grow downwards).
Image<unsigned char> horizon_image(double degrees) {
  // Rows grow downwards, so a positive slope lowers the boundary to the right. At 10 degrees the
  // slope is about 0.176, which puts the boundary at row 59 in column 0 and at row 101 in column
  // 239.
  const double slope = std::tan(degrees * M_PI / 180.0);
  // One grey pixel per column on the boundary: a hard step would give two
  // rows of equal gradients, which suppress each other.
  return grey_rgba(240, 160, [&](int x, int y) {
    const int boundary = static_cast<int>(std::lround(80 + slope * (x - 120)));
    // 130 lies midway between 220 and 40. The rows above and below a boundary pixel differ by 180,
    // while one row further off the difference is 90, so the boundary row has a single clear peak.
    return y < boundary ? 220 : y == boundary ? 130 : 40;
  });
}

// Votes are swapped between the two sides of the comparison to sort them downwards, while angle
// and rho sort upwards. This gives lists from different detectors one common order.
std::vector<Line> by_votes_then_cell(std::vector<Line> lines) {
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return std::tie(b.votes, a.angle, a.rho) < std::tie(a.votes, b.angle, b.rho);
  });
  return lines;
}

// Rho is compared exactly, without a tolerance, so both detectors have to arrive at the same float
// for a cell.
bool same_lines(const std::vector<Line>& a, const std::vector<Line>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].angle != b[i].angle || a[i].rho != b[i].rho || a[i].votes != b[i].votes)
      return false;
  return true;
}

TEST(HoughTest, NoEdgesGiveNoLinesAndTheFallbackHorizon) {
  const Image<unsigned char> image = grey_rgba(50, 40, [](int, int) { return 90; });
  // Starts with three stale lines, which shows that the detector empties its output even when it
  // finds nothing.
  std::vector<Line> lines(3);
  test_support::CapturedLog log;
  hough(&image, lines, 0, 10);
  EXPECT_TRUE(lines.empty());
  // 90 is the fallback. It is also the answer for a line at angle 0, so the value alone does not
  // tell a caller that no line was found.
  EXPECT_EQ(horizon_angle(lines, 10), 90);
  const std::string text = log.take();
  EXPECT_EQ(text.find("Number of lines detected: "), std::string::npos);
  EXPECT_NE(text.find("No good line detected"), std::string::npos);
  EXPECT_NE(text.find("Horizon angle: 90"), std::string::npos);
}

TEST(HoughTest, TiltedHorizonGivesItsAngle) {
  for (int degrees : {-6, 0, 4}) {
    const Image<unsigned char> image = horizon_image(degrees);
    std::vector<Line> lines;
    test_support::CapturedLog log;
    hough(&image, lines, 50, 10);
    ASSERT_FALSE(lines.empty()) << degrees;
    // The detector reports the angle of the line's normal and the horizon is 90 minus that. A tilt
    // of 4 gives a line at 94 and a horizon of -4.
    EXPECT_EQ(lines[0].angle, 90 + degrees);
    EXPECT_EQ(horizon_angle(lines, 10), -degrees);
    EXPECT_NE(log.take().find("Number of lines detected: " + std::to_string(lines.size())),
              std::string::npos);
  }
}

TEST(HoughTest, ParallelDetectorEqualsSerial) {
  const Image<unsigned char> image = grey_rgba(160, 700, [](int x, int y) {
    // Several lines of different lengths, so that votes rarely tie.
    const bool a = y < 300 + (x - 80) / 9;
    // The boundaries use integer division and so advance in small stair steps. The brightness
    // parts add up to at most 255, which still fits a byte.
    const bool b = y > 500 - x / 4;
    return (a ? 200 : 30) + (b ? 40 : 0) + (x > 90 + y / 20 ? 15 : 0);
  });
  std::vector<GradientPoint> points = vision_test::fresh_points(image);
  std::vector<Line> serial;
  hough(&image, serial, points.data(), 20, 30);
  // Guards the comparison below: two empty or nearly empty lists would agree without proving much.
  ASSERT_GT(serial.size(), 3u);
  for (int threads : {1, 2, 16}) {
    tbb::task_arena arena(threads);
    // Scheduling can differ from run to run, so each arena size is tried twice.
    for (int run = 0; run < 2; ++run)
      arena.execute([&] {
        // New points for each run, so that nothing an earlier run left in them can influence this
        // one.
        std::vector<GradientPoint> parallel_points = vision_test::fresh_points(image);
        std::vector<Line> parallel;
        hough_tbb(&image, parallel, parallel_points.data(), 20, 30);
        EXPECT_TRUE(same_lines(by_votes_then_cell(parallel), by_votes_then_cell(serial)))
            << threads;
      });
  }
}

// Equal votes rank by angle, then rho, so both detectors list the same
// lines in the same order without any re-sorting.
TEST(HoughTest, EqualVotesRankByAngleThenRho) {
  struct Case {
    Line a, b;
    bool a_first;
  };
  // The first case shows that votes outweigh angle, the next two that angle outweighs rho. The
  // last compares a line with its equal and must be false, since sorting needs a strict order.
  const Case cases[] = {
      {{90, 5.0f, 30}, {80, 0.0f, 29}, true},
      {{85, 5.0f, 30}, {86, -9.0f, 30}, true},
      {{86, 5.0f, 30}, {85, -9.0f, 30}, false},
      {{86, -2.0f, 30}, {86, 3.0f, 30}, true},
      {{86, 3.0f, 30}, {86, 3.0f, 30}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(line_ranks_before(c.a, c.b), c.a_first) << c.a.angle;

  // Two parallel steps of equal length tie on every angle.
  const Image<unsigned char> image = grey_rgba(120, 90, [](int, int y) {
    // Edges at rows 30 and 60, one from bright to dark and one from dark to bright, both across
    // the full width. They collect equal votes, so rho has to settle their order.
    return y < 30 ? 220 : y == 30 ? 130 : y < 60 ? 40 : y == 60 ? 130 : 220;
  });
  std::vector<Line> serial;
  hough(&image, serial, 20, 10);
  ASSERT_GE(serial.size(), 2u);
  EXPECT_TRUE(std::is_sorted(serial.begin(), serial.end(), line_ranks_before));
  std::vector<GradientPoint> points = vision_test::fresh_points(image);
  std::vector<Line> parallel;
  hough_tbb(&image, parallel, points.data(), 20, 10);
  EXPECT_TRUE(same_lines(parallel, serial));
}

TEST(HoughTest, VotesEqualToTheThresholdAreNotReported) {
  const Image<unsigned char> image = horizon_image(0);
  std::vector<Line> lines;
  hough(&image, lines, 50, 10);
  ASSERT_FALSE(lines.empty());
  const Line top = lines[0];
  std::vector<Line> above;
  // A line needs more votes than the threshold, not as many. If the top line had 200 votes, a
  // threshold of 200 would drop it and 199 would keep it.
  hough(&image, above, top.votes, 10);
  for (const Line& line : above) EXPECT_GT(line.votes, top.votes);
  std::vector<Line> just_below;
  hough(&image, just_below, top.votes - 1, 10);
  ASSERT_FALSE(just_below.empty());
  EXPECT_EQ(just_below[0].votes, top.votes);
}

TEST(HoughTest, LocalMaximumTieRules) {
  // angle_range 2 (rows 88..91), distance 2 (columns -2..2).
  const int distance = 2, range = 2, columns = 5;
  auto grid = [&](std::vector<std::tuple<int, int, int>> votes) {
    std::vector<Line> cells(4 * columns);
    // Each tuple is row, column and votes; cells not listed keep their default.
    for (auto [l, c, v] : votes) cells[l * columns + c].votes = v;
    return cells;
  };
  auto is_max = [&](const std::vector<Line>& cells, int l, int c) {
    return hough_line_is_local_maximum(cells.data(), l, c, distance, range);
  };
  // Same angle row: the larger distance wins a tie.
  std::vector<Line> cells = grid({{1, 2, 7}, {1, 3, 7}});
  EXPECT_FALSE(is_max(cells, 1, 2));
  EXPECT_TRUE(is_max(cells, 1, 3));
  // Same distance column: the larger angle wins.
  cells = grid({{1, 2, 7}, {2, 2, 7}});
  EXPECT_FALSE(is_max(cells, 1, 2));
  EXPECT_TRUE(is_max(cells, 2, 2));
  // (a, r) and (a + 1, r - 1): neither.
  cells = grid({{1, 2, 7}, {2, 1, 7}});
  // On this diagonal the two tie rules pull in opposite directions: one cell has the larger angle,
  // the other the larger distance. Both are suppressed, so such a pair yields no line.
  EXPECT_FALSE(is_max(cells, 1, 2));
  EXPECT_FALSE(is_max(cells, 2, 1));
  // (a, r) and (a + 1, r + 1): the larger angle and distance.
  cells = grid({{1, 2, 7}, {2, 3, 7}});
  EXPECT_FALSE(is_max(cells, 1, 2));
  EXPECT_TRUE(is_max(cells, 2, 3));
  // More votes anywhere around suppresses; corners see only their inside.
  cells = grid({{0, 0, 5}, {3, 4, 5}, {1, 1, 4}});
  // The corner cells have neighbours outside the grid, which must be skipped and not read. Cell
  // (1, 1) with 4 votes loses to the 5 in the corner beside it.
  EXPECT_TRUE(is_max(cells, 0, 0));
  EXPECT_TRUE(is_max(cells, 3, 4));
  EXPECT_FALSE(is_max(cells, 1, 1));
}

TEST(HoughTest, AngleRangeIsChecked) {
  const Image<unsigned char> image = horizon_image(0);
  for (int range : {0, -3, 91}) {
    // Two lines are put in beforehand, so that a detector which cleared its output before checking
    // the range would be noticed.
    std::vector<Line> lines(2, Line{7, 1.0f, 9});
    // `hough` is overloaded, so its address needs the cast to select the form that takes a point
    // buffer, the one with the same signature as `hough_tbb`.
    for (auto detector : {&hough_tbb, static_cast<void (*)(const Image<unsigned char>*,
                                                           std::vector<Line>&, GradientPoint*, int,
                                                           int)>(&hough)}) {
      std::vector<GradientPoint> points = vision_test::fresh_points(image);
      try {
        detector(&image, lines, points.data(), 10, range);
        ADD_FAILURE() << range;
      } catch (const CheckException& e) {
        // The lower bound is checked first: 0 and -3 fail there, while 91 passes it and fails the
        // upper bound.
        EXPECT_STREQ(e.what(), range > 0 ? "angle_range <= 90 check failed"
                                         : "angle_range > 0 check failed");
      }
      // The check comes before any work, so a rejected call leaves both the lines and the points
      // as they were.
      EXPECT_EQ(lines.size(), 2u);
      EXPECT_EQ(points[0].state, kEdgeNone);
    }
  }
  std::vector<Line> lines;
  // The range of 10 is valid here; the image format is what gets rejected.
  const Image<unsigned char> bgra(8, 8, base::kImageFormatBGRA, 1);
  EXPECT_THROW(hough(&bgra, lines, 10, 10), CheckException);
}

TEST(HoughTest, HorizonAngleTakesTheFirstLineInRange) {
  struct Case {
    std::vector<int> angles;
    int range;
    int horizon;
  };
  // Both ends of the range count: with 10, angles 80 and 100 are accepted, and 101 and 79 are
  // passed over in favour of 95, giving 90 - 95 = -5. An empty list, or 130 with a range of 30,
  // falls back to 90.
  const Case cases[] = {{{90}, 10, 0},         {{80}, 10, 10},     {{100}, 10, -10},
                        {{101, 79, 95}, 10, -5}, {{0, 45}, 90, 90},  {{120, 0}, 90, -30},
                        {{}, 5, 90},           {{130}, 30, 90}};
  test_support::CapturedLog log;
  for (const Case& k : cases) {
    std::vector<Line> lines;
    // The votes are equal throughout, so the position in the list alone decides which line is
    // taken.
    for (int angle : k.angles) lines.push_back(Line{angle, 0.0f, 10});
    EXPECT_EQ(horizon_angle(lines, k.range), k.horizon) << k.angles.size();
  }
}

TEST(HoughTest, AngleRangeTenCannotSeeAHundredDegrees) {
  // A boundary at 100 degrees lies outside rows 80..99.
  const Image<unsigned char> image = horizon_image(10);
  std::vector<Line> lines;
  hough(&image, lines, 50, 10);
  // The detector's range is half open, unlike the one in `horizon_angle`: 10 covers rows 80 to 99.
  // With 20 it covers 70 to 109, and the line at 100 appears.
  for (const Line& line : lines) EXPECT_LT(line.angle, 100);
  std::vector<Line> wide;
  hough(&image, wide, 50, 20);
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(wide[0].angle, 100);
}

TEST(HoughTest, RealPhotosGiveAPlausibleHorizonAndCorners) {
  // A motorway under a storm sky: the guard rail falls gently to the right.
  const std::optional<Image<unsigned char>> storm = vision_test::wallpaper("Storm.jpg");
  // Dune grass against the sea: rich in corners.
  const std::optional<Image<unsigned char>> dune = vision_test::wallpaper("Dune.jpg");
  if (!storm || !dune) GTEST_SKIP() << "mate-backgrounds is not installed (scripts/install-deps)";
  std::vector<Line> lines;
  std::vector<GradientPoint> points = vision_test::fresh_points(*storm);
  test_support::CapturedLog log;
  hough_tbb(&*storm, lines, points.data(), 200, 10);
  ASSERT_FALSE(lines.empty());
  const int horizon = horizon_angle(lines, 10);
  // Negative means falling to the right, so together with the next check the horizon must lie
  // between -5 and -1 degrees.
  EXPECT_LT(horizon, 0) << "top line at " << lines[0].angle;
  EXPECT_GE(horizon, -5) << "top line at " << lines[0].angle;

  // FAST candidates on the green channel.
  Image<unsigned char> grey(dune->width(), dune->height(), base::kImageFormatGrayscale, 1);
  // The source has four bytes per pixel with green at offset 1. Rows are addressed through each
  // image's own stride, since a row may be longer than its pixels.
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x)
      grey.data()[y * grey.stride() + x] = dune->data()[y * dune->stride() + 4 * x + 1];
  std::vector<std::vector<int>> rows(grey.height());
  // FAST compares a pixel with a circle of radius 3, so the first and last three rows have no
  // complete circle and are left out.
  base::fast_detect_rows(rows, grey, 20, 3, grey.height() - 3);
  size_t corners = 0;
  for (const std::vector<int>& row : rows) corners += row.size();
  EXPECT_GT(corners, 10000u);
}

}  // namespace
}  // namespace veltrix
