// What the section and workload drivers share: where they report and how
// they learn that the run was cancelled.
#pragma once

#include <functional>

#include "veltrix/benchmark_delegate.h"

namespace veltrix {

// A cancel predicate: true when the run should stop.
using CancelPredicate = std::function<bool()>;

class BaseDriver {
 public:
  // `delegate` (not owned) outlives the driver; it is the benchmark driver.
  BaseDriver(BenchmarkDelegate* delegate, CancelPredicate cancelled)
      : delegate_(delegate), cancelled_(std::move(cancelled)) {}
  virtual ~BaseDriver() = default;

  BaseDriver(const BaseDriver&) = delete;
  BaseDriver& operator=(const BaseDriver&) = delete;

 protected:
  BenchmarkDelegate* delegate_;
  CancelPredicate cancelled_;
};

}  // namespace veltrix
