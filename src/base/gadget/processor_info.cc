/*
 * Derives per-package thread and cache counts from the record's totals.
 */
#include "base/gadget/processor_info.h"

namespace base {

uint32_t ProcessorInfo::threads_per_processor() const {
  return processor_count == 0 ? 0 : thread_count / processor_count;
}

uint32_t ProcessorInfo::cache_sharing(uint32_t value) const {
  return value != 0 ? value : threads_per_processor();
}

uint32_t ProcessorInfo::cache_count(uint32_t sharing) const {
  const uint32_t threads = threads_per_processor();
  // With 16 threads per package, a sharing of 2 gives 8 caches and 32 gives 1.
  if (sharing > threads) return 1;
  return sharing == 0 ? 0 : threads / sharing;
}

}  // namespace base
