/*
 * Builds chains of image filters from two JSON lists and replays them on an OpenCL device. The
 * constructor loads the photographs, links each command's techniques by source and destination
 * image, allocates the buffers and then lets the techniques record their kernels under one queue
 * name. optimize() uploads and tunes before worker() replays that queue, and validate() recomputes
 * each output on the CPU. The commands share one intermediate image, so their kernels depend on
 * running in the recorded order.
 */
#include "veltrix/workload/gpu/photo_filter_gpu_workload.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/asset_manager.h"
#include "base/image/compare.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/logging.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/opencl_session.h"
#include "veltrix/workload/gpu/photo-filter/composite.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique_factory.h"
#include "veltrix/workload/gpu/photo-filter/photo_filter_reference.h"

namespace veltrix {

namespace {

// Also the queue name: the constructor records under it and worker() executes it, so the two must
// agree.
constexpr const char* kName = "PhotoFilterGPUWorkload";
constexpr int kRowAlignment = 256;
constexpr int kTolerance = 4;
constexpr float kFraction = 0.98f;

}  // namespace

PhotoFilterGPUWorkload::PhotoFilterGPUWorkload(const WorkloadOptions* options,
                                               const std::string& commands_path,
                                               const std::string& filters_path)
    : GPUWorkload(options, kName) {
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();
  optimizer_ = std::make_unique<thorium::Optimizer>(device_);

  commands_ = json::parse(asset_manager_->find(base::AssetPath(commands_path)));
  filters_ = json::parse(asset_manager_->find(base::AssetPath(filters_path)));
  const size_t num_commands = commands_.size();
  // No command would leave nothing to run and a 0 x 0 intermediate image.
  VELTRIX_CHECK(num_commands > 0);
  const bool shares_host_memory = device_->shares_host_memory();

  int max_width = 0, max_height = 0;
  for (size_t i = 0; i < num_commands; ++i) {
    const std::string filename = commands_[i]["filename"].get<std::string>();
    // Commands may name the same photograph; later ones reuse the input already in the map.
    if (input_images_.count(filename) != 0) continue;
    auto* input = buffers_->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                             thorium::kMemoryReadOnly, true, shares_host_memory,
                                             0, 0, kRowAlignment);
    input_images_[filename] = input;
    input->host() = asset_manager_->find_image(
        base::AssetPath(kPhotoFilterAssetFolder + filename), base::kImageFormatRGBA, kRowAlignment);
    // The maxima are taken separately, so photographs of 4000 x 1000 and 1000 x 3000 pixels give a
    // 4000 x 3000 intermediate image that can hold either.
    max_width = std::max(max_width, input->host().width());
    max_height = std::max(max_height, input->host().height());
  }
  intermediate_image_ =
      buffers_->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                 thorium::kMemoryReadWrite, true, false, max_width, max_height,
                                 kRowAlignment);

  for (size_t i = 0; i < num_commands; ++i) {
    const json::Value command = commands_[i];
    thorium::ImageBuffer<unsigned char>* input =
        input_images_.at(command["filename"].get<std::string>());
    // The declared geometry of an input comes with allocation: its host
    // image has the photograph's.
    auto* output = buffers_->add_image_buffer(thorium::kOutput, thorium::kDeviceImageRGBA8, 0,
                                              true, shares_host_memory, input->host().width(),
                                              input->host().height(), kRowAlignment);
    output_images_.push_back(output);
    build_chain(command["operations"], input, output);
  }
  // work() divides by 10,000,000 and truncates: nine techniques on a 1000 x 1000 photograph make
  // 9,000,000 pixels and count as 0.
  if (work() == 0) {
    LOG(WARNING) << kName << ": the commands filter " << technique_pixels_
                 << " pixels in all, under one unit of work; the score will be 0";
  }

  // The techniques pass image pitches to their kernels, so the buffers need their final layout
  // before apply() runs.
  buffers_->allocate();
  for (const auto& technique : techniques_) technique->apply(kernels_, optimizer_.get(), kName);
}

void PhotoFilterGPUWorkload::build_chain(const json::Value& operations,
                                         thorium::ImageBuffer<unsigned char>* input,
                                         thorium::ImageBuffer<unsigned char>* output) {
  const int w = input->host().width(), h = input->host().height();
  // The technique count must be known up front, because the first destination depends on whether
  // it is odd or even. An operation adds one technique per definition in the filter list.
  size_t total = 0;
  for (size_t i = 0; i < operations.size(); ++i)
    total += filters_[operations[i]["type"].get<std::string>()].size();
  // A command without techniques would validate an output nothing wrote.
  VELTRIX_CHECK(total > 0);
  size_t k = 0;
  thorium::ImageBuffer<unsigned char>* source = input;
  for (size_t i = 0; i < operations.size(); ++i) {
    const json::Value operation = operations[i];
    const json::Value definitions = filters_[operation["type"].get<std::string>()];
    for (size_t j = 0; j < definitions.size(); ++j) {
      // With three techniques the destinations are output, intermediate, output; with two they are
      // intermediate, output. Neighbours differ in parity, so no technique reads the image it
      // writes.
      ++k;
      // The last technique writes the output; before it they alternate.
      thorium::ImageBuffer<unsigned char>* destination =
          (total - k) % 2 == 0 ? output : intermediate_image_;
      techniques_.push_back(create_filter_technique(operation, definitions[j], w, h, buffers_,
                                                    source, destination));
      // Widened before multiplying, so a large photograph cannot overflow int.
      technique_pixels_ += uint64_t(uint32_t(w)) * uint64_t(uint32_t(h));
      source = destination;
    }
  }
}

PhotoFilterGPUWorkload::~PhotoFilterGPUWorkload() {
  // This body runs before the base class destructor, so the techniques and the optimizer go while
  // the session's device and buffers still exist. The image containers hold plain pointers;
  // clearing them frees no image.
  filters_ = json::Value();
  commands_ = json::Value();
  optimizer_.reset();
  output_images_.clear();
  input_images_.clear();
  techniques_.clear();
}

bool PhotoFilterGPUWorkload::optimize() {
  upload();
  optimizer_->run(false);
  std::vector<std::string> every_queue;
  kernels_->enqueue(every_queue);
  return true;
}

void PhotoFilterGPUWorkload::worker() { kernels_->execute(kName, false); }

bool PhotoFilterGPUWorkload::validate() {
  bool valid = true;
  // The constructor pushed one output per command in list order, so index i names the same command
  // in both.
  for (size_t i = 0; i < output_images_.size(); ++i) {
    const json::Value command = commands_[i];
    const thorium::ImageBuffer<unsigned char>* input =
        input_images_.at(command["filename"].get<std::string>());
    const base::Image<unsigned char> reference =
        photo_filter_reference(filters_, input->host(), command["operations"]);
    if (!base::compare(reference, output_images_[i]->host(), kTolerance, kFraction)) {
      LOG(ERROR) << kName << ": Output #" << i << " is not validated";
      valid = false;
    }
    if (options()->save_validation) {
      // A failed write leaves the outcome to the comparison.
      base::write_png(reference, fmt::format("photo-filter-reference-{}.png", i));
      output_images_[i]->save(fmt::format("photo-filter-{}-{}.png", i, device_->api_name()));
    }
  }
  return valid;
}

}  // namespace veltrix
