// The bodies this build runs (Advanced SIMD in aarch64 builds) against the
// twins on random data with the awkward values mixed in: the bits
// must be equal, tails and repeated operands included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "veltrix/ml/backend/cpu/activation_bodies.h"
#include "veltrix/ml/backend/cpu/binary_op.h"

namespace {

namespace bodies = ml::cpu::bodies;

std::vector<float> random_floats(std::mt19937& random, int count) {
  // Zero of either sign, NaN, the infinities and the smallest subnormal are where two bodies could
  // agree in value but not in bits, or treat a comparison differently. 6 is the upper bound of
  // relu6 itself.
  const float specials[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            6.0f,
                            std::numeric_limits<float>::max()};
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  std::vector<float> v(static_cast<size_t>(count));
  // About one value in five is a special one. The 8 must match the length of the table above.
  for (float& x : v) x = random() % 5 == 0 ? specials[random() % 8] : value(random);
  return v;
}

template <typename T>
void expect_same_bits(const std::vector<T>& a, const std::vector<T>& b, int count) {
  ASSERT_EQ(a.size(), b.size());
  // An empty vector may return a null data(), which memcmp must not be given even for zero bytes.
  // Equal sizes are already established here.
  if (a.empty()) return;
  // Bytes are compared because == would not do: it calls 0.0f and -0.0f equal, and it calls a NaN
  // different from itself.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(T)), 0) << "count " << count;
}

TEST(OperatorBodies, ReluAndRelu6MatchTheTwins) {
  const bodies::ReluBodies chosen = bodies::choose_relu_bodies();
  std::mt19937 random(7);
  // Running every count from 0 to 79 covers the empty input, inputs shorter than a vector register
  // and every length of tail left after the full registers.
  for (int count = 0; count < 80; ++count) {
    const std::vector<float> in = random_floats(random, count);
    std::vector<float> ours(in.size()), theirs(in.size());
    chosen.relu_f32(in.data(), ours.data(), count);
    bodies::twin::relu(in.data(), theirs.data(), count);
    expect_same_bits(ours, theirs, count);
    chosen.relu6_f32(in.data(), ours.data(), count);
    bodies::twin::relu6(in.data(), theirs.data(), count);
    expect_same_bits(ours, theirs, count);
    std::vector<int8_t> bytes(static_cast<size_t>(count));
    for (int8_t& b : bytes) b = static_cast<int8_t>(random());
    std::vector<int8_t> ours8(bytes.size()), theirs8(bytes.size());
    // The two limits are drawn independently, so low may exceed high. Both bodies must still agree
    // then, which rules out a rewrite that gives the same result only for ordered limits.
    const int8_t low = static_cast<int8_t>(random()), high = static_cast<int8_t>(random());
    chosen.relu_i8(bytes.data(), ours8.data(), count, low);
    bodies::twin::relu(bytes.data(), theirs8.data(), count, low);
    expect_same_bits(ours8, theirs8, count);
    chosen.relu6_i8(bytes.data(), ours8.data(), count, low, high);
    bodies::twin::relu6(bytes.data(), theirs8.data(), count, low, high);
    expect_same_bits(ours8, theirs8, count);
  }
}

template <typename T, typename Op>
void check_binary_runs(const std::vector<T>& a, const std::vector<T>& b,
                       Op op) {
  const int count = static_cast<int>(a.size());
  // A step of 0 reads the first element again and again. With {0, 1} and count 3 the results are
  // op(a[0], b[0]), op(a[0], b[1]) and op(a[0], b[2]). The pair {0, 0} is not tried.
  for (auto [step0, step1] : {std::pair<int64_t, int64_t>{1, 1}, {0, 1}, {1, 0}}) {
    std::vector<T> ours(a.size()), theirs(a.size());
    ml::cpu::detail::binary_run(a.data(), step0, b.data(), step1, ours.data(), count, op);
    ml::cpu::detail::binary_run_portable(a.data(), step0, b.data(), step1, theirs.data(), count,
                                         op);
    expect_same_bits(ours, theirs, count);
  }
}

TEST(OperatorBodies, BinaryRunsMatchThePortableBody) {
  std::mt19937 random(11);
  // Counts start at 1 because an operand with step 0 needs one element to repeat.
  for (int count = 1; count < 70; ++count) {
    const std::vector<float> a = random_floats(random, count);
    const std::vector<float> b = random_floats(random, count);
    check_binary_runs(a, b, ml::cpu::Add{});
    check_binary_runs(a, b, ml::cpu::Multiply{});
    check_binary_runs(a, b, ml::cpu::Subtract{});
    check_binary_runs(a, b, ml::cpu::SquaredDifference{});
    std::vector<int32_t> x(static_cast<size_t>(count)), y(static_cast<size_t>(count));
    // The integers span the full 32 bits, so sums and products overflow often and both bodies have
    // to wrap in the same way. The squared difference is left out for them; the operator tests
    // expect that node to refuse int32.
    for (int32_t& v : x) v = static_cast<int32_t>(random());
    for (int32_t& v : y) v = static_cast<int32_t>(random());
    check_binary_runs(x, y, ml::cpu::Add{});
    check_binary_runs(x, y, ml::cpu::Multiply{});
    check_binary_runs(x, y, ml::cpu::Subtract{});
  }
}

}  // namespace
