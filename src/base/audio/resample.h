// Sample-rate conversion of 16-bit PCM.
#pragma once

#include <cstdint>

#include "base/audio.h"

namespace base {

// Converts `input` to `target_rate` Hz into `output` (same channel count) in
// one pass without flushing: the output starts with the resampler's delay and
// lacks the samples still inside it at the end. `output` is first reshaped to
// target_rate / 50 + input.size * target_rate / input.sample_rate samples
// (the second term 0 when the input rate is 0), and its size is then the
// frames produced times the channel count. A resampler that cannot be made
// (0 channels, a rate of 0) or fails logs the library's error number and
// fails the check "false"; an output length outside the 32-bit count fails a
// check before anything is touched.
// `output` must be another container than `input`.
void resample(const Audio<short>& input, int target_rate, Audio<short>& output);

}  // namespace base
