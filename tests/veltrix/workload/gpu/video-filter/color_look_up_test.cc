// The video filter's CPU lookup against a brute-force evaluation written
// here: trilinear as the weights of the eight cell corners, tetrahedral as
// the barycentric weights of the tetrahedron the sorted fractions pick.
#include "veltrix/workload/gpu/video-filter/color_look_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

using Pixel = std::array<unsigned char, 4>;

base::Image<unsigned char> frame_of(const std::vector<Pixel>& pixels) {
  base::Image<unsigned char> frame(static_cast<int>(pixels.size()), 1, base::kImageFormatRGBA,
                                   256);
  for (size_t i = 0; i < pixels.size(); ++i) std::memcpy(frame.data() + 4 * i, pixels[i].data(), 4);
  return frame;
}

// A table whose nodes are neither linear nor monotone, so a wrong corner or
// weight shows: node values from a small integer hash, on 0..1.
std::vector<float> scrambled_table(int n) {
  std::vector<float> lut(static_cast<size_t>(n) * n * n * 3);
  for (size_t i = 0; i < lut.size(); ++i) {
    uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    h ^= h >> 13;
    lut[i] = static_cast<float>(h % 1001) / 1000.0f;
  }
  return lut;
}

std::vector<float> identity_table(int n) {
  std::vector<float> lut;
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r)
        for (int v : {r, g, b}) lut.push_back(static_cast<float>(v) / static_cast<float>(n - 1));
  return lut;
}

// The brute-force evaluation of one pixel; indices and fractions as the
// lookup defines them, the interpolation written out independently.
std::array<double, 3> oracle(const Pixel& p, const std::vector<float>& lut,
                             const std::vector<float>& range, int n, int interpolation) {
  int lower[3], upper[3];
  double f[3];
  for (int c = 0; c < 3; ++c) {
    const float step = (range[c + 3] - range[c]) / static_cast<float>(n - 1);
    const float x = (static_cast<float>(p[c]) / 255.0f - range[c]) / step;
    lower[c] = std::clamp(static_cast<int>(std::floor(x)), 0, n - 1);
    upper[c] = std::clamp(static_cast<int>(std::ceil(x)), 0, n - 1);
    f[c] = x - static_cast<float>(lower[c]);
  }
  auto node = [&](const int idx[3], int c) {
    return static_cast<double>(lut[3 * (idx[0] + n * idx[1] + n * n * idx[2]) + c]);
  };
  std::array<double, 3> v{};
  if (interpolation == 0) {
    for (int corner = 0; corner < 8; ++corner) {
      int idx[3];
      double w = 1.0;
      for (int a = 0; a < 3; ++a) {
        const bool up = (corner >> a) & 1;
        idx[a] = up ? upper[a] : lower[a];
        w *= up ? f[a] : 1.0 - f[a];
      }
      for (int c = 0; c < 3; ++c) v[c] += w * node(idx, c);
    }
  } else {
    int axes[3] = {0, 1, 2};
    std::stable_sort(axes, axes + 3, [&](int a, int b) { return f[a] > f[b]; });
    // Vertices: the lower corner, then one axis at a time raised in order
    // of falling fraction; weights the differences of sorted fractions.
    int idx[3] = {lower[0], lower[1], lower[2]};
    const double w[4] = {1.0 - f[axes[0]], f[axes[0]] - f[axes[1]], f[axes[1]] - f[axes[2]],
                         f[axes[2]]};
    for (int k = 0; k < 4; ++k) {
      if (k > 0) idx[axes[k - 1]] = upper[axes[k - 1]];
      for (int c = 0; c < 3; ++c) v[c] += w[k] * node(idx, c);
    }
  }
  return v;
}

int to_level(double v) { return static_cast<int>(std::clamp(v, 0.0, 1.0) * 255.0); }

void expect_matches_oracle(const std::vector<Pixel>& pixels, const std::vector<float>& lut,
                           const std::vector<float>& range, int n) {
  const base::Image<unsigned char> frame = frame_of(pixels);
  for (int interpolation : {0, 1}) {
    const base::Image<unsigned char> out = color_look_up(frame, lut, range, n, interpolation);
    for (size_t i = 0; i < pixels.size(); ++i) {
      const Pixel& p = pixels[i];
      const std::array<double, 3> want = oracle(p, lut, range, n, interpolation);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out.data()[4 * i + c], to_level(want[c]), 1)
            << "interpolation " << interpolation << " pixel " << int(p[0]) << "," << int(p[1])
            << "," << int(p[2]) << " channel " << c;
      EXPECT_EQ(out.data()[4 * i + 3], 255);
    }
  }
}

// Every tetrahedral branch and every tie between fractions, inside one cell
// and across cells, on a 4-node table over 0..1.
TEST(ColorLookUpTest, EveryBranchAndTieMatchesTheBruteForceEvaluation) {
  std::vector<Pixel> pixels;
  const unsigned char cell[3] = {10, 40, 70};  // distinct fractions in cell 0
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& q : perms)
    for (int base : {0, 85, 170})
      pixels.push_back({static_cast<unsigned char>(base + cell[q[0]]),
                        static_cast<unsigned char>(base + cell[q[1]]),
                        static_cast<unsigned char>(base + cell[q[2]]), 7});
  // Ties: two or three equal fractions, above and below the third.
  for (auto [a, b] : {std::pair{40, 10}, std::pair{40, 70}})
    for (const Pixel& p : {Pixel{Pixel::value_type(a), Pixel::value_type(a), Pixel::value_type(b), 0},
                           Pixel{Pixel::value_type(a), Pixel::value_type(b), Pixel::value_type(a), 0},
                           Pixel{Pixel::value_type(b), Pixel::value_type(a), Pixel::value_type(a), 0}})
      pixels.push_back(p);
  pixels.push_back({40, 40, 40, 0});
  // Mixed cells, nodes exactly, the domain's ends.
  pixels.push_back({12, 200, 130, 0});
  pixels.push_back({250, 3, 99, 0});
  pixels.push_back({85, 170, 255, 0});
  pixels.push_back({0, 0, 0, 0});
  pixels.push_back({255, 255, 255, 0});
  expect_matches_oracle(pixels, scrambled_table(4), {0, 0, 0, 1, 1, 1}, 4);
}

// A domain of 0.1..0.9: samples below and above it take the edge nodes'
// indices, with fractions outside 0..1.
TEST(ColorLookUpTest, SamplesOutsideTheDomainMatchTheBruteForceEvaluation) {
  std::vector<Pixel> pixels;
  for (int r : {0, 20, 25, 26, 128, 229, 230, 255})
    for (int g : {0, 100, 255})
      for (int b : {3, 128, 250}) pixels.push_back({Pixel::value_type(r), Pixel::value_type(g),
                                                    Pixel::value_type(b), 255});
  const std::vector<float> range = {0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f};
  expect_matches_oracle(pixels, scrambled_table(2), range, 2);
  expect_matches_oracle(pixels, scrambled_table(5), range, 5);
}

// Trilinear outside the domain: both indices are the edge node, so its
// value comes back whatever the fraction.
TEST(ColorLookUpTest, TrilinearOutsideTheDomainGivesTheEdgeNode) {
  const std::vector<float> lut = scrambled_table(2);
  const base::Image<unsigned char> out =
      color_look_up(frame_of({{0, 0, 0, 0}, {255, 255, 255, 0}}), lut,
                    {0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f}, 2, kTrilinearInterpolation);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(out.data()[c], static_cast<int>(lut[c] * 255.0f), 1);
    EXPECT_NEAR(out.data()[4 + c], static_cast<int>(lut[21 + c] * 255.0f), 1);
  }
}

// n = 2: entry 1 is red index 1 (red fastest), entry 2 green, entry 4 blue.
// A sample at the domain minimum has index 0 and fraction 0 exactly.
TEST(ColorLookUpTest, CornersOfATwoNodeTableAreItsEntriesInOrder) {
  std::vector<float> lut(24);
  for (int i = 0; i < 8; ++i) {
    lut[3 * i] = static_cast<float>(i) / 8.0f;
    lut[3 * i + 1] = 0.5f;
    lut[3 * i + 2] = 1.0f - static_cast<float>(i) / 8.0f;
  }
  const base::Image<unsigned char> frame =
      frame_of({{0, 0, 0, 9}, {255, 0, 0, 9}, {0, 255, 0, 9}, {0, 0, 255, 9}, {255, 255, 255, 9}});
  const int entry[] = {0, 1, 2, 4, 7};
  for (int interpolation : {0, 1}) {
    const base::Image<unsigned char> out =
        color_look_up(frame, lut, {0, 0, 0, 1, 1, 1}, 2, interpolation);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(out.data()[4 * i], static_cast<int>(entry[i] / 8.0f * 255.0f)) << i;
      EXPECT_EQ(out.data()[4 * i + 1], 127) << i;
      EXPECT_EQ(out.data()[4 * i + 3], 255) << i;
    }
  }
}

// Every 8-bit value on each channel, through identity tables of 2 and 17
// nodes: the truncation may lower a sample by one level, never more.
TEST(ColorLookUpTest, IdentityTableKeepsEverySampleWithinOneLevel) {
  std::vector<Pixel> pixels;
  for (int v = 0; v < 256; ++v)
    pixels.push_back({Pixel::value_type(v), Pixel::value_type(255 - v),
                      Pixel::value_type((v * 7) % 256), Pixel::value_type(v)});
  const base::Image<unsigned char> frame = frame_of(pixels);
  for (int n : {2, 17})
    for (int interpolation : {0, 1}) {
      const base::Image<unsigned char> out =
          color_look_up(frame, identity_table(n), {0, 0, 0, 1, 1, 1}, n, interpolation);
      for (size_t i = 0; i < pixels.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
          EXPECT_LE(out.data()[4 * i + c], pixels[i][c]);
          EXPECT_GE(out.data()[4 * i + c] + 1, pixels[i][c]);
        }
        EXPECT_EQ(out.data()[4 * i + 3], 255);
      }
    }
}

TEST(ColorLookUpTest, ResultKeepsTheFrameGeometryOnPageAlignedRows) {
  base::Image<unsigned char> frame(97, 61, base::kImageFormatRGBA, 64);
  std::memset(frame.data(), 100, frame.bytes());
  const base::Image<unsigned char> out =
      color_look_up(frame, identity_table(2), {0, 0, 0, 1, 1, 1}, 2, 1);
  EXPECT_EQ(out.width(), 97);
  EXPECT_EQ(out.height(), 61);
  EXPECT_EQ(out.format(), base::kImageFormatRGBA);
  EXPECT_EQ(out.alignment(), 64);
  EXPECT_EQ(out.stride(), 448);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(out.data()) % 4096, 0u);
  EXPECT_EQ(out.data()[60 * 448 + 96 * 4 + 3], 255);
}

TEST(ColorLookUpTest, ChecksTheFrameTableAndInterpolation) {
  const base::Image<unsigned char> rgba = frame_of({{1, 2, 3, 4}});
  const base::Image<unsigned char> rgb(1, 1, base::kImageFormatRGB, 256);
  const base::Image<unsigned char> empty(0, 0, base::kImageFormatRGBA, 256);
  const std::vector<float> lut = identity_table(2);
  const std::vector<float> range = {0, 0, 0, 1, 1, 1};
  struct Case {
    const char* name;
    const base::Image<unsigned char>* frame;
    std::vector<float> lut;
    std::vector<float> range;
    int n;
    int interpolation;
    bool throws;
  };
  const Case cases[] = {
      {"three channels", &rgb, lut, range, 2, 0, true},
      {"short table", &rgba, std::vector<float>(lut.begin(), lut.end() - 1), range, 2, 0, true},
      {"one node", &rgba, {0.5f, 0.5f, 0.5f}, range, 1, 0, true},
      {"no node", &rgba, {}, range, 0, 0, true},
      {"five range values", &rgba, lut, {0, 0, 0, 1, 1}, 2, 0, true},
      {"empty blue domain", &rgba, lut, {0, 0, 0.5f, 1, 1, 0.5f}, 2, 0, true},
      {"reversed green domain", &rgba, lut, {0, 1, 0, 1, 0, 1}, 2, 1, true},
      {"interpolation 2", &rgba, lut, range, 2, 2, true},
      {"interpolation -1", &rgba, lut, range, 2, -1, true},
      {"interpolation 2 without pixels", &empty, lut, range, 2, 2, false},
      {"tetrahedral", &rgba, lut, range, 2, 1, false},
  };
  for (const Case& c : cases) {
    if (c.throws)
      EXPECT_THROW(color_look_up(*c.frame, c.lut, c.range, c.n, c.interpolation),
                   CheckException)
          << c.name;
    else
      EXPECT_NO_THROW(color_look_up(*c.frame, c.lut, c.range, c.n, c.interpolation)) << c.name;
  }
}

}  // namespace
}  // namespace veltrix
