/*
 * Takes the maximum of each window of a four-dimensional tensor, separately per channel, for float
 * and int8 data. execute_maximum_pooling_2d gathers the sizes into a Geometry and checks that
 * every window lies inside the input. The pool template relies on those checks, as it indexes
 * without any bounds test.
 */
#include "veltrix/ml/backend/cpu/maximum_pooling_2d.h"

#include <cstdint>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

struct Geometry {
  // 64-bit fields keep the index products in pool from overflowing 32 bits. The order matters,
  // since the struct is filled by position.
  int64_t batch, in_h, in_w, out_h, out_w, channels, k_h, k_w, s_h, s_w;
};

template <typename T>
void pool(const T* in, T* out, const Geometry& g, T start) {
  for (int64_t n = 0; n < g.batch; ++n) {
    const T* item = in + n * g.in_h * g.in_w * g.channels;
    T* out_item = out + n * g.out_h * g.out_w * g.channels;
    for (int64_t oy = 0; oy < g.out_h; ++oy) {
      for (int64_t ox = 0; ox < g.out_w; ++ox) {
        for (int64_t c = 0; c < g.channels; ++c) {
          T m = start;
          for (int64_t ky = 0; ky < g.k_h; ++ky) {
            for (int64_t kx = 0; kx < g.k_w; ++kx) {
              // Channels lie next to each other: with in_w = 4, two channels and strides of 2, oy
              // = ox = 1, ky = 0, kx = 1, c = 0 reads index (2 · 4 + 3) · 2 = 22.
              const T v = item[((oy * g.s_h + ky) * g.in_w + ox * g.s_w + kx) * g.channels + c];
              // A NaN v compares false and is passed over; a window with no elements yields start.
              if (m < v) m = v;
            }
          }
          out_item[(oy * g.out_w + ox) * g.channels + c] = m;
        }
      }
    }
  }
}

}  // namespace

void execute_maximum_pooling_2d(Node* node) {
  ML_CHECK(node->inputs().size() == 1 && node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->shape().size() == 4);
  ML_CHECK(output->shape().size() == 4);
  ML_CHECK(input->type() == output->type());
  const int input_channels = input->shape()[3];
  const int output_channels = output->shape()[3];
  ML_CHECK(input_channels == output_channels);
  if (input->type() != kTensorF32 && input->type() != kTensorI8) ML_CHECK(false);
  ML_CHECK(node->shape().size() == 2 && node->stride().size() == 2);
  Geometry g{input->shape()[0],  input->shape()[1], input->shape()[2], output->shape()[1],
             output->shape()[2], input_channels,    node->shape()[0],  node->shape()[1],
             node->stride()[0],  node->stride()[1]};
  ML_CHECK(g.k_h >= 0 && g.k_w >= 0);
  ML_CHECK(g.s_h >= 1 && g.s_w >= 1);
  // Every item is pooled, so the output must hold as many.
  ML_CHECK(output->shape()[0] == g.batch);
  // Without padding a window past the edge would read outside the input.
  if (g.out_h > 0) ML_CHECK((g.out_h - 1) * g.s_h + g.k_h <= g.in_h);
  // Three outputs of a 3-wide window at stride 2 need 2 · 2 + 3 = 7 input columns. An empty output
  // has no window to check.
  if (g.out_w > 0) ML_CHECK((g.out_w - 1) * g.s_w + g.k_w <= g.in_w);
  // Each start value is the lowest finite value of its type, so ordinary elements can replace or
  // equal it.
  if (input->type() == kTensorF32)
    pool<float>(input->data<float>(), output->data<float>(), g, -3.4028235e38f);
  else
    pool<int8_t>(input->data<int8_t>(), output->data<int8_t>(), g, int8_t{-128});
}

}  // namespace ml::cpu
