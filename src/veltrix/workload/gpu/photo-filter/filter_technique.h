// One GPU step of the photo filter's chain: reads one RGBA image buffer and
// writes another of the same size with kernels of the program
// "photo_filter". Built once from an operation object and a technique
// definition (which it does not keep); its constant buffers belong to the
// workload's buffer manager, its kernels to the kernel manager.
#pragma once

#include <cstdint>
#include <string>

#include "thorium/buffer_manager.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "thorium/optimizer.h"

namespace veltrix {

class FilterTechnique {
 public:
  FilterTechnique(int width, int height, thorium::ImageBuffer<unsigned char>* source,
                  thorium::ImageBuffer<unsigned char>* destination)
      : width_(width), height_(height), source_(source), destination_(destination) {}
  virtual ~FilterTechnique() = default;

  FilterTechnique(const FilterTechnique&) = delete;
  FilterTechnique& operator=(const FilterTechnique&) = delete;

  // Records the technique's kernels at the end of `queue_name` and gives
  // each to `optimizer` (no check, no apply, 5 iterations). Call once, after
  // the buffer manager allocated device memory: arguments refer to it.
  virtual void apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
                     const std::string& queue_name) = 0;

  int width() const { return width_; }
  int height() const { return height_; }
  thorium::ImageBuffer<unsigned char>* source() const { return source_; }
  thorium::ImageBuffer<unsigned char>* destination() const { return destination_; }

 protected:
  // Row pitch of `image` in pixels, the kernels' addressing unit.
  static int32_t pitch(const thorium::ImageBuffer<unsigned char>* image);
  // One work item per pixel, and the kernel handed to the optimizer.
  void schedule(thorium::Kernel* kernel, thorium::Optimizer* optimizer) const;

  int32_t width_;
  int32_t height_;
  thorium::ImageBuffer<unsigned char>* source_;
  thorium::ImageBuffer<unsigned char>* destination_;
};

// The program of every technique's kernels.
inline constexpr const char* kPhotoFilterProgram = "photo_filter";

}  // namespace veltrix
