/*
 * Fills the parameter record from a JSON asset in one pass, throwing at the first thing that does
 * not fit. The exposures are decoded first, in parallel, and their count is what the exposure
 * times are checked against. The response curves are then reordered into one interleaved table,
 * the weights are generated rather than read, and the tone-mapping settings are copied.
 */
#include "veltrix/hdr/hdr_parameters.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "base/asset.h"
#include "base/asset_path.h"
#include "base/image/image_format.h"
#include "base/image/jpeg_codec.h"
#include "base/json.h"
#include "base/parallel_fp.h"

namespace veltrix::hdr {

HDRTBBParameters::HDRTBBParameters(base::AssetCache& cache, const std::string& path) {
  this->cache = &cache;
  const json::Value root = json::parse(cache.find(base::AssetPath(path))->string());

  const json::Value names = root["images"];
  const size_t count = names.size();
  images.resize(count);
  if (count > 0) {
    // The vector has its final size before the tasks start, so each task writes only its own
    // element and nothing reallocates underneath the others.
    base::run_parallel_fp([&](tbb::task_group_context& context) {
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, count, 1),
          [&](const tbb::blocked_range<size_t>& range) {
            for (size_t i = range.begin(); i != range.end(); ++i) {
              std::shared_ptr<base::Asset> asset =
                  this->cache->find(base::AssetPath(names[i].get<std::string>()));
              images[i] = base::JPEGCodec::decompress(asset->data, asset->length,
                                                      base::kImageFormatRGB, 256);
            }
          },
          tbb::auto_partitioner(), context);
    });
  }
  // The merge and the alignment read every exposure over the first one's
  // rectangle.
  for (size_t i = 1; i < count; ++i) {
    if (images[i].width() != images[0].width() || images[i].height() != images[0].height())
      throw std::runtime_error(fmt::format(
          "HDR exposure {} is {} x {} pixels, the first is {} x {}", i, images[i].width(),
          images[i].height(), images[0].width(), images[0].height()));
  }

  const json::Value exposures = root["exposures"];
  log_exposures.resize(exposures.size());
  for (size_t i = 0; i < log_exposures.size(); ++i)
    log_exposures[i] = std::log(exposures[i].get<float>());
  // Surplus times are accepted: three times for two images pass, one time for two images throws.
  if (log_exposures.size() < count)
    throw std::runtime_error(fmt::format("HDR parameters give {} exposure times for {} images",
                                         log_exposures.size(), count));

  const json::Value curves = root["camera_response_curves"];
  bool curves_fit = curves.size() == 3;
  // The loop condition stops at the first misfit, and no curve is indexed unless there are exactly
  // three.
  for (size_t i = 0; curves_fit && i < 3; ++i) curves_fit = curves[i].size() == 256;
  if (!curves_fit)
    throw std::runtime_error("HDR parameters need 3 camera response curves of 256 numbers");
  for (size_t i = 0; i < 3; ++i) {
    const json::Value curve = curves[i];
    // Turns three separate curves into triples by level, the order accumulate_row indexes: entry
    // 200 of curve 1 lands at 3 x 200 + 1 = 601.
    for (size_t j = 0; j < 256; ++j)
      response_curves[3 * j + i] = static_cast<float>(curve[j].get<double>());
  }

  // Brighter levels count for more, and a pixel at level 0 adds nothing to the sums or to the
  // weight.
  for (size_t z = 0; z < weights.size(); ++z) weights[z] = static_cast<float>(z);

  const json::Value tonemapping = root["tonemapping"];
  intensity = tonemapping["intensity"].get<float>();
  contrast = tonemapping["contrast"].get<float>();
  light_adaptation = tonemapping["light_adaptation"].get<float>();
  chromatic_adaptation = tonemapping["chromatic_adaptation"].get<float>();
}

}  // namespace veltrix::hdr
