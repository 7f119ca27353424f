// Small questions about the machine, and the main thread's processor
// affinity.
#pragma once

#include <cstdint>

namespace base {

// Processors currently online; at least 1, also when the query fails, since
// callers use it as a thread count.
int threads_available();

// Installed memory in bytes; 0 when the system cannot be asked.
uint64_t memory_size();

// The system page size, never below 4096 (also when the query fails).
int page_size();

// The decisions above, apart from the system calls (for tests).
// A processor count as answered by sysconf; below 1 gives 1.
int threads_from_count(long reported);
// Total memory units times the unit size in bytes.
uint64_t memory_size_from(uint64_t total_units, uint64_t unit_bytes);
// A page size as answered by sysconf; below 4096 (-1 included) gives 4096.
int page_size_from(long reported);

// On the first call, saves the calling thread's affinity (1024 processors)
// into a process-wide slot; later calls do nothing. A failed query still
// marks the slot saved. Not thread-safe: call from the main thread at
// start-up.
void save_thread_affinity();

// Saves the affinity if not saved yet, then restricts the calling thread to
// processor 0; answers sched_setaffinity's result (0 or -1).
int pin_thread_to_first_cpu();

// Saves the affinity if not saved yet, then gives the calling thread the
// saved set; answers sched_setaffinity's result (0 or -1).
int restore_thread_affinity();

}  // namespace base
