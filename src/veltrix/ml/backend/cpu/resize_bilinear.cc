/*
 * Resizes images by giving each output row and column two source positions and a weight, then
 * blending four source values per channel. The entry point settles types and shapes, builds one
 * table for the rows and one for the columns, and hands both to a loop instantiated for the
 * element type. That loop tests no bounds itself: it relies on the clamped positions in the tables
 * and on the verified output shape.
 */
#include "veltrix/ml/backend/cpu/resize_bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// Source rows (or columns) of every output coordinate along one axis.
struct Taps {
  // Lower and upper source index per output coordinate, kept inside the axis.
  std::vector<int64_t> i0, i1;
  // Weight of the upper neighbour, in [0, 1); the lower one gets 1 − frac.
  std::vector<float> frac;
};

// Half-pixel centers take precedence over align_corners. For in = 2 and out = 4 the sources are 0,
// 0.25, 0.75, 1 with half-pixel centers, 0, 1/3, 2/3, 1 with aligned corners, and 0, 0.5, 1, 1
// with neither. Both sizes must be positive, which the caller ensures.
Taps axis_taps(int in, int out, bool align_corners, bool half_pixel) {
  float scale;
  if (half_pixel)
    scale = static_cast<float>(static_cast<double>(in) / static_cast<double>(out));
  else if (align_corners && out > 1)
    scale = static_cast<float>(in - 1) / static_cast<float>(out - 1);
  else
    scale = static_cast<float>(in) / static_cast<float>(out);
  Taps taps;
  for (int o = 0; o < out; ++o) {
    float src;
    if (half_pixel)
      src = static_cast<float>(std::fma(static_cast<double>(o) + 0.5, static_cast<double>(scale), -0.5));
    else
      src = scale * static_cast<float>(o);
    // The first half-pixel source can be negative (−0.25 in the 2 to 4 case) and the last can pass
    // the end (1.25), so both are pulled back to the edge.
    src = std::clamp(src, 0.0f, static_cast<float>(in - 1));
    const float lower = std::floor(src);
    const int64_t i0 = static_cast<int64_t>(lower);
    taps.i0.push_back(i0);
    taps.i1.push_back(std::min<int64_t>(i0 + 1, in - 1));
    taps.frac.push_back(src - lower);
  }
  return taps;
}

// Blends along x in the top and bottom pairs, then along y. Values 0, 10, 20, 30 with fx = 0.5 and
// fy = 0.25 give top 5, bottom 25 and 0.75 × 5 + 0.25 × 25 = 10. One product is rounded before
// each fused step, so regrouping the terms can change the last bit.
float blend(float p00, float p01, float p10, float p11, float fx, float fy) {
  const float right_top = fx * p01;
  const float top = std::fma(1.0f - fx, p00, right_top);
  const float right_bottom = fx * p11;
  const float bottom = std::fma(1.0f - fx, p10, right_bottom);
  const float lower = fy * bottom;
  return std::fma(1.0f - fy, top, lower);
}

template <typename T>
void resample(const T* in, T* out, int64_t batch, int64_t in_h, int64_t in_w, int64_t channels,
              const Taps& rows, const Taps& cols) {
  const int64_t out_h = static_cast<int64_t>(rows.i0.size());
  const int64_t out_w = static_cast<int64_t>(cols.i0.size());
  // The output pointer just advances by one per value, so the loops must keep this order: batch,
  // row, column, channel.
  for (int64_t n = 0; n < batch; ++n) {
    const T* item = in + n * in_h * in_w * channels;
    for (int64_t oy = 0; oy < out_h; ++oy) {
      const T* row0 = item + rows.i0[oy] * in_w * channels;
      const T* row1 = item + rows.i1[oy] * in_w * channels;
      const float fy = rows.frac[oy];
      for (int64_t ox = 0; ox < out_w; ++ox) {
        const int64_t x0 = cols.i0[ox] * channels;
        const int64_t x1 = cols.i1[ox] * channels;
        const float fx = cols.frac[ox];
        for (int64_t c = 0; c < channels; ++c) {
          const float v = blend(static_cast<float>(row0[x0 + c]), static_cast<float>(row0[x1 + c]),
                                static_cast<float>(row1[x0 + c]), static_cast<float>(row1[x1 + c]),
                                fx, fy);
          *out++ = static_cast<T>(v);
        }
      }
    }
  }
}

}  // namespace

void execute_resize_bilinear(Node* node) {
  const BilinearNode* resize = node_as<BilinearNode>(node);
  ML_CHECK(node->inputs().size() == 2 && node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  const Tensor* size = node->input(1);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32 && input->type() != kTensorI8) ML_CHECK(false);
  ML_CHECK(input->shape().size() == 4);
  ML_CHECK(size->type() == kTensorI32 && size->elements() == 2);
  const int out_h = size->data<int32_t>()[0];
  const int out_w = size->data<int32_t>()[1];
  const std::vector<int>& in_shape = input->shape();
  // The size tensor decides how much is written; the output must match it.
  ML_CHECK(output->shape() == (std::vector<int>{in_shape[0], out_h, out_w, in_shape[3]}));
  // Returning here lets an empty output go with an empty input, and leaves no zero output size for
  // axis_taps to divide by.
  if (output->elements() == 0) return;
  ML_CHECK(in_shape[1] > 0 && in_shape[2] > 0);
  const bool align = resize->align_corners(), half_pixel = resize->half_pixel_centers();
  const Taps rows = axis_taps(in_shape[1], out_h, align, half_pixel);
  const Taps cols = axis_taps(in_shape[2], out_w, align, half_pixel);
  if (input->type() == kTensorF32)
    resample<float>(input->data<float>(), output->data<float>(), in_shape[0], in_shape[1],
                    in_shape[2], in_shape[3], rows, cols);
  else
    resample<int8_t>(input->data<int8_t>(), output->data<int8_t>(), in_shape[0], in_shape[1],
                     in_shape[2], in_shape[3], rows, cols);
}

}  // namespace ml::cpu
