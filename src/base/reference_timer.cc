/*
 * Keeps two readings of a replaceable clock, plus one unlocked global pointer to the installed
 * timer.
 */
#include "base/reference_timer.h"

#include <time.h>

namespace base {
namespace {

ReferenceTimer* g_reference_timer = nullptr;

}  // namespace

void ReferenceTimer::start() {
  start_time = now();
  running = true;
}

void ReferenceTimer::stop() {
  stop_time = now();
  running = false;
}

double ReferenceTimer::elapsed() const {
  // Start at 10 and stop at 13 keep giving 3 until the next start().
  return (running ? now() : stop_time) - start_time;
}

double ClockReferenceTimer::now() const {
  return static_cast<double>(time(nullptr));
}

void set_reference_timer(ReferenceTimer* timer) { g_reference_timer = timer; }

ReferenceTimer* reference_timer() { return g_reference_timer; }

}  // namespace base
