// The DAISY kit and the descriptors of keypoints, against a float64 numpy
// reference of the recipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kits/daisy/daisy.h"
#include "kits/daisy/daisy_filter.h"
#include "veltrix/sfm/daisy_descriptors.h"

namespace veltrix::sfm {
namespace {

// Gives a reproducible test image: the generator is seeded by the caller, and later rectangles
// paint over earlier ones. Rows are addressed through stride(), which may be larger than the
// width.
base::Image<unsigned char> pattern(int width, int height, unsigned seed) {
  base::Image<unsigned char> image(width, height, base::kImageFormatGrayscale, 256);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.data()[y * image.stride() + x] = 0;
  }
  // Rectangles of random grey make edges in every direction.
  for (int k = 0; k < 40; ++k) {
    const int x0 = rng() % width, y0 = rng() % height;
    // Sides are 3 to 22 pixels long before the image border cuts them, because rng() % 20 adds 0
    // to 19.
    const int x1 = std::min(width, x0 + 3 + static_cast<int>(rng() % 20));
    const int y1 = std::min(height, y0 + 3 + static_cast<int>(rng() % 20));
    const int v = value(rng);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) image.data()[y * image.stride() + x] = v;
    }
  }
  return image;
}

TEST(DaisyKit, FiltersAndLayoutFollowTheRules) {
  struct Case {
    float sigma;
    size_t taps;
  };
  // The expected lengths equal 5 * sigma cut to a whole number and raised to odd if even: 2.5
  // gives 12.5, then 12, then 13, while 4.3301270 gives 21.65 and so 21.
  for (const Case& c : {Case{1.5198684f, 7}, Case{2.5f, 13}, Case{4.3301270f, 21},
                        Case{5.5901699f, 27}}) {
    const std::vector<float> taps = daisy::gaussian_filter(0, c.sigma, 0.0f);
    ASSERT_EQ(taps.size(), c.taps) << c.sigma;
    float sum = 0.0f;
    for (float t : taps) sum += t;
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
    EXPECT_EQ(taps.front(), taps.back());
  }
  // An explicit even length is refused, as it has no centre tap.
  EXPECT_THROW(daisy::gaussian_filter(4, 1.0f, 0.0f), std::invalid_argument);
  EXPECT_EQ(daisy::selected_cubes(15.0, 3), (std::vector<int>{0, 1, 2}));
  // The sigmas follow radius * (c + 1) / (2 * rings): 15 / 6 = 2.5, then 5.0 and 7.5.
  EXPECT_EQ(daisy::cube_sigmas(15.0, 3), (std::vector<double>{2.5, 5.0, 7.5}));
  // One centre and 3 rings of 8 points make 25 points, stored as y, x pairs, hence 50 floats.
  // Point 19 is 1 + 2 * 8 + 2, the third ring at angle index 2.
  const std::vector<float> grid = daisy::grid_points(15.0, 3, 8);
  ASSERT_EQ(grid.size(), 50u);
  EXPECT_FLOAT_EQ(grid[2 * 1 + 1], 5.0f);     // ring 1, angle 0: x = 5
  EXPECT_FLOAT_EQ(grid[2 * 19], 15.0f);       // ring 3, angle 2: y = 15
  EXPECT_NEAR(grid[2 * 19 + 1], 0.0f, 1e-6f);
}

// One separable pass over a whole plane, rows then columns, edges
// replicated, each output summed centre first and then the mirrored pairs.
std::vector<float> plain_smooth(const std::vector<float>& in, int w, int h,
                                const std::vector<float>& f) {
  // Assumes an odd number of taps, so that f[half] is the centre.
  const int half = static_cast<int>(f.size()) / 2;
  const auto sum = [&](auto at) {
    float s = f[half] * at(0);
    // With 5 taps, f[0] weighs offsets -2 and 2, and f[1] weighs -1 and 1. Float addition depends
    // on the order, so summing in another order could change the last bits and break the exact
    // comparison with the kit.
    for (int k = 0; k < half; ++k) s += f[k] * (at(k - half) + at(half - k));
    return s;
  };
  std::vector<float> rows(in.size()), out(in.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      rows[y * w + x] = sum([&](int d) { return in[y * w + std::clamp(x + d, 0, w - 1)]; });
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The second pass must read the finished `rows` plane, not the input; otherwise the
      // horizontal smoothing would be lost.
      out[y * w + x] = sum([&](int d) { return rows[std::clamp(y + d, 0, h - 1) * w + x]; });
    }
  }
  return out;
}

// The kit streams each layer in bands of rows with margins and
// through its instruction-set body; its cube must equal the recipe applied
// plane by plane, bit for bit, across band seams and image edges.
TEST(DaisyKit, CubeEqualsTheWholePlaneRecipeAcrossBands) {
  struct Size {
    int width, height;
  };
  // Wide rows; several row bands; one pixel; narrower than a
  // filter's reach.
  for (const Size size : {Size{1700, 40}, Size{37, 2100}, Size{1, 1}, Size{5, 9}}) {
    const int w = size.width, h = size.height;
    std::mt19937 rng(w * 131 + h);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> image(static_cast<size_t>(w) * h);
    for (float& v : image) v = unit(rng);
    daisy::Daisy kit;
    kit.set_image(image.data(), h, w);
    kit.initialize_single_descriptor_mode();
    const std::span<const float> cube = kit.cube();
    // 24 floats per pixel, one for each pair of smoothing level and orientation layer.
    ASSERT_EQ(cube.size(), image.size() * 24);

    const std::vector<float> plane = plain_smooth(
        image, w, h, std::vector<float>(daisy_presmooth_filter, daisy_presmooth_filter + 5));
    std::vector<std::vector<float>> filters = {daisy::gaussian_filter(0, DAISY_INITIAL_SIGMA, 0.0f)};
    const std::vector<double> sigmas = daisy::cube_sigmas(DAISY_RADIUS, DAISY_RINGS);
    for (int c = 0; c < DAISY_RINGS; ++c) {
      const double previous = c == 0 ? 0.0 : sigmas[c - 1];
      // Variances of successive Gaussians add up, so each step supplies just the difference from
      // the level before: from 2.5 to 5.0 it takes sqrt(25 - 6.25) = 4.3301270.
      filters.push_back(daisy::gaussian_filter(
          0, static_cast<float>(std::sqrt(sigmas[c] * sigmas[c] - previous * previous)), 0.0f));
    }
    int mismatches = 0;
    for (int l = 0; l < DAISY_BINS; ++l) {
      const double theta = 2.0 * M_PI * l / DAISY_BINS;
      const float cos_t = static_cast<float>(std::cos(theta));
      const float sin_t = static_cast<float>(std::sin(theta));
      std::vector<float> layer(image.size());
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const auto at = [&](int yy, int xx) {
            return plane[std::clamp(yy, 0, h - 1) * w + std::clamp(xx, 0, w - 1)];
          };
          // Central differences with clamped coordinates: at an edge one neighbour is the pixel
          // itself, and for the 1x1 image both gradients are 0.
          const float gx = 0.5f * (at(y, x + 1) - at(y, x - 1));
          const float gy = 0.5f * (at(y + 1, x) - at(y - 1, x));
          // Negative responses are cut to 0, so a gradient and its opposite land in different
          // layers.
          layer[y * w + x] = std::max(0.0f, cos_t * gx + sin_t * gy);
        }
      }
      std::vector<float> level = plain_smooth(layer, w, h, filters[0]);
      for (int c = 0; c < DAISY_RINGS; ++c) {
        // `level` carries over from ring to ring, so each filter works on the previous result and
        // the loop must run in ascending order.
        level = plain_smooth(level, w, h, filters[1 + c]);
        const float* got = cube.data() + daisy_cube_index(c, 0, 0, l, w, h, DAISY_BINS);
        for (size_t i = 0; i < level.size(); ++i) {
          // memcmp compares bits, so even 0 and -0 count as different. Each mismatch is counted,
          // but just the first three are printed.
          if (std::memcmp(&got[i], &level[i], sizeof(float)) != 0 && ++mismatches <= 3) {
            ADD_FAILURE() << w << "x" << h << " level " << c << " layer " << l << " pixel " << i
                          << ": " << got[i] << " != " << level[i];
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << w << "x" << h << " with the " << daisy::filter_body_name()
                             << " body";
  }
}

TEST(DaisyDescriptors, HaveTwoHundredUnitHistogramFloatsPerKeypoint) {
  const base::Image<unsigned char> image = pattern(96, 80, 7);
  const std::vector<KeyPoint> keypoints = {{40.0f, 30.0f, 0.0f, 0}, {50.5f, 41.25f, 0.0f, 1}};
  // Starts with stale content to show that the call replaces the output instead of appending to
  // it.
  std::vector<std::vector<float>> descriptors = {{1.0f}};
  compute_daisy_descriptors(image, keypoints, descriptors, DaisyParams{});
  ASSERT_EQ(descriptors.size(), 2u);
  for (const std::vector<float>& d : descriptors) {
    ASSERT_EQ(d.size(), 200u);
    // 25 histograms of 8 bins make the 200 floats, and each histogram is scaled to unit length on
    // its own.
    for (int h = 0; h < 25; ++h) {
      double norm = 0.0;
      for (int b = 0; b < 8; ++b) norm += d[h * 8 + b] * d[h * 8 + b];
      // A histogram over a flat patch may be all zero and then has no length to scale.
      if (norm > 0.0) {
        EXPECT_NEAR(norm, 1.0, 1e-5) << h;
      }
    }
  }
  // No keypoints must also clear the results left from the call above.
  compute_daisy_descriptors(image, {}, descriptors, DaisyParams{});
  EXPECT_TRUE(descriptors.empty());
}

TEST(DaisyDescriptors, ShiftWithTheImage) {
  // The same content moved by (5, 3) gives the same descriptor at the moved
  // position, away from the edges.
  const base::Image<unsigned char> image = pattern(120, 100, 11);
  base::Image<unsigned char> moved(120, 100, base::kImageFormatGrayscale, 256);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 120; ++x) {
      // Pixel (x, y) of the copy comes from (x - 5, y - 3), so the keypoint at (55, 45) reappears
      // at (60, 48). The strip uncovered at the top and left repeats the edge pixels.
      const int sx = std::clamp(x - 5, 0, 119), sy = std::clamp(y - 3, 0, 99);
      moved.data()[y * moved.stride() + x] = image.data()[sy * image.stride() + sx];
    }
  }
  std::vector<std::vector<float>> a, b;
  compute_daisy_descriptors(image, {{55.0f, 45.0f, 0.0f, 0}}, a, DaisyParams{});
  compute_daisy_descriptors(moved, {{60.0f, 48.0f, 0.0f, 0}}, b, DaisyParams{});
  for (size_t i = 0; i < 200; ++i) EXPECT_NEAR(a[0][i], b[0][i], 1e-5f) << i;
}

TEST(DaisyDescriptors, MatchTheFloat64ReferenceOfTheRecipe) {
  const int width = 90, height = 70;
  const base::Image<unsigned char> image = pattern(width, height, 3);
  const std::string raw = testing::TempDir() + "daisy-reference.raw";
  {
    // The inner block closes the stream, which flushes the file before the Python process opens
    // it.
    std::ofstream out(raw, std::ios::binary);
    for (int y = 0; y < height; ++y) {
      // Writes `width` bytes per row and leaves out any stride padding, so the raw file is exactly
      // width * height bytes.
      out.write(reinterpret_cast<const char*>(image.data() + y * image.stride()), width);
    }
  }
  // Centre, fractional positions, and one whose outer ring leaves the image.
  const std::vector<KeyPoint> keypoints = {
      {45.0f, 35.0f, 0, 0}, {30.25f, 40.5f, 0, 0}, {60.75f, 20.125f, 0, 0}, {5.0f, 6.0f, 0, 0}};
  std::vector<std::vector<float>> descriptors;
  compute_daisy_descriptors(image, keypoints, descriptors, DaisyParams{});

  std::string command = "/usr/bin/python3 " VELTRIX_DAISY_REFERENCE " " + raw + " " +
                        std::to_string(width) + " " + std::to_string(height);
  for (const KeyPoint& k : keypoints) {
    std::ostringstream position;
    // Nine significant digits are enough to carry any float through text unchanged, so both sides
    // sample the same position.
    position.precision(9);
    // The reference gets the row first: the keypoint {30.25, 40.5} is passed as "40.5,30.25".
    position << " " << k.y << "," << k.x;
    command += position.str();
  }
  FILE* python = popen(command.c_str(), "r");
  ASSERT_NE(python, nullptr);
  std::string text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, python) != nullptr) text += buffer;
  // The output is read to its end before pclose(), so the child cannot block on a full pipe. A
  // non-zero exit stops the test before partial output is parsed.
  ASSERT_EQ(pclose(python), 0);
  std::remove(raw.c_str());
  std::istringstream lines(text);
  for (size_t k = 0; k < keypoints.size(); ++k) {
    std::string line;
    // The reference answers one line of 200 numbers per keypoint, in the order of the command
    // line; a short answer fails here or at the next read.
    ASSERT_TRUE(std::getline(lines, line)) << k;
    std::istringstream values(line);
    for (size_t i = 0; i < 200; ++i) {
      double expected = 0.0;
      ASSERT_TRUE(values >> expected) << k << " " << i;
      // The kit works in float and the reference in float64, so a tolerance takes the place of the
      // exact match used for the cube.
      EXPECT_NEAR(descriptors[k][i], expected, 1e-5) << k << " " << i;
    }
  }
}

}  // namespace
}  // namespace veltrix::sfm
