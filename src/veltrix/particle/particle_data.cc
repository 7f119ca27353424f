/*
 * Holds the state of a two-dimensional particle box, saves and restores it as JSON, compares two
 * results, and advances it on the CPU. Positions and velocities are flat arrays with x at 2 * i
 * and y at 2 * i + 1, a layout shared by the loops here. A simulation works directly on the data
 * it is given: step() first fills forces_ from the current positions, then moves the particles.
 */
#include "veltrix/particle/particle_data.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "base/json.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {

namespace {

// The nine parameters read before validation, in their JSON order.
constexpr std::array<const char*, 9> kParameterKeys = {
    "particle_radius",  "world_x",   "world_y",    "particle_gravity",   "force_squared_radius",
    "downward_gravity", "viscosity", "wall_repel", "wall_repel_strength"};

// The fields of kParameterKeys, for reading (Data = ParticleData) or
// writing (const ParticleData).
template <typename Data>
auto parameter_fields(Data& data) {
  // Element k must be the field named by kParameterKeys[k], because to_json() and from_json() pair
  // the two arrays by position.
  return std::array{&data.particle_radius,  &data.world_x,
                    &data.world_y,          &data.particle_gravity,
                    &data.force_squared_radius, &data.downward_gravity,
                    &data.viscosity,        &data.wall_repel,
                    &data.wall_repel_strength};
}

json::Value real_array(const std::vector<float>& values) {
  json::Value array = json::Value::array();
  for (float value : values) array.append(json::Value(static_cast<double>(value)));
  return array;
}

// The wall spring on one axis: pushes a coordinate inside a wall zone back
// towards the interior.
float wall_force(float position, float world, float repel, float strength, float force) {
  // The push grows with the depth inside the zone and is added to the incoming force. With world
  // 100, repel 10 and strength 2, position 3 adds (10 - 3) * 2 = 14 and position 95 adds (90 - 95)
  // * 2 = -10.
  if (position < repel) return std::fma(repel - position, strength, force);
  if (position > world - repel) return std::fma((world - repel) - position, strength, force);
  return force;
}

// Reflection at the box edges 0 and world on one axis.
void reflect(float world, float& position, float& velocity) {
  // In a world of 100, position -2 becomes 2 and 103 becomes 97, with the velocity reversed. A
  // position of exactly 100 stays put but still turns round.
  if (position < 0.0f) {
    position = -position;
    velocity = -velocity;
  } else if (position >= world) {
    position = 2.0f * world - position;
    velocity = -velocity;
  }
}

// The 1 % bucket of a relative error: NaN (both values 0) counts as exact,
// anything at or beyond 100 % (an infinite error among them) as the last.
int error_bucket(float error) {
  // NaN must be handled before the cast to int, which is undefined for it. An error of 0.034
  // scales to 3.4 and lands in bucket 3; results stay within 0 to 100, matching the 101 counters
  // in is_similar().
  if (std::isnan(error)) return 0;
  const double scaled = static_cast<double>(error) * 100.0;
  if (!(scaled < 100.0)) return 100;
  return static_cast<int>(scaled);
}

}  // namespace

ParticleData::ParticleData() {
  const size_t count = num_particles > 0 ? 2 * static_cast<size_t>(num_particles) : 0;
  positions.resize(count);
  velocities.resize(count);
  reset_particles();
}

// Writes into the existing arrays without resizing them, so they must already hold two floats per
// particle.
void ParticleData::reset_particles() {
  if (num_particles <= 0) return;
  // Side of the smallest square grid that holds the particles: 10 particles give 4. Dividing by d
  // + 1 keeps them off the walls; particle 5 sits at row 1, column 1, so both fractions are 2 / 5
  // and its x velocity is (0.4 - 0.5) * 10 = -1.
  const int d = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(num_particles))));
  for (int i = 0; i < num_particles; ++i) {
    const int row = i / d;
    const int col = i % d;
    const float fx = static_cast<float>(col + 1) / static_cast<float>(d + 1);
    const float fy = static_cast<float>(row + 1) / static_cast<float>(d + 1);
    positions[2 * i] = world_x * fx;
    positions[2 * i + 1] = world_y * fy;
    velocities[2 * i] = (fx - 0.5f) * 10.0f;
    velocities[2 * i + 1] = 0.0f;
  }
}

// The comparisons are written so that NaN in a tested parameter fails. A wall zone under half the
// world on both axes keeps opposite zones from overlapping, and viscosity within 0 to 2 keeps the
// damping factor in integrate() between -1 and 1.
bool ParticleData::validate_params() const {
  // A count of 0 or less would size the state to nothing or to a wrapped,
  // huge length.
  return num_particles > 0 && particle_radius >= 0.0f && world_x >= 0.0f && world_y >= 0.0f &&
         viscosity >= 0.0f && viscosity <= 2.0f &&
         std::max(world_x, world_y) >= force_squared_radius && downward_gravity <= 0.0f &&
         wall_repel < world_x * 0.5f && wall_repel < world_y * 0.5f;
}

std::string ParticleData::to_json() const {
  json::Value root = json::Value::object();
  root.set_value("num_particles", json::Value(static_cast<int>(num_particles)));
  const auto fields = parameter_fields(*this);
  for (size_t k = 0; k < kParameterKeys.size(); ++k)
    root.set_value(kParameterKeys[k], json::Value(static_cast<double>(*fields[k])));
  root.set_value("dt", json::Value(static_cast<double>(dt)));
  root.set_value("positions", real_array(positions));
  root.set_value("velocities", real_array(velocities));
  return root.dump();
}

void ParticleData::from_json(const std::string& text) {
  const json::Value root = json::parse(text);
  // Read into a copy so that refused or broken text leaves this untouched.
  ParticleData read = *this;
  read.num_particles = root["num_particles"].get<int>();
  const auto fields = parameter_fields(read);
  for (size_t k = 0; k < kParameterKeys.size(); ++k)
    *fields[k] = root[kParameterKeys[k]].get<float>();
  if (!read.validate_params()) throw CheckException("validate_params()", __FILE__, __LINE__);
  read.dt = root["dt"].get<float>();
  // Validation has established a positive particle count, so the conversion to size_t cannot wrap.
  const size_t count = 2 * static_cast<size_t>(read.num_particles);
  const json::Value positions_value = root["positions"];
  const json::Value velocities_value = root["velocities"];
  read.positions.resize(count);
  read.velocities.resize(count);
  for (size_t i = 0; i < count; ++i) {
    read.positions[i] = positions_value[i].get<float>();
    read.velocities[i] = velocities_value[i].get<float>();
  }
  *this = std::move(read);
}

// Passes when the share of coordinates with less than 1 % relative error reaches the threshold: 6
// of 8 give 0.75, which meets 0.7 but not 0.8. Errors are relative to this object's values, so
// swapping the two operands can change the result.
bool ParticleData::is_similar(const ParticleData& other, float threshold) const {
  VELTRIX_CHECK(threshold >= 0.0f && threshold <= 1.0f);
  const size_t count = positions.size();
  VELTRIX_CHECK(other.positions.size() == count);
  std::array<uint32_t, 101> counters{};
  for (size_t i = 0; i < count; ++i) {
    const float r = positions[i];
    const float g = other.positions[i];
    counters[error_bucket(std::fabs((r - g) / r))] += 1;
  }
  const float fraction = static_cast<float>(counters[0]) / static_cast<float>(count);
  // With no positions the fraction is 0 / 0, and the negated test sends that NaN to the failure
  // branch.
  if (!(fraction >= threshold)) {
    const int percent = std::isnan(fraction) ? 0 : static_cast<int>(fraction * 100.0f);
    LOG(ERROR) << "similarity is " << percent << "%";
    return false;
  }
  return true;
}

// Keeps the pointer, so the data must outlive the simulation. The force array is sized just once,
// here; the particle count must not grow afterwards.
ParticleSimulation::ParticleSimulation(ParticleData* data) : data_(data) {
  if (data_->num_particles > 0) forces_.resize(2 * static_cast<size_t>(data_->num_particles));
}

void ParticleSimulation::step(float dt) {
  compute_forces();
  integrate(dt);
}

// Compares each particle with all the others, so the cost grows with the square of the count.
// Positions are not modified here, which lets every particle see the same state.
void ParticleSimulation::compute_forces() {
  const ParticleData& d = *data_;
  const float* p = d.positions.data();
  const int n = d.num_particles;
  for (int i = 0; i < n; ++i) {
    const float px = p[2 * i];
    const float py = p[2 * i + 1];
    float sx = 0.0f;
    float sy = 0.0f;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const float dx = px - p[2 * j];
      const float dy = py - p[2 * j + 1];
      const float e = std::fma(dx, dx, dy * dy);
      // Coincident particles (e == 0) have no direction to push along.
      if (e < d.force_squared_radius && e > 0.0f) {
        // Dividing by the distance makes the push equally strong anywhere inside the radius. For
        // dx 3, dy 4 and gravity 10, k is 2 and the push is (6, 8), of length 10; a positive
        // gravity drives the pair apart.
        const float k = d.particle_gravity / std::sqrt(e);
        sx = std::fma(dx, k, sx);
        sy = std::fma(dy, k, sy);
      }
    }
    sy = sy + d.downward_gravity;
    sx = wall_force(px, d.world_x, d.wall_repel, d.wall_repel_strength, sx);
    sy = wall_force(py, d.world_y, d.wall_repel, d.wall_repel_strength, sy);
    forces_[2 * i] = sx;
    forces_[2 * i + 1] = sy;
  }
}

void ParticleSimulation::integrate(float dt) {
  ParticleData& d = *data_;
  const int n = d.num_particles;
  // Damping comes before the force, and the position then uses the new velocity. With viscosity
  // 0.1, velocity 10, force 5 and dt 0.1, the velocity becomes 9 + 0.5 = 9.5 and the particle
  // moves 0.95.
  const float keep = 1.0f - d.viscosity;
  for (int i = 0; i < n; ++i) {
    float vx = d.velocities[2 * i] * keep;
    float vy = d.velocities[2 * i + 1] * keep;
    vx = std::fma(forces_[2 * i], dt, vx);
    vy = std::fma(forces_[2 * i + 1], dt, vy);
    float qx = std::fma(vx, dt, d.positions[2 * i]);
    float qy = std::fma(vy, dt, d.positions[2 * i + 1]);
    reflect(d.world_x, qx, vx);
    reflect(d.world_y, qy, vy);
    d.positions[2 * i] = qx;
    d.positions[2 * i + 1] = qy;
    d.velocities[2 * i] = vx;
    d.velocities[2 * i + 1] = vy;
  }
}

}  // namespace veltrix
