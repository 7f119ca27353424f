/*
 * Checks conversion between float and quantized tensors and the 256-entry int8 table lookup. Each
 * test builds tensors that own their buffers, runs one kernel, then compares the output values or
 * the condition that refused the call. Quantizing takes its scale and zero point from the output
 * tensor, dequantizing from the input. The condition strings repeat the kernels' check
 * expressions, so rewording a check means changing the test with it.
 */
#include "veltrix/ml/quantize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "veltrix/ml/ml_test_util.h"
#include "veltrix/ml/tensor.h"

namespace {

using ml_test::expect_check;

constexpr const char* kSource = "quantize.cc";

// The lists need not have equal lengths, which lets tests build the mismatched parameters that the
// kernels have to refuse.
ml::QuantizationParameters params(std::vector<float> scale, std::vector<int64_t> zero_point) {
  return {std::move(scale), std::move(zero_point), 0};
}

// A tensor with its own buffer holding `values`.
template <typename T>
ml::Tensor make(const std::vector<int>& shape, ml::TensorType type, const std::vector<T>& values,
                const ml::QuantizationParameters& q = {}) {
  // A tensor with a non-empty name starts without memory, so allocate() must run before data() can
  // be written.
  ml::Tensor tensor(shape, "t", false, false, type, q);
  tensor.allocate();
  // Only the given values are written: an empty list leaves the new buffer as it is, and a list
  // longer than the shape would write past its end.
  for (size_t i = 0; i < values.size(); ++i) tensor.data<T>()[i] = values[i];
  return tensor;
}

// With scale 1 and zero point 0 only rounding and clamping act: 2.5 becomes 3, -2.5 becomes -3,
// and 1000 stops at 127.
TEST(Quantize, RoundsHalfAwayAndClampsNanHigh) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ml::Tensor in = make<float>({6}, ml::kTensorF32, {2.5f, -2.5f, 1000.0f, -1000.0f, nan, 0.4f});
  ml::Tensor out = make<int8_t>({6}, ml::kTensorI8, {}, params({1.0f}, {0}));
  ml::quantize(&in, &out);
  EXPECT_EQ(std::vector<int8_t>(out.data<int8_t>(), out.data<int8_t>() + 6),
            (std::vector<int8_t>{3, -3, 127, -128, 127, 0}));
  // The scalar helper must agree with the tensor kernel on halves and on NaN.
  EXPECT_EQ(ml::quantize_value(2.5f, 1.0f, 0.0f), 3);
  EXPECT_EQ(ml::quantize_value(nan, 1.0f, 0.0f), 127);
}

TEST(Quantize, Int32Saturates) {
  // 3e10 lies far beyond the int32 limit of 2147483647, so converting it without a clamp would be
  // undefined behaviour.
  ml::Tensor in = make<float>({3}, ml::kTensorF32,
                              {3e10f, -3e10f, std::numeric_limits<float>::quiet_NaN()});
  ml::Tensor out = make<int32_t>({3}, ml::kTensorI32, {}, params({1.0f}, {0}));
  ml::quantize(&in, &out);
  EXPECT_EQ(out.data<int32_t>()[0], INT32_MAX);
  EXPECT_EQ(out.data<int32_t>()[1], INT32_MIN);
  EXPECT_EQ(out.data<int32_t>()[2], INT32_MAX);
}

TEST(Quantize, ChecksBeforeWriting) {
  ml::Tensor in = make<float>({2}, ml::kTensorF32, {1.0f, 2.0f});
  // The buffer is prefilled with 5 so that a write made before the refusal would show.
  ml::Tensor two_scales = make<int8_t>({2}, ml::kTensorI8, {5, 5}, params({1.0f, 2.0f}, {0, 0}));
  expect_check([&] { ml::quantize(&in, &two_scales); }, kSource, "q.scale.size() == 1");
  EXPECT_EQ(two_scales.data<int8_t>()[0], 5);
  ml::Tensor two_zero_points = make<int8_t>({2}, ml::kTensorI8, {}, params({1.0f}, {0, 0}));
  expect_check([&] { ml::quantize(&in, &two_zero_points); }, kSource, "q.zero_point.size() == 1");
  ml::Tensor three = make<int8_t>({3}, ml::kTensorI8, {}, params({1.0f}, {0}));
  expect_check([&] { ml::quantize(&in, &three); }, kSource,
               "input->elements() == output->elements()");
  // An output type the kernel does not handle ends in a check whose condition is literally false.
  ml::Tensor u8 = make<uint8_t>({2}, ml::kTensorU8, {}, params({1.0f}, {0}));
  expect_check([&] { ml::quantize(&in, &u8); }, kSource, "false");
}

TEST(Dequantize, PerTensorAndPerChannel) {
  ml::Tensor in = make<int8_t>({2}, ml::kTensorI8, {-128, -128}, params({0.5f}, {-128}));
  ml::Tensor out = make<float>({2}, ml::kTensorF32, {});
  ml::dequantize(&in, &out);
  EXPECT_EQ(out.data<float>()[0], 0.0f);
  // (-128 - 10) * 0.5 = -69: the difference needs more than 8 bits.
  ml::Tensor shifted = make<int8_t>({1}, ml::kTensorI8, {-128}, params({0.5f}, {10}));
  ml::Tensor one = make<float>({1}, ml::kTensorF32, {});
  ml::dequantize(&shifted, &one);
  EXPECT_EQ(one.data<float>()[0], -69.0f);
  EXPECT_EQ(ml::dequantize_value(-128, 10, 0.5f), -69.0f);
  // A zero point at the end of the 64-bit range must not overflow the
  // difference.
  EXPECT_EQ(ml::dequantize_value(0, INT64_MIN, 1.0f), 9.223372036854775808e18f);
  // The exact difference is 2^63 + 1, but floats of that size are 2^40 apart, so the result is
  // 2^63.
  ml::Tensor extreme = make<int8_t>({1}, ml::kTensorI8, {1}, params({1.0f}, {INT64_MIN}));
  ml::dequantize(&extreme, &one);
  EXPECT_EQ(one.data<float>()[0], 9.223372036854775808e18f);

  // Scales follow the innermost dimension, so flat element i uses scale i % 3: the second row of
  // twos becomes 2, 4, 6.
  ml::Tensor channels =
      make<int8_t>({2, 3}, ml::kTensorI8, {1, 1, 1, 2, 2, 2}, params({1, 2, 3}, {0, 0, 0}));
  ml::Tensor result = make<float>({2, 3}, ml::kTensorF32, {});
  ml::dequantize(&channels, &result);
  EXPECT_EQ(std::vector<float>(result.data<float>(), result.data<float>() + 6),
            (std::vector<float>{1, 2, 3, 2, 4, 6}));
}

// Scale lists the element loop could index past are refused.
TEST(Dequantize, RefusesScaleListsThatDoNotFit) {
  ml::Tensor out = make<float>({2, 3}, ml::kTensorF32, {});
  ml::Tensor none = make<int8_t>({2, 3}, ml::kTensorI8, {0, 0, 0, 0, 0, 0}, params({}, {}));
  expect_check([&] { ml::dequantize(&none, &out); }, kSource, "!q.scale.empty()");
  // Two scales are neither one for the whole tensor nor one for each of the 3 innermost positions.
  ml::Tensor two = make<int8_t>({2, 3}, ml::kTensorI8, {0, 0, 0, 0, 0, 0}, params({1, 2}, {0, 0}));
  expect_check([&] { ml::dequantize(&two, &out); }, kSource,
               "q.scale.size() == 1 || q.scale.size() == static_cast<size_t>(innermost)");
  ml::Tensor uneven = make<int8_t>({2, 3}, ml::kTensorI8, {0, 0, 0, 0, 0, 0}, params({1, 2, 3}, {0}));
  expect_check([&] { ml::dequantize(&uneven, &out); }, kSource,
               "q.scale.size() == q.zero_point.size()");
}

TEST(LookupTable, MapsThroughTheTable) {
  std::vector<int8_t> table(256);
  // Entry i holds 127 - i, running from 127 down to -128, so each entry is distinct and a wrong
  // index shows.
  for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<int8_t>(127 - i);
  ml::Tensor in = make<int8_t>({3}, ml::kTensorI8, {-128, 0, 127});
  ml::Tensor out = make<int8_t>({3}, ml::kTensorI8, {});
  ml::apply_lookup_table(&in, &out, table);
  // The index is the value plus 128: -128 reads entry 0 (127), 0 reads entry 128 (-1), and 127
  // reads entry 255 (-128).
  EXPECT_EQ(std::vector<int8_t>(out.data<int8_t>(), out.data<int8_t>() + 3),
            (std::vector<int8_t>{127, -1, -128}));
  // With 255 entries the input 127 would read past the table.
  table.pop_back();
  expect_check([&] { ml::apply_lookup_table(&in, &out, table); }, kSource,
               "lookup_table.size() == 256");
}

}  // namespace
