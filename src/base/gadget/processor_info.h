// The record of processor facts that a system object holds.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// Processor facts, filled once by the system object (read_processor_info)
// and read-only afterwards. Every field starts empty or 0; 0 in a size or
// sharing field means "not determined". On Linux the cache sizes and
// sharings are filled from sysfs on x86_64 only.
struct ProcessorInfo {
  std::string identification;  // "ARM implementer 65 ...", "AuthenticAMD family 25 ..."
  std::string brand;           // the name text
  std::string name;            // the name text again, from a second read
  uint64_t frequency = 0;      // maximum frequency in hertz
  uint32_t thread_count = 0;     // logical processors
  uint32_t core_count = 0;       // physical cores
  uint32_t processor_count = 0;  // packages
  uint32_t l1i_cache_size = 0;
  uint32_t l1d_cache_size = 0;
  uint32_t l2_cache_size = 0;
  uint32_t l3_cache_size = 0;
  uint32_t l4_cache_size = 0;
  // Logical processors that share one cache of the level.
  uint32_t l1i_cache_sharing = 0;
  uint32_t l1d_cache_sharing = 0;
  uint32_t l2_cache_sharing = 0;
  uint32_t l3_cache_sharing = 0;
  uint32_t l4_cache_sharing = 0;

  // thread_count / processor_count (integer division); 0 when there is no
  // processor.
  uint32_t threads_per_processor() const;

  // `value`, or threads_per_processor() when `value` is 0.
  uint32_t cache_sharing(uint32_t value) const;
  uint32_t l1i_sharing() const { return cache_sharing(l1i_cache_sharing); }
  uint32_t l1d_sharing() const { return cache_sharing(l1d_cache_sharing); }
  uint32_t l2_sharing() const { return cache_sharing(l2_cache_sharing); }
  uint32_t l3_sharing() const { return cache_sharing(l3_cache_sharing); }
  uint32_t l4_sharing() const { return cache_sharing(l4_cache_sharing); }

  // Caches per package for a sharing: 1 when `sharing` exceeds the threads
  // per processor, else threads per processor / `sharing`; 0 for a sharing
  // of 0.
  uint32_t cache_count(uint32_t sharing) const;
  uint32_t l1i_count() const { return cache_count(l1i_sharing()); }
  uint32_t l1d_count() const { return cache_count(l1d_sharing()); }
  uint32_t l2_count() const { return cache_count(l2_sharing()); }
  uint32_t l3_count() const { return cache_count(l3_sharing()); }
  uint32_t l4_count() const { return cache_count(l4_sharing()); }
};

}  // namespace base
