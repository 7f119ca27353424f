/*
 * Normalizes an image's colours with three kernels that hand data on through shared buffers. The
 * first writes one gray byte per pixel, the second takes those bytes with two scratch buffers and
 * the minimum and maximum, and the third uses that pair to write the destination from the source.
 * The constructor creates the buffers, and apply() relies on their sizes when it sets the kernels'
 * ranges.
 */
#include "veltrix/workload/gpu/photo-filter/color_histogram_normalization.h"

#include "base/logging.h"
#include "veltrix/check_exception.h"

namespace veltrix {

namespace {
constexpr size_t kTuningIterations = 5;
}  // namespace

// Rounds up to a power of two by copying the highest set bit of n - 1 into every lower bit and
// adding 1: 5 gives 4, then 7, then 8. The initial subtraction keeps exact powers unchanged, so 8
// stays 8. The result holds for n from 1 to 2^31.
uint32_t next_power_of_two(uint64_t n) {
  uint32_t v = static_cast<uint32_t>(n) - 1;
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return v + 1;
}

ColorHistogramNormalization::ColorHistogramNormalization(
    const json::Value& operation, const json::Value&, int width, int height,
    thorium::ImageBuffer<unsigned char>* source, thorium::ImageBuffer<unsigned char>* destination,
    thorium::BufferManager* buffers)
    : FilterTechnique(width, height, source, destination) {
  const std::string type = operation["type"].get<std::string>();
  if (type != "levels") {
    LOG(ERROR) << "Filter " << type << " is not available";
    VELTRIX_CHECK(false);
  }
  const uint64_t n = uint64_t(uint32_t(width)) * uint64_t(uint32_t(height));
  gray_ = buffers->add_buffer<unsigned char>(thorium::kDevice, thorium::kMemoryReadWrite, n);
  // The scratch buffers are rounded up while the gray buffer is not: 4000 x 3000 pixels give
  // 12,000,000 gray bytes and 16,777,216 bytes in each scratch buffer.
  const uint32_t p = next_power_of_two(n);
  scratch_a_ = buffers->add_buffer<unsigned char>(thorium::kDevice, thorium::kMemoryReadWrite, p);
  scratch_b_ = buffers->add_buffer<unsigned char>(thorium::kDevice, thorium::kMemoryReadWrite, p);
  // Input buffers: uploaded again before every iteration, so the range
  // kernel starts from 255 and 0 each time.
  minimum_ = buffers->add_buffer<unsigned int>(thorium::kInput, 0, 0);
  minimum_->host() = {255u};
  maximum_ = buffers->add_buffer<unsigned int>(thorium::kInput, 0, 0);
  maximum_->host() = {0u};
}

void ColorHistogramNormalization::apply(thorium::KernelManager* kernels,
                                        thorium::Optimizer* optimizer,
                                        const std::string& queue_name) {
  gray_kernel_ = kernels->add_kernel(kPhotoFilterProgram, "calculate_gray_color", queue_name,
                                     width_, height_, source_, pitch(source_), gray_);
  gray_kernel_->set_global_size({size_t(width_), size_t(height_), 1});
  // The kernel receives the true pixel count, while its global size below is the rounded-up
  // scratch size, so the range can contain work items beyond the last pixel.
  const int32_t count = static_cast<int32_t>(gray_->size());
  range_kernel_ = kernels->add_kernel(kPhotoFilterProgram, "find_min_and_max", queue_name, count,
                                      gray_, scratch_a_, scratch_b_, minimum_, maximum_);
  range_kernel_->set_global_size({scratch_a_->size(), 1, 1});
  // Reads the colour source again, not the gray bytes, and needs the finished minimum and maximum,
  // so it is added after the range kernel.
  normalize_kernel_ = kernels->add_kernel(kPhotoFilterProgram, "normalize_color_histogram",
                                          queue_name, width_, height_, source_, pitch(source_),
                                          destination_, pitch(destination_), minimum_, maximum_);
  normalize_kernel_->set_global_size({size_t(width_), size_t(height_), 1});
  for (thorium::Kernel* kernel : {gray_kernel_, range_kernel_, normalize_kernel_})
    optimizer->add_kernel(kernel, nullptr, nullptr, kTuningIterations);
}

}  // namespace veltrix
