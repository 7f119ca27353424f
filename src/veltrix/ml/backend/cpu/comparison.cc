/*
 * Compares two tensors element by element and stores 0 or 1 bytes. Both operators go through one
 * template, which validates the node, matches the run-time tensor type against a compile-time list
 * of element types and runs the loop for the match.
 */
#include "veltrix/ml/backend/cpu/comparison.h"

#include <cstdint>
#include <functional>
#include <type_traits>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Any element type other than these two stops compilation instead of being mapped to a wrong
// tensor type.
template <typename T>
constexpr TensorType tensor_type() {
  static_assert(std::is_same_v<T, float> || std::is_same_v<T, int32_t>);
  return std::is_same_v<T, float> ? kTensorF32 : kTensorI32;
}

template <typename T, typename Compare>
void compare_elements(const Tensor* input, const Tensor* input2, Tensor* output,
                      Compare compare) {
  const int32_t elements = input->elements();
  ML_CHECK(input2->elements() == elements);
  ML_CHECK(output->elements() == elements);
  const T* in0 = input->data<T>();
  const T* in1 = input2->data<T>();
  uint8_t* out = output->data<uint8_t>();
  for (int32_t i = 0; i < elements; ++i) out[i] = compare(in0[i], in1[i]) ? 1 : 0;
}

// The checks every comparison makes, then the body for whichever of
// `Types` the inputs hold.
template <typename... Types, typename Compare>
void execute(Node* node, Compare compare) {
  ML_CHECK(node->inputs().size() == 2);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* input2 = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(output->type() == kTensorB);
  const TensorType type = input->type();
  ML_CHECK(input2->type() == type);
  // The fold tries the listed types in order and stops at the first match, because ||
  // short-circuits. The comma expression turns the void call into true. For Less on int32 inputs
  // the float term is false and the int32 term runs the loop.
  const bool handled =
      ((type == tensor_type<Types>() &&
        (compare_elements<Types>(input, input2, output, compare), true)) ||
       ...);
  if (handled) return;
  ML_CHECK(false);
}

}  // namespace

void greater_equal_execute(Node* node) { execute<int32_t>(node, std::greater_equal<>{}); }

void less_execute(Node* node) { execute<float, int32_t>(node, std::less<>{}); }

}  // namespace ml::cpu
