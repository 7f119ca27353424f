/*
 * Supplies the dataset-dependent sizes and the input paths that the GPU factories hand to their
 * workloads. Each function builds its result afresh from constants and opens no file.
 */
#include "veltrix/workload/workload_arguments.h"

#include <fmt/format.h>

#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"
#include "veltrix/workload/workload_options.h"

namespace veltrix {

namespace {

// "<directory>/<prefix>001.<extension>" to "...<count>.<extension>".
std::vector<std::string> numbered_paths(const char* directory, const char* prefix, int count,
                                        const char* extension) {
  std::vector<std::string> paths;
  // Numbering starts at 1 and is padded to three digits, so a count of 10 ends with "010".
  for (int i = 1; i <= count; ++i)
    paths.push_back(fmt::format("{}/{}{:03d}.{}", directory, prefix, i, extension));
  return paths;
}

}  // namespace

RayTracerSize ray_tracer_size(int section, int dataset) {
  // Outside the multi-core section the dataset is not looked at, so no dataset value can fail the
  // check there.
  if (section != kSectionMultiCore) return {854, 480, 2};
  if (dataset == kDatasetMobile) return {1280, 720, 4};
  if (dataset == kDatasetDesktop) return {1280, 720, 16};
  // The check throws, so the empty size after it is not reached.
  VELTRIX_CHECK(false);
  return {};
}

std::vector<std::string> background_blur_images() {
  return numbered_paths("workload/gpu/background-blur", "bb-", 10, "jpeg");
}

std::vector<std::string> face_tracking_images() {
  return numbered_paths("workload/gpu/face-tracking", "ft-", 10, "jpeg");
}

std::vector<std::string> face_tracking_overlays() {
  return {"workload/gpu/face-tracking/eye.png", "workload/gpu/face-tracking/nose.png",
          "workload/gpu/face-tracking/mouth.png"};
}

std::vector<std::string> video_filter_frames() {
  const std::vector<std::string> run = numbered_paths("workload/gpu/video-filter", "vf-", 10, "jpeg");
  std::vector<std::string> frames;
  // Whole runs are appended, so the order is 1 to 10, then 1 again: 4 x 10 = 40 entries.
  for (int repeat = 0; repeat < 4; ++repeat) frames.insert(frames.end(), run.begin(), run.end());
  return frames;
}

FeatureMatchingInputs feature_matching_inputs(int dataset) {
  // The feature count and levels keep their defaults for both pairs; only the paths differ.
  FeatureMatchingInputs inputs;
  if (dataset == kDatasetMobile) {
    inputs.first_image = "workload/gpu/feature-matching/orb-image0-0.5x.jpeg";
    inputs.second_image = "workload/gpu/feature-matching/orb-image1-0.5x.jpeg";
  } else {
    inputs.first_image = "workload/gpu/feature-matching/orb-image0.jpeg";
    inputs.second_image = "workload/gpu/feature-matching/orb-image1.jpeg";
  }
  return inputs;
}

}  // namespace veltrix
