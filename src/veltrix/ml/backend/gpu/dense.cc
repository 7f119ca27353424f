#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/check_exception.h"

namespace ml::gpu {

// A dense layer has no GPU kernel: a model with one is refused at
// preparation rather than run with an output nothing writes.
void dense_prepare(GPUBackend*, Node*) {
  ML_CHECK(false && "Not supported properly; tests are disabled");
}

}  // namespace ml::gpu
