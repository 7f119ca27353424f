/*
 * Wraps nanosleep and sizes parallel chunks from the arena's thread count.
 */
#include "base/runtime.h"

#include <tbb/task_arena.h>
#include <time.h>

#include "base/check_exception.h"

namespace base {

void sleep_ms(unsigned ms) {
  if (ms == 0) return;
  struct timespec duration;
  duration.tv_sec = ms / 1000;
  duration.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  nanosleep(&duration, nullptr);
}

int grain_size(int count, int divisor) {
  BASE_CHECK(divisor > 0);
  int concurrency = tbb::this_task_arena::max_concurrency();
  if (concurrency == 1) return count;
  // 1000 items, 8 threads and divisor 4: 125 / 4 = 31. With 20 items, 2 / 4 = 0 becomes 1.
  int grain = (count / concurrency) / divisor;
  return grain < 1 ? 1 : grain;
}

}  // namespace base
