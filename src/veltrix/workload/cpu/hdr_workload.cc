#include "veltrix/workload/cpu/hdr_workload.h"

#include <cstdio>
#include <cstdlib>

#include "base/asset_path.h"
#include "base/image/exr_codec.h"
#include "base/image/jpeg_codec.h"
#include "veltrix/hdr/hdr.h"
#include "veltrix/hdr/hdr_parameters.h"

namespace veltrix {
namespace {

constexpr char kParametersPath[] = "/workload/cpu/hdr/quillora-parameters.json";
constexpr int kJpegQuality = 70;

// Writes `size` bytes to `name` with one write; any failure skips the file.
void write_file(const char* name, const uint8_t* bytes, uint64_t size) {
  FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return;
  std::fwrite(bytes, 1, size, file);
  std::fclose(file);
}

}  // namespace

HDRTBBWorkload::HDRTBBWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {
  asset_cache_.preload("/workload/cpu/hdr/.*");
  // A pattern that matches nothing does not throw: without its parameters
  // file the workload fails here, where the harness scores it 0 and goes
  // on, instead of in the first timed iteration, which ends the run.
  asset_cache_.find(base::AssetPath(kParametersPath));
}

void HDRTBBWorkload::worker() {
  hdr::HDRTBBParameters parameters(asset_cache_, kParametersPath);
  hdr::hdr_tbb(parameters, &tonemapped_, &radiance_, &luminance_);
}

uint64_t HDRTBBWorkload::work() const {
  const int32_t pixels = tonemapped_.width() * tonemapped_.height();
  return static_cast<uint64_t>(int64_t{pixels} * 4);
}

void HDRTBBWorkload::write_outputs() {
  if (radiance_.data() != nullptr && radiance_.channels() >= 3) {
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    base::EXRCodec::compress(radiance_, &bytes, &size);
    if (size > 0) write_file("hdr-tbb.exr", bytes, size);
    std::free(bytes);
  }
  if (tonemapped_.data() != nullptr) {
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    try {
      base::JPEGCodec::compress(tonemapped_, &bytes, &size, kJpegQuality);
    } catch (const std::exception&) {
      return;
    }
    write_file("hdr-tbb.jpeg", bytes, size);
    std::free(bytes);
  }
}

}  // namespace veltrix
