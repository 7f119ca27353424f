#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

#include "base/image/image_format.h"

namespace veltrix {

namespace {
// Every candidate local size is acceptable; a few timed runs each.
constexpr size_t kTuningIterations = 5;
}  // namespace

int32_t FilterTechnique::pitch(const thorium::ImageBuffer<unsigned char>* image) {
  return image->stride() / base::format_channels(image->host_format());
}

void FilterTechnique::schedule(thorium::Kernel* kernel, thorium::Optimizer* optimizer) const {
  kernel->set_global_size({size_t(width_), size_t(height_), 1});
  optimizer->add_kernel(kernel, nullptr, nullptr, kTuningIterations);
}

}  // namespace veltrix
