// Pauses and the chunk size of parallel loops.
#pragma once

namespace base {

// Sleeps `ms` milliseconds in one nanosleep; returns at once for 0. An
// interrupted sleep is not resumed.
void sleep_ms(unsigned ms);

// The chunk size for a parallel loop over `count` items in the current oneTBB
// task arena: `count` when the arena has one thread, otherwise
// count / concurrency / divisor, but at least 1. A divisor <= 0 fails a
// BASE_CHECK (base::CheckException).
int grain_size(int count, int divisor);

}  // namespace base
