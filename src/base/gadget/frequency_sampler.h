// Estimates the clock frequency of the core the calling thread runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace base {

// Runs a serial chain of dependent 32-bit additions, 100 per block, until at
// least `target` additions are done; answers the additions made: the
// smallest multiple of 100 that is at least `target`, and at least 100.
int32_t frequency_kernel(int32_t target);

// Runs the kernel untimed for `warmup_seconds`, then times kernel runs of
// `iterations` additions until `duration_seconds` have passed and at least
// `minimum_samples` samples are taken; answers the samples in megahertz, in
// order. The duration is checked between samples only. A run timed at zero
// seconds gives no sample. `iterations` must be positive (CheckException);
// `minimum_samples` counts as 0 when negative.
std::vector<int32_t> sample_processor_frequency(int32_t iterations, int32_t minimum_samples,
                                                double warmup_seconds, double duration_seconds);

// One sample: `additions` / `seconds` / 1e6, rounded half away from zero.
// Empty when `seconds` is not positive or the estimate does not fit int32.
std::optional<int32_t> frequency_sample_mhz(int32_t additions, double seconds);

}  // namespace base
