// Flush-to-zero for the span of one scope on the calling thread.
#pragma once

#include <cstdint>

#include "base/fpcr.h"

namespace veltrix {

// Saves the floating-point control register and turns flush-to-zero on;
// the destructor writes the saved register back, also when the scope is
// left by an exception.
class ScopedFlushToZero {
 public:
  ScopedFlushToZero() : saved_(base::get_fpcr()) { base::set_flush_to_zero(true); }
  ~ScopedFlushToZero() { base::set_fpcr(saved_); }

  ScopedFlushToZero(const ScopedFlushToZero&) = delete;
  ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

 private:
  uint64_t saved_;
};

}  // namespace veltrix
