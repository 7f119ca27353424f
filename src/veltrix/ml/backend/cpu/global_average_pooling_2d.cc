/*
 * Averages every channel of a four-dimensional tensor over its height and width, for float and
 * int8 data. Both paths walk the input once in memory order, adding each pixel to one running sum
 * per channel, and finish an item before starting the next. Float sums are divided by the pixel
 * count. For int8 the division is folded into one fixed-point multiplier computed before the
 * loops, and each sum is then saturated to 32 bits and requantised.
 */
#include "veltrix/ml/backend/cpu/global_average_pooling_2d.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/node/node.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

// With multiplier 2^30 (one half) and shift 1, an acc of 6 gives 3 after the product and 2 after
// the shift, as 1.5 rounds away from zero; −6 gives −3 and then −2.
int8_t requantize_sum(int32_t acc, int32_t multiplier, int32_t shift, int64_t zero_point_out) {
  // Adding 2^30, half of the 2^31 divided out next, makes the shift round to nearest instead of
  // down.
  const int64_t product = static_cast<int64_t>(multiplier) * acc + (int64_t{1} << 30);
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(product >> 31)));
  if (shift > 0) {
    const int32_t mask = static_cast<int32_t>((int64_t{1} << shift) - 1);
    const int32_t remainder = v & mask;
    // The right shift already rounds negatives down, so their threshold is one higher: a tie such
    // as −3 / 2 stays at −2 instead of being raised to −1.
    const int32_t threshold = (mask >> 1) + (v < 0 ? 1 : 0);
    v = (v >> shift) + (remainder > threshold ? 1 : 0);
  }
  const int64_t result = static_cast<int64_t>(v) + zero_point_out;
  return static_cast<int8_t>(std::clamp<int64_t>(result, -128, 127));
}

int32_t saturate_sum(int64_t sum) {
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

void execute_global_average_pooling_2d(Node* node) {
  ML_CHECK(node->inputs().size() == 1);
  ML_CHECK(node->outputs().size() == 1);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() != kTensorF32 && input->type() != kTensorI8) ML_CHECK(false);
  const std::vector<int>& shape = input->shape();
  ML_CHECK(shape.size() == 4);
  const int64_t batch = shape[0];
  // Widened before multiplying, so a large height times width does not overflow int.
  const int64_t pixels = static_cast<int64_t>(shape[1]) * shape[2];
  const int64_t channels = shape[3];
  // The output is indexed per item and channel; one laid out otherwise
  // (a kept [N, 1, 1, C] shape included) holds the same N × C values.
  ML_CHECK(output->elements() == batch * channels);
  const bool empty = pixels * channels <= 0;

  if (input->type() == kTensorF32) {
    const float* in = input->data<float>();
    float* out = output->data<float>();
    const float count = static_cast<float>(pixels);
    std::vector<float> sums(static_cast<size_t>(channels));
    for (int64_t n = 0; n < batch; ++n) {
      // The sums are reused from item to item, so without this an item would include the totals of
      // those before it.
      std::fill(sums.begin(), sums.end(), 0.0f);
      if (!empty) {
        const float* item = in + n * pixels * channels;
        for (int64_t p = 0; p < pixels; ++p)
          for (int64_t c = 0; c < channels; ++c) sums[c] += item[p * channels + c];
      }
      for (int64_t c = 0; c < channels; ++c) out[n * channels + c] = sums[c] / count;
    }
    return;
  }

  const QuantizationParameters& q_in = input->quantization();
  const QuantizationParameters& q_out = output->quantization();
  // An input without pixels needs just the output zero point, so that is checked first; the scales
  // are required only once there is something to average.
  ML_CHECK(!q_out.zero_point.empty());
  const int64_t z_out = q_out.zero_point[0];
  int8_t* out = output->data<int8_t>();
  if (empty) {
    const int8_t value = static_cast<int8_t>(std::clamp<int64_t>(z_out, -128, 127));
    std::fill(out, out + batch * channels, value);
    return;
  }
  ML_CHECK(!q_in.scale.empty() && !q_in.zero_point.empty() && !q_out.scale.empty());
  // Folding 1 / pixels into the scale ratio avoids rounding a separate integer mean first. With
  // equal scales and 7 × 7 pixels the factor is 1/49, about 0.0204.
  const float real_multiplier =
      ((1.0f / static_cast<float>(pixels)) * q_in.scale[0]) / q_out.scale[0];
  int32_t multiplier = 0;
  int32_t shift = 0;
  quantize_multiplier(real_multiplier, &multiplier, &shift);
  // Zero points of int8 tensors are int8 values; a forged one is clamped so
  // that x − z stays exact in 64 bits.
  const int64_t z_in = std::clamp<int64_t>(q_in.zero_point[0], INT32_MIN, INT32_MAX);
  const int8_t* in = input->data<int8_t>();
  // 64-bit sums: 2^31 bytes of int8 sum past the int32 range.
  std::vector<int64_t> sums(static_cast<size_t>(channels));
  for (int64_t n = 0; n < batch; ++n) {
    std::fill(sums.begin(), sums.end(), 0);
    const int8_t* item = in + n * pixels * channels;
    for (int64_t p = 0; p < pixels; ++p)
      for (int64_t c = 0; c < channels; ++c) sums[c] += item[p * channels + c] - z_in;
    // For four pixels 3, 5, 7 and 9 with z_in = 1 the sum is 20; with equal scales the factor is
    // 1/4 and the output is 5 + z_out.
    for (int64_t c = 0; c < channels; ++c)
      out[n * channels + c] = requantize_sum(saturate_sum(sums[c]), multiplier, shift, z_out);
  }
}

}  // namespace ml::cpu
