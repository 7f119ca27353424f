#include "veltrix/workload/gpu/fluid-simulation/fluid_simulation.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "veltrix/check_exception.h"

namespace veltrix {

using base::kImageFormatRGBA;

namespace {

constexpr uint32_t kParticleSeed = 0x20240221;
// The dye and the grid keep 256-byte rows, as the GPU dye images do.
constexpr int kDyeAlignment = 256;

// min then max with the float functions that keep the number when the
// other operand is NaN.
float clamp(float value, float lower, float upper) {
  return std::fmax(std::fmin(value, upper), lower);
}

// Rounded half away from zero, then limited to a byte.
unsigned char to_byte(float value) {
  return static_cast<unsigned char>(clamp(std::round(value), 0.0f, 255.0f));
}

// (int)(aspect * height), the product truncated toward zero.
int32_t scaled_width(float aspect, int height) {
  return static_cast<int32_t>(aspect * static_cast<float>(height));
}

// Gaussian weight of a splat at `splat` for the point p of a picture whose
// width is `a` times its height.
float splat_weight(Coord2D p, Coord2D splat, float a, float splat_radius) {
  const Coord2D d{a * (p.x - splat.x), p.y - splat.y};
  return std::exp(-dot(d, d) / splat_radius);
}

// Checks of the splat positions, made before the first pixel reads them.
void check_splats(const std::vector<Coord2D>& positions) {
  for (const Coord2D& splat_position : positions)
    VELTRIX_CHECK(splat_position.x >= 0.0f && splat_position.y <= 1.0f);
}

struct Neighbours {
  int32_t xl, xr, yu, yd;
};

Neighbours clamped(int32_t x, int32_t y, int32_t width, int32_t height) {
  return {std::max(x - 1, 0), std::min(x + 1, width - 1), std::max(y - 1, 0),
          std::min(y + 1, height - 1)};
}

}  // namespace

void generate_particles(int n, std::vector<Coord2D>& positions, std::vector<Coord2D>& velocities,
                        std::vector<Color>& colours, float v) {
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  positions.resize(count);
  velocities.resize(count);
  colours.resize(count);
  std::mt19937 random(kParticleSeed);
  constexpr float kScale = 1.0f / 4294967296.0f;
  auto unit = [&] { return static_cast<float>(random()) * kScale; };
  auto top_byte = [&] { return static_cast<unsigned char>(random() >> 24); };
  for (size_t i = 0; i < count; ++i) {
    positions[i].x = unit();
    positions[i].y = unit();
    velocities[i].x = std::fma(unit(), 2.0f * v, -v);
    velocities[i].y = std::fma(unit(), 2.0f * v, -v);
    colours[i].r = top_byte();
    colours[i].g = top_byte();
    colours[i].b = top_byte();
    colours[i].a = 255;
  }
}

namespace fluid {

base::Image<unsigned char> initial_dye(const std::vector<Color>& colours,
                                       const std::vector<Coord2D>& positions, int dye_height,
                                       float aspect, float splat_radius) {
  const int32_t width = scaled_width(aspect, dye_height);
  const int32_t height = dye_height;
  base::Image<unsigned char> dye(width, height, kImageFormatRGBA, kDyeAlignment);
  const std::vector<Color>& color_splats = colours;
  const size_t splat_count = positions.size();
  VELTRIX_CHECK(color_splats.size() == splat_count);
  VELTRIX_CHECK(width >= height);
  if (width < 1 || height < 1) return dye;
  if (splat_count > 0) check_splats(positions);
  const float a = static_cast<float>(width) / static_cast<float>(height);
  for (int32_t y = 0; y < height; ++y) {
    unsigned char* row = dye.data() + static_cast<size_t>(y) * dye.stride();
    for (int32_t x = 0; x < width; ++x) {
      unsigned char* pixel_bytes = row + 4 * static_cast<size_t>(x);
      if (splat_count == 0) {
        pixel_bytes[0] = pixel_bytes[1] = pixel_bytes[2] = 0;
        pixel_bytes[3] = 255;
        continue;
      }
      const Coord2D pixel{static_cast<float>(x) / static_cast<float>(width),
                          static_cast<float>(y) / static_cast<float>(height)};
      VELTRIX_CHECK(pixel.x >= 0.0f && pixel.y <= 1.0f);
      float r = 0.0f, g = 0.0f, b = 0.0f;
      for (size_t i = 0; i < splat_count; ++i) {
        const float w = splat_weight(pixel, positions[i], a, splat_radius);
        r = std::fma(w, static_cast<float>(colours[i].r), r);
        g = std::fma(w, static_cast<float>(colours[i].g), g);
        b = std::fma(w, static_cast<float>(colours[i].b), b);
      }
      pixel_bytes[0] = to_byte(r);
      pixel_bytes[1] = to_byte(g);
      pixel_bytes[2] = to_byte(b);
      pixel_bytes[3] = 255;
    }
  }
  return dye;
}

Grid2D<Coord2D> initial_velocity(const std::vector<Coord2D>& velocities,
                                 const std::vector<Coord2D>& positions, int simulation_height,
                                 float aspect, float splat_radius) {
  const int32_t width = scaled_width(aspect, simulation_height);
  const int32_t height = simulation_height;
  Grid2D<Coord2D> velocity(width, height, Coord2D{0.0f, 0.0f});
  const std::vector<Coord2D>& splat_velocities = velocities;
  const size_t splat_count = positions.size();
  VELTRIX_CHECK(splat_velocities.size() == splat_count);
  VELTRIX_CHECK(width >= height);
  if (splat_count == 0) return velocity;
  check_splats(positions);
  const float a = static_cast<float>(width) / static_cast<float>(height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Coord2D pixel{static_cast<float>(x) / static_cast<float>(width),
                          static_cast<float>(y) / static_cast<float>(height)};
      VELTRIX_CHECK(pixel.x >= 0.0f && pixel.y <= 1.0f);
      Coord2D sum{0.0f, 0.0f};
      for (size_t i = 0; i < splat_count; ++i) {
        const float w = splat_weight(pixel, positions[i], a, splat_radius);
        sum.x = std::fma(velocities[i].x, w, sum.x);
        sum.y = std::fma(velocities[i].y, w, sum.y);
      }
      velocity(x, y) = sum;
    }
  }
  return velocity;
}

void curl(const Grid2D<Coord2D>& velocity, Grid2D<float>& curl) {
  const int32_t width = curl.width();
  const int32_t height = curl.height();
  VELTRIX_CHECK(velocity.width() == width);
  VELTRIX_CHECK(velocity.height() == height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Neighbours n = clamped(x, y, width, height);
      curl(x, y) = ((velocity(n.xr, y).y - velocity(n.xl, y).y) +
                    (velocity(x, n.yd).x - velocity(x, n.yu).x)) *
                   0.5f;
    }
  }
}

void vorticity(const Grid2D<float>& curl, Grid2D<Coord2D>& velocity, float curl_strength,
               float dt, float velocity_limit) {
  const int32_t width = curl.width();
  const int32_t height = curl.height();
  VELTRIX_CHECK(velocity.width() == width);
  VELTRIX_CHECK(velocity.height() == height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Neighbours n = clamped(x, y, width, height);
      const Coord2D force_direction{std::fabs(curl(x, n.yu)) - std::fabs(curl(x, n.yd)),
                                    std::fabs(curl(n.xr, y)) - std::fabs(curl(n.xl, y))};
      const float norm = length(force_direction) + 0.0001f;
      const float c = curl(x, y);
      const Coord2D force{(force_direction.x / norm) * curl_strength * c,
                          (force_direction.y / norm) * curl_strength * (-c)};
      Coord2D& v = velocity(x, y);
      v.x = clamp(std::fma(force.x, dt, v.x), -velocity_limit, velocity_limit);
      v.y = clamp(std::fma(force.y, dt, v.y), -velocity_limit, velocity_limit);
    }
  }
}

void divergence(const Grid2D<Coord2D>& velocity, Grid2D<float>& divergence) {
  const int32_t width = divergence.width();
  const int32_t height = divergence.height();
  VELTRIX_CHECK(velocity.width() == width);
  VELTRIX_CHECK(velocity.height() == height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Neighbours n = clamped(x, y, width, height);
      const Coord2D c = velocity(x, y);
      float left = velocity(n.xl, y).x;
      float right = velocity(n.xr, y).x;
      float up = velocity(x, n.yu).y;
      float down = velocity(x, n.yd).y;
      // The wall reflects the flow; a single column or row mirrors only on
      // its first side.
      if (x == 0)
        left = -c.x;
      else if (x == width - 1)
        right = -c.x;
      if (y == 0)
        up = -c.y;
      else if (y == height - 1)
        down = -c.y;
      divergence(x, y) = (((right - left) + up) - down) * 0.5f;
    }
  }
}

Grid2D<float> jacobi(const Grid2D<float>& pressure, const Grid2D<float>& divergence) {
  const int32_t width = pressure.width();
  const int32_t height = pressure.height();
  VELTRIX_CHECK(divergence.width() == width);
  VELTRIX_CHECK(divergence.height() == height);
  Grid2D<float> next(width, height, 0.0f);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Neighbours n = clamped(x, y, width, height);
      next(x, y) = ((((pressure(x, n.yu) + pressure(x, n.yd)) + pressure(n.xl, y)) +
                     pressure(n.xr, y)) -
                    divergence(x, y)) *
                   0.25f;
    }
  }
  return next;
}

void subtract_gradient(const Grid2D<float>& pressure, Grid2D<Coord2D>& velocity) {
  const int32_t width = pressure.width();
  const int32_t height = pressure.height();
  VELTRIX_CHECK(velocity.width() == width);
  VELTRIX_CHECK(velocity.height() == height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Neighbours n = clamped(x, y, width, height);
      Coord2D& v = velocity(x, y);
      v.x -= pressure(n.xr, y) - pressure(n.xl, y);
      v.y -= pressure(x, n.yu) - pressure(x, n.yd);
    }
  }
}

Grid2D<Coord2D> advect_velocity(const Grid2D<Coord2D>& velocity, float dissipation, float dt) {
  const int32_t width = velocity.width();
  const int32_t height = velocity.height();
  const float decay = std::fma(dissipation, dt, 1.0f);
  Grid2D<Coord2D> next(width, height, Coord2D{0.0f, 0.0f});
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Coord2D v = velocity(x, y);
      const float sx =
          clamp(std::fma(-dt, v.x, static_cast<float>(x)), 0.0f, static_cast<float>(width - 1));
      const float sy =
          clamp(std::fma(dt, v.y, static_cast<float>(y)), 0.0f, static_cast<float>(height - 1));
      const int32_t x0 = static_cast<int32_t>(std::floor(sx));
      const int32_t y0 = static_cast<int32_t>(std::floor(sy));
      const int32_t x1 = std::min(x0 + 1, width - 1);
      const int32_t y1 = std::min(y0 + 1, height - 1);
      const float fx = sx - static_cast<float>(x0);
      const float fy = sy - static_cast<float>(y0);
      const Coord2D a = velocity(x0, y0), b = velocity(x0, y1), c = velocity(x1, y0),
                    d = velocity(x1, y1);
      next(x, y) = {((a.x * (1.0f - fy) + b.x * fy) * (1.0f - fx) +
                     (c.x * (1.0f - fy) + d.x * fy) * fx) /
                        decay,
                    ((a.y * (1.0f - fy) + b.y * fy) * (1.0f - fx) +
                     (c.y * (1.0f - fy) + d.y * fy) * fx) /
                        decay};
    }
  }
  return next;
}

base::Image<unsigned char> advect_dye(const Grid2D<Coord2D>& velocity,
                                      const base::Image<unsigned char>& dye, float dissipation,
                                      float dt) {
  const base::Image<unsigned char>& scene = dye;
  VELTRIX_CHECK(scene.format() == kImageFormatRGBA);
  const int32_t width = velocity.width();
  const int32_t height = velocity.height();
  const int32_t dye_width = dye.width();
  const int32_t dye_height = dye.height();
  base::Image<unsigned char> next(dye_width, dye_height, kImageFormatRGBA, dye.alignment());
  if (dye_width < 1 || dye_height < 1) return next;
  const float rx = static_cast<float>(width) / static_cast<float>(dye_width);
  const float ry = static_cast<float>(height) / static_cast<float>(dye_height);
  const float decay = std::fma(dissipation, dt, 1.0f);
  const size_t stride = static_cast<size_t>(dye.stride());
  const unsigned char* d = dye.data();
  for (int32_t y = 0; y < dye_height; ++y) {
    unsigned char* row = next.data() + static_cast<size_t>(y) * next.stride();
    for (int32_t x = 0; x < dye_width; ++x) {
      const float gx = clamp(rx * static_cast<float>(x), 0.0f, static_cast<float>(width - 1));
      const float gy = clamp(ry * static_cast<float>(y), 0.0f, static_cast<float>(height - 1));
      const Coord2D u = velocity(static_cast<int32_t>(gx), static_cast<int32_t>(gy));
      const float sx = clamp(std::fma(-dt, u.x, gx) / rx, 0.0f, static_cast<float>(dye_width - 1));
      const float sy = clamp(std::fma(dt, u.y, gy) / ry, 0.0f, static_cast<float>(dye_height - 1));
      const int32_t x0 = static_cast<int32_t>(std::floor(sx));
      const int32_t y0 = static_cast<int32_t>(std::floor(sy));
      const int32_t x1 = std::min(x0 + 1, dye_width - 1);
      const int32_t y1 = std::min(y0 + 1, dye_height - 1);
      const float fx = sx - static_cast<float>(x0);
      const float fy = sy - static_cast<float>(y0);
      const unsigned char* p00 = d + static_cast<size_t>(y0) * stride + 4 * static_cast<size_t>(x0);
      const unsigned char* p01 = d + static_cast<size_t>(y1) * stride + 4 * static_cast<size_t>(x0);
      const unsigned char* p10 = d + static_cast<size_t>(y0) * stride + 4 * static_cast<size_t>(x1);
      const unsigned char* p11 = d + static_cast<size_t>(y1) * stride + 4 * static_cast<size_t>(x1);
      unsigned char* out = row + 4 * static_cast<size_t>(x);
      for (int c = 0; c < 3; ++c) {
        const float value = ((static_cast<float>(p00[c]) * (1.0f - fy) +
                              static_cast<float>(p01[c]) * fy) *
                                 (1.0f - fx) +
                             (static_cast<float>(p10[c]) * (1.0f - fy) +
                              static_cast<float>(p11[c]) * fy) *
                                 fx) /
                            decay;
        out[c] = to_byte(value);
      }
      out[3] = 255;
    }
  }
  return next;
}

}  // namespace fluid

base::Image<unsigned char> simulate_fluid(const std::vector<Color>& colours,
                                          const std::vector<Coord2D>& positions,
                                          const std::vector<Coord2D>& velocities,
                                          int simulation_height, int dye_height, float aspect,
                                          int num_iterations, int pressure_iterations,
                                          float splat_radius, float velocity_limit,
                                          float curl_strength, float dt, float pressure_factor,
                                          float velocity_dissipation, float dye_dissipation) {
  const int pressure_solver_num = pressure_iterations;
  VELTRIX_CHECK(num_iterations >= 0);
  VELTRIX_CHECK(pressure_solver_num > 0);
  base::Image<unsigned char> dye =
      fluid::initial_dye(colours, positions, dye_height, aspect, splat_radius);
  Grid2D<Coord2D> velocity =
      fluid::initial_velocity(velocities, positions, simulation_height, aspect, splat_radius);
  const int32_t width = velocity.width();
  const int32_t height = velocity.height();
  Grid2D<float> curl(width, height, 0.0f);
  Grid2D<float> divergence(width, height, 0.0f);
  Grid2D<float> pressure(width, height, 0.0f);
  for (int step = 0; step < num_iterations; ++step) {
    fluid::curl(velocity, curl);
    fluid::vorticity(curl, velocity, curl_strength, dt, velocity_limit);
    fluid::divergence(velocity, divergence);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) pressure(x, y) = pressure_factor * pressure(x, y);
    for (int j = 0; j < pressure_solver_num; ++j) pressure = fluid::jacobi(pressure, divergence);
    fluid::subtract_gradient(pressure, velocity);
    velocity = fluid::advect_velocity(velocity, velocity_dissipation, dt);
    dye = fluid::advect_dye(velocity, dye, dye_dissipation, dt);
  }
  return dye;
}

}  // namespace veltrix
