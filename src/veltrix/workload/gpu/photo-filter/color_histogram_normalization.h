// The photo filter's automatic levels: the brightness stretched between the
// picture's own darkest and brightest grey, found on the GPU by three
// kernels (grey values, their range, the stretch).
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "thorium/buffer.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"

namespace veltrix {

// The smallest power of two not below `n`, in 32-bit arithmetic (1 for 1).
uint32_t next_power_of_two(uint64_t n);

class ColorHistogramNormalization : public FilterTechnique {
 public:
  // Type "levels" (no parameters). Any other type logs "Filter {} is not
  // available" and fails the check "false".
  ColorHistogramNormalization(const json::Value& operation, const json::Value& definition,
                              int width, int height, thorium::ImageBuffer<unsigned char>* source,
                              thorium::ImageBuffer<unsigned char>* destination,
                              thorium::BufferManager* buffers);

  // Records "calculate_gray_color" (width x height), "find_min_and_max"
  // (P items, P the scratch size) and "normalize_color_histogram".
  void apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
             const std::string& queue_name) override;

  thorium::Kernel* gray_kernel() const { return gray_kernel_; }
  thorium::Buffer<unsigned char>* gray() const { return gray_; }
  thorium::Buffer<unsigned char>* scratch_a() const { return scratch_a_; }
  thorium::Buffer<unsigned char>* scratch_b() const { return scratch_b_; }
  // One element each, 255 and 0 again before every iteration.
  thorium::Buffer<unsigned int>* minimum() const { return minimum_; }
  thorium::Buffer<unsigned int>* maximum() const { return maximum_; }
  thorium::Kernel* range_kernel() const { return range_kernel_; }
  thorium::Kernel* normalize_kernel() const { return normalize_kernel_; }

 private:
  thorium::Kernel* gray_kernel_ = nullptr;
  thorium::Buffer<unsigned char>* gray_ = nullptr;
  thorium::Buffer<unsigned char>* scratch_a_ = nullptr;
  thorium::Buffer<unsigned char>* scratch_b_ = nullptr;
  thorium::Buffer<unsigned int>* minimum_ = nullptr;
  thorium::Buffer<unsigned int>* maximum_ = nullptr;
  thorium::Kernel* range_kernel_ = nullptr;
  thorium::Kernel* normalize_kernel_ = nullptr;
};

}  // namespace veltrix
