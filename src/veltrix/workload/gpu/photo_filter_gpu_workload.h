// Workload 405, photo filter: chains of filter techniques (blurs,
// sharpening, colour matrices, blends, levels, composites and named looks)
// over a set of photographs, all recorded into one queue at construction
// and replayed every iteration. Each command's output is validated against
// the CPU reference (photo_filter_reference).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel_manager.h"
#include "thorium/optimizer.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique.h"
#include "veltrix/workload/gpu_workload.h"

namespace veltrix {

class PhotoFilterGPUWorkload : public GPUWorkload {
 public:
  static constexpr const char* kCatalogueCommands = "workload/gpu/photo-filter/commands.json";
  static constexpr const char* kCatalogueFilters = "workload/gpu/photo-filter/filters.json";

  // Reads the command list (array of {"filename", "operations"}) and the
  // filter list (operation type -> technique definitions), loads each named
  // photograph once (RGBA, rows of 256 bytes), gives every command an output
  // image and builds its technique chain, alternating between the output
  // and one shared intermediate image so that the last technique writes the
  // output. Then allocates and records every kernel in the queue
  // "PhotoFilterGPUWorkload". Fails a check for an empty command list or a
  // command whose operations yield no technique (its output would never be
  // written). Missing assets, JSON errors and technique errors pass through.
  // A work count of 0 is logged as a WARNING: the score would be 0.
  PhotoFilterGPUWorkload(const WorkloadOptions* options, const std::string& commands_path,
                         const std::string& filters_path);
  ~PhotoFilterGPUWorkload() override;

  int id() const override { return 405; }
  // Pixels (9).
  int unit() const override { return 9; }
  // Technique pixels (each technique's width x height, summed) / 1e7.
  uint64_t work() const override { return technique_pixels_ / 10000000; }
  uint64_t technique_pixels() const { return technique_pixels_; }

  // Uploads, tunes every kernel and records the queue. Returns true.
  bool optimize() override;
  // Replays the queue and waits.
  void worker() override;
  // Each command's download against photo_filter_reference (tolerance 4 on
  // 98 % of the samples); every command is compared, failures logged
  // "PhotoFilterGPUWorkload: Output #<i> is not validated". With the
  // save-validation flag writes "photo-filter-reference-<i>.png" and
  // "photo-filter-<i>-<api>.png" per command, whatever the comparison.
  bool validate() override;

  const std::vector<std::unique_ptr<FilterTechnique>>& techniques() const { return techniques_; }
  const std::map<std::string, thorium::ImageBuffer<unsigned char>*>& input_images() const {
    return input_images_;
  }
  const std::vector<thorium::ImageBuffer<unsigned char>*>& output_images() const {
    return output_images_;
  }
  thorium::ImageBuffer<unsigned char>* intermediate_image() const { return intermediate_image_; }
  const json::Value& commands() const { return commands_; }
  const json::Value& filters() const { return filters_; }
  thorium::KernelManager* kernel_manager() const { return kernels_; }

 private:
  // Appends the techniques of one command, IN -> ... -> OUT.
  void build_chain(const json::Value& operations, thorium::ImageBuffer<unsigned char>* input,
                   thorium::ImageBuffer<unsigned char>* output);

  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;

  std::vector<std::unique_ptr<FilterTechnique>> techniques_;
  std::map<std::string, thorium::ImageBuffer<unsigned char>*> input_images_;
  std::vector<thorium::ImageBuffer<unsigned char>*> output_images_;
  thorium::ImageBuffer<unsigned char>* intermediate_image_ = nullptr;
  std::unique_ptr<thorium::Optimizer> optimizer_;
  json::Value commands_;
  json::Value filters_;
  uint64_t technique_pixels_ = 0;
};

}  // namespace veltrix
