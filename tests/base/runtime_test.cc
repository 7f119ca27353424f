/*
 * Checks a set of small runtime helpers: reference counting, random fill, a bump allocator, the
 * floating-point control register, sleeping, parallel grain size and series coefficients. The
 * groups are independent of one another. Those that change logging settings or the thread's
 * control register run in fixtures that save the old state first and put it back afterwards, so
 * the order of tests does not matter to them.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "base/check_exception.h"
#include "base/logging.h"
#include "base/fpcr.h"
#include "base/random.h"
#include "base/refcountable.h"
#include "base/runtime.h"
#include "base/scratch_arena.h"
#include "base/series.h"
#include "base/timer.h"

namespace base {
namespace {

// The text stops at the opening parenthesis, so the test does not depend on what the log prints
// after it.
constexpr char kRefcountWarning[] = "WARNING:refcountable.cc(";
constexpr char kRefcountMessage[] =
    "Deleting an object with a non-zero reference count.";

// Counts its deletions so tests can see when release() frees it.
class Counted : public Refcountable {
 public:
  // The counter belongs to the test and must outlive the object, because the destructor writes
  // through this pointer. It also lets a test see the deletion without touching freed memory.
  explicit Counted(int* deleted) : deleted_(deleted) {}
  ~Counted() override { ++*deleted_; }

 private:
  int* deleted_;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1))
    ++n;
  return n;
}

// Sends WARNING records to stderr for the test, whatever was set before.
class RefcountableTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both settings are read before they are changed, since TearDown restores from these copies.
    destination_ = logging::GetLoggingDestination();
    level_ = logging::GetMinLogLevel();
    logging::InitLogging(nullptr, logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG);
    logging::SetMinLogLevel(logging::LOG_INFO);
  }
  void TearDown() override {
    logging::SetMinLogLevel(level_);
    if (destination_ != logging::LOG_ONLY_TO_SYSTEM_DEBUG_LOG)
      logging::InitLogging(nullptr, destination_);
  }
  logging::LoggingDestination destination_{};
  int level_ = 0;
};

TEST_F(RefcountableTest, SingleReleaseDeletesWithoutWarning) {
  int deleted = 0;
  testing::internal::CaptureStderr();
  (new Counted(&deleted))->release();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(count_of(err, kRefcountMessage), 0) << err;
}

TEST_F(RefcountableTest, DirectDeleteWhileHeldWarnsOnce) {
  int deleted = 0;
  // A new object starts with a count of 1, so deleting it directly counts as deleting it while
  // held.
  Counted* object = new Counted(&deleted);
  testing::internal::CaptureStderr();
  delete object;
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(count_of(err, kRefcountMessage), 1) << err;
  // Counting the prefix as well as the message checks the severity and the source file that the
  // warning came from.
  EXPECT_EQ(count_of(err, kRefcountWarning), 1) << err;
}

TEST_F(RefcountableTest, AddRefDefersDeletionToLastRelease) {
  int deleted = 0;
  Counted* object = new Counted(&deleted);
  object->add_ref();
  EXPECT_EQ(object->refcount, 2);
  object->release();
  EXPECT_EQ(deleted, 0);
  // The count may be read here because one reference remains. After the next release the object is
  // gone, and only the outside counter can be checked.
  EXPECT_EQ(object->refcount, 1);
  object->release();
  EXPECT_EQ(deleted, 1);
}

TEST(FillRandomTest, WritesWholeWordsOnly) {
  unsigned char buffer[18];
  std::memset(buffer, 0xA5, sizeof(buffer));
  fill_random(buffer, sizeof(buffer));
  // 18 bytes hold 16 bytes of whole words and 2 left over, and the leftover bytes keep their old
  // value. A caller that needs every byte random has to pass a size that is a multiple of the
  // word.
  EXPECT_EQ(buffer[16], 0xA5);
  EXPECT_EQ(buffer[17], 0xA5);
  // 16 random bytes all equal to the fill pattern is practically impossible.
  int untouched = 0;
  for (int i = 0; i < 16; ++i) untouched += buffer[i] == 0xA5;
  EXPECT_LT(untouched, 16);

  unsigned char second[16];
  fill_random(second, sizeof(second));
  // A second call must continue the random sequence and not repeat the first 16 bytes.
  EXPECT_NE(std::memcmp(buffer, second, 16), 0);

  unsigned char tiny[3] = {1, 2, 3};
  // Three bytes do not make up one word, so nothing is written.
  fill_random(tiny, sizeof(tiny));
  EXPECT_EQ(tiny[0], 1);
  EXPECT_EQ(tiny[2], 3);
}

TEST(ScratchArenaTest, HandsOutBytesInOrderUntilFull) {
  ScratchArena arena(16);
  EXPECT_EQ(arena.size, 16u);
  ASSERT_NE(arena.base, nullptr);
  EXPECT_EQ(arena.allocate(10), arena.base);
  // Blocks are adjacent, with no alignment padding: the second starts at offset 10, and 10 + 6
  // fills the arena exactly.
  EXPECT_EQ(arena.allocate(6), arena.base + 10);
  // A request that does not fit throws and leaves the cursor where it was.
  EXPECT_THROW(arena.allocate(1), std::bad_alloc);
  EXPECT_EQ(arena.cursor, arena.base + 16);
  // reset only rewinds the cursor, so the next allocation hands out the same memory again and
  // earlier pointers then overlap it.
  arena.reset();
  EXPECT_EQ(arena.cursor, arena.base);
  EXPECT_EQ(arena.allocate(16), arena.base);
}

TEST(ScratchArenaTest, RequestThatWouldWrapAroundThrows) {
  ScratchArena arena(16);
  arena.allocate(4);
  // With a 64-bit size_t, 4 + (2^64 - 3) wraps to 1, which would pass a plain check of the new
  // offset against 16.
  EXPECT_THROW(arena.allocate(std::numeric_limits<size_t>::max() - 2),
               std::bad_alloc);
  EXPECT_EQ(arena.cursor, arena.base + 4);
}

TEST(ScratchArenaTest, ConstructorThrowsWhenBlockCannotBeHad) {
  EXPECT_THROW(ScratchArena arena(std::numeric_limits<size_t>::max() / 2),
               std::bad_alloc);
}

// Restores the thread's register however the test ends.
class FpcrTest : public testing::Test {
 protected:
  void SetUp() override {
#if !defined(__x86_64__) && !defined(__aarch64__)
    GTEST_SKIP() << "no floating-point control register on this architecture";
#endif
    saved_ = get_fpcr();
  }
  void TearDown() override { set_fpcr(saved_); }
  // TearDown runs even after SetUp skips, and then passes this initial 0 to set_fpcr.
  uint64_t saved_ = 0;
};

TEST_F(FpcrTest, FlushToZeroFlushesDenormalProducts) {
  // Both exact products are below the smallest normal number.
  volatile float fa = 1e-20f, fb = 1e-20f;
  // volatile keeps the multiplications at run time, under the mode set just before them. The
  // products, 1e-40 and 1e-320, are too small for normal numbers but still representable as
  // denormals.
  volatile double da = 1e-160, db = 1e-160;

  // Switched off explicitly, so the test does not rely on the mode the thread began with.
  set_flush_to_zero(false);
  EXPECT_FALSE(flush_to_zero());
  float f = fa * fb;
  double d = da * db;
  EXPECT_EQ(std::fpclassify(f), FP_SUBNORMAL);
  EXPECT_EQ(std::fpclassify(d), FP_SUBNORMAL);

  set_flush_to_zero(true);
  EXPECT_TRUE(flush_to_zero());
  EXPECT_TRUE(get_fpcr() & kFpcrFlushToZero);
  f = fa * fb;
  d = da * db;
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(d, 0.0);

  set_flush_to_zero(false);
  EXPECT_FALSE(flush_to_zero());
  f = fa * fb;
  EXPECT_NE(f, 0.0f);
}

TEST_F(FpcrTest, SetFpcrOfSavedValueRestoresEveryBit) {
  set_flush_to_zero(false);
  uint64_t off = get_fpcr();
  set_flush_to_zero(true);
  uint64_t on = get_fpcr();

  // The register holds the "on" value at this point, so each of the two restores has to make a
  // real change.
  set_fpcr(off);
  EXPECT_EQ(get_fpcr(), off);
  EXPECT_FALSE(flush_to_zero());
  set_fpcr(on);
  EXPECT_EQ(get_fpcr(), on);
  EXPECT_TRUE(flush_to_zero());
}

#if defined(__x86_64__)
TEST_F(FpcrTest, MapsFlushToZeroOntoFtzAndDaz) {
  constexpr uint64_t kFtz = 1u << 15, kDaz = 1u << 6;
  set_flush_to_zero(true);
  EXPECT_EQ(get_fpcr() & (kFtz | kDaz), kFtz | kDaz);
  set_flush_to_zero(false);
  uint64_t off = get_fpcr();
  EXPECT_EQ(off & (kFtz | kDaz), 0u);

  // A lone FTZ set elsewhere is not flush-to-zero, and survives a round trip.
  set_fpcr(off | kFtz);
  uint64_t lone = get_fpcr();
  EXPECT_FALSE(flush_to_zero());
  EXPECT_EQ(lone, off | kFtz);
  set_fpcr(off);
  set_fpcr(lone);
  EXPECT_EQ(get_fpcr(), lone);

  // Clearing bit 24 of a saved "on" value turns both off.
  set_flush_to_zero(true);
  // The value passed in still has bits 15 and 6 set. With bit 24 clear the pair is dropped,
  // whereas the lone FTZ bit above was kept.
  set_fpcr(get_fpcr() & ~kFpcrFlushToZero);
  EXPECT_EQ(get_fpcr(), off);
}
#endif

TEST(SleepTest, ZeroReturnsAtOnceAndShortSleepWaits) {
  Timer timer;
  timer.start();
  sleep_ms(0);
  timer.stop();
  EXPECT_LT(timer.elapsed(), 0.5);  // generous: emulated, loaded machines preempt

  timer.start();
  sleep_ms(20);
  timer.stop();
  // Only a lower bound is checked, as a sleep may overrun. elapsed() is in seconds, so 20 ms is
  // 0.020.
  EXPECT_GE(timer.elapsed(), 0.020);
}

TEST(GrainSizeTest, DividesCountByArenaConcurrency) {
  struct Case {
    // The grain is count / (divisor * concurrency), rounded down but at least 1: 100 / (4 * 8)
    // gives 3, and 100 / (4 * 64) gives 0, raised to 1. With a concurrency of 1 the whole count
    // comes back, even when it is 0.
    int concurrency, count, divisor, grain;
  } cases[] = {
      {8, 100, 4, 3},  {64, 100, 4, 1}, {1, 100, 4, 100},
      {8, 1000, 1, 125}, {4, 0, 2, 1}, {1, 0, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.concurrency << " " << c.count << " " << c.divisor);
    // Running inside an arena fixes the concurrency that grain_size sees, whatever machine the
    // test runs on.
    tbb::task_arena arena(c.concurrency);
    EXPECT_EQ(arena.execute([&] { return grain_size(c.count, c.divisor); }), c.grain);
  }
}

TEST(GrainSizeTest, NonPositiveDivisorFailsCheck) {
  tbb::task_arena arena(8);
  for (int divisor : {0, -1}) {
    SCOPED_TRACE(divisor);
    // The exception thrown inside the arena passes through execute to the caller.
    EXPECT_THROW(arena.execute([&] { return grain_size(100, divisor); }),
                 CheckException);
  }
}

TEST(SeriesTest, TablesHoldTheBaseTwoCoefficients) {
  // These are the Taylor coefficients of log2 around 1.5: log2(1.5) first, then 1 / (1.5 ln 2),
  // and so on with alternating signs.
  const float log2_expected[5] = {0.5849625f, 0.9617967f, -0.3205989f,
                                  0.1424884f, -0.0712442f};
  // Coefficient k is (ln 2)^k / k!, so the third is 0.6931472^2 / 2 = 0.2402265.
  const float exp2_expected[5] = {1.0f, 0.6931472f, 0.2402265f, 0.0555041f,
                                  0.0096181f};
  // The expected values are given to seven decimals.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // 5e-8 is half a unit in the seventh decimal, the rounding error of the expected values.
    EXPECT_NEAR(log2_series[i], log2_expected[i], 5e-8);
    EXPECT_NEAR(exp2_series[i], exp2_expected[i], 5e-8);
  }
}

TEST(SeriesTest, MakesSeriesOfOtherBasesAndDegrees) {
  float exp_e[4];
  // A degree of 3 writes four coefficients, so the array needs one more element than the degree.
  // The same holds for degree 0 below, which writes just the constant term.
  make_exp_series(10, exp_e, 3);
  double ln10 = std::log(10.0);
  EXPECT_FLOAT_EQ(exp_e[0], 1.0f);
  EXPECT_FLOAT_EQ(exp_e[1], static_cast<float>(ln10));
  EXPECT_FLOAT_EQ(exp_e[3], static_cast<float>(ln10 * ln10 * ln10 / 6));

  float log_only[1] = {0};
  make_log_series(2, log_only, 0);
  EXPECT_FLOAT_EQ(log_only[0], 0.5849625f);
}

}  // namespace
}  // namespace base
