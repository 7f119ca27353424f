// The calling thread's floating-point control register, restored when a
// scope ends.
#pragma once

#include <cstdint>

#include "base/fpcr.h"

namespace base {

// Saves the register on construction and writes it back on every way out
// of the scope, an exception included. Neither copied nor moved.
class ScopedFpcr {
 public:
  ScopedFpcr() : saved_(get_fpcr()) {}
  // Writes `restore_to` back instead: a task on another thread leaves that
  // thread with its caller's register.
  explicit ScopedFpcr(uint64_t restore_to) : saved_(restore_to) {}
  ~ScopedFpcr() { set_fpcr(saved_); }

  ScopedFpcr(const ScopedFpcr&) = delete;
  ScopedFpcr& operator=(const ScopedFpcr&) = delete;

  // The value the destructor writes back.
  uint64_t saved() const { return saved_; }

 private:
  uint64_t saved_;
};

}  // namespace base
