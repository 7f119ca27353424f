/*
 * Reads a black and a white colour from the operation, validates them and hands them to the kernel
 * as one buffer of eight floats. All validation happens in the constructor, so apply() can bind
 * the levels without looking at them again.
 */
#include "veltrix/workload/gpu/photo-filter/manual_normalization.h"

#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {

std::array<float, 3> parse_rgb_color(const json::Value& array) {
  std::array<float, 3> color{};
  for (size_t i = 0; i < 3; ++i) {
    color[i] = array[i].get<float>();
    // Written as two comparisons that must both hold, so a NaN fails as well. The bounds
    // themselves, 0 and 1, are accepted.
    VELTRIX_CHECK(color[i] >= 0.0f && color[i] <= 1.0f);
  }
  return color;
}

ManualNormalization::ManualNormalization(const json::Value& operation, const json::Value&,
                                         int width, int height,
                                         thorium::ImageBuffer<unsigned char>* source,
                                         thorium::ImageBuffer<unsigned char>* destination,
                                         thorium::BufferManager* buffers)
    : FilterTechnique(width, height, source, destination) {
  const std::string type = operation["type"].get<std::string>();
  if (type != "manual-levels") {
    LOG(ERROR) << "Filter " << type << " is not available";
    VELTRIX_CHECK(false);
  }
  levels_ = buffers->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  const std::array<float, 3> black = parse_rgb_color(operation["black-point"]);
  const std::array<float, 3> white = parse_rgb_color(operation["white-point"]);
  for (size_t c = 0; c < 3; ++c) VELTRIX_CHECK(white[c] > black[c]);
  // Two groups of four, black then white. The fourth pair is 0 and 1, the full range, so a stretch
  // from black to white, (v - black) / (white - black), would give (v - 0) / 1 and leave that
  // channel unchanged.
  levels_->host() = {black[0], black[1], black[2], 0.0f, white[0], white[1], white[2], 1.0f};
}

void ManualNormalization::apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
                                const std::string& queue_name) {
  kernel_ = kernels->add_kernel(kPhotoFilterProgram, "manual_normalization", queue_name, width_,
                                height_, source_, pitch(source_), destination_,
                                pitch(destination_), levels_);
  schedule(kernel_, optimizer);
}

}  // namespace veltrix
