// A temperature reading of a workload.
#pragma once

#include <string>
#include <vector>

#include "base/document/node.h"

namespace veltrix {

// Node "temperature": clock (double, seconds) and temperatures (text to
// int32 map, one value per named sensor, in no defined order); required.
// Neither type enters a checksum text, so readings are not protected.
class TemperatureNode : public base::Node {
 public:
  TemperatureNode() = default;

  const std::vector<base::ElementDescriptor>& elements() const override;
  std::string name() const override;

  double clock = 0.0;
  base::StringIntMap temperatures;
};

}  // namespace veltrix
