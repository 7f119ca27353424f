// The particle physics parameters and state, and the single-threaded CPU
// simulation that the GPU particle kernel must reproduce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrix {

// Simulation parameters and particle state. Positions and velocities hold
// x, y of particle 0, then of particle 1, ...
struct ParticleData {
  int32_t num_particles = 4096;
  float particle_radius = 0.1193f;  // serialised and validated only
  float world_x = 50.0f;            // the box spans 0..world_x
  float world_y = 50.0f;
  float particle_gravity = 0.45f;       // pairwise push; positive repels
  float force_squared_radius = 25.0f;   // squared reach of the push
  float downward_gravity = -9.8f;       // added to every y force
  float viscosity = 0.25f;              // fraction of velocity lost per step
  float wall_repel = 1.0f;              // width of each wall's spring zone
  float wall_repel_strength = 0.1f;     // spring constant of that zone
  int32_t num_steps = 1000;             // steps per iteration; not serialised
  float dt = 0.0083f;
  std::vector<float> positions;
  std::vector<float> velocities;

  // The defaults, with positions and velocities sized 2 * num_particles
  // and holding the starting lattice.
  ParticleData();

  // Rebuilds the starting lattice in the existing vectors: particle i on a
  // ceil(sqrt(n))-wide grid inside the box, moving sideways outward from
  // the middle. Nothing for num_particles <= 0.
  void reset_particles();

  // True when the parameters can be simulated: non-negative radius, box and
  // viscosity (at most 2), at least one particle, a box side at least
  // force_squared_radius, no upward gravity and wall zones narrower than
  // half the box. Any NaN makes it false.
  bool validate_params() const;

  // The parameters (all but num_steps), positions and velocities as
  // two-space indented JSON, keys in declaration order.
  std::string to_json() const;
  // Reads what to_json writes. Parameters that fail validate_params fail
  // the check "validate_params()" before anything else is read; a missing
  // key or a value of the wrong type throws std::runtime_error. num_steps
  // keeps its value.
  void from_json(const std::string& text);

  // Whether at least `threshold` of this reference's position coordinates
  // lie within 1 % (relative) of `other`'s; logs "similarity is <n>%" at
  // ERROR otherwise. A threshold outside 0..1 or NaN fails a check; data
  // without particles is never similar. `other` must hold as many
  // positions.
  bool is_similar(const ParticleData& other, float threshold) const;
};

// Advances a ParticleData by whole steps on one thread: all-pairs pushes,
// gravity and wall springs, then damped explicit integration with
// reflection at the box edges.
class ParticleSimulation {
 public:
  // Keeps `data` (not owned; it must outlive the simulation and keep its
  // particle count) and sizes the force array.
  explicit ParticleSimulation(ParticleData* data);

  // compute_forces(), then integrate(dt).
  void step(float dt);
  // Every particle's force from the positions at the start of the step.
  void compute_forces();
  // Velocities and positions advanced by dt with the forces of
  // compute_forces().
  void integrate(float dt);

  const std::vector<float>& forces() const { return forces_; }

 private:
  ParticleData* data_;
  std::vector<float> forces_;
};

}  // namespace veltrix
