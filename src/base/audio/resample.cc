#include "base/audio/resample.h"

#include <speex/speex_resampler.h>

#include <limits>

#include "base/check_exception.h"
#include "base/logging.h"

namespace base {

void resample(const Audio<short>& input, int target_rate, Audio<short>& output) {
  // 20 ms of one channel at the target rate on top of the exact conversion:
  // room for the resampler's rounding.
  const int64_t converted =
      input.sample_rate == 0 ? 0 : int64_t{input.size} * target_rate / input.sample_rate;
  const int64_t n = target_rate / 50 + converted;
  BASE_CHECK(n >= 0 && n <= std::numeric_limits<int32_t>::max());
  output.reset(static_cast<int32_t>(n), target_rate, input.channels);

  int error = 0;
  SpeexResamplerState* resampler =
      speex_resampler_init(input.channels, input.sample_rate, target_rate, 4, &error);
  if (resampler == nullptr) {
    LOG(ERROR) << "speex_resampler_init() failed " << error;
    BASE_CHECK(false);
  }

  spx_uint32_t in_frames = input.channels == 0 ? 0 : input.size / input.channels;
  spx_uint32_t out_frames = output.channels == 0 ? 0 : output.size / output.channels;
  // One pass without flushing: what the filter still holds is not produced.
  error = speex_resampler_process_interleaved_int(resampler, input.data, &in_frames,
                                                  output.data, &out_frames);
  if (error != RESAMPLER_ERR_SUCCESS) {
    LOG(ERROR) << "speex_resampler_process_interleaved_int() failed " << error;
    speex_resampler_destroy(resampler);
    BASE_CHECK(false);
  }
  speex_resampler_destroy(resampler);
  output.size = static_cast<int32_t>(out_frames) * output.channels;
}

}  // namespace base
