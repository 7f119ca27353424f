// Processor packages, cores and logical processors of the machine.
#pragma once

#include <string>

#include "base/gadget/processor_info.h"

namespace base {

// Sets processor_count, core_count and thread_count from the topology tree
// of "/sys/devices/system/cpu/" under `root`. When that directory cannot be
// read, "/proc/cpuinfo" gives the packages and cores (both stay as they
// were when it is missing too) and the thread count is the number of
// processors online.
void read_processor_counts(ProcessorInfo& info, const std::string& root = "");

}  // namespace base
