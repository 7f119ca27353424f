/*
 * Computes the transposed convolution as a scatter: each input pixel, scaled by the kernel, is
 * added into the output window it covers. Shapes, strides and the exact output size are checked
 * first, since the loops index raw pointers. The output is then cleared, accumulated, offset by
 * the bias and finally passed through the activation, and that order matters because the
 * activation must see the finished sums.
 */
#include "veltrix/ml/backend/cpu/transpose_convolution_2d.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "veltrix/ml/backend/cpu/activation.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void prepare_transpose_convolution_2d(Node*) {}

void execute_transpose_convolution_2d(Node* node) {
  auto* tc = node_as<TransposeConvolution2DNode>(node);
  const Tensor* input = tc->input(0);
  Tensor* output = tc->output(0);
  const Tensor* weight = tc->weight();
  ML_CHECK(input->shape().size() == output->shape().size());
  ML_CHECK(input->shape().size() == 4);
  const int batch_size = input->shape()[0];
  // The loops below carry no batch index, so they cover a single image.
  ML_CHECK(batch_size == 1);
  ML_CHECK(input->type() == kTensorF32 && output->type() == kTensorF32 &&
           weight->type() == kTensorF32);
  ML_CHECK(weight->shape().size() == 4);
  ML_CHECK(tc->stride().size() == 2);
  const int IH = input->shape()[1], IW = input->shape()[2], IC = input->shape()[3];
  const int KH = weight->shape()[0], KW = weight->shape()[1];
  const int filter_channels = weight->shape()[3];
  const int output_channels = output->shape()[3];
  ML_CHECK(filter_channels == output_channels);
  // Weights are laid out as kernel height, kernel width, input channels, output channels.
  ML_CHECK(weight->shape()[2] == IC);
  const int OC = output_channels;
  // The stride vector is width first.
  const int sh = tc->stride()[1], sw = tc->stride()[0];
  ML_CHECK(sh > 0 && sw > 0);
  int out_h = IH * sh, out_w = IW * sw, off_y = 0, off_x = 0;
  if (tc->padding() == kPaddingValid) {
    // For a kernel at least as tall as the stride this equals (IH − 1) · sh + KH: 3 rows, stride 2
    // and kernel 3 give 6 + 1 = 7.
    out_h += std::max(KH - sh, 0);
    out_w += std::max(KW - sw, 0);
  } else {
    // Half of the overhang is cropped at the top and the rest at the bottom. With IH = 3 and
    // stride 2, kernel 4 gives an offset of −1, while kernel 3 gives 0 and loses only its last
    // row, y = 6.
    off_y = -(std::max(KH - sh, 0) / 2);
    off_x = -(std::max(KW - sw, 0) / 2);
  }
  // The scatter writes out_h × out_w × OC values: a smaller output tensor
  // would be overrun.
  ML_CHECK(output->shape() == (std::vector<int>{1, out_h, out_w, OC}));
  if (tc->has_bias()) ML_CHECK(tc->bias()->shape()[0] == output_channels);
  const ActivationFunction activation = tc->activation();

  float* out = output->data<float>();
  const float* in = input->data<float>();
  const float* w = weight->data<float>();
  // Windows overlap when the kernel exceeds the stride, so the scatter accumulates and has to
  // start from zero.
  std::fill(out, out + static_cast<size_t>(out_h) * out_w * OC, 0.0f);
  for (int iy = 0; iy < IH; ++iy)
    for (int ix = 0; ix < IW; ++ix)
      for (int kh = 0; kh < KH; ++kh) {
        const int y = off_y + iy * sh + kh;
        // Drops the cropped border rows; with valid padding each y is already inside the output.
        if (y < 0 || y >= out_h) continue;
        for (int kw = 0; kw < KW; ++kw) {
          const int x = off_x + ix * sw + kw;
          if (x < 0 || x >= out_w) continue;
          float* o = out + (static_cast<size_t>(y) * out_w + x) * OC;
          for (int ic = 0; ic < IC; ++ic) {
            const float v = in[(static_cast<size_t>(iy) * IW + ix) * IC + ic];
            // Output channels are innermost in the weights, so wr and o advance together over
            // contiguous values.
            const float* wr = w + ((static_cast<size_t>(kh) * KW + kw) * IC + ic) * OC;
            for (int oc = 0; oc < OC; ++oc) o[oc] = std::fma(v, wr[oc], o[oc]);
          }
        }
      }
  // Added once per output pixel after the scatter; inside it, the bias would count once for every
  // contribution.
  if (tc->has_bias()) {
    const float* bias = tc->bias()->data<float>();
    ML_CHECK(bias != nullptr);
    for (size_t p = 0; p < static_cast<size_t>(out_h) * out_w; ++p)
      for (int oc = 0; oc < OC; ++oc) out[p * OC + oc] += bias[oc];
  }
  // Every fused activation, relu6 included: leaving one out would return
  // values the model clamps.
  if (activation != kActivationLinear) apply_activation_in_place(output, activation, nullptr);
}

}  // namespace ml::cpu
