// Workload 602: a two-dimensional fluid simulation on the GPU. Every
// iteration seeds a dye image and a velocity grid from 15 splats and runs
// num_iterations steps (curl, vorticity confinement, divergence, Jacobi
// pressure projection, gradient subtraction, advection of the velocity and
// the dye); the final dye is checked against the CPU reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "veltrix/workload/gpu/fluid-simulation/fluid_simulation.h"
#include "veltrix/workload/gpu_workload.h"

// The splat and grid elements as a saved buffer writes them: x,y and r,g,b,a.
namespace thorium {

template <>
struct ElementText<veltrix::Coord2D> {
  static void write(std::ostream& out, const veltrix::Coord2D& value) {
    static constexpr TextField kFields[] = {{TextField::kFloat, offsetof(veltrix::Coord2D, x)},
                                            {TextField::kFloat, offsetof(veltrix::Coord2D, y)}};
    write_fields(out, &value, kFields, 2);
  }
};

template <>
struct ElementText<veltrix::Color> {
  static void write(std::ostream& out, const veltrix::Color& value) {
    out << static_cast<unsigned>(value.r) << ',' << static_cast<unsigned>(value.g) << ','
        << static_cast<unsigned>(value.b) << ',' << static_cast<unsigned>(value.a);
  }
};

}  // namespace thorium

namespace veltrix {

class FluidSimulationGPUWorkload : public GPUWorkload {
 public:
  // The kernels of one simulation step, bound to one assignment of the
  // ping-pong buffers.
  struct StepKernels {
    thorium::Kernel* curl = nullptr;
    thorium::Kernel* vorticity = nullptr;
    thorium::Kernel* pressure_solver_prep = nullptr;
    std::vector<thorium::Kernel*> pressure_solver;
    thorium::Kernel* gradient_subtraction = nullptr;
    thorium::Kernel* velocity_advection = nullptr;
    thorium::Kernel* dye_advection = nullptr;
  };

  // Opens the device, makes the splats, creates and allocates every buffer
  // and binds the two initialisation kernels into "FS.initialization" and
  // one step copy (two when num_iterations >= 2, the second with every
  // buffer pair swapped) into "FS.update". Grid widths are (int)(aspect *
  // height). num_iterations 0 fails the check "num_iterations > 0" before
  // any buffer exists; the device or the program "fluid" failing throws.
  FluidSimulationGPUWorkload(const WorkloadOptions* options, int simulation_height,
                             int dye_height, size_t num_iterations, float aspect);
  ~FluidSimulationGPUWorkload() override;

  int id() const override { return 602; }
  // Frames (12): one per simulation step.
  int unit() const override { return 12; }
  uint64_t work() const override { return num_iterations_; }

  // Zero pressure again in the host copy of pressure A.
  void reset() override;
  // Replays "FS.initialization", then "FS.update", and waits.
  void worker() override;
  // Uploads the splats and zero pressure, tunes every kernel (each name is
  // timed once; later kernels of a name take its size) and records both
  // queues, "FS.update" as num_iterations * (pressure iterations + 6)
  // dispatches. Returns true.
  bool optimize() override;
  // Runs simulate_fluid with the same splats and compares the downloaded dye
  // (tolerance 15 on 94 % of the samples). With the write-outputs flag,
  // writes both images as PNG first.
  bool validate() override;

  // The CPU reference of this workload's sizes and splats.
  base::Image<unsigned char> reference() const;
  // The dye image that holds the result after num_iterations steps: B for
  // an odd count, A for an even one.
  thorium::ImageBuffer<unsigned char>* result_dye() const { return odd_ ? dye_b_ : dye_a_; }

  thorium::Kernel* initialize_dye_kernel() const { return initialize_dye_; }
  thorium::Kernel* initialize_velocities_kernel() const { return initialize_velocities_; }
  const std::vector<StepKernels>& step_copies() const { return step_copies_; }
  // The manager of the queues "FS.initialization" and "FS.update".
  thorium::KernelManager* kernel_manager() const { return kernels_; }
  int32_t simulation_width() const { return simulation_width_; }
  int32_t dye_width() const { return dye_width_; }
  // Dye pixels per row of the dye images.
  int32_t dye_pitch() const { return dye_pitch_; }
  static constexpr size_t kPressureIterations = 20;

 private:
  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;

  const FluidParameters parameters_;
  const size_t num_iterations_;
  const int32_t simulation_height_;
  const int32_t dye_height_;
  const float aspect_;
  int32_t simulation_width_ = 0;
  int32_t cell_count_ = 0;
  int32_t dye_width_ = 0;
  int32_t dye_pitch_ = 0;
  bool odd_ = false;

  thorium::Buffer<Coord2D>* splat_positions_ = nullptr;
  thorium::Buffer<Coord2D>* splat_velocities_ = nullptr;
  thorium::Buffer<Color>* splat_colours_ = nullptr;
  thorium::Buffer<Coord2D>* velocity_a_ = nullptr;
  thorium::Buffer<Coord2D>* velocity_b_ = nullptr;
  thorium::Buffer<float>* pressure_a_ = nullptr;
  thorium::Buffer<float>* pressure_b_ = nullptr;
  thorium::Buffer<float>* curl_ = nullptr;
  thorium::Buffer<float>* divergence_ = nullptr;
  thorium::ImageBuffer<unsigned char>* dye_a_ = nullptr;
  thorium::ImageBuffer<unsigned char>* dye_b_ = nullptr;

  thorium::Kernel* initialize_dye_ = nullptr;
  thorium::Kernel* initialize_velocities_ = nullptr;
  std::vector<StepKernels> step_copies_;
};

}  // namespace veltrix
