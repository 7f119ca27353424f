#include "veltrix/allocator_purge.h"

#include <cstddef>

// jemalloc's control call, weak so that programs on the system allocator
// link too: the symbol is then null.
extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp,
                       size_t newlen) __attribute__((weak));

namespace veltrix {

namespace {

uint64_t purge_count = 0;

}  // namespace

bool purge_allocator_arenas() {
  ++purge_count;
  if (mallctl == nullptr) return false;
  // 4096 is MALLCTL_ARENAS_ALL: every arena at once.
  return mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0) == 0;
}

uint64_t allocator_purge_count() { return purge_count; }

}  // namespace veltrix
