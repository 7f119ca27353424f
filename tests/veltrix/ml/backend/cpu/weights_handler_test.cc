// The weight handlers: packed layouts, column sums, and which member a
// layer chooses for its depth and the processor's features.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "veltrix/ml/backend/cpu/weights_handler.h"

namespace {

using ml::cpu::Matrix;

// Weights whose W[k][n] is distinct and non-zero: 1 + (k · N + n) mod 127.
std::vector<int8_t> numbered(int32_t K, int32_t N) {
  std::vector<int8_t> w(static_cast<size_t>(K) * N);
  // The remainder keeps each value within 1 to 127: it fits int8_t and is never zero, so filled
  // can tell weights from padding.
  for (int32_t i = 0; i < K * N; ++i) w[i] = static_cast<int8_t>(1 + i % 127);
  return w;
}

// Every non-zero byte of a packed buffer, as the list of its offsets.
std::vector<int64_t> filled(const int8_t* data, int64_t bytes) {
  std::vector<int64_t> at;
  for (int64_t i = 0; i < bytes; ++i)
    if (data[i] != 0) at.push_back(i);
  return at;
}

TEST(WeightsHandler, DotLayoutOfFiveByThree) {
  std::vector<int8_t> w = numbered(5, 3);
  ml::cpu::DOT_WeightMatrix packed(Matrix<int8_t>{5, 3, w.data()});
  EXPECT_EQ(packed.padded_columns(), 4);
  EXPECT_EQ(packed.padded_depth(), 16);
  // Four depths of one column lie together, four columns to a group of 16 bytes: k = 4, n = 2
  // gives 1 · 16 + 2 · 4 + 0 = 24.
  EXPECT_EQ(packed.data()[24], w[4 * 3 + 2]);
  // Only the 15 real weights are set: column 3 and depth 5 on are zero.
  EXPECT_EQ(filled(packed.data(), 64).size(), 15u);
  for (int64_t at : filled(packed.data(), 64)) {
    // These two lines invert the layout: at % 16 / 4 is the column and at / 16 · 4 + at % 4 the
    // depth. Offset 24 gives column 2, depth 4.
    EXPECT_NE(at % 16 / 4, 3) << at;
    EXPECT_LT(at / 16 * 4 + at % 4, 5) << at;
  }
}

TEST(WeightsHandler, I8mmLayoutOfSeventeenByTen) {
  std::vector<int8_t> w = numbered(17, 10);
  ml::cpu::I8MM_WeightMatrix packed(Matrix<int8_t>{17, 10, w.data()});
  EXPECT_EQ(packed.padded_columns(), 16);
  EXPECT_EQ(packed.padded_depth(), 32);
  // Columns go in panels of eight, depths in groups of eight. For k = 16, n = 9: second panel 8 ·
  // 32 = 256, third depth group 2 · 64 = 128, second column 8, together 392.
  EXPECT_EQ(packed.data()[392], w[16 * 10 + 9]);
  EXPECT_EQ(filled(packed.data(), 16 * 32).size(), 170u);
}

TEST(WeightsHandler, SmeLayoutOfSixBySeventy) {
  std::vector<int8_t> w = numbered(6, 70);
  ml::cpu::SME_WeightMatrix packed(Matrix<int8_t>{6, 70, w.data()});
  EXPECT_EQ(packed.padded_columns(), 128);
  EXPECT_EQ(packed.bytes(), 8 * 128);
  // Here a panel has 64 columns and a depth group four bytes. For k = 5, n = 69: panel 1 · 512,
  // group 1 · 256, column 5 · 4 and byte 1 add up to 789.
  EXPECT_EQ(packed.data()[789], w[5 * 70 + 69]);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(packed.data()) % 256, 0u);
  EXPECT_EQ(filled(packed.data(), packed.bytes()).size(), 420u);
}

TEST(WeightsHandler, RowMajorHandlerKeepsTheTranspose) {
  std::vector<int8_t> w = numbered(3, 4);
  ml::cpu::WeightsRowMajorHandler_I8 handler(Matrix<int8_t>{3, 4, w.data()});
  // Each output column's weights become contiguous: w[1 · 4 + 2] = w[6] moves to data[2 · 3 + 1] =
  // data[7].
  for (int k = 0; k < 3; ++k)
    for (int n = 0; n < 4; ++n) EXPECT_EQ(handler.data()[n * 3 + k], w[k * 4 + n]);
}

TEST(WeightsHandler, ColumnSumsAreSigned) {
  // Three times −128 is −384, outside int8, so the sums need wider integers; bytes read as
  // unsigned would give +384. Padded columns must not add entries to the result.
  std::vector<int8_t> w(3 * 2, -128);
  for (const auto& handler : std::vector<std::shared_ptr<ml::cpu::WeightsHandler>>{
           std::make_shared<ml::cpu::WeightsRowMajorHandler_I8>(Matrix<int8_t>{3, 2, w.data()}),
           std::make_shared<ml::cpu::DOT_WeightMatrix>(Matrix<int8_t>{3, 2, w.data()}),
           std::make_shared<ml::cpu::I8MM_WeightMatrix>(Matrix<int8_t>{3, 2, w.data()}),
           std::make_shared<ml::cpu::SME_WeightMatrix>(Matrix<int8_t>{3, 2, w.data()})})
    EXPECT_EQ(handler->column_sums(), (std::vector<int32_t>{-384, -384}));
}

TEST(WeightsHandler, ChoiceFollowsDepthAndFeatures) {
  struct Case {
    int32_t K;
    ml::cpu::HandlerFeatures features;
    std::string want;
  };
  // As the cases show, the flags go from plain to advanced: the first allows dot, the second i8mm,
  // either of the last two sme. Without the first, the others count for nothing.
  const ml::cpu::HandlerFeatures all{true, true, true, true};
  const std::vector<Case> cases = {
      {15, all, "row"},
      {16, all, "sme"},
      {16, {true, true, true, false}, "sme"},
      {16, {true, true, false, true}, "sme"},
      {16, {true, true, false, false}, "i8mm"},
      {16, {true, false, false, false}, "dot"},
      {16, {false, true, true, true}, "row"},
      {100, {}, "row"},
  };
  for (const Case& c : cases) {
    std::vector<int8_t> w(static_cast<size_t>(c.K) * 100, 1);
    auto handler = ml::cpu::make_weights_handler(Matrix<int8_t>{c.K, 100, w.data()}, c.features);
    // The question mark stays if the handler is none of the four classes, so an unexpected type
    // fails the comparison below.
    std::string got = "?";
    if (dynamic_cast<ml::cpu::WeightsRowMajorHandler_I8*>(handler.get())) got = "row";
    if (dynamic_cast<ml::cpu::SME_WeightMatrix*>(handler.get())) got = "sme";
    if (dynamic_cast<ml::cpu::I8MM_WeightMatrix*>(handler.get())) got = "i8mm";
    if (dynamic_cast<ml::cpu::DOT_WeightMatrix*>(handler.get())) got = "dot";
    EXPECT_EQ(got, c.want) << "K " << c.K;
  }
}

}  // namespace
