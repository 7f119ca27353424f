// The dense operator through the CPU back end: float rows, the int8 row
// with prepared and unprepared weights, per-channel scales, and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "operator_test_util.h"
#include "veltrix/ml/backend/cpu/dense.h"
#include "veltrix/ml/node/weighted_nodes.h"

namespace {

using ml_test::quant;

// An operator network with a single dense node. The handles are kept next to the node so that a
// test can read the output, or swap one tensor for a bad one after wiring.
struct DenseFixture : ml_test::OperatorNetwork {
  ml::DenseNode* node = nullptr;
  // −1 stands for no tensor, the same value wire() accepts for a missing bias.
  int input = -1, output = -1, weight = -1, bias = -1;

  // A layer from `input` to `output` with weights [K, N]; `bias_handle` −1
  // for none.
  void wire(int in, int out, int w, int b, ml::ActivationFunction activation) {
    const auto& shape = tensor(w)->shape();
    // The weight tensor is stored as [K, N], inputs first, while the node is given its shape as
    // {N, K}, hence the swapped indices.
    node = make<ml::DenseNode>({in}, {out}, std::vector<int>{shape[1], shape[0]}, activation);
    node->set_weight_handle(w);
    node->set_bias_handle(b);
    input = in, output = out, weight = w, bias = b;
  }
};

TEST(Dense, FloatRowsWithBiasAndRelu) {
  DenseFixture f;
  const int in = f.add_f32({1, 2, 3}, {1, 2, 3, -1, 0, 1});
  const int out = f.add_f32({1, 2, 2});
  // Read by columns: output 0 is x0 + x2 and output 1 is x1 − x2.
  const int w = f.add_f32({3, 2}, {1, 0, 0, 1, 1, -1});
  const int b = f.add_f32({2}, {0.5f, -10});
  f.wire(in, out, w, b, ml::kActivationRelu);
  f.run(f.node);
  // Float layers leave nothing prepared on the node, unlike the int8 layers below.
  EXPECT_EQ(f.node->extra_info(), nullptr);
  // Rows: [1+3+0.5, 2−3−10] and [−1+1+0.5, 0−1−10], then relu.
  EXPECT_EQ(f.values<float>(out), (std::vector<float>{4.5f, 0, 0.5f, 0}));
}

TEST(Dense, FloatWithoutBias) {
  DenseFixture f;
  const int in = f.add_f32({1, 2}, {2, 3});
  const int out = f.add_f32({1, 1});
  const int w = f.add_f32({2, 1}, {4, 5});
  f.wire(in, out, w, -1, ml::kActivationLinear);
  // 2 × 4 + 3 × 5 = 23.
  f.run(f.node);
  EXPECT_EQ(f.values<float>(out), (std::vector<float>{23}));
}

// An int8 layer of K inputs and N outputs with random values; `scales`
// weight scales (1 or N).
struct Int8Layer {
  DenseFixture f;
  int32_t K, N;
  std::vector<int8_t> x, w;
  std::vector<int32_t> b;
  std::vector<float> weight_scales;

  // The seed fixes the input, weights and bias, so two layers built with equal arguments hold the
  // same data and their output bytes can be compared.
  Int8Layer(int32_t k, int32_t n, size_t scales, uint32_t seed) : K(k), N(n) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(-128, 127);
    for (int i = 0; i < K; ++i) x.push_back(static_cast<int8_t>(byte(rng)));
    for (int i = 0; i < K * N; ++i) w.push_back(static_cast<int8_t>(byte(rng)));
    // Multiples of 50 from −6400 to 6350, large enough to count beside the sum of products.
    for (int i = 0; i < N; ++i) b.push_back(byte(rng) * 50);
    // Scales repeat with a period of five, 0.002 to 0.010, so a column that used its neighbour's
    // scale would give a different result.
    for (size_t i = 0; i < scales; ++i) weight_scales.push_back(0.002f * (1 + i % 5));
    ml::QuantizationParameters qw;
    qw.scale = weight_scales;
    qw.zero_point.assign(scales, 0);
    ml::QuantizationParameters qb;
    qb.scale = {0.0f};
    qb.zero_point = {0};
    const int in = f.add_i8({1, K}, x, quant(0.05f, 3));
    const int out = f.add_i8({1, N}, {}, quant(0.5f, -4));
    const int wt = f.add_i8({K, N}, w, qw);
    const int bt = f.add_i32({N}, b);
    f.tensor(bt)->quantization();
    f.wire(in, out, wt, bt, ml::kActivationLinear);
  }

  // Dequantise, compute in double, quantise.
  std::vector<int> expected() const {
    std::vector<int> out;
    for (int n = 0; n < N; ++n) {
      // One scale serves all columns; otherwise column n has its own.
      const double ws = weight_scales.size() == 1 ? weight_scales[0] : weight_scales[n];
      double sum = 0;
      for (int k = 0; k < K; ++k) sum += double(x[k] - 3) * w[k * N + n];
      // The bias is in units of input scale times weight scale, so it joins the integer sum before
      // scaling. With a total of 5000 and a weight scale of 0.002, real is 5000 × 0.05 × 0.002 /
      // 0.5 = 1, and the output zero point makes it −3.
      const double real = (sum + b[n]) * 0.05 * ws / 0.5;
      out.push_back(static_cast<int>(std::clamp(std::round(real) - 4, -128.0, 127.0)));
    }
    return out;
  }
};

// Integer requantisation may round differently from the computation in double, so a difference of
// one is accepted. The size check comes first because the loop indexes both lists.
void expect_within_one(const std::vector<int8_t>& got, const std::vector<int>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << "column " << i;
}

TEST(Dense, Int8PreparedForEveryProcessorAndUnprepared) {
  // From no feature at all to all four flags set, so preparation is tried with different handlers
  // whatever processor runs the test.
  const std::vector<ml::cpu::HandlerFeatures> processors = {
      {}, {true, false, false, false}, {true, true, false, false}, {true, true, true, true}};
  for (int32_t K : {7, 16, 40})
    for (size_t scales : {size_t{1}, size_t{19}}) {
      std::vector<int8_t> first;
      for (const auto& features : processors) {
        // The seed depends on K and the number of scales but not on the features, so each pass
        // multiplies the same data and the bytes must agree.
        Int8Layer layer(K, 19, scales, K + scales);
        // Preparation is called directly in order to pass the chosen features.
        ml::cpu::dense_prepare(layer.f.node, features);
        // Without this, a preparation that stored nothing would go unnoticed, since execution also
        // works on an unprepared node.
        ASSERT_NE(layer.f.node->extra_info(), nullptr);
        ml::cpu::dense_execute(layer.f.node);
        const auto got = layer.f.values<int8_t>(layer.f.output);
        expect_within_one(got, layer.expected());
        // Every handler gives the same bytes.
        if (first.empty()) first = got;
        EXPECT_EQ(got, first) << "K " << K;
      }
      // The same data without the prepare step. This result is held to the real values within one,
      // not to the bytes of the handlers.
      Int8Layer unprepared(K, 19, scales, K + scales);
      ml::cpu::dense_execute(unprepared.f.node);
      expect_within_one(unprepared.f.values<int8_t>(unprepared.f.output),
                        unprepared.expected());
    }
}

TEST(Dense, Checks) {
  const std::string source = "backend/cpu/dense.cc";
  {
    Int8Layer layer(16, 4, 1, 1);
    // An int8 layer must have a bias, whereas the float layer without one runs.
    layer.f.node->set_bias_handle(-1);
    ml_test::expect_check([&] { layer.f.run(layer.f.node); }, source, "node->bias_handle() >= 0");
  }
  {
    Int8Layer layer(16, 4, 1, 1);
    // Four columns as the layer expects, but two rows, where the int8 path takes a single row.
    const int two_rows = layer.f.add_i8({2, 4}, {}, quant(0.5f, 0));
    layer.f.node->outputs() = {two_rows};
    ml_test::expect_check([&] { layer.f.run(layer.f.node); }, source, "output_matrix.rows == 1");
  }
  {
    // Three scales for four columns are neither one for the whole tensor nor one for each column.
    Int8Layer layer(16, 4, 3, 1);
    ml_test::expect_check([&] { layer.f.run(layer.f.node); }, source,
                          "qw.scale.size() == 1 || qw.scale.size() == N");
  }
  {
    // Lists shorter than the N = 4 columns were read past their ends.
    Int8Layer layer(16, 4, 1, 1);
    layer.f.node->set_bias_handle(layer.f.add_i32({2}, {1, 2}));
    ml_test::expect_check([&] { layer.f.run(layer.f.node); }, source,
                          "bias->elements() == weight_matrix.columns");
  }
  {
    Int8Layer layer(16, 4, 1, 1);
    ml::QuantizationParameters qw = layer.f.tensor(layer.f.weight)->quantization();
    // The scale list stays valid, so the zero point list of two entries for four columns is what
    // fails.
    qw.zero_point = {0, 0};
    layer.f.node->set_weight_handle(layer.f.add_i8({16, 4}, layer.w, qw));
    ml_test::expect_check([&] { layer.f.run(layer.f.node); }, source,
                          "qw.zero_point.size() <= 1 || qw.zero_point.size() == N");
  }
  {
    Int8Layer layer(16, 4, 1, 1);
    ml::QuantizationParameters qb;
    qb.scale = {0.0f};
    qb.zero_point = {1, 2};
    layer.f.node->set_bias_handle(layer.f.add<int32_t>(ml::kTensorI32, {4}, layer.b, qb));
    ml_test::expect_check([&] { layer.f.run(layer.f.node); }, source,
                          "qb.zero_point.size() <= 1 || qb.zero_point.size() == N");
  }
  {
    Int8Layer layer(16, 4, 1, 1);
    // One input short of the 16 weight rows. Execution is called without preparation, so the check
    // has to be in execution itself.
    const int short_input = layer.f.add_i8({1, 15}, {}, quant(0.05f, 0));
    layer.f.node->inputs() = {short_input};
    ml_test::expect_check([&] { ml::cpu::dense_execute(layer.f.node); }, source,
                          "input_matrix.columns == weight_matrix.rows");
  }
  const char* stride = "output_rank == 2 || (output_stride[output_rank - 3] == output->elements())";
  // In {2, 1, 10} one step of the first dimension covers 10 of the 20 elements, so it fails. In
  // {1, 1, 10} it covers all 10 and passes. A rank of 1 is refused as well.
  for (auto [shape, fails] : {std::pair{std::vector<int>{2, 1, 10}, true},
                              std::pair{std::vector<int>{1, 1, 10}, false},
                              std::pair{std::vector<int>{10}, true}}) {
    DenseFixture f;
    const int in = f.add_f32({1, 4});
    const int out = f.add_f32(shape);
    const int w = f.add_f32({4, 10});
    f.wire(in, out, w, -1, ml::kActivationLinear);
    if (fails)
      ml_test::expect_check([&] { f.run(f.node); }, source, stride);
    else
      EXPECT_NO_THROW(f.run(f.node));
  }
  {
    DenseFixture f;
    const int in = f.add_f32({1, 4});
    const int out = f.add_f32({1, 3});
    const int w = f.add_f32({4, 3});
    // Three elements are the right count, but the bias has to be of rank 1; the conversion to a
    // matrix refuses it before the dense code can use it.
    const int b = f.add_f32({1, 3});
    f.wire(in, out, w, b, ml::kActivationLinear);
    ml_test::expect_check([&] { f.run(f.node); }, "backend/cpu/matrix.cc", "dim == 1");
  }
  {
    DenseFixture f;
    const int in = f.add_f32({1, 4});
    const int out = f.add_i8({1, 3});
    const int w = f.add_f32({4, 3});
    f.wire(in, out, w, -1, ml::kActivationLinear);
    ml_test::expect_check([&] { f.run(f.node); }, source,
                          "node->input(0)->type() == node->output(0)->type()");
  }
}

}  // namespace
