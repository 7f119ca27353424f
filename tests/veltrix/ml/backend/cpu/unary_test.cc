// GELU (float table and int8 lookup), the logistic function and the
// reciprocal square root.
#include "veltrix/ml/backend/cpu/gelu.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/node/parameter_nodes.h"
#include "veltrix/ml/quantize.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using ml_test::quant;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Gelu, TableHoldsTheTanhFormOnItsGrid) {
  // Two threads reaching for the table at once see one table.
  const std::array<float, 513>* seen[2] = {};
  std::thread a([&] { seen[0] = &ml::cpu::gelu_table(); });
  std::thread b([&] { seen[1] = &ml::cpu::gelu_table(); });
  // Both joins come before the comparison: each thread writes its own element of seen, and the
  // reads below need those writes finished.
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  const std::array<float, 513>& t = ml::cpu::gelu_table();
  EXPECT_EQ(t[0], 0.5f);
  // The last entry has to be exactly 1, so that an input at or above 3 comes back unchanged, as 10
  // does in the next test.
  EXPECT_EQ(t[512], 1.0f);
  // Φ(1) ≈ 0.8412 in the tanh form; the table rises monotonically.
  EXPECT_NEAR(t[171], 0.8412f, 2e-3);
  // Entry k stands for x = 3k / 512, so entry 171 lies at about 1.002, one step above the point
  // used for x = 1; the tolerance covers that distance.
  for (int k = 1; k < 513; ++k) EXPECT_GE(t[k], t[k - 1]) << k;
}

TEST(Gelu, FloatUsesTheGridPointAtOrBelow) {
  const std::array<float, 513>& t = ml::cpu::gelu_table();
  OperatorNetwork net;
  const int a = net.add_f32({9}, {0.0f, 3.0f, -3.0f, 10.0f, kNaN, kInf, -kInf, 1.0f, -1.0f});
  const int out = net.add_f32({9});
  net.run(net.make<ml::GELUNode>({a}, {out}, 0));
  const std::vector<float> v = net.values<float>(out);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 3.0f);
  EXPECT_EQ(v[2], 0.0f);
  // For negative x the result is x · (1 − t), with t read at |x|. At −3 that is −3 · (1 − 1) = −0,
  // and as −0 == 0 holds, the sign needs its own check.
  EXPECT_TRUE(std::signbit(v[2]));
  EXPECT_EQ(v[3], 10.0f);
  EXPECT_TRUE(std::isnan(v[4]));
  EXPECT_EQ(v[5], kInf);
  // The same formula at −∞ gives −∞ · 0, which is NaN in IEEE arithmetic.
  EXPECT_TRUE(std::isnan(v[6]));
  EXPECT_EQ(v[7], t[170]);  // ⌊512 / 3⌋, no interpolation
  EXPECT_EQ(v[8], -1.0f * (1.0f - t[170]));
}

#if defined(__x86_64__)
TEST(Gelu, VectorBodyGivesTheScalarFloats) {
  // Every grid point and its neighbours both ways, the saturation at 3, tiny
  // and non-finite values; 8n + 5 of them so the tail runs too.
  std::vector<float> in = {0.0f, -0.0f, 1e-40f, -1e-40f, kNaN, kInf, -kInf, 3.0f, -3.0f,
                           std::nextafter(3.0f, 0.0f), std::nextafter(-3.0f, 0.0f), 1e30f};
  for (int k = 0; k <= 512; ++k) {
    // The step is 3 / 512 and exact in binary, so k times the step lands on the grid point without
    // rounding and reaches exactly 3 at k = 512.
    const float x = static_cast<float>(k) * 0.005859375f;
    for (float v : {x, std::nextafter(x, 0.0f), std::nextafter(x, 4.0f)}) {
      in.push_back(v);
      in.push_back(-v);
    }
  }
  while (in.size() % 8 != 5) in.push_back(0.5f);
  // The 12 listed values and 513 · 3 · 2 = 3078 grid values make 3090; three fillers bring that to
  // 3093 = 8 · 386 + 5.
  std::vector<float> out(in.size());
  ml::cpu::avx2::gelu_f32(in.data(), out.data(), static_cast<int32_t>(in.size()));
  for (size_t j = 0; j < in.size(); ++j) {
    // The scalar function is the reference. NaN is unequal to itself and so goes through isnan,
    // and the sign bits are compared because == takes 0 and −0 as equal.
    const float expected = ml::cpu::gelu(in[j]);
    ASSERT_TRUE(std::isnan(expected) ? std::isnan(out[j])
                                     : out[j] == expected &&
                                           std::signbit(out[j]) == std::signbit(expected))
        << j << " " << in[j];
  }
}
#endif

TEST(Gelu, Int8LooksUpItsPreparedTable) {
  OperatorNetwork net;
  const int a = net.add_i8({4}, {-128, 127, 0, 10}, quant(0.1f, 0));
  const int out = net.add_i8({4}, {}, quant(0.1f, 0));
  ml::Node* node = net.make<ml::GELUNode>({a}, {out}, 1);
  net.run(node);
  // One entry for each of the 256 values an int8 can hold.
  ASSERT_EQ(node->lookup_table().size(), 256u);
  const std::vector<int8_t> v = net.values<int8_t>(out);
  EXPECT_EQ(v[0], 0);    // −12.8
  EXPECT_EQ(v[1], 127);  // 12.7
  EXPECT_EQ(v[2], 0);
  // Input 10 at scale 0.1 stands for 1.0, so the entry must equal the float GELU of 1.0 quantized
  // with the output's scale.
  EXPECT_EQ(v[3], ml::quantize_value(ml::cpu::gelu(1.0f), 0.1f, 0.0f));
}

TEST(Gelu, Failures) {
  OperatorNetwork net;
  ml::QuantizationParameters two = quant(0.1f, 0);
  two.scale.push_back(0.2f);
  const int a = net.add_i8({2}, {}, two);
  const int out = net.add_i8({2}, {}, quant(0.1f, 0));
  ml::Node* node = net.make<ml::GELUNode>({a}, {out}, 0);
  // Marker contents: if a refused preparation had already cleared or rebuilt the table, the
  // comparison after it would show that.
  node->lookup_table() = {1, 2};
  expect_check([&] { net.backend.prepare_node(node); }, "node/node.cc",
               "q_param_input.scale.size() == 1");
  EXPECT_EQ(node->lookup_table(), (std::vector<int8_t>{1, 2}));
  const int good = net.add_i8({2}, {}, quant(0.1f, 0));
  const int odd_out = net.add_i8({2}, {}, ml::QuantizationParameters{});
  // The input has its single scale here, so the check on the input passes and the one on the
  // output is reached.
  expect_check([&] { net.backend.prepare_node(net.make<ml::GELUNode>({good}, {odd_out}, 0)); },
               "node/node.cc", "q_param_output.scale.size() == 1");
  // A float node with two outputs prepares, and fails when executed.
  const int f = net.add_f32({2}, {1, 2});
  ml::Node* two_outputs = net.make<ml::GELUNode>({f}, {f, f}, 0);
  net.backend.prepare_node(two_outputs);
  expect_check([&] { net.backend.execute_node(two_outputs); }, "backend/cpu/gelu.cc",
               "node->outputs().size() == 1");
  const int i32 = net.add_i32({2});
  expect_check([&] { net.run(net.make<ml::GELUNode>({i32}, {i32}, 0)); }, "backend/cpu/gelu.cc",
               "false");
  const int small = net.add_f32({1});
  // Two input elements against a one-element output: the lengths have to agree before any value is
  // written.
  expect_check([&] { net.run(net.make<ml::GELUNode>({f}, {small}, 0)); }, "backend/cpu/gelu.cc",
               "input->elements() == elements");
}

TEST(LogisticAndRsqrt, ValuesAndFailures) {
  OperatorNetwork net;
  const int a = net.add_f32({5}, {0.0f, 200.0f, -200.0f, kNaN, 2.0f});
  const int logistic = net.add_f32({5});
  net.run(net.make({a}, {logistic}, ml::kNodeLogistic));
  const std::vector<float> l = net.values<float>(logistic);
  EXPECT_EQ(l[0], 0.5f);
  EXPECT_EQ(l[1], 1.0f);
  EXPECT_EQ(l[2], 0.0f);
  EXPECT_TRUE(std::isnan(l[3]));
  // The logistic equals 0.5 · tanh(x / 2) + 0.5, so x = 2 uses tanh(1). The comparison is exact,
  // hence the fma with its single rounding.
  EXPECT_EQ(l[4], std::fma(std::tanh(1.0f), 0.5f, 0.5f));
  const int b = net.add_f32({6}, {4.0f, -1.0f, 0.0f, -0.0f, kInf, 2.0f});
  const int rsqrt = net.add_f32({6});
  net.run(net.make({b}, {rsqrt}, ml::kNodeRsqrt));
  const std::vector<float> r = net.values<float>(rsqrt);
  EXPECT_EQ(r[0], 0.5f);
  EXPECT_TRUE(std::isnan(r[1]));
  EXPECT_EQ(r[2], kInf);
  // The square root of −0 is −0, whose reciprocal is −∞; the sign of a zero input therefore
  // survives.
  EXPECT_EQ(r[3], -kInf);
  EXPECT_EQ(r[4], 0.0f);
  EXPECT_EQ(r[5], 1.0f / std::sqrt(2.0f));
  const int i8 = net.add_i8({2});
  const int small = net.add_f32({1});
  expect_check([&] { net.run(net.make({i8}, {i8}, ml::kNodeLogistic)); },
               "backend/cpu/logistic.cc", "false");
  expect_check([&] { net.run(net.make({i8}, {i8}, ml::kNodeRsqrt)); }, "backend/cpu/rsqrt.cc",
               "false");
  expect_check([&] { net.run(net.make({a}, {small}, ml::kNodeLogistic)); },
               "backend/cpu/logistic.cc", "output->elements() == elements");
  expect_check([&] { net.run(net.make({b}, {small}, ml::kNodeRsqrt)); }, "backend/cpu/rsqrt.cc",
               "output->elements() == input->elements()");
  // Both inputs also differ in length from the output, yet the expected condition is the input
  // count, so that check has to come first.
  expect_check([&] { net.run(net.make({a, b}, {small}, ml::kNodeRsqrt)); },
               "backend/cpu/rsqrt.cc", "node->inputs().size() == 1");
  // The lengths differ too, 2 against 1; expecting the type condition fixes that types are
  // compared before lengths.
  expect_check([&] { net.run(net.make({i8}, {small}, ml::kNodeLogistic)); },
               "backend/cpu/logistic.cc", "input->type() == output->type()");
}

}  // namespace
