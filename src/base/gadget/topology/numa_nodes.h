// Memory (NUMA) nodes from the kernel's node directory.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// The number of "node<N>" entries of "/sys/devices/system/node" under
// `root`, one per online node; 0 when the directory cannot be read (a kernel
// built without NUMA support has none).
uint64_t read_numa_node_count(const std::string& root = "");

}  // namespace base
