/*
 * Convolves each channel of an NHWC tensor with its own filter, in float or int8. An execution
 * checks the geometry, derives the leading padding and, for int8, the requantisation parameters,
 * then either hands 2 × 2 output tiles to a micro-kernel or runs a direct loop that also handles
 * dilation. For int8, preparation must come first: it creates the graph tensors for the effective
 * bias and the row accumulators. Batch items run in parallel, so each has its own scratch and
 * writes its own part of the output.
 */
#include "veltrix/ml/backend/cpu/depthwise_convolution_2d.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "veltrix/ml/backend/cpu/activation.h"
#include "veltrix/ml/backend/cpu/batch_parallel.h"
#include "veltrix/ml/backend/cpu/depthwise_kernels.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/backend/tbb/activation.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

namespace {

// What every path reads, checked once per execution.
struct Geometry {
  // Filled by position from the braced list in check_geometry, so a member moved here must move
  // there too.
  int N, IH, IW, C, OH, OW, OC, KH, KW, sh, sw, dh, dw;
};

Geometry check_geometry(DepthwiseConvolution2DNode* node, bool int8) {
  const Tensor* input = node->input(0);
  const Tensor* output = node->output(0);
  const std::vector<int>& filter = node->shape();
  if (int8)
    ML_CHECK(node->shape().size() == 3 || node->shape().size() == 4);
  else
    ML_CHECK(node->shape().size() == 4);
  ML_CHECK(node->shape().back() == input->shape().back());
  ML_CHECK(output->shape().size() == 4);
  ML_CHECK(input->shape().size() == 4);
  ML_CHECK(node->stride().size() == 2);
  ML_CHECK(node->dilation().size() == 2);
  const size_t rank = filter.size();
  Geometry g{input->shape()[0], input->shape()[1], input->shape()[2], input->shape()[3],
             output->shape()[1], output->shape()[2], output->shape()[3],
             filter[rank - 3],   filter[rank - 2],   node->stride()[0],
             node->stride()[1],  node->dilation()[0], node->dilation()[1]};
  // The kernels index input and output pixels with one channel count and
  // the filter and bias by channel: a depth multiplier other than 1 or a
  // short filter would run past them.
  ML_CHECK(g.OC == g.C);
  ML_CHECK(output->shape()[0] == g.N);
  // The filter shape and the weight tensor are separate; this ties them together, so that reading
  // taps × channels values ends within the weights.
  ML_CHECK(node->weight()->elements() == int64_t{g.KH} * g.KW * g.C);
  ML_CHECK(node->weight()->type() == input->type());
  // Must hold before paddings() runs, which takes a remainder by the stride.
  ML_CHECK(g.sh > 0 && g.sw > 0 && g.dh > 0 && g.dw > 0);
  // The paths compute input rows and columns as o × stride + k × dilation
  // (one stride further in the tiled path) in int; in 64 bits, a forged
  // stride or dilation must not wrap them back inside the input.
  ML_CHECK(int64_t{g.OH} * g.sh + int64_t{g.KH} * g.dh + g.sh <= INT32_MAX);
  ML_CHECK(int64_t{g.OW} * g.sw + int64_t{g.KW} * g.dw + g.sw <= INT32_MAX);
  if (node->has_bias()) ML_CHECK(node->bias()->elements() == g.C);
  return g;
}

// Half of the SAME padding, the odd pixel going to the trailing side. With k = 3, s = 2, d = 1, an
// input of 224 needs max(3 − 2, 0) = 1 in total and gets 0 in front; an input of 5 needs 3 − 1 = 2
// and gets 1.
int leading_padding(int in, int k, int s, int d) {
  const int effective = d * (k - 1) + 1;
  const int total = in % s == 0 ? std::max(effective - s, 0) : std::max(effective - in % s, 0);
  return total / 2;
}

void paddings(const DepthwiseConvolution2DNode* node, const Geometry& g, int* top, int* left) {
  *top = *left = 0;
  if (node->padding() != kPaddingSame) return;
  *top = leading_padding(g.IH, g.KH, g.sh, g.dh);
  *left = leading_padding(g.IW, g.KW, g.sw, g.dw);
}

// The bounds the tiled kernel applies to its sums. Softmax gets the full finite range here because
// execute_depthwise_convolution_2d runs it afterwards.
std::pair<float, float> float_clamp(ActivationFunction activation) {
  if (activation == kActivationRelu) return {0.0f, FLT_MAX};
  if (activation == kActivationRelu6) return {0.0f, 6.0f};
  return {-FLT_MAX, FLT_MAX};
}

// ((int64)a × b + 2^30) >> 31, low 32 bits.
int32_t rounding_high_mul(int32_t a, int32_t b) {
  // Adding 2^30, half the divisor, rounds instead of truncating: a = 101 with b = 2^30 is 50.5 and
  // returns 51. INT32_MIN times itself wraps back to INT32_MIN and does not saturate.
  return static_cast<int32_t>(
      static_cast<uint32_t>((static_cast<int64_t>(a) * b + (int64_t{1} << 30)) >> 31));
}

int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The int8 requantisation state of one execution.
struct Int8Parameters {
  std::vector<int> multipliers;
  std::vector<int> shifts;
  std::vector<int8_t> weight_zero_points;  // one per channel
  int32_t z_in = 0;
  int32_t z_out = 0;
  int32_t act_min = -128;
  int32_t act_max = 127;
  // Points into a tensor of the graph, not owned here. The values are already multiplied but not
  // yet shifted, so they are added to the accumulator between those two steps.
  const int32_t* bias = nullptr;  // effective bias, or null for none
};

// One entry per channel from a list of one or C entries.
template <typename T, typename S>
std::vector<T> per_channel(const std::vector<S>& list, int C, T fallback) {
  // A single entry is per-tensor quantisation and is repeated, an empty list gives the fallback.
  // With C = 3, {0.5} becomes {0.5, 0.5, 0.5}, while two entries fail.
  ML_CHECK(list.size() <= 1 || list.size() == static_cast<size_t>(C));
  std::vector<T> out(static_cast<size_t>(C), fallback);
  for (int c = 0; c < C; ++c)
    if (!list.empty()) out[c] = static_cast<T>(list.size() == 1 ? list[0] : list[c]);
  return out;
}

// Besides reading the scales, this writes the effective bias into the graph, so it has to run
// before the parallel batch items that read it.
Int8Parameters int8_parameters(DepthwiseConvolution2DNode* node, const Geometry& g) {
  const Tensor* input = node->input(0);
  const Tensor* output = node->output(0);
  const QuantizationParameters& qi = input->quantization();
  const QuantizationParameters& qw = node->weight()->quantization();
  const QuantizationParameters& qo = output->quantization();
  ML_CHECK(!qw.scale.empty());
  const std::vector<float> weight_scales = per_channel<float>(qw.scale, g.C, 0.0f);
  Int8Parameters p;
  p.multipliers.resize(g.C);
  p.shifts.resize(g.C);
  for (int c = 0; c < g.C; ++c) {
    // Accumulators count in steps of input scale × weight scale; the division turns them into
    // output steps. Scales of 0.5, 0.02 and 0.1 give a factor of 0.1.
    const double real = static_cast<double>(qi.scale.at(0)) *
                        static_cast<double>(weight_scales[c]) /
                        static_cast<double>(qo.scale.at(0));
    int32_t m = 0, s = 0;
    quantize_multiplier(static_cast<float>(real), &m, &s);
    p.multipliers[c] = m;
    p.shifts[c] = s;
  }
  std::vector<int64_t> wzp = per_channel<int64_t>(qw.zero_point, g.C, 0);
  for (int64_t z : wzp) p.weight_zero_points.push_back(static_cast<int8_t>(z));
  p.z_in = static_cast<int8_t>(qi.zero_point.at(0));
  p.z_out = static_cast<int8_t>(qo.zero_point.at(0));
  const auto clamp = depthwise_int8_clamp(node->activation(), qo.scale.at(0), p.z_out);
  p.act_min = clamp.first;
  p.act_max = clamp.second;

  // Without a model bias the placeholder has no quantisation: the bias is
  // zero, as on the float paths.
  if (node->has_bias()) {
    const Tensor* bias = node->bias();
    ML_CHECK(bias->type() == kTensorI32 && bias->data<int32_t>() != nullptr);
    const std::vector<int64_t> bzp = per_channel<int64_t>(bias->quantization().zero_point, g.C, 0);
    ML_CHECK(node->requantized_bias_handle() >= 0);
    // Created by prepare_depthwise_convolution_2d for the channel count of that moment; the size
    // check catches a count that has grown since.
    Tensor* effective = node->graph()->tensor(node->requantized_bias_handle());
    ML_CHECK(effective->type() == kTensorI32 && effective->elements() >= g.C);
    int32_t* out = effective->data<int32_t>();
    for (int c = 0; c < g.C; ++c) {
      // Subtracted in 64 bits, as the difference of two int32 values can need 33. For the same
      // reason the product below cannot go through rounding_high_mul, which takes int32 operands.
      const int64_t centred = static_cast<int64_t>(bias->data<int32_t>()[c]) -
                              static_cast<int64_t>(static_cast<int32_t>(bzp[c]));
      out[c] = static_cast<int32_t>(static_cast<uint32_t>(
          (static_cast<int64_t>(p.multipliers[c]) * centred + (int64_t{1} << 30)) >> 31));
    }
    p.bias = out;
  }
  return p;
}

// --- Tiled path ---

template <typename T>
void execute_kernel(const DepthwiseKernel<T>& kernel, DepthwiseConvolution2DNode* node,
                    int pad_top, int pad_left, char pad_value,
                    const typename KernelBias<T>::Type* bias) {
  // Covers the output in bands of two rows and tiles of two columns. Dilation is not applied here,
  // so the node must have a dilation of 1 both ways.
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  const int N = input->shape()[0], IH = input->shape()[1], IW = input->shape()[2],
            C = input->shape()[3];
  const int OH = output->shape()[1], OW = output->shape()[2];
  const std::vector<int>& filter = node->shape();
  const int KH = filter[filter.size() - 3], KW = filter[filter.size() - 2];
  const int sh = node->stride()[0], sw = node->stride()[1];
  const int taps = KH * KW;
  const T* weights = node->weight()->data<T>();

  for_each_batch_item(N, [&](int n) {
    std::vector<const T*> table(static_cast<size_t>(4) * taps);
    std::vector<T> padding(static_cast<size_t>(C));
    // memset sets bytes, which suits int8 and, for float, the value 0 that its caller passes. Int8
    // passes the input zero point, so x − z_in is 0 and a tap outside the input adds nothing.
    std::memset(padding.data(), pad_value, padding.size() * sizeof(T));
    // Receives the pixels of a tile that stick out of an output with odd height or width.
    std::vector<T> discard(static_cast<size_t>(C));
    const T* in = input->data<T>() + static_cast<size_t>(n) * IH * IW * C;
    T* out = output->data<T>() + static_cast<size_t>(n) * OH * OW * C;
    for (int r = 0; r < OH; r += 2) {
      for (int t = 0; t < OW;) {
        // Several tiles share one kernel call only when none touches padding: the kernel moves
        // every pointer after each tile, and one aimed at the padding row would run past its C
        // values.
        int H = 1;
        const int g = t * sw - pad_left;
        const int band = r * sh - pad_top;
        // A tile spans KW + sw input columns and the next starts 2 × sw further, which gives the
        // first count; the second is the whole tiles left in the output. With input and output
        // width 16, KW = 3, stride 1 and pad_left 1, a middle band runs 1 tile at t = 0 (g is −1),
        // then (16 − 4 − 1) / 2 + 1 = 6 at t = 2, then 1 at t = 14.
        if (band >= 0 && band + KH + sh < IH && r + 2 < OH && g >= 0)
          H = std::max(1, std::min((IW - (KW + sw) - g) / (2 * sw) + 1, (OW - t) / 2));
        // Tile order is top left, top right, bottom left, bottom right. The input table and the
        // outputs must agree on it, since the kernel pairs them by position.
        const int oys[4] = {r, r, r + 1, r + 1};
        const int oxs[4] = {t, t + 1, t, t + 1};
        // Refilled before every call, because the kernel advances the pointers in the table
        // itself.
        for (int kh = 0; kh < KH; ++kh)
          for (int kw = 0; kw < KW; ++kw)
            for (int p = 0; p < 4; ++p) {
              const int iy = oys[p] * sh - pad_top + kh;
              const int ix = oxs[p] * sw - pad_left + kw;
              const bool inside = iy >= 0 && iy < IH && ix >= 0 && ix < IW;
              table[static_cast<size_t>(kh * KW + kw) * 4 + p] =
                  inside ? in + (static_cast<size_t>(iy) * IW + ix) * C : padding.data();
            }
        T* outputs[4];
        for (int p = 0; p < 4; ++p)
          outputs[p] = oys[p] < OH && oxs[p] < OW
                           ? out + (static_cast<size_t>(oys[p]) * OW + oxs[p]) * C
                           : discard.data();
        kernel(weights, bias, table.data(), static_cast<unsigned long>(2) * sw * C, outputs,
               static_cast<unsigned long>(2) * C, H, taps, C);
        t += 2 * H;
      }
    }
  });
}

// --- Direct paths ---

void execute_f32(DepthwiseConvolution2DNode* node, const Geometry& g, int pad_top, int pad_left,
                 BackendType type) {
  ML_CHECK(type == kBackendCPU || type == kBackendTBB);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  const float* w = node->weight()->data<float>();
  const float* bias = node->has_bias() ? node->bias()->data<float>() : nullptr;
  ML_CHECK(!node->has_bias() || bias != nullptr);
  for_each_batch_item(g.N, [&](int n) {
    // Each row writes only its own stretch of the output, which doubles as the accumulator; the
    // activation follows once the item's rows are done.
    for_each_batch_item(g.OH, [&](int oy) {
      float* row = output->data<float>() + (static_cast<size_t>(n) * g.OH + oy) * g.OW * g.C;
      for (int ox = 0; ox < g.OW; ++ox)
        for (int c = 0; c < g.C; ++c) row[static_cast<size_t>(ox) * g.C + c] = bias ? bias[c] : 0.0f;
      for (int ox = 0; ox < g.OW; ++ox) {
        float* out = row + static_cast<size_t>(ox) * g.C;
        for (int kh = 0; kh < g.KH; ++kh)
          for (int kw = 0; kw < g.KW; ++kw) {
            const int iy = oy * g.sh + kh * g.dh - pad_top;
            const int ix = ox * g.sw + kw * g.dw - pad_left;
            if (iy < 0 || iy >= g.IH || ix < 0 || ix >= g.IW) continue;
            const float* in =
                input->data<float>() + ((static_cast<size_t>(n) * g.IH + iy) * g.IW + ix) * g.C;
            const float* tap = w + static_cast<size_t>(kh * g.KW + kw) * g.C;
            for (int c = 0; c < g.C; ++c) out[c] = std::fma(tap[c], in[c], out[c]);
          }
      }
    });
    Tensor view;
    output->batch_view(&view, n);
    if (type == kBackendCPU)
      apply_activation_in_place(&view, node->activation(), nullptr);
    else
      ml::tbb::activation_in_place(&view, node->activation());
  });
}

// Softmax over int8 goes through float scratch of the view's shape.
void int8_softmax_in_place(Tensor* view) {
  const ActivationExtraInfo scratch(view, view);
  apply_activation_in_place(view, kActivationSoftmax, &scratch);
}

// The direct path's int8 steps and their namespace.
struct DirectSteps {
  decltype(&twin::depthwise_direct_accumulate_i8) accumulate;
  decltype(&twin::depthwise_direct_requantize_i8) requantize;
  const char* name;
};

DirectSteps choose_direct_steps() {
#if defined(__x86_64__)
  // No processor test is needed: AVX2 is the level the x86-64 build already assumes.
  return {avx2::depthwise_direct_accumulate_i8, avx2::depthwise_direct_requantize_i8, "avx2"};
#else
  return {twin::depthwise_direct_accumulate_i8, twin::depthwise_direct_requantize_i8, "twin"};
#endif
}

// Works a row at a time in two passes: every pixel is summed into int32 accumulators, then the
// whole row is requantised into the output. One row of accumulators per batch item is therefore
// enough, and separate tensors keep parallel items apart.
void execute_i8(DepthwiseConvolution2DNode* node, const Geometry& g, int pad_top, int pad_left,
                const Int8Parameters& p) {
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  const int8_t* w = node->weight()->data<int8_t>();
  // Preparation sized the accumulators for the shapes of that moment; a larger batch or row since
  // then fails here, before any output is written.
  ML_CHECK(static_cast<int>(node->accumulator_handles().size()) >= g.N);
  for (int n = 0; n < g.N; ++n)
    ML_CHECK(node->graph()->tensor(node->accumulator_handles()[n])->elements() >= g.OW * g.OC);
  const int taps = g.KH * g.KW;
  const DirectSteps steps = choose_direct_steps();
  for_each_batch_item(g.N, [&](int n) {
    std::vector<const int8_t*> table(static_cast<size_t>(taps) * g.OW);
    std::vector<int8_t> padding(static_cast<size_t>(g.OC), static_cast<int8_t>(p.z_in));
    int32_t* acc = node->graph()->tensor(node->accumulator_handles()[n])->data<int32_t>();
    const int8_t* in = input->data<int8_t>() + static_cast<size_t>(n) * g.IH * g.IW * g.C;
    for (int oy = 0; oy < g.OH; ++oy) {
      for (int ox = 0; ox < g.OW; ++ox)
        for (int kh = 0; kh < g.KH; ++kh)
          for (int kw = 0; kw < g.KW; ++kw) {
            const int iy = oy * g.sh + kh * g.dh - pad_top;
            const int ix = ox * g.sw + kw * g.dw - pad_left;
            const bool inside = iy >= 0 && iy < g.IH && ix >= 0 && ix < g.IW;
            table[static_cast<size_t>(ox) * taps + kh * g.KW + kw] =
                inside ? in + (static_cast<size_t>(iy) * g.IW + ix) * g.C : padding.data();
          }
      // The accumulate step adds to what it finds, so the previous row's sums must be cleared
      // first.
      std::fill(acc, acc + static_cast<size_t>(g.OW) * g.OC, 0);
      for (int ox = 0; ox < g.OW; ++ox)
        steps.accumulate(table.data() + static_cast<size_t>(ox) * taps, w,
                         p.weight_zero_points.data(), p.z_in, acc + static_cast<size_t>(ox) * g.OC,
                         taps, g.C);
      int8_t* out = output->data<int8_t>() + (static_cast<size_t>(n) * g.OH + oy) * g.OW * g.OC;
      steps.requantize(acc, out, g.OW, g.OC, p.bias, p.multipliers.data(), p.shifts.data(),
                       p.z_out, p.act_min, p.act_max);
    }
    // Needs the item's finished rows. depthwise_int8_clamp gives softmax the full int8 range, so
    // no tighter clamp has cut the values before this.
    if (node->activation() == kActivationSoftmax) {
      Tensor view;
      output->batch_view(&view, n);
      int8_softmax_in_place(&view);
    }
  });
}

void execute_f32_tiled(DepthwiseConvolution2DNode* node, int pad_top, int pad_left) {
  const auto [lo, hi] = float_clamp(node->activation());
  // C++17 does not let a lambda capture structured bindings by name, hence the init captures.
  const DepthwiseKernel<float> kernel =
      [lo = lo, hi = hi](const float* f, const float* b, const float** in, unsigned long ia,
                         float** out, unsigned long oa, int count, int taps, int channels) {
        depthwise_kernel_f32(lo, hi, f, b, in, ia, out, oa, count, taps, channels);
      };
  const float* bias = node->has_bias() ? node->bias()->data<float>() : nullptr;
  ML_CHECK(!node->has_bias() || bias != nullptr);
  execute_kernel<float>(kernel, node, pad_top, pad_left, 0, bias);
}

void execute_i8_tiled(DepthwiseConvolution2DNode* node, int pad_top, int pad_left,
                      const Int8Parameters& p) {
  auto state = std::make_shared<DepthwiseInt8State>();
  state->multipliers = p.multipliers;
  // The tiled state keeps right shifts with the sign turned, unlike the direct steps: a right
  // shift of 3 is stored as −3.
  for (int s : p.shifts) state->negated_shifts.push_back(-s);
  state->weight_zero_points = p.weight_zero_points;
  state->z_in = p.z_in;
  state->z_out = p.z_out;
  state->act_min = p.act_min;
  state->act_max = p.act_max;
  const DepthwiseKernel<signed char> kernel =
      [state](const signed char* f, const int32_t* b, const signed char** in, unsigned long ia,
              signed char** out, unsigned long oa, int count, int taps, int channels) {
        depthwise_kernel_i8(*state, f, b, in, ia, out, oa, count, taps, channels);
      };
  execute_kernel<signed char>(kernel, node, pad_top, pad_left, static_cast<char>(p.z_in),
                              p.bias);
}

}  // namespace

int32_t depthwise_requantize_direct(int32_t acc, int32_t bias, int32_t m, int32_t s) {
  // A 32-bit value shifted by 31 or more is 0 or −1 either way.
  s = std::clamp(s, 0, 31);
  int32_t v = wrapping_add(rounding_high_mul(acc, m), bias);
  // The 64-bit 1 lets s = 31 give the mask 2^31 − 1 without overflow. With s = 0 the mask is 0 and
  // v comes back unchanged.
  const int32_t mask = static_cast<int32_t>((int64_t{1} << s) - 1);
  // The extra 1 for negative v sends halves away from zero. With m = 2^30, bias 0 and s = 1, acc =
  // 10 gives v = 5 and threshold 0; the remainder 1 exceeds it, so 2 becomes 3. For acc = −10, v =
  // −5 and the threshold is 1; the remainder 1 does not exceed it, so −5 >> 1 = −3 stands.
  const int32_t threshold = (mask >> 1) + (v < 0 ? 1 : 0);
  const int32_t shifted = v >> s;
  return (v & mask) > threshold ? shifted + 1 : shifted;
}

// Real 0 is stored as z_out, so both relu ranges start there. With scale 0.05 and z_out = −128,
// relu6 spans 6 / 0.05 = 120 steps, giving [−128, −8]; with scale 0.02 its top would be 172 and is
// cut to 127.
std::pair<int32_t, int32_t> depthwise_int8_clamp(int activation, float scale, int32_t z_out) {
  if (activation == kActivationRelu) return {z_out, 127};
  if (activation == kActivationRelu6) {
    const int32_t top = static_cast<int32_t>(std::round(6.0f / scale)) + z_out;
    return {z_out, std::min(top, 127)};
  }
  return {-128, 127};
}

// Enters the tiled path without check_geometry, so it relies on the caller for a checked node.
void depthwise_execute_f32_neon_generic(Node* node, int pad_top, int pad_left) {
  execute_f32_tiled(node_as<DepthwiseConvolution2DNode>(node), pad_top, pad_left);
}

void depthwise_execute_i8_neon_generic(Node* node, int pad_top, int pad_left,
                                       const std::vector<int>& multipliers,
                                       const std::vector<int>& shifts) {
  auto* dw = node_as<DepthwiseConvolution2DNode>(node);
  const Geometry g = check_geometry(dw, true);
  // The effective bias written here comes from the node's own scales; the lists passed in replace
  // only what is applied to the accumulators.
  Int8Parameters p = int8_parameters(dw, g);
  ML_CHECK(multipliers.size() == static_cast<size_t>(g.C) && shifts.size() == multipliers.size());
  p.multipliers = multipliers;
  p.shifts = shifts;
  execute_i8_tiled(dw, pad_top, pad_left, p);
}

void prepare_depthwise_convolution_2d(Node* node) {
  auto* dw = node_as<DepthwiseConvolution2DNode>(node);
  const Tensor* input = dw->input(0);
  const Tensor* output = dw->output(0);
  ML_CHECK(output->shape().size() == 4);
  ML_CHECK(!input->shape().empty());
  Graph* graph = dw->graph();
  // One output row per batch item is what execute_i8 sums into; the float paths do not use these
  // tensors.
  const int row = output->shape()[2] * output->shape()[3];
  std::vector<int> accumulators;
  for (int n = 0; n < input->shape()[0]; ++n)
    accumulators.push_back(
        graph->add_tensor(std::make_unique<Tensor>(std::vector<int>{row}, true, kTensorI32)));
  dw->set_accumulator_handles(std::move(accumulators));
  if (input->type() == kTensorI8) {
    // int32 whatever the placeholder's type: it holds requantised bias terms.
    const int channels = output->shape()[3];
    dw->set_requantized_bias_handle(
        graph->add_tensor(std::make_unique<Tensor>(std::vector<int>{channels}, true, kTensorI32)));
  }
}

void execute_depthwise_convolution_2d(Node* node, BackendType type) {
  auto* dw = node_as<DepthwiseConvolution2DNode>(node);
  const Tensor* input = dw->input(0);
  const Tensor* output = dw->output(0);
  ML_CHECK(input->type() == output->type());
  if (input->type() == kTensorF32) {
    const Geometry g = check_geometry(dw, false);
    int top = 0, left = 0;
    paddings(dw, g, &top, &left);
    // Without dilation float takes the tiled path whatever `type` says. Softmax is more than a
    // clamp, so it follows as a separate step over the whole output.
    if (g.dh == 1 && g.dw == 1) {
      execute_f32_tiled(dw, top, left);
      if (dw->activation() == kActivationSoftmax)
        apply_activation_in_place(dw->output(0), kActivationSoftmax, nullptr);
    } else {
      execute_f32(dw, g, top, left, type);
    }
    return;
  }
  if (input->type() == kTensorI8) {
    const Geometry g = check_geometry(dw, true);
    int top = 0, left = 0;
    paddings(dw, g, &top, &left);
    const Int8Parameters p = int8_parameters(dw, g);
    // The int8 kernel leaves channels beyond the last full block of 16 uncomputed and the tiled
    // path has no softmax step, so 32 channels can take the tiles while 24 go direct. The route
    // also decides how halves round in the final shift: −2.5 becomes −3 in the direct path and −2
    // in the tiled one.
    if (g.dh == 1 && g.dw == 1 && g.OC % 16 == 0 && dw->activation() != kActivationSoftmax)
      execute_i8_tiled(dw, top, left, p);
    else
      execute_i8(dw, g, top, left, p);
    return;
  }
  ML_CHECK(false);
}

}  // namespace ml::cpu
