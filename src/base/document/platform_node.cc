#include "base/document/platform_node.h"

namespace base {

namespace {

constexpr char kOperatingSystem[] = "Linux";

// Results name the architecture the program really runs as, so that scores
// of emulated or cross-built programs are told apart.
#if defined(__aarch64__)
constexpr char kBuildArchitecture[] = "aarch64";
#elif defined(__x86_64__)
constexpr char kBuildArchitecture[] = "x86_64";
#elif defined(__riscv) && __riscv_xlen == 64
constexpr char kBuildArchitecture[] = "riscv64";
#else
#error "no architecture name for this target"
#endif

}  // namespace

const std::vector<ElementDescriptor>& PlatformNode::elements() const {
  static const std::vector<ElementDescriptor> kElements = {
      make_element("os", &PlatformNode::os),
      make_element("architecture", &PlatformNode::architecture),
      make_element("bits", &PlatformNode::bits),
  };
  return kElements;
}

std::string PlatformNode::name() const { return "platform"; }

PlatformNode* make_platform_node() {
  auto* node = new PlatformNode();
  node->os = kOperatingSystem;
  node->architecture = kBuildArchitecture;
  node->bits = static_cast<int32_t>(sizeof(void*) * 8);
  return node;
}

}  // namespace base
