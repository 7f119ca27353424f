// Helpers of the operator tests: a one-graph network whose tensors own
// their buffers and hold given values, nodes over them, and the CPU back
// end that prepares and runs one node at a time.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/ml_test_util.h"
#include "veltrix/ml/tensor.h"

namespace ml_test {

// Per-tensor quantisation.
inline ml::QuantizationParameters quant(float scale, int64_t zero_point) {
  ml::QuantizationParameters q;
  q.scale = {scale};
  q.zero_point = {zero_point};
  return q;
}

struct OperatorNetwork : TestNetwork {
  ml::cpu::CPUBackend backend{network};

  // A tensor of `type` and `shape` with its own buffer holding `values`
  // (as many as fit; the rest zero).
  template <typename T>
  int add(ml::TensorType type, const std::vector<int>& shape, const std::vector<T>& values,
          const ml::QuantizationParameters& q = {}) {
    auto tensor = std::make_unique<ml::Tensor>(shape, "", false, false, type, q);
    const size_t bytes = static_cast<size_t>(tensor->bytes());
    if (bytes > 0) std::memset(tensor->data(), 0, bytes);
    const size_t given = std::min(bytes, values.size() * sizeof(T));
    if (given > 0) std::memcpy(tensor->data(), values.data(), given);
    return graph->add_tensor(std::move(tensor));
  }
  int add_f32(const std::vector<int>& shape, const std::vector<float>& values = {}) {
    return add(ml::kTensorF32, shape, values);
  }
  int add_i32(const std::vector<int>& shape, const std::vector<int32_t>& values = {}) {
    return add(ml::kTensorI32, shape, values);
  }
  int add_i8(const std::vector<int>& shape, const std::vector<int8_t>& values = {},
             const ml::QuantizationParameters& q = {}) {
    return add(ml::kTensorI8, shape, values, q);
  }
  int add_b(const std::vector<int>& shape, const std::vector<uint8_t>& values = {}) {
    return add(ml::kTensorB, shape, values);
  }

  ml::Tensor* tensor(int handle) const { return graph->tensor(handle); }

  // The elements of a tensor.
  template <typename T>
  std::vector<T> values(int handle) const {
    const ml::Tensor* t = tensor(handle);
    const T* data = t->data<T>();
    return std::vector<T>(data, data + t->elements());
  }

  // A node of class N (constructed with `args` after the graph) wired to
  // the handles.
  template <typename N = ml::Node, typename... Args>
  N* make(const std::vector<int>& inputs, const std::vector<int>& outputs, Args&&... args) {
    N* made = graph->add_node<N>(std::forward<Args>(args)...);
    made->inputs() = inputs;
    made->outputs() = outputs;
    return made;
  }

  // Prepares and executes `node` through the back end's dispatch.
  void run(ml::Node* node) {
    backend.prepare_node(node);
    backend.execute_node(node);
  }
};

}  // namespace ml_test
