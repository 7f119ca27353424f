/*
 * Fills the processor totals from the sysfs tree when its directory opens, and otherwise from
 * /proc/cpuinfo plus the system's own thread count. The first source returns early, so the final
 * assignment replaces the thread count only on the fallback path.
 */
#include "base/gadget/topology/processor_counts.h"

#include <fstream>
#include <iterator>

#include "base/gadget/topology/cpuinfo_topology.h"
#include "base/gadget/topology/cpu_topology.h"
#include "base/gadget/topology/sysfs_topology.h"
#include "base/system_basics.h"

namespace base {

void read_processor_counts(ProcessorInfo& info, const std::string& root) {
  CpuTopology topology;
  if (read_sysfs_topology(topology, root + "/sys/devices/system/cpu/")) {
    info.processor_count = static_cast<uint32_t>(topology.size());
    uint32_t cores = 0, threads = 0;
    for (const auto& [package_id, package] : topology) {
      for (const auto& [cluster_id, cluster] : package.clusters) {
        // Cores are counted within their cluster, so equal core ids in different clusters or
        // packages stay separate.
        cores += static_cast<uint32_t>(cluster.cores.size());
        for (const auto& [core_id, core] : cluster.cores)
          threads += static_cast<uint32_t>(core.cpus.size());
      }
    }
    info.core_count = cores;
    info.thread_count = threads;
    return;
  }
  std::ifstream in(root + "/proc/cpuinfo");
  if (in.is_open()) {
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    read_cpuinfo_topology(text, info.processor_count, info.core_count, info.thread_count);
  }
  // The file's sibling counts are per package and miss offline or hidden
  // processors; the system's online count is what the threads can use.
  info.thread_count = static_cast<uint32_t>(threads_available());
}

}  // namespace base
