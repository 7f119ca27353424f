// The CPU side of the fluid simulation workload: the splats that seed the
// GPU and the CPU run alike, and the single-threaded reference simulation
// whose dye image the GPU result must match. Each step below is also what
// the matching kernel of "fluid.cl" computes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "veltrix/workload/gpu/fluid-simulation/grid_2d.h"

namespace veltrix {

// An 8-bit RGBA colour; the element layout of the GPU splat colours.
struct Color {
  unsigned char r;
  unsigned char g;
  unsigned char b;
  unsigned char a;
};
static_assert(sizeof(Color) == 4);

inline bool operator==(const Color& a, const Color& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// n splats from a std::mt19937 seeded with 0x20240221, seven draws each:
// position x and y in [0, 1] (u / 2^32), velocity x and y in [-v, v], and
// r, g, b from the top 8 bits of a draw, alpha 255. n <= 0 gives three
// empty vectors and draws nothing.
void generate_particles(int n, std::vector<Coord2D>& positions, std::vector<Coord2D>& velocities,
                        std::vector<Color>& colours, float v);

// The simulation's constants beyond the sizes.
struct FluidParameters {
  float splat_radius = 0.0025f;
  float velocity_limit = 1000.0f;
  float curl_strength = 30.0f;
  float dt = 0.016666f;
  float pressure_factor = 0.8f;
  float velocity_dissipation = 0.2f;
  float dye_dissipation = 0.1f;
};

// The dye after num_iterations steps of a stable-fluids scheme on a grid of
// (int)(aspect * simulation_height) x simulation_height cells, the dye
// (int)(aspect * dye_height) x dye_height RGBA pixels. Fails a check for
// num_iterations < 0, pressure_iterations < 1, splat vectors of unequal
// size, an aspect that makes a width smaller than its height, or a splat
// with x < 0 or y > 1. No splats give an opaque black image.
base::Image<unsigned char> simulate_fluid(const std::vector<Color>& colours,
                                          const std::vector<Coord2D>& positions,
                                          const std::vector<Coord2D>& velocities,
                                          int simulation_height, int dye_height, float aspect,
                                          int num_iterations, int pressure_iterations,
                                          float splat_radius, float velocity_limit,
                                          float curl_strength, float dt, float pressure_factor,
                                          float velocity_dissipation, float dye_dissipation);

// The steps of simulate_fluid, one by one. Neighbours are clamped to the
// grid (a missing neighbour is the cell itself) except in divergence().
namespace fluid {

// The starting dye of (int)(aspect * dye_height) x dye_height: per pixel the
// Gaussian-weighted sum of the splat colours, rounded and clamped, alpha
// 255. Checks as simulate_fluid.
base::Image<unsigned char> initial_dye(const std::vector<Color>& colours,
                                       const std::vector<Coord2D>& positions, int dye_height,
                                       float aspect, float splat_radius);

// The starting velocity of (int)(aspect * simulation_height) x
// simulation_height cells: per cell the Gaussian-weighted sum of the splat
// velocities. Checks as simulate_fluid.
Grid2D<Coord2D> initial_velocity(const std::vector<Coord2D>& velocities,
                                 const std::vector<Coord2D>& positions, int simulation_height,
                                 float aspect, float splat_radius);

// curl(x, y) = ((v(xr).y - v(xl).y) + (v(yd).x - v(yu).x)) * 0.5.
void curl(const Grid2D<Coord2D>& velocity, Grid2D<float>& curl);

// Adds dt times the vorticity-confinement force of `curl` to the velocity,
// each component then clamped to +-velocity_limit.
void vorticity(const Grid2D<float>& curl, Grid2D<Coord2D>& velocity, float curl_strength,
               float dt, float velocity_limit);

// The divergence with mirrored borders: a neighbour beyond the left or top
// edge is the cell's negated component; beyond the right or bottom edge
// likewise, except in a single column (row), where only the left (top)
// side mirrors.
void divergence(const Grid2D<Coord2D>& velocity, Grid2D<float>& divergence);

// One Jacobi iteration: the new pressure from the previous one.
Grid2D<float> jacobi(const Grid2D<float>& pressure, const Grid2D<float>& divergence);

// Subtracts the pressure gradient (no factor 0.5) from the velocity.
void subtract_gradient(const Grid2D<float>& pressure, Grid2D<Coord2D>& velocity);

// The velocity advected along itself with bilinear sampling, divided by
// 1 + dissipation * dt.
Grid2D<Coord2D> advect_velocity(const Grid2D<Coord2D>& velocity, float dissipation, float dt);

// The dye advected along the velocity of the cell under each pixel, with
// bilinear sampling of the dye, divided by 1 + dissipation * dt, rounded
// and clamped; alpha 255. The dye must be RGBA (a check).
base::Image<unsigned char> advect_dye(const Grid2D<Coord2D>& velocity,
                                      const base::Image<unsigned char>& dye, float dissipation,
                                      float dt);

}  // namespace fluid

}  // namespace veltrix
