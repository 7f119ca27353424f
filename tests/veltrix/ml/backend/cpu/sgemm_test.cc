// The float products: the Advanced SIMD micro-kernel (and the x86 one)
// against a scalar statement of its blocking, the serial and tiled drivers against a naive
// product, biases and fused activations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "base/cpu_features.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/backend/tbb/sgemm.h"

#if defined(__aarch64__)
// Divided by four, the result is the number of floats in a streaming vector, from which the SME
// test derives its column counts.
extern "C" int64_t veltrix_probe_svl_bytes();
// Read after a kernel returns; zero means that both streaming mode and the ZA array are off.
extern "C" uint64_t veltrix_probe_svcr();
#endif

namespace {

using ml::cpu::Matrix;

// A fixed seed makes a failure repeatable with the same standard library. Values stay within -1
// and 1, so a sum over K products is at most K in size, which the tolerance in expect_close relies
// on. A count of zero gives an empty vector, as the K = 0 cases need.
std::vector<float> random_floats(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = value(rng);
  return v;
}

// Depth blocks of 192, each a fused sum from zero, added to C in order.
std::vector<float> blocked_reference(const std::vector<float>& a, const std::vector<float>& b,
                                     int M, int N, int K) {
  // The cast comes before the multiplication, so the size is computed in size_t and not in int.
  std::vector<float> c(static_cast<size_t>(M) * N, 0.0f);
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j)
      for (int k0 = 0; k0 < K; k0 += 192) {
        // The sum restarts at zero for each depth block. With K = 193 the first block makes 192
        // fused steps and the second makes one, and their results are joined by an ordinary
        // addition. One running sum would round differently, so the 192 here has to match the
        // kernels' depth block.
        float sum = 0.0f;
        for (int k = k0; k < std::min(K, k0 + 192); ++k)
          sum = std::fma(a[i * K + k], b[k * N + j], sum);
        // This addition rounds once per block, separately from the fused steps, and that is part
        // of the expected bit pattern.
        c[i * N + j] += sum;
      }
  return c;
}

// The product of two floats is exact in double, so only the additions round, far below float
// precision. That makes this a reference for closeness, not for bit equality.
std::vector<double> naive(const std::vector<float>& a, const std::vector<float>& b, int M, int N,
                          int K) {
  std::vector<double> c(static_cast<size_t>(M) * N, 0.0);
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < K; ++k)
      for (int j = 0; j < N; ++j) c[i * N + j] += double(a[i * K + k]) * b[k * N + j];
  return c;
}

// The sizes are compared first because the loop indexes both vectors. The allowance grows with the
// number of summed terms: 4e-6 for K = 0 and about 7.8e-4 for K = 193. A failed ASSERT returns
// from this helper only, so the caller's loops go on.
void expect_close(const std::vector<float>& got, const std::vector<double>& want, int K) {
  ASSERT_EQ(got.size(), want.size());
  const double tolerance = 1e-6 * (K + 1) * 4;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

// Every kernel that keeps the twin's blocking gives its sums bit for bit,
// at the row, column and depth-block edges (and the 96-row chunks of the
// x86 body).
void expect_blocked_sums(ml::cpu::SgemmKernel kernel) {
  uint32_t seed = 1;
  for (int M : {1, 2, 3, 4, 5, 6, 67, 97})
    for (int N : {1, 15, 16, 17, 130})
      for (int K : {0, 1, 191, 192, 193, 500}) {
        const auto a = random_floats(size_t(M) * K, seed++);
        const auto b = random_floats(size_t(K) * N, seed++);
        // C starts at zero because these kernels add to it; with K = 0 it must stay zero.
        std::vector<float> c(size_t(M) * N, 0.0f);
        kernel({0, uint64_t(M), 0, uint64_t(N)}, M, N, K, a.data(), b.data(), c.data());
        // Vector equality allows no tolerance, so a kernel that splits a multiply-add or sums in
        // another order fails here.
        ASSERT_EQ(c, blocked_reference(a, b, M, N, K)) << M << " " << N << " " << K;
      }
}

// A block of rows, and a single row (its own body on x86), away from the
// origin: B's rows are read from the range's first column.
void expect_only_its_range(ml::cpu::SgemmKernel kernel) {
  // K = 197 spans a full depth block and a rest of 5, so a partial range is also tested across the
  // block boundary.
  const int M = 9, N = 37, K = 197;
  const auto a = random_floats(M * K, 3), b = random_floats(K * N, 4);
  const auto full = blocked_reference(a, b, M, N, K);
  // Ranges are half open: the first covers rows 2 to 6 and columns 5 to 29, the second row 4 alone
  // with columns 3 to 33. The matrices are passed whole, so the kernel has to find its own
  // offsets.
  for (const ml::cpu::SgemmRange range : {ml::cpu::SgemmRange{2, 7, 5, 30}, {4, 5, 3, 34}}) {
    std::vector<float> c(M * N, 0.0f);
    kernel(range, M, N, K, a.data(), b.data(), c.data());
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < N; ++j) {
        // Inside the range the values must equal those of the full product bit for bit, so a
        // result may not depend on where the range starts. Outside it C keeps its zeros.
        const bool inside = i >= int(range.row_begin) && i < int(range.row_end) &&
                            j >= int(range.column_begin) && j < int(range.column_end);
        ASSERT_EQ(c[i * N + j], inside ? full[i * N + j] : 0.0f) << i << "," << j;
      }
  }
}

// The twin everywhere, the Advanced SIMD body where it is built.
TEST(Sgemm, NeonKernelEqualsItsBlockedSumsBitForBit) {
  expect_blocked_sums(ml::cpu::twin::sgemm_kernel);
#if defined(__aarch64__)
  expect_blocked_sums(ml::cpu::neon::sgemm_kernel);
#endif
}

TEST(Sgemm, NeonKernelTouchesOnlyItsRange) {
  expect_only_its_range(ml::cpu::twin::sgemm_kernel);
#if defined(__aarch64__)
  expect_only_its_range(ml::cpu::neon::sgemm_kernel);
#endif
}

#if defined(__x86_64__)
TEST(Sgemm, Avx2KernelEqualsTheBlockedSumsBitForBit) {
  expect_blocked_sums(ml::cpu::avx2::sgemm_kernel);
  expect_only_its_range(ml::cpu::avx2::sgemm_kernel);
  // The choice is tested here only when AVX-512F is absent; with it, the AVX-512 test expects its
  // own kernel to be chosen.
  if (!base::has_avx512f()) {
    EXPECT_EQ(ml::cpu::choose_sgemm_kernel().kernel, &ml::cpu::avx2::sgemm_kernel);
  }
}

// The 12 × 32 tiles at their row, column and chunk edges (12, 96 rows; 32
// columns; 4 panels, where A starts being packed), and sub-ranges that
// start inside a panel, as the tiled driver's 64 × 64 blocks do.
TEST(Sgemm, Avx512KernelEqualsTheBlockedSumsBitForBit) {
  // The skip leaves the test before the kernel is called, since its instructions would fault on a
  // processor without them.
  if (!base::has_avx512f()) GTEST_SKIP() << "no AVX-512F";
  expect_blocked_sums(ml::cpu::avx512::sgemm_kernel);
  expect_only_its_range(ml::cpu::avx512::sgemm_kernel);
  EXPECT_EQ(ml::cpu::choose_sgemm_kernel().kernel, &ml::cpu::avx512::sgemm_kernel);
  uint32_t seed = 7;
  for (int M : {6, 11, 12, 13, 24, 95, 96, 97, 109})
    for (int N : {31, 32, 33, 96, 127, 128, 129, 200})
      for (int K : {1, 192, 385}) {
        const auto a = random_floats(size_t(M) * K, seed++);
        const auto b = random_floats(size_t(K) * N, seed++);
        std::vector<float> c(size_t(M) * N, 0.0f);
        ml::cpu::avx512::sgemm_kernel({0, uint64_t(M), 0, uint64_t(N)}, M, N, K, a.data(),
                                      b.data(), c.data());
        ASSERT_EQ(c, blocked_reference(a, b, M, N, K)) << M << " " << N << " " << K;
      }
  const int M = 100, N = 150, K = 200;
  const auto a = random_floats(M * K, 5), b = random_floats(K * N, 6);
  const auto full = blocked_reference(a, b, M, N, K);
  // Columns 7 and 130 start inside a 32-column panel, 130 being the third column of the fifth
  // panel. The middle range starts on a multiple of 64 and is cut to 36 rows by the matrix edge.
  for (auto [i0, i1, j0, j1] : {std::tuple{3, 90, 7, 150}, std::tuple{64, 100, 64, 128},
                                std::tuple{1, 8, 130, 149}}) {
    std::vector<float> c(M * N, 0.0f);
    // The bounds are ints, and braces reject a narrowing conversion to an unsigned field, hence
    // the casts.
    ml::cpu::avx512::sgemm_kernel({uint64_t(i0), uint64_t(i1), uint64_t(j0), uint64_t(j1)}, M,
                                  N, K, a.data(), b.data(), c.data());
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < N; ++j) {
        const bool inside = i >= i0 && i < i1 && j >= j0 && j < j1;
        ASSERT_EQ(c[i * N + j], inside ? full[i * N + j] : 0.0f) << i << "," << j;
      }
  }
}
#endif

// The serial driver over whatever kernel this processor chooses, with the
// row blocks and column strips of the vector kernels at their edges.
TEST(Sgemm, SerialDriverEqualsTheProductWithBias) {
  uint32_t seed = 11;
  for (int M : {1, 3, 32, 33, 65, 97})
    for (int N : {1, 17, 48, 49, 193})
      for (int K : {0, 1, 7, 193}) {
        const auto a = random_floats(size_t(M) * K, seed++);
        const auto b = random_floats(size_t(K) * N, seed++);
        // The length is the larger of M and N, so one vector serves as row bias and as column
        // bias.
        auto bias = random_floats(size_t(std::max(M, N)), seed++);
        for (auto type : {ml::cpu::kBiasPerRow, ml::cpu::kBiasPerColumn, ml::cpu::kBiasNone}) {
          // The driver must overwrite C, not add to it: a leftover 99 would be far outside the
          // tolerance.
          std::vector<float> c(size_t(M) * N, 99.0f);
          Matrix<float> C{M, N, c.data()};
          // Matrix<float> takes a mutable pointer, so the const inputs have to be cast.
          ml::cpu::sgemm(Matrix<float>{M, K, const_cast<float*>(a.data())},
                         Matrix<float>{K, N, const_cast<float*>(b.data())},
                         Matrix<float>{1, int(bias.size()), bias.data()}, C, type);
          auto want = naive(a, b, M, N, K);
          // The bias joins the reference in double, indexed by row or by column according to the
          // type. For K = 0 the product is zero and only the bias is left.
          for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j)
              want[i * N + j] += type == ml::cpu::kBiasPerRow      ? bias[i]
                                 : type == ml::cpu::kBiasPerColumn ? bias[j]
                                                                   : 0.0f;
          // The comparison has a tolerance because the kernel depends on the processor, and not
          // all of them round in the same order.
          expect_close(c, want, K);
        }
      }
}

TEST(Sgemm, TiledProductEqualsTheSerialOne) {
  // In blocks of 64 × 64 the first case splits into rows of 64, 64 and 2 and columns of 64 and 6,
  // the second is exactly one block, and the third is a single row cut into 64, 64 and 1 columns.
  for (auto [M, N, K] : {std::tuple{130, 70, 200}, std::tuple{64, 64, 5}, std::tuple{1, 129, 3}}) {
    const auto a = random_floats(size_t(M) * K, M), b = random_floats(size_t(K) * N, N);
    auto bias = random_floats(size_t(N), K);
    std::vector<float> serial(size_t(M) * N), tiled(size_t(M) * N);
    Matrix<float> S{M, N, serial.data()}, T{M, N, tiled.data()};
    const Matrix<float> A{M, K, const_cast<float*>(a.data())};
    const Matrix<float> B{K, N, const_cast<float*>(b.data())};
    const Matrix<float> bias_m{1, N, bias.data()};
    ml::cpu::sgemm(A, B, bias_m, S, ml::cpu::kBiasPerColumn);
    ml::tbb::sgemm(A, B, bias_m, T, ml::cpu::kBiasPerColumn);
    // Exact equality means that cutting the work into blocks may not change a single bit. A kernel
    // whose rounding depended on the block's shape or position would fail here.
    EXPECT_EQ(serial, tiled) << M << " " << N << " " << K;
  }
}

TEST(Sgemm, FusedActivationsAndTheirAnswer) {
  // Both sides are a little over 64, so the activation must also reach the narrow blocks at the
  // edges.
  const int M = 70, N = 66, K = 9;
  const auto a = random_floats(M * K, 5), b = random_floats(K * N, 6);
  const Matrix<float> A{M, K, const_cast<float*>(a.data())};
  const Matrix<float> B{K, N, const_cast<float*>(b.data())};
  std::vector<float> plain(M * N), c(M * N);
  Matrix<float> P{M, N, plain.data()}, C{M, N, c.data()};
  // The product without an activation is the reference; the expected values below are derived from
  // it element by element.
  ml::tbb::sgemm(A, B, Matrix<float>{}, P, ml::cpu::kBiasNone);

  // True tells the caller that the activation has already been applied to C.
  EXPECT_TRUE(ml::tbb::sgemm_and_activation(A, B, Matrix<float>{}, C, ml::cpu::kBiasNone,
                                            ml::kActivationRelu));
  for (int i = 0; i < M * N; ++i) ASSERT_EQ(c[i], std::max(plain[i], 0.0f));
  // C still holds the Relu result, so this call must compute the product afresh.
  EXPECT_TRUE(ml::tbb::sgemm_and_activation(A, B, Matrix<float>{}, C, ml::cpu::kBiasNone,
                                            ml::kActivationRelu6));
  for (int i = 0; i < M * N; ++i) ASSERT_EQ(c[i], std::clamp(plain[i], 0.0f, 6.0f));
  // Softmax is not applied here: the answer is false and C holds the plain product, leaving the
  // activation to the caller.
  EXPECT_FALSE(ml::tbb::sgemm_and_activation(A, B, Matrix<float>{}, C, ml::cpu::kBiasNone,
                                             ml::kActivationSoftmax));
  EXPECT_EQ(c, plain);
  // With no rows there is nothing to activate, so the answer is false even for Relu, and the null
  // data pointer must be accepted.
  EXPECT_FALSE(ml::tbb::sgemm_and_activation(Matrix<float>{0, K, nullptr}, B, Matrix<float>{}, C,
                                             ml::cpu::kBiasNone, ml::kActivationRelu));
  // These two values must raise an error, unlike Softmax, which is declined with false.
  for (int bad : {0, 5})
    EXPECT_THROW(ml::tbb::sgemm_and_activation(A, B, Matrix<float>{}, C, ml::cpu::kBiasNone,
                                               static_cast<ml::ActivationFunction>(bad)),
                 std::runtime_error);
}

TEST(Sgemm, EmptyDepthLeavesTheBias) {
  // C starts at 7 to show that it is overwritten even though there are no products to sum. With a
  // bias per row, the first row becomes 1.5, 1.5 and the second -2, -2.
  std::vector<float> bias{1.5f, -2.0f}, c(4, 7.0f);
  Matrix<float> C{2, 2, c.data()};
  float unused = 0.0f;
  ml::tbb::sgemm(Matrix<float>{2, 0, &unused}, Matrix<float>{0, 2, &unused},
                 Matrix<float>{1, 2, bias.data()}, C, ml::cpu::kBiasPerRow);
  EXPECT_EQ(c, (std::vector<float>{1.5f, 1.5f, -2.0f, -2.0f}));
}

#if defined(__aarch64__)
// The scalable kernels directly, where this processor model has them: SVE
// adds to C, SME and SME2 overwrite the block; all within rounding of the
// product.
TEST(Sgemm, ScalableKernelsMatchTheProduct) {
  struct Kernel {
    const char* name;
    bool available;
    ml::cpu::SgemmKernel kernel;
  };
  const Kernel kernels[] = {{"sve", base::has_armv8_sve(), ml::cpu::sve::sgemm_kernel},
                            {"sme", base::has_armv8_sme(), ml::cpu::sme::sgemm_kernel},
                            {"sme2", base::has_armv8_sme2(), ml::cpu::sme2::sgemm_kernel}};
  uint32_t seed = 50;
  for (const Kernel& k : kernels) {
    // A kernel this processor lacks is passed over, so the others are still tested.
    if (!k.available) continue;
    for (int M : {1, 3, 32, 33, 65, 96, 97})
      for (int N : {1, 17, 48, 49, 193})
        for (int K : {1, 7, 193}) {
          const auto a = random_floats(size_t(M) * K, seed++);
          const auto b = random_floats(size_t(K) * N, seed++);
          // Starting from zero lets one comparison serve both the kernel that adds to C and those
          // that overwrite it.
          std::vector<float> c(size_t(M) * N, 0.0f);
          k.kernel({0, uint64_t(M), 0, uint64_t(N)}, M, N, K, a.data(), b.data(), c.data());
          // expect_close reports only an element index, so the trace adds the kernel's name to a
          // failure.
          SCOPED_TRACE(k.name);
          expect_close(c, naive(a, b, M, N, K), K);
        }
  }
}

struct SmeKernel {
  const char* name;
  bool available;
  ml::cpu::SgemmKernel kernel;
};

// The features are queried at each call, and callers must check the flag before using a kernel.
std::vector<SmeKernel> sme_kernels() {
  return {{"sme", base::has_armv8_sme(), ml::cpu::sme::sgemm_kernel},
          {"sme2", base::has_armv8_sme2(), ml::cpu::sme2::sgemm_kernel}};
}

// One fused multiply-add per depth step from zero, in depth order.
std::vector<float> fused_sums(const std::vector<float>& a, const std::vector<float>& b, int M,
                              int N, int K) {
  // Unlike blocked_reference, the sum does not restart after 192 steps, so the two can differ in
  // their last bits once K exceeds 192.
  std::vector<float> c(size_t(M) * N, 0.0f);
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j)
      for (int k = 0; k < K; ++k) c[i * N + j] = std::fma(a[i * K + k], b[k * N + j], c[i * N + j]);
  return c;
}

// Row blocks (32 + 33, 64 + 32, 64 + 33), narrow strips against wide blocks
// (3 and 4 tile widths), and a block away from the origin: every value is
// the sequential fused sum, whatever C held before, and nothing outside
// the block changes; streaming mode and ZA are off afterwards.
TEST(Sgemm, SmeKernelsGiveTheFusedSumOverTheirBlock) {
  if (!base::has_armv8_sme()) GTEST_SKIP() << "no SME";
  // Four bytes per float: a 64-byte vector gives a side of 16, and the column counts below become
  // 48, 49 and 65. They follow the vector length, so the switch between narrow strips and wide
  // blocks is reached on any processor.
  const int side = static_cast<int>(veltrix_probe_svl_bytes() / 4);
  uint32_t seed = 70;
  for (const SmeKernel& k : sme_kernels()) {
    if (!k.available) continue;
    for (int M : {1, 32, 33, 64, 65, 95, 96, 97})
      for (int N : {3 * side, 3 * side + 1, 4 * side + 1})
        for (int K : {1, 7}) {
          const auto a = random_floats(size_t(M) * K, seed++);
          const auto b = random_floats(size_t(K) * N, seed++);
          // The sums are at most 7 in size, so adding them to 1e30 would lose them. The comparison
          // therefore passes only if the kernel overwrites C.
          std::vector<float> c(size_t(M) * N, 1e30f);
          k.kernel({0, uint64_t(M), 0, uint64_t(N)}, M, N, K, a.data(), b.data(), c.data());
          ASSERT_EQ(c, fused_sums(a, b, M, N, K)) << k.name << " " << M << " " << N << " " << K;
          // This is checked after each call because the caller's ordinary code runs next, and many
          // Advanced SIMD instructions are illegal in streaming mode.
          ASSERT_EQ(veltrix_probe_svcr(), 0u) << k.name << ": streaming mode or ZA left on";
        }
    const int M = 40, N = 5 * side, K = 9;
    const auto a = random_floats(size_t(M) * K, seed++), b = random_floats(size_t(K) * N, seed++);
    std::vector<float> c(size_t(M) * N, -3.0f);
    // The block covers rows 3 to 37 and columns 2 to N - 2, so it leaves a border on all four
    // sides that must keep its -3.
    k.kernel({3, 38, 2, uint64_t(N - 1)}, M, N, K, a.data(), b.data(), c.data());
    const auto want = fused_sums(a, b, M, N, K);
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < N; ++j) {
        const bool inside = i >= 3 && i < 38 && j >= 2 && j < N - 1;
        ASSERT_EQ(c[i * N + j], inside ? want[i * N + j] : -3.0f) << k.name << " " << i << " " << j;
      }
  }
}

// Several depth chunks keep one running fused sum per value.
TEST(Sgemm, SmeDepthChunksContinueOneFusedSum) {
  if (!base::has_armv8_sme()) GTEST_SKIP() << "no SME";
  const int M = 3, N = 1, K = 70000;  // (1 + 64) · K is past 2^22 floats
  const auto a = random_floats(size_t(M) * K, 8), b = random_floats(size_t(K) * N, 9);
  for (const SmeKernel& k : sme_kernels()) {
    if (!k.available) continue;
    // The old 5 must be dropped at the start of the first chunk, while later chunks have to carry
    // on from the sum so far. Summing each chunk from zero and adding the parts would round
    // differently and fail the exact comparison.
    std::vector<float> c(M, 5.0f);
    k.kernel({0, uint64_t(M), 0, 1}, M, N, K, a.data(), b.data(), c.data());
    EXPECT_EQ(c, fused_sums(a, b, M, N, K)) << k.name;
  }
}
#endif

}  // namespace
