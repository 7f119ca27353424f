// The work-group optimizer: chooses each kernel's local size by timing
// candidates on the device, or takes the size the optimizer cache holds
// for the kernel in the current workload.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "thorium/device.h"
#include "thorium/kernel.h"
#include "thorium/optimizer_cache.h"
#include "thorium/queue.h"

namespace thorium {

// A kernel to tune and how.
struct OptimizerEntry {
  Kernel* kernel = nullptr;  // not owned
  // False rejects a candidate; consulted before every timed run.
  std::function<bool(Kernel*, const LocalSize&)> check;
  // Called once with the chosen size, to adapt dependent launch settings.
  std::function<void(Kernel*, const LocalSize&)> apply;
  // Candidates in the order tried; empty: generated from the limits.
  std::vector<LocalSize> local_sizes;
  // Dispatches of the kernel in one timed run.
  size_t iterations = 1;
};

class Optimizer {
 public:
  // Seconds on a monotonic scale; the default reads the monotonic clock.
  using Clock = std::function<double()>;

  // Copies the device's limits and creates the queue of the timed runs.
  explicit Optimizer(Device* device, Clock clock = {});
  // Deletes the queue; the kernels are not touched.
  ~Optimizer();

  Optimizer(const Optimizer&) = delete;
  Optimizer& operator=(const Optimizer&) = delete;

  // Registers `kernel` with generated candidates.
  void add_kernel(Kernel* kernel, std::function<bool(Kernel*, const LocalSize&)> check,
                  std::function<void(Kernel*, const LocalSize&)> apply, size_t iterations);
  // Registers `kernel` with these candidates, tried in this order.
  void add_kernel(Kernel* kernel, const std::vector<LocalSize>& local_sizes,
                  std::function<bool(Kernel*, const LocalSize&)> check,
                  std::function<void(Kernel*, const LocalSize&)> apply, size_t iterations);

  // Tunes every entry in registration order. A size held by the optimizer
  // cache for the kernel is set, passed to apply and dispatched once
  // (blocking) without timing, provided it lies within the device's limits;
  // otherwise the kernel is searched (optimize_kernel). repeat allows more
  // than one sweep. A kernel without any usable candidate throws, and the
  // entries after it are left untuned.
  void run(bool repeat);

  // The timed search for one entry: sweeps of four runs per candidate (the
  // first a warm-up), the fastest of the sweep winning, earlier on ties;
  // ends when two sweeps agree, when a sweep started after 0.1 s, after one
  // sweep without repeat, or after 21 sweeps. A candidate whose check,
  // recording or run fails is skipped (ERROR line). Sets the selected size,
  // stores it in the optimizer cache and passes it to apply. Throws
  // "Optimizer: No local sizes available for <kernel>" when no candidate
  // could be timed.
  void optimize_kernel(const OptimizerEntry& entry, bool repeat);

  // Powers of two from the kernel's preferred multiple (taken as at least
  // 1) in x and from 1 in y and z, within the device's item sizes and the
  // smaller of the kernel's and the device's work-group size; x outermost.
  // Empty when the preferred multiple exceeds the largest x. More than
  // three dimensions, or three on an interface other than OpenCL, fail a
  // check.
  std::vector<LocalSize> local_size_candidates(Kernel* kernel) const;

 private:
  // Whether `size` can be launched: every size at least 1 and within the
  // device's item sizes, the product within the work-group limits.
  bool fits_limits(Kernel* kernel, const LocalSize& size) const;

  std::vector<OptimizerEntry> entries_;
  Device* device_;
  DeviceInfo info_;
  std::unique_ptr<Queue> queue_;
  Clock clock_;
};

}  // namespace thorium
