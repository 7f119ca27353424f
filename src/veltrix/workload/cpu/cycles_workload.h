// Workload 501: renders one fixed scene with the ray-tracing kit, every
// iteration the whole frame with all its samples, on the kit's own render
// threads (as many as the workload's thread count).
#pragma once

#include <cstdint>
#include <memory>

#include "kits/cycles/session_params.h"
#include "veltrix/workload/tbb_workload.h"

namespace ccl {
class Session;
}  // namespace ccl

namespace veltrix {

class CyclesWorkload : public TBBWorkload {
 public:
  // The catalogue's factory: 854 x 480 with 2 samples outside the
  // multi-core section; there 1280 x 720 with 4 samples (dataset 1) or 16
  // (dataset 2). Any other dataset in the multi-core section fails the
  // check "false".
  static Workload* create(int section, const WorkloadOptions* options);

  // Preloads every asset below "/workload/cpu/cycles/".
  CyclesWorkload(int section, const WorkloadOptions* options, int width, int height, int samples);
  // Deletes a session that finalize() did not (a run ended by an exception):
  // its render threads call back into this workload.
  ~CyclesWorkload() override;

  int id() const override { return 501; }
  int unit() const override { return 28; }  // samples

  // Makes the session on the CPU device, reads
  // "/workload/cpu/cycles/scene_monkey.xml" into its scene, sizes the
  // camera to the workload's frame, adds the "combined" pass and installs
  // the progress callback; with the options' write-outputs flag, also an
  // output driver writing "box.png". Throws std::runtime_error("No CPU
  // device") when the kit offers none, and the scene reader's errors.
  void initialize() override;
  // Deletes the session.
  void finalize() override;
  // One complete render of the frame: reset, start and wait.
  void worker() override;
  // width x height x samples.
  uint64_t work() const override;

  int width() const { return width_; }
  int height() const { return height_; }
  int samples() const { return samples_; }
  // Null before initialize() and after finalize().
  ccl::Session* session() const { return session_.get(); }

 private:
  void log_progress();

  int width_;
  int height_;
  int samples_;
  ccl::SessionParams session_params_;
  std::unique_ptr<ccl::Session> session_;
};

}  // namespace veltrix
