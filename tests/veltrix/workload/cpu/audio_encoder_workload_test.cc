// Workload 702: item counts, the work it reports, its output files and an
// independent check of what it encodes (Debian's opusdec and lame).
#include "veltrix/workload/cpu/audio_encoder_workload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/audio/wav_codec.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

class AudioEncoderWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loads the workload archive once, before the first test of the suite; the speech input is
    // later looked up in it.
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }
  static WorkloadOptions options(int dataset, int iterations = 1) {
    WorkloadOptions options;
    options.dataset = dataset;
    options.iterations = iterations;
    options.workers = 4;
    return options;
  }
};

TEST_F(AudioEncoderWorkloadTest, ItemCountsFollowSectionAndDataset) {
  struct Case {
    int section, dataset;
    // Single-core runs have one item whatever the dataset; multi-core runs have 4 or 32. The
    // worker count is 4 in all four cases, so the step to 32 comes from the dataset.
    size_t items;
  } const cases[] = {{kSectionSingleCore, 1, 1},
                     {kSectionSingleCore, 2, 1},
                     {kSectionMultiCore, 1, 4},
                     {kSectionMultiCore, 2, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section << "/" << c.dataset);
    // The options are a named local because the constructor takes a pointer to them.
    WorkloadOptions o = options(c.dataset);
    AudioEncoderWorkload workload(c.section, &o);
    EXPECT_EQ(workload.item_count(), 0u);  // nothing is loaded before initialize
    workload.initialize();
    EXPECT_EQ(workload.item_count(), c.items);
  }
  for (int section : {kSectionSingleCore, kSectionMultiCore}) {
    WorkloadOptions bad = options(3);
    // Construction accepts the unknown dataset; initialize is what rejects it, in the single-core
    // section too, where datasets 1 and 2 make no difference to the item count.
    AudioEncoderWorkload workload(section, &bad);
    EXPECT_THROW(workload.initialize(), CheckException);
  }
}

TEST_F(AudioEncoderWorkloadTest, WorkIsTheEncodedBytesOfTheLastIteration) {
  WorkloadOptions o = options(1);
  AudioEncoderWorkload workload(kSectionMultiCore, &o);
  workload.initialize();
  ASSERT_EQ(workload.item_count(), 4u);
  // Work counts output rather than input, so it is zero until a worker has run.
  EXPECT_EQ(workload.work(), 0u);
  workload.reset();
  workload.worker();
  const uint64_t first = workload.work();
  EXPECT_GT(first, 10000u);
  // Equal sizes are expected of all items, so the total must be four times the first.
  for (uint64_t size : workload.encoded_sizes()) EXPECT_EQ(size, workload.encoded_sizes()[0]);
  EXPECT_EQ(first, 4 * workload.encoded_sizes()[0]);
  workload.reset();
  EXPECT_EQ(workload.work(), 0u);
  workload.worker();
  // The same total again shows that encoding is repeatable and that reset dropped the earlier
  // bytes; otherwise this would be twice the first value.
  EXPECT_EQ(workload.work(), first);
}

TEST_F(AudioEncoderWorkloadTest, RunsThroughTheHarnessProtocol) {
  WorkloadOptions o = options(2, 2);
  AudioEncoderWorkload workload(kSectionSingleCore, &o);
  workload.initialize();
  // run() drives the iterations itself, so this test makes no reset or worker calls of its own.
  workload.run();
  EXPECT_TRUE(workload.result().valid);
  EXPECT_EQ(workload.result().id, 702);
  EXPECT_EQ(workload.result().unit, 28);
  // Two iterations were asked for, yet one runtime is expected, not one per iteration.
  EXPECT_EQ(workload.result().runtimes.size(), 1u);
  EXPECT_GT(workload.result().throughput, 0.0);
}

// Normalised cross-correlation of two signals, best over small lags.
double best_correlation(const base::Audio<short>& a, const base::Audio<short>& b,
                        int32_t start, int32_t length, int32_t max_lag) {
  // -1 is the lowest value a normalised correlation can take. If either window is silent at all
  // lags it is returned unchanged, which fails the caller's threshold.
  double best = -1.0;
  // The lag counts interleaved samples, not frames: 64 is 32 frames of stereo. The caller must
  // leave max_lag samples of b on both sides of the window, since the index is not checked.
  for (int32_t lag = -max_lag; lag <= max_lag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (int32_t i = start; i < start + length; ++i) {
      // Doubles keep the sums from overflowing: two full-scale squares of 2^30 already exceed a
      // 32-bit int.
      double x = a.data[i], y = b.data[i + lag];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    // Dividing by both energies makes the result independent of loudness, so a gain difference
    // between decoders does not lower it.
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

base::Audio<short> read_wav(const fs::path& path) {
  std::string bytes = read_file(path);
  base::Audio<short> audio;
  base::WavCodec::decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), audio);
  return audio;
}

TEST_F(AudioEncoderWorkloadTest, OutputsDecodeLikeTheInputWithIndependentTools) {
  TempDirectory dir;
  fs::path previous = fs::current_path();
  // write_outputs uses the current directory, so the test moves into its own first.
  fs::current_path(dir.path());

  WorkloadOptions o = options(1);
  AudioEncoderWorkload workload(kSectionMultiCore, &o);
  workload.initialize();
  workload.reset();
  workload.worker();
  workload.write_outputs();
  // Restored before the first ASSERT, whose early return would otherwise leave later tests in this
  // directory.
  fs::current_path(previous);

  std::regex name(R"(audio-encoder-([0-3])-\d+\.opus)");
  std::vector<fs::path> outputs(4);
  // The scan has to come before speech.mp3 and the WAV files are written here, because any name
  // that does not match fails the test. The captured digit, not the directory order, decides the
  // slot.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::smatch match;
    std::string file = entry.path().filename().string();
    ASSERT_TRUE(std::regex_match(file, match, name)) << file;
    outputs[std::stoi(match[1])] = entry.path();
  }
  for (size_t i = 0; i < 4; ++i) {
    // An empty path means that no file was written for this item.
    ASSERT_FALSE(outputs[i].empty()) << i;
    EXPECT_EQ(fs::file_size(outputs[i]), workload.encoded_sizes()[i]);
  }

  // The input decoded by lame, our output decoded by opusdec, both 44.1 kHz.
  std::shared_ptr<base::Asset> mp3 = base::AssetManager::instance()->find(
      base::AssetPath("/workload/cpu/audio-encoder/speech.mp3"));
  fs::path mp3_path = dir.path() / "speech.mp3";
  // The temporary stream closes at the end of the statement, so lame finds the whole file.
  std::ofstream(mp3_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(mp3->data), static_cast<std::streamsize>(mp3->length));
  std::string reference = (dir.path() / "reference.wav").string();
  std::string decoded = (dir.path() / "decoded.wav").string();
  ASSERT_EQ(std::system(("lame --quiet --decode '" + mp3_path.string() + "' '" + reference + "'")
                            .c_str()),
            0);
  // Opus normally decodes at 48 kHz; asking for 44.1 kHz lets samples be paired one to one with
  // the reference.
  ASSERT_EQ(std::system(("opusdec --quiet --rate 44100 '" + outputs[0].string() + "' '" +
                         decoded + "'")
                            .c_str()),
            0);
  base::Audio<short> expected = read_wav(reference);
  base::Audio<short> actual = read_wav(decoded);
  ASSERT_EQ(expected.channels, actual.channels);
  ASSERT_EQ(expected.sample_rate, 44100);
  ASSERT_EQ(actual.sample_rate, 44100);
  // The tolerance is 20 ms, or 882 frames, for differences in padding at the ends.
  EXPECT_NEAR(actual.frames(), expected.frames(), 0.020 * 44100);
  // Three seconds from the middle, a few milliseconds of lag allowed.
  int32_t length = 3 * 44100 * expected.channels;
  // Centres the window in the shorter signal. Ten seconds of mono, 441,000 samples, would give
  // 220,500 - 66,150 = 154,350. The input has to be longer than three seconds plus the lag on both
  // sides.
  int32_t start = std::min(expected.size, actual.size) / 2 - length / 2;
  // The codec is lossy, so a close match is asked for rather than equality.
  EXPECT_GT(best_correlation(expected, actual, start, length, 64), 0.9);
}

}  // namespace
}  // namespace veltrix
