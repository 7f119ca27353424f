/*
 * Counts the kernel's memory nodes from directory entry names alone, without opening the entries.
 */
#include "base/gadget/topology/numa_nodes.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>

#include "base/string_util.h"

namespace base {

uint64_t read_numa_node_count(const std::string& root) {
  DIR* dir = opendir((root + "/sys/devices/system/node").c_str());
  if (dir == nullptr) return 0;
  uint64_t nodes = 0;
  while (const dirent* entry = readdir(dir)) {
    // Beside the node directories lie files such as "online" and "possible".
    const std::string name = entry->d_name;
    // The length test demands at least one digit: all_of is true for an empty range, so a bare
    // "node" would otherwise count.
    if (name.size() > 4 && starts_with(name, "node") &&
        std::all_of(name.begin() + 4, name.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; }))
      ++nodes;
  }
  closedir(dir);
  return nodes;
}

}  // namespace base
