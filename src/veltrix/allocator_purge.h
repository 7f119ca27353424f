// Hands the allocator's unused pages back to the system between workloads.
#pragma once

#include <cstdint>

namespace veltrix {

// Asks jemalloc to purge the unused dirty pages of all its arenas. Returns
// whether jemalloc did; false when the program runs on another allocator
// (the sanitizer builds) or jemalloc refused. Never throws.
bool purge_allocator_arenas();

// The number of purge_allocator_arenas calls so far in this process, so
// callers can be checked for purging when they should.
uint64_t allocator_purge_count();

}  // namespace veltrix
