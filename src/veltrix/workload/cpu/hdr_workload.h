// Workload 403: each iteration aligns a bracketed series of JPEG exposures,
// merges it into a radiance image through the camera response and
// tone-maps it back to 8 bits, all in the workload's task arena.
#pragma once

#include <cstdint>

#include "base/image/image.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

class HDRTBBWorkload : public TBBWorkload {
 public:
  // Preloads every asset below "/workload/cpu/hdr/"; throws the asset
  // lookup's error when the parameters file is not among them.
  HDRTBBWorkload(int section, const WorkloadOptions* options);

  int id() const override { return 403; }
  // Pixels (9).
  int unit() const override { return 9; }

  // Keeps the images of the previous iteration.
  void reset() override {}
  // Reads "/workload/cpu/hdr/quillora-parameters.json" and its exposures,
  // then runs the HDR engine into the three member images (their buffers
  // are reused while the size stays the same).
  void worker() override;
  // 4 x width x height of the tone-mapped image.
  uint64_t work() const override;
  // "hdr-tbb.exr" (the radiance, half floats B, G, R) and "hdr-tbb.jpeg"
  // (quality 70) in the current directory. A file that cannot be written,
  // or an image that is still empty, is skipped silently; the other is
  // written regardless.
  void write_outputs() override;

  const base::Image<unsigned char>& tonemapped() const { return tonemapped_; }
  const base::Image<float>& radiance() const { return radiance_; }
  const base::Image<float>& luminance() const { return luminance_; }

 private:
  base::Image<unsigned char> tonemapped_;
  base::Image<float> radiance_;
  base::Image<float> luminance_;
};

}  // namespace veltrix
