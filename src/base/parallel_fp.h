// Parallel loops that compute with the caller's floating-point settings.
#pragma once

#include <tbb/task_group.h>

#include <utility>

#include "base/scoped_fpcr.h"

namespace base {

// Runs `loop(context)` with a oneTBB task-group context that captured the
// calling thread's floating-point settings (flush-to-zero included), so
// every task of a loop given that context computes with them on whichever
// thread runs it. The caller's control register is saved first and written
// back afterwards, also when `loop` throws (the exception propagates).
template <typename Loop>
void run_parallel_fp(Loop&& loop) {
  ScopedFpcr restore;
  tbb::task_group_context context(
      tbb::task_group_context::bound,
      tbb::task_group_context::default_traits | tbb::task_group_context::fp_settings);
  context.capture_fp_settings();
  std::forward<Loop>(loop)(context);
}

}  // namespace base
