// Workload 410 on PoCL with the DNG generator's 64 x 48 chart (and a 63 x 47
// one with odd sides): the decoded inputs, the kernel chain against the CPU
// developer, the reductions' reset between iterations, the optimizer's
// callbacks, the output files and, in the slow suite, the catalogue's file
// through the worker.
#include "veltrix/workload/gpu/raw_gpu_workload.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/image/compare.h"
#include "base/image/gaussian_blur.h"
#include "base/image/png_codec.h"
#include "base/image/raw.h"
#include "base/json.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "thorium/buffer_manager.h"
#include "thorium/kernel_manager.h"
#include "thorium/opencl_device.h"
#include "veltrix/check_exception.h"
#include "veltrix/document/benchmark_document.h"
#include "veltrix/document/document_factory.h"
#include "veltrix/document/section_node.h"
#include "veltrix/document/workload_node.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;
using Picture = base::Image<unsigned char>;

constexpr int kGPUSection = 10;
constexpr char kChart[] = "workload/gpu/raw-fixture/library-001.dng";
constexpr char kOddChart[] = "workload/gpu/raw-fixture/odd-63x47.dng";

// The fixture DNGs packed once per process into an archive of their own
// beside the catalogue's (below "workload/gpu/raw-fixture").
void load_fixture_archive() {
  static const struct Scratch {
    fs::path path = fs::temp_directory_path() / ("veltrix-gpu-raw-" + std::to_string(::getpid()));
    Scratch() {
      const fs::path tree = path / "tree" / "gpu" / "raw-fixture";
      fs::create_directories(tree);
      fs::copy(fs::path(VELTRIX_DNG_GPU_TEST_TREE) / "gpu" / "raw", tree,
               fs::copy_options::recursive);
      kvrx::PackOptions options;
      options.prefix = "workload";
      kvrx::pack_tree(path / "tree", path / "gpu-raw-test.kvrx", options);
      base::PathService::override(base::PathService::kDirExe, base::FilePath(path.string()));
      base::AssetManager::instance()->load_archive("gpu-raw-test.kvrx");
      base::PathService::clear_overrides();
    }
    ~Scratch() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } scratch;
}

// Mean absolute difference over all samples of two images of one shape.
double mean_absolute_error(const Picture& a, const Picture& b) {
  double sum = 0;
  const int n = a.width() * a.channels();
  for (int y = 0; y < a.height(); ++y) {
    const uint8_t* p = a.data() + size_t(y) * a.stride();
    const uint8_t* q = b.data() + size_t(y) * b.stride();
    for (int i = 0; i < n; ++i) sum += std::abs(int{p[i]} - int{q[i]});
  }
  return sum / (double(n) * a.height());
}

class RawGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  void SetUp() override { load_fixture_archive(); }

  // reset, upload, worker and download, as one iteration of a run.
  static void iterate(RawGPUWorkload& workload) {
    workload.reset();
    workload.upload();
    workload.worker();
    workload.download();
  }
};

TEST_F(RawGPUWorkloadTest, DecodesTheGeneratorsCameraAndSizesTheChain) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(410, true);
  RawGPUWorkload workload(&o, kChart);
  EXPECT_EQ(workload.id(), 410);
  EXPECT_EQ(workload.unit(), 9);
  EXPECT_EQ(workload.work(), 64u * 48);
  EXPECT_EQ(workload.threads(), 1);

  std::ifstream in(std::string(VELTRIX_DNG_TEST_CHART) + "/gpu-64x48.json");
  const json::Value truth = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  const base::RawImage<unsigned short>& raw = workload.raw_image();
  ASSERT_EQ(raw.width(), 64);
  ASSERT_EQ(raw.height(), 48);
  EXPECT_EQ(raw.black_level(), truth["black_level"].get<int>());
  EXPECT_EQ(raw.white_level(), truth["white_level"].get<int>());
  EXPECT_EQ(raw.color_filter_array(), base::kColorFilterArrayRGBG);
  ASSERT_EQ(raw.white_balance().size(), 3u);
  for (size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(raw.white_balance()[c], 1.0 / truth["as_shot_neutral"][c].get<double>(), 1e-3);
  ASSERT_EQ(raw.color_matrix().size(), 9u);

  // Sigma 2 at threshold 0.001 keeps 13 taps; the reductions start zeroed.
  EXPECT_EQ(workload.blur_taps()->host().size(), 13u);
  EXPECT_EQ(workload.histograms()->host(), std::vector<int>(768, 0));
  EXPECT_EQ(workload.max_brightness()->host(), std::vector<int>(1, 0));
}

// dcraw's raw dump of the fixture is the generator's own sensor record.
TEST(RawGPUChartTest, DcrawSeesTheGeneratorsMosaic) {
  TempDirectory dir;
  const std::string dump = (dir.path() / "dump.pgm").string();
  const std::string dng = std::string(VELTRIX_DNG_GPU_TEST_TREE) + "/gpu/raw/library-001.dng";
  ASSERT_EQ(std::system(("dcraw -D -4 -c '" + dng + "' > '" + dump + "'").c_str()), 0);
  const std::string ours = read_file(std::string(VELTRIX_DNG_TEST_CHART) + "/gpu-64x48.pgm");
  ASSERT_GT(ours.size(), 64u * 48 * 2);
  EXPECT_TRUE(read_file(dump) == ours);
}

// The kernels drop a last odd column or row, so such a file is refused
// before any timed work.
TEST_F(RawGPUWorkloadTest, RefusesOddSidesAtConstruction) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(410, true);
  EXPECT_THROW({ RawGPUWorkload odd(&o, kOddChart); }, CheckException);
  EXPECT_THROW({ RawGPUWorkload missing(&o, "workload/gpu/raw-fixture/missing.dng"); },
               std::exception);
}

// Two iterations give the same picture, within the CPU developer's
// tolerance, and the reductions count each iteration from zero.
TEST_F(RawGPUWorkloadTest, DevelopsLikeTheCPUEveryIteration) {
  const WorkloadOptions o = options(2);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(410, true);
  RawGPUWorkload workload(&o, kChart);
  ASSERT_TRUE(workload.optimize());
  const Picture reference = base::process_raw(workload.raw_image(), base::kImageFormatRGBA);

  Picture first;
  std::vector<int> first_histograms;
  int first_white = 0;
  for (int iteration = 0; iteration < 2; ++iteration) {
    SCOPED_TRACE(iteration);
    iterate(workload);
    workload.histograms()->read();
    workload.max_brightness()->read();
    const std::vector<int>& histograms = workload.histograms()->host();
    for (int c = 0; c < 3; ++c) {
      long total = 0;
      for (int v = 0; v < 256; ++v) total += histograms[size_t(c * 256 + v)];
      EXPECT_EQ(total, 64 * 48) << "channel " << c;
    }
    const int white = workload.max_brightness()->host()[0];
    EXPECT_GE(white, 2);
    EXPECT_LE(white, 255);
    const Picture& output = workload.output();
    ASSERT_EQ(output.width(), 64);
    ASSERT_EQ(output.channels(), 4);
    if (iteration == 0) {
      first = output;
      first_histograms = histograms;
      first_white = white;
      EXPECT_TRUE(base::compare(reference, output, 10, 0.98f));
      // A strict reading too. The chain stores truncated bytes after each
      // blur pass where the CPU keeps floats, and the sharpen amplifies
      // those one-level steps: measured at most 5 apart, 1.8 on average.
      EXPECT_TRUE(base::compare(reference, output, 6, 1.0f));
      std::printf("mean absolute error against the CPU developer: %.4f\n",
                  mean_absolute_error(reference, output));
      EXPECT_LT(mean_absolute_error(reference, output), 2.5);
    } else {
      EXPECT_TRUE(base::compare(first, output));
      EXPECT_EQ(histograms, first_histograms);
      EXPECT_EQ(white, first_white);
    }
  }
}

TEST_F(RawGPUWorkloadTest, TheWhitePointGroupsFollowTheLocalWidth) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(410, true);
  RawGPUWorkload workload(&o, kChart);
  thorium::Kernel* kernel = workload.find_max_brightness_kernel();
  for (size_t lx : {1, 8, 64, 256}) {
    workload.max_brightness()->host()[0] = 7;
    workload.max_brightness()->write();
    EXPECT_TRUE(workload.check_max_brightness(kernel, {lx, 1, 1}));
    EXPECT_EQ(kernel->global_size(), (thorium::Size3{3 * lx, 1, 1}));
    workload.max_brightness()->read();
    EXPECT_EQ(workload.max_brightness()->host(), std::vector<int>{0}) << lx;
    workload.apply_max_brightness(kernel, {lx * 2, 1, 1});
    EXPECT_EQ(kernel->global_size(), (thorium::Size3{6 * lx, 1, 1}));
  }
  workload.histograms()->host().assign(768, 5);
  workload.histograms()->write();
  EXPECT_TRUE(workload.clear_histograms(nullptr, {8, 1, 1}));
  workload.histograms()->read();
  EXPECT_EQ(workload.histograms()->host(), std::vector<int>(768, 0));
}

// Every local width of the white-point groups, odd ones too, finds the
// same level as the CPU rule on the same histograms.
TEST_F(RawGPUWorkloadTest, TheWhitePointMatchesTheCPURuleAtAnyLocalSize) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(410, true);
  RawGPUWorkload workload(&o, kChart);
  thorium::Kernel* kernel = workload.find_max_brightness_kernel();
  // 64 x 48 pixels: more than 30.72 must lie at or above the level.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> bins;  // (channel * 256 + level, count)
    int white;
  } const cases[] = {
      {"nothing above 1", {{0, 3072}, {256, 3072}, {512 + 1, 3072}}, 1},
      {"30 is not above 1 %", {{200, 30}, {0, 3042}}, 1},
      {"31 at 255 in blue", {{512 + 255, 31}, {512, 3041}}, 255},
      {"spread over levels", {{100, 10}, {120, 10}, {140, 11}, {256 + 90, 40}}, 100},
      {"green wins", {{50, 40}, {256 + 180, 31}, {512 + 179, 100}}, 180},
  };
  for (const Case& c : cases) {
    for (size_t lx : {1, 3, 8, 100, 256}) {
      std::vector<int>& bins = workload.histograms()->host();
      bins.assign(768, 0);
      for (const auto& [index, count] : c.bins) bins[size_t(index)] = count;
      workload.histograms()->write();
      kernel->set_local_size({lx, 1, 1});
      workload.check_max_brightness(kernel, {lx, 1, 1});
      kernel->dispatch(false);
      workload.max_brightness()->read();
      EXPECT_EQ(workload.max_brightness()->host()[0], c.white) << c.name << ", lx " << lx;
    }
  }
}

TEST_F(RawGPUWorkloadTest, WritesBothPicturesOnlyWhenAsked) {
  for (bool save : {false, true}) {
    SCOPED_TRACE(save);
    WorkloadOptions o = options(1);
    VELTRIX_REQUIRE_OPENCL(o);
    o.save_validation = save;
    use_workload_name(410, true);
    RawGPUWorkload workload(&o, kChart);
    TempDirectory dir;
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const bool valid = run_valid(workload);
    fs::current_path(previous);
    EXPECT_TRUE(valid);
    EXPECT_EQ(fs::exists(dir.path() / "RAW-OpenCL.png"), save);
    EXPECT_EQ(fs::exists(dir.path() / "RAW-reference.png"), save);
    if (save) {
      const std::string png = read_file(dir.path() / "RAW-OpenCL.png");
      const Picture written = base::PNGCodec::decompress(
          reinterpret_cast<const uint8_t*>(png.data()), png.size(), base::kImageFormatRGBA, 1);
      EXPECT_TRUE(base::compare(written, workload.output()));
    }
  }
}

TEST_F(RawGPUWorkloadTest, TheFactoryBuildsTheWorkloadOnTheCataloguesFile) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(410, true);
  std::unique_ptr<Workload> workload(workload_factory(kGPUSection, 410)(kGPUSection, &o));
  auto* raw = dynamic_cast<RawGPUWorkload*>(workload.get());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->work(), 2000u * 1500);
}

// The photo filter's row and column convolutions, which the chain runs as
// its blur, against the CPU rule on a 37 x 23 picture (rows padded to 64
// pixels, groups of 8 x 8 that overhang both edges): tap j at offset
// j - (n - 1) / 2, edge pixels repeated, float sums clamped and truncated.
TEST_F(RawGPUWorkloadTest, TheConvolutionsFollowTheCPURule) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  thorium::OpenCLDevice device(o.platform_handle, o.device_handle);
  thorium::KernelManager kernels(&device);
  const int width = 37, height = 23;
  Picture picture(width, height, base::kImageFormatRGBA, 256);
  uint32_t seed = 410;
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * 4; ++i) {
      seed = seed * 1664525u + 1013904223u;
      picture.data()[size_t(y) * picture.stride() + size_t(i)] = uint8_t(seed >> 24);
    }
  const struct Case {
    const char* name;
    std::vector<float> taps;
  } cases[] = {{"identity", {1.0f}},
               {"box of 3", std::vector<float>(3, 1.0f / 3)},
               {"lopsided", {0.5f, 0.75f, -0.25f}},  // sums beyond 0..255 clamp
               {"gaussian sigma 2", base::gaussian_kernel(2.0f, 0.001f)},
               {"wider than the picture", std::vector<float>(51, 1.0f / 51)}};
  for (const Case& c : cases) {
    // Buffers of their own per case: the weight count is fixed at allocation.
    thorium::BufferManager buffers(&device, c.name);
    thorium::ImageBuffer<unsigned char>* source =
        buffers.add_image_buffer(thorium::kInput, 1, 2, true, false, width, height, 256);
    thorium::ImageBuffer<unsigned char>* destination =
        buffers.add_image_buffer(thorium::kOutput, 1, 4, true, false, width, height, 256);
    thorium::Buffer<float>* weights = buffers.add_buffer<float>(thorium::kInput, 2, 0);
    source->host() = picture;
    weights->host() = c.taps;
    buffers.allocate();
    buffers.upload();
    const int n = int(c.taps.size()), pitch = source->stride() / 4;
    for (bool horizontal : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (horizontal ? ", rows" : ", columns"));
      thorium::Kernel* kernel = kernels.add_kernel(
          "photo_filter", horizontal ? "convolve_horizontal" : "convolve_vertical",
          c.name + std::to_string(horizontal), width, height, source, pitch, destination,
          destination->stride() / 4, weights, n);
      kernel->set_global_size({size_t(width), size_t(height), 1});
      kernel->set_local_size({8, 8, 1});
      kernel->dispatch(false);
      destination->read();
      const Picture& in = source->host();
      const Picture& out = destination->host();
      int exact = 0, off = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          for (int k = 0; k < 4; ++k) {
            float sum = 0.0f;
            for (int j = 0; j < n; ++j) {
              const int u = horizontal ? std::clamp(x + j - (n - 1) / 2, 0, width - 1) : x;
              const int v = horizontal ? y : std::clamp(y + j - (n - 1) / 2, 0, height - 1);
              sum += c.taps[size_t(j)] *
                     float(in.data()[size_t(v) * in.stride() + size_t(u) * 4 + size_t(k)]);
            }
            const int expected = int(std::clamp(sum, 0.0f, 255.0f));
            const int got = out.data()[size_t(y) * out.stride() + size_t(x) * 4 + size_t(k)];
            // Sums that land on a whole number may truncate either way,
            // depending on how the device rounds its products.
            (got == expected ? exact : off) += 1;
            ASSERT_LE(std::abs(got - expected), 1) << x << "," << y << " channel " << k;
          }
      EXPECT_GE(exact, (width * height * 4) * 99 / 100) << off << " one level off";
    }
  }
}

// A real tuning of every kernel on the small chart: the white-point kernel
// ends with three groups of its chosen width, and the run validates.
using RawGPUWorkloadSlowTest = RawGPUWorkloadTest;

TEST_F(RawGPUWorkloadSlowTest, TunedRunValidates) {
  const WorkloadOptions o = options(2);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(410, false);
  RawGPUWorkload workload(&o, kChart);
  EXPECT_TRUE(run_valid(workload));
  thorium::Kernel* kernel = workload.find_max_brightness_kernel();
  EXPECT_EQ(kernel->global_size(), (thorium::Size3{3 * kernel->local_size()[0], 1, 1}));
}

TEST_F(RawGPUWorkloadSlowTest, WorkerRunsTheCataloguesFileValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  test::expect_worker_runs_validly(410);
}

}  // namespace
}  // namespace veltrix
