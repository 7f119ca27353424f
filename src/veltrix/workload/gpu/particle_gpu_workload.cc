/*
 * Simulates the particles by bouncing their state between two buffer pairs: kernel A reads pair A
 * and writes pair B, and kernel B goes the other way. The constructor fills the buffers and binds
 * both kernels, but optimize() sets the launch sizes and records the queue, so it must run before
 * worker(). The parity of the step count decides which position buffer is read back, and
 * validate() compares that buffer with a CPU run.
 */
#include "veltrix/workload/gpu/particle_gpu_workload.h"

#include <string>
#include <vector>

#include "thorium/optimizer.h"
#include "veltrix/workload/gpu/opencl_session.h"

namespace veltrix {

namespace {

constexpr const char* kName = "ParticleGPUWorkload";
// Dispatches of each timed tuning run.
constexpr size_t kTuningIterations = 35;
// Bytes of scratch per work-item: one float pair.
constexpr uint32_t kScratchBytesPerItem = 8;

}  // namespace

// odd_ is computed from parameters_, so parameters_ must stay declared before it in the class.
ParticleGPUWorkload::ParticleGPUWorkload(const WorkloadOptions* options)
    : GPUWorkload(options, kName), odd_(parameters_.num_steps % 2) {
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();
  const size_t n = parameters_.positions.size();
  // The final state lands in B after an odd number of steps, in A after an
  // even one: that buffer is the one downloaded.
  positions_a_ = buffers_->add_buffer<float>(odd_ == 1 ? thorium::kInput : thorium::kInputOutput,
                                             0, 0);
  positions_b_ = odd_ == 1 ? buffers_->add_buffer<float>(thorium::kOutput, 0, n)
                           : buffers_->add_buffer<float>(thorium::kDevice, 1, n);
  velocities_a_ = buffers_->add_buffer<float>(thorium::kInput, 0, 0);
  velocities_b_ = buffers_->add_buffer<float>(thorium::kDevice, 1, n);

  parameters_.reset_particles();
  // The host copies are filled before allocate() because both input buffers were added with length
  // 0.
  positions_a_->host() = parameters_.positions;
  velocities_a_->host() = parameters_.velocities;
  buffers_->allocate();

  const ParticleData& p = parameters_;
  kernel_a_ = kernels_->add_kernel("particle", "particle", kName, p.world_x, p.world_y,
                                   p.particle_gravity, p.force_squared_radius,
                                   p.downward_gravity, p.viscosity, p.wall_repel,
                                   p.wall_repel_strength, positions_a_, positions_b_,
                                   velocities_a_, velocities_b_, p.dt, p.num_particles);
  // Same program and constants as kernel A with each buffer pair swapped, so a change to one
  // argument list must be mirrored in the other.
  kernel_b_ = kernels_->add_kernel("particle", "particle", kName, p.world_x, p.world_y,
                                   p.particle_gravity, p.force_squared_radius,
                                   p.downward_gravity, p.viscosity, p.wall_repel,
                                   p.wall_repel_strength, positions_b_, positions_a_,
                                   velocities_b_, velocities_a_, p.dt, p.num_particles);
}

ParticleGPUWorkload::~ParticleGPUWorkload() = default;

// Rewrites host copies only. It also restores parameters_.positions, which validate() overwrites
// with the final state.
void ParticleGPUWorkload::reset() {
  parameters_.reset_particles();
  positions_a_->host() = parameters_.positions;
  velocities_a_->host() = parameters_.velocities;
}

void ParticleGPUWorkload::worker() { kernels_->execute(kName, false); }

bool ParticleGPUWorkload::check_local_size(thorium::Kernel* kernel,
                                           const thorium::LocalSize& size) {
  // For 48, 48 & 47 is 32, so it is rejected; 64 & 63 is 0 and passes. Zero would pass the bit
  // test too, hence the separate sign check.
  const int32_t lx = static_cast<int32_t>(size[0]);
  // The tree reduction of the scratch is sized for powers of two.
  if (lx <= 0 || (lx & (lx - 1)) != 0) return false;
  if (static_cast<uint64_t>(kScratchBytesPerItem) * static_cast<uint64_t>(lx) >
      device_->info().local_memory_size)
    return false;
  // Scratch and global size both scale with lx, so they must be updated before this candidate is
  // timed.
  apply_local_size(kernel, size);
  return true;
}

void ParticleGPUWorkload::apply_local_size(thorium::Kernel* kernel,
                                           const thorium::LocalSize& size) {
  // With 4096 particles and lx = 64, this gives 512 bytes of scratch and 262144 work-items, which
  // is 4096 groups, one per particle.
  kernel->set_shared_memory(kScratchBytesPerItem * static_cast<uint32_t>(size[0]), 0);
  kernel->set_global_size(
      {static_cast<size_t>(parameters_.num_particles) * size[0], 1, 1});
}

bool ParticleGPUWorkload::optimize() {
  upload();
  thorium::Optimizer optimizer(device_);
  auto check = [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
    return check_local_size(kernel, size);
  };
  auto apply = [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
    apply_local_size(kernel, size);
  };
  // Kernel B carries the same name as A, so the second run finds A's size
  // in the optimizer cache and applies it to both without timing.
  optimizer.add_kernel(kernel_a_, check, apply, kTuningIterations);
  optimizer.run(true);
  optimizer.add_kernel(kernel_b_, check, apply, kTuningIterations);
  optimizer.run(true);

  // The count is in dispatches, not A-B pairs: 1000 steps end on kernel B, which writes positions
  // A, matching odd_ == 0.
  kernels_->set_strategy(kName, thorium::kRepeated, static_cast<size_t>(parameters_.num_steps));
  std::vector<std::string> every_queue;
  kernels_->enqueue(every_queue);
  return true;
}

bool ParticleGPUWorkload::validate() {
  ParticleData reference;
  ParticleSimulation simulation(&reference);
  for (int32_t step = 0; step < reference.num_steps; ++step) simulation.step(reference.dt);
  // Replaces the starting lattice in parameters_ until the next reset().
  parameters_.positions = result_positions()->host();
  return reference.is_similar(parameters_, 0.9f);
}

}  // namespace veltrix
