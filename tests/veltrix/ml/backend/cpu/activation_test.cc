// The single-threaded activations: float and int8 relu, relu6 and softmax,
// the linear copy, the int8 softmax scratch, and bad function values.
#include "veltrix/ml/backend/cpu/activation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "veltrix/ml/backend/cpu/operator_test_util.h"
#include "veltrix/ml/node/parameter_nodes.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using ml_test::quant;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Same value, same sign of zero, NaN matching NaN.
void expect_same(const std::vector<float>& actual, const std::vector<float>& expected) {
  // Stops this helper on a size mismatch, since the loop indexes both vectors by the length of
  // actual.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << i;
    } else {
      EXPECT_EQ(actual[i], expected[i]) << i;
      // Needed because -0.0 == 0.0 is true, so the value check alone would miss a lost sign. NaN
      // has its own branch above because it never equals itself.
      EXPECT_EQ(std::signbit(actual[i]), std::signbit(expected[i])) << i;
    }
  }
}

TEST(CpuActivation, FloatReluAndRelu6) {
  OperatorNetwork net;
  const int a = net.add_f32({5}, {-1.5f, -0.0f, 0.0f, 2.0f, kNaN});
  const int relu = net.add_f32({5});
  net.run(net.make<ml::ActivationNode>({a}, {relu}, ml::kActivationRelu));
  // Only values below zero are replaced, so -0.0 keeps its sign and NaN passes through.
  expect_same(net.values<float>(relu), {0.0f, -0.0f, 0.0f, 2.0f, kNaN});
  const int b = net.add_f32({5}, {-3.0f, 3.0f, 9.0f, kNaN, 7.5f});
  ml::cpu::relu6(net.tensor(b), net.tensor(b));  // in place
  // Unlike relu, relu6 turns NaN into its upper bound 6.
  expect_same(net.values<float>(b), {0.0f, 3.0f, 6.0f, 6.0f, 6.0f});
}

TEST(CpuActivation, Int8ReluAndRelu6ClampInTheQuantisedDomain) {
  OperatorNetwork net;
  const int a = net.add_i8({4}, {-100, -5, 7, -128}, quant(0.5f, -5));
  const int relu = net.add_i8({4});
  ml::cpu::relu(net.tensor(a), net.tensor(relu));
  // Real zero is stored as the zero point, so that is the lower bound: -100 stands for 0.5 × (-100
  // + 5) = -47.5 and becomes -5, while 7 stands for 6 and stays.
  EXPECT_EQ(net.values<int8_t>(relu), (std::vector<int8_t>{-5, -5, 7, -5}));
  // Scale 0.1, zero point −128: [−128, −68]. Scale 0.01, zero point 0: the
  // high bound 600 is cut to 127. A zero scale must not overflow.
  const int b = net.add_i8({4}, {-128, -100, -68, 127}, quant(0.1f, -128));
  const int c = net.add_i8({3}, {-10, 0, 127}, quant(0.01f, 0));
  // Dividing 6 by this scale gives infinity, which has to be limited before it is converted to an
  // integer. The result is the full upper bound 127.
  const int d = net.add_i8({3}, {-10, 0, 127}, quant(0.0f, 0));
  for (int t : {b, c, d}) ml::cpu::relu6(net.tensor(t), net.tensor(t));
  EXPECT_EQ(net.values<int8_t>(b), (std::vector<int8_t>{-128, -100, -68, -68}));
  EXPECT_EQ(net.values<int8_t>(c), (std::vector<int8_t>{0, 0, 127}));
  EXPECT_EQ(net.values<int8_t>(d), (std::vector<int8_t>{0, 0, 127}));
}

TEST(CpuActivation, SoftmaxNormalisesEachInnermostRow) {
  OperatorNetwork net;
  // Three rows in one tensor: a normal one, one of equal values and one with a NaN. The exact
  // results of the middle row also show that the NaN does not leak out of its own row.
  const int a = net.add_f32({3, 3}, {1, 2, 3, 0, 0, 0, 5, kNaN, 5});
  const int out = net.add_f32({3, 3});
  net.run(net.make<ml::ActivationNode>({a}, {out}, ml::kActivationSoftmax));
  const std::vector<float> v = net.values<float>(out);
  // Subtracting the row's maximum gives e^-2, e^-1 and 1 with sum 1.5032, so the first value is
  // 0.1353 / 1.5032 = 0.0900.
  EXPECT_NEAR(v[0], 0.0900f, 1e-4);
  EXPECT_NEAR(v[1], 0.2447f, 1e-4);
  EXPECT_NEAR(v[2], 0.6652f, 1e-4);
  EXPECT_NEAR(v[0] + v[1] + v[2], 1.0f, 1e-6);
  for (int j = 3; j < 6; ++j) EXPECT_EQ(v[static_cast<size_t>(j)], 1.0f / 3.0f);
  // The maximum passes over NaN; the NaN element poisons its own row's sum.
  EXPECT_TRUE(std::isnan(v[7]));
  // Rows of one element give 1; a tensor without elements is left alone.
  const int column = net.add_f32({4, 1}, {-7, 0, 3, 1e30f});
  ml::cpu::softmax(net.tensor(column), net.tensor(column), nullptr);
  EXPECT_EQ(net.values<float>(column), std::vector<float>(4, 1.0f));
  // Two rows of length zero have no first element to start a maximum from, so the function must
  // return before reading one.
  const int empty = net.add_f32({2, 0});
  ml::cpu::softmax(net.tensor(empty), net.tensor(empty), nullptr);
}

TEST(CpuActivation, Int8SoftmaxUsesItsPreparedScratch) {
  OperatorNetwork net;
  const int a = net.add_i8({2, 2}, {0, 0, 10, 0}, quant(1.0f, 0));
  // Scale 1/256 with zero point -128 spreads the probabilities over the whole int8 range. Exactly
  // 1.0 would need 128, one more than fits, hence the clamp to 127 below.
  const int out = net.add_i8({2, 2}, {}, quant(1.0f / 256, -128));
  ml::Node* node = net.make<ml::ActivationNode>({a}, {out}, ml::kActivationSoftmax);
  net.run(node);
  // The run must leave the scratch attached to the node. The int8 path needs it, as the direct
  // call without one below shows by failing its check.
  ASSERT_NE(dynamic_cast<ml::cpu::ActivationExtraInfo*>(node->extra_info().get()), nullptr);
  // 0.5 × 256 − 128 = 0; e^10 / (e^10 + 1) × 256 rounds to 256, clamped.
  EXPECT_EQ(net.values<int8_t>(out), (std::vector<int8_t>{0, 0, 127, -128}));
  // In place there is no scratch.
  expect_check([&] { ml::cpu::apply_activation_in_place(net.tensor(a), ml::kActivationSoftmax, nullptr); },
               "backend/cpu/activation.cc", "ei");
  // A float softmax node gets none.
  const int f = net.add_f32({2}, {1, 2});
  ml::Node* float_node = net.make<ml::ActivationNode>({f}, {f}, ml::kActivationSoftmax);
  net.run(float_node);
  EXPECT_EQ(float_node->extra_info(), nullptr);
}

TEST(CpuActivation, LinearCopiesBytesAndBadFunctionsThrow) {
  OperatorNetwork net;
  // INT32_MAX has no exact float form, so a copy that went through float would change it. relu
  // rejects this type, but the linear copy works on bytes and does not depend on it.
  const int a = net.add_i32({3}, {-1, 2, INT32_MAX});
  const int b = net.add_i32({3});
  ml::cpu::apply_activation(net.tensor(a), net.tensor(b), ml::kActivationLinear, nullptr);
  EXPECT_EQ(net.values<int32_t>(b), (std::vector<int32_t>{-1, 2, INT32_MAX}));
  ml::cpu::apply_activation_in_place(net.tensor(a), ml::kActivationLinear, nullptr);
  EXPECT_EQ(net.values<int32_t>(a), (std::vector<int32_t>{-1, 2, INT32_MAX}));
  // Both values lie outside the known functions, and both entry points must reject them.
  for (int value : {0, 5}) {
    const auto function = static_cast<ml::ActivationFunction>(value);
    EXPECT_THROW(ml::cpu::apply_activation(net.tensor(a), net.tensor(b), function, nullptr),
                 std::runtime_error);
    try {
      ml::cpu::apply_activation_in_place(net.tensor(a), function, nullptr);
      // Reached only if nothing was thrown. Without it a silent return would pass the test.
      ADD_FAILURE() << value;
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "unknown activation function");
    }
  }
}

TEST(CpuActivation, FailuresWriteNothing) {
  OperatorNetwork net;
  const int i32 = net.add_i32({2}, {1, 2});
  const int f = net.add_f32({4}, {-1, -2, -3, -4});
  const int small = net.add_f32({2}, {9, 9});
  // Has as many elements as f but a quarter of its bytes, so the element count check alone would
  // let it through. The type check has to catch it.
  const int bytes = net.add_i8({4});
  ml::QuantizationParameters none;
  // Carries no zero point at all, while relu and relu6 need exactly one to find their lower bound.
  const int no_zero = net.add_i8({2}, {1, 2}, none);
  expect_check([&] { ml::cpu::relu(net.tensor(i32), net.tensor(i32)); },
               "backend/cpu/activation.cc", "false");
  expect_check([&] { ml::cpu::relu(net.tensor(no_zero), net.tensor(no_zero)); },
               "backend/cpu/activation.cc", "input->quantization().zero_point.size() == 1");
  expect_check([&] { ml::cpu::relu6(net.tensor(no_zero), net.tensor(no_zero)); },
               "backend/cpu/activation.cc", "q.zero_point.size() == 1");
  // A smaller output, or one of a narrower type, would be overrun.
  expect_check([&] { ml::cpu::relu(net.tensor(f), net.tensor(small)); },
               "backend/cpu/activation.cc", "output->elements() == input->elements()");
  expect_check([&] { ml::cpu::softmax(net.tensor(f), net.tensor(bytes), nullptr); },
               "backend/cpu/activation.cc", "output->type() == input->type()");
  // relu of the negative input would have stored zeros, so the two nines show that the check ran
  // before the first write.
  EXPECT_EQ(net.values<float>(small), (std::vector<float>{9, 9}));
}

}  // namespace
