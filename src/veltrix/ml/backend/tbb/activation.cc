/*
 * Runs relu, relu6 and softmax over float or int8 tensors in parallel. activation chooses the
 * operator, which then chooses a path by the input's type: float data is worked on directly, int8
 * relu compares the stored bytes, and int8 relu6 and softmax pass through temporary float tensors.
 * Each operator checks type and count before it writes. An output element depends only on its own
 * input element, or for softmax its own row, so the loops can split freely and also run in place.
 */
#include "veltrix/ml/backend/tbb/activation.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "base/image/image_operation.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/quantize.h"
#include "veltrix/ml/tensor.h"

namespace ml::tbb {

namespace {

// The kernels write the output by the input's count and element size.
void check_same_count(const Tensor* input, const Tensor* output) {
  ML_CHECK(output->type() == input->type());
  ML_CHECK(output->elements() == input->elements());
}

// body(first, end) over [0, count) in grain-1 chunks on the arena's
// workers, which take the caller's floating-point settings; the caller's
// register is restored afterwards. No loop for a count of 0 or less.
template <typename Body>
void parallel_range(int32_t count, const Body& body) {
  if (count <= 0) return;
  // parallel_rows hands out a first index and a count, while the bodies take a half-open range:
  // first 4 with count 3 becomes [4, 7).
  base::parallel_rows(count, 1, [&](base::RowRange range) {
    body(range.first, range.first + range.count);
  });
}

void relu6_float(const float* in, float* out, int32_t count) {
  parallel_range(count, [&](int32_t first, int32_t end) {
    // fmin and fmax return the number when one operand is NaN, so NaN becomes 6 here. Comparisons
    // like those in relu would let it through.
    for (int32_t i = first; i < end; ++i) out[i] = std::fmax(std::fmin(in[i], 6.0f), 0.0f);
  });
}

void softmax_float(const Tensor* input, Tensor* output) {
  // A tensor with an empty shape is treated as having no columns, so nothing is computed for it.
  const int32_t columns = input->shape().empty() ? 0 : input->shape().back();
  // A last dimension of 0 gives 0 rows rather than a division by zero.
  const int32_t rows = columns > 0 ? input->elements() / columns : 0;
  const float* in = input->data<float>();
  float* out = output->data<float>();
  parallel_range(rows, [&](int32_t first, int32_t end) {
    for (int32_t r = first; r < end; ++r) {
      const float* x = in + static_cast<int64_t>(r) * columns;
      float* e = out + static_cast<int64_t>(r) * columns;
      // Subtracting the row's maximum keeps finite exponents at or below 0, so exp cannot
      // overflow. {1000, 1001} gives about 0.368 and 1, which the sum 1.368 turns into 0.269 and
      // 0.731. The maximum must be complete before the first write, since e may be x.
      float m = x[0];
      for (int32_t j = 1; j < columns; ++j)
        if (m < x[j]) m = x[j];
      float sum = 0.0f;
      // x[j] is read before e[j] is written, so in place works.
      for (int32_t j = 0; j < columns; ++j) {
        const float v = std::exp(x[j] - m);
        e[j] = v;
        sum = sum + v;
      }
      // For finite input the largest element contributed exp(0) = 1, so the sum is at least 1.
      for (int32_t j = 0; j < columns; ++j) e[j] = e[j] / sum;
    }
  });
}

// Int8 through float: dequantise, run the float kernel, quantise into the
// output's own parameters. The temporaries go on every path.
template <typename FloatKernel>
void through_float(const Tensor* input, Tensor* output, const FloatKernel& kernel) {
  // The callers come here only with int8 input, so equal types mean an int8 output too.
  check_same_count(input, output);
  Tensor real_input(input->shape(), true, kTensorF32);
  Tensor real_output(output->shape(), true, kTensorF32);
  dequantize(input, &real_input);
  kernel(&real_input, &real_output);
  quantize(&real_output, output);
}

[[noreturn]] void unknown_activation() {
  throw std::runtime_error("unknown activation function");
}

}  // namespace

void relu(const Tensor* input, Tensor* output) {
  const int32_t elements = input->elements();
  if (input->type() == kTensorI8) {
    ML_CHECK(input->quantization().zero_point.size() == 1);
    check_same_count(input, output);
    // The zero point is the byte that stands for real 0, so relu needs no scale: with zero point
    // -10, bytes -50 and 20 become -10 and 20.
    const int8_t lo = static_cast<int8_t>(input->quantization().zero_point[0]);
    const int8_t* in = input->data<int8_t>();
    int8_t* out = output->data<int8_t>();
    parallel_range(elements, [&](int32_t first, int32_t end) {
      for (int32_t i = first; i < end; ++i) out[i] = in[i] < lo ? lo : in[i];
    });
    return;
  }
  if (input->type() == kTensorF32) {
    check_same_count(input, output);
    const float* in = input->data<float>();
    float* out = output->data<float>();
    parallel_range(elements, [&](int32_t first, int32_t end) {
      for (int32_t i = first; i < end; ++i) out[i] = in[i] < 0.0f ? 0.0f : in[i];
    });
    return;
  }
  ML_CHECK(false);
}

void relu6(const Tensor* input, Tensor* output) {
  if (input->type() == kTensorI8) {
    ML_CHECK(input->quantization().zero_point.size() == 1);
    // The byte for 6 depends on scale and zero point, so the clamp is done on real values.
    through_float(input, output, [](const Tensor* real_input, Tensor* real_output) {
      relu6_float(real_input->data<float>(), real_output->data<float>(),
                  real_input->elements());
    });
    return;
  }
  if (input->type() == kTensorF32) {
    check_same_count(input, output);
    relu6_float(input->data<float>(), output->data<float>(), input->elements());
    return;
  }
  ML_CHECK(false);
}

void softmax(const Tensor* input, Tensor* output) {
  if (input->type() == kTensorI8) {
    through_float(input, output, softmax_float);
    return;
  }
  if (input->type() == kTensorF32) {
    check_same_count(input, output);
    softmax_float(input, output);
    return;
  }
  ML_CHECK(false);
}

void activation(const Tensor* input, Tensor* output, ActivationFunction function) {
  switch (function) {
    case kActivationLinear:
      // On one and the same tensor linear has nothing to do.
      if (input != output) copy_tensor_data(input, output);
      return;
    case kActivationRelu:
      relu(input, output);
      return;
    case kActivationRelu6:
      relu6(input, output);
      return;
    case kActivationSoftmax:
      softmax(input, output);
      return;
  }
  // The switch has no default, so a value outside the four cases ends here.
  unknown_activation();
}

void activation_in_place(Tensor* tensor, ActivationFunction function) {
  if (function == kActivationLinear) return;
  // The range test relies on linear being the lowest and softmax the highest enumerator.
  if (function < kActivationLinear || function > kActivationSoftmax) unknown_activation();
  activation(tensor, tensor, function);
}

void execute_activation(Node* node) {
  const ActivationNode* activation_node = node_as<ActivationNode>(node);
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  activation(node->input(0), node->output(0), activation_node->activation());
}

}  // namespace ml::tbb
