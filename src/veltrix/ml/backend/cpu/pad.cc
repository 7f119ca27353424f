/*
 * Copies tensors into larger ones and fills the added room. execute_pad checks shapes, widens them
 * to four dimensions and picks a fill value, then pad_rows writes the output front to back in one
 * sweep. execute_zero_padding works on its own: it copies item by item and clears only a row after
 * each item and one closing block.
 */
#include "veltrix/ml/backend/cpu/pad.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// out only moves forward, so each (n, y, x) cell must write exactly out_size[3] elements, in
// either branch; one too few would shift everything after it.
template <typename T>
void pad_rows(const T* in, T* out, const int64_t in_size[4], const int32_t before[4],
              const int64_t out_size[4], T fill) {
  const int64_t depth = in_size[3];
  for (int64_t n = 0; n < out_size[0]; ++n) {
    // Source coordinates go negative in the leading padding, which is why they are signed and
    // tested against 0 as well as the input size.
    const int64_t sn = n - before[0];
    for (int64_t y = 0; y < out_size[1]; ++y) {
      const int64_t sy = y - before[1];
      for (int64_t x = 0; x < out_size[2]; ++x) {
        const int64_t sx = x - before[2];
        const bool inside = sn >= 0 && sn < in_size[0] && sy >= 0 && sy < in_size[1] && sx >= 0 &&
                            sx < in_size[2];
        if (!inside) {
          out = std::fill_n(out, out_size[3], fill);
          continue;
        }
        out = std::fill_n(out, before[3], fill);
        // Row-major offset: for an input of 1 × 2 × 3 × 4, the cell sn = 0, sy = 1, sx = 2 starts
        // at (1 * 3 + 2) * 4 = 20.
        const T* row = in + ((sn * in_size[1] + sy) * in_size[2] + sx) * depth;
        out = std::copy(row, row + depth, out);
        // What remains is the trailing padding of the last dimension, never negative because
        // execute_pad derived out_size from the same paddings.
        out = std::fill_n(out, out_size[3] - depth - before[3], fill);
      }
    }
  }
}

}  // namespace

void execute_pad(Node* node) {
  ML_CHECK(node->inputs().size() == 2 && node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* input_paddings = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32 && input->type() != kTensorI8) ML_CHECK(false);
  const size_t input_rank = input->shape().size();
  ML_CHECK(input_rank == 3 || input_rank == 4);
  ML_CHECK(output->shape().size() == input_rank);
  ML_CHECK(static_cast<size_t>(input_paddings->elements()) == (input_rank * 2));
  ML_CHECK(input_paddings->type() == kTensorI32);
  const int32_t* paddings = input_paddings->data<int32_t>();
  // A 3-D input leaves index 3 at size 1 without padding, so pad_rows then handles single
  // elements.
  int64_t in_size[4] = {1, 1, 1, 1};
  int32_t before[4] = {0, 0, 0, 0};
  int64_t out_size[4] = {1, 1, 1, 1};
  for (size_t d = 0; d < input_rank; ++d) {
    ML_CHECK(paddings[2 * d] >= 0 && paddings[2 * d + 1] >= 0);
    in_size[d] = input->shape()[d];
    before[d] = paddings[2 * d];
    out_size[d] = in_size[d] + paddings[2 * d] + paddings[2 * d + 1];
    // Every padded position is written, so the output must hold exactly them.
    ML_CHECK(output->shape()[d] == out_size[d]);
  }
  if (output->elements() == 0) return;
  if (input->type() == kTensorF32) {
    pad_rows<float>(input->data<float>(), output->data<float>(), in_size, before, out_size, 0.0f);
    return;
  }
  const std::vector<int64_t>& zero_point = output->quantization().zero_point;
  // Clamped before narrowing to int8: a zero point of 200 fills with 127 instead of wrapping to
  // -56.
  const int64_t fill = zero_point.empty() ? 0 : std::clamp<int64_t>(zero_point[0], -128, 127);
  pad_rows<int8_t>(input->data<int8_t>(), output->data<int8_t>(), in_size, before, out_size,
                   static_cast<int8_t>(fill));
}

void execute_zero_padding(Node* node) {
  ML_CHECK(node->inputs().size() == 1 && node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == kTensorF32 && output->type() == kTensorF32);
  ML_CHECK(input->shape().size() == 3 && output->shape().size() == 3);
  const int64_t items = input->shape()[0];
  const int64_t rows = input->shape()[1];
  const int64_t width = input->shape()[2];
  const int64_t out_items = output->shape()[0];
  const int64_t out_rows = output->shape()[1];
  // Returns ahead of the remaining shape checks, so the output's sizes do not matter here.
  if (items == 0 || width == 0) return;
  // The cleared row after each item and the cleared block after the last
  // must lie inside the output.
  ML_CHECK(output->shape()[2] == width);
  ML_CHECK(out_items >= items + 1);
  // Without rows there is no cleared row to make room for, and out_rows may even be 0.
  if (rows > 0) ML_CHECK(out_rows >= rows + 1);
  const float* in = input->data<float>();
  float* out = output->data<float>();
  if (rows > 0) {
    for (int64_t i = 0; i < items; ++i) {
      // Items are spaced by the output's row count. With 2 items, 3 rows, width 4 and out_rows =
      // 5, item 1 starts at float 20, its cleared row is 32 to 35, and 36 to 39 keep their old
      // contents; the closing block is 40 to 59.
      float* block = out + i * out_rows * width;
      std::copy(in + i * rows * width, in + (i + 1) * rows * width, block);
      std::fill_n(block + rows * width, width, 0.0f);
    }
  }
  if (out_rows > 0) std::fill_n(out + items * out_rows * width, out_rows * width, 0.0f);
}

}  // namespace ml::cpu
