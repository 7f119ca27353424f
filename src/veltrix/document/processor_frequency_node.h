// Processor-frequency samples taken while the machine was described.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/node.h"

namespace veltrix {

// Node "processor_frequency": one element, frequencies (int32 list, MHz, in
// sampling order), required and in the checksum.
class ProcessorFrequencyNode : public base::Node {
 public:
  ProcessorFrequencyNode() = default;

  const std::vector<base::ElementDescriptor>& elements() const override;
  std::string name() const override;

  std::vector<int32_t> frequencies;
};

}  // namespace veltrix
