/*
 * Decodes one sensor image up front and develops it anew in each iteration, keeping only the
 * latest picture for the work count and the PNG output.
 */
#include "veltrix/workload/cpu/raw_workload.h"

#include <memory>

#include "base/asset.h"
#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "base/image/dng_codec.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/image/raw.h"

namespace veltrix {
namespace {

constexpr char kRawPath[] = "/workload/cpu/raw/library-001.dng";
constexpr int kAlignment = 256;

}  // namespace

RawWorkload::RawWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {}

void RawWorkload::initialize() {
  const std::shared_ptr<base::Asset> asset = asset_manager_->find(base::AssetPath(kRawPath));
  raw_image_ = base::DNGCodec::decompress(asset->data, asset->length, kAlignment);
}

void RawWorkload::worker() {
  developed_image_.clear();
  developed_image_ = base::process_raw(raw_image_, base::kImageFormatRGB);
}

uint64_t RawWorkload::work() const {
  // One factor is widened first, so the multiplication runs in 64 bits: 50000 x 50000 would not
  // fit a 32-bit int.
  return static_cast<uint64_t>(int64_t{developed_image_.width()} * developed_image_.height());
}

void RawWorkload::write_outputs() {
  // Without a developed picture there are no pixels to encode.
  if (developed_image_.data() == nullptr) return;
  base::write_png(developed_image_, "raw-output.png");
}

}  // namespace veltrix
