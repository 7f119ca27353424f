// Workload 701: the cursor path, the stream it writes and an independent
// decode of that stream (Debian's aomdec) against frames composed here.
#include "veltrix/workload/cpu/video_encoder_workload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/asset_path.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Encodes the workload's frames and checks the IVF stream from two sides: header fields and frame
// times read byte by byte, and pictures decoded by aomdec. The decoding test composes each
// expected frame from the screenshot and the cursor image, placing the cursor with the workload's
// own position function, which another test pins to fixed points. The tests that encode call
// reset, then worker, and only then read or write the stream.
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The presentation times of the stream's frames, in order.
std::vector<uint64_t> frame_times(const base::IVFMemoryFile& stream) {
  std::vector<uint64_t> times;
  const uint8_t* data = stream.data();
  // The file header takes 32 bytes and each frame header 12: a 4-byte size and an 8-byte time.
  // Fewer than 12 bytes left ends the walk.
  for (size_t at = 32; at + 12 <= stream.size();) {
    uint32_t size = u32(data + at);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    times.push_back(u32(data + at + 4) | uint64_t(u32(data + at + 8)) << 32);
    // The size leaves out the header: a 100-byte frame at 32 puts the next one at 144.
    at += 12 + size;
  }
  return times;
}

class VideoEncoderWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }
  WorkloadOptions options_ = [] {
    WorkloadOptions o;
    o.iterations = 1;
    return o;
  }();
};

TEST_F(VideoEncoderWorkloadTest, CursorPath) {
  struct Case {
    int frame, x, y;
  } const cases[] = {{0, 640, 360}, {1, 648, 360}, {37, 955, 403}, {74, 1271, 705}};
  // Frame 0 starts a third of the way in, 1920 / 3 = 640 and 1080 / 3 = 360; frame 74 is the last
  // of the 75.
  for (const Case& c : cases) {
    int x = 0, y = 0;
    VideoEncoderWorkload::cursor_position(c.frame, 1920, 1080, &x, &y);
    EXPECT_EQ(x, c.x) << c.frame;
    EXPECT_EQ(y, c.y) << c.frame;
  }
}

TEST_F(VideoEncoderWorkloadTest, IterationsWriteTheSameCompleteStream) {
  VideoEncoderWorkload workload(kSectionSingleCore, &options_);
  ASSERT_EQ(workload.threads(), 1);
  workload.reset();
  EXPECT_EQ(workload.work(), 0u);
  workload.worker();
  EXPECT_EQ(workload.work(), 75u);
  EXPECT_TRUE(workload.validate());

  const base::IVFMemoryFile& stream = workload.stream();
  EXPECT_EQ(stream.capacity(), 16777216u);
  EXPECT_EQ(std::memcmp(stream.data(), "DKIF", 4), 0);
  EXPECT_EQ(std::memcmp(stream.data() + 8, "AV01", 4), 0);
  EXPECT_EQ(u16(stream.data() + 12), 1920);
  EXPECT_EQ(u16(stream.data() + 14), 1080);
  // A rate of 15 over a scale of 1 makes each time step 1/15 s, so 75 frames last 5 s.
  EXPECT_EQ(u32(stream.data() + 16), 15u);
  EXPECT_EQ(u32(stream.data() + 20), 1u);
  EXPECT_EQ(u32(stream.data() + 24), 75u);
  std::vector<uint64_t> times = frame_times(stream);
  ASSERT_EQ(times.size(), 75u);
  for (uint64_t i = 0; i < 75; ++i) EXPECT_EQ(times[i], i);

  // The bytes are copied out because stream refers to the workload's own file, which the next
  // reset empties.
  std::vector<uint8_t> first(stream.data(), stream.data() + stream.size());
  workload.reset();
  EXPECT_EQ(workload.stream().frame_count(), 0u);
  workload.worker();
  EXPECT_EQ(std::vector<uint8_t>(stream.data(), stream.data() + stream.size()), first);
}

// Luma of one BGRA pixel, BT.601 studio range.
double luma(const uint8_t* bgra) {
  // The weights sum to 219, so black gives 16 and white 235. Byte 2 is red, as the pixels are
  // BGRA.
  return 16.0 + (65.481 * bgra[2] + 128.553 * bgra[1] + 24.966 * bgra[0]) / 255.0;
}

TEST_F(VideoEncoderWorkloadTest, DecodesToTheComposedFrames) {
  TempDirectory dir;
  VideoEncoderWorkload workload(kSectionMultiCore, &options_);
  workload.reset();
  workload.worker();
  fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  workload.write_outputs();
  fs::current_path(previous);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(video-encoder-\d+\.ivf)")));

  base::AssetManager* assets = base::AssetManager::instance();
  base::Image<unsigned char> screen = assets->find_image(
      base::AssetPath("/workload/cpu/video-encoder/screenshot.png"), base::kImageFormatBGRA, 1);
  base::Image<unsigned char> cursor = assets->find_image(
      base::AssetPath("/workload/cpu/video-encoder/cursor.png"), base::kImageFormatBGRA, 1);

  // aomdec streams raw I420 frames; only the luma planes are compared.
  std::string command = "aomdec --rawvideo -o - '" + files[0].string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // An I420 frame is a full luma plane and two quarter-size chroma planes, 3110400 bytes here.
  const size_t luma_bytes = 1920 * 1080, frame_bytes = luma_bytes * 3 / 2;
  std::vector<uint8_t> decoded(frame_bytes);
  int frames = 0;
  double worst_psnr = 1e9;
  while (std::fread(decoded.data(), 1, frame_bytes, pipe) == frame_bytes) {
    int cx = 0, cy = 0;
    VideoEncoderWorkload::cursor_position(frames, screen.width(), screen.height(), &cx, &cy);
    double squared = 0;
    for (int y = 0; y < 1080; ++y) {
      for (int x = 0; x < 1920; ++x) {
        uint8_t pixel[4];
        std::memcpy(pixel, screen.data() + y * screen.stride() + x * 4, 4);
        int u = x - cx, v = y - cy;
        // u and v are positions inside the cursor image; pixels outside it keep the screenshot's
        // colour.
        if (u >= 0 && v >= 0 && u < cursor.width() && v < cursor.height()) {
          const uint8_t* c = cursor.data() + v * cursor.stride() + u * 4;
          // Alpha blend in integers: cursor 200 at alpha 128 over 100 gives 38300 / 255 = 150.
          for (int k = 0; k < 3; ++k) pixel[k] = (c[k] * c[3] + pixel[k] * (255 - c[3])) / 255;
        }
        double difference = luma(pixel) - decoded[y * 1920 + x];
        squared += difference * difference;
      }
    }
    double mse = squared / luma_bytes;
    // Keeps the worst frame, so one bad frame cannot hide in an average. The floor on mse avoids
    // dividing by zero when the planes are equal; the 30 dB bound needs an mse below about 65.
    worst_psnr = std::min(worst_psnr, 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9)));
    ++frames;
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(frames, 75);
  EXPECT_GT(worst_psnr, 30.0);
}

}  // namespace
}  // namespace veltrix
