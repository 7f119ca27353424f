// A processor status record that stored results may carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/node.h"

namespace veltrix {

// Node "processor_status": online, offline (int32), maximum_frequency
// (int64), frequencies (int64 list); all required and in the checksum.
// Nothing in a run fills one: it comes only from decoding a stored result,
// and keeps its values through every encoding.
class ProcessorStatusNode : public base::Node {
 public:
  ProcessorStatusNode() = default;

  const std::vector<base::ElementDescriptor>& elements() const override;
  std::string name() const override;

  int32_t online = 0;
  int32_t offline = 0;
  int64_t maximum_frequency = 0;
  std::vector<int64_t> frequencies;
};

}  // namespace veltrix
