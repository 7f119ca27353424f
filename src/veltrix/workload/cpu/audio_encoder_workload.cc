/*
 * Decodes the recording into one audio buffer per item, then turns each buffer into its own Opus
 * stream across the arena's threads. Buffers, stream pointers and sizes sit in three arrays that
 * share the item index. initialize() must run first, since worker() takes its item count from the
 * audio array. reset() belongs between iterations, so that the old streams are freed before
 * worker() fills the same slots again.
 */
#include "veltrix/workload/cpu/audio_encoder_workload.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <ctime>
#include <fstream>
#include <numeric>
#include <string>

#include <fmt/format.h>

#include "base/asset.h"
#include "base/asset_path.h"
#include "base/audio/mp3_codec.h"
#include "base/audio/opus_codec.h"
#include "base/memory.h"
#include "base/scoped_fpcr.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

constexpr size_t kSingleCoreFileCount = 1;

const std::vector<std::string>& input_paths() {
  static const std::vector<std::string>* paths =
      new std::vector<std::string>{"/workload/cpu/audio-encoder/speech.mp3"};
  return *paths;
}

}  // namespace

AudioEncoderWorkload::AudioEncoderWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {}

AudioEncoderWorkload::~AudioEncoderWorkload() { release_streams(); }

void AudioEncoderWorkload::initialize() {
  size_t multicore_items = 0;
  // The dataset is checked in every section, although its count is used only when the section is
  // 2.
  switch (options_->dataset) {
    case 1:
      multicore_items = 4;
      break;
    case 2:
      multicore_items = 32;
      break;
    default:
      VELTRIX_CHECK(false);
  }
  const std::vector<std::string>& paths = input_paths();
  const size_t singlecore_filecount = kSingleCoreFileCount;
  VELTRIX_CHECK(singlecore_filecount == paths.size());

  size_t items = section() == 2 ? multicore_items : 1;
  // Frees streams left from an earlier run while their pointers are still known; the assign below
  // overwrites them with null.
  release_streams();
  audio_.resize(items);
  encoded_.assign(items, nullptr);
  encoded_sizes_.assign(items, 0);
  for (size_t i = 0; i < items; ++i) {
    // The modulo cycles through the paths when there are more items than files; with one path, all
    // 32 items of dataset 2 decode the same recording.
    std::shared_ptr<base::Asset> asset = asset_cache_.find(base::AssetPath(paths[i % paths.size()]));
    base::MP3Codec::decode(asset->data, asset->length, audio_[i]);
  }
}

void AudioEncoderWorkload::reset() { release_streams(); }

void AudioEncoderWorkload::release_streams() {
  for (size_t i = 0; i < encoded_.size(); ++i) {
    base::free(encoded_[i]);
    // Clearing the pointer and size lets reset() and the destructor both run without freeing a
    // stream twice, and makes work() return 0.
    encoded_[i] = nullptr;
    encoded_sizes_[i] = 0;
  }
}

void AudioEncoderWorkload::worker() {
  base::ScopedFpcr restore;
  // The context captures this thread's floating-point settings, so the
  // arena's threads encode with the flush-to-zero mode the harness set.
  tbb::task_group_context context(tbb::task_group_context::bound,
                                  tbb::task_group_context::default_traits |
                                      tbb::task_group_context::fp_settings);
  const size_t items = audio_.size();
  if (items >= 1) {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, items, 1),
        [this](const tbb::blocked_range<size_t>& range) {
          // Each index touches only its own slot of the three arrays, so the tasks need no lock as
          // long as nothing resizes the arrays meanwhile.
          for (size_t i = range.begin(); i != range.end(); ++i)
            base::OpusCodec::encode(audio_[i], encoded_[i], encoded_sizes_[i]);
        },
        tbb::auto_partitioner(), context);
  }
}

uint64_t AudioEncoderWorkload::work() const {
  // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
  return std::accumulate(encoded_sizes_.begin(), encoded_sizes_.end(), uint64_t{0});
}

void AudioEncoderWorkload::write_outputs() {
  for (size_t i = 0; i < encoded_.size(); ++i) {
    std::string name = fmt::format("audio-encoder-{}-{}.opus", i, std::time(nullptr));
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    // An item without a stream still leaves an empty file.
    if (encoded_[i] != nullptr)
      file.write(reinterpret_cast<const char*>(encoded_[i]),
                 static_cast<std::streamsize>(encoded_sizes_[i]));
  }
}

}  // namespace veltrix
