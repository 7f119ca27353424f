// TensorFlow Lite models: import, prepare on the CPU back end and run one
// inference on patterned inputs. Tensors are bounded so that a run stays
// quick, and the memory budget is small, so that a model declaring
// gigabytes is refused rather than reported as running out of memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "fuzz_support.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"

namespace {

// Every tensor at most this large: a layer over such tensors runs in well
// under a second even instrumented.
constexpr int32_t kMaxTensorBytes = 256 << 10;
// The planner multiplies blocks by eight; this leaves room for the seeds.
constexpr size_t kMemoryBudget = size_t{64} << 20;

void run_model(const uint8_t* data, size_t size) {
  std::shared_ptr<ml::Network> network = ml::parse_tflite(data, size, kMemoryBudget);
  for (size_t i = 0; i < network->tensor_count(); ++i) {
    const ml::Tensor* tensor = network->tensor(static_cast<int>(i));
    if (tensor != nullptr && tensor->bytes() > kMaxTensorBytes) return;
  }
  auto backend = std::make_shared<ml::cpu::CPUBackend>(network);
  ml::Interpreter interpreter(network, backend);
  interpreter.prepare();
  // Patterned rather than zero inputs, so that comparisons and indices
  // taken from data vary.
  for (ml::Tensor* input : network->inputs(0)) {
    uint8_t* bytes = input->data<uint8_t>();
    for (int32_t b = 0; b < input->bytes(); ++b) bytes[b] = static_cast<uint8_t>(b * 37 + 11);
  }
  interpreter.run(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The engine's checks throw its own exception type; the import's refusals
  // are std::runtime_error.
  try {
    fuzz::refusing([&] { run_model(data, size); });
  } catch (const ml::CheckException&) {
  }
  return 0;
}
