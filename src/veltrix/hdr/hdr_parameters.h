// The record one HDR iteration works from, and its reader.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/asset_cache.h"
#include "base/image/image.h"

namespace veltrix::hdr {

// Decoded exposures with their log exposure times, the camera response,
// the merge weights and the tone-mapping settings.
struct HDRParameters {
  base::AssetCache* cache = nullptr;  // not owned
  // RGB, row alignment 256, all of the first one's size, in file order.
  std::vector<base::Image<unsigned char>> images;
  // logf of each exposure time; at least one per image.
  std::vector<float> log_exposures;
  // Entry 3 v + c: the log-domain response of channel c at 8-bit level v.
  std::array<float, 768> response_curves;
  // Merge weight by 8-bit level: entry z is z.
  std::array<float, 256> weights;
  float intensity;
  float contrast;
  float light_adaptation;
  float chromatic_adaptation;
};

// HDRParameters read from a JSON asset with "images" (asset paths of JPEG
// exposures), "exposures" (seconds), "camera_response_curves" (3 arrays of
// 256 numbers) and "tonemapping" ("intensity", "contrast",
// "light_adaptation", "chromatic_adaptation"); other keys are ignored.
struct HDRTBBParameters : HDRParameters {
  // Reads `path` from `cache` and decodes the exposures in parallel with the
  // caller's floating-point settings. Throws the asset lookup's, the JSON
  // layer's or the JPEG decoder's error, and std::runtime_error when the
  // curves are not 3 x 256 numbers, when there are fewer exposure times
  // than images, or when an exposure's size differs from the first's.
  HDRTBBParameters(base::AssetCache& cache, const std::string& path);
};

}  // namespace veltrix::hdr
