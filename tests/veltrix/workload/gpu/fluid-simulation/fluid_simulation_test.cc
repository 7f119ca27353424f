// The fluid simulation's CPU reference: the splats, each step on hand-worked
// grids, and whole simulations at their edges.
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/fluid-simulation/fluid_simulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/image/compare.h"

namespace veltrix {
namespace {

// A grid from rows of values, top row first.
template <typename T>
Grid2D<T> grid(const std::vector<std::vector<T>>& rows) {
  Grid2D<T> g(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), T{});
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      g(static_cast<int32_t>(x), static_cast<int32_t>(y)) = rows[y][x];
  return g;
}

// v(x, y) = (x + 10 y, 100 x - y): every difference along a row or a column
// is distinct, so a wrong neighbour shows in the result.
Grid2D<Coord2D> sample_velocity(int32_t width, int32_t height) {
  Grid2D<Coord2D> v(width, height, Coord2D{0.0f, 0.0f});
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      v(x, y) = {static_cast<float>(x + 10 * y), static_cast<float>(100 * x - y)};
  return v;
}

// The check text that `call` fails with, or "" when it does not throw.
std::string check_failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const CheckException& e) {
    return e.what();
  }
  return "";
}

const unsigned char* pixel(const base::Image<unsigned char>& image, int x, int y) {
  return image.data() + static_cast<size_t>(y) * image.stride() + 4 * static_cast<size_t>(x);
}

TEST(GenerateParticlesTest, DrawsSevenValuesPerSplatFromTheFixedSeed) {
  std::vector<Coord2D> positions{{1, 1}}, velocities, unused_velocities;
  std::vector<Color> colours;
  generate_particles(0, positions, velocities, colours, 500.0f);
  EXPECT_TRUE(positions.empty());
  EXPECT_TRUE(velocities.empty());
  EXPECT_TRUE(colours.empty());

  generate_particles(15, positions, velocities, colours, 500.0f);
  ASSERT_EQ(positions.size(), 15u);
  ASSERT_EQ(velocities.size(), 15u);
  ASSERT_EQ(colours.size(), 15u);
  for (size_t i = 0; i < 15; ++i) {
    EXPECT_GE(positions[i].x, 0.0f);
    EXPECT_LE(positions[i].x, 1.0f);
    EXPECT_GE(positions[i].y, 0.0f);
    EXPECT_LE(positions[i].y, 1.0f);
    EXPECT_GE(velocities[i].x, -500.0f);
    EXPECT_LE(velocities[i].x, 500.0f);
    EXPECT_GE(velocities[i].y, -500.0f);
    EXPECT_LE(velocities[i].y, 500.0f);
    EXPECT_EQ(colours[i].a, 255);
  }
  // The first splat from the first seven draws of the generator.
  std::mt19937 draws(0x20240221);
  uint32_t u[7];
  for (uint32_t& value : u) value = draws();
  EXPECT_EQ(positions[0].x, static_cast<float>(u[0]) / 4294967296.0f);
  EXPECT_EQ(positions[0].y, static_cast<float>(u[1]) / 4294967296.0f);
  EXPECT_FLOAT_EQ(velocities[0].x, static_cast<float>(u[2]) / 4294967296.0f * 1000.0f - 500.0f);
  EXPECT_FLOAT_EQ(velocities[0].y, static_cast<float>(u[3]) / 4294967296.0f * 1000.0f - 500.0f);
  EXPECT_EQ(colours[0], (Color{static_cast<unsigned char>(u[4] >> 24),
                               static_cast<unsigned char>(u[5] >> 24),
                               static_cast<unsigned char>(u[6] >> 24), 255}));

  // Repeatable: a second call gives the same splats.
  std::vector<Coord2D> positions2, velocities2;
  std::vector<Color> colours2;
  generate_particles(15, positions2, velocities2, colours2, 500.0f);
  EXPECT_EQ(positions2, positions);
  EXPECT_EQ(velocities2, velocities);
  EXPECT_EQ(colours2, colours);
}

TEST(Grid2DTest, ChecksItsSizeAndEveryPosition) {
  EXPECT_EQ(check_failure([] { Grid2D<float>(0, 3, 0.0f); }), "width_ > 0 check failed");
  EXPECT_EQ(check_failure([] { Grid2D<float>(3, -1, 0.0f); }), "height_ > 0 check failed");
  Grid2D<float> g(3, 2, 1.5f);
  EXPECT_EQ(g(2, 1), 1.5f);
  g(2, 1) = 4.0f;
  EXPECT_EQ(g.data()[5], 4.0f);  // row-major
  EXPECT_EQ(check_failure([&] { g(3, 0); }), "x >= 0 && x < width_ check failed");
  EXPECT_EQ(check_failure([&] { g(-1, 0); }), "x >= 0 && x < width_ check failed");
  EXPECT_EQ(check_failure([&] { g(0, 2); }), "y >= 0 && y < height_ check failed");
}

TEST(FluidStepsTest, CurlClampsItsNeighboursAtTheBorder) {
  const Grid2D<Coord2D> v = sample_velocity(3, 3);
  Grid2D<float> c(3, 3, 0.0f);
  fluid::curl(v, c);
  // ((v(xr).y - v(xl).y) + (v(yd).x - v(yu).x)) / 2 = (100 (xr - xl) + 10 (yd - yu)) / 2.
  EXPECT_EQ(c.data(), (std::vector<float>{55, 105, 55, 60, 110, 60, 55, 105, 55}));
}

TEST(FluidStepsTest, DivergenceMirrorsAtTheWalls) {
  struct Case {
    int32_t width, height;
    std::vector<float> expected;
  } const cases[] = {
      // 3 x 3. Centre: ((12 - 10) + 100 - 98) / 2 = 2; corner (0, 0): L and
      // U mirror the cell's own zero, ((1 - 0) + 0 - -1) / 2 = 1; corner
      // (2, 2) = (22, 198): R and D mirror, ((-22 - 21) + 199 + 198) / 2.
      {3, 3, {1, -98.5f, -201, 11.5f, 2, -10.5f, 19, 99.5f, 177}},
      // One row: U mirrors, D is the cell itself. (1, 0) = (1, 100):
      // ((2 - 0) - 100 - 100) / 2.
      {3, 1, {0.5f, -99, -201.5f}},
      // One column: L mirrors, R is the cell itself. (0, 1) = (10, -1):
      // ((10 + 10) + 0 + 2) / 2.
      {1, 3, {0.5f, 11, 18.5f}},
  };
  for (const Case& c : cases) {
    Grid2D<float> div(c.width, c.height, 0.0f);
    fluid::divergence(sample_velocity(c.width, c.height), div);
    EXPECT_EQ(div.data(), c.expected) << c.width << " x " << c.height;
  }
  // A single cell (3, 5): ((3 - -3) + -5 - 5) / 2.
  Grid2D<Coord2D> one(1, 1, Coord2D{3.0f, 5.0f});
  Grid2D<float> div(1, 1, 0.0f);
  fluid::divergence(one, div);
  EXPECT_EQ(div(0, 0), -2.0f);
}

TEST(FluidStepsTest, JacobiAndGradientUseClampedNeighbours) {
  // p(x, y) = x + 3 y, divergence 1.
  const Grid2D<float> p = grid<float>({{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
  const Grid2D<float> div(3, 3, 1.0f);
  // Corner (0, 0): (0 + 3 + 0 + 1 - 1) / 4; centre (1 + 7 + 3 + 5 - 1) / 4;
  // corner (2, 2): (5 + 8 + 7 + 8 - 1) / 4.
  EXPECT_EQ(fluid::jacobi(p, div).data(),
            (std::vector<float>{0.75f, 1.5f, 2.25f, 3, 3.75f, 4.5f, 5.25f, 6, 6.75f}));

  Grid2D<Coord2D> v(3, 3, Coord2D{0.0f, 0.0f});
  fluid::subtract_gradient(p, v);
  // x: -(p(xr) - p(xl)); y: -(p(yu) - p(yd)), no factor 0.5.
  EXPECT_EQ(v(0, 0), (Coord2D{-1, 3}));
  EXPECT_EQ(v(1, 1), (Coord2D{-2, 6}));
  EXPECT_EQ(v(2, 2), (Coord2D{-1, 3}));
  EXPECT_EQ(v(2, 0), (Coord2D{-1, 3}));
}

TEST(FluidStepsTest, VorticityClampsToTheVelocityLimit) {
  // A flat curl exerts no force; only the limit acts.
  const Grid2D<float> c(2, 1, 3.0f);
  Grid2D<Coord2D> v = grid<Coord2D>({{{2000, -3000}, {999, -5}}});
  fluid::vorticity(c, v, 30.0f, 0.016666f, 1000.0f);
  EXPECT_EQ(v(0, 0), (Coord2D{1000, -1000}));
  EXPECT_EQ(v(1, 0), (Coord2D{999, -5}));

  // A curl rising to the right pushes the centre cell along -y for a
  // positive curl: N = (0, |c(xr)| - |c(xl)|) = (0, 2), f.y = -strength c.
  const Grid2D<float> ramp = grid<float>({{1, 2, 3}});
  Grid2D<Coord2D> w(3, 1, Coord2D{0.0f, 0.0f});
  fluid::vorticity(ramp, w, 30.0f, 0.5f, 1000.0f);
  EXPECT_EQ(w(1, 0).x, 0.0f);
  EXPECT_NEAR(w(1, 0).y, -30.0f * 2.0f * 0.5f, 0.01f);
}

TEST(FluidStepsTest, AdvectionSamplesBackAlongTheVelocity) {
  // A uniform field moves onto itself and only decays.
  const Grid2D<Coord2D> uniform(4, 3, Coord2D{3.0f, -2.0f});
  const Grid2D<Coord2D> moved = fluid::advect_velocity(uniform, 1.0f, 0.5f);
  for (const Coord2D& c : moved.data()) EXPECT_EQ(c, (Coord2D{2.0f, -4.0f / 3.0f}));

  // Cell x = 2 with velocity 2 and dt 0.5 reads x = 1; the border cell's
  // source is clamped at 0.
  Grid2D<Coord2D> ramp = grid<Coord2D>({{{0, 0}, {10, 0}, {2, 0}}});
  const Grid2D<Coord2D> next = fluid::advect_velocity(ramp, 0.0f, 0.5f);
  EXPECT_EQ(next(2, 0).x, 10.0f);
  EXPECT_EQ(next(0, 0).x, 0.0f);
  // x = 1 reads 1 - 5 = -4, clamped to 0.
  EXPECT_EQ(next(1, 0).x, 0.0f);
}

TEST(FluidStepsTest, DyeAdvectionRoundsHalvesAwayFromZero) {
  base::Image<unsigned char> dye(2, 1, base::kImageFormatRGBA, 256);
  const unsigned char bytes[8] = {5, 3, 255, 7, 1, 0, 100, 9};
  std::copy(bytes, bytes + 8, dye.data());
  // Still air over a grid as fine as the dye: each pixel reads itself and is
  // halved (1 + 1 * 1).
  const Grid2D<Coord2D> still(2, 1, Coord2D{0.0f, 0.0f});
  const base::Image<unsigned char> next = fluid::advect_dye(still, dye, 1.0f, 1.0f);
  ASSERT_EQ(next.width(), 2);
  EXPECT_EQ(std::vector<unsigned char>(pixel(next, 0, 0), pixel(next, 0, 0) + 8),
            (std::vector<unsigned char>{3, 2, 128, 255, 1, 0, 50, 255}));

  base::Image<unsigned char> gray(2, 1, base::kImageFormatGrayscale, 256);
  EXPECT_EQ(check_failure([&] { fluid::advect_dye(still, gray, 1.0f, 1.0f); }),
            "scene.format() == kImageFormatRGBA check failed");
}

TEST(FluidStepsTest, InitialDyeIsTheWeightedSumOfTheSplats) {
  // A red splat on pixel (2, 1) of a 4 x 2 dye: full weight there; at
  // (0, 0), d = (2 * -0.5, -0.5) and exp(-1.25 / 0.0025) vanishes.
  const std::vector<Coord2D> positions{{0.5f, 0.5f}};
  const std::vector<Color> colours{{255, 10, 0, 255}};
  const base::Image<unsigned char> dye = fluid::initial_dye(colours, positions, 2, 2.0f, 0.0025f);
  ASSERT_EQ(dye.width(), 4);
  EXPECT_EQ(std::vector<unsigned char>(pixel(dye, 2, 1), pixel(dye, 2, 1) + 4),
            (std::vector<unsigned char>{255, 10, 0, 255}));
  EXPECT_EQ(std::vector<unsigned char>(pixel(dye, 0, 0), pixel(dye, 0, 0) + 4),
            (std::vector<unsigned char>{0, 0, 0, 255}));

  const Grid2D<Coord2D> v =
      fluid::initial_velocity({{-40.0f, 7.0f}}, positions, 2, 2.0f, 0.0025f);
  EXPECT_EQ(v(2, 1), (Coord2D{-40.0f, 7.0f}));
  EXPECT_EQ(v(0, 0), (Coord2D{0.0f, 0.0f}));
}

// simulate_fluid at a small size with the workload's constants.
base::Image<unsigned char> simulate(const std::vector<Color>& colours,
                                    const std::vector<Coord2D>& positions,
                                    const std::vector<Coord2D>& velocities, float aspect,
                                    int steps, int pressure_iterations = 20) {
  const FluidParameters p;
  return simulate_fluid(colours, positions, velocities, 12, 24, aspect, steps,
                        pressure_iterations, p.splat_radius, p.velocity_limit, p.curl_strength,
                        p.dt, p.pressure_factor, p.velocity_dissipation, p.dye_dissipation);
}

TEST(SimulateFluidTest, WithoutSplatsTheDyeStaysOpaqueBlack) {
  const base::Image<unsigned char> dye = simulate({}, {}, {}, 1.33f, 3);
  ASSERT_EQ(dye.width(), 31);  // (int)(1.33 * 24)
  ASSERT_EQ(dye.height(), 24);
  for (int y = 0; y < dye.height(); ++y)
    for (int x = 0; x < dye.width(); ++x)
      ASSERT_EQ(std::vector<unsigned char>(pixel(dye, x, y), pixel(dye, x, y) + 4),
                (std::vector<unsigned char>{0, 0, 0, 255}))
          << x << ", " << y;
}

TEST(SimulateFluidTest, ZeroStepsGiveTheInitialDyeAndStepsMoveIt) {
  std::vector<Coord2D> positions, velocities;
  std::vector<Color> colours;
  generate_particles(15, positions, velocities, colours, 500.0f);
  const base::Image<unsigned char> initial =
      fluid::initial_dye(colours, positions, 24, 1.33f, 0.0025f);
  EXPECT_TRUE(base::compare(simulate(colours, positions, velocities, 1.33f, 0), initial));
  EXPECT_FALSE(base::compare(simulate(colours, positions, velocities, 1.33f, 2), initial));
}

TEST(SimulateFluidTest, RefusesInconsistentArguments) {
  const std::vector<Coord2D> one{{0.5f, 0.5f}};
  const std::vector<Color> red{{255, 0, 0, 255}};
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string failure;
  } const cases[] = {
      {"negative steps", [&] { simulate(red, one, one, 1.33f, -1); },
       "num_iterations >= 0 check failed"},
      {"no pressure iterations", [&] { simulate(red, one, one, 1.33f, 1, 0); },
       "pressure_solver_num > 0 check failed"},
      {"colours", [&] { simulate({}, one, one, 1.33f, 1); },
       "color_splats.size() == splat_count check failed"},
      {"velocities", [&] { simulate(red, one, {}, 1.33f, 1); },
       "splat_velocities.size() == splat_count check failed"},
      {"aspect below 1", [&] { simulate(red, one, one, 0.9f, 1); },
       "width >= height check failed"},
      {"x below 0", [&] { simulate(red, {{-0.1f, 0.5f}}, one, 1.33f, 1); },
       "splat_position.x >= 0.0f && splat_position.y <= 1.0f check failed"},
      {"y above 1", [&] { simulate(red, {{0.5f, 1.01f}}, one, 1.33f, 1); },
       "splat_position.x >= 0.0f && splat_position.y <= 1.0f check failed"},
      // Outside the picture but allowed: the corner, x > 1, y < 0.
      {"corner", [&] { simulate(red, {{1.0f, 1.0f}}, one, 1.33f, 1); }, ""},
      {"right and above", [&] { simulate(red, {{1.5f, -0.5f}}, one, 1.33f, 1); }, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(check_failure(c.call), c.failure) << c.name;
}

}  // namespace
}  // namespace veltrix
