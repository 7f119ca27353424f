// Workload 601: 4096 particles in a 50 x 50 box for 1000 steps per
// iteration on the GPU, one work-group per particle and step, validated
// against the CPU simulation.
#pragma once

#include <cstdint>

#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/particle/particle_data.h"
#include "veltrix/workload/gpu_workload.h"

namespace veltrix {

class ParticleGPUWorkload : public GPUWorkload {
 public:
  // Opens the device, creates the ping-pong position and velocity buffers
  // with the starting lattice and binds the kernel "particle" twice (A -> B
  // and B -> A) into the queue "ParticleGPUWorkload". Local size, scratch
  // and global size are left to optimize(). Throws when the device cannot
  // be opened or the program "particle" cannot be built.
  explicit ParticleGPUWorkload(const WorkloadOptions* options);
  ~ParticleGPUWorkload() override;

  int id() const override { return 601; }
  // Frames (12): one per step.
  int unit() const override { return 12; }
  uint64_t work() const override { return static_cast<uint64_t>(parameters_.num_steps); }

  // The starting lattice again in the host copies of positions A and
  // velocities A.
  void reset() override;
  // Replays the recorded num_steps dispatches and waits.
  void worker() override;
  // Uploads the lattice, tunes kernel A (kernel B, of the same name, takes
  // its size), records the queue of num_steps dispatches alternating A and
  // B. Returns true.
  bool optimize() override;
  // Runs the CPU simulation for num_steps and compares the downloaded
  // positions: at least 90 % of the coordinates within 1 %.
  bool validate() override;

  // Optimizer check: false unless lx is a positive power of two whose
  // scratch of 8 * lx bytes fits the device's local memory; otherwise sets
  // the scratch and the global size {num_particles * lx, 1, 1}.
  bool check_local_size(thorium::Kernel* kernel, const thorium::LocalSize& size);
  // Optimizer apply: sets the scratch and global size for `size` untested.
  void apply_local_size(thorium::Kernel* kernel, const thorium::LocalSize& size);

  thorium::Kernel* kernel_a() const { return kernel_a_; }
  thorium::Kernel* kernel_b() const { return kernel_b_; }
  // The buffer that holds the positions after num_steps: positions B for an
  // odd count, positions A for an even one.
  thorium::Buffer<float>* result_positions() const {
    return odd_ != 0 ? positions_b_ : positions_a_;
  }
  const ParticleData& parameters() const { return parameters_; }

 private:
  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;
  ParticleData parameters_;
  int32_t odd_;
  thorium::Buffer<float>* positions_a_ = nullptr;
  thorium::Buffer<float>* positions_b_ = nullptr;
  thorium::Buffer<float>* velocities_a_ = nullptr;
  thorium::Buffer<float>* velocities_b_ = nullptr;
  thorium::Kernel* kernel_a_ = nullptr;
  thorium::Kernel* kernel_b_ = nullptr;
};

}  // namespace veltrix
