/*
 * Builds one flat list of compression jobs from textures and meshes and encodes it in three
 * phases, one per format. The constructor fills jobs_ with borrowed pointers to texture and mesh
 * data, which must stay in place as long as the jobs are used. worker() appends one CodecResult
 * per job to results_, whose encoded buffers live until reset() frees them; without a reset, a
 * second worker() run adds to the first. write_outputs() decodes the texture results, so it has to
 * run before reset().
 */
#include "veltrix/workload/cpu/asset_compression_workload.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "base/asset_path.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/memory.h"
#include "base/parallel_fp.h"
#include "veltrix/check_exception.h"
#include "veltrix/codecs/astc.h"
#include "veltrix/codecs/bcn.h"
#include "veltrix/codecs/codec_entry.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

constexpr char kDirectory[] = "/workload/cpu/asset-compression/";
constexpr const char* kTextures[] = {"tv_basecolor.jpg", "tv_normal.jpg",  "tv_ao.jpg",
                                     "tv_metallic.jpg",  "tv_opacity.jpg", "tv_roughness.jpg"};
constexpr const char* kMeshes[] = {"craftsman.obj", "drone.obj", "tv.obj", "zuk.obj"};
// Each mesh is compressed this many times per repeat.
constexpr int kMeshCopies = 5;

}  // namespace

AssetCompressionWorkload::AssetCompressionWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {
  asset_cache_.preload("/workload/cpu/asset-compression/.*");
  textures_.reserve(std::size(kTextures));
  for (const char* name : kTextures)
    textures_.push_back(asset_cache_.find_image(base::AssetPath(std::string(kDirectory) + name),
                                                base::kImageFormatRGBA, 1));

  // Only the multi-core section looks at the dataset; elsewhere the job list is built from a
  // single pass.
  int repeat = 1;
  if (section == kSectionMultiCore) {
    switch (options->dataset) {
      case 1:
        repeat = 1;
        break;
      case 2:
        repeat = 4;
        break;
      default:
        VELTRIX_CHECK(false);
    }
  }

  // textures_ is complete, so the job's pointers into it stay valid.
  for (int pass = 0; pass < repeat; ++pass) {
    for (int k = 0; k < static_cast<int>(textures_.size()); ++k) {
      base::Image<unsigned char>* image = &textures_[k];
      const uint64_t size = uint64_t(image->height()) * uint64_t(image->stride());
      // Images 0 and 1 go to both encoders; of the rest, even indices go to ASTC and odd ones to
      // BC7. Six images thus give 8 jobs per pass, or 32 with a repeat of 4.
      if (k < 2 || k % 2 == 0)
        jobs_.push_back({image, nullptr, size, fmt::format("image_{0}_astc", k),
                         codecs::kAssetFormatASTC});
      if (k < 2 || k % 2 == 1)
        jobs_.push_back({image, nullptr, size, fmt::format("image_{0}_bc7", k),
                         codecs::kAssetFormatBC7});
    }
  }
  for (int copy = 0; copy < kMeshCopies * repeat; ++copy)
    for (const char* name : kMeshes)
      meshes_.push_back(asset_cache_.find(base::AssetPath(std::string(kDirectory) + name)));
  // The index runs over all copies, so each model job has its own name: model_0_drc and
  // model_4_drc are the same mesh.
  for (size_t m = 0; m < meshes_.size(); ++m)
    jobs_.push_back({nullptr, meshes_[m]->data, meshes_[m]->length,
                     fmt::format("model_{0}_drc", m), codecs::kAssetFormatDraco});

  for (const AssetJob& job : jobs_) work_ += job.size;
  // The results' slots: one per job, allocated here rather than in the
  // first timed iteration.
  results_.reserve(jobs_.size());
  codecs::bc7_init();
}

AssetCompressionWorkload::~AssetCompressionWorkload() { reset(); }

void AssetCompressionWorkload::reset() {
  for (CodecResult& result : results_) {
    base::free(result.data);
    result.data = nullptr;
  }
  // clear() destroys the elements and keeps the segments.
  results_.clear();
}

// Each phase walks the whole job list and skips jobs of other formats. parallel_for returns only
// when the range is done, so phases do not overlap, and the grain of 1 lets each job be scheduled
// by itself.
template <typename Encode>
void AssetCompressionWorkload::run_phase(AssetFormat format, Encode encode) {
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, jobs_.size(), 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t i = range.begin(); i != range.end(); ++i) {
            const AssetJob& job = jobs_[i];
            if (job.format != format) continue;
            // A failed append must not lose the encoder's buffer.
            CodecResult result = encode(job);
            try {
              // Results arrive in completion order, not job order, so each carries its own name
              // and format.
              results_.push_back(result);
            } catch (...) {
              base::free(result.data);
              // Rethrowing lets TBB cancel the remaining jobs and pass the exception to the caller
              // of parallel_for.
              throw;
            }
          }
        },
        tbb::auto_partitioner(), context);
  });
}

void AssetCompressionWorkload::worker() {
  run_phase(codecs::kAssetFormatASTC,
            [](const AssetJob& job) { return codecs::encode_astc_tbb(*job.image, job.name); });
  run_phase(codecs::kAssetFormatBC7,
            [](const AssetJob& job) { return codecs::encode_bc7_tbb(*job.image, job.name); });
  run_phase(codecs::kAssetFormatDraco, [](const AssetJob& job) {
    return codecs::encode_draco(job.data, job.size, job.name);
  });
}

void AssetCompressionWorkload::write_outputs() {
  for (const CodecResult& result : results_) {
    base::Image<unsigned char> decoded;
    switch (result.format) {
      case codecs::kAssetFormatDraco:
        // Meshes have no image to write; continue moves on to the next result, past write_png.
        continue;
      case codecs::kAssetFormatASTC:
        decoded = codecs::astc_decode_image(result.data, result.size, result.width, result.height);
        break;
      case codecs::kAssetFormatBC7:
        decoded = codecs::bc7_decode_image(result.data, result.size, result.width, result.height,
                                           result.channels);
        break;
      default:
        throw std::runtime_error("Invalid texture format");
    }
    base::write_png(decoded, fmt::format("{0}.png", result.name));
  }
}

}  // namespace veltrix
