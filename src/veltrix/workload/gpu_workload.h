// The run protocol of the GPU compute section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "veltrix/compute_layer.h"
#include "veltrix/workload/workload.h"

namespace veltrix {

// Opens the run's compute device for the workload and times, per iteration,
// the upload of its input buffers, its kernels' work and the download of
// its outputs apart; only the kernels' work enters the runtimes.
class GPUWorkload : public Workload {
 public:
  // Workload(options), then the device of options->device through the
  // compute layer, its queues named `name` (the concrete class's name).
  // Only OpenCL (API 3) can run GPU workloads: any other API throws
  // std::runtime_error, as does a device that fails to open.
  GPUWorkload(const WorkloadOptions* options, const std::string& name);
  // Closes the device.
  ~GPUWorkload() override;

  // optimize() timed once; then for each of the options' iterations, unless
  // the cancel flag is set before it: reset(), then upload(), worker() and
  // download() timed apart, with log lines. Then compute_result() and,
  // unless cancelled, validate(): true records the optimize and transfer
  // seconds and valid; false logs "workload <id> failed validation". An
  // exception of the std::exception family from any step is logged at ERROR
  // and leaves the result invalid; run() then returns normally.
  void run() override;

  // Nothing to prepare by default.
  void reset() override {}
  // Nothing by default; every GPU workload replays its kernels here.
  void worker() override {}
  // Always 1.
  int threads() const override { return 1; }

  // Bytes copied to the device; 0 for none.
  virtual uint64_t upload();
  // Bytes copied back from the device; 0 for none.
  virtual uint64_t download();
  // Tunes the workload's kernels; true when it tuned any. Default: false.
  virtual bool optimize() { return false; }

  const std::string& name() const { return name_; }

 protected:
  ComputeSession* session() const { return session_.get(); }

 private:
  std::string name_;
  std::unique_ptr<ComputeSession> session_;
};

}  // namespace veltrix
