// The Quantize and Dequantize operators and the fixed-point multiplier.
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/operator_test_util.h"

namespace {

using ml_test::expect_check;
using ml_test::OperatorNetwork;
using ml_test::quant;

// Serves two tests: as a tensor element it must quantize to the top of the range, and as a
// multiplier it must be rejected, because a comparison with NaN is false.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(QuantizeOperator, RoundsTiesAwayAndClampsNaNToTheTop) {
  OperatorNetwork net;
  // The pair 2.5 and -2.5 separates the rounding modes: ties away from zero give 3 and -3, while
  // ties to even would give 2 and -2. The same tensor feeds both nodes, so int8 and uint8 differ
  // only in where they clamp: -2.5 becomes -3 in int8 and 0 in uint8.
  const int a = net.add_f32({6}, {2.5f, -2.5f, 1000.0f, -1000.0f, kNaN, -1.0f});
  const int i8 = net.add_i8({6}, {}, quant(1.0f, 0));
  const int u8 = net.add(ml::kTensorU8, {6}, std::vector<uint8_t>{}, quant(1.0f, 0));
  net.run(net.make({a}, {i8}, ml::kNodeQuantize));
  net.run(net.make({a}, {u8}, ml::kNodeQuantize));
  EXPECT_EQ(net.values<int8_t>(i8), (std::vector<int8_t>{3, -3, 127, -128, 127, -1}));
  EXPECT_EQ(net.values<uint8_t>(u8), (std::vector<uint8_t>{3, 0, 255, 0, 255, 0}));
  // 1.25 / 0.5 = 2.5 rounds to 3, plus the zero point 10.
  const int b = net.add_f32({1}, {1.25f});
  const int shifted = net.add_i8({1}, {}, quant(0.5f, 10));
  net.run(net.make({b}, {shifted}, ml::kNodeQuantize));
  EXPECT_EQ(net.values<int8_t>(shifted), std::vector<int8_t>{13});
}

TEST(QuantizeOperator, RequantisesIntegers) {
  OperatorNetwork net;
  // With equal scales only the zero point moves, by -128: 0 becomes -128, 128 becomes 0 and 255
  // becomes 127, so both ends are reached without clamping.
  const int u8 = net.add(ml::kTensorU8, {3}, std::vector<uint8_t>{0, 128, 255}, quant(1.0f, 128));
  const int to_i8 = net.add_i8({3}, {}, quant(1.0f, 0));
  net.run(net.make({u8}, {to_i8}, ml::kNodeQuantize));
  EXPECT_EQ(net.values<int8_t>(to_i8), (std::vector<int8_t>{-128, 0, 127}));
  std::vector<int8_t> all;
  // The counter is an int because an int8_t could never exceed 127, and the loop would not end.
  for (int q = -128; q <= 127; ++q) all.push_back(static_cast<int8_t>(q));
  // Equal scale and zero point on both sides must reproduce each of the 256 codes. 0.37 has no
  // exact float form, so this also shows that the scale ratio brings in no rounding drift.
  const int i8 = net.add_i8({256}, all, quant(0.37f, 3));
  const int same = net.add_i8({256}, {}, quant(0.37f, 3));
  net.run(net.make({i8}, {same}, ml::kNodeQuantize));
  EXPECT_EQ(net.values<int8_t>(same), all);
  // int8 to uint8: scale 0.5 to 1, zero points 0 and 100: q / 2 + 100.
  const int small = net.add_i8({3}, {-128, 5, 127}, quant(0.5f, 0));
  // By hand: -128 / 2 + 100 = 36, 5 / 2 = 2.5 rounds to 3 and gives 103, and 127 / 2 = 63.5 rounds
  // to 64 and gives 164.
  const int u_out = net.add(ml::kTensorU8, {3}, std::vector<uint8_t>{}, quant(1.0f, 100));
  net.run(net.make({small}, {u_out}, ml::kNodeQuantize));
  EXPECT_EQ(net.values<uint8_t>(u_out), (std::vector<uint8_t>{36, 103, 164}));
}

TEST(DequantizeOperator, SubtractsTheZeroPointThenScales) {
  OperatorNetwork net;
  // The real value is (q + 128) * 0.5, so -128 gives 0, 127 gives 255 * 0.5 = 127.5 and 0 gives
  // 64. The difference of 255 does not fit int8, so the subtraction needs a wider type. Multiples
  // of 0.5 are exact floats, hence the exact comparison.
  const int a = net.add_i8({3}, {-128, 127, 0}, quant(0.5f, -128));
  const int out = net.add_f32({3});
  net.run(net.make({a}, {out}, ml::kNodeDequantize));
  EXPECT_EQ(net.values<float>(out), (std::vector<float>{0.0f, 127.5f, 64.0f}));
}

TEST(QuantizationOperators, FailuresNameTheirCheck) {
  OperatorNetwork net;
  // Two scales with dimension 0 break the single-scale condition alone; the next set keeps one
  // scale and breaks only the dimension condition.
  ml::QuantizationParameters two = quant(1.0f, 0);
  two.scale.push_back(2.0f);
  ml::QuantizationParameters axis = quant(1.0f, 0);
  axis.quantized_dimension = 1;
  const int f = net.add_f32({2});
  const int i32 = net.add_i32({2});
  const int i8 = net.add_i8({2}, {}, quant(1.0f, 0));
  const int i8_two = net.add_i8({2}, {}, two);
  const int i8_axis = net.add_i8({2}, {}, axis);
  const int i8_none = net.add_i8({2});
  // The two short tensors start with a known 5, so the end of the test can tell whether a rejected
  // node wrote to them.
  const int i8_small = net.add_i8({1}, {5}, quant(1.0f, 0));
  const int f_small = net.add_f32({1}, {5});
  struct Case {
    int input, output;
    ml::NodeKind kind;
    std::string condition;
  };
  // Where a pair breaks more than one condition, the row names the one that must be reported
  // first. The condition text is matched as a string, so rewording a check in the operator means
  // changing its row here.
  const std::vector<Case> cases = {
      {i8_two, i8, ml::kNodeQuantize, "input->quantization().scale.size() == 1"},
      {i8_axis, i8, ml::kNodeQuantize, "input->quantization().quantized_dimension == 0"},
      {i32, i8, ml::kNodeQuantize,
       "input->type() == kTensorF32 || input->type() == kTensorI8 || input->type() == kTensorU8"},
      {f, f, ml::kNodeQuantize, "output->type() == kTensorI8 || output->type() == kTensorU8"},
      {f, i8_none, ml::kNodeQuantize, "output->quantization().scale.size() == 1"},
      {f, i8_axis, ml::kNodeQuantize, "output->quantization().quantized_dimension == 0"},
      // Every input element is written: the output must hold them all.
      {f, i8_small, ml::kNodeQuantize, "output->elements() == input->elements()"},
      {f, f, ml::kNodeDequantize, "input->type() == kTensorI8"},
      {i8_two, f, ml::kNodeDequantize, "input->quantization().scale.size() == 1"},
      {i8_none, f, ml::kNodeDequantize, "input->quantization().scale.size() == 1"},
      {i8, i8, ml::kNodeDequantize, "output->type() == kTensorF32"},
      {i8, f_small, ml::kNodeDequantize, "output->elements() == input->elements()"},
  };
  for (const Case& c : cases) {
    const std::string source =
        c.kind == ml::kNodeQuantize ? "backend/cpu/quantize.cc" : "backend/cpu/dequantize.cc";
    // Building and running the node both happen inside the lambda, so the check may fire at either
    // step.
    expect_check([&] { net.run(net.make({c.input}, {c.output}, c.kind)); }, source, c.condition);
  }
  // The rejected nodes with a one-element output must have left its old value in place.
  EXPECT_EQ(net.values<int8_t>(i8_small), std::vector<int8_t>{5});
  EXPECT_EQ(net.values<float>(f_small), std::vector<float>{5});
  // A float input needs no parameters of its own.
  net.backend.prepare_node(net.make({f}, {i8}, ml::kNodeQuantize));
}

TEST(QuantizeMultiplier, DoublesIntoHalfToOneAndRounds) {
  struct Case {
    float m;
    int32_t q, shift;
  };
  // A row means m = q / 2^31 / 2^shift with q from 2^30 up to just under 2^31. 0.75 is already in
  // range: 0.75 * 2^31 = 1610612736, shift 0. 0.1 needs three doublings to reach 0.8, so its shift
  // is 3. The float just below 1 is 1 - 2^-24, which gives 2^31 - 128 = 2147483520; the one just
  // below 0.5 needs one doubling to reach the same q.
  const std::vector<Case> cases = {
      {0.75f, 1610612736, 0},
      {0.5f, 1073741824, 0},
      {0.1f, static_cast<int32_t>(std::llround(0.8f * 2147483648.0f)), 3},
      {0.000001f, static_cast<int32_t>(std::llround(std::ldexp(0.000001f, 19) * 2147483648.0f)),
       19},
      // Scaling by 2^31 is exact, so the largest values stay below 2^31.
      {std::nextafter(1.0f, 0.0f), 2147483520, 0},
      {std::nextafter(0.5f, 0.0f), 2147483520, 1},
  };
  for (const Case& c : cases) {
    // Zero is a valid shift, so the outputs start at -1 to expose one that was not written.
    int32_t q = -1, shift = -1;
    ml::cpu::quantize_multiplier(c.m, &q, &shift);
    EXPECT_EQ(q, c.q) << c.m;
    EXPECT_EQ(shift, c.shift) << c.m;
  }
  // A rejected multiplier must leave both outputs alone; the 7s are compared again after the last
  // failure.
  int32_t q = 7, shift = 7;
  const std::string source = "backend/cpu/quantize_multiplier.cc";
  for (float bad : {0.0f, -1.0f, kNaN})
    expect_check([&] { ml::cpu::quantize_multiplier(bad, &q, &shift); }, source,
                 "real_multiplier > 0.f");
  // The upper bound is exclusive: 1.0 would need q = 2^31, one more than int32_t can hold.
  expect_check([&] { ml::cpu::quantize_multiplier(1.0f, &q, &shift); }, source,
               "real_multiplier < 1.f");
  EXPECT_EQ(q, 7);
  EXPECT_EQ(shift, 7);
}

}  // namespace
