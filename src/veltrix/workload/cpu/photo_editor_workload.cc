#include "veltrix/workload/cpu/photo_editor_workload.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/image/image_format.h"
#include "base/image/jpeg_codec.h"
#include "base/json.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

constexpr char kProgramsKey[] = "camera.json";
constexpr char kProgramsPath[] = "/workload/cpu/camera/camera.json";
constexpr char kPictureDirectory[] = "/workload/cpu/camera/";
constexpr int kAlignment = 256;
constexpr int kJpegQuality = 70;
// The record of a refused dataset keeps the line number the workload's
// logs have always shown.
constexpr int kDatasetCheckLine = 300;

// In loading order; every name may be a program's source or an overlay.
constexpr const char* kPictures[] = {
    "border.png",        "vignette.png",    "architecture.jpeg", "building.jpeg",
    "corktown.jpeg",     "espresso.jpeg",   "fields.jpeg",       "stumptown.jpeg",
    "underground.jpeg",  "ladybird.jpg",    "raindrops.jpg",     "yellow-flower.jpg",
};

}  // namespace

PhotoEditorWorkload::PhotoEditorWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {
  program_assets_[kProgramsKey] = asset_manager_->find(base::AssetPath(kProgramsPath));
  if ((section & ~1) == kSectionMultiCore) {
    if (options->dataset == kDatasetMobile) {
      copies_ = 1;
    } else if (options->dataset == kDatasetDesktop) {
      copies_ = 4;
    } else {
      throw CheckException("false", __FILE__, kDatasetCheckLine);
    }
  }
}

void PhotoEditorWorkload::initialize() {
  for (const char* name : kPictures) {
    image_table_[name] = asset_manager_->find_image(
        base::AssetPath(std::string(kPictureDirectory) + name), base::kImageFormatRGBA,
        kAlignment);
  }
}

void PhotoEditorWorkload::worker() {
  // Every copy parses the same bytes again: parsing is part of the work.
  std::vector<json::Value> documents;
  documents.reserve(copies_);
  for (int c = 0; c < copies_; ++c) documents.push_back(json::parse(program_assets_[kProgramsKey]));

  const uint32_t programs = static_cast<uint32_t>(documents.front().size());
  const uint32_t total = static_cast<uint32_t>(copies_) * programs;
  edited_images_.resize(total);
  if (total == 0) return;

  // Kept across iterations so that the workers see the indices they ran
  // before, with their outputs' buffers warm.
  static tbb::affinity_partitioner partitioner;
  tbb::parallel_for(
      tbb::blocked_range<unsigned int>(0, total, 1),
      [&](const tbb::blocked_range<unsigned int>& range) {
        for (unsigned int i = range.begin(); i != range.end(); ++i)
          apply_program(documents[i / programs][i % programs], image_table_, edited_images_[i]);
      },
      partitioner);
}

void PhotoEditorWorkload::write_outputs() {
  for (size_t i = 0; i < edited_images_.size(); ++i) {
    const base::Image<unsigned char>& image = edited_images_[i];
    // A program without operations leaves its output empty; the encoder
    // has no such picture.
    if (image.data() == nullptr) continue;
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    try {
      base::JPEGCodec::compress(image, &bytes, &size, kJpegQuality);
    } catch (const std::exception&) {
      continue;
    }
    const std::string name = fmt::format("photo-editor-{}.jpeg", i);
    if (FILE* file = std::fopen(name.c_str(), "wb")) {
      std::fwrite(bytes, 1, size, file);
      std::fclose(file);
    }
    std::free(bytes);
  }
}

}  // namespace veltrix
