// The work-group sizes chosen for each kernel, kept per programming interface
// and per workload for the life of the process, with a JSON file form so a
// later run can skip the timed search.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>

#include "base/json.h"
#include "thorium/common.h"

namespace thorium {

// A local work-group size: x, y, z.
using LocalSize = std::array<size_t, 3>;

// The process-wide cache. File form: {"<interface>": {"<workload>":
// {"<kernel>": [x, y, z]}}}, members in key order, two-space indentation, no
// final newline. Used from the main thread only.
class OptimizerCache {
 public:
  // The one cache, created empty on first use and never destroyed.
  static OptimizerCache& instance();

  // "Vulkan", "OpenCL", "Metal" or "CUDA"; any other value logs "Unsupported
  // GPU API" at ERROR and fails a check.
  static std::string api_name(GPUAPI api);

  // Names the workload under which later lookups and stores are kept.
  void set_workload(const std::string& name) { workload_ = name; }
  const std::string& workload() const { return workload_; }

  // True with *out filled when a size is held for (api, current workload,
  // kernel); false otherwise. Creates nothing.
  bool lookup(GPUAPI api, const std::string& kernel, LocalSize* out) const;
  // Sets the size for (api, current workload, kernel), replacing any.
  void store(GPUAPI api, const std::string& kernel, const LocalSize& size);

  // The file form of everything held.
  json::Value to_json() const;
  // Merges a parsed file. A leaf that is not an array of three integers in
  // 1..2^31-1, or a level of the wrong kind, logs "Could not parse optimizer
  // cache" at WARNING and returns false; leaves merged before it stay.
  bool from_json(const json::Value& value);

  // Writes the file form to `path`, replacing it. False with the WARNING
  // "Could not open file to save optimizer cache" when it cannot be opened.
  bool save(const std::string& path) const;
  // Merges the file at `path`. False with the WARNING "Could not open file to
  // load optimizer cache" when it cannot be opened; text that is not JSON or
  // holds bad sizes is refused with "Could not parse optimizer cache" and
  // false, never an exception, so a bad file cannot stop a run.
  bool load(const std::string& path);

 private:
  using KernelSizes = std::map<std::string, LocalSize>;
  using WorkloadSizes = std::map<std::string, KernelSizes>;

  std::map<std::string, WorkloadSizes> cache_;
  std::string workload_;
};

}  // namespace thorium
