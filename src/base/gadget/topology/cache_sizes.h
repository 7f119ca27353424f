// Cache sizes and sharings of the machine, from the kernel's cache listing.
#pragma once

#include <string>

#include "base/gadget/processor_info.h"

namespace base {

// Fills the l1i/l1d/l2/l3/l4 cache sizes (bytes) and sharings (logical
// processors per cache) from "/sys/devices/system/cpu/cpu0/cache/index*"
// under `root`: each index's "level", "type" ("Data", "Instruction",
// "Unified"), "size" ("32K", "1024K", "36M" or plain bytes) and
// "shared_cpu_list" ("0-1,8-9"). An index missing any of level, type or size,
// or with an unreadable one, is skipped; a missing list leaves the sharing 0.
// Nothing changes when the directory is missing.
void read_cache_sizes(ProcessorInfo& info, const std::string& root = "");

// The number of processors in a list such as "0-3,8,10-11"; 0 for an empty
// or malformed list.
uint32_t processor_list_count(const std::string& list);

}  // namespace base
