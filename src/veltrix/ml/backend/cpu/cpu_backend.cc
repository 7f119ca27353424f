#include "veltrix/ml/backend/cpu/cpu_backend.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "base/logging.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"

namespace ml::cpu {

namespace {

constexpr int kFirstKind = kNodeActivation;
constexpr int kLastKind = kNodeZeroPadding;

// The operators of the kinds land one family at a time; until a kind's has,
// executing it must fail loudly rather than leave its output unwritten.
[[noreturn]] void not_built(const Node* node) {
  throw std::runtime_error("CPU operator not built yet: node kind " +
                           std::to_string(static_cast<int>(node->kind())));
}

bool is_cpu_kind(const Node* node) {
  return node->kind() >= kFirstKind && node->kind() <= kLastKind;
}

}  // namespace

CPUBackend::CPUBackend(std::shared_ptr<Network> network) : Backend(std::move(network)) {}

void CPUBackend::prepare_node(Node* node) {
  if (!is_cpu_kind(node)) {
    LOG(ERROR) << "Unsupported node on CPU";
    ML_CHECK(false);
  }
  // No kind has a preparation built yet; execution reports the missing
  // operator.
}

void CPUBackend::execute_node(Node* node) {
  if (!is_cpu_kind(node)) {
    LOG(ERROR) << "Unsupported node on CPU";
    ML_CHECK(false);
  }
  not_built(node);
}

bool CPUBackend::needs_separate_tensor_memory() { return false; }

BackendType CPUBackend::type() { return kBackendCPU; }

}  // namespace ml::cpu
