// Workload 203: compresses six texture maps of one model to ASTC 6x6 and
// BC7, and four OBJ meshes with Draco, all in the workload's task arena.
#pragma once

#include <tbb/concurrent_vector.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/asset.h"
#include "base/image/image.h"
#include "veltrix/codecs/codec_result.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

using codecs::AssetFormat;
using codecs::CodecResult;

// One encoding of one iteration, fixed at construction.
struct AssetJob {
  base::Image<unsigned char>* image = nullptr;  // texture jobs: an element of textures_
  const uint8_t* data = nullptr;                // mesh jobs: the OBJ text
  uint64_t size = 0;  // texture: height x stride of its pixels; mesh: the file's length
  std::string name;   // "image_<k>_astc", "image_<k>_bc7" or "model_<m>_drc"
  AssetFormat format = codecs::kAssetFormatASTC;
};

class AssetCompressionWorkload : public TBBWorkload {
 public:
  // Decodes the six maps below "/workload/cpu/asset-compression/" as RGBA
  // with packed rows, takes the four meshes 5 x repeat times and builds the
  // job list: per pass over the maps ASTC for maps 0, 1, 2 and 4 and BC7 for
  // maps 0, 1, 3 and 5, repeat passes, then one Draco job per mesh entry.
  // repeat is 4 in the multi-core section with dataset 2, else 1; another
  // dataset there fails the check "false". A missing asset throws the asset
  // lookup's error.
  AssetCompressionWorkload(int section, const WorkloadOptions* options);
  // Frees the result buffers.
  ~AssetCompressionWorkload() override;

  int id() const override { return 203; }
  int unit() const override { return 2; }  // bytes

  // Frees every result buffer and empties the results; their storage stays.
  void reset() override;
  // Runs every ASTC job, then every BC7 job, then every Draco job, each
  // phase one parallel loop; one result per job, in completion order. A
  // codec's exception cancels the phase and leaves the worker; the results
  // stored so far stay until reset().
  void worker() override;
  // Sum of the jobs' sizes; does not depend on the results.
  uint64_t work() const override { return work_; }
  // Decodes every texture result and writes it as "<name>.png" in the
  // current directory (a later result of the same name overwrites an
  // earlier one); meshes are not written. Throws std::runtime_error
  // "Invalid texture format" for a result of an unknown format.
  void write_outputs() override;

  const std::vector<base::Image<unsigned char>>& textures() const { return textures_; }
  const std::vector<std::shared_ptr<base::Asset>>& meshes() const { return meshes_; }
  const std::vector<AssetJob>& jobs() const { return jobs_; }
  const tbb::concurrent_vector<CodecResult>& results() const { return results_; }
  // Writable, for tests of write_outputs.
  tbb::concurrent_vector<CodecResult>& mutable_results() { return results_; }

 private:
  // One parallel loop over all jobs that runs `encode` on those of `format`.
  template <typename Encode>
  void run_phase(AssetFormat format, Encode encode);

  std::vector<base::Image<unsigned char>> textures_;
  std::vector<std::shared_ptr<base::Asset>> meshes_;
  std::vector<AssetJob> jobs_;
  tbb::concurrent_vector<CodecResult> results_;
  uint64_t work_ = 0;
};

}  // namespace veltrix
