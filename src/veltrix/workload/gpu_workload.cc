/*
 * Drives a GPU workload through one run: tuning once, then a timed upload, kernel run and download
 * per iteration, then scoring and validation. The compute session is opened while the base is
 * constructed, so a derived constructor can already use it; upload() and download() forward to
 * that session. Derived classes supply the tuning, the kernel work and the check of the outputs.
 * Only the kernel seconds reach compute_result(); the tuning and transfer seconds are stored
 * beside the result once validation has passed.
 */
#include "veltrix/workload/gpu_workload.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "base/document/units.h"
#include "base/logging.h"
#include "base/timer.h"

namespace veltrix {

namespace {

constexpr int32_t kUnitBytes = 2;

std::unique_ptr<ComputeSession> open_session(const WorkloadOptions* options,
                                             const std::string& name) {
  // Without an OpenCL device there is nothing to create buffers on.
  if (options->device.api != kComputeAPIOpenCL)
    throw std::runtime_error(fmt::format(
        "{} runs only on OpenCL (compute API 3), not on compute API {}", name, options->device.api));
  std::unique_ptr<ComputeSession> session =
      compute_layer()->open_session(options->platform_handle, options->device_handle, name);
  if (session == nullptr) throw std::runtime_error(name + " could not open its compute device");
  return session;
}

// Divides in double and narrows only for the formatter. run() calls it for non-zero byte counts
// only, so a workload without transfers logs no rate.
std::string transfer_rate(uint64_t bytes, double seconds) {
  return base::format_rate(kUnitBytes, static_cast<float>(static_cast<double>(bytes) / seconds));
}

}  // namespace

// A session that cannot be opened throws from here, outside the try block in run(), so whoever
// constructs the workload has to handle it.
GPUWorkload::GPUWorkload(const WorkloadOptions* options, const std::string& name)
    : Workload(options), name_(name), session_(open_session(options, name)) {}

GPUWorkload::~GPUWorkload() = default;

uint64_t GPUWorkload::upload() { return session_->upload(); }

uint64_t GPUWorkload::download() { return session_->download(); }

void GPUWorkload::run() {
  try {
    base::Timer optimize_timer;
    optimize_timer.start();
    const bool optimized = optimize();
    optimize_timer.stop();
    const double optimize_seconds = optimize_timer.elapsed();
    if (optimized) LOG(INFO) << "workload " << id() << " " << optimize_seconds << "s optimizing";

    base::Timer loop_timer;
    loop_timer.start();
    std::vector<double> runtimes;
    double transfer_seconds = 0.0;
    bool cancelled = false;
    for (int iteration = 0; iteration < options_->iterations; ++iteration) {
      // The flag is polled only between iterations, so one that has started runs to its end. A
      // null pointer means the run cannot be cancelled.
      if (options_->cancelled != nullptr && *options_->cancelled) {
        cancelled = true;
        break;
      }
      reset();
      base::Timer timer;
      timer.start();
      const uint64_t upload_bytes = upload();
      timer.stop();
      const double upload_seconds = timer.elapsed();

      timer.start();
      // The work has to be finished when worker() returns; kernels still running would have their
      // time counted in the download.
      worker();
      timer.stop();
      const double worker_seconds = timer.elapsed();
      runtimes.push_back(worker_seconds);

      timer.start();
      const uint64_t download_bytes = download();
      timer.stop();
      const double download_seconds = timer.elapsed();

      if (upload_bytes != 0)
        LOG(INFO) << "workload " << id() << " iteration " << iteration << " " << upload_seconds
                  << "s (" << transfer_rate(upload_bytes, upload_seconds) << ") uploading";
      LOG(INFO) << "workload " << id() << " iteration " << iteration << " " << worker_seconds
                << "s running";
      if (download_bytes != 0)
        LOG(INFO) << "workload " << id() << " iteration " << iteration << " " << download_seconds
                  << "s (" << transfer_rate(download_bytes, download_seconds) << ") downloading";
      transfer_seconds += upload_seconds + download_seconds;
    }
    loop_timer.stop();
    LOG(INFO) << "workload " << id() << " " << loop_timer.elapsed() << "s";

    // This assigns the whole result, so it must come before the fields set below. It also runs
    // after a cancel, with the runtimes gathered so far, possibly none.
    result_ = compute_result(runtimes);
    if (!cancelled) {
      if (validate()) {
        result_.optimize_runtime = optimize_seconds;
        result_.transfer_runtime = transfer_seconds;
        result_.valid = true;
      } else {
        LOG(ERROR) << "workload " << id() << " failed validation";
        result_.valid = false;
      }
    }
  } catch (const std::exception& e) {
    LOG(ERROR) << e.what();
    result_.valid = false;
  }
}

}  // namespace veltrix
