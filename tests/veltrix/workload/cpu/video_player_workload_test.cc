// Workload 703 on the generator's fixture set (1 s of video, 2 s of speech,
// the small variant of the model, the real filters and vocabulary) packed
// into an archive of its own, and once on the full set: the frame count
// against Debian's aomdec, the transcript against the generator's numpy
// forward pass, and the IVF walk and token decoding on hand-made inputs.
#include "veltrix/workload/cpu/video_player_workload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"
#include "tools/datagen/tflite/model_writer.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/cpu/while.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Plays a clip with speech through the workload and checks the frame count, transcript and token
// count against references made elsewhere. The suite packs the fixture tree into an archive once;
// before each fixture test the shared asset manager is cleared and loads it again, so a workload
// built afterwards finds its assets there. Tests then call initialize, reset and worker, or leave
// the rounds to run, before reading the results. The IVF walk and the token decoding are static
// and are also tested alone. The path override and the loop limit are global, so the tests put
// them back.
const fs::path kData = VELTRIX_VIDEO_PLAYER_DATA;
const fs::path kFixture = kData / "fixture" / "tree" / "cpu" / "video-player";

std::vector<uint8_t> bytes_of(const fs::path& path) {
  const std::string text = read_file(path);
  return {text.begin(), text.end()};
}

// The frame count Debian's decoder reports for an IVF file.
int aomdec_frames(const fs::path& path) {
  // The decoded pictures are thrown away, and 2>&1 lets the summary be caught whichever stream it
  // is printed to.
  const std::string command = "aomdec --summary --rawvideo -o /dev/null " + path.string() + " 2>&1";
  // pclose as the deleter closes the pipe on every return, and unique_ptr does not call it when
  // popen gave null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  std::smatch match;
  // -1 can never equal a real frame count, so a missing decoder or summary fails the caller's
  // comparison.
  if (!std::regex_search(output, match, std::regex("(\\d+) decoded frames"))) return -1;
  return std::stoi(match[1]);
}

// Returns the failed check's text, or an empty string when decoding passes, so comparing with an
// expected message also fails if nothing was thrown.
std::string check_message(const std::vector<uint8_t>& ivf) {
  try {
    VideoPlayerWorkload::decode_ivf(ivf.data(), ivf.size());
  } catch (const CheckException& e) {
    return e.what();
  }
  return "";
}

class VideoPlayerWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The constructor logs every vocabulary entry at INFO.
    logging::SetMinLogLevel(logging::LOG_ERROR);
    dir_ = new TempDirectory();
    kvrx::PackOptions options;
    options.prefix = "workload";
    kvrx::pack_tree(kData / "fixture" / "tree", dir_->path() / "video-player.kvrx", options);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    base::AssetManager* manager = base::AssetManager::instance();
    // Drops what an earlier test loaded, such as an archive that shadows the model, so each test
    // starts from the fixture alone.
    manager->clear();
    // The archive is named without a directory; pointing the executable's directory at the
    // temporary one lets the load find it. The override is needed only for the load.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_->path().string()));
    manager->load_archive("video-player.kvrx");
    base::PathService::clear_overrides();
  }
  // Static because the suite-wide set-up fills it once and all tests of the fixture share the
  // packed archive.
  static TempDirectory* dir_;
  WorkloadOptions options_;
};
TempDirectory* VideoPlayerWorkloadTest::dir_ = nullptr;

TEST_F(VideoPlayerWorkloadTest, FramesAndTranscriptMatchIndependentReferences) {
  const json::Value predicted = json::parse(read_file(kData / "fixture" / "transcript.json"));
  const int reference_frames = aomdec_frames(kFixture / "video-player.ivf");
  ASSERT_EQ(reference_frames, 30);

  VideoPlayerWorkload workload(kSectionSingleCore, &options_);
  EXPECT_EQ(workload.id(), 703);
  EXPECT_EQ(workload.unit(), 12);
  EXPECT_EQ(workload.threads(), 1);
  EXPECT_EQ(workload.filters().n_mel, 80);
  // One row of 201 weights for each of the 80 mel bands, 16080 in all.
  EXPECT_EQ(workload.filters().data.size(), 80u * 201);
  ASSERT_EQ(workload.vocabulary().id_to_token.size(), 51864u);
  EXPECT_EQ(workload.vocabulary().id_to_token.at(50256), "<|endoftext|>");
  workload.initialize();
  // The second round shows that reset clears the counts and the text, and that the results repeat.
  for (int iteration = 0; iteration < 2; ++iteration) {
    workload.reset();
    EXPECT_EQ(workload.work(), 0u);
    EXPECT_TRUE(workload.transcript().empty());
    workload.worker();
    EXPECT_EQ(workload.frames(), reference_frames);
    EXPECT_EQ(workload.work(), static_cast<uint64_t>(reference_frames));
    EXPECT_EQ(workload.transcript(), predicted["transcript"].get<std::string>());
    EXPECT_EQ(workload.tokens(), predicted["count"].get<int>());
  }
  // 2 s of speech at 16 kHz, plus the resampler's lead-in.
  EXPECT_NEAR(workload.normalized_audio().size, 32000, 400);
  EXPECT_EQ(workload.normalized_audio().sample_rate, 16000);
}

// The model's loop stops where the transcript ends: it runs the planted
// transcript's steps (the prompt's, the words, end of text), fewer than its
// bound, and one iteration less is not enough.
TEST_F(VideoPlayerWorkloadTest, DecodingStopsAtTheEndOfText) {
  const json::Value hparams =
      json::parse(read_file(kData / "model-small" / "model.json"))["hparams"];
  const int steps = hparams["decoded_steps"].get<int>();
  // If the transcript filled the model's own bound, the loop might end there, and stopping at the
  // end of text would go unproved.
  ASSERT_LT(steps, hparams["steps"].get<int>());
  const json::Value predicted = json::parse(read_file(kData / "fixture" / "transcript.json"));
  VideoPlayerWorkload workload(kSectionSingleCore, &options_);
  workload.initialize();
  const int64_t limit = ml::cpu::while_iteration_limit();
  // The destructor restores the limit even when a failed assertion or an exception leaves the test
  // early; later tests share it.
  struct Restore {
    int64_t limit;
    ~Restore() { ml::cpu::set_while_iteration_limit(limit); }
  } restore{limit};
  ml::cpu::set_while_iteration_limit(steps);
  workload.reset();
  workload.worker();
  EXPECT_EQ(workload.transcript(), predicted["transcript"].get<std::string>());
  // The prompt's step and the end-of-text step add no token, so 12 steps would give 10 tokens.
  EXPECT_EQ(workload.tokens(), steps - 2);
  ml::cpu::set_while_iteration_limit(steps - 1);
  workload.reset();
  // The loop now needs one iteration more than it may run. The error comes from the ml layer,
  // whose exception type differs from the one the workload's own checks throw.
  EXPECT_THROW(workload.worker(), ml::CheckException);
}

TEST_F(VideoPlayerWorkloadTest, RunsThroughTheHarnessProtocolWithThreads) {
  // Set before construction, as the workload reports its thread count right after being built from
  // these options.
  options_.iterations = 2;
  options_.workers = 4;
  VideoPlayerWorkload workload(kSectionMultiCore, &options_);
  EXPECT_EQ(workload.threads(), 4);
  workload.initialize();
  workload.run();
  EXPECT_TRUE(workload.result().valid);
  EXPECT_EQ(workload.result().id, 703);
  EXPECT_EQ(workload.result().unit, 12);
  EXPECT_GT(workload.result().throughput, 0.0);
  EXPECT_EQ(workload.transcript(),
            json::parse(read_file(kData / "fixture" / "transcript.json"))["transcript"].get<std::string>());
}

// The full set: 20 s of video, 20 s of speech and the model at its
// published size, through the harness once.
TEST(VideoPlayerFullSizeTest, PublishedSizeModelGivesThePredictedTranscript) {
  // This test does not use the fixture class, so it sets the log level and loads an archive of its
  // own.
  logging::SetMinLogLevel(logging::LOG_ERROR);
  const json::Value predicted = json::parse(read_file(kData / "full" / "transcript.json"));
  TempDirectory dir;
  kvrx::PackOptions pack;
  pack.prefix = "workload";
  kvrx::pack_tree(kData / "full" / "tree", dir.path() / "video-player.kvrx", pack);
  base::AssetManager* manager = base::AssetManager::instance();
  manager->clear();
  base::PathService::override(base::PathService::kDirExe, base::FilePath(dir.path().string()));
  manager->load_archive("video-player.kvrx");
  base::PathService::clear_overrides();

  WorkloadOptions options;
  options.iterations = 1;
  VideoPlayerWorkload workload(kSectionSingleCore, &options);
  workload.initialize();
  workload.run();
  EXPECT_TRUE(workload.result().valid);
  // 20 s at 30 frames per second.
  EXPECT_EQ(workload.frames(), 600);
  EXPECT_EQ(workload.transcript(), predicted["transcript"].get<std::string>());
  EXPECT_EQ(workload.tokens(), predicted["count"].get<int>());
  EXPECT_EQ(workload.tokens(), 60);
  // Leaves the shared manager empty, so later tests cannot pick up the full-size assets.
  manager->clear();
}

// A model of the wrong shape, in an archive that shadows the fixture's.
TEST_F(VideoPlayerWorkloadTest, ModelsOfTheWrongShapeFailTheirChecks) {
  struct Case {
    const char* name;
    int frames;  // of the input
    const char* message;
  } const cases[] = {
      {"2999 input frames", 2999, "input_shape[2] == mel.n_len check failed"},
      {"80 identifiers out", 3000, "output->elements() == kWhisperOutputSize check failed"},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tflite_datagen::ModelWriter writer;
    const int mel = writer.add_tensor({1, 80, c.frames});
    // Axis -1 is the last dimension, so ARG_MAX reduces {1, 80, 3000} to {1, 80}. That model
    // passes the input check and fails on its 80 outputs; the one with 2999 frames already fails
    // at its input.
    const int axis = writer.add_constant<int32_t>({1}, tflite::TensorType_INT32, {-1});
    const int ids = writer.add_tensor({1, 80}, tflite::TensorType_INT32);
    writer.add_operator(56, {mel, axis}, {ids});  // ARG_MAX
    writer.set_inputs({mel});
    writer.set_outputs({ids});
    const std::vector<uint8_t> model = writer.finish();

    // The running number gives each case its own tree and archive, so no case packs files left by
    // another.
    const fs::path tree = dir_->path() / ("shadow-" + std::to_string(++made));
    fs::create_directories(tree / "cpu" / "video-player");
    std::ofstream(tree / "cpu" / "video-player" / "whisper-tiny.en.450.tflite", std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
    kvrx::PackOptions options;
    options.prefix = "workload";
    const std::string archive = "shadow-" + std::to_string(made) + ".kvrx";
    kvrx::pack_tree(tree, dir_->path() / archive, options);
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_->path().string()));
    // Loaded on top of the fixture's archive without a clear: only the model is replaced, while
    // the video, speech and vocabulary still come from the fixture.
    base::AssetManager::instance()->load_archive(archive);
    base::PathService::clear_overrides();

    VideoPlayerWorkload workload(kSectionSingleCore, &options_);
    workload.initialize();
    workload.reset();
    try {
      workload.worker();
      // Reached only if worker returns normally; without it a check that never fires would pass
      // unnoticed.
      ADD_FAILURE() << "no check failed";
    } catch (const CheckException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(workload.frames(), 30);  // the video was decoded first
    // Clears the manager and reloads the fixture's archive, so the next case shadows a fresh copy.
    SetUp();
  }
}

TEST(VideoPlayerIvfTest, WalkCountsFramesAndRefusesBadStreams) {
  const std::vector<uint8_t> clip = bytes_of(kFixture / "video-player.ivf");
  // 44 bytes are the file header and one frame header, 32 + 12, so the cuts below stay inside the
  // clip.
  ASSERT_GT(clip.size(), 44u);
  EXPECT_EQ(VideoPlayerWorkload::decode_ivf(clip.data(), clip.size()), 30);

  // A header alone, or less, holds no frame.
  for (size_t length : {size_t{0}, size_t{12}, size_t{32}}) {
    const std::vector<uint8_t> head(clip.begin(), clip.begin() + static_cast<long>(length));
    EXPECT_EQ(VideoPlayerWorkload::decode_ivf(head.data(), head.size()), 0) << length;
  }
  // Exact-size copies, so a read past the end shows under AddressSanitizer.
  struct Case {
    const char* name;
    size_t length;
  } const cases[] = {
      {"frame header cut", 32 + 5},
      {"frame data cut", clip.size() - 1},
      {"frame header only", 32 + 12},
  };
  // At 37 bytes the frame header itself is cut, at 44 it is whole but its data is absent, and one
  // byte short of the end cuts the last frame. The same check must catch all three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> cut(clip.begin(), clip.begin() + static_cast<long>(c.length));
    EXPECT_EQ(check_message(cut), "frame_end <= length check failed");
  }
  // A size field claiming almost 4 GiB.
  std::vector<uint8_t> huge = clip;
  // Bytes 32 to 35 hold the first frame's size. In 32 bits its end, 44 + 4294967295, would wrap to
  // 43 and look valid, so the sum has to be wider.
  huge[32] = huge[33] = huge[34] = huge[35] = 0xff;
  EXPECT_EQ(check_message(huge), "frame_end <= length check failed");

  // This stream is refused for its picture size, not its framing: the check is on the decoded
  // width.
  EXPECT_EQ(check_message(bytes_of(kData / "small-640x480.ivf")), "img->d_w == 1280 check failed");
}

TEST(VideoPlayerTokenTest, DecodingSkipsStartTokensAndStopsAtTheEnd) {
  WhisperVocabulary vocabulary;
  // Stops at 50255, so the end and start tokens have no entry and looking one up would throw.
  for (int32_t id = 0; id < 50256; id += 1) vocabulary.id_to_token[id] = "w" + std::to_string(id);
  std::string transcript;
  const int32_t ids[] = {50257, 50362, 11, 22, 50256, 33};
  // 50257 and 50362 are skipped, 11 and 22 are appended, and 50256 ends the walk before 33, which
  // gives 2.
  EXPECT_EQ(VideoPlayerWorkload::append_tokens(ids, 6, vocabulary, transcript), 2);
  EXPECT_EQ(transcript, "w11w22");

  // Without an end all identifiers but the two start tokens count.
  std::vector<int32_t> all(VideoPlayerWorkload::kWhisperOutputSize);
  // The values stay below 50000, so each has an entry and none is a special token; indices 1 and 2
  // give 97 and 194.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i * 97 % 50000);
  all[0] = 50257;
  all[100] = 50362;
  all[450] = 50257;
  // append_tokens adds to the text it is given, so the earlier words must go first.
  transcript.clear();
  // 451 identifiers less the start tokens at 0, 100 and 450 leave 448.
  EXPECT_EQ(VideoPlayerWorkload::append_tokens(all.data(), 451, vocabulary, transcript), 448);
  EXPECT_EQ(transcript.substr(0, 7), "w97w194");

  // 50300 is neither a start token, the end nor in the vocabulary, so its lookup throws instead of
  // being skipped.
  const int32_t unknown[] = {50257, 5, 50300};
  EXPECT_THROW(VideoPlayerWorkload::append_tokens(unknown, 3, vocabulary, transcript),
               std::out_of_range);
}

}  // namespace
}  // namespace veltrix
