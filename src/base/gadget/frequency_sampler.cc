/*
 * Estimates a core's clock by timing a chain of additions that advances one per cycle, so
 * additions per second approximate cycles per second. The sampler warms the core up, then
 * repeatedly times frequency_kernel() and converts each run with frequency_sample_mhz(), keeping
 * the runs that give an estimate.
 */
#include "base/gadget/frequency_sampler.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "base/check_exception.h"
#include "base/timer.h"

namespace base {

// The count is tested only after a whole block: a target of 250 passes 100 and 200 and returns
// 300, and a target of 0 still returns 100.
int32_t frequency_kernel(int32_t target) {
  int32_t counter = 0;
  // One register, 100 dependent additions per block and only the compare and
  // branch between blocks: the chain advances one addition per cycle, and
  // the compiler can neither fold nor reorder it.
#if defined(__x86_64__) || defined(__i386__)
  asm volatile(
      "1:\n\t"
      ".rept 100\n\t"
      "addl $1, %0\n\t"
      ".endr\n\t"
      "cmpl %1, %0\n\t"
      "jl 1b\n\t"
      : "+r"(counter)
      : "r"(target)
      : "cc");
#elif defined(__aarch64__)
  asm volatile(
      "1:\n\t"
      ".rept 100\n\t"
      "adds %w0, %w0, #1\n\t"
      ".endr\n\t"
      "cmp %w0, %w1\n\t"
      "b.lt 1b\n\t"
      : "+r"(counter)
      : "r"(target)
      : "cc");
#else
  do {
    for (int i = 0; i < 100; ++i) asm volatile("" : "+r"(counter));
    counter += 100;
  } while (counter < target);
#endif
  return counter;
}

std::optional<int32_t> frequency_sample_mhz(int32_t additions, double seconds) {
  // Written as a negation so that NaN is refused along with zero and negative times.
  if (!(seconds > 0.0)) return std::nullopt;
  // For example, 1,000,000 additions in 0.0004 seconds give 2500 MHz.
  const double mhz = std::round(static_cast<double>(additions) / seconds / 1000000.0);
  if (!(mhz >= INT32_MIN && mhz <= INT32_MAX)) return std::nullopt;
  return static_cast<int32_t>(mhz);
}

std::vector<int32_t> sample_processor_frequency(int32_t iterations, int32_t minimum_samples,
                                                double warmup_seconds, double duration_seconds) {
  BASE_CHECK(iterations > 0);
  Timer timer;
  timer.start();
  while (timer.elapsed() < warmup_seconds) frequency_kernel(iterations);
  timer.stop();

  std::vector<int32_t> samples;
  // Room for the samples that fit the duration at 10^10 additions a second.
  const double room = std::ceil((1.0 / iterations) * 10000000000.0 * duration_seconds);
  // Checked as a double, before the cast, because converting a value too large for size_t is
  // undefined. 1000 iterations over 0.5 seconds ask for 5,000,000 places.
  if (room >= static_cast<double>(samples.max_size())) throw std::length_error("vector::reserve");
  if (room > 0.0) samples.reserve(static_cast<size_t>(room));

  const size_t minimum = minimum_samples > 0 ? static_cast<size_t>(minimum_samples) : 0;
  timer.start();
  for (;;) {
    // Both conditions must hold, so a short duration is overrun until the minimum is reached.
    if (timer.elapsed() >= duration_seconds && samples.size() >= minimum) break;
    Timer run;
    run.start();
    const int32_t additions = frequency_kernel(iterations);
    run.stop();
    if (const std::optional<int32_t> mhz = frequency_sample_mhz(additions, run.elapsed()))
      samples.push_back(*mhz);
  }
  timer.stop();
  return samples;
}

}  // namespace base
