// The particle parameters and the CPU reference: the starting lattice, the
// validity rule, the JSON form, the similarity measure and hand-worked
// steps, plus agreement with an independent float64 transcription.
#include "veltrix/particle/particle_data.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/captured_log.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One particle at (x, y) with velocity (vx, vy); the other defaults kept.
ParticleData single(float x, float y, float vx, float vy) {
  ParticleData data;
  data.num_particles = 1;
  data.positions = {x, y};
  data.velocities = {vx, vy};
  return data;
}

TEST(ParticleDataTest, DefaultsBuildTheStartingLattice) {
  ParticleData data;
  ASSERT_EQ(data.positions.size(), 8192u);
  ASSERT_EQ(data.velocities.size(), 8192u);
  EXPECT_TRUE(data.validate_params());
  const float spacing = 50.0f / 65.0f;  // a 64 x 64 lattice
  EXPECT_NEAR(data.positions[0], spacing, 1e-5);
  EXPECT_NEAR(data.positions[1], spacing, 1e-5);
  EXPECT_NEAR(data.velocities[0], (1.0 / 65.0 - 0.5) * 10.0, 1e-5);  // -4.846
  EXPECT_EQ(data.velocities[1], 0.0f);
  // Particle 64 starts the second row.
  EXPECT_NEAR(data.positions[128], spacing, 1e-5);
  EXPECT_NEAR(data.positions[129], 2 * spacing, 1e-5);
  EXPECT_NEAR(data.positions[8190], 64 * spacing, 1e-4);  // 49.23
  EXPECT_NEAR(data.positions[8191], 64 * spacing, 1e-4);
  EXPECT_NEAR(data.velocities[8190], (64.0 / 65.0 - 0.5) * 10.0, 1e-5);  // +4.846

  // reset_particles restores the lattice in place.
  data.positions.assign(8192, 7.0f);
  data.velocities.assign(8192, 7.0f);
  data.reset_particles();
  EXPECT_EQ(data.positions, ParticleData().positions);
  EXPECT_EQ(data.velocities, ParticleData().velocities);
}

TEST(ParticleDataTest, ValidateParamsRefusesEachViolatedRule) {
  struct Case {
    const char* name;
    void (*change)(ParticleData&);
  } const cases[] = {
      {"no particles", [](ParticleData& d) { d.num_particles = 0; }},
      {"negative particles", [](ParticleData& d) { d.num_particles = -1; }},
      {"negative radius", [](ParticleData& d) { d.particle_radius = -0.1f; }},
      {"negative world_x", [](ParticleData& d) { d.world_x = -1.0f; }},
      {"negative world_y", [](ParticleData& d) { d.world_y = -1.0f; }},
      {"negative viscosity", [](ParticleData& d) { d.viscosity = -0.01f; }},
      {"viscosity above 2", [](ParticleData& d) { d.viscosity = 2.01f; }},
      {"world smaller than the squared reach",
       [](ParticleData& d) { d.force_squared_radius = 50.5f; }},
      {"upward gravity", [](ParticleData& d) { d.downward_gravity = 0.1f; }},
      {"wall zone half of world_x", [](ParticleData& d) { d.world_x = 26.0f, d.wall_repel = 13.0f; }},
      {"wall zone half of world_y", [](ParticleData& d) { d.world_y = 26.0f, d.wall_repel = 13.0f; }},
      {"NaN radius", [](ParticleData& d) { d.particle_radius = kNaN; }},
      {"NaN viscosity", [](ParticleData& d) { d.viscosity = kNaN; }},
      {"NaN reach", [](ParticleData& d) { d.force_squared_radius = kNaN; }},
      {"NaN gravity", [](ParticleData& d) { d.downward_gravity = kNaN; }},
      {"NaN wall zone", [](ParticleData& d) { d.wall_repel = kNaN; }},
  };
  for (const Case& c : cases) {
    ParticleData data;
    c.change(data);
    EXPECT_FALSE(data.validate_params()) << c.name;
  }
  // The edges of the rules are accepted.
  ParticleData edges;
  edges.num_particles = 1;
  edges.particle_radius = 0.0f;
  edges.viscosity = 2.0f;
  edges.force_squared_radius = 50.0f;
  edges.downward_gravity = 0.0f;
  EXPECT_TRUE(edges.validate_params());
}

TEST(ParticleDataTest, JsonKeepsKeyOrderAndRoundTrips) {
  ParticleData data;
  data.num_particles = 2;
  data.world_x = 30.0f;
  data.dt = 0.02f;
  data.num_steps = 7;
  data.positions = {1.5f, 2.25f, 3.0f, 4.0f};
  data.velocities = {-1.0f, 0.5f, 0.0f, 2.0f};
  const std::string text = data.to_json();
  EXPECT_EQ(json::parse(text).keys(),
            (std::vector<std::string>{"num_particles", "particle_radius", "world_x", "world_y",
                                      "particle_gravity", "force_squared_radius",
                                      "downward_gravity", "viscosity", "wall_repel",
                                      "wall_repel_strength", "dt", "positions", "velocities"}));
  EXPECT_EQ(text.find("num_steps"), std::string::npos);

  ParticleData read;
  read.from_json(text);
  EXPECT_EQ(read.num_particles, 2);
  EXPECT_EQ(read.world_x, 30.0f);
  EXPECT_EQ(read.particle_radius, data.particle_radius);
  EXPECT_EQ(read.wall_repel_strength, data.wall_repel_strength);
  EXPECT_EQ(read.dt, 0.02f);
  EXPECT_EQ(read.num_steps, 1000);  // not part of the file
  EXPECT_EQ(read.positions, data.positions);
  EXPECT_EQ(read.velocities, data.velocities);
}

TEST(ParticleDataTest, FromJsonRefusesInvalidParametersAndKeepsTheData) {
  ParticleData bad;
  bad.viscosity = 3.0f;
  ParticleData data;
  try {
    data.from_json(bad.to_json());
    FAIL() << "invalid parameters were read";
  } catch (const CheckException& e) {
    EXPECT_STREQ(e.what(), "validate_params() check failed");
  }
  EXPECT_EQ(data.viscosity, 0.25f);
  EXPECT_EQ(data.positions.size(), 8192u);

  // A missing array throws from the JSON reader, again leaving the data.
  json::Value truncated = json::parse(ParticleData().to_json());
  json::Value without = json::Value::object();
  for (const std::string& key : truncated.keys())
    if (key != "velocities") without.set_value(key, truncated[key]);
  data.world_x = 45.0f;
  EXPECT_THROW(data.from_json(without.dump()), std::runtime_error);
  EXPECT_EQ(data.world_x, 45.0f);
}

TEST(ParticleDataTest, IsSimilarCountsCoordinatesWithinOnePercent) {
  struct Case {
    std::vector<float> reference, tested;
    bool similar;
  } const cases[] = {
      {{0.0f}, {0.0f}, true},           // 0 / 0 counts as exact
      {{0.0f}, {1e-6f}, false},         // any difference from 0 is infinite
      {{10.0f}, {10.099f}, true},       // 0.99 %
      {{10.0f}, {9.89f}, false},        // 1.1 %
      {{-10.0f}, {-10.05f}, true},
      {{1.0f, 1.0f}, {1.0f, 5.0f}, false},  // half of them
  };
  for (const Case& c : cases) {
    ParticleData reference, tested;
    reference.positions = c.reference;
    tested.positions = c.tested;
    EXPECT_EQ(reference.is_similar(tested, 0.9f), c.similar) << c.reference[0];
  }
  // 8999 of 10000 coordinates: 89.99 % is logged as 89.
  ParticleData reference, tested;
  reference.positions.assign(10000, 1.0f);
  tested.positions = reference.positions;
  for (int i = 0; i < 1001; ++i) tested.positions[i] = 2.0f;
  {
    test_support::CapturedLog log(logging::LOG_ERROR);
    EXPECT_FALSE(reference.is_similar(tested, 0.9f));
    EXPECT_NE(log.take().find("similarity is 89%"), std::string::npos);
  }
  tested.positions[1000] = 1.0f;  // 90 % exactly
  EXPECT_TRUE(reference.is_similar(tested, 0.9f));

  for (float threshold : {-0.1f, 1.1f, kNaN}) {
    try {
      reference.is_similar(tested, threshold);
      ADD_FAILURE() << threshold;
    } catch (const CheckException& e) {
      EXPECT_STREQ(e.what(), "threshold >= 0.0f && threshold <= 1.0f check failed");
    }
  }
  // No particles: 0 / 0 is never similar.
  ParticleData empty;
  empty.positions.clear();
  test_support::CapturedLog log(logging::LOG_ERROR);
  EXPECT_FALSE(empty.is_similar(empty, 0.0f));
  EXPECT_NE(log.take().find("similarity is"), std::string::npos);
}

TEST(ParticleSimulationTest, HandWorkedSteps) {
  // A lone particle in the open falls by g dt^2 in its first step.
  {
    ParticleData data = single(25.0f, 25.0f, 0.0f, 0.0f);
    ParticleSimulation simulation(&data);
    simulation.step(0.01f);
    EXPECT_EQ(data.positions[0], 25.0f);
    EXPECT_NEAR(data.positions[1], 25.0 - 9.8 * 1e-4, 1e-6);
    EXPECT_NEAR(data.velocities[1], -0.098, 1e-6);
  }
  // Near the floor: the wall spring offsets gravity, and the crossing of 0
  // reflects position and velocity.
  {
    ParticleData data = single(25.0f, 0.001f, 0.0f, -1.0f);
    ParticleSimulation simulation(&data);
    simulation.step(0.01f);
    const double force = -9.8 + (1.0 - 0.001) * 0.1;
    const double velocity = -0.75 + force * 0.01;
    EXPECT_NEAR(simulation.forces()[1], force, 1e-5);
    EXPECT_NEAR(data.positions[1], -(0.001 + velocity * 0.01), 1e-6);
    EXPECT_NEAR(data.velocities[1], -velocity, 1e-5);
  }
  // Landing exactly on world_x reflects to world_x with the velocity
  // reversed; landing exactly on 0 keeps both.
  for (const auto& [x, vx, end_x, end_vx] :
       {std::array<float, 4>{49.0f, 4.0f, 50.0f, -4.0f}, std::array<float, 4>{1.0f, -4.0f, 0.0f, -4.0f}}) {
    ParticleData data = single(x, 25.0f, vx, 0.0f);
    data.viscosity = 0.0f;
    ParticleSimulation simulation(&data);
    simulation.step(0.25f);
    EXPECT_EQ(simulation.forces()[0], 0.0f) << x;  // outside both wall zones
    EXPECT_EQ(data.positions[0], end_x) << x;
    EXPECT_EQ(data.velocities[0], end_vx) << x;
  }
}

TEST(ParticleSimulationTest, PairPushes) {
  struct Case {
    float x0, y0, x1, y1;
    float fx0, fy0;  // the force on particle 0
  } const cases[] = {
      {25.0f, 25.0f, 25.0f, 25.0f, 0.0f, -9.8f},     // coincident: nothing
      {20.0f, 25.0f, 23.0f, 25.0f, -0.45f, -9.8f},   // 3 apart: a full push away
      {20.0f, 25.0f, 20.0f, 21.0f, 0.0f, -9.35f},    // from below
      {20.0f, 25.0f, 24.9f, 25.0f, -0.45f, -9.8f},   // just within reach
      {20.0f, 25.0f, 23.0f, 29.0f, -0.0f, -9.8f},    // 5 apart: out of reach
      {20.0f, 25.0f, 22.4f, 26.8f, -0.36f, -10.07f}, // 3-4-5 triangle scaled to 3
  };
  for (const Case& c : cases) {
    ParticleData data;
    data.num_particles = 2;
    data.positions = {c.x0, c.y0, c.x1, c.y1};
    data.velocities = {0.0f, 0.0f, 0.0f, 0.0f};
    ParticleSimulation simulation(&data);
    simulation.compute_forces();
    EXPECT_NEAR(simulation.forces()[0], c.fx0, 1e-5) << c.x1 << "," << c.y1;
    EXPECT_NEAR(simulation.forces()[1], c.fy0, 1e-5) << c.x1 << "," << c.y1;
    // Newton's third law in x; gravity is the same for both.
    EXPECT_NEAR(simulation.forces()[2], -c.fx0, 1e-5);
  }
}

// 64 particles on a lattice tight enough to push each other, 20 steps,
// against the float64 numpy transcription beside this file.
TEST(ParticleSimulationTest, AgreesWithAnIndependentTranscription) {
  ParticleData data;
  data.num_particles = 64;
  data.world_x = 25.0f;
  data.world_y = 25.0f;
  data.dt = 0.02f;
  data.positions.resize(128);
  data.velocities.resize(128);
  data.reset_particles();
  ASSERT_TRUE(data.validate_params());
  const std::filesystem::path dir = testing::TempDir();
  const std::string start = (dir / "particle-start.json").string();
  const std::string result = (dir / "particle-result.json").string();
  std::ofstream(start) << data.to_json();
  ParticleSimulation simulation(&data);
  for (int step = 0; step < 20; ++step) simulation.step(data.dt);
  std::ofstream(result) << data.to_json();

  const std::string command = std::string("/usr/bin/python3 ") + PARTICLE_REFERENCE_SCRIPT + " " +
                              start + " " + result + " 20";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace veltrix
