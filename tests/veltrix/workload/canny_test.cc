/*
 * Checks edge detection at three levels: small images whose blur and gradient values can be worked
 * by hand, hysteresis on hand-made states, and the parallel and vector versions against their
 * scalar or serial counterparts. The working array holds one record per pixel at index y * width +
 * x, and the steps update it in place. Equivalence tests therefore give each version its own array
 * and compare the records as well as the edge images. The vector comparison is built for x86-64
 * only.
 */
#include "veltrix/workload/canny.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <random>
#include <vector>

#include "veltrix/check_exception.h"
#include "vision_test_util.h"
#include "veltrix/workload/canny_bodies.h"
#include "veltrix/workload/canny_tbb.h"

namespace veltrix {
namespace {

using vision_test::at;
using vision_test::fresh_points;
using vision_test::grey_rgba;

using Detector = void (*)(const Image<unsigned char>*, GradientPoint*, Image<unsigned char>*);
using NewEdges = Image<unsigned char> (*)(const Image<unsigned char>*);
// Both functions are overloaded; the element type of each array selects which overload's address
// is taken.
constexpr Detector kDetectors[] = {&canny, &canny_tbb};
constexpr NewEdges kNewEdges[] = {&canny, &canny_tbb};

// Black columns 0..3, optionally a grey (128) column 4, then white.
Image<unsigned char> step_image(bool grey_column) {
  return grey_rgba(9, 5, [&](int x, int) {
    if (x < 4) return 0;
    if (x == 4 && grey_column) return 128;
    return 255;
  });
}

TEST(CannyTest, UniformImageHasNoEdges) {
  const Image<unsigned char> image = grey_rgba(20, 12, [](int, int) { return 140; });
  std::vector<GradientPoint> points = fresh_points(image);
  Image<unsigned char> edges;
  canny(&image, points.data(), &edges);
  EXPECT_EQ(edges.format(), base::kImageFormatGrayscale);
  // A row holds only 20 one-byte pixels, so the stride of 256 comes from padding up to the
  // alignment.
  EXPECT_EQ(edges.alignment(), 256);
  EXPECT_EQ(edges.stride(), 256);
  EXPECT_EQ(vision_test::pixels(edges), std::vector<unsigned char>(20 * 12, 0));
  for (const GradientPoint& p : points) EXPECT_EQ(p.magnitude, 0);
}

TEST(CannyTest, GreyStepGivesOneEdgeColumn) {
  const Image<unsigned char> image = step_image(true);
  Image<unsigned char> blurred;
  grayscale_blur(&image, &blurred);
  std::vector<GradientPoint> points = fresh_points(image);
  Image<unsigned char> edges;
  canny(&image, points.data(), &edges);
  // The blur is the same in all five rows, borders included, whereas edges may appear only in rows
  // 1..3. The values fit a three-column mean rounded down: (0 + 0 + 128) / 3 = 42, (0 + 128 + 255)
  // / 3 = 127 and (128 + 255 + 255) / 3 = 212.
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(at(blurred, 3, y), 42);
    EXPECT_EQ(at(blurred, 4, y), 127);
    EXPECT_EQ(at(blurred, 5, y), 212);
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(at(edges, x, y), x == 4 && y >= 1 && y <= 3 ? 255 : 0) << x << "," << y;
  }
  // The magnitude is four times the difference of the blurred neighbours: column 4 has 4 * (212 -
  // 42) = 680, column 3 has 4 * (127 - 0) = 508 and column 5 has 4 * (255 - 127) = 512. Column 4
  // is the strict maximum, so it alone survives.
  for (int y = 1; y <= 3; ++y) {
    EXPECT_EQ(points[y * 9 + 3].magnitude, 508);
    EXPECT_EQ(points[y * 9 + 4].magnitude, 680);
    EXPECT_EQ(points[y * 9 + 5].magnitude, 512);
    EXPECT_EQ(points[y * 9 + 4].state, kEdgeAccepted);
  }
  // Border records are never reached.
  EXPECT_EQ(points[4].magnitude, 0);
  EXPECT_EQ(points[4].direction, kDirectionNone);
}

TEST(CannyTest, EqualNeighboursSuppressEachOther) {
  const Image<unsigned char> image = step_image(false);
  for (NewEdges detector : kNewEdges) {
    const Image<unsigned char> edges = detector(&image);
    EXPECT_EQ(vision_test::pixels(edges), std::vector<unsigned char>(9 * 5, 0));
  }
  // The magnitudes show that the step was detected and then suppressed. Without the grey column
  // the blur runs 0, 85, 170, 255, so columns 3 and 4 tie at 4 * 170 = 4 * (255 - 85) = 680 and
  // neither exceeds the other.
  std::vector<GradientPoint> points = fresh_points(image);
  Image<unsigned char> edges;
  canny(&image, points.data(), &edges);
  EXPECT_EQ(points[2 * 9 + 3].magnitude, 680);
  EXPECT_EQ(points[2 * 9 + 4].magnitude, 680);
}

// A hand-made working array: the states given, magnitudes 40.
struct Marked {
  int x, y;
  uint8_t state;
  int magnitude = 40;
};

// Marks are applied in order, so a later mark on the same pixel wins. Unmarked records keep their
// zero-initialised fields.
std::vector<GradientPoint> marked_points(int width, int height, const std::vector<Marked>& marks) {
  std::vector<GradientPoint> points(static_cast<size_t>(width) * height);
  for (const Marked& m : marks) {
    points[m.y * width + m.x].state = m.state;
    points[m.y * width + m.x].magnitude = m.magnitude;
  }
  return points;
}

TEST(CannyTest, HysteresisFollowsWeakChainsFromStrongPixels) {
  // A strong pixel with magnitude 300, a weak one joined only diagonally
  // (magnitude 33), a weak chain without a strong pixel, a strong 34.
  const std::vector<Marked> marks = {
      {2, 2, kEdgeStrong, 300}, {3, 3, kEdgeWeak, 33},  {4, 4, kEdgeWeak, 20},
      {8, 1, kEdgeWeak},        {8, 2, kEdgeWeak},      {8, 3, kEdgeWeak},
      {1, 6, kEdgeStrong, 34},  {0, 7, kEdgeWeak, 12},  {5, 6, kEdgeNone, 90}};
  // Each version gets a newly built array, because hysteresis changes the states it reads.
  for (auto step : {&hysteresis, &hysteresis_tbb}) {
    std::vector<GradientPoint> points = marked_points(10, 8, marks);
    // A stale edge image of another shape is replaced.
    Image<unsigned char> edges(3, 3, base::kImageFormatRGBA, 4);
    step(points.data(), 10, 8, &edges);
    ASSERT_EQ(edges.width(), 10);
    ASSERT_EQ(edges.channels(), 1);
    std::vector<unsigned char> expected(80, 0);
    // An accepted pixel stores its magnitude capped at 255, so 300 becomes 255 while 33 stays.
    // Pixel (4, 4) touches no strong pixel and is reached only through (3, 3). Pixel (5, 6) stays
    // 0 despite its magnitude of 90, since its state is none.
    expected[2 * 10 + 2] = 255;
    expected[3 * 10 + 3] = 33;
    expected[4 * 10 + 4] = 20;
    expected[6 * 10 + 1] = 34;
    expected[7 * 10 + 0] = 12;
    EXPECT_EQ(vision_test::pixels(edges), expected);
    // Index 18 is pixel (8, 1), the top of the chain without a strong pixel; it must remain weak.
    EXPECT_EQ(points[8 + 10].state, kEdgeWeak);
    EXPECT_EQ(points[3 * 10 + 3].state, kEdgeAccepted);
  }
}

TEST(CannyTest, ParallelHysteresisFollowsChainsAcrossRowBands) {
  // Weak snakes thousands of rows long, each fed by one strong pixel at an
  // end: every band but one reaches them only through other bands.
  const int width = 7, height = 3000;
  // One chain runs straight down column 1, the other alternates between columns 4 and 5 and so is
  // joined only diagonally. Columns 2 and 3 stay empty, which keeps either chain from feeding the
  // other.
  std::vector<Marked> marks;
  for (int y = 0; y < height; ++y) {
    marks.push_back({1, y, kEdgeWeak});
    marks.push_back({y % 2 == 0 ? 4 : 5, y, kEdgeWeak});
  }
  // These replace the weak marks already at the same places. The straight chain starts from the
  // bottom and the zigzag from the top, so acceptance has to travel both upwards and downwards
  // through the bands.
  marks.push_back({1, height - 1, kEdgeStrong});
  marks.push_back({4, 0, kEdgeStrong});
  for (int threads : {1, 2, 16}) {
    // The arena limits how many threads work inside execute, so the same input is tried at three
    // levels of concurrency.
    tbb::task_arena arena(threads);
    arena.execute([&] {
      std::vector<GradientPoint> serial = marked_points(width, height, marks);
      // Copied before either call, because the serial run overwrites its states.
      std::vector<GradientPoint> parallel = serial;
      Image<unsigned char> serial_edges, parallel_edges;
      hysteresis(serial.data(), width, height, &serial_edges);
      hysteresis_tbb(parallel.data(), width, height, &parallel_edges);
      EXPECT_EQ(vision_test::pixels(parallel_edges), vision_test::pixels(serial_edges));
      EXPECT_TRUE(vision_test::same_points(parallel, serial));
      // These are the ends farthest from the strong pixels; row 2999 is odd, so the zigzag ends in
      // column 5. Checking them ensures that the two versions do not merely agree on an incomplete
      // result.
      EXPECT_EQ(at(serial_edges, 1, 0), 40);
      EXPECT_EQ(at(serial_edges, 5, height - 1), 40);
    });
  }
}

// Smooth blobs plus noise: strong and weak edges with chains of all kinds.
Image<unsigned char> textured_image(int width, int height, uint32_t seed) {
  // A fixed seed repeats the image within one standard library, but the distribution's algorithm
  // may differ between libraries. The tests using it therefore avoid exact pixel values.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  return grey_rgba(width, height, [&](int x, int y) {
    // The pattern spans 0 to 2 * 60 + 39 = 159, so with noise of at most 12 either way only the
    // lower clamp can take effect.
    const int base = ((x / 9 + y / 7) % 3) * 60 + ((x * x + 3 * y * y) / 50) % 40;
    return std::clamp(base + noise(random), 0, 255);
  });
}

TEST(CannyTest, ParallelDetectorEqualsSerial) {
  const Image<unsigned char> image = textured_image(70, 1100, 5);
  std::vector<GradientPoint> serial = fresh_points(image);
  Image<unsigned char> serial_edges;
  canny(&image, serial.data(), &serial_edges);
  int accepted = 0;
  for (const GradientPoint& p : serial) accepted += p.state == kEdgeAccepted;
  // Guards against a comparison of nearly empty results: well over a handful of the 77000 pixels
  // must be edges.
  EXPECT_GT(accepted, 1000);
  for (int threads : {1, 2, 16}) {
    tbb::task_arena arena(threads);
    // Scheduling can vary between runs, so each thread count is tried three times.
    for (int run = 0; run < 3; ++run) {
      arena.execute([&] {
        std::vector<GradientPoint> parallel = fresh_points(image);
        Image<unsigned char> parallel_edges;
        canny_tbb(&image, parallel.data(), &parallel_edges);
        EXPECT_EQ(vision_test::pixels(parallel_edges), vision_test::pixels(serial_edges));
        EXPECT_TRUE(vision_test::same_points(parallel, serial)) << threads;
      });
    }
  }
}

TEST(CannyTest, BordersStayZeroAndEdgeImageIsReused) {
  const Image<unsigned char> image = textured_image(40, 30, 9);
  std::vector<GradientPoint> points = fresh_points(image);
  // The shape, format and alignment already fit, so the detector has to write into this buffer;
  // the pointer comparison would reveal a reallocation.
  Image<unsigned char> edges(40, 30, base::kImageFormatGrayscale, 256);
  const unsigned char* buffer = edges.data();
  canny(&image, points.data(), &edges);
  EXPECT_EQ(edges.data(), buffer);
  int inside = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      if (x == 0 || y == 0 || x == 39 || y == 29)
        EXPECT_EQ(at(edges, x, y), 0);
      else
        inside += at(edges, x, y) != 0;
    }
  // Without any edge inside, the zero border would prove nothing.
  EXPECT_GT(inside, 0);
}

TEST(CannyTest, TinyAndEmptyImagesGiveEmptyEdges) {
  // None of these sizes has a pixel with neighbours on all sides, so there is nothing to detect.
  // The result must still take the input's width and height, even when one of them is zero.
  for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}, {1, 1}, {2, 9}, {9, 2}}) {
    const Image<unsigned char> image = grey_rgba(w, h, [](int x, int y) { return (x + y) * 90; });
    std::vector<GradientPoint> serial_points = fresh_points(image);
    std::vector<GradientPoint> parallel_points = fresh_points(image);
    Image<unsigned char> serial, parallel;
    canny(&image, serial_points.data(), &serial);
    canny_tbb(&image, parallel_points.data(), &parallel);
    for (const Image<unsigned char>* edges : {&serial, &parallel}) {
      EXPECT_EQ(edges->width(), w);
      EXPECT_EQ(edges->height(), h);
      EXPECT_EQ(vision_test::pixels(*edges), std::vector<unsigned char>(w * h, 0)) << w << "x" << h;
    }
  }
}

TEST(CannyTest, OnlyRgbaInputIsAccepted) {
  // BGRA has four channels like RGBA, so the refusal must depend on the format and not on the
  // channel count.
  for (base::ImageFormat format : {base::kImageFormatBGRA, base::kImageFormatRGB}) {
    const Image<unsigned char> image(6, 6, format, 1);
    std::vector<GradientPoint> points = fresh_points(image);
    Image<unsigned char> edges;
    for (Detector detector : kDetectors) {
      try {
        detector(&image, points.data(), &edges);
        ADD_FAILURE() << "no check failure";
      } catch (const CheckException& e) {
        EXPECT_STREQ(e.what(), "input->format() == kImageFormatRGBA check failed");
      }
      // The check has to come before the output is allocated, which leaves the image empty.
      EXPECT_EQ(edges.width(), 0);
    }
  }
}

TEST(CannyTest, ChooserNamesTheBuildsBody) {
#if defined(__x86_64__)
  EXPECT_STREQ(canny_bodies::choose().name, "avx2");
#else
  EXPECT_STREQ(canny_bodies::choose().name, "twin");
#endif
}

}  // namespace
}  // namespace veltrix

#if defined(__x86_64__)
namespace veltrix {
namespace {

// Records of arbitrary bytes, so that a body that writes a field it should
// leave (state, padding, a weak pixel's direction) differs from the twin.
std::vector<GradientPoint> noise_points(size_t count, uint32_t seed) {
  std::vector<GradientPoint> points(count);
  std::mt19937 rng(seed);
  auto* bytes = reinterpret_cast<unsigned char*>(points.data());
  for (size_t i = 0; i < count * sizeof(GradientPoint); ++i) bytes[i] = static_cast<unsigned char>(rng());
  return points;
}

// Padding bytes count too, so equal fields alone are not enough. Both arrays must have the same
// length, since only the first one's size is used.
bool same_records(const std::vector<GradientPoint>& a, const std::vector<GradientPoint>& b) {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(GradientPoint)) == 0;
}

TEST(CannyTest, VectorGradientAndSuppressionGiveTheTwinsRecords) {
  // Leaving out the two border columns, these widths have 1, 7, 8, 15, 24 and 39 columns. A loop
  // over blocks of eight thus meets exact multiples as well as leftovers.
  for (int width : {3, 9, 10, 17, 26, 41})
    for (int threshold : {0, 11, 60}) {
      const int height = 6;
      Image<unsigned char> blurred(width, height, base::kImageFormatGrayscale, 1);
      // The seed depends on both parameters, so a failing combination can be repeated alone. The
      // pixels take the six levels 0, 51, 102, 153, 204 and 255.
      std::mt19937 rng(width * 7 + threshold);
      // Few levels: ties for the suppression, zero differences for the
      // quotient.
      for (size_t i = 0; i < blurred.bytes(); ++i)
        blurred.data()[i] = static_cast<unsigned char>(rng() % 6 * 51);
      const size_t count = static_cast<size_t>(width) * height;
      std::vector<GradientPoint> want = noise_points(count, width);
      // Both arrays start with the same random bytes, so a field that neither body writes stays
      // equal, while a stray write by one of them shows up.
      std::vector<GradientPoint> got = want;
      // The range stays off the first and last rows, whose pixels lack a neighbour above or below.
      const RowRange rows{1, height - 2};
      canny_bodies::twin::gradient(&blurred, want.data(), threshold, rows);
      canny_bodies::avx2::gradient(&blurred, got.data(), threshold, rows);
      // Records are compared one at a time so that the message can name the first differing index
      // and show its fields.
      for (size_t i = 0; i < count; ++i)
        ASSERT_TRUE(std::memcmp(&want[i], &got[i], sizeof(GradientPoint)) == 0)
            << width << " " << threshold << " record " << i << ": " << want[i].magnitude << "/"
            << got[i].magnitude << " " << int{want[i].direction} << "/" << int{got[i].direction}
            << " " << int{want[i].state} << "/" << int{got[i].state};

      // Directions 0..8 at random, so that every neighbour pair and the
      // no-direction code occur.
      for (size_t i = 0; i < count; ++i) want[i].direction = got[i].direction = rng() % 9;
      // The thresholds tried are 0 and 0, 11 and 33, 60 and 180. Suppression continues on the
      // arrays the gradient step has just filled, so it sees real magnitudes combined with the
      // random directions assigned above.
      const int high = 3 * threshold;
      canny_bodies::twin::non_maximum_supression(want.data(), width, threshold, high, rows);
      canny_bodies::avx2::non_maximum_supression(got.data(), width, threshold, high, rows);
      ASSERT_TRUE(same_records(want, got)) << width << " " << threshold;
    }
}

}  // namespace
}  // namespace veltrix
#endif
