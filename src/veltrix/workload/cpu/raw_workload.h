// Workload 410: each iteration develops one DNG sensor image into an 8-bit
// RGB picture through the image library's raw pipeline.
#pragma once

#include <cstdint>

#include "base/image/image.h"
#include "base/image/raw_image.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

class RawWorkload : public TBBWorkload {
 public:
  // Loads nothing; initialize() reads the DNG.
  RawWorkload(int section, const WorkloadOptions* options);

  int id() const override { return 410; }
  // Pixels (9).
  int unit() const override { return 9; }

  // Decodes "/workload/cpu/raw/library-001.dng" (row alignment 256); a
  // missing or unreadable file throws the lookup's or the codec's error.
  void initialize() override;
  // Develops the sensor image from scratch into an RGB picture.
  void worker() override;
  // Width x height of the developed picture; 0 before the first iteration.
  uint64_t work() const override;
  // "raw-output.png" in the current directory; a failed write is ignored,
  // and nothing is written before the first iteration.
  void write_outputs() override;

  const base::RawImage<unsigned short>& raw_image() const { return raw_image_; }
  const base::Image<unsigned char>& developed_image() const { return developed_image_; }

 private:
  base::RawImage<unsigned short> raw_image_;
  base::Image<unsigned char> developed_image_;
};

}  // namespace veltrix
