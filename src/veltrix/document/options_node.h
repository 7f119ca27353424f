// The run options that shape the scores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/node.h"

namespace veltrix {

// Node "options": iterations, cpu_workers, workload_gap (int32 each), all
// required and in the checksum. The driver copies the run's effective
// options into it, after their defaults were applied.
class OptionsNode : public base::Node {
 public:
  OptionsNode() = default;

  const std::vector<base::ElementDescriptor>& elements() const override;
  std::string name() const override;

  int32_t iterations = 0;     // per workload
  int32_t cpu_workers = 0;    // requested threads; 0 = every online processor
  int32_t workload_gap = -1;  // pause after each workload, milliseconds
};

}  // namespace veltrix
