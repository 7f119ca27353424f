// A stopwatch over an exchangeable clock and the process-wide instance.
#pragma once

namespace base {

// Abstract stopwatch; now() gives the clock in seconds. Instances live for
// the rest of the process, so deleting through this type is not allowed.
class ReferenceTimer {
 public:
  // Records now() as the start time, then runs.
  virtual void start();
  // Records now() as the stop time, then stops.
  virtual void stop();
  // The current time of this timer's clock in seconds.
  virtual double now() const = 0;
  // A number the benchmark driver records next to the reference time.
  virtual int code() const = 0;

  // Seconds from start to now() while running, else from start to stop.
  double elapsed() const;

  double start_time = 0.0;  // now() at start(), seconds
  double stop_time = 0.0;   // now() at stop(), seconds
  bool running = false;     // between start() and stop()

 protected:
  ~ReferenceTimer() = default;
};

// Wall clock in whole seconds (time(nullptr)); code() is 0. A 0.4 s run may
// therefore measure 0 or 1 second.
class ClockReferenceTimer : public ReferenceTimer {
 public:
  double now() const override;
  int code() const override { return 0; }
};

// Installs the process-wide reference timer; the caller keeps it alive for
// the rest of the process. Set once during start-up, not locked.
void set_reference_timer(ReferenceTimer* timer);

// The installed timer, or null when none was installed.
ReferenceTimer* reference_timer();

}  // namespace base
