/*
 * Checks duration formatting, the Timer stopwatch, the timestamp text and the installable
 * reference timer. Timer readings are nanosecond integers that elapsed() turns into seconds, and
 * the formatters cut those down to whole seconds. Tests that depend on the real clock compare
 * readings with each other instead of expecting exact times.
 */
#include "base/timer.h"

#include <gtest/gtest.h>

#include "base/reference_timer.h"

namespace base {
namespace {

// Fractions are cut, not rounded: 3725.9 is 1 h, 2 min and 5.9 s, so it ends in 05. Hours are not
// wrapped at 24 or held to two digits, as 360000 / 3600 = 100 shows.
TEST(FormatDurationTest, FormatsWholeSecondsAsHoursMinutesSeconds) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {3725.9, "01:02:05"},
      {59.999, "00:00:59"},
      {360000, "100:00:00"},
      {0, "00:00:00"},
      {86399.5, "23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_duration(c.seconds), c.text);
    std::string narrow(c.text);
    EXPECT_EQ(wformat_duration(c.seconds), std::wstring(narrow.begin(), narrow.end()));
  }
}

TEST(FormatDurationTest, TimerFormTruncatesElapsed) {
  Timer timer;
  // Setting both readings by hand on a timer that is not running gives an exact span of
  // 3725.999999999 s.
  timer.start_ns = 1'000'000'000;
  timer.stop_ns = timer.start_ns + 3'725'999'999'999;
  EXPECT_EQ(format_duration(timer), "01:02:05");
  EXPECT_EQ(wformat_duration(timer), L"01:02:05");
}

TEST(TimerTest, NeverStartedReportsZero) {
  Timer timer;
  EXPECT_EQ(timer.elapsed(), 0.0);
  timer.start();
  timer.stop();
  timer.reset();
  EXPECT_EQ(timer.elapsed(), 0.0);
  EXPECT_FALSE(timer.running);
  timer.start();
  // clear() is called on a running timer, so it has to stop it as well as zero it.
  timer.clear();
  EXPECT_EQ(timer.elapsed(), 0.0);
  EXPECT_FALSE(timer.running);
}

TEST(TimerTest, GrowsWhileRunningAndFreezesAtStop) {
  Timer timer;
  timer.start();
  double first = timer.elapsed();
  // Spins for at least one millisecond, so that the second reading is strictly larger than the
  // first.
  int64_t wait_until = Timer::now_ns() + 1'000'000;
  while (Timer::now_ns() < wait_until) {
  }
  double second = timer.elapsed();
  EXPECT_GT(second, first);
  timer.stop();
  double frozen = timer.elapsed();
  EXPECT_GE(frozen, second);
  EXPECT_EQ(timer.elapsed(), frozen);
  EXPECT_DOUBLE_EQ(frozen, timer.to_seconds(timer.stop_ns - timer.start_ns));
}

TEST(TimerTest, RestartWithoutStopKeepsStopReading) {
  Timer timer;
  timer.start();
  timer.stop();
  int64_t stop = timer.stop_ns;
  int64_t first_start = timer.start_ns;
  timer.start();
  EXPECT_TRUE(timer.running);
  // A restart moves only start_ns. Until the next stop(), stop_ns holds the old reading and is no
  // end for the current run.
  EXPECT_EQ(timer.stop_ns, stop);
  EXPECT_GE(timer.start_ns, first_start);
}

TEST(TimerTest, ProcessTimerIsOneRunningInstance) {
  Timer& timer = process_timer();
  EXPECT_EQ(&timer, &process_timer());
  EXPECT_TRUE(timer.running);
  EXPECT_GT(timer.elapsed(), 0.0);
}

TEST(TimestampTest, IsUtcWithTwentyFiveCharacters) {
  std::string stamp = current_timestamp();
  // Nineteen characters of date and time plus six for " +0000". This is an ASSERT because the
  // lines below index into the text.
  ASSERT_EQ(stamp.size(), 25u) << stamp;
  EXPECT_EQ(stamp.substr(19), " +0000");
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');
}

TEST(ReferenceTimerTest, ClockTimerMeasuresWholeSecondsWithCodeZero) {
  ClockReferenceTimer timer;
  EXPECT_EQ(timer.code(), 0);
  double now = timer.now();
  // The cast drops any fraction, so equality holds only for whole seconds.
  EXPECT_EQ(now, static_cast<double>(static_cast<int64_t>(now)));

  timer.start();
  EXPECT_TRUE(timer.running);
  double running = timer.elapsed();
  timer.stop();
  EXPECT_FALSE(timer.running);
  double elapsed = timer.elapsed();
  EXPECT_EQ(elapsed, static_cast<double>(static_cast<int64_t>(elapsed)));
  EXPECT_GE(elapsed, running);
  // The clock may tick over between start and stop, so a very short run measures either 0 or 1.
  EXPECT_LE(elapsed, 1.0);
  EXPECT_EQ(timer.elapsed(), timer.stop_time - timer.start_time);
}

TEST(ReferenceTimerTest, NullUntilInstalledThenTheInstalledTimer) {
  EXPECT_EQ(reference_timer(), nullptr);
  static ClockReferenceTimer timer;
  set_reference_timer(&timer);
  EXPECT_EQ(reference_timer(), &timer);
  // The installed pointer is global state; clearing it keeps it from reaching tests that run later
  // in this process.
  set_reference_timer(nullptr);
}

}  // namespace
}  // namespace base
