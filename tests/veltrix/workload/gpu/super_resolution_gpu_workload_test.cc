// Workload 306 on PoCL. The stitching helpers run on the host; the GPU
// tests run the generator's small photographs and networks, placed by a
// scratch archive over the workload's network; the slow suite runs the
// catalogue photograph.
#include "veltrix/workload/gpu/super_resolution_gpu_workload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/compare.h"
#include "base/image/png_codec.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "thorium/kernel_manager.h"
#include "thorium/opencl_device.h"
#include "veltrix/check_exception.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

constexpr int kGPUSection = 10;
// The constructor takes only a photograph's path, so make() swaps the network by packing another
// one under this path. It has to match the path the workload loads, or the test's own model would
// go unused.
constexpr char kModel[] = "workload/gpu/super-resolution/rfdn_f32.tflite";
constexpr char kTestPhotograph[] = "workload/gpu/super-resolution/test-photo.png";

TEST(SuperResolutionTilingTest, OriginsCoverTheAxisWithAnOverlapOf8) {
  struct Case {
    int size, patch, step;
    std::vector<int> origins;
  };
  const Case cases[] = {
      {500, 128, 120, {0, 120, 240, 360, 480}},
      {65, 64, 56, {0, 56}},
      {128, 128, 128, {0}},  // fits one patch: no overlap
      {40, 64, 64, {0}},
      {256, 64, 56, {0, 56, 112, 168, 224}},
      {72, 64, 56, {0, 56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " / " + std::to_string(c.patch));
    // A side that fits in one patch steps by the whole patch; a longer one steps by the patch less
    // the overlap, as 500 with patches of 128 gives 128 - 8 = 120.
    EXPECT_EQ(tile_step(c.size, c.patch, 8), c.step);
    // Origins are the multiples of the step that lie below the size, so the last patch may run
    // past the end: for 500 the next after 480 would be 600, and the patch at 480 reaches 608.
    EXPECT_EQ(tile_origins(c.size, c.step), c.origins);
  }
  // Patches no larger than the overlap give no forward step.
  EXPECT_EQ(tile_step(65, 8, 8), 0);
  // The result is signed and not clamped: 6 - 8 = -2. Rejecting such a step is left to the
  // workload's constructor, which ShapeChecksFire exercises with patches of 8.
  EXPECT_EQ(tile_step(65, 6, 8), -2);
  // A size equal to the patch counts as fitting, so the overlap is not subtracted and the step
  // stays 8 where 65 gave 0.
  EXPECT_EQ(tile_step(8, 8, 8), 8);
}

// Three 2 x 2 patches on a 3 x 3 output: a and b overlap in the middle
// column, c is cut at the right and bottom edges; one pixel stays
// uncovered and one sum overflows.
TEST(SuperResolutionStitchingTest, AccumulatesCutsAndAverages) {
  std::vector<float> sums(3 * 3 * 3, 0.0f);
  std::vector<int32_t> counts(3 * 3, 0);
  const std::vector<float> a(2 * 2 * 3, 0.2f);
  std::vector<float> b(2 * 2 * 3);
  // Each sample of b differs, so a swapped channel or a shifted pixel changes the sums checked
  // below. Sample k belongs to pixel k / 3, channel k % 3: b[8] is channel 2 of pixel 2, which is
  // (0, 1) in a patch two wide.
  for (size_t k = 0; k < b.size(); ++k) b[k] = 0.01f * float(k);
  const std::vector<float> c(2 * 2 * 3, -0.5f);
  accumulate_patch(a.data(), 2, 2, 0, 0, 3, 3, sums, counts);
  accumulate_patch(b.data(), 2, 2, 1, 0, 3, 3, sums, counts);
  // At (2, 2) only the patch's first pixel is inside the 3 x 3 output. The other three must be
  // dropped, not wrapped into the next row or written past the vectors.
  accumulate_patch(c.data(), 2, 2, 2, 2, 3, 3, sums, counts);
  // Row by row: a covers columns 0 and 1 and b columns 1 and 2 of the two upper rows, so the
  // middle column counts 2. In the last row only c's corner has landed.
  EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 1, 1, 2, 1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(sums[3 * 2 + 1], b[4]);         // (2, 0) from b's (1, 0)
  EXPECT_FLOAT_EQ(sums[3 * 4 + 2], 0.2f + b[8]);  // (1, 1): a + b's (0, 1)
  EXPECT_FLOAT_EQ(sums[3 * 8], -0.5f);
  // Pixel 7 is (1, 2), which no patch reached. A count of 1 with a sum of 2.0 makes its average
  // exceed 1, while its neighbour (0, 2) keeps the count 0 for the 0 / 0 case.
  counts[7] = 1;
  sums[3 * 7] = 2.0f;
  const base::Image<unsigned char> image = average_patches(sums, counts, 3, 3, 256);
  ASSERT_EQ(image.format(), base::kImageFormatRGBA);
  EXPECT_EQ(image.stride(), 256);
  // Rows are 256 bytes apart although three RGBA pixels fill only 12, so the lookup has to go
  // through the stride.
  const auto px = [&](int x, int y, int ch) {
    return image.data()[y * image.stride() + 4 * x + ch];
  };
  EXPECT_EQ(px(0, 0, 0), 51);   // 0.2 x 255
  EXPECT_EQ(px(1, 0, 0), 25);   // (0.2 + 0) / 2 x 255 = 25.5, truncated
  EXPECT_EQ(px(2, 1, 0), 22);   // b[9] = 0.09: 22.95
  EXPECT_EQ(px(0, 2, 0), 255);  // 0 / 0
  EXPECT_EQ(px(1, 2, 0), 255);  // clamped
  // The average is c's -0.5, which clamps to 0 instead of wrapping around in the byte.
  EXPECT_EQ(px(2, 2, 0), 0);
  EXPECT_EQ(px(1, 1, 3), 255);
}

TEST(SuperResolutionStitchingTest, SizeChecksFire) {
  std::vector<float> sums(12, 0.0f);
  std::vector<int32_t> counts(4, 0);
  const std::vector<float> patch(12, 0.0f);
  // A 3 x 2 output needs 18 sums and 6 counts, but the vectors hold 12 and 4, enough for 2 x 2
  // only.
  EXPECT_THROW(accumulate_patch(patch.data(), 2, 2, 0, 0, 3, 2, sums, counts), CheckException);
  std::vector<int32_t> short_counts(3, 0);
  // Here the 12 sums do fit the 2 x 2 output and only the counts are one short, so the two vectors
  // must be checked separately.
  EXPECT_THROW(accumulate_patch(patch.data(), 2, 2, 0, 0, 2, 2, sums, short_counts),
               CheckException);
  EXPECT_THROW(average_patches(sums, counts, 2, 3, 256), CheckException);
  EXPECT_THROW(average_patches(sums, short_counts, 2, 2, 256), CheckException);
}

class SuperResolutionGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  // The asset manager and the path overrides are global to the process, so each test has to put
  // them back for the next one. The destructor's body runs before the members are destroyed, so
  // the scratch archives are dropped while dir_ still exists.
  ~SuperResolutionGPUWorkloadTest() override { reset_archives(); }

  static void reset_archives() {
    base::AssetManager::instance()->clear();
    // The override must go before the two loads: make() points the executable's directory at dir_,
    // and archives are loaded by bare file name from there.
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  static fs::path fixture(const std::string& name) {
    return fs::path(SUPER_RESOLUTION_FIXTURE_DIR) / name;
  }

  // A workload over the test network `model` ("rfdn_f32", "zero-residual",
  // ...) and the test photograph `photo` ("photo-65x65", ...).
  std::unique_ptr<SuperResolutionGPUWorkload> make(const WorkloadOptions* o,
                                                   const std::string& model,
                                                   const std::string& photo) {
    // Starting from the catalogue's archives keeps a fixture from an earlier call in the same test
    // from lingering beneath the new one.
    reset_archives();
    // A fresh number per call gives each fixture its own tree and archive. Tests that loop over
    // photographs would otherwise copy onto existing files, which copy_file refuses with an
    // exception.
    const std::string archive = "fixture" + std::to_string(++placed_);
    const fs::path tree = dir_.path() / archive;
    // The photograph goes into the same directory as the model, so creating the model's parent
    // serves both copies.
    fs::create_directories((tree / kModel).parent_path());
    fs::copy_file(fixture(model + ".tflite"), tree / kModel);
    fs::copy_file(fixture(photo + ".png"), tree / kTestPhotograph);
    kvrx::pack_tree(tree, dir_.path() / (archive + ".kvrx"));
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    // The archive must be loaded before the workload is constructed, because the constructor reads
    // the network and the photograph and runs the shape checks on them.
    base::AssetManager::instance()->load_archive(archive + ".kvrx");
    return std::make_unique<SuperResolutionGPUWorkload>(o, kTestPhotograph);
  }

  // The tuned (committed) sizes, then one timed iteration's steps.
  static void run_once(SuperResolutionGPUWorkload& workload) {
    // ASSERT_TRUE returns from the enclosing function without a value, which is why this helper is
    // void.
    ASSERT_TRUE(workload.optimize());
    workload.reset();
    workload.upload();
    workload.worker();
    workload.download();
  }

  base::testing_support::ScratchDir dir_;
  int placed_ = 0;
};

TEST_F(SuperResolutionGPUWorkloadTest, ConstructionTilesThePhotograph) {
  struct Case {
    const char* photo;
    int width, height, step_y, tiles;
  };
  // Tiles are columns times rows, counted by origins below the size. A width of 120 gives three
  // columns, 0, 56 and 112, although the patch at 56 already ends at 120; a height of 72 gives two
  // rows, hence 6 tiles.
  const Case cases[] = {
      {"photo-65x65", 65, 65, 56, 4},
      {"photo-120x72", 120, 72, 56, 6},
      {"photo-120x64", 120, 64, 64, 3},  // one row, no vertical overlap
  };
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(306, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo);
    std::unique_ptr<SuperResolutionGPUWorkload> workload = make(&o, "rfdn_f32", c.photo);
    EXPECT_EQ(workload->id(), 306);
    EXPECT_EQ(workload->unit(), 20);
    EXPECT_EQ(workload->work(), uint64_t(c.width) * uint64_t(c.height));
    EXPECT_EQ(workload->input_patch_width(), 64);
    EXPECT_EQ(workload->input_patch_height(), 64);
    EXPECT_EQ(workload->upscaling_factor(), 2);
    EXPECT_EQ(workload->step_x(), 56);
    EXPECT_EQ(workload->step_y(), c.step_y);
    EXPECT_EQ(workload->output_width(), 2 * c.width);
    EXPECT_EQ(workload->output_height(), 2 * c.height);
    // Both sides double, so the output has 4 x width x height pixels: 16900 for 65 x 65, with one
    // count and three sums for each.
    const size_t pixels = size_t(4) * c.width * c.height;
    EXPECT_EQ(workload->patch_sums()->host(), std::vector<float>(3 * pixels, 0.0f));
    EXPECT_EQ(workload->patch_counts()->host(), std::vector<int>(pixels, 0));
    EXPECT_EQ(workload->patch_sums_device()->size(), 3 * pixels);
    EXPECT_EQ(workload->import_kernels().size(), size_t(c.tiles));
    EXPECT_EQ(workload->add_kernels().size(), size_t(c.tiles));
    thorium::KernelManager* kernels = workload->kernel_manager();
    EXPECT_EQ(kernels->kernel_names("SR.pre-ML"),
              std::vector<std::string>(c.tiles, "import_image_rgba_to_rgb_zero_to_one"));
    EXPECT_EQ(kernels->kernel_names("SR.post-ML"),
              std::vector<std::string>(c.tiles, "add_inference_output"));
    EXPECT_EQ(kernels->kernel_names("SuperResolutionGPUWorkload"),
              std::vector<std::string>{"aggregate_inference_outputs"});
    EXPECT_EQ(workload->import_kernels()[0]->global_size(), (thorium::Size3{64, 64, 1}));
    const thorium::Size3 whole{size_t(2 * c.width), size_t(2 * c.height), 1};
    // Each tile's add kernel runs over the whole output, not just its 128 x 128 patch: as the
    // pairs swap per tile, pixels outside the patch must be carried over to the other pair too.
    EXPECT_EQ(workload->add_kernels()[0]->global_size(), whole);
    EXPECT_EQ(workload->aggregate_kernel()->global_size(), whole);
    // The pairs swap per tile: an odd count ends in the device-only pair.
    EXPECT_EQ(workload->final_sums(), c.tiles % 2 == 1 ? workload->patch_sums_device()
                                                       : workload->patch_sums());
  }
}

TEST_F(SuperResolutionGPUWorkloadTest, ShapeChecksFire) {
  struct Case {
    const char* model;
    const char* photo;
    const char* message;
  };
  // Each model breaks one condition and meets those checked before it. With patch-8 the side of 65
  // exceeds the patch, so the step is 8 - 8 = 0 and the origins could not advance.
  const Case cases[] = {
      {"two-inputs", "photo-65x65",
       "input_shapes.size() == 1 && output_shapes.size() == 1 check failed"},
      {"four-channels", "photo-65x65",
       "input_shapes[0][0] == 1 && input_shapes[0][3] == 3 check failed"},
      {"non-integer-factor", "photo-65x65",
       "(output_shapes[0][2] / input_patch_width_) == upscaling_factor_ check failed"},
      {"patch-8", "photo-65x65", "step_x_ > 0 && step_y_ > 0 check failed"},
  };
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(306, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    try {
      make(&o, c.model, c.photo);
      ADD_FAILURE() << "constructed";
    } catch (const CheckException& e) {
      // The message holds the text of the checked expression, so renaming a member or rewording a
      // condition in the constructor means updating the table.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The last tile's import reads the columns and rows past the photograph
// mirrored about the last one.
TEST_F(SuperResolutionGPUWorkloadTest, ImportMirrorsPastTheRightAndBottomEdges) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(306, true);
  std::unique_ptr<SuperResolutionGPUWorkload> workload = make(&o, "rfdn_f32", "photo-120x72");
  ASSERT_TRUE(workload->optimize());
  // Only the import of the last tile is dispatched and the network is not run, so its input buffer
  // still holds exactly what this kernel wrote.
  workload->import_kernels().back()->dispatch(false);
  std::vector<float> input(64 * 64 * 3);
  workload->network_input()->read(input.data(), input.size() * sizeof(float));
  const base::Image<unsigned char>& photo = workload->input_image()->host();
  // The last tile sits at (112, 56): columns 120... read 118, 117, ...;
  // rows 72... read 70, 69, ...
  const auto source = [](int i, int n) { return i < n ? i : 2 * (n - 1) - i; };
  int mismatches = 0;
  for (int j = 0; j < 64; ++j) {
    for (int i = 0; i < 64; ++i) {
      const int x = source(112 + i, 120), y = source(56 + j, 72);
      const unsigned char* p = photo.data() + y * photo.stride() + 4 * x;
      // The samples are compared for equality, so the kernel must produce the same float as byte /
      // 255. Mismatches are counted to report one number instead of up to 12288 failures.
      for (int c = 0; c < 3; ++c)
        if (input[(j * 64 + i) * 3 + c] != float(p[c]) / 255.0f) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(source(112 + 8, 120), 118);
}

// Each test photograph through the seeded network: the GPU stitching
// matches the CPU one (the detailed one would show a tile off by a pixel).
TEST_F(SuperResolutionGPUWorkloadTest, StitchedRunsValidate) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(306, true);
  // The tile counts are 4, 6, 3 and 4, so photo-120x64 is the case whose final sums lie in the
  // device-only pair.
  for (const char* photo : {"photo-65x65", "photo-120x72", "photo-120x64", "detail-100x80"}) {
    SCOPED_TRACE(photo);
    std::unique_ptr<SuperResolutionGPUWorkload> workload = make(&o, "rfdn_f32", photo);
    EXPECT_TRUE(run_valid(*workload));
  }
}

// With every seeded weight zero the network is a nearest-neighbour x 2 of
// each patch, so the stitched image must be the numpy x 2 of the whole
// photograph: wrong tile origins, mirroring or averaging show up here. A
// second iteration starts again from zeroed sums.
TEST_F(SuperResolutionGPUWorkloadTest, ZeroResidualGivesTheNearestUpscale) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(306, true);
  for (const std::string photo : {"photo-65x65", "photo-120x72", "photo-120x64"}) {
    SCOPED_TRACE(photo);
    std::unique_ptr<SuperResolutionGPUWorkload> workload = make(&o, "zero-residual", photo);
    run_once(*workload);
    // run_once has already chosen the sizes, so the second iteration repeats just the four timed
    // steps. Sums left over beside cleared counts would show: a sample of 0.4 would come out as
    // 0.8.
    workload->reset();
    workload->upload();
    workload->worker();
    workload->download();
    std::ifstream file(fixture(photo + "-x2.png"), std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function named
    // png.
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    const base::Image<unsigned char> expected =
        base::PNGCodec::decompress(png.data(), png.size(), base::kImageFormatRGBA, 256);
    const base::Image<unsigned char>& output = workload->output_image()->host();
    ASSERT_EQ(expected.width(), output.width());
    ASSERT_EQ(expected.height(), output.height());
    EXPECT_TRUE(base::compare(expected, output, 2, 0.99f));
    EXPECT_TRUE(workload->validate());
  }
}

TEST_F(SuperResolutionGPUWorkloadTest, ValidationWritesFilesOnlyWhenAsked) {
  const fs::path previous = fs::current_path();
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "no save");
    base::testing_support::ScratchDir cwd;
    fs::current_path(cwd.path());
    WorkloadOptions o = options(1);
    o.save_validation = save;
    // The device is tested by hand because GTEST_SKIP returns from the test, and the working
    // directory has to be restored first.
    if (!has_device(o)) {
      fs::current_path(previous);
      GTEST_SKIP() << "no OpenCL device";
    }
    use_workload_name(306, true);
    std::unique_ptr<SuperResolutionGPUWorkload> workload = make(&o, "rfdn_f32", "photo-65x65");
    run_once(*workload);
    EXPECT_TRUE(workload->validate());
    EXPECT_EQ(fs::exists(cwd.path() / "super-resolution-OpenCL.png"), save);
    EXPECT_EQ(fs::exists(cwd.path() / "super-resolution-reference.png"), save);
    // This resets the pointer and so destroys the workload; it is not the workload's own reset().
    // The directory is then changed back before cwd goes out of scope, so the process does not
    // stay in a scratch directory.
    workload.reset();
    fs::current_path(previous);
  }
}

// A file that cannot be opened yields an empty vector, not an error, so callers have to check the
// size or let the decoder reject it.
std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

// The catalogue design (at 12 channels) on one patch of the butterfly:
// numpy's forward pass (float64 sums, half-pixel resizing as the format
// defines it) is the oracle of both back ends (the GPU one uploading and
// reading back).
TEST_F(SuperResolutionGPUWorkloadTest, NetworkMatchesTheNumpyForwardPass) {
  const fs::path dir(SUPER_RESOLUTION_FIXTURE_DIR);
  const std::vector<uint8_t> model = read_bytes(dir / "rfdn_f32.tflite");
  const std::vector<uint8_t> png = read_bytes(dir / "patch.png");
  const std::vector<uint8_t> raw = read_bytes(dir / "rfdn_f32-numpy.f32");
  // The network's output is 128 x 128 x 3 floats, 196608 bytes. A missing or cut dump stops the
  // test here, before its bytes are copied as floats in the host's own layout.
  ASSERT_EQ(raw.size(), size_t(128) * 128 * 3 * sizeof(float));
  std::vector<float> expected(raw.size() / sizeof(float));
  std::memcpy(expected.data(), raw.data(), raw.size());
  const base::Image<unsigned char> patch =
      base::PNGCodec::decompress(png.data(), png.size(), base::kImageFormatRGB, 1);

  const auto infer = [&](bool gpu, thorium::Device* device) {
    // Each call parses the model afresh, so the two back ends share no tensors and neither can see
    // the other's results.
    std::shared_ptr<ml::Network> network = ml::parse_tflite(model.data(), model.size());
    std::shared_ptr<ml::Backend> backend;
    if (gpu)
      backend = std::make_shared<ml::gpu::GPUBackend>(device, network, 0);
    else
      backend = std::make_shared<ml::cpu::CPUBackend>(network);
    ml::Interpreter interpreter(network, backend);
    interpreter.prepare();
    ml::import_image(patch, network->input(0, 0), 0, 0, 0, false, 0.0f, 1.0f);
    interpreter.run(nullptr);
    const ml::Tensor* out = network->output(0, 0);
    // The samples are copied out because the network that holds the output tensor is released when
    // the lambda returns.
    return std::vector<float>(out->data<float>(), out->data<float>() + out->elements());
  };
  const auto worst_error = [&](const std::vector<float>& values) {
    float worst = 0.0f;
    // ASSERT_EQ cannot be used in a lambda that returns a value, so a wrong size is only recorded
    // and the loop stops at the shorter length.
    EXPECT_EQ(values.size(), expected.size());
    for (size_t i = 0; i < std::min(values.size(), expected.size()); ++i)
      worst = std::max(worst, std::fabs(values[i] - expected[i]));
    return worst;
  };
  // The CPU back end is checked before a device is required, so this half also runs on machines
  // without OpenCL. Both limits are far below one 8-bit level, 1 / 255 or about 0.0039.
  EXPECT_LT(worst_error(infer(false, nullptr)), 1e-5f);

  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(306, true);
  thorium::OpenCLDevice device(o.platform_handle, o.device_handle);
  EXPECT_LT(worst_error(infer(true, &device)), 1e-4f);
}

// The catalogue photograph: the factory's workload, real tuning, and the
// worker.
using SuperResolutionGPUWorkloadSlowTest = SuperResolutionGPUWorkloadTest;

TEST_F(SuperResolutionGPUWorkloadSlowTest, TheCataloguePhotographValidates) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(306, true);
  // No fixture is placed here: the photograph and network come from the catalogue's archives,
  // which earlier tests in this class restore in their destructors.
  std::unique_ptr<Workload> workload(workload_factory(kGPUSection, 306)(kGPUSection, &o));
  auto* sr = dynamic_cast<SuperResolutionGPUWorkload*>(workload.get());
  ASSERT_NE(sr, nullptr);
  EXPECT_EQ(sr->input_patch_width(), 64);
  EXPECT_EQ(sr->upscaling_factor(), 2);
  EXPECT_EQ(sr->image_width(), 512);
  EXPECT_EQ(sr->image_height(), 512);
  EXPECT_EQ(sr->output_width(), 1024);
  EXPECT_EQ(sr->work(), 262144u);
  // Ten rows of ten tiles: an even count leaves the sums in the input pair.
  EXPECT_EQ(sr->import_kernels().size(), 100u);
  EXPECT_EQ(sr->final_sums(), sr->patch_sums());
  EXPECT_TRUE(run_valid(*sr));
}

TEST_F(SuperResolutionGPUWorkloadSlowTest, TunedRunValidates) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  // Passing false makes optimize() tune the local sizes on the device, where the other tests pass
  // true to take the committed ones.
  use_workload_name(306, false);
  std::unique_ptr<SuperResolutionGPUWorkload> workload = make(&o, "rfdn_f32", "photo-65x65");
  EXPECT_TRUE(run_valid(*workload));
}

TEST_F(SuperResolutionGPUWorkloadSlowTest, WorkerUpscalesTheCataloguePhotographValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  // The worker is given only the workload's number; the options above serve just the device check.
  test::expect_worker_runs_validly(306);
}

}  // namespace
}  // namespace veltrix
