/*
 * Measures intervals as the difference of two monotonic clock readings and turns seconds into
 * narrow or wide text. Both text forms share one split into hours, minutes and seconds. Wall-clock
 * time is read for the timestamp only, so setting the system clock does not disturb a measured
 * duration.
 */
#include "base/timer.h"

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <time.h>

#include <cmath>

namespace base {
namespace {

struct HoursMinutesSeconds {
  int64_t hours, minutes, seconds;
};

// 3725 gives 1, 2 and 5: 3725 / 3600 = 1, 62 % 60 = 2, 3725 % 60 = 5. Hours are not reduced
// further, so 360000 gives 100 hours.
HoursMinutesSeconds split_seconds(int64_t s) {
  return {s / 3600, (s / 60) % 60, s % 60};
}

int64_t whole_seconds(const Timer& timer) { return static_cast<int64_t>(timer.elapsed()); }

std::string format_whole_seconds(int64_t s) {
  HoursMinutesSeconds t = split_seconds(s);
  return fmt::format("{:02d}:{:02d}:{:02d}", t.hours, t.minutes, t.seconds);
}

std::wstring wformat_whole_seconds(int64_t s) {
  HoursMinutesSeconds t = split_seconds(s);
  return fmt::format(L"{:02d}:{:02d}:{:02d}", t.hours, t.minutes, t.seconds);
}

}  // namespace

void Timer::reset() {
  start_ns = 0;
  stop_ns = 0;
  running = false;
}

void Timer::start() {
  start_ns = now_ns();
  running = true;
}

void Timer::stop() {
  stop_ns = now_ns();
  running = false;
}

double Timer::elapsed() const {
  int64_t end = running ? now_ns() : stop_ns;
  return to_seconds(end - start_ns);
}

int64_t Timer::now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened before the multiplication, so the product is computed in 64 bits
  // whatever the width of time_t.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Timer& process_timer() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static Timer timer = [] {
    Timer t;
    t.start();
    return t;
  }();
  return timer;
}

std::string current_timestamp() {
  time_t now = time(nullptr);
  struct tm utc;
  // gmtime_r fills the caller's struct, so concurrent calls share no result buffer.
  gmtime_r(&now, &utc);
  char buffer[80];
  size_t length = strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S %z", &utc);
  return std::string(buffer, length);
}

std::string format_duration(double seconds) {
  return format_whole_seconds(static_cast<int64_t>(std::floor(seconds)));
}

std::string format_duration(const Timer& timer) {
  return format_whole_seconds(whole_seconds(timer));
}

std::wstring wformat_duration(double seconds) {
  return wformat_whole_seconds(static_cast<int64_t>(std::floor(seconds)));
}

std::wstring wformat_duration(const Timer& timer) {
  return wformat_whole_seconds(whole_seconds(timer));
}

}  // namespace base
