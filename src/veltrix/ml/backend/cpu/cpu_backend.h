// The CPU back end: runs each node of a network on the processor with the
// operator of its kind.
#pragma once

#include <memory>

#include "veltrix/ml/backend/backend.h"

namespace ml::cpu {

// Prepares and executes nodes by kind (1 to 46). Lets the interpreter plan
// shared memory for intermediate tensors. A node of another kind logs
// "Unsupported node on CPU" and fails the check "false", in preparation and
// in execution alike. An Activation node runs the multi-threaded flavour
// when type() answers kBackendTBB (asked at every execution), else the
// single-threaded one. If and While nodes run their sub-graphs through
// this back end's execute, nested on the calling thread. A node whose
// kind needs a node class it does not have fails the cast check.
// Operator failures propagate unchanged.
class CPUBackend : public Backend {
 public:
  explicit CPUBackend(std::shared_ptr<Network> network);

  void prepare_node(Node* node) override;
  void execute_node(Node* node) override;
  // False: intermediate tensors may share planned memory.
  bool needs_separate_tensor_memory() override;
  // kBackendCPU.
  BackendType type() override;
};

}  // namespace ml::cpu
