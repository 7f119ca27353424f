/*
 * Resizes images by copying whole pixels without blending. The source row and column of each
 * output coordinate are worked out once per axis; the copy loop then fills the output in memory
 * order from those two lists. Pixels move as bytes, so float and int8 share one path.
 */
#include "veltrix/ml/backend/cpu/nearest_neighbor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Sizes 2 to 4 give a scale of 0.5 and the list 0, 0, 1, 1; sizes 4 to 2 give 0, 2.
std::vector<int64_t> sources(int in, int out) {
  const float scale = static_cast<float>(static_cast<double>(in) / static_cast<double>(out));
  std::vector<int64_t> index;
  for (int o = 0; o < out; ++o) {
    const int64_t s = static_cast<int64_t>(std::floor(scale * static_cast<float>(o)));
    // Rounding of the scale must never reach past the last row.
    index.push_back(std::min<int64_t>(s, in - 1));
  }
  return index;
}

}  // namespace

void execute_nearest_neighbor(Node* node) {
  ML_CHECK(node->inputs().size() >= 1 && node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32 && input->type() != kTensorI8) ML_CHECK(false);
  const std::vector<int>& in_shape = input->shape();
  const std::vector<int>& out_shape = output->shape();
  ML_CHECK(in_shape.size() == 4 && out_shape.size() == 4);
  ML_CHECK(in_shape[0] == out_shape[0] && in_shape[3] == out_shape[3]);
  // Leaving here means sources is not called with an output extent of 0, and an empty output may
  // have an empty input.
  if (output->elements() == 0) return;
  ML_CHECK(in_shape[1] > 0 && in_shape[2] > 0);
  const std::vector<int64_t> rows = sources(in_shape[1], out_shape[1]);
  const std::vector<int64_t> cols = sources(in_shape[2], out_shape[2]);
  const int64_t pixel = static_cast<int64_t>(in_shape[3]) * input->element_size();
  const uint8_t* in = input->data<uint8_t>();
  uint8_t* out = output->data<uint8_t>();
  for (int64_t n = 0; n < in_shape[0]; ++n) {
    const uint8_t* item = in + n * in_shape[1] * in_shape[2] * pixel;
    for (int64_t sy : rows) {
      for (int64_t sx : cols) {
        std::memcpy(out, item + (sy * in_shape[2] + sx) * pixel, static_cast<size_t>(pixel));
        // The output pointer only moves forward, so the loops must stay in item, row, column
        // order.
        out += pixel;
      }
    }
  }
}

}  // namespace ml::cpu
