// The operating system and architecture of the build that made a result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/document/node.h"

namespace base {

// Node "platform": elements os (text), architecture (text), bits (int32),
// all required and all in the checksum. A new node has empty texts, bits 0.
class PlatformNode : public Node {
 public:
  PlatformNode() = default;

  const std::vector<ElementDescriptor>& elements() const override;
  std::string name() const override;

  std::string os;
  std::string architecture;
  int32_t bits = 0;
};

// A new node (one reference, the caller's) describing this build: "Linux",
// the architecture the program was compiled for ("x86_64", "aarch64") and
// its pointer width in bits. The same values on every call.
PlatformNode* make_platform_node();

}  // namespace base
