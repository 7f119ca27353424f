// Monotonic stopwatch, the process-wide timer and duration/timestamp texts.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// A stopwatch over CLOCK_MONOTONIC with nanosecond resolution. start, stop
// and elapsed are one clock read each and allocate nothing.
class Timer {
 public:
  Timer() = default;

  // Zeroes both readings and stops the timer.
  void reset();
  // Same as reset().
  void clear() { reset(); }

  // Records the start reading and runs; stop_ns is left as it was, so a
  // second start without stop restarts the interval.
  void start();
  // Records the stop reading and stops.
  void stop();

  // Seconds from start to now while running, else from start to stop.
  // A timer that was never started reports 0.
  double elapsed() const;

  // One reading of the monotonic clock in nanoseconds.
  static int64_t now_ns();

  // `ns` in seconds.
  double to_seconds(int64_t ns) const { return static_cast<double>(ns) * 1e-9; }

  int64_t start_ns = 0;  // clock reading at start()
  int64_t stop_ns = 0;   // clock reading at stop()
  bool running = false;  // between start() and stop()
};

// The process-wide timer, started on the first call; its elapsed() is the
// time since that call.
Timer& process_timer();

// The current UTC time as "YYYY-MM-DD HH:MM:SS +0000" (25 characters for
// four-digit years); empty if formatting produced nothing.
std::string current_timestamp();

// floor(seconds) as "HH:MM:SS"; hours are not limited to two digits.
std::string format_duration(double seconds);
// The timer's elapsed time, truncated to whole seconds, as "HH:MM:SS".
std::string format_duration(const Timer& timer);

// Wide forms of format_duration, same texts.
std::wstring wformat_duration(double seconds);
std::wstring wformat_duration(const Timer& timer);

}  // namespace base
