// The int8 GEMM family: every form against a naive statement of its own
// requantisation rule over a grid of shapes, the rounding rules at their
// edges, and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/cpu_features.h"
#include "veltrix/ml/backend/cpu/gemm_lowp.h"
#include "veltrix/ml/backend/cpu/gemm_lowp_nt.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#if defined(__aarch64__)
#include "veltrix/ml/backend/cpu/sme/sme_gemm.h"
#endif
#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/weights_handler.h"
#include "veltrix/ml/ml_test_util.h"

namespace {

using ml::cpu::BiasType;
using ml::cpu::Matrix;

// How a form turns the corrected sum X and the bias term T into a byte.
enum class Rule { kDriver, kReference, kFrame };

// One product of A (M × K) and the weights (K × N) with its quantisation. The weights are kept in
// both layouts because some forms read them by row and others by output column. The multiplier,
// shift, z_w and offset lists have one entry for the whole product or N entries, one per column.
struct Problem {
  int32_t M, N, K;
  std::vector<int8_t> a;       // M × K
  std::vector<int8_t> w;       // K × N, row-major
  std::vector<int8_t> wt;      // the same weights as N rows of K
  std::vector<int32_t> bias;   // N (per column) or M (per row)
  BiasType bias_type = ml::cpu::kBiasPerColumn;
  std::vector<int32_t> multiplier, shift;
  // z_in is subtracted from each input byte, and z_out is added after scaling, just before the
  // clamp.
  int32_t z_in = 0, z_out = 0;
  std::vector<int8_t> z_w;
  // Subtracted from the bias, and chosen by column even when the bias itself goes by row.
  std::vector<int32_t> offset;
};

// The same arguments give the same problem. Callers that derive per_column from the parity of the
// seed get, over six consecutive seeds, both kinds of list with both bias types.
Problem random_problem(int32_t M, int32_t N, int32_t K, uint32_t seed, bool per_column) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(-128, 127);
  Problem p;
  p.M = M;
  p.N = N;
  p.K = K;
  for (int i = 0; i < M * K; ++i) p.a.push_back(static_cast<int8_t>(byte(rng)));
  for (int i = 0; i < K * N; ++i) p.w.push_back(static_cast<int8_t>(byte(rng)));
  // Entry (k, n) sits at k * N + n in w and at n * K + k here, so each output column's weights lie
  // next to each other.
  p.wt.resize(p.w.size());
  for (int k = 0; k < K; ++k)
    for (int n = 0; n < N; ++n) p.wt[n * K + k] = p.w[k * N + n];
  p.bias_type = seed % 3 == 0 ? ml::cpu::kBiasPerRow : ml::cpu::kBiasPerColumn;
  const int bias_count = p.bias_type == ml::cpu::kBiasPerRow ? M : N;
  std::uniform_int_distribution<int32_t> bias(-40000, 40000);
  for (int i = 0; i < bias_count; ++i) p.bias.push_back(bias(rng));
  const int lists = per_column ? N : 1;
  // A scale that keeps most outputs inside the byte range.
  const int32_t base_shift = static_cast<int32_t>(std::log2(K + 1.0)) + 6;
  // From 2^30 up to 2^31 − 1, which as a fraction of 2^31 is a factor from one half to just under
  // one.
  std::uniform_int_distribution<int32_t> multiplier(1 << 30, INT32_MAX);
  for (int i = 0; i < lists; ++i) {
    p.multiplier.push_back(multiplier(rng));
    p.shift.push_back(base_shift + i % 3);
    p.z_w.push_back(static_cast<int8_t>(byte(rng) / 4));
    p.offset.push_back(bias(rng) / 8);
  }
  p.z_in = byte(rng) / 2;
  p.z_out = byte(rng) / 2;
  return p;
}

// A list of one entry serves all columns; a longer list is indexed by column.
template <typename T>
T entry(const std::vector<T>& list, int j) {
  return list.size() == 1 ? list[0] : list[j];
}

// Multiplies by m / 2^31 and rounds halves up, since the shift floors after half a unit was added.
// With m = 2^30, 3 becomes 1.5 and then 2, and −3 becomes −1.5 and then −1. The 64-bit operand
// keeps the product from overflowing.
int64_t high(int64_t x, int32_t m) { return (x * m + (int64_t{1} << 30)) >> 31; }

// The naive statement of each rule, written apart from the kernels' helpers.
std::vector<int8_t> expected(const Problem& p, Rule rule) {
  std::vector<int8_t> out(static_cast<size_t>(p.M) * p.N);
  for (int i = 0; i < p.M; ++i)
    for (int j = 0; j < p.N; ++j) {
      // Summed in 64 bits with the zero points taken off directly, where a kernel would work from
      // raw products and correct them with row and column sums.
      int64_t x = 0;
      for (int k = 0; k < p.K; ++k)
        x += (int64_t{p.a[i * p.K + k]} - p.z_in) * (int64_t{p.w[k * p.N + j]} - entry(p.z_w, j));
      const int64_t t =
          int64_t{p.bias_type == ml::cpu::kBiasPerRow ? p.bias[i] : p.bias[j]} - entry(p.offset, j);
      const int32_t m = entry(p.multiplier, j);
      const int32_t s = entry(p.shift, j);
      // A power of two, so the product with a 32-bit value is exact in double and ties remain true
      // ties for the rounding below.
      const double scale = std::ldexp(1.0, -s);
      int64_t y;
      // The rules differ in two ways: whether sum and bias are multiplied apart or together, and
      // which way a tie goes at the final shift.
      if (rule == Rule::kDriver) {
        // Sum and bias are each rounded by the multiplier before they are added, which can differ
        // by one from multiplying their total. Ties at the shift go away from zero.
        y = static_cast<int64_t>(std::round(double(high(x, m) + high(t, m)) * scale));
      } else if (rule == Rule::kReference || j >= p.N / 4 * 4) {
        // Also the rule for the columns after the last whole group of four: with N = 7, columns 4
        // to 6 come here while 0 to 3 take the other branch.
        y = static_cast<int64_t>(std::round(double(high(x + t, m)) * scale));
      } else {
        // Ties go up here: −2.5 becomes −2, where std::round gives −3.
        y = static_cast<int64_t>(std::floor(double(high(x + t, m)) * scale + 0.5));
      }
      // The zero point is added in 64 bits and clamped afterwards, so the expected value cannot
      // wrap.
      out[i * p.N + j] = static_cast<int8_t>(std::clamp<int64_t>(p.z_out + y, -128, 127));
    }
  return out;
}

// One way of computing the product, with the rounding rule its bytes are compared against. run()
// writes the result into the matrix it is given.
struct Form {
  std::string name;
  Rule rule;
  int32_t min_k;  // shallower products are not this form's
  std::function<void(Problem&, Matrix<int8_t>&)> run;
};

// The order matters: the tests below take the row-major driver with front() and the SME form with
// back(), so a new form belongs between them.
std::vector<Form> forms() {
  // The matrices are views into p and b, which must outlive them. The const_cast is needed because
  // Matrix holds a pointer to mutable data. The bias is one row whether its entries go by row or
  // by column.
  auto matrices = [](Problem& p, const std::vector<int8_t>& b) {
    return std::make_tuple(Matrix<int8_t>{p.M, p.K, p.a.data()},
                           Matrix<int8_t>{p.K, p.N, const_cast<int8_t*>(b.data())},
                           Matrix<int32_t>{1, static_cast<int32_t>(p.bias.size()), p.bias.data()});
  };
  // Turns a handler constructor into a run function. Each handler gets the row-major weights and
  // puts them into the layout it needs by itself.
  auto handler = [](auto make) {
    return [make](Problem& p, Matrix<int8_t>& c) {
      auto h = make(Matrix<int8_t>{p.K, p.N, p.w.data()});
      h->multiply(Matrix<int8_t>{p.M, p.K, p.a.data()},
                  Matrix<int32_t>{1, static_cast<int32_t>(p.bias.size()), p.bias.data()}, c,
                  p.bias_type, p.multiplier, p.shift, p.z_in, p.z_w, p.offset, p.z_out, nullptr);
    };
  };
  return {
      {"gemm_lowp", Rule::kDriver, 0,
       [=](Problem& p, Matrix<int8_t>& c) {
         auto [a, b, bias] = matrices(p, p.w);
         ml::cpu::gemm_lowp(a, b, bias, c, p.bias_type, p.multiplier, p.shift, p.z_in, p.z_w,
                            p.offset, p.z_out, nullptr, nullptr);
       }},
      {"gemm_lowp_reference", Rule::kReference, 0,
       [=](Problem& p, Matrix<int8_t>& c) {
         auto [a, b, bias] = matrices(p, p.w);
         ml::cpu::gemm_lowp_reference(a, b, bias, c, p.bias_type, p.multiplier, p.shift, p.z_in,
                                      p.z_w, p.offset, p.z_out);
       }},
      {"gemm_lowp_nt_reference", Rule::kReference, 0,
       [=](Problem& p, Matrix<int8_t>& c) {
         // The data is the transposed copy, yet the matrix is still described as K × N: the
         // dimensions state the logical product, not the way the bytes lie.
         auto [a, b, bias] = matrices(p, p.wt);
         ml::cpu::gemm_lowp_nt_reference(a, b, bias, c, p.bias_type, p.multiplier, p.shift,
                                         p.z_in, p.z_w, p.offset, p.z_out, nullptr, nullptr);
       }},
      {"gemm_lowp_nt", Rule::kFrame, 0,
       [=](Problem& p, Matrix<int8_t>& c) {
         auto [a, b, bias] = matrices(p, p.wt);
         // Handing over the row sums exercises the path for precomputed sums, which are compared
         // with the sums of A and must match.
         const auto sum_a = a.sum_rows<int32_t>();
         ml::cpu::gemm_lowp_nt(a, b, bias, c, p.bias_type, p.multiplier, p.shift, p.z_in, p.z_w,
                               p.offset, p.z_out, &sum_a, nullptr);
       }},
      {"row_major_handler", Rule::kFrame, 0, handler([](const Matrix<int8_t>& w) {
         return std::make_shared<ml::cpu::WeightsRowMajorHandler_I8>(w);
       })},
      {"dot", Rule::kFrame, 16, handler([](const Matrix<int8_t>& w) {
         return std::make_shared<ml::cpu::DOT_WeightMatrix>(w);
       })},
      {"i8mm", Rule::kFrame, 16, handler([](const Matrix<int8_t>& w) {
         return std::make_shared<ml::cpu::I8MM_WeightMatrix>(w);
       })},
      {"sme", Rule::kFrame, 0, handler([](const Matrix<int8_t>& w) {
         return std::make_shared<ml::cpu::SME_WeightMatrix>(w);
       })},
  };
}

// Runs one form on one random problem and wants identical bytes, not near ones. A failed assertion
// leaves this helper, not the loop that called it, so the remaining shapes still run.
void check_form(const Form& form, int32_t M, int32_t N, int32_t K, uint32_t seed) {
  if (K < form.min_k) return;
  // Even seeds give each column its own multiplier, shift, zero point and offset; odd seeds share
  // one of each.
  Problem p = random_problem(M, N, K, seed, seed % 2 == 0);
  // Shallow transposed products go to the scalar form with its own rule.
  const Rule rule = form.rule == Rule::kFrame && K < 16 && form.min_k == 0 && form.name != "sme"
                        ? Rule::kReference
                        : form.rule;
  // Filled beforehand with 55, so an output byte that was skipped shows up unless 55 happens to be
  // expected there.
  std::vector<int8_t> c(static_cast<size_t>(M) * N, 55);
  Matrix<int8_t> out{M, N, c.data()};
  form.run(p, out);
  ASSERT_EQ(c, expected(p, rule)) << form.name << " M " << M << " N " << N << " K " << K;
}

TEST(LowpGemm, EveryFormMatchesItsRuleOverTheShapeGrid) {
  // The seed moves on with each shape and is not reset between forms, so bias types and list sizes
  // keep alternating over the grid.
  uint32_t seed = 1;
  for (const Form& form : forms())
    for (int32_t M : {1, 3, 4, 5, 8, 9})
      for (int32_t N : {1, 3, 4, 5, 7, 8, 9, 64, 65})
        for (int32_t K : {15, 16, 17, 65}) check_form(form, M, N, K, seed++);
}

// Row blocks of the SME kernel, column strips around 3 and 4 tile widths
// (tile sides 4 to 64 lanes), and depth tails of 1 to 3.
TEST(LowpGemm, SmeBlockingEdgesMatchTheFrame) {
  const Form sme = forms().back();
  uint32_t seed = 7;
  // These depths are 16 plus 1 to 4, so the first three leave tails of 1, 2 and 3 after groups of
  // four and the last leaves none. The row counts step across 32, 64 and 96.
  for (int32_t M : {32, 33, 64, 65, 95, 96, 97})
    for (int32_t N : {48, 49, 65, 193})
      for (int32_t K : {17, 18, 19, 20}) check_form(sme, M, N, K, seed++);
}

TEST(LowpGemm, DepthAndColumnBlocksOfTheRowMajorDriver) {
  const Form driver = forms().front();
  // An odd seed divisible by three: single-entry lists with one bias per row. The next two seeds
  // use a bias per column.
  check_form(driver, 17, 17, 65, 3);
  check_form(driver, 5, 1, 40, 4);
  check_form(driver, 2, 33, 130, 5);
}

TEST(LowpArithmetic, RoundingDivideTiesAwayFromZero) {
  // 5 / 2 = 2.5 gives 3 and −2 / 4 = −0.5 gives −1. −6 / 4 = −1.5 gives −2, away from zero. A
  // shift of 0 must return the value unchanged for both signs.
  struct Case { int32_t y, s, want; };
  for (const Case& c : {Case{5, 1, 3}, Case{-5, 1, -3}, Case{-6, 2, -2}, Case{7, 0, 7},
                        Case{-7, 0, -7}, Case{6, 2, 2}, Case{-2, 2, -1}})
    EXPECT_EQ(ml::cpu::lowp::rounding_divide(c.y, c.s), c.want) << c.y << " >> " << c.s;
}

TEST(LowpArithmetic, SaturatingDoublingHighMultiplySaturatesOnlyAtTheCorner) {
  // 2 × 2^31 × 2^31 = 2^63 has the high half 2^31, one more than INT32_MAX, so this multiply
  // clamps. The plain rounding multiply on the next line wraps to INT32_MIN instead.
  EXPECT_EQ(ml::cpu::lowp::saturating_rounding_doubling_high_multiply(INT32_MIN, INT32_MIN),
            INT32_MAX);
  EXPECT_EQ(ml::cpu::lowp::rounding_high_multiply(INT32_MIN, INT32_MIN), INT32_MIN);
  // INT32_MAX stands for a factor just below one, so a small value comes back unchanged after
  // rounding.
  EXPECT_EQ(ml::cpu::lowp::saturating_rounding_doubling_high_multiply(-5, INT32_MAX), -5);
}

// A 1 × 1 × 1 product whose accumulator is `acc` (A = acc, B = 1).
int8_t driver_single(int8_t acc, int32_t bias, BiasType type) {
  // With both zero points at 0, a multiplier of 2^30 and a shift of 0, the result is half of acc
  // plus half of the bias, each rounded on its own and the total clamped to a byte.
  int8_t a = acc, b = 1, c = 0;
  int32_t bias_value = bias;
  Matrix<int8_t> out{1, 1, &c};
  ml::cpu::gemm_lowp(Matrix<int8_t>{1, 1, &a}, Matrix<int8_t>{1, 1, &b},
                     Matrix<int32_t>{1, 1, &bias_value}, out, type, {1 << 30}, {0}, 0, {0}, {0},
                     0, nullptr, nullptr);
  return c;
}

TEST(LowpGemm, DriverRoundsHalvesUp) {
  // The halves 1.5, −1.5 and 63.5 become 2, −1 and 64. No later rounding can hide this, because
  // the shift is 0.
  EXPECT_EQ(driver_single(3, 0, ml::cpu::kBiasNone), 2);
  EXPECT_EQ(driver_single(-3, 0, ml::cpu::kBiasNone), -1);
  EXPECT_EQ(driver_single(127, 0, ml::cpu::kBiasNone), 64);
  // 50 + 250 = 300 lies above the byte range and is clamped.
  EXPECT_EQ(driver_single(100, 500, ml::cpu::kBiasPerColumn), 127);
  // Any bias type above 1 adds nothing.
  EXPECT_EQ(driver_single(3, 1000, static_cast<BiasType>(7)), 2);
}

TEST(LowpGemm, DriverScalesTheBiasTermApartFromTheSum) {
  // X = 1 and T = 1 with m = 2^30: rh(1) + rh(1) = 2, but rh(2) = 1.
  int8_t a = 1, b = 1, c = 0;
  int32_t bias = 1;
  Matrix<int8_t> out{1, 1, &c};
  const Matrix<int8_t> A{1, 1, &a}, B{1, 1, &b};
  const Matrix<int32_t> bias_m{1, 1, &bias};
  ml::cpu::gemm_lowp(A, B, bias_m, out, ml::cpu::kBiasPerColumn, {1 << 30}, {0}, 0, {0}, {0}, 0,
                     nullptr, nullptr);
  EXPECT_EQ(c, 2);
  ml::cpu::gemm_lowp_reference(A, B, bias_m, out, ml::cpu::kBiasPerColumn, {1 << 30}, {0}, 0,
                               {0}, {0}, 0);
  EXPECT_EQ(c, 1);
}

TEST(LowpGemm, WholeColumnGroupsRoundTiesUpAndTheRestAwayFromZero) {
  // Every accumulator is −5 (bias only); a shift of 1 puts it at −2.5.
  std::vector<int8_t> a(16, 0), w(16 * 5, 0), c(5, 0);
  // The inputs and weights are zero, so the bias alone fills the accumulator. Depth 16 keeps the
  // product out of the scalar form that takes shallower ones, where all five columns would round
  // alike.
  std::vector<int32_t> bias(5, -5);
  Matrix<int8_t> out{1, 5, c.data()};
  ml::cpu::gemm_lowp_nt(Matrix<int8_t>{1, 16, a.data()}, Matrix<int8_t>{16, 5, w.data()},
                        Matrix<int32_t>{1, 5, bias.data()}, out, ml::cpu::kBiasPerColumn,
                        {INT32_MAX}, {1}, 0, {0}, {0}, 10, nullptr, nullptr);
  // With a zero point of 10, the first four columns round −2.5 up to −2 and give 8, and the fifth
  // rounds to −3 and gives 7.
  EXPECT_EQ(c, (std::vector<int8_t>{8, 8, 8, 8, 7}));
}

// Checks of every entry, by the source that raises them.
TEST(LowpGemm, ListSizesAndPrecomputedSumsAreChecked) {
  // With K = 16 and bytes of 1, each row of A and each column of B sums to 16, the value the wrong
  // sums below are built around.
  std::vector<int8_t> a(2 * 16, 1), w(16 * 3, 1), c(6, 0);
  std::vector<int32_t> bias(3, 0);
  const Matrix<int8_t> A{2, 16, a.data()}, B{16, 3, w.data()};
  const Matrix<int32_t> bias_m{1, 3, bias.data()};
  Matrix<int8_t> C{2, 3, c.data()};
  // Two entries for N = 3 fail the size check. Three entries pass it, and so reach the comparison
  // with the single shift.
  const std::vector<int32_t> two{1 << 30, 1 << 30}, three{1 << 30, 1 << 30, 1 << 30};
  const std::vector<int32_t> one_shift{0};
  // A has two rows, so a list of three sums differs by its length even though each value is right.
  const std::vector<int32_t> bad_rows{16, 16, 16};
  // The length and the first two sums are right; the last is off by one, so the comparison has to
  // reach the end.
  const std::vector<int32_t> bad_column{16, 16, 17};
  // Several entries share these condition texts, so the source file in each case tells which of
  // them raised the check.
  const char* size = "(quantized_multiplier.size() == 1) || (quantized_multiplier.size() == N)";
  const char* equal = "quantized_multiplier.size() == right_shift.size()";
  // The handlers are built once, before the cases, so the lambdas exercise the checks of
  // multiply() and not those of construction.
  const auto dot = std::make_shared<ml::cpu::DOT_WeightMatrix>(B);
  const auto i8mm = std::make_shared<ml::cpu::I8MM_WeightMatrix>(B);
  const auto sme = std::make_shared<ml::cpu::SME_WeightMatrix>(B);
  struct Case {
    std::function<void()> body;
    std::string source;
    std::string condition;
  };
  const std::vector<Case> cases = {
      {[&] { ml::cpu::gemm_lowp(A, B, bias_m, C, ml::cpu::kBiasPerColumn, two, {0, 0}, 0, {0},
                                {0}, 0, nullptr, nullptr); },
       "backend/cpu/gemm_lowp_frame.cc", size},
      {[&] { ml::cpu::gemm_lowp(A, B, bias_m, C, ml::cpu::kBiasPerColumn, three, one_shift, 0,
                                {0}, {0}, 0, nullptr, nullptr); },
       "backend/cpu/gemm_lowp_frame.cc", equal},
      {[&] { ml::cpu::gemm_lowp_reference(A, B, bias_m, C, ml::cpu::kBiasPerColumn, three,
                                          one_shift, 0, {0}, {0}, 0); },
       "backend/cpu/gemm_lowp.cc", equal},
      {[&] { ml::cpu::gemm_lowp(A, B, bias_m, C, ml::cpu::kBiasPerColumn, three, one_shift, 0,
                                {0}, {0}, 0, &bad_rows, nullptr); },
       "backend/cpu/gemm_lowp.cc",
       "!(precalc_sum_rows_a && *precalc_sum_rows_a != A.sum_rows<int32_t>())"},
      {[&] { ml::cpu::gemm_lowp_nt(A, B, bias_m, C, ml::cpu::kBiasPerColumn, two, {0, 0}, 0,
                                   {0}, {0}, 0, nullptr, nullptr); },
       "backend/cpu/gemm_lowp_nt_frame.cc", size},
      {[&] { ml::cpu::gemm_lowp_nt(A, B, bias_m, C, ml::cpu::kBiasPerColumn, {1 << 30}, {0}, 0,
                                   {0}, {0}, 0, &bad_rows, nullptr); },
       "backend/cpu/gemm_lowp_nt.cc",
       "!(precalc_sum_rows_a && *precalc_sum_rows_a != A.sum_rows<int32_t>())"},
      {[&] { ml::cpu::gemm_lowp_nt(A, B, bias_m, C, ml::cpu::kBiasPerColumn, {1 << 30}, {0}, 0,
                                   {0}, {0}, 0, nullptr, &bad_column); },
       "backend/cpu/gemm_lowp_nt.cc",
       "!(precalc_sum_cols_b && *precalc_sum_cols_b != B.sum_columns<int32_t>())"},
      {[&] { dot->multiply(A, bias_m, C, ml::cpu::kBiasPerColumn, two, {0, 0}, 0, {0}, {0}, 0,
                           nullptr); },
       "backend/cpu/packed_multiply.cc", size},
      {[&] { i8mm->multiply(A, bias_m, C, ml::cpu::kBiasPerColumn, three, one_shift, 0, {0},
                            {0}, 0, nullptr); },
       "backend/cpu/packed_multiply.cc", equal},
      {[&] { sme->multiply(A, bias_m, C, ml::cpu::kBiasPerColumn, two, {0, 0}, 0, {0}, {0}, 0,
                           nullptr); },
       "backend/cpu/packed_multiply.cc", size},
      // The packed forms read K bytes of every input row.
      {[&] { dot->multiply(Matrix<int8_t>{2, 15, a.data()}, bias_m, C, ml::cpu::kBiasPerColumn,
                           {1 << 30}, {0}, 0, {0}, {0}, 0, nullptr); },
       "backend/cpu/packed_multiply.cc", "A.columns == K"},
  };
  for (const Case& c : cases) {
    // Set again for each case, because a form that clears its output would otherwise leave zeros
    // for the next one.
    std::fill(C.data, C.data + 6, 42);
    ml_test::expect_check(c.body, c.source, c.condition);
    // The reference forms zero C before their list checks.
    if (c.source != "backend/cpu/gemm_lowp.cc" || c.condition != equal) {
      EXPECT_EQ(C.data[0], 42) << c.condition << " wrote the output";
    }
  }
}

}  // namespace

#if defined(__aarch64__)
// Divided by 4 below, this gives the side of a tile in 32-bit lanes: 64 bytes make 16 lanes.
extern "C" int64_t veltrix_probe_svl_bytes();
// Zero when both streaming mode and ZA are off, the state a kernel must return in.
extern "C" uint64_t veltrix_probe_svcr();

namespace {

// The SME and SME2 kernels themselves against the twin's sums, where the
// processor has them: row blocks, narrow strips and wide blocks around 3
// and 4 tile widths, depth tails, and a depth of several chunks. Each adds
// to the accumulator, leaves its padding columns alone and returns with
// streaming mode and ZA off.
TEST(LowpGemm, SmeKernelsAddTheTwinSums) {
  struct Kernel {
    const char* name;
    bool present;
    void (*kernel)(int32_t, int32_t, int32_t, const int8_t*, const int8_t*, int32_t, int32_t*,
                   int32_t);
  };
  const Kernel kernels[] = {
      {"sme", base::has_armv8_sme(), ml::cpu::lowp::sme::sme_packed_kernel},
      {"sme2", base::has_armv8_sme2(), ml::cpu::lowp::sme2::sme_packed_kernel}};
  // Has to stay ahead of the vector length probe, which needs the SME extension to run.
  if (!base::has_armv8_sme()) GTEST_SKIP() << "no SME";
  const int32_t side = static_cast<int32_t>(veltrix_probe_svl_bytes() / 4);
  std::vector<std::tuple<int32_t, int32_t, int32_t>> shapes{
      {1, 3, 5}, {97, 193, 19}, {65, 64, 64}, {33, 1, 180000}};
  // Widths of exactly three tiles, one column more, and one more than four tiles, taken from the
  // running processor because the tile side is not fixed.
  for (int32_t M : {32, 65, 96, 97})
    for (int32_t N : {3 * side, 3 * side + 1, 4 * side + 1})
      for (int32_t K : {1, 6, 7, 8}) shapes.emplace_back(M, N, K);
  for (const Kernel& k : kernels) {
    if (!k.present) continue;
    for (auto [M, N, K] : shapes) {
      Problem p = random_problem(M, N, K, M + N + K, false);
      // Both kernels read these packed weights, so a difference in the sums comes from the
      // multiplication and not from the packing.
      ml::cpu::SME_WeightMatrix packed(Matrix<int8_t>{K, N, p.w.data()});
      const int32_t stride = ml::cpu::accumulator_stride(N);
      // Starting both from 3 shows that the kernel adds rather than stores. The comparison covers
      // the whole stride, so a write into the padding columns fails too.
      std::vector<int32_t> got(size_t(M) * stride, 3), want(size_t(M) * stride, 3);
      k.kernel(M, N, K, p.a.data(), packed.data(), packed.padded_columns(), got.data(), stride);
      // Read directly after the kernel and before the twin runs, so that the state seen is the one
      // the kernel left.
      ASSERT_EQ(veltrix_probe_svcr(), 0u) << k.name << ": streaming mode or ZA left on";
      ml::cpu::lowp::twin::sme_packed_kernel(M, N, K, p.a.data(), packed.data(),
                                                 packed.padded_columns(), want.data(), stride);
      ASSERT_EQ(got, want) << k.name << " " << M << " " << N << " " << K;
    }
  }
}

// Both packers: 4-byte groups of rb-row runs, zero past the row length in
// the last group, nothing written past the rows or the groups.
TEST(LowpGemm, SmePanelPackersTransposeFourByteGroups) {
  if (!base::has_armv8_sme()) GTEST_SKIP() << "no SME";
  using Packer = void (*)(const void*, void*, int64_t, int64_t, int64_t, int64_t);
  std::vector<std::pair<const char*, Packer>> packers{{"sme", veltrix_sme_pack_panel}};
  if (base::has_armv8_sme2()) packers.emplace_back("sme2", veltrix_sme2_pack_panel);
  const int64_t side = veltrix_probe_svl_bytes() / 4;
  for (auto [name, pack] : packers)
    for (int64_t rows : {int64_t{1}, side, side + 1, 2 * side + 1, int64_t{96}})
      for (int64_t bytes : {int64_t{1}, int64_t{6}, 4 * side, 4 * side + 3, 9 * side + 2}) {
        // A run holds 32 or 96 rows, more than some cases fill. The source stride is 5 longer than
        // the row, so stepping by the row length instead would pick up the wrong bytes.
        const int64_t rb = rows > 32 ? 96 : 32, stride = bytes + 5;
        std::vector<int8_t> source(rows * stride);
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<int8_t>(i * 7 + 1);
        const int64_t groups = (bytes + 3) / 4;
        // One group more than needed, with a marker in each byte. The expected panel starts as a
        // copy, so unused rows and the extra group must keep the marker.
        std::vector<int8_t> panel((groups + 1) * 4 * rb, 0x55), want(panel);
        // Byte 5 of row 2 is in group 1 at place 1. With rb = 32 it lands at 1 × 128 + 2 × 4 + 1 =
        // 137. Places past the row length in the last group become 0.
        for (int64_t g = 0; g < groups; ++g)
          for (int64_t r = 0; r < rows; ++r)
            for (int64_t t = 0; t < 4; ++t)
              want[g * 4 * rb + r * 4 + t] = 4 * g + t < bytes ? source[r * stride + 4 * g + t] : 0;
        pack(source.data(), panel.data(), bytes, rows, stride, rb);
        ASSERT_EQ(panel, want) << name << " rows " << rows << " bytes " << bytes;
      }
}

}  // namespace
#endif

#if defined(__x86_64__)
namespace {

// The x86 transposed kernels against the twin's sums: depth tails around
// the 4- and 16-byte steps, row and column edges of the 2×4 blocks and
// the 8×32 tiles, and the extreme bytes where a saturating multiply-add would give
// a different sum.
TEST(LowpGemm, X86KernelsAddTheTwinSums) {
  struct Kernel {
    const char* name;
    bool present;
    ml::cpu::lowp::NtKernel kernel;
  };
  // A body the processor lacks is passed over in the loop, since calling it would stop the test
  // with an illegal instruction.
  const Kernel kernels[] = {
      {"avx2", true, ml::cpu::lowp::avx2::nt_kernel},  // the build's level
      {"avx512", base::has_avx512bw(), ml::cpu::lowp::avx512::nt_kernel},
      {"avx512vnni", base::has_avx512vnni() && base::has_avx512bw(),
       ml::cpu::lowp::avx512vnni::nt_kernel},
  };
  std::mt19937 rng(85);
  std::uniform_int_distribution<int> byte(-128, 127);
  for (const Kernel& k : kernels) {
    if (!k.present) continue;
    // A fill of 127 pairs inputs of 127 with weights of −128, so two products add up to −32512,
    // the lowest sum a pair of bytes can reach. A fill of 1 makes each sum equal K, which shows a
    // lost or repeated depth step.
    for (int fill : {0, -128, 127, 1})  // 0: random bytes
      for (auto [M, N, K] : {std::tuple{1, 1, 1}, std::tuple{5, 7, 15}, std::tuple{3, 9, 16},
                             std::tuple{9, 5, 63}, std::tuple{4, 4, 64}, std::tuple{7, 13, 65},
                             std::tuple{2, 3, 129}, std::tuple{6, 17, 1000},
                             std::tuple{9, 33, 18}, std::tuple{17, 70, 64}}) {
        std::vector<int8_t> a(size_t(M) * K), bt(size_t(N) * K);
        for (auto& x : a) x = static_cast<int8_t>(fill ? fill : byte(rng));
        // Fill -128 on both sides gives the largest pairwise sum (32768).
        for (auto& x : bt) x = static_cast<int8_t>(fill == 127 ? -128 : fill ? fill : byte(rng));
        // Three more columns than the product has; they hold random values that both kernels have
        // to leave alone.
        const int32_t stride = N + 3;
        std::vector<int32_t> got(size_t(M) * stride), want;
        // Random start values prove that the kernel adds to what is there. The twin gets a copy of
        // the same values.
        for (auto& x : got) x = static_cast<int32_t>(rng());
        want = got;
        k.kernel(M, N, K, a.data(), bt.data(), got.data(), stride);
        ml::cpu::lowp::twin::nt_kernel(M, N, K, a.data(), bt.data(), want.data(), stride);
        ASSERT_EQ(got, want) << k.name << " fill " << fill << " M " << M << " N " << N << " K "
                             << K;
      }
  }
}

// The row-major handler's weights widened once at preparation give the
// bytes of the same product through the AVX2 body, which reads them as
// stored: tiles of 8 × 32 and their edges, odd depths, per-column lists.
TEST(LowpGemm, PreparedAvx512WeightsGiveTheAvx2Bytes) {
  // The handler is chosen from the features of the running processor, and with VNNI present it
  // would not be the one meant here, so the test is skipped.
  if (!base::has_avx512bw() || base::has_avx512vnni())
    GTEST_SKIP() << "the AVX-512BW body is not this processor's";
  uint32_t seed = 3;
  for (auto [M, N, K] : {std::tuple{1, 40, 16}, std::tuple{9, 33, 17}, std::tuple{17, 70, 301},
                         std::tuple{24, 64, 1024}}) {
    Problem p = random_problem(M, N, K, seed, seed % 2 == 0);
    ++seed;
    const Matrix<int8_t> w{K, N, p.w.data()};
    const auto handler = ml::cpu::make_weights_handler(w, ml::cpu::processor_handler_features());
    // Makes sure that the comparison below is about the AVX-512 body and not about some other
    // handler.
    ASSERT_STREQ(handler->kernel_name(), "avx512");
    std::vector<int8_t> got(size_t(M) * N, 55), want(got);
    Matrix<int8_t> out{M, N, got.data()}, reference{M, N, want.data()};
    const Matrix<int32_t> bias{1, static_cast<int32_t>(p.bias.size()), p.bias.data()};
    handler->multiply(Matrix<int8_t>{M, K, p.a.data()}, bias, out, p.bias_type, p.multiplier,
                      p.shift, p.z_in, p.z_w, p.offset, p.z_out, nullptr);
    // The same problem with the transposed weights handed over unprepared, through the shared
    // frame, so the kernel and its weight layout are what differs.
    ml::cpu::gemm_lowp_nt_frame(ml::cpu::lowp::avx2::nt_kernel, Matrix<int8_t>{M, K, p.a.data()},
                                Matrix<int8_t>{K, N, p.wt.data()}, bias, reference, p.bias_type,
                                p.multiplier, p.shift, p.z_in, p.z_w, p.offset, p.z_out, nullptr,
                                nullptr);
    ASSERT_EQ(got, want) << "M " << M << " N " << N << " K " << K;
  }
}

}  // namespace
#endif

#if defined(__x86_64__) || defined(__aarch64__)
namespace {

// The vector requantisation against the scalar steps, at the corners that
// differ: the saturating multiply, shifts of 0, 1 and 31, ties, the
// narrowing at both ends and the zero point's wrap; counts with and without
// a tail past the last whole vector.
TEST(LowpGemm, VectorPerTensorRequantisationGivesTheScalarBytes) {
  namespace lowp = ml::cpu::lowp;
#if defined(__x86_64__)
  const auto requantize = lowp::avx2::requantize_per_tensor;
#else
  const auto requantize = lowp::neon::requantize_per_tensor;
#endif
  std::vector<int32_t> acc = {INT32_MIN, INT32_MAX, 0, 1, -1, 2, -2, 3, -3, 1 << 20, -(1 << 20),
                              12345678, -12345678, 1 << 30, -(1 << 30), 7, -7, 64, -64};
  std::mt19937 rng(3);
  // 19 corner values and 45 random ones make 64, a whole number of vectors. The count of 61 used
  // below leaves a tail.
  for (int i = 0; i < 45; ++i) acc.push_back(static_cast<int32_t>(rng()));
  // INT32_MIN is outside the usual range of multipliers, but together with an accumulator of
  // INT32_MIN it is the one pair that saturates.
  for (int32_t m : {INT32_MIN, INT32_MAX, 1 << 30, 1518500250, -1 << 30, 1})
    for (int32_t s : {0, 1, 5, 12, 31})
      for (int32_t z : {0, -128, 127, 5}) {
        for (int32_t count : {static_cast<int32_t>(acc.size()), 61}) {
          std::vector<int8_t> got(count), want(count);
          requantize(acc.data(), got.data(), count, m, s, z);
          for (int32_t j = 0; j < count; ++j) {
            // For acc 64, m 2^30, s 5 and z 5: the multiply gives 32, the shift gives 1, and the
            // zero point makes it 6.
            const int32_t y = lowp::rounding_shift_up(
                lowp::saturating_rounding_doubling_high_multiply(acc[j], m), s);
            // The zero point is added with wrapping before the clamp. With acc and m both
            // INT32_MAX, s 0 and z 127, y is 2147483646, the addition wraps to a negative number
            // and the byte is −128, not 127.
            want[j] = lowp::clamp_to_int8(lowp::wrap_add(y, z));
          }
          ASSERT_EQ(got, want) << "m " << m << " s " << s << " z " << z << " count " << count;
        }
      }
}

}  // namespace
#endif

#if defined(__x86_64__)
namespace {

// Each column its own multiplier and shift, drawn from the corners of the
// per-tensor table, over whole and partial blocks of 8 and 16 columns and
// more rows than one band; the row stride is wider than the columns and
// nothing past them is written. Both bodies the processor can run.
TEST(LowpGemm, X86PerColumnRequantisationGivesTheScalarBytes) {
  namespace lowp = ml::cpu::lowp;
  using Body = void (*)(int32_t, int32_t, const int32_t*, int32_t, int8_t*, int32_t,
                        const int32_t*, const int32_t*, int32_t);
  // The AVX2 body is listed unconditionally, and the wider one joins it where the processor has
  // AVX-512F.
  std::vector<std::pair<const char*, Body>> bodies = {{"avx2", lowp::avx2::requantize_per_column}};
  if (base::has_avx512f()) bodies.emplace_back("avx512", lowp::avx512::requantize_per_column);
  const std::vector<int32_t> multipliers = {INT32_MIN, INT32_MAX, 1 << 30, 1518500250, -1 << 30, 1};
  // 32, −1 and 37 lie outside 0 to 31, so the vector bodies must also treat such counts exactly as
  // the scalar shift does.
  const std::vector<int32_t> shifts = {0, 1, 5, 12, 31, 32, -1, 37};
  const std::vector<int32_t> corners = {INT32_MIN, INT32_MAX, 0, 1, -1, 2, -2, 3, -3, 1 << 30,
                                        -(1 << 30), 64, -64, 12345678, -12345678};
  std::mt19937 rng(5);
  for (const auto& [name, body] : bodies)
  for (int32_t columns : {1, 4, 7, 8, 12, 16, 19, 48})
    for (int32_t z : {0, -128, 127, 5}) {
      // The accumulator rows are 9 entries longer than the columns, so a body that ignores the
      // stride reads the wrong entries from the second row on.
      const int32_t rows = 19, stride = columns + 9;
      std::vector<int32_t> m(columns), s(columns);
      for (int32_t j = 0; j < columns; ++j) {
        // The random step mixes the pairs, so a multiplier corner meets different shifts from one
        // column to the next.
        m[j] = multipliers[(j + rng()) % multipliers.size()];
        s[j] = shifts[(j * 3 + rng()) % shifts.size()];
      }
      std::vector<int32_t> acc(static_cast<size_t>(rows) * stride);
      // Every third accumulator is a corner value and the others are random, so extremes and
      // ordinary values share a vector.
      for (size_t i = 0; i < acc.size(); ++i)
        acc[i] = i % 3 == 0 ? corners[rng() % corners.size()] : static_cast<int32_t>(rng());
      // Each output row has one spare byte holding 77, and the expected buffer starts as a copy,
      // so a store that runs past the last column is seen at once.
      std::vector<int8_t> got(static_cast<size_t>(rows) * (columns + 1), 77), want = got;
      body(rows, columns, acc.data(), stride, got.data(), columns + 1, m.data(), s.data(), z);
      for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j) {
          const int32_t y = lowp::rounding_shift_up(
              lowp::saturating_rounding_doubling_high_multiply(acc[i * stride + j], m[j]), s[j]);
          // Only the real columns are filled in here; the spare byte at the end of the row keeps
          // its 77.
          want[i * (columns + 1) + j] = lowp::clamp_to_int8(lowp::wrap_add(y, z));
        }
      ASSERT_EQ(got, want) << name << " columns " << columns << " z " << z;
    }
}

}  // namespace
#endif
