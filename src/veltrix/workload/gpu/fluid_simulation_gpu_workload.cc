/*
 * Binds the kernels of the simulation to pairs of buffers once, then replays them for as many
 * steps as asked. The constructor fills the splats on the host, allocates the buffers and adds the
 * kernels in the order they must run. optimize() uploads, tunes and records the two queues, so it
 * has to come before worker(), which only replays them. Velocity, pressure and dye alternate
 * between an A and a B buffer, and the parity of the step count decides which dye image is
 * downloaded. validate() repeats the run on the CPU from the same host splats and parameters and
 * compares the two dyes.
 */
#include "veltrix/workload/gpu/fluid_simulation_gpu_workload.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/image/compare.h"
#include "base/image/png_codec.h"
#include "thorium/optimizer.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/opencl_session.h"

namespace veltrix {

namespace {

constexpr const char* kName = "FluidSimulationGPUWorkload";
constexpr const char* kProgram = "fluid";
constexpr const char* kInitializationQueue = "FS.initialization";
constexpr const char* kUpdateQueue = "FS.update";
constexpr int32_t kSplatCount = 15;
// Dispatches of each timed tuning run.
constexpr size_t kTuningIterations = 5;
// Kernels of one step besides the pressure solver.
constexpr size_t kStepKernelsBesidesSolver = 6;
constexpr int kDyeAlignment = 256;
constexpr uint32_t kFormatRGBA8 = 1;
constexpr int kTolerance = 15;
constexpr float kFraction = 0.94f;

// The cast truncates, as the CPU reference does for its widths, so both sides get the same grid:
// an aspect of 1.5 and a height of 333 give 499.5, hence 499 columns.
int32_t scaled_width(float aspect, int32_t height) {
  return static_cast<int32_t>(aspect * static_cast<float>(height));
}

}  // namespace

FluidSimulationGPUWorkload::FluidSimulationGPUWorkload(const WorkloadOptions* options,
                                                       int simulation_height, int dye_height,
                                                       size_t num_iterations, float aspect)
    : GPUWorkload(options, kName),
      num_iterations_(num_iterations),
      simulation_height_(simulation_height),
      dye_height_(dye_height),
      aspect_(aspect),
      odd_((num_iterations & 1) != 0) {
  VELTRIX_CHECK(num_iterations > 0);
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();

  simulation_width_ = scaled_width(aspect_, simulation_height_);
  // Sizes too large for the device fail in the buffer manager; the product
  // itself must not overflow on the way there.
  cell_count_ = static_cast<int32_t>(int64_t{simulation_width_} * int64_t{simulation_height_});
  dye_width_ = scaled_width(aspect_, dye_height_);
  // A negative count becomes 0 here; cast directly to size_t it would turn into a huge element
  // count.
  const size_t cells = static_cast<size_t>(cell_count_ > 0 ? cell_count_ : 0);

  splat_positions_ = buffers_->add_buffer<Coord2D>(thorium::kInput, 2, 0);
  splat_velocities_ = buffers_->add_buffer<Coord2D>(thorium::kInput, 2, 0);
  splat_colours_ = buffers_->add_buffer<Color>(thorium::kInput, 2, 0);
  // Fills the three host vectors before allocate() runs below. The speed bound is half the
  // velocity limit, so each component starts within 500 of zero at the default limit of 1000.
  generate_particles(kSplatCount, splat_positions_->host(), splat_velocities_->host(),
                     splat_colours_->host(), 0.5f * parameters_.velocity_limit);

  velocity_a_ = buffers_->add_buffer<Coord2D>(thorium::kDevice, 1, cells);
  velocity_b_ = buffers_->add_buffer<Coord2D>(thorium::kDevice, 1, cells);
  // The first step reads pressure A before any kernel has written it, so it is an input buffer
  // that starts from host zeros. The other grids are written by a kernel before they are read and
  // can stay on the device.
  pressure_a_ = buffers_->add_buffer<float>(thorium::kInput, 0, 0);
  pressure_b_ = buffers_->add_buffer<float>(thorium::kDevice, 1, cells);
  curl_ = buffers_->add_buffer<float>(thorium::kDevice, 1, cells);
  divergence_ = buffers_->add_buffer<float>(thorium::kDevice, 1, cells);
  // Only the image that holds the dye after the last step is downloaded.
  auto add_dye = [&](bool output) {
    return output ? buffers_->add_image_buffer(thorium::kOutput, kFormatRGBA8, 0, true,
                                               device_->shares_host_memory(), dye_width_,
                                               dye_height_, kDyeAlignment)
                  : buffers_->add_image_buffer(thorium::kDevice, kFormatRGBA8, 1, true, false,
                                               dye_width_, dye_height_, kDyeAlignment);
  };
  // The seed goes into A and each step moves the dye to the other image: three steps go A to B, B
  // to A, A to B, so an odd count ends in B.
  dye_a_ = add_dye(!odd_);
  dye_b_ = add_dye(odd_);
  // Converts the row stride from bytes to pixels of 4 bytes: 3840 bytes give a pitch of 960. One
  // value serves both images because they share width, height and alignment.
  dye_pitch_ = dye_a_->stride() / 4;

  pressure_a_->resize_host(cells, 0.0f);
  buffers_->allocate();

  const thorium::Size3 grid{static_cast<size_t>(simulation_width_),
                            static_cast<size_t>(simulation_height_), 1};
  const thorium::Size3 dye{static_cast<size_t>(dye_width_), static_cast<size_t>(dye_height_), 1};
  const FluidParameters& p = parameters_;
  const int32_t h = simulation_height_;
  const int32_t w = simulation_width_;

  // Arguments are bound by position, with the height before the width, while the Size3 ranges
  // above list the width first.
  initialize_dye_ = kernels_->add_kernel(kProgram, "initialize_dye", kInitializationQueue,
                                         splat_positions_, splat_colours_, dye_a_, kSplatCount,
                                         p.splat_radius, dye_height_, dye_width_, dye_pitch_);
  initialize_dye_->set_global_size(dye);
  initialize_velocities_ = kernels_->add_kernel(
      kProgram, "initialize_velocities", kInitializationQueue, splat_positions_,
      splat_velocities_, velocity_a_, kSplatCount, p.splat_radius, h, w);
  initialize_velocities_->set_global_size(grid);

  // Two copies of a step with every buffer pair swapped: replaying them in
  // turn runs any number of steps without binding arguments again.
  thorium::Buffer<Coord2D>* v = velocity_a_;
  // At the start of a step v holds the current velocity and wv is scratch; d is the dye to read
  // and e the dye to write.
  thorium::Buffer<Coord2D>* wv = velocity_b_;
  thorium::Buffer<float>* pressure_in = pressure_a_;
  thorium::Buffer<float>* pressure_out = pressure_b_;
  thorium::ImageBuffer<unsigned char>* d = dye_a_;
  thorium::ImageBuffer<unsigned char>* e = dye_b_;
  // A single step never reaches a second copy, so none is built for it.
  const size_t copies = num_iterations_ < 2 ? 1 : 2;
  for (size_t copy = 0; copy < copies; ++copy) {
    StepKernels step;
    step.curl = kernels_->add_kernel(kProgram, "curl", kUpdateQueue, v, curl_, h, w);
    step.curl->set_global_size(grid);
    step.vorticity = kernels_->add_kernel(kProgram, "vorticity", kUpdateQueue, curl_, v, wv,
                                          p.velocity_limit, p.curl_strength, p.dt, h, w);
    step.vorticity->set_global_size(grid);
    step.pressure_solver_prep =
        kernels_->add_kernel(kProgram, "pressure_solver_prep", kUpdateQueue, wv, divergence_,
                             pressure_in, pressure_out, p.pressure_factor, h, w);
    step.pressure_solver_prep->set_global_size(grid);
    // The decayed pressure is in pressure_out; the Jacobi iterations
    // alternate from there.
    thorium::Buffer<float>* from = pressure_out;
    thorium::Buffer<float>* to = pressure_in;
    // Each pass reads the newest pressure and overwrites the older one; after the swap, from is
    // again the newest.
    for (size_t j = 0; j < kPressureIterations; ++j) {
      thorium::Kernel* solver = kernels_->add_kernel(kProgram, "pressure_solver", kUpdateQueue,
                                                     divergence_, from, to, h, w);
      solver->set_global_size(grid);
      step.pressure_solver.push_back(solver);
      std::swap(from, to);
    }
    // With 20 passes the swaps cancel out and this is pressure_out again, but taking it from the
    // loop variable stays right for an odd number of passes too.
    thorium::Buffer<float>* solved = from;
    step.gradient_subtraction = kernels_->add_kernel(kProgram, "gradient_subtraction",
                                                     kUpdateQueue, solved, wv, v, h, w);
    step.gradient_subtraction->set_global_size(grid);
    // The gradient step left the corrected velocity in v; advection writes it back to wv, which
    // therefore holds the step's final velocity. The dye kernel reads wv, so it has to come after
    // this one.
    step.velocity_advection =
        kernels_->add_kernel(kProgram, "velocity_advection", kUpdateQueue, v, wv,
                             p.velocity_dissipation, p.dt, h, w);
    step.velocity_advection->set_global_size(grid);
    step.dye_advection =
        kernels_->add_kernel(kProgram, "dye_advection", kUpdateQueue, wv, d, e,
                             p.dye_dissipation, p.dt, h, w, dye_height_, dye_width_, dye_pitch_);
    step.dye_advection->set_global_size(dye);
    step_copies_.push_back(std::move(step));

    std::swap(v, wv);
    std::swap(d, e);
    // The next step decays the pressure this one solved.
    pressure_in = solved;
    // The two copies must close into a cycle. Copy one starts from pressure A and solves into B;
    // copy two starts from B and solves into A, where copy one expects it when the third step
    // replays it.
    pressure_out = solved == pressure_a_ ? pressure_b_ : pressure_a_;
  }
}

FluidSimulationGPUWorkload::~FluidSimulationGPUWorkload() = default;

// Pressure A is also a target of the Jacobi passes, so a run leaves its device contents changed.
// The host zeros restored here are what an upload sends for the next run.
void FluidSimulationGPUWorkload::reset() {
  pressure_a_->resize_host(static_cast<size_t>(cell_count_), 0.0f);
}

// Initialization has to run first: it rewrites velocity A and dye A, which the first step copy
// starts from and which an earlier run has overwritten.
void FluidSimulationGPUWorkload::worker() {
  kernels_->execute(kInitializationQueue, false);
  kernels_->execute(kUpdateQueue, false);
}

bool FluidSimulationGPUWorkload::optimize() {
  // Every kernel reads valid splats and zero pressure while it is timed.
  upload();
  thorium::Optimizer optimizer(device_);
  auto tune = [&](thorium::Kernel* kernel) {
    optimizer.add_kernel(kernel, {}, {}, kTuningIterations);
  };
  tune(initialize_dye_);
  tune(initialize_velocities_);
  for (const StepKernels& step : step_copies_) {
    tune(step.curl);
    tune(step.vorticity);
    tune(step.pressure_solver_prep);
    for (thorium::Kernel* solver : step.pressure_solver) tune(solver);
    tune(step.gradient_subtraction);
    tune(step.velocity_advection);
    tune(step.dye_advection);
  }
  // Sizes are stored by kernel name, so the second copy and the further
  // solver kernels take the size timed for their name.
  optimizer.run(false);

  // One step is exactly the queue's 26 kernels of a copy, so the cycle
  // holds whole steps, alternating the two copies.
  kernels_->set_strategy(kUpdateQueue, thorium::kRepeated,
                         num_iterations_ * (kPressureIterations + kStepKernelsBesidesSolver));
  std::vector<std::string> every_queue;
  // An empty list of names selects all queues. The repeat count is set before this call so that
  // the recording includes it: three steps are 78 dispatches over the 52 queued kernels, that is
  // copy one, copy two, copy one.
  kernels_->enqueue(every_queue);
  return true;
}

base::Image<unsigned char> FluidSimulationGPUWorkload::reference() const {
  const FluidParameters& p = parameters_;
  // Positions and velocities have the same type, as do the seven trailing floats, so swapped
  // arguments would still compile. simulate_fluid fails a check if a width is smaller than its
  // height; an aspect of 1 or more satisfies it.
  return simulate_fluid(splat_colours_->host(), splat_positions_->host(),
                        splat_velocities_->host(), simulation_height_, dye_height_, aspect_,
                        static_cast<int>(num_iterations_), static_cast<int>(kPressureIterations),
                        p.splat_radius, p.velocity_limit, p.curl_strength, p.dt,
                        p.pressure_factor, p.velocity_dissipation, p.dye_dissipation);
}

bool FluidSimulationGPUWorkload::validate() {
  const base::Image<unsigned char> expected = reference();
  const base::Image<unsigned char>& result = result_dye()->host();
  // Both images are written before the comparison, so they are there to inspect when it fails.
  if (options()->save_validation) {
    // A failed write leaves the outcome to the comparison.
    base::write_png(expected, "fluid-simulation-reference.png");
    base::write_png(result, fmt::format("fluid-simulation-{}.png", device_->api_name()));
  }
  return base::compare(expected, result, kTolerance, kFraction);
}

}  // namespace veltrix
