/*
 * Takes a shared network and back end through memory layout and back-end preparation, then lets
 * each run go straight to execution.
 */
#include "veltrix/ml/interpreter.h"

#include <utility>

#include "veltrix/ml/backend/backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/network.h"

namespace ml {

Interpreter::Interpreter(std::shared_ptr<Network> network, std::shared_ptr<Backend> backend)
    : network_(std::move(network)), backend_(std::move(backend)) {}

void Interpreter::prepare() {
  // A network already made ready, perhaps through another interpreter sharing it, keeps its
  // layout.
  if (!network_->is_ready()) {
    if (backend_->needs_separate_tensor_memory())
      network_->allocate_tensors();
    else
      network_->plan_memory();
  }
  backend_->prepare();
}

void Interpreter::run(void* argument) {
  ML_CHECK(network_->is_ready());
  backend_->execute(argument, 0);
}

}  // namespace ml
