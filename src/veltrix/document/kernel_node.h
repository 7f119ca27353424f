// A kernel record of a workload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/node.h"

namespace veltrix {

// Node "kernel": name (text) and size (int32 list), required and in the
// checksum: a kernel contributes its name's bytes and each size in decimal.
class KernelNode : public base::Node {
 public:
  KernelNode() = default;

  const std::vector<base::ElementDescriptor>& elements() const override;
  std::string name() const override;

  std::string kernel_name;     // element "name"
  std::vector<int32_t> sizes;  // element "size"
};

}  // namespace veltrix
