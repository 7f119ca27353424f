// IVF streams as the video player walks them: the file header, then frame
// headers and frames handed to the AV1 decoder. A frame header or frame
// running past the input, a frame the decoder refuses and a picture of the
// wrong size are failed checks.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/cpu/video_player_workload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    veltrix::VideoPlayerWorkload::decode_ivf(data, size);
  } catch (const veltrix::CheckException&) {
  }
  return 0;
}
