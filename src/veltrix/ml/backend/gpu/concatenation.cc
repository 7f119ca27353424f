/*
 * Joins tensors of rank 3 or 4 along one axis by queuing one copy kernel per input, each writing
 * its own part of the shared output. The shapes are checked first; then a running offset, advanced
 * after each input, tells the next kernel where its part begins. The axis selects the kernel, its
 * dispatch size and the unit of that offset.
 */
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/gpu/gpu_operators.h"
#include "veltrix/ml/backend/gpu/operator_util.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace ml::gpu {

namespace {

// Every input must match the output except along the axis, and the axis
// extents must add up, or a kernel would copy past an input or the output.
void check_inputs(const std::vector<GPUTensor*>& inputs, const GPUTensor* output, int axis) {
  const std::vector<int32_t>& out_shape = output->shape();
  // Summed in 64 bits so that large extents cannot wrap round to the output's extent.
  int64_t along = 0;
  for (const GPUTensor* input : inputs) {
    const std::vector<int32_t>& shape = input->shape();
    // Equal rank comes first because the loop and the axis lookup below index both shapes.
    ML_CHECK(shape.size() == out_shape.size());
    for (size_t d = 0; d < shape.size(); ++d)
      if (static_cast<int>(d) != axis) ML_CHECK(shape[d] == out_shape[d]);
    along += shape[static_cast<size_t>(axis)];
  }
  ML_CHECK(along == out_shape[static_cast<size_t>(axis)]);
}

}  // namespace

void concatenation_prepare(GPUBackend* backend, Node* node) {
  const ConcatenateNode* concat = node_as<ConcatenateNode>(node);
  ML_CHECK(!node->inputs().empty() && node->outputs().size() == 1);
  GPUTensor* output = output_tensor(backend, node, 0);
  ML_CHECK(output->shape().size() == 3 || output->shape().size() == 4);
  check_word_elements(node);
  const int rank = static_cast<int>(output->shape().size());
  // A negative axis counts from the back, as on the CPU; without this the
  // node would leave its output unwritten.
  int axis = concat->axis();
  if (axis < 0) axis += rank;
  ML_CHECK(axis >= 0 && axis < rank);

  std::vector<GPUTensor*> inputs;
  for (size_t i = 0; i < node->inputs().size(); ++i)
    inputs.push_back(input_tensor(backend, node, i));
  check_inputs(inputs, output, axis);

  // After check_inputs the first input's shape stands for every input except along the axis, so
  // the cases below use s for shared extents and si for the one that varies.
  const std::vector<int32_t>& s = inputs[0]->shape();
  // A rank-3 tensor is handled as rank 4 with a last extent of 1.
  const int32_t d3 = rank == 4 ? s[3] : 1;
  int32_t total = 0;
  int32_t area = 0;
  for (const GPUTensor* input : inputs) {
    total += input->shape()[static_cast<size_t>(axis)];
    // Sums to the output's last two extents multiplied: with s[2] = 5 and depths 3 and 4 it is 15
    // + 20 = 35, or 5 * 7.
    if (axis == 3) area += input->shape()[2] * input->shape()[3];
  }
  // Counts elements for axis 0 and positions along the axis for the others.
  int32_t offset = 0;
  for (GPUTensor* input : inputs) {
    const std::vector<int32_t>& si = input->shape();
    switch (axis) {
      case 0: {
        // Inputs of {2, 3, 4} and {1, 3, 4} give counts of 24 and 12, at offsets 0 and 24.
        const int32_t count = si[0] * s[1] * s[2] * d3;
        add_ml_kernel(backend, "concat", {extent(count), 1, 1}, input->buffer(),
                      output->buffer(), 0, offset, count);
        offset += count;
        break;
      }
      case 1:
        add_ml_kernel(backend, "concat_axis_1",
                      {extent(int64_t{s[2]} * d3), extent(int64_t{s[0]} * si[1]), 1},
                      input->buffer(), output->buffer(), s[0], offset, total, s[2], si[1], d3);
        offset += si[1];
        break;
      case 2:
        // Here total goes before offset, the reverse of the axis 1 call; both are plain integers,
        // so a swap would still compile.
        add_ml_kernel(backend, "concat_axis_2",
                      {extent(int64_t{si[2]} * d3), extent(int64_t{s[0]} * s[1]), 1},
                      input->buffer(), output->buffer(), s[0], total, offset, si[2], s[1], d3);
        offset += si[2];
        break;
      // Reached only with rank 4, since the axis was checked against the rank, so si[3] exists.
      case 3:
        add_ml_kernel_checked(
            backend, "concat_axis_3",
            {extent(int64_t{si[3]} * s[2]), extent(int64_t{s[0]} * s[1]), 1},
            [backend](thorium::Kernel* kernel, const GPUBackend::LocalSize& size) {
              return backend->check_local_size(kernel, size);
            },
            input->buffer(), output->buffer(), s[0], area, offset, total, s[2], s[1], si[3]);
        offset += si[3];
        break;
    }
  }
}

}  // namespace ml::gpu
