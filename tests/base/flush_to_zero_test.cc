// Flush-to-zero must change real arithmetic, not only the register bit: on
// aarch64 this runs the mrs/msr body under the emulator's processor models.
#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>

#include "base/fpcr.h"
#include "base/scoped_fpcr.h"

namespace base {
namespace {

// volatile keeps the compiler from folding the products at build time.
template <typename T>
T multiply(T a, T b) {
  volatile T x = a;
  volatile T y = b;
  return x * y;
}

class FlushToZero : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = get_fpcr(); }
  void TearDown() override { set_fpcr(saved_); }
  uint64_t saved_ = 0;
};

TEST_F(FlushToZero, FlushesDenormalResultsAndInputsOnlyWhenOn) {
  const float denormal_float = FLT_MIN / 4;
  const double denormal_double = DBL_MIN / 4;
  ASSERT_NE(denormal_float, 0.0f);
  ASSERT_NE(denormal_double, 0.0);

  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    set_flush_to_zero(on);
    EXPECT_EQ(flush_to_zero(), on);
    EXPECT_EQ((get_fpcr() & kFpcrFlushToZero) != 0, on);
    // Denormal products of normal numbers.
    EXPECT_EQ(multiply(1e-30f, 1e-10f) == 0.0f, on);
    EXPECT_EQ(multiply(1e-300, 1e-10) == 0.0, on);
    // A denormal input times one.
    EXPECT_EQ(multiply(denormal_float, 1.0f) == 0.0f, on);
    EXPECT_EQ(multiply(denormal_double, 1.0) == 0.0, on);
    // Normal results are untouched.
    EXPECT_EQ(multiply(FLT_MIN, 2.0f), FLT_MIN * 2);
  }
}

TEST_F(FlushToZero, SavedRegisterRestoresArithmetic) {
  set_flush_to_zero(false);
  const uint64_t off = get_fpcr();
  set_flush_to_zero(true);
  const uint64_t on = get_fpcr();
  // Compared before any arithmetic: on x86 the register also holds sticky
  // exception flags.
  set_fpcr(off);
  EXPECT_EQ(get_fpcr(), off);
  EXPECT_NE(multiply(1e-30f, 1e-10f), 0.0f);
  set_fpcr(on);
  EXPECT_EQ(get_fpcr(), on);
  EXPECT_EQ(multiply(1e-30f, 1e-10f), 0.0f);
}

TEST_F(FlushToZero, ScopedRegisterIsWrittenBackOnEveryWayOut) {
  set_flush_to_zero(false);
  const uint64_t off = get_fpcr();
  set_flush_to_zero(true);
  const uint64_t on = get_fpcr();
  set_fpcr(off);
  {
    ScopedFpcr saved;
    EXPECT_EQ(saved.saved(), off);
    set_flush_to_zero(true);
  }
  EXPECT_EQ(get_fpcr(), off);
  try {
    ScopedFpcr saved;
    set_flush_to_zero(true);
    throw std::runtime_error("left by an exception");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(get_fpcr(), off);
  // A given value is written back instead of the register at construction.
  { ScopedFpcr saved(on); }
  EXPECT_EQ(get_fpcr(), on);
}

}  // namespace
}  // namespace base
