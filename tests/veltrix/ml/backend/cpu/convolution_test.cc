// The convolution family through the CPU back end: 2-D convolution,
// depthwise and transposed convolution, each checked against a naive
// NHWC loop written here, int8 against dequantise → float → quantise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/cpu_features.h"
#include "operator_test_util.h"
#include "veltrix/ml/backend/cpu/convolution_2d.h"
#include "veltrix/ml/backend/cpu/depthwise_convolution_2d.h"
#include "veltrix/ml/backend/cpu/depthwise_kernels.h"
#include "veltrix/ml/backend/cpu/transpose_convolution_2d.h"
#include "veltrix/ml/node/weighted_nodes.h"

namespace {

using ml_test::expect_check;
using ml_test::quant;

// Geometry of one case. Strides and dilations are (height, width).
struct Shape {
  // The case tables fill these by position, so their order is part of the contract: heights come
  // before widths, for the filter as well as the stride. The row {1, 9, 6, 2, 3, 2, 3, 2, 1, ...}
  // is one 9×6 input of 2 channels, a 3×2 filter, 3 output channels, and a stride of 2 down and 1
  // across.
  int N, H, W, C, KH, KW, OC, sh, sw;
  ml::Padding padding;
  bool bias;
  ml::ActivationFunction activation;
  // These sit last and default to 1 so that table rows without dilation can stop at the
  // activation.
  int dh = 1, dw = 1;
};

// SAME rounds in / s up and ignores the kernel: 7 at stride 2 gives 4. VALID counts the windows
// that fit whole: 7 with kernel 3 and stride 3 gives (7 - 3) / 3 + 1 = 2. VALID expects in >=
// effective, because the division truncates toward zero and would turn a small negative difference
// into one output.
int out_size(int in, int k, int s, int d, ml::Padding padding) {
  const int effective = d * (k - 1) + 1;
  return padding == ml::kPaddingSame ? (in + s - 1) / s : (in - effective) / s + 1;
}

// Padding before the first element under SAME. The last window starts at the last multiple of s
// inside the input, so the total is what the kernel reaches beyond it. For kernel 3 and stride 2,
// size 7 gives 3 - 1 = 2, one on each side, while size 8 gives 3 - 2 = 1, which halves to 0 here
// and falls after the input. The max covers kernels shorter than the stride.
int lead_pad(int in, int k, int s, int d) {
  const int effective = d * (k - 1) + 1;
  const int total = std::max(effective - (in % s == 0 ? s : in % s), 0);
  return total / 2;
}

// An activation other than the two Relus passes through unchanged, softmax included, so
// reference() cannot serve as the expected result for a softmax layer.
float activate(float v, ml::ActivationFunction a) {
  if (a == ml::kActivationRelu) return std::max(v, 0.0f);
  if (a == ml::kActivationRelu6) return std::min(std::max(v, 0.0f), 6.0f);
  return v;
}

// Naive NHWC convolution; `depthwise` uses filter [KH, KW, C] and OC = C,
// otherwise [KH, KW, C, OC].
std::vector<float> reference(const Shape& s, const std::vector<float>& in,
                             const std::vector<float>& w, const std::vector<float>& b,
                             bool depthwise) {
  // The dilations of the case count here, whereas build_conv sizes its output with dilation 1.
  // Shapes given to build_conv must therefore leave dh and dw at 1, or the two sizes disagree.
  const int OH = out_size(s.H, s.KH, s.sh, s.dh, s.padding);
  const int OW = out_size(s.W, s.KW, s.sw, s.dw, s.padding);
  const int pt = s.padding == ml::kPaddingSame ? lead_pad(s.H, s.KH, s.sh, s.dh) : 0;
  const int pl = s.padding == ml::kPaddingSame ? lead_pad(s.W, s.KW, s.sw, s.dw) : 0;
  std::vector<float> out(static_cast<size_t>(s.N) * OH * OW * s.OC);
  for (int n = 0; n < s.N; ++n)
    for (int oy = 0; oy < OH; ++oy)
      for (int ox = 0; ox < OW; ++ox)
        for (int oc = 0; oc < s.OC; ++oc) {
          // The sum runs in double so that the rounding of the reference stays far below the
          // tolerance of expect_near_all. The bias vector is read only when the case has a bias,
          // so its contents do not matter otherwise.
          double acc = s.bias ? b[oc] : 0.0;
          for (int kh = 0; kh < s.KH; ++kh)
            for (int kw = 0; kw < s.KW; ++kw) {
              // Maps an output position and a filter tap back to an input position. For H = 7,
              // kernel 3, stride 2 and pt = 1, the first tap of row 0 lands on -1 and the last tap
              // of row 3 on 6 + 2 - 1 = 7. Both are outside and are skipped below, which equals
              // padding with zeros.
              const int iy = oy * s.sh + kh * s.dh - pt, ix = ox * s.sw + kw * s.dw - pl;
              if (iy < 0 || iy >= s.H || ix < 0 || ix >= s.W) continue;
              const float* pixel = &in[((static_cast<size_t>(n) * s.H + iy) * s.W + ix) * s.C];
              if (depthwise) {
                // Output channel oc reads input channel oc alone, which is why OC must equal C in
                // depthwise cases.
                acc += double{w[(kh * s.KW + kw) * s.C + oc]} * pixel[oc];
              } else {
                // Each output channel sums over the whole input pixel. The output channel is the
                // fastest-moving filter index, and the int8 tests rely on that when they pick a
                // weight's scale by i % OC.
                for (int c = 0; c < s.C; ++c)
                  acc += double{w[((kh * s.KW + kw) * s.C + c) * s.OC + oc]} * pixel[c];
              }
            }
          // The sum is narrowed to float once, after the last tap, and only then activated.
          // Clamping earlier would cut partial sums that later taps could bring back into range.
          out[((static_cast<size_t>(n) * OH + oy) * OW + ox) * s.OC + oc] =
              activate(static_cast<float>(acc), s.activation);
        }
  return out;
}

// Each call advances the caller's generator, so the data of a case depends on the cases drawn
// before it. Adding or reordering table rows changes the numbers of the later ones, though a given
// table always repeats.
std::vector<float> random_floats(size_t count, std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

void expect_near_all(const std::vector<float>& got, const std::vector<float>& want) {
  // The fatal assertion leaves this helper before the loop could index past the shorter vector. It
  // does not end the calling test, which goes on to its next case.
  ASSERT_EQ(got.size(), want.size());
  // The tolerance is absolute near zero and relative for large values: an expected 0 allows 1e-4,
  // an expected 9 allows 1e-3.
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::fabs(want[i]))) << "at " << i;
}

// ---- 2-D convolution ----

struct ConvCase {
  ml_test::OperatorNetwork f;
  ml::Convolution2DNode* node = nullptr;
  // The handles stay at -1 until build_conv has registered the tensors.
  int input = -1, output = -1;
};

// Registers the tensors and the node but neither prepares nor executes, so that tests can call
// those steps themselves. Tests that look only at shapes or refusals pass empty vectors for the
// data.
void build_conv(ConvCase& k, const Shape& s, const std::vector<float>& in,
                const std::vector<float>& w, const std::vector<float>& b) {
  const int OH = out_size(s.H, s.KH, s.sh, 1, s.padding);
  const int OW = out_size(s.W, s.KW, s.sw, 1, s.padding);
  k.input = k.f.add_f32({s.N, s.H, s.W, s.C}, in);
  k.output = k.f.add_f32({s.N, OH, OW, s.OC});
  const int weight = k.f.add_f32({s.KH, s.KW, s.C, s.OC}, w);
  const int bias = k.f.add_f32({s.OC}, b);
  // The convolution node takes its stride as width, then height, the reverse of Shape and of the
  // depthwise node. The table rows with strides 2,1 and 1,3 would fail if the two were swapped
  // here.
  k.node = k.f.make<ml::Convolution2DNode>(
      {k.input}, {k.output}, std::vector<int>{s.KH, s.KW, s.C, s.OC},
      std::vector<int>{s.sw, s.sh}, s.padding, s.activation, s.bias ? 1 : 0);
  k.node->set_weight_handle(weight);
  // The handle is set even when the case has no bias. The trailing 0 in the constructor must then
  // keep it out of the result, since reference() adds none and the random values would show up as
  // an error.
  k.node->set_bias_handle(bias);
}

// Shared by the float test for both back ends. Unequal heights and widths, the 3×2 and 5×3 filters
// and the unequal strides expose swapped axes, and the batches of 2 and 3 expose wrong offsets
// between items.
const Shape kConvShapes[] = {
    {1, 5, 5, 3, 3, 3, 4, 1, 1, ml::kPaddingSame, true, ml::kActivationLinear},
    {2, 7, 7, 2, 3, 3, 5, 2, 2, ml::kPaddingSame, true, ml::kActivationRelu},
    {3, 8, 8, 3, 3, 3, 2, 2, 2, ml::kPaddingSame, false, ml::kActivationRelu6},
    {1, 6, 9, 4, 1, 1, 8, 1, 1, ml::kPaddingValid, true, ml::kActivationLinear},
    {1, 9, 6, 2, 3, 2, 3, 2, 1, ml::kPaddingSame, true, ml::kActivationLinear},
    {1, 10, 7, 3, 5, 3, 4, 1, 3, ml::kPaddingValid, false, ml::kActivationRelu},
    {2, 16, 16, 8, 3, 3, 16, 1, 1, ml::kPaddingSame, true, ml::kActivationRelu},
};

TEST(Convolution2D, FloatMatchesNaiveConvolution) {
  std::mt19937 rng(7);
  // The generator runs on from one back end to the next, so the second pass sees different
  // numbers. Each back end is held to the naive loop and not to the other's output.
  for (ml::BackendType type : {ml::kBackendCPU, ml::kBackendTBB})
    for (const Shape& s : kConvShapes) {
      // The assertions that can fail sit in expect_near_all, which knows only an element index, so
      // the trace has to name the case.
      SCOPED_TRACE(testing::Message() << "H " << s.H << " W " << s.W << " K " << s.KH << "x"
                                      << s.KW << " stride " << s.sh << "," << s.sw << " type "
                                      << type);
      const auto in = random_floats(static_cast<size_t>(s.N) * s.H * s.W * s.C, rng);
      const auto w = random_floats(static_cast<size_t>(s.KH) * s.KW * s.C * s.OC, rng);
      const auto b = random_floats(s.OC, rng);
      ConvCase k;
      build_conv(k, s, in, w, b);
      // Preparation must come first because it creates the scratch tensors, the padded inputs and
      // the patches, on which the execution works. Calling the two steps directly also lets the
      // test choose the back end.
      ml::cpu::prepare_convolution_2d(k.node);
      ml::cpu::execute_convolution_2d(k.node, type);
      expect_near_all(k.f.values<float>(k.output), reference(s, in, w, b, false));
    }
}

TEST(Convolution2D, ScratchTensorsFollowTheSamePadding) {
  // 7×7, 3×3, stride 2: one row and column each side; 8×8: none before,
  // one after.
  for (const auto& [size, padded] : {std::pair{7, 9}, std::pair{8, 9}}) {
    ConvCase k;
    const Shape s{2, size, size, 3, 3, 3, 2, 2, 2, ml::kPaddingSame, true, ml::kActivationLinear};
    build_conv(k, s, {}, {}, {});
    ml::cpu::prepare_convolution_2d(k.node);
    // There is one scratch tensor of each kind per batch item, and the batch is 2. The fatal size
    // checks also guard the indexing that follows.
    ASSERT_EQ(k.node->padded_input_handles().size(), 2u);
    ASSERT_EQ(k.node->im2col_handles().size(), 2u);
    EXPECT_EQ(k.f.tensor(k.node->padded_input_handles()[1])->shape(),
              (std::vector<int>{padded, padded, 3}));
    // One row per output position and one column per patch value. Both input sizes give a 4×4
    // output, hence 16 rows, and a patch holds 3 · 3 · 3 = 27 values.
    EXPECT_EQ(k.f.tensor(k.node->im2col_handles()[0])->shape(),
              (std::vector<int>{16, 27}));
  }
}

TEST(Convolution2D, RefusesBadShapesAndDilation) {
  const Shape s{1, 4, 4, 3, 3, 3, 2, 1, 1, ml::kPaddingSame, true, ml::kActivationLinear};
  {
    ConvCase k;
    build_conv(k, s, {}, {}, {});
    // This node replaces the one from build_conv on the same tensors. The first 1 after the
    // activation is the bias flag, and the 2 behind it is the width dilation that the expected
    // condition rejects.
    k.node = k.f.make<ml::Convolution2DNode>({k.input}, {k.output}, std::vector<int>{3, 3, 3, 2},
                                             std::vector<int>{1, 1}, ml::kPaddingSame,
                                             ml::kActivationLinear, 1, 2, 1);
    k.node->set_weight_handle(k.f.add_f32({3, 3, 3, 2}));
    expect_check([&] { ml::cpu::prepare_convolution_2d(k.node); },
                 "backend/cpu/convolution_2d.cc", "node->dilation_w() == 1");
  }
  {
    ConvCase k;
    build_conv(k, s, {}, {}, {});
    // Only the tensor is wrong: the shape given to the constructor still says 3 input channels.
    // The refusal therefore depends on comparing the weight tensor itself with the input.
    k.node->set_weight_handle(k.f.add_f32({3, 3, 4, 2}));
    expect_check([&] { ml::cpu::prepare_convolution_2d(k.node); },
                 "backend/cpu/convolution_2d.cc",
                 "weight_shape[weight_shape.size() - 2] == input_tensor_shape.back()");
  }
  {
    ConvCase k;
    build_conv(k, s, {}, {}, {});
    // Preparation has to succeed here, so that the refusal can only come from executing with a
    // back end this code does not handle.
    ml::cpu::prepare_convolution_2d(k.node);
    expect_check([&] { ml::cpu::execute_convolution_2d(k.node, ml::kBackendGPU); },
                 "backend/cpu/convolution_2d.cc", "false");
  }
}

// Int8 values of a random float tensor quantised with (scale, zero point).
std::vector<int8_t> quantize(const std::vector<float>& v, float scale, int z) {
  // q = round(v / scale) + z, with halves rounded away from zero. At scale 0.02 and zero point 3,
  // 1.0 becomes 53 and -1.0 becomes -47. The clamp works on long, before the narrowing, so values
  // out of range saturate and do not wrap.
  std::vector<int8_t> q(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    q[i] = static_cast<int8_t>(std::clamp<long>(std::lround(v[i] / scale) + z, -128, 127));
  return q;
}

// Gives the exact real values that the int8 layer sees. Feeding these to the reference, and not
// the random floats they came from, keeps the rounding of the input out of the comparison.
std::vector<float> dequantize(const std::vector<int8_t>& q, float scale, int z) {
  std::vector<float> v(q.size());
  for (size_t i = 0; i < q.size(); ++i) v[i] = scale * (q[i] - z);
  return v;
}

// One step is allowed because the layer rounds in fixed point while quantize() rounds a float, and
// the two may part near a half. The int8 operands are promoted to int, so even 127 - (-128) does
// not wrap.
void expect_within_one(const std::vector<int8_t>& got, const std::vector<int8_t>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_LE(std::abs(got[i] - want[i]), 1) << "at " << i;
}

TEST(Convolution2D, Int8WithinOneStepOfTheFloatResult) {
  std::mt19937 rng(11);
  const Shape shapes[] = {
      {1, 6, 6, 3, 3, 3, 4, 1, 1, ml::kPaddingSame, true, ml::kActivationLinear},
      {2, 7, 7, 8, 3, 3, 16, 2, 2, ml::kPaddingSame, true, ml::kActivationRelu},
      {1, 5, 5, 2, 1, 1, 3, 1, 1, ml::kPaddingValid, false, ml::kActivationLinear},
  };
  for (const Shape& s : shapes) {
    const float si = 0.02f, so = 0.05f;
    const int zi = 3, zo = -5;
    std::vector<float> ws(s.OC);
    // Every output channel gets its own scale, so that using a neighbour's scale changes the
    // result. With four channels they run from 0.004 to 0.007.
    for (int c = 0; c < s.OC; ++c) ws[c] = 0.004f + 0.001f * c;
    const auto in = quantize(random_floats(static_cast<size_t>(s.N) * s.H * s.W * s.C, rng), si, zi);
    auto wf = random_floats(static_cast<size_t>(s.KH) * s.KW * s.C * s.OC, rng);
    std::vector<int8_t> w(wf.size());
    // The random value is only a source of integers between -100 and 100, which fit int8 without
    // clamping. The real weight is this integer times the scale of its channel, not wf[i].
    for (size_t i = 0; i < wf.size(); ++i)
      w[i] = static_cast<int8_t>(std::lround(wf[i] * 100));
    std::vector<int32_t> b(s.OC);
    // The remainder is converted to a signed type before 1000 is taken off; in unsigned arithmetic
    // the lower half would wrap. The range is -1000 to 1000.
    for (int c = 0; c < s.OC; ++c) b[c] = static_cast<int32_t>(rng() % 2001) - 1000;

    ml_test::OperatorNetwork f;
    const int OH = out_size(s.H, s.KH, s.sh, 1, s.padding);
    const int OW = out_size(s.W, s.KW, s.sw, 1, s.padding);
    const int input = f.add_i8({s.N, s.H, s.W, s.C}, in, quant(si, zi));
    const int output = f.add_i8({s.N, OH, OW, s.OC}, {}, quant(so, zo));
    ml::QuantizationParameters qw;
    qw.scale = ws;
    qw.zero_point.assign(s.OC, 0);
    // Dimension 3 of [KH, KW, C, OC] is the output channel, the axis along which the scales vary.
    qw.quantized_dimension = 3;
    const int weight = f.add_i8({s.KH, s.KW, s.C, s.OC}, w, qw);
    ml::QuantizationParameters qb;
    for (int c = 0; c < s.OC; ++c) qb.scale.push_back(si * ws[c]);
    qb.zero_point.assign(s.OC, 0);
    const int bias = f.add_i32({s.OC}, b);
    f.tensor(bias);  // quantisation of the bias is read for its zero points only
    auto* node = f.make<ml::Convolution2DNode>({input}, {output},
                                               std::vector<int>{s.KH, s.KW, s.C, s.OC},
                                               std::vector<int>{s.sw, s.sh}, s.padding,
                                               s.activation, s.bias ? 1 : 0);
    node->set_weight_handle(weight);
    node->set_bias_handle(bias);
    f.run(node);

    // The float model of the same numbers.
    std::vector<float> wq(w.size());
    for (size_t i = 0; i < w.size(); ++i) wq[i] = w[i] * ws[i % s.OC];
    std::vector<float> bq(s.OC);
    // A bias count is worth input scale times weight scale, the unit of the int32 sum it is added
    // to. A count of 500 in channel 0 is 500 · 0.02 · 0.004 = 0.04.
    for (int c = 0; c < s.OC; ++c) bq[c] = b[c] * si * ws[c];
    // The activation is applied to the real value before quantising, so for Relu the smallest
    // expected output is the output zero point, -5.
    const auto want = quantize(reference(s, dequantize(in, si, zi), wq, bq, false), so, zo);
    expect_within_one(f.values<int8_t>(output), want);
  }
}

TEST(Convolution2D, Int8PaddingReadsTheInputZeroPoint) {
  // An input equal to its zero point everywhere is zero: with SAME padding
  // filled by the zero point the output is the bias alone, here 0 → z_out.
  ml_test::OperatorNetwork f;
  // Padding with a literal 0 would be far off. At a corner five taps fall on padding, each would
  // add (0 - 17) · 50 = -850, and the sum of -4250 at scale 0.001 is -4.25, more than 42 output
  // steps below the expected value.
  const int input = f.add_i8({1, 3, 3, 1}, std::vector<int8_t>(9, 17), quant(0.1f, 17));
  const int output = f.add_i8({1, 3, 3, 1}, {}, quant(0.1f, -4));
  const int weight = f.add_i8({3, 3, 1, 1}, std::vector<int8_t>(9, 50), quant(0.01f, 0));
  auto* node = f.make<ml::Convolution2DNode>({input}, {output}, std::vector<int>{3, 3, 1, 1},
                                             std::vector<int>{1, 1}, ml::kPaddingSame,
                                             ml::kActivationLinear, 0);
  // No bias handle is set at all here, so the int8 layer must also run without one.
  node->set_weight_handle(weight);
  f.run(node);
  EXPECT_EQ(f.values<int8_t>(output), std::vector<int8_t>(9, -4));
}

// ---- Depthwise ----

struct DepthwiseCase {
  ml_test::OperatorNetwork f;
  ml::DepthwiseConvolution2DNode* node = nullptr;
  int input = -1, output = -1, weight = -1, bias = -1;
};

void build_depthwise(DepthwiseCase& k, const Shape& s, const std::vector<float>& in,
                     const std::vector<float>& w, const std::vector<float>& b) {
  // Unlike build_conv this passes the dilations on, so the declared output matches what
  // reference() computes for dilated cases.
  const int OH = out_size(s.H, s.KH, s.sh, s.dh, s.padding);
  const int OW = out_size(s.W, s.KW, s.sw, s.dw, s.padding);
  k.input = k.f.add_f32({s.N, s.H, s.W, s.C}, in);
  k.output = k.f.add_f32({s.N, OH, OW, s.OC});
  // The leading 1 does not change the element order, so the same vector serves the node and the
  // [KH, KW, C] filter of reference().
  k.weight = k.f.add_f32({1, s.KH, s.KW, s.C}, w);
  k.bias = k.f.add_f32({s.C}, b);
  // Stride and dilation are both given as height, then width, the reverse of the convolution node.
  // The 1 after the padding is the depth multiplier, giving one output channel per input channel.
  k.node = k.f.make<ml::DepthwiseConvolution2DNode>(
      {k.input}, {k.output}, std::vector<int>{1, s.KH, s.KW, s.C}, std::vector<int>{s.sh, s.sw},
      s.padding, 1, std::vector<int>{s.dh, s.dw}, s.activation, s.bias ? 1 : 0);
  k.node->set_weight_handle(k.weight);
  // Unlike build_conv, a case without bias leaves the handle unset, so the layer has to cope with
  // a missing bias tensor.
  if (s.bias) k.node->set_bias_handle(k.bias);
}

TEST(DepthwiseConvolution2D, FloatMatchesNaiveConvolution) {
  std::mt19937 rng(3);
  const Shape shapes[] = {
      // Tiled path: odd and even outputs, SAME splits for 8 and 7, unequal
      // strides, interior sweeps on the larger inputs.
      {1, 8, 8, 5, 3, 3, 5, 2, 2, ml::kPaddingSame, true, ml::kActivationLinear},
      {1, 7, 7, 5, 3, 3, 5, 2, 2, ml::kPaddingSame, true, ml::kActivationRelu},
      {2, 9, 11, 6, 3, 3, 6, 1, 2, ml::kPaddingSame, false, ml::kActivationRelu6},
      {1, 5, 5, 3, 3, 3, 3, 1, 1, ml::kPaddingValid, true, ml::kActivationLinear},
      {3, 32, 32, 8, 3, 3, 8, 1, 1, ml::kPaddingSame, true, ml::kActivationRelu},
      {1, 33, 29, 4, 5, 5, 4, 2, 2, ml::kPaddingSame, true, ml::kActivationLinear},
      {1, 1, 1, 3, 3, 3, 3, 1, 1, ml::kPaddingSame, true, ml::kActivationLinear},
      // Direct path (dilation).
      {1, 10, 10, 4, 3, 3, 4, 1, 1, ml::kPaddingSame, true, ml::kActivationRelu, 2, 2},
      {2, 12, 9, 3, 3, 3, 3, 2, 1, ml::kPaddingValid, false, ml::kActivationLinear, 1, 2},
  };
  // Both back ends must handle the tiled and the direct shapes, so the whole table runs twice,
  // with fresh random data the second time.
  for (ml::BackendType type : {ml::kBackendCPU, ml::kBackendTBB})
    for (const Shape& s : shapes) {
      SCOPED_TRACE(testing::Message() << s.N << "x" << s.H << "x" << s.W << "x" << s.C
                                      << " K " << s.KH << " s " << s.sh << "," << s.sw << " d "
                                      << s.dh << "," << s.dw);
      const auto in = random_floats(static_cast<size_t>(s.N) * s.H * s.W * s.C, rng);
      const auto w = random_floats(static_cast<size_t>(s.KH) * s.KW * s.C, rng);
      const auto b = random_floats(s.C, rng);
      DepthwiseCase k;
      build_depthwise(k, s, in, w, b);
      ml::cpu::prepare_depthwise_convolution_2d(k.node);
      ml::cpu::execute_depthwise_convolution_2d(k.node, type);
      expect_near_all(k.f.values<float>(k.output), reference(s, in, w, b, true));
    }
}

TEST(DepthwiseConvolution2D, TiledReluEqualsDirectPathWithReluAfterwards) {
  // Dilation 1 on the tiled path against the same layer spelled with a
  // dilation that reaches no further (kernel 1 wide in that axis).
  std::mt19937 rng(5);
  // The filter is one column wide, so its reach across is dw · (1 - 1) + 1 = 1 for any dilation.
  // Setting dw to 2 below changes the path taken but neither the output size nor the inputs read.
  const Shape tiled{1, 9, 9, 4, 3, 1, 4, 1, 1, ml::kPaddingSame, true, ml::kActivationRelu};
  Shape direct = tiled;
  direct.dw = 2;
  const auto in = random_floats(9 * 9 * 4, rng);
  const auto w = random_floats(3 * 4, rng);
  const auto b = random_floats(4, rng);
  DepthwiseCase a, c;
  build_depthwise(a, tiled, in, w, b);
  build_depthwise(c, direct, in, w, b);
  a.f.run(a.node);
  c.f.run(c.node);
  // This is exact equality, without a tolerance, so the two paths must round every float the same
  // way. A change to the order of the additions in only one of them can break this test.
  EXPECT_EQ(a.f.values<float>(a.output), c.f.values<float>(c.output));
}

TEST(DepthwiseConvolution2D, RequantisationRoundingOfTheTwoPaths) {
  // v = −3 with shift 1: halves away from zero gives −2, halves upward −1.
  EXPECT_EQ(ml::cpu::depthwise_requantize_direct(0, -3, 1 << 30, 1), -2);
  EXPECT_EQ(ml::cpu::depthwise_requantize_tiled(0, -3, 1 << 30, 1), -1);
  // The multiplier 1 << 30 leaves the value as it is in these calls, so shift 1 simply halves it.
  // For +1.5 both rules give 2, and only negative ties tell the paths apart.
  EXPECT_EQ(ml::cpu::depthwise_requantize_direct(0, 3, 1 << 30, 1), 2);
  EXPECT_EQ(ml::cpu::depthwise_requantize_tiled(0, 3, 1 << 30, 1), 2);
  // Relu6 on scale 0.05, zero point −128: round(120) − 128 = −8.
  EXPECT_EQ(ml::cpu::depthwise_int8_clamp(ml::kActivationRelu6, 0.05f, -128),
            (std::pair<int32_t, int32_t>{-128, -8}));
  // Real zero is stored as the zero point, so Relu raises the lower bound to 4 and leaves the
  // upper one at the int8 limit.
  EXPECT_EQ(ml::cpu::depthwise_int8_clamp(ml::kActivationRelu, 0.05f, 4),
            (std::pair<int32_t, int32_t>{4, 127}));
  EXPECT_EQ(ml::cpu::depthwise_int8_clamp(ml::kActivationLinear, 0.05f, 4),
            (std::pair<int32_t, int32_t>{-128, 127}));
}

struct Int8Depthwise {
  ml_test::OperatorNetwork f;
  ml::DepthwiseConvolution2DNode* node = nullptr;
  int output = -1;
  // Holds what the float model predicts. It is usable only for activations that activate() knows.
  std::vector<int8_t> want;
};

// A random int8 layer over `s` with per-channel weight scales; `want` is
// the float result quantised.
void build_int8_depthwise(Int8Depthwise& k, const Shape& s, std::mt19937& rng) {
  // Random inputs in [-1, 1] become about 33 steps either side of the zero point, from -40 to 26,
  // so quantising the input saturates nothing.
  const float si = 0.03f, so = 0.04f;
  const int zi = -7, zo = 9;
  std::vector<float> ws(s.C);
  for (int c = 0; c < s.C; ++c) ws[c] = 0.005f + 0.0005f * c;
  const auto in = quantize(random_floats(static_cast<size_t>(s.N) * s.H * s.W * s.C, rng), si, zi);
  std::vector<int8_t> w(static_cast<size_t>(s.KH) * s.KW * s.C);
  // The remainder 0 to 254, less 127, gives -127 to 127, so -128 does not occur. The inner cast
  // keeps the subtraction signed.
  for (auto& v : w) v = static_cast<int8_t>(static_cast<int>(rng() % 255) - 127);
  std::vector<int32_t> b(s.C);
  for (auto& v : b) v = static_cast<int32_t>(rng() % 4001) - 2000;
  const int OH = out_size(s.H, s.KH, s.sh, s.dh, s.padding);
  const int OW = out_size(s.W, s.KW, s.sw, s.dw, s.padding);
  const int input = k.f.add_i8({s.N, s.H, s.W, s.C}, in, quant(si, zi));
  k.output = k.f.add_i8({s.N, OH, OW, s.C}, {}, quant(so, zo));
  ml::QuantizationParameters qw;
  qw.scale = ws;
  qw.zero_point.assign(s.C, 0);
  qw.quantized_dimension = 3;
  const int weight = k.f.add_i8({1, s.KH, s.KW, s.C}, w, qw);
  ml::QuantizationParameters qb;
  // A scale of 1 is not the unit in which these biases are modelled; bq below uses si * ws[c]. The
  // layer has to take the stored integers as plain counts of its int32 sum.
  qb.scale.assign(s.C, 1.0f);
  qb.zero_point.assign(s.C, 0);
  const int bias = k.f.add(ml::kTensorI32, {s.C}, b, qb);
  k.node = k.f.make<ml::DepthwiseConvolution2DNode>(
      {input}, {k.output}, std::vector<int>{1, s.KH, s.KW, s.C}, std::vector<int>{s.sh, s.sw},
      s.padding, 1, std::vector<int>{s.dh, s.dw}, s.activation, s.bias ? 1 : 0);
  k.node->set_weight_handle(weight);
  if (s.bias) k.node->set_bias_handle(bias);
  std::vector<float> wq(w.size());
  for (size_t i = 0; i < w.size(); ++i) wq[i] = w[i] * ws[i % s.C];
  std::vector<float> bq(s.C);
  // With b at its extreme of 2000, channel 0 is shifted by 2000 · 0.03 · 0.005 = 0.3, or 7.5
  // output steps, so a bias that is dropped or misscaled goes well past the tolerance of one.
  for (int c = 0; c < s.C; ++c) bq[c] = b[c] * si * ws[c];
  k.want = quantize(reference(s, dequantize(in, si, zi), wq, bq, true), so, zo);
}

TEST(DepthwiseConvolution2D, Int8WithinOneStepOnBothPaths) {
  std::mt19937 rng(9);
  const Shape shapes[] = {
      // Tiled (16 channels) and direct (24 channels, dilation).
      {1, 9, 9, 16, 3, 3, 16, 1, 1, ml::kPaddingSame, true, ml::kActivationLinear},
      {2, 16, 13, 32, 3, 3, 32, 2, 2, ml::kPaddingSame, true, ml::kActivationRelu6},
      {1, 9, 9, 24, 3, 3, 24, 1, 1, ml::kPaddingSame, true, ml::kActivationRelu},
      {1, 11, 11, 16, 3, 3, 16, 1, 1, ml::kPaddingValid, false, ml::kActivationLinear, 2, 2},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << "C " << s.C << " H " << s.H);
    Int8Depthwise k;
    build_int8_depthwise(k, s, rng);
    k.f.run(k.node);
    expect_within_one(k.f.values<int8_t>(k.output), k.want);
  }
}

TEST(DepthwiseConvolution2D, PathRoundingsDifferOnlyOnNegativeHalves) {
  for (int shift = 1; shift < 8; ++shift)
    for (int32_t v = -300; v <= 300; ++v) {
      const int32_t half = 1 << (shift - 1);
      // In two's complement the mask yields the remainder modulo 2^shift for negative values too.
      // For v = -6 and shift 2, -6 & 3 is 2, which equals half, and -6 / 4 = -1.5 is indeed a tie.
      const bool negative_half = v < 0 && (v & ((1 << shift) - 1)) == half;
      // On a negative tie the direct rounding lands one below the tiled one, so adding 1 must make
      // them equal: -6 at shift 2 gives -2 and -1. Everywhere else they must agree as they are.
      EXPECT_EQ(ml::cpu::depthwise_requantize_direct(0, v, 1 << 30, shift) + (negative_half ? 1 : 0),
                ml::cpu::depthwise_requantize_tiled(0, v, 1 << 30, shift))
          << v << " >> " << shift;
    }
}

TEST(DepthwiseConvolution2D, Int8SoftmaxTakesTheDirectPath) {
  std::mt19937 rng(17);
  // The builder still fills k.want, but its float model has no softmax, so the test ignores it and
  // checks only the lower bound. That bound is 9, the builder's output zero point, which stands
  // for a real 0.
  const Shape s{1, 4, 4, 16, 3, 3, 16, 1, 1, ml::kPaddingSame, true, ml::kActivationSoftmax};
  Int8Depthwise k;
  build_int8_depthwise(k, s, rng);
  k.f.run(k.node);
  // Softmax over each pixel's 16 channels: in [z_out, 127] at scale 0.04.
  for (int8_t v : k.f.values<int8_t>(k.output)) EXPECT_GE(v, 9);
}

TEST(DepthwiseConvolution2D, Int8WithoutBiasAddsZero) {
  ml_test::OperatorNetwork f;
  // One channel x 16, 1×1 filter of 2 at scale 0.5: out = x (scales 1).
  const int input = f.add_i8({1, 2, 2, 16}, std::vector<int8_t>(64, 10), quant(1.0f, 0));
  const int output = f.add_i8({1, 2, 2, 16}, {}, quant(1.0f, 0));
  ml::QuantizationParameters qw;
  // A stored weight of 2 at scale 0.5 is a real 1, so 10 in must come out as 10. Anything added in
  // place of the absent bias would move the result off 10.
  qw.scale.assign(16, 0.5f);
  qw.zero_point.assign(16, 0);
  const int weight = f.add_i8({1, 1, 1, 16}, std::vector<int8_t>(16, 2), qw);
  auto* node = f.make<ml::DepthwiseConvolution2DNode>(
      {input}, {output}, std::vector<int>{1, 1, 1, 16}, std::vector<int>{1, 1},
      ml::kPaddingValid, 1, std::vector<int>{1, 1}, ml::kActivationLinear, 0);
  node->set_weight_handle(weight);
  f.run(node);
  EXPECT_EQ(f.values<int8_t>(output), std::vector<int8_t>(64, 10));
}

// A stride near 2^31 wrapped the 32-bit reach of the last window back
// inside the input, and the patches were read past it.
TEST(Convolution2D, RefusesAStrideWhoseReachWraps) {
  ml_test::OperatorNetwork f;
  const int input = f.add_f32({1, 4, 4, 1}, std::vector<float>(16, 1.0f));
  const int output = f.add_f32({1, 3, 1, 1});
  // The stride list is width first, so the huge value is the height stride. With three declared
  // rows the reach is 2 · 2147483646 = 4294967292, which in 32 bits becomes -4 and, plus the
  // one-row kernel, would look as if it fitted into 4 rows. The refusal needs the product in a
  // wider type.
  auto* node = f.make<ml::Convolution2DNode>({input}, {output}, std::vector<int>{1, 1, 1, 1},
                                             std::vector<int>{1, 2147483646}, ml::kPaddingValid,
                                             ml::kActivationLinear, 0);
  node->set_weight_handle(f.add_f32({1, 1, 1, 1}, {1.0f}));
  expect_check([&] { f.run(node); }, "backend/cpu/convolution_2d.cc",
               "rows <= 0 || (rows - 1) * sv + g.KH <= padded_h");
}

// The patches repeat each input KH × KW times for every batch item; a
// model declaring a wide output asked for gigabytes of them.
TEST(Convolution2D, PatchesCountAgainstTheMemoryBudget) {
  ml_test::OperatorNetwork f;
  const int input = f.add_f32({2, 8, 8, 4});
  const int output = f.add_f32({2, 8, 8, 1});
  auto* node = f.make<ml::Convolution2DNode>({input}, {output}, std::vector<int>{3, 3, 4, 1},
                                             std::vector<int>{1, 1}, ml::kPaddingSame,
                                             ml::kActivationLinear, 0);
  // Every tensor of the model exists before the budget is set. The budget is counted from
  // reserved_memory(), so what it leaves is room for scratch alone.
  node->set_weight_handle(f.add_f32({3, 3, 4, 1}));
  // Per item: 64 × 36 floats of patches, then a 10 × 10 × 4 padded input.
  f.network->set_memory_budget(f.network->reserved_memory() + 2 * 9216 + 1599);
  try {
    ml::cpu::prepare_convolution_2d(node);
    ADD_FAILURE() << "prepared over the budget";
  } catch (const std::runtime_error& error) {
    // The budget is one byte short of both patch tensors, 64 · 36 · 4 = 9216 bytes each, plus one
    // padded input of 10 · 10 · 4 · 4 = 1600 bytes. reserved_memory() is read after the throw, so
    // it includes what the preparation had already taken, and 1600 more is the total the message
    // must name.
    EXPECT_EQ(std::string(error.what()),
              "model (unnamed) needs " + std::to_string(f.network->reserved_memory() + 1600) +
                  " bytes of convolution scratch memory, over its memory budget of " +
                  std::to_string(f.network->memory_budget()));
  }
}

TEST(DepthwiseConvolution2D, RefusesStridesAndDilationsWhoseReachWraps) {
  using Pair = std::pair<std::vector<int>, std::vector<int>>;
  // Each pair breaks one limit. In the first the height stride alone overshoots, at 3 ·
  // 2147483646. In the second the height passes, and two filter columns at dilation 2^30 make
  // 2^31, already one more than INT32_MAX.
  for (const auto& [stride, dilation] :
       {Pair{{2147483646, 1}, {1, 1}}, Pair{{1, 1}, {1, 1 << 30}}}) {
    ml_test::OperatorNetwork f;
    const int input = f.add_f32({1, 4, 4, 2}, std::vector<float>(32, 1.0f));
    const int output = f.add_f32({1, 3, 3, 2});
    auto* node = f.make<ml::DepthwiseConvolution2DNode>(
        {input}, {output}, std::vector<int>{1, 2, 2, 2}, stride, ml::kPaddingValid, 1, dilation,
        ml::kActivationLinear, 0);
    node->set_weight_handle(f.add_f32({1, 2, 2, 2}, std::vector<float>(8, 1.0f)));
    // The expected text follows the axis at fault: the pair with the long stride must be stopped
    // by the height condition, the dilated one by the width condition.
    expect_check([&] { f.run(node); }, "backend/cpu/depthwise_convolution_2d.cc",
                 stride[0] > 1 ? "int64_t{g.OH} * g.sh + int64_t{g.KH} * g.dh + g.sh <= INT32_MAX"
                               : "int64_t{g.OW} * g.sw + int64_t{g.KW} * g.dw + g.sw <= INT32_MAX");
  }
}

TEST(DepthwiseConvolution2D, RefusesUncheckedCounts) {
  const std::string unit = "backend/cpu/depthwise_convolution_2d.cc";
  {
    // A depth multiplier of 2: output channels differ from the input's.
    ml_test::OperatorNetwork f;
    const int input = f.add_f32({1, 4, 4, 2});
    const int output = f.add_f32({1, 4, 4, 4});
    auto* node = f.make<ml::DepthwiseConvolution2DNode>(
        {input}, {output}, std::vector<int>{1, 3, 3, 2}, std::vector<int>{1, 1},
        ml::kPaddingSame, 2, std::vector<int>{1, 1}, ml::kActivationLinear, 0);
    node->set_weight_handle(f.add_f32({1, 3, 3, 2}));
    expect_check([&] { f.run(node); }, unit, "g.OC == g.C");
  }
  {
    // Three weight scales for sixteen channels.
    std::mt19937 rng(1);
    Int8Depthwise k;
    build_int8_depthwise(
        k, {1, 4, 4, 16, 3, 3, 16, 1, 1, ml::kPaddingSame, true, ml::kActivationLinear}, rng);
    ml::QuantizationParameters qw;
    // The layer was valid when built, and only its weight tensor is swapped. A list of scales may
    // be empty, hold one entry for all channels or one per channel; three entries would be indexed
    // past their end at channel 3.
    qw.scale = {0.1f, 0.1f, 0.1f};
    qw.zero_point = {0, 0, 0};
    k.node->set_weight_handle(k.f.add_i8({1, 3, 3, 16}, {}, qw));
    expect_check([&] { k.f.run(k.node); }, unit,
                 "list.size() <= 1 || list.size() == static_cast<size_t>(C)");
  }
  {
    ml_test::OperatorNetwork f;
    const int input = f.add_f32({1, 4, 4, 2});
    const int output = f.add_i8({1, 4, 4, 2});
    auto* node = f.make<ml::DepthwiseConvolution2DNode>(
        {input}, {output}, std::vector<int>{1, 3, 3, 2}, std::vector<int>{1, 1},
        ml::kPaddingSame, 1, std::vector<int>{1, 1}, ml::kActivationLinear, 0);
    // No weight handle has been set, so the type comparison must come before anything looks at the
    // weights.
    expect_check([&] { f.run(node); }, unit, "input->type() == output->type()");
  }
}

// ---- Transposed ----

struct TransposeCase {
  ml_test::OperatorNetwork f;
  ml::TransposeConvolution2DNode* node = nullptr;
  int output = -1;
};

// stride = {width, height}.
void build_transpose(TransposeCase& k, std::vector<int> in_shape, std::vector<int> out_shape,
                     int KH, int KW, std::vector<int> stride, ml::Padding padding,
                     ml::ActivationFunction activation, const std::vector<float>& in,
                     const std::vector<float>& w, const std::vector<float>& b) {
  // Both shapes are NHWC, so index 3 is the channel count, and the filter is laid out as [KH, KW,
  // input channels, output channels].
  const int IC = in_shape[3], OC = out_shape[3];
  const int input = k.f.add_f32(in_shape, in);
  k.output = k.f.add_f32(out_shape);
  k.node = k.f.make<ml::TransposeConvolution2DNode>({input}, {k.output},
                                                    std::vector<int>{KH, KW, IC, OC}, stride,
                                                    padding, activation, b.empty() ? 0 : 1);
  k.node->set_weight_handle(k.f.add_f32({KH, KW, IC, OC}, w));
  // An empty b means no bias: the tensor and its handle exist all the same, but the flag passed to
  // the constructor is 0.
  k.node->set_bias_handle(k.f.add_f32({OC}, b));
}

TEST(TransposeConvolution2D, OutputShapes) {
  struct Row {
    std::vector<int> in, out;
    int K;
    std::vector<int> stride;
    ml::Padding padding;
  };
  // VALID gives (in - 1) · stride + K, so 3 · 2 + 3 = 9, and SAME gives in · stride = 8. The last
  // row has stride 1 across and 2 down, hence 2 · 2 + 2 = 6 rows and 2 · 1 + 2 = 4 columns, which
  // would come out exchanged if the stride were read height first.
  const Row rows[] = {
      {{1, 4, 4, 2}, {1, 9, 9, 3}, 3, {2, 2}, ml::kPaddingValid},
      {{1, 4, 4, 2}, {1, 8, 8, 3}, 3, {2, 2}, ml::kPaddingSame},
      {{1, 3, 3, 2}, {1, 6, 4, 3}, 2, {1, 2}, ml::kPaddingValid},
  };
  for (const Row& r : rows) {
    TransposeCase k;
    build_transpose(k, r.in, r.out, r.K, r.K, r.stride, r.padding, ml::kActivationLinear, {}, {},
                    {});
    k.f.run(k.node);
    // One pixel too few is refused before anything is written.
    TransposeCase small;
    std::vector<int> shorter = r.out;
    // Index 2 is the width, so the height still matches and the refusal rests on the width alone.
    shorter[2] -= 1;
    build_transpose(small, r.in, shorter, r.K, r.K, r.stride, r.padding, ml::kActivationLinear,
                    {}, {}, {});
    expect_check([&] { small.f.run(small.node); }, "backend/cpu/transpose_convolution_2d.cc",
                 "output->shape() == (std::vector<int>{1, out_h, out_w, OC})");
  }
}

TEST(TransposeConvolution2D, ScattersOverlappingWindowsAndAppliesRelu6) {
  // 1×2 input, 1×3 filter, width stride 2, VALID: out_w = 2·2 + 1 = 5; the
  // middle column sums both windows.
  TransposeCase k;
  // Input 2 writes 2, 4, 8 from column 0 and input 3 writes 3, 6, 12 from column 2. With the bias
  // only the first two columns stay under 6 and show the exact arithmetic; 11.5, 6.5 and 12.5 all
  // end at the clamp.
  build_transpose(k, {1, 1, 2, 1}, {1, 1, 5, 1}, 1, 3, {2, 1}, ml::kPaddingValid,
                  ml::kActivationRelu6, {2, 3}, {1, 2, 4}, {0.5f});
  k.f.run(k.node);
  // [2, 4, 8 + 3, 6, 12] + 0.5, then clamped to [0, 6].
  EXPECT_EQ(k.f.values<float>(k.output), (std::vector<float>{2.5f, 4.5f, 6, 6, 6}));
}

}  // namespace

namespace {

// The depthwise micro-kernels (the bodies this processor runs) against
// their twins, over random tiles with NaN inputs, saturating biases and
// every clamp.
TEST(DepthwiseKernels, BodiesEqualTheirTwins) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> real(-2.0f, 2.0f);
  for (int trial = 0; trial < 120; ++trial) {
    // Odd trials use 16, 32 or 48 channels and even ones any count from 1 to 37, so both whole
    // blocks of 16 and leftovers are covered.
    const int channels = trial % 2 ? 16 * (1 + static_cast<int>(rng() % 3)) : 1 + rng() % 37;
    const int taps = 1 + rng() % 9, count = 1 + rng() % 3;
    // The distance between the inputs of neighbouring output pixels, one or two pixels' worth of
    // channels, as strides of 1 and 2 would give.
    const unsigned long advance = static_cast<unsigned long>(channels) * (1 + rng() % 2);
    // The furthest element needed in a row ends at (count - 1) · advance + channels, so each row
    // has two advances to spare.
    const size_t span = (count + 1) * advance + channels;
    // One pixel more than the kernel should write. The comparison covers this slack as well, so a
    // write past count by only one of the bodies is noticed.
    const size_t out_span = static_cast<size_t>(count + 1) * channels;
    SCOPED_TRACE(testing::Message() << "trial " << trial);

    std::vector<float> filter(static_cast<size_t>(taps) * channels), bias(channels),
        input(4 * taps * span);
    for (float& x : filter) x = real(rng);
    for (float& x : bias) x = real(rng);
    for (float& x : input) x = real(rng);
    // Comparisons with NaN are false, so the result of a clamp depends on how its minimum and
    // maximum are written. The two bodies must agree on that too.
    if (trial % 7 == 0) input[3] = NAN;
    std::vector<const float*> inputs(4 * taps);
    // A kernel call produces four output rows and takes one input pointer per row and tap. Each
    // points at a separate random stretch, so mixing up two pointers changes the result.
    for (int i = 0; i < 4 * taps; ++i) inputs[i] = input.data() + i * span;
    std::vector<float> a(4 * out_span), b(4 * out_span);
    float* pa[4];
    float* pb[4];
    for (int p = 0; p < 4; ++p) pa[p] = a.data() + p * out_span, pb[p] = b.data() + p * out_span;
    // The remainder by 3 picks the clamp: 0 leaves the values free, 1 is [0, 6] and 2 is [0,
    // FLT_MAX].
    const float lo = trial % 3 ? 0.0f : -FLT_MAX, hi = trial % 3 == 1 ? 6.0f : FLT_MAX;
    const float* with_bias = trial % 5 ? bias.data() : nullptr;
    ml::cpu::depthwise_kernel_f32(lo, hi, filter.data(), with_bias, inputs.data(), advance, pa,
                                  channels, count, taps, channels);
    ml::cpu::twin::depthwise_kernel_f32(lo, hi, filter.data(), with_bias, inputs.data(), advance,
                                        pb, channels, count, taps, channels);
    // The values must be equal, not merely close. NaN never equals itself, so a pair of NaNs has
    // to be accepted separately.
    for (size_t i = 0; i < a.size(); ++i)
      ASSERT_TRUE(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))) << i;

    std::vector<int8_t> weights(static_cast<size_t>(taps) * channels), bytes(4 * taps * span);
    for (auto& x : weights) x = static_cast<int8_t>(rng());
    for (auto& x : bytes) x = static_cast<int8_t>(rng());
    std::vector<int32_t> terms(channels);
    // Every fourth trial draws from the full int32 range, so that adding the products can
    // overflow. The others stay within ±10000, where the requantised results vary more.
    for (auto& x : terms)
      x = trial % 4 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 20001) - 10000;
    ml::cpu::DepthwiseInt8State state;
    for (int c = 0; c < channels; ++c) {
      // Multipliers lie in [2^30, 2^31), so they fit a positive int. Shifts are stored negated: 0
      // to -11 means a right shift by up to 11.
      state.multipliers.push_back(static_cast<int>((1u << 30) + rng() % (1u << 30)));
      state.negated_shifts.push_back(-static_cast<int>(rng() % 12));
      // The subtraction is unsigned and may wrap, but narrowing to int8 brings the intended -10 to
      // 10 back. Two trials in three keep the zero points at 0.
      state.weight_zero_points.push_back(trial % 3 ? 0 : static_cast<int8_t>(rng() % 21 - 10));
    }
    state.z_in = static_cast<int8_t>(rng());
    state.z_out = static_cast<int32_t>(rng() % 40) - 20;
    // Even trials start the clamp at the zero point, as Relu does. z_out is at most 19 and the
    // upper limit at least 50, so the range never turns empty.
    state.act_min = trial % 2 ? -128 : state.z_out;
    state.act_max = trial % 3 ? 127 : 50;
    std::vector<const int8_t*> byte_inputs(4 * taps);
    for (int i = 0; i < 4 * taps; ++i) byte_inputs[i] = bytes.data() + i * span;
    // Both buffers start at 7, so bytes that a kernel should leave alone still match afterwards,
    // and a stray write by one body shows up in the comparison.
    std::vector<int8_t> qa(4 * out_span, 7), qb(4 * out_span, 7);
    int8_t* ra[4];
    int8_t* rb[4];
    for (int p = 0; p < 4; ++p) ra[p] = qa.data() + p * out_span, rb[p] = qb.data() + p * out_span;
    const int32_t* with_terms = trial % 5 ? terms.data() : nullptr;
    ml::cpu::depthwise_kernel_i8(state, weights.data(), with_terms, byte_inputs.data(), advance,
                                 ra, channels, count, taps, channels);
    ml::cpu::twin::depthwise_kernel_i8(state, weights.data(), with_terms, byte_inputs.data(),
                                       advance, rb, channels, count, taps, channels);
    ASSERT_EQ(qa, qb);
  }
}

#if defined(__x86_64__)
// The x86 int8 body over one row of the table per channel: multipliers of
// both signs and the extremes, shifts from none (and a left request, which
// the twin ignores) up to past 32, biases that make the sum wrap.
TEST(DepthwiseKernels, Int8BodyRequantisesEveryShiftAndMultiplierAsItsTwin) {
  struct Row {
    int32_t multiplier, negated_shift, bias;
  };
  const Row table[] = {
      {1 << 30, 0, 0},           {INT32_MAX, -1, 5},       {INT32_MIN, -3, -7},
      {-(1 << 30), -11, 100},    {12345, -31, INT32_MAX},  {INT32_MAX, -32, INT32_MIN},
      {1 << 29, -33, -1},        {-1, -40, 1},             {1 << 30, 4, 0},
      {INT32_MIN, 0, INT32_MIN}, {987654321, -16, -40000}, {INT32_MAX, -15, 65535},
      {-987654321, -7, 3},       {2, -1, -1},              {1 << 20, -2, 2},
      {INT32_MAX, -30, -2}};
  // Two rounds of the 16-row table. The weight zero points follow c % 5, so a row meets a
  // different one in its second round.
  constexpr int kChannels = 32, kTaps = 9;
  ml::cpu::DepthwiseInt8State state;
  std::vector<int32_t> bias(kChannels);
  for (int c = 0; c < kChannels; ++c) {
    const Row& row = table[c % 16];
    state.multipliers.push_back(row.multiplier);
    state.negated_shifts.push_back(row.negated_shift);
    state.weight_zero_points.push_back(static_cast<int8_t>(c % 5 - 2));
    bias[c] = row.bias;
  }
  // With the input zero point at the int8 minimum, input minus zero point runs from 0 to 255, the
  // widest one-sided range.
  state.z_in = -128;
  state.z_out = 17;
  std::mt19937 rng(8);
  std::vector<int8_t> weights(kTaps * kChannels), bytes(4 * kTaps * kChannels);
  for (auto& x : weights) x = static_cast<int8_t>(rng());
  for (auto& x : bytes) x = static_cast<int8_t>(rng());
  std::vector<const int8_t*> inputs(4 * kTaps);
  for (int i = 0; i < 4 * kTaps; ++i) inputs[i] = bytes.data() + i * kChannels;
  std::vector<int8_t> a(4 * kChannels), b(4 * kChannels);
  int8_t* pa[4];
  int8_t* pb[4];
  for (int p = 0; p < 4; ++p) pa[p] = a.data() + p * kChannels, pb[p] = b.data() + p * kChannels;
  // The twin runs once and every body below is compared with its result. Only one output pixel per
  // row is computed, so advance has no second position to reach and can be 0.
  ml::cpu::twin::depthwise_kernel_i8(state, weights.data(), bias.data(), inputs.data(), 0, pb,
                                     kChannels, 1, kTaps, kChannels);
  // The entry, and each x86 body whether or not the choice takes it here.
  using Body = decltype(&ml::cpu::twin::depthwise_kernel_i8);
  std::vector<std::pair<const char*, Body>> bodies = {{"entry", ml::cpu::depthwise_kernel_i8},
                                                      {"avx2", ml::cpu::avx2::depthwise_kernel_i8}};
  // The AVX-512 body joins the list only where both feature sets are present; on other processors
  // its instructions would fault.
  if (base::has_avx512f() && base::has_avx512bw())
    bodies.emplace_back("avx512", ml::cpu::avx512::depthwise_kernel_i8);
  for (const auto& [name, body] : bodies) {
    // Cleared before each body, so that the correct output of the previous one cannot pass for the
    // result of a body that writes nothing.
    std::fill(a.begin(), a.end(), int8_t{0});
    body(state, weights.data(), bias.data(), inputs.data(), 0, pa, kChannels, 1, kTaps,
         kChannels);
    EXPECT_EQ(a, b) << name;
  }
}
#endif

}  // namespace

#if defined(__x86_64__)
namespace {

// The x86 int8 body at the corners random tiles rarely reach: extreme
// multipliers, shifts of 0, 31, 32 and past, zero points and clamp ranges
// at and beyond int16 (which the body leaves to its twin), odd tap counts
// and more than one channel block.
TEST(DepthwiseKernels, X86Int8BodyEqualsItsTwinAtTheCorners) {
  struct Case {
    int32_t multiplier, shift, z_in, z_out, act_min, act_max;
  };
  // The shift here is a right shift and is negated when stored, so -3 asks for a left shift. Among
  // the rows, 40000, 300 and ±40000 lie beyond int16, while 32767 and -32768 sit on its edge. The
  // range from 100 to -100 is inverted, so its result depends on which limit is applied last.
  const Case cases[] = {
      {INT32_MIN, 0, -128, 0, -128, 127},      {INT32_MAX, 31, 127, -128, -128, 127},
      {1 << 30, 32, 0, 5, -128, 127},          {1518500250, 40, 3, 0, -128, 127},
      {-(1 << 30), -3, 0, 32767, -32768, 32767}, {INT32_MAX, 1, 0, -32768, 7, 7},
      {1 << 30, 0, 0, 40000, -128, 127},       {1 << 30, 2, 300, 0, -128, 127},
      {1 << 30, 2, 0, 0, 100, -100},           {1 << 30, 0, 0, 0, -40000, 40000},
  };
  std::mt19937 rng(8);
  int trial = 0;
  for (const Case& c : cases)
    for (int taps : {1, 2, 9}) {
      // Three tap counts run per case, so trial / 3 is the index into the table. The counter must
      // be raised after the trace is made.
      SCOPED_TRACE(testing::Message() << "case " << trial / 3 << " taps " << taps);
      ++trial;
      const int channels = 48, count = 2;
      const unsigned long advance = channels;
      const size_t span = (count + 1) * advance + channels;
      std::vector<int8_t> weights(static_cast<size_t>(taps) * channels), bytes(4 * taps * span);
      for (auto& x : weights) x = static_cast<int8_t>(rng());
      // Extreme bytes make the largest sums and the saturations.
      for (auto& x : bytes) x = rng() % 2 ? -128 : static_cast<int8_t>(rng());
      std::vector<int32_t> terms(channels);
      // About a third of the biases are INT32_MIN, where any negative sum of products wraps round.
      for (auto& x : terms) x = rng() % 3 ? static_cast<int32_t>(rng()) : INT32_MIN;
      ml::cpu::DepthwiseInt8State state;
      for (int ch = 0; ch < channels; ++ch) {
        // Odd channels get the multiplier of the case and even ones a random int32 of either sign.
        // The shift uses a period of 3, so one block mixes all four combinations, and channels
        // such as 1, 5 and 7 carry both corner values.
        state.multipliers.push_back(ch % 2 ? c.multiplier : static_cast<int>(rng()));
        state.negated_shifts.push_back(ch % 3 ? -c.shift : -static_cast<int>(rng() % 34));
        state.weight_zero_points.push_back(static_cast<int8_t>(ch % 4 ? 0 : rng()));
      }
      state.z_in = c.z_in;
      state.z_out = c.z_out;
      state.act_min = c.act_min;
      state.act_max = c.act_max;
      std::vector<const int8_t*> inputs(4 * taps);
      for (int i = 0; i < 4 * taps; ++i) inputs[i] = bytes.data() + i * span;
      const size_t out_span = static_cast<size_t>(count + 1) * channels;
      std::vector<int8_t> got(4 * out_span, 7), want(4 * out_span, 7);
      int8_t* pg[4];
      int8_t* pw[4];
      for (int p = 0; p < 4; ++p) {
        pg[p] = got.data() + p * out_span;
        pw[p] = want.data() + p * out_span;
      }
      ml::cpu::depthwise_kernel_i8(state, weights.data(), terms.data(), inputs.data(), advance, pg,
                                   channels, count, taps, channels);
      ml::cpu::twin::depthwise_kernel_i8(state, weights.data(), terms.data(), inputs.data(),
                                         advance, pw, channels, count, taps, channels);
      ASSERT_EQ(got, want);
    }
}


// The direct path's x86 steps against their scalar statements: channel
// counts around the 8-lane blocks, extreme multipliers (the unsaturated
// −2^31 · −2^31 included), shifts below 0, of 0, 31 and past, ties, a
// wrapping zero point and clamp ranges inside and beyond int8.
TEST(DepthwiseKernels, X86DirectStepsEqualTheScalarOnes) {
  std::mt19937 rng(12);
  const int32_t multipliers[] = {INT32_MIN, INT32_MAX, 1 << 30, 1518500250, -(1 << 30), 1};
  // These are passed on as right shifts, not negated as in DepthwiseInt8State, so -2 is the left
  // request here.
  const int32_t shifts[] = {-2, 0, 1, 5, 31, 40};
  const int32_t corners[] = {INT32_MIN, INT32_MAX, 0, 1, -1, 3, -3, 1 << 20, -(1 << 20)};
  struct Clamp {
    int32_t z_out, lo, hi;
  };
  const Clamp clamps[] = {{0, -128, 127}, {-128, -128, 127}, {127, 5, 100},
                          {INT32_MAX, -128, 127}, {3, 7, 7}, {0, -1000, 1000}};
  for (int channels : {1, 7, 8, 9, 24, 40})
    for (const Clamp& k : clamps)
      for (bool with_bias : {false, true}) {
        SCOPED_TRACE(testing::Message() << "channels " << channels << " z_out " << k.z_out
                                        << " bias " << with_bias);
        const int pixels = 3;
        const size_t n = static_cast<size_t>(pixels) * channels;
        // Gives 2, 8, 9, 1, 7 and 5 taps for the six channel counts, so odd and even counts both
        // occur.
        const int taps = 1 + channels % 9;
        std::vector<int8_t> x(static_cast<size_t>(taps) * channels), w(x.size()), wzp(channels);
        for (auto& v : x) v = static_cast<int8_t>(rng());
        for (auto& v : w) v = static_cast<int8_t>(rng());
        for (auto& v : wzp) v = static_cast<int8_t>(rng() % 2 ? 0 : rng());
        std::vector<const int8_t*> rows(taps);
        // This k is the tap and hides the Clamp k of the outer loop, which is needed again further
        // down for k.z_out, k.lo and k.hi.
        for (int k = 0; k < taps; ++k) rows[k] = x.data() + static_cast<size_t>(k) * channels;
        const int32_t z_in = static_cast<int8_t>(rng());
        std::vector<int32_t> got(n), want(n);
        // Both sums start from the same non-zero values, because the step must add to what is
        // there and not overwrite it. Only the first pixel's channels are accumulated; the other
        // two pixels must stay untouched and then serve as input to the requantisation.
        for (size_t i = 0; i < n; ++i)
          got[i] = want[i] = i % 4 == 0 ? corners[rng() % 9] : static_cast<int32_t>(rng());
        ml::cpu::avx2::depthwise_direct_accumulate_i8(rows.data(), w.data(), wzp.data(), z_in,
                                                      got.data(), taps, channels);
        for (int k = 0; k < taps; ++k)
          for (int c = 0; c < channels; ++c) {
            // Each factor lies within ±255, so the product is at most 65025 in size and cannot
            // overflow. Only the running sum can.
            const int32_t product = (w[k * channels + c] - wzp[c]) * (rows[k][c] - z_in);
            // Adding as uint32_t makes the wrap well defined, as signed overflow is not: INT32_MAX
            // + 1 becomes INT32_MIN, which the vector addition gives as well.
            want[c] = static_cast<int32_t>(static_cast<uint32_t>(want[c]) +
                                           static_cast<uint32_t>(product));
          }
        ASSERT_EQ(got, want);

        std::vector<int> m(channels), s(channels);
        std::vector<int32_t> bias(channels);
        for (int c = 0; c < channels; ++c) {
          m[c] = multipliers[rng() % 6];
          s[c] = shifts[rng() % 6];
          bias[c] = c % 5 == 0 ? INT32_MIN : static_cast<int32_t>(rng() % 2001) - 1000;
        }
        const int32_t* b = with_bias ? bias.data() : nullptr;
        std::vector<int8_t> out(n, 7), expected(n, 7);
        ml::cpu::avx2::depthwise_direct_requantize_i8(got.data(), out.data(), pixels, channels, b,
                                                      m.data(), s.data(), k.z_out, k.lo, k.hi);
        for (size_t i = 0; i < n; ++i) {
          const int c = static_cast<int>(i % channels);
          // Multiplier, shift and bias belong to a channel and repeat for every pixel, hence the
          // index i % channels. A null bias counts as 0.
          const int32_t v = ml::cpu::depthwise_requantize_direct(got[i], b ? b[c] : 0, m[c], s[c]);
          const int32_t y =
              static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(k.z_out));
          // The ±1000 range lets values through that int8 cannot hold, and the cast then keeps the
          // low byte: 200 becomes -56. The vector step has to truncate in the same way and not
          // saturate to 127.
          expected[i] = static_cast<int8_t>(std::clamp(y, k.lo, k.hi));
        }
        ASSERT_EQ(out, expected);
      }
}

}  // namespace
#endif
