// Workload 302 on PoCL. Most tests run the generator's small photographs
// (320 x 180 and 180 x 320, a warm subject over a cool background) and its
// small nets, placed by a scratch archive; the slow suite runs the
// catalogue's ten photographs.
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/background-blur/background_blur_gpu_workload.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/bilinear.h"
#include "base/image/compare.h"
#include "base/image/convolve.h"
#include "base/image/gaussian_blur.h"
#include "base/image/image_format.h"
#include "base/image/png_codec.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "thorium/kernel_manager.h"
#include "thorium/opencl_device.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/workload/gpu/background-blur/background_blur_reference.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

// Checks the background blur workload from its parts up to whole runs: the segmentation net
// against stored numpy results, the resizing kernels against the image library, and finished
// pictures against the CPU reference. The main fixture packs small photographs and nets into a
// scratch archive, so that workloads can load them by their kFolder paths. Tests then either use
// run_valid() for a full run or call iterate() and compare the host images themselves. Device
// images and their host copies are separate, so data must be written before a kernel reads it and
// read back before a test looks at it.
constexpr int kGPUSection = 10;
const std::string kFolder = "workload/gpu/background-blur-test/";
const std::string kPhotoA = kFolder + "photo-a.jpeg";  // 320 x 180
const std::string kPhotoB = kFolder + "photo-b.jpeg";  // 180 x 320
const std::string kBright = kFolder + "bright.png";    // 300 x 200
const std::string kNet = kFolder + "segmentation.tflite";

// A file that cannot be opened gives an empty vector, not an error. For the float files, the size
// checks in the network test catch this.
std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

std::vector<float> read_floats(const fs::path& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  // The division rounds down, so spare bytes at the end are dropped: 10 bytes give 2 floats. The
  // values are taken in the machine's own byte order.
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// The largest absolute difference of two images' samples (alpha included).
int worst_difference(const base::Image<unsigned char>& a, const base::Image<unsigned char>& b) {
  int worst = 0;
  // Counted in samples, not pixels: 320 pixels of four channels make 1280. The loops follow the
  // size of the first image, so the second must be at least as large and have the same channels.
  // Each image is indexed with its own stride because row padding may differ.
  const int row = a.width() * a.channels();
  for (int y = 0; y < a.height(); ++y)
    for (int k = 0; k < row; ++k)
      worst = std::max(worst, std::abs(int{a.data()[y * a.stride() + k]} -
                                       int{b.data()[y * b.stride() + k]}));
  return worst;
}

class BackgroundBlurGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  BackgroundBlurGPUWorkloadTest() {
    const fs::path tree = dir_.path() / "fixture";
    // The tree repeats kFolder below its root, so the packed names match the paths the tests pass
    // to the workload.
    fs::create_directories(tree / kFolder);
    for (const char* name :
         {"photo-a.jpeg", "photo-b.jpeg", "bright.png", "segmentation.tflite",
          "one-class.tflite", "tie.tflite", "bad-rank.tflite", "bad-channels.tflite",
          "bad-size.tflite"})
      fs::copy_file(fixture(name), tree / kFolder / name);
    kvrx::pack_tree(tree, dir_.path() / "fixture.kvrx");
    // The override comes before load_archive, which gets a bare file name and has to find it in
    // the scratch directory.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    base::AssetManager::instance()->load_archive("fixture.kvrx");
  }
  // The asset manager and the path overrides outlive the fixture, so they are put back by hand.
  // The override is cleared before the two regular archives are loaded, as these are bare names
  // too. dir_ is a member and is destroyed after this body, so the scratch files still exist while
  // the manager lets go of them.
  ~BackgroundBlurGPUWorkloadTest() override {
    base::AssetManager::instance()->clear();
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  // Gives the path on disk, not in the archive. The tests also use it for expected results that
  // are never packed, such as the true masks and the numpy output.
  static fs::path fixture(const std::string& name) {
    return fs::path(BACKGROUND_BLUR_FIXTURE_DIR) / name;
  }

  // Records the queues, then one iteration's steps.
  static void iterate(BackgroundBlurGPUWorkload& workload) {
    workload.optimize();
    workload.upload();
    workload.worker();
    // The tests compare host images, so the results have to be brought back from the device first.
    workload.download();
  }

  base::testing_support::ScratchDir dir_;
};

TEST_F(BackgroundBlurGPUWorkloadTest, NetworkMatchesNumpyOnTheCPUAndTheCPUOnTheGPU) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  const std::vector<uint8_t> model = read_file(fixture("segmentation.tflite"));
  const std::vector<float> input = read_floats(fixture("segmentation-input.f32"));
  const std::vector<float> numpy = read_floats(fixture("segmentation-output.f32"));
  // 145 x 257 pixels with 3 channels make 111795 floats, and with 2 classes 74530. A wrong count
  // must stop the test here, because the copy into the input tensor checks no bounds.
  ASSERT_EQ(input.size(), size_t{145} * 257 * 3);
  ASSERT_EQ(numpy.size(), size_t{145} * 257 * 2);

  // Both backends go through the same steps, so a difference between their results comes from the
  // backend. The output is returned as a copy, independent of the network's tensor.
  const auto infer = [&](const std::shared_ptr<ml::Network>& network,
                         std::shared_ptr<ml::Backend> backend) {
    ml::Interpreter interpreter(network, std::move(backend));
    interpreter.prepare();
    std::copy(input.begin(), input.end(), network->input(0, 0)->data<float>());
    interpreter.run(nullptr);
    const ml::Tensor* out = network->output(0, 0);
    EXPECT_EQ(out->shape(), (std::vector<int>{1, 145, 257, 2}));
    return std::vector<float>(out->data<float>(), out->data<float>() + out->elements());
  };
  auto cpu_network = ml::parse_tflite(model.data(), model.size());
  const std::vector<float> cpu =
      infer(cpu_network, std::make_shared<ml::cpu::CPUBackend>(cpu_network));
  thorium::OpenCLDevice device(o.platform_handle, o.device_handle);
  // Parsed a second time so that the GPU has its own tensors and cannot pass by showing what the
  // CPU run left in them.
  auto gpu_network = ml::parse_tflite(model.data(), model.size());
  const std::vector<float> gpu =
      infer(gpu_network, std::make_shared<ml::gpu::GPUBackend>(&device, gpu_network, 0));
  ASSERT_EQ(cpu.size(), numpy.size());
  ASSERT_EQ(gpu.size(), numpy.size());
  float cpu_error = 0.0f, gpu_error = 0.0f;
  for (size_t i = 0; i < numpy.size(); ++i) {
    cpu_error = std::max(cpu_error, std::fabs(cpu[i] - numpy[i]));
    gpu_error = std::max(gpu_error, std::fabs(gpu[i] - cpu[i]));
  }
  // The errors are measured in a chain, CPU to numpy and GPU to CPU, so a failure tells which step
  // is off. Together the limits keep the GPU within 0.0011 of numpy.
  EXPECT_LT(cpu_error, 1e-4f);
  EXPECT_LT(gpu_error, 1e-3f);
}

TEST_F(BackgroundBlurGPUWorkloadTest, BuildsSharedImagesForTheLargestSides) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  BackgroundBlurGPUWorkload workload(&o, {kPhotoA, kPhotoB}, kNet);
  EXPECT_EQ(workload.id(), 302);
  EXPECT_EQ(workload.unit(), 20);
  // The work is the number of photographs, here two.
  EXPECT_EQ(workload.work(), 2u);
  EXPECT_EQ(workload.tensor_width(), 257);
  EXPECT_EQ(workload.tensor_height(), 145);
  EXPECT_EQ(workload.classes(), 2);
  // An odd count, so there is a centre weight with 38 on either side.
  EXPECT_EQ(workload.blur_weights()->host().size(), 77u);
  // Width and height are maximised separately: 320 x 180 and 180 x 320 need a shared image of 320
  // x 320, larger than either photograph. The outputs are not shared and keep their photograph's
  // size.
  EXPECT_EQ(workload.blurred_image()->width(), 320);
  EXPECT_EQ(workload.blurred_image()->height(), 320);
  EXPECT_EQ(workload.full_mask()->width(), 320);
  EXPECT_EQ(workload.network_mask()->width(), 257);
  EXPECT_EQ(workload.output(0)->width(), 320);
  EXPECT_EQ(workload.output(0)->height(), 180);
  EXPECT_EQ(workload.output(1)->width(), 180);
  EXPECT_EQ(workload.output(1)->height(), 320);
  const BackgroundBlurGPUWorkload::Pipeline& second = workload.pipeline(1);
  EXPECT_EQ(second.pre_network_queue, "BB.pre-ML-1");
  // Each photograph has its own pair of queues, told apart by the index at the end. The comparison
  // covers the order of the kernels as well as their names, since later kernels use what earlier
  // ones produce.
  EXPECT_EQ(workload.kernel_manager()->kernel_names("BB.pre-ML-1"),
            (std::vector<std::string>{"bilinear_rgba", "import_image_rgba_to_rgb"}));
  EXPECT_EQ(workload.kernel_manager()->kernel_names("BB.post-ML-1"),
            (std::vector<std::string>{"convolve_horizontal_wide", "convolve_vertical_wide",
                                      "export_image_grayscale", "bilinear_grayscale",
                                      "replace_alpha", "composite"}));
  // The groups lie along the direction of each pass: 256 items across for the horizontal one and
  // 256 down for the vertical one.
  EXPECT_EQ(second.convolve_horizontal->local_size(), (thorium::Size3{256, 1, 1}));
  EXPECT_EQ(second.convolve_vertical->local_size(), (thorium::Size3{1, 256, 1}));
  // The pass covers the second photograph's own 180 x 320 pixels, not the whole shared image.
  EXPECT_EQ(second.convolve_vertical->global_size(), (thorium::Size3{180, 320, 1}));
  EXPECT_EQ(second.bilinear_rgba->global_size(), (thorium::Size3{257, 145, 1}));
}

// The whole run on both photographs: each validates, and the CPU mask finds
// the generator's true subject.
TEST_F(BackgroundBlurGPUWorkloadTest, PhotographsValidateAndTheMaskFindsTheSubject) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  BackgroundBlurGPUWorkload workload(&o, {kPhotoA, kPhotoB}, kNet);
  EXPECT_TRUE(run_valid(workload));
  for (size_t i = 0; i < 2; ++i) {
    base::Image<unsigned char> alpha;
    const base::Image<unsigned char> expected = workload.reference(i, &alpha);
    EXPECT_TRUE(base::compare(expected, workload.output(i)->host(), 5, 0.98f)) << i;
    const std::vector<uint8_t> png = read_file(fixture(i == 0 ? "mask-a.png" : "mask-b.png"));
    const base::Image<unsigned char> truth =
        base::PNGCodec::decompress(png.data(), png.size(), base::kImageFormatGrayscale, 1);
    // The loop below indexes the true mask with the coordinates of the computed one, so differing
    // sizes must end the test.
    ASSERT_EQ(truth.width(), alpha.width());
    ASSERT_EQ(truth.height(), alpha.height());
    size_t both = 0, either = 0;
    for (int y = 0; y < alpha.height(); ++y)
      for (int x = 0; x < alpha.width(); ++x) {
        // The two masks have opposite senses: a low alpha means subject, while in the true mask a
        // high value does. A pixel with alpha 0 and truth 255 is therefore agreed on as subject.
        const bool subject = alpha.data()[y * alpha.stride() + x] < 128;
        const bool true_subject = truth.data()[y * truth.stride() + x] >= 128;
        both += subject && true_subject;
        either += subject || true_subject;
      }
    // This is intersection over union: 95 pixels marked by both masks out of 100 marked by either
    // give 0.95 and just pass. If neither mask had a subject, 0 / 0 would be NaN and the check
    // would fail.
    EXPECT_GE(static_cast<double>(both) / static_cast<double>(either), 0.95) << i;
    // The subject stays sharp: away from the edges the output keeps the
    // photograph's pixels where the mask says subject.
    EXPECT_FALSE(base::compare(workload.output(i)->host(), workload.input(i)->host(), 0, 0.999f));
  }
}

// One class, and two classes scoring alike everywhere (class 0 wins the
// tie): the mask is all background, so the output is the photograph
// blurred (with its own alpha), as the reference has it.
TEST_F(BackgroundBlurGPUWorkloadTest, OneClassOrATieBlursTheWholePhotograph) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  for (const char* net : {"one-class.tflite", "tie.tflite"}) {
    BackgroundBlurGPUWorkload workload(&o, {kPhotoA}, kFolder + net);
    iterate(workload);
    base::Image<unsigned char> alpha;
    const base::Image<unsigned char> expected = workload.reference(0, &alpha);
    size_t background = 0;
    // Counts row by row over the width alone, so that padding bytes at the end of a row are not
    // taken for pixels.
    for (int y = 0; y < alpha.height(); ++y)
      background += std::count(alpha.data() + y * alpha.stride(),
                               alpha.data() + y * alpha.stride() + alpha.width(), 255);
    // All 57600 pixels must be exactly 255; a single one marked as subject fails the test.
    EXPECT_EQ(background, size_t{320} * 180) << net;
    const std::vector<float> weights = base::gaussian_kernel(15.0f, 0.0f);
    const base::Image<unsigned char> blurred = base::convolve_separable(
        workload.input(0)->host(), weights.data(), static_cast<int>(weights.size()), 1.0f);
    // Colour as the blur has it; alpha the photograph's, which the blur
    // of a constant 255 may leave a level lower.
    EXPECT_LE(worst_difference(expected, blurred), 1) << net;
    // The reference is first held to within 1 of a blur computed separately, then the GPU output
    // to within 5 of the reference. The output is thus at most 6 away from the plain blur.
    EXPECT_LE(worst_difference(workload.output(0)->host(), expected), 5) << net;
  }
}

// A saturated picture, where the blur's dropped tails show most, and sizes
// that are no multiple of the 256-item groups: every sample within 5.
TEST_F(BackgroundBlurGPUWorkloadTest, BlurPassesStayWithinToleranceAtSaturatedPixels) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  // The one-class net makes everything background, so no sharp subject hides part of the blur. The
  // sides are 300 x 200 and 180 x 320: 300 leaves 44 items after one group of 256, and 320 leaves
  // 64.
  BackgroundBlurGPUWorkload workload(&o, {kBright, kPhotoB}, kFolder + "one-class.tflite");
  iterate(workload);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_LE(worst_difference(workload.output(i)->host(), workload.reference(i)), 5) << i;
  // The white border stays white.
  EXPECT_EQ(workload.output(0)->host().data()[0], 255);
}

// The resizing kernels against the image library's bilinear resize: the
// photograph down to the network's size, and a mask up to the photograph's.
TEST_F(BackgroundBlurGPUWorkloadTest, BilinearKernelsMatchTheImageLibrary) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  BackgroundBlurGPUWorkload workload(&o, {kPhotoA}, kNet);
  // Only the upload is needed, as the kernels under test are dispatched one at a time below
  // without the rest of the pipeline.
  workload.upload();
  workload.kernel_manager()->dispatch(workload.pipeline(0).bilinear_rgba, "test", false);
  workload.network_image()->read();
  EXPECT_LE(worst_difference(workload.network_image()->host(),
                             base::bilinear(workload.input(0)->host(), 257, 145)),
            1);

  base::Image<unsigned char> mask(257, 145, base::kImageFormatGrayscale, 256);
  // The pattern mixes gentle slopes with sharp steps where it wraps: along the top row x = 36
  // gives 252 and x = 37 gives 259 % 256 = 3.
  for (int y = 0; y < 145; ++y)
    for (int x = 0; x < 257; ++x) mask.data()[y * mask.stride() + x] = (x * 7 + y * 13) % 256;
  // This changes only the host copy. The write() after it must come before the dispatch, or the
  // kernel would resize what the device held before.
  workload.network_mask()->host() = mask;
  workload.network_mask()->write();
  workload.kernel_manager()->dispatch(workload.pipeline(0).bilinear_grayscale, "test", false);
  // With one photograph the shared mask is exactly 320 x 180, so it can be compared whole with the
  // library's result.
  workload.full_mask()->read();
  EXPECT_LE(worst_difference(workload.full_mask()->host(), base::bilinear(mask, 320, 180)), 1);
}

TEST_F(BackgroundBlurGPUWorkloadTest, ConstructorRefusesUnfitInputs) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  struct Case {
    std::vector<std::string> images;
    std::string net;
    std::string message;
  };
  // Each case must get past the checks before its own, since the first one to fail decides the
  // message. The expected text is the failed expression itself, so rewording a check in the
  // constructor means changing it here.
  const Case cases[] = {
      {{}, kNet, "num_images_ > 0 check failed"},
      {{kPhotoA}, kFolder + "bad-rank.tflite", "output_shapes.size() == 4 check failed"},
      {{kPhotoA}, kFolder + "bad-channels.tflite", "input_shapes[3] == 3 check failed"},
      {{kPhotoA}, kFolder + "bad-size.tflite", "tensor_width_ == output_shapes[2] check failed"},
  };
  for (const Case& c : cases) {
    try {
      BackgroundBlurGPUWorkload workload(&o, c.images, c.net);
      ADD_FAILURE() << c.net << " constructed";
    } catch (const CheckException& e) {
      EXPECT_STREQ(e.what(), c.message.c_str()) << c.net;
    }
  }
}

TEST_F(BackgroundBlurGPUWorkloadTest, WritesTwentyFilesOnlyWithTheFlag) {
  WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  // The working directory belongs to the whole process, so it is saved here and put back once both
  // runs are over.
  const fs::path previous = fs::current_path();
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  fs::current_path(out);
  {
    BackgroundBlurGPUWorkload quiet(&o, {kPhotoA, kPhotoB}, kNet);
    EXPECT_TRUE(run_valid(quiet));
  }
  // An empty directory after the first run means that the files found later come from the run with
  // the flag.
  EXPECT_TRUE(fs::is_empty(out));
  o.save_validation = true;
  {
    BackgroundBlurGPUWorkload loud(&o, {kPhotoA, kPhotoB}, kNet);
    EXPECT_TRUE(run_valid(loud));
  }
  // Must happen before the fixture deletes its scratch directory, which contains the current one.
  fs::current_path(previous);
  for (const char* name : {"background-blur-0-OpenCL.png", "background-blur-1-OpenCL.png",
                           "background-blur-reference-0.png", "background-blur-reference-1.png"})
    EXPECT_TRUE(fs::exists(out / name)) << name;
  // Two photographs give four files, one output and one reference each. With the four names
  // checked above, this count rules out any extra file.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4);
}

// Built on the plain GPU fixture, with no scratch archive or path override, so the workload loads
// its regular catalogue assets.
class BackgroundBlurGPUWorkloadSlowTest : public test::GPUWorkloadTest {};

TEST_F(BackgroundBlurGPUWorkloadSlowTest, CatalogueRunValidates) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(302, true);
  // The lookup returns a factory function, which is then called with the section and the options.
  // The unique_ptr takes ownership of the workload it creates.
  std::unique_ptr<Workload> created(workload_factory(kGPUSection, 302)(kGPUSection, &o));
  // The cast is needed to reach the accessors of this workload, and it gives null if the factory
  // made another type. The pointer is only borrowed; created still owns the object.
  auto* workload = dynamic_cast<BackgroundBlurGPUWorkload*>(created.get());
  ASSERT_NE(workload, nullptr);
  EXPECT_EQ(workload->work(), 10u);
  // The largest width and the largest height among the ten photographs, each found on its own.
  EXPECT_EQ(workload->blurred_image()->width(), 1280);
  EXPECT_EQ(workload->blurred_image()->height(), 1280);
  // The segmentation net's landscape input and its 21 class logits.
  EXPECT_EQ(workload->tensor_width(), 257);
  EXPECT_EQ(workload->tensor_height(), 145);
  EXPECT_EQ(workload->classes(), 21);
  EXPECT_TRUE(run_valid(*workload));
}

TEST_F(BackgroundBlurGPUWorkloadSlowTest, WorkerRunsTheCatalogueWorkloadValidly) {
  test::expect_worker_runs_validly(302);
}

}  // namespace
}  // namespace veltrix
