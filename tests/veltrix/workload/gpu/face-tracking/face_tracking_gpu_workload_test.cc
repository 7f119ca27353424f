// Workload 305 on PoCL. Most tests run the generator's four test frames (no
// face, one, two, one at a border; placed by a scratch archive) through
// its narrow network and the catalogue's anchors; the slow suite tunes for
// real and runs the catalogue's ten photographs through the catalogue's
// network.
#include "veltrix/workload/gpu/face_tracking_gpu_workload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/compare.h"
#include "base/json.h"
#include "base/path_service.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/gpu_workload_fixture.h"
#include "kvrx/tree_packer.h"
#include "thorium/kernel_manager.h"
#include "thorium/opencl_device.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"
#include "tools/datagen/tflite/model_writer.h"
#include "veltrix/workload/gpu/face-tracking/face_tracking_reference.h"
#include "veltrix/workload/workload_arguments.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

constexpr int kGPUSection = 10;
constexpr char kFixtureFolder[] = "workload/gpu/face-tracking-test/";
constexpr char kProgram[] = "workload/gpu/cl/face_tracking.cl";
const char* const kFrames[] = {"none.jpeg", "one.jpeg", "two.jpeg", "border.jpeg"};

std::string fixture(const std::string& name) { return kFixtureFolder + name; }

std::vector<std::string> fixture_frames() {
  std::vector<std::string> out;
  for (const char* name : kFrames) out.push_back(fixture(name));
  return out;
}

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// The generator's positions of frame `name` in `folder`'s expected.json.
json::Value expected_positions(const fs::path& folder, const std::string& name) {
  std::ifstream in(folder / "expected.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::parse(text)[name];
}

// The reference's placements against the generator's.
void expect_positions(const FaceLandmarks& landmarks, const json::Value& expected) {
  ASSERT_EQ(static_cast<size_t>(landmarks.count), expected["anchors"].size());
  if (landmarks.count == 0) return;
  const std::array<OverlayPlacement, 4> at = overlay_placements(landmarks);
  for (size_t i = 0; i < 4; ++i) {
    const json::Value row = expected["overlays"][i];
    EXPECT_EQ(at[i].cx, row[1].get<int>()) << i;
    EXPECT_EQ(at[i].cy, row[2].get<int>()) << i;
    EXPECT_EQ(at[i].half_width, row[3].get<int>()) << i;
    EXPECT_EQ(at[i].half_height, row[4].get<int>()) << i;
  }
}

class FaceTrackingGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  // With `narrow_network`, the generator's narrow network takes the
  // catalogue network's place: the same layers, anchors and detections at
  // a thirteenth of the work.
  explicit FaceTrackingGPUWorkloadTest(bool narrow_network = true) {
    const fs::path tree = dir_.path() / "fixture";
    const fs::path source(FACE_TRACKING_FIXTURE_DIR);
    fs::create_directories(tree / kFixtureFolder);
    for (const char* name : kFrames) fs::copy_file(source / name, tree / kFixtureFolder / name);
    for (const char* name : {"eye.png", "nose.png", "mouth.png"})
      fs::copy_file(source / name, tree / kFixtureFolder / name);
    if (narrow_network) {
      const fs::path model = tree / FaceTrackingGPUWorkload::kModel;
      fs::create_directories(model.parent_path());
      fs::copy_file(source / model.filename(), model);
    }
    kvrx::pack_tree(tree, dir_.path() / "fixture.kvrx");
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    base::AssetManager::instance()->load_archive("fixture.kvrx");
  }
  ~FaceTrackingGPUWorkloadTest() override {
    base::AssetManager::instance()->clear();
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  std::unique_ptr<FaceTrackingGPUWorkload> make(const WorkloadOptions& o,
                                                const std::vector<std::string>& frames) {
    return std::make_unique<FaceTrackingGPUWorkload>(&o, frames, fixture("eye.png"),
                                                     fixture("nose.png"), fixture("mouth.png"));
  }

  static void iterate(FaceTrackingGPUWorkload& workload) {
    workload.reset();
    workload.upload();
    workload.worker();
    workload.download();
  }

  base::testing_support::ScratchDir dir_;
};

TEST_F(FaceTrackingGPUWorkloadTest, TheFactoryBuildsTheCatalogueWorkload) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(305, true);
  std::unique_ptr<Workload> created(workload_factory(kGPUSection, 305)(kGPUSection, &o));
  auto* workload = dynamic_cast<FaceTrackingGPUWorkload*>(created.get());
  ASSERT_NE(workload, nullptr);
  EXPECT_EQ(workload->id(), 305);
  EXPECT_EQ(workload->unit(), 20);
  EXPECT_EQ(workload->work(), 10u);
  // Two anchors per cell at strides 8, 16 and 32.
  EXPECT_EQ(workload->num_anchors(), 16800);
  EXPECT_EQ(workload->pitch(), 640);
  EXPECT_EQ(workload->detections()->size(), 14u * 16800);
  EXPECT_EQ(workload->reduction_scratch()->size(), 14u * 32768);
  EXPECT_EQ(workload->kernel_manager()->kernel_names("FT.pre-ML"),
            std::vector<std::string>(10, "import_image_rgba_to_rgb"));
  for (size_t i = 0; i < 10; ++i) {
    const auto& k = workload->frame_kernels()[i];
    EXPECT_EQ(k.queue_name, "FT.post-ML-" + std::to_string(i));
    EXPECT_EQ(workload->kernel_manager()->kernel_names(k.queue_name),
              (std::vector<std::string>{"decode_anchors", "face_descriptors", "apply_filter"}));
    EXPECT_EQ(k.import_kernel->global_size(), (thorium::Size3{640, 640, 1}));
    EXPECT_EQ(k.decode_kernel->global_size(), (thorium::Size3{16800, 1, 1}));
    EXPECT_EQ(k.descriptor_kernel->global_size(), (thorium::Size3{16800, 1, 1}));
    EXPECT_EQ(k.filter_kernel->global_size(), (thorium::Size3{640, 640, 1}));
    EXPECT_EQ(workload->input_frame(i)->host().width(), 640);
    EXPECT_EQ(workload->output_frame(i)->host().width(), 640);
  }
}

// Frames with no, one and two faces and one at a border: the reference
// finds the generator's positions, the GPU descriptors equal the
// reference's sums exactly, the outputs validate, and a frame without
// faces comes out as it went in. A second iteration gives the same.
TEST_F(FaceTrackingGPUWorkloadTest, FramesMatchTheReferenceAndTheGeneratorsPositions) {
  const WorkloadOptions o = options(2);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(305, true);
  std::unique_ptr<FaceTrackingGPUWorkload> workload = make(o, fixture_frames());
  ASSERT_TRUE(workload->optimize());
  FaceTrackingReference reference(workload->network(), workload->anchors()->host(),
                                  workload->threshold(), workload->eye(), workload->nose(),
                                  workload->mouth());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("iteration " + std::to_string(pass));
    iterate(*workload);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(kFrames[i]);
      const base::Image<unsigned char>& frame = workload->input_frame(i)->host();
      const FaceLandmarks landmarks = reference.landmarks(frame);
      expect_positions(landmarks, expected_positions(FACE_TRACKING_FIXTURE_DIR, kFrames[i]));
      thorium::Buffer<unsigned int>* descriptor = workload->descriptor(i);
      descriptor->read();
      ASSERT_EQ(descriptor->host().size(), 14u);
      EXPECT_EQ(descriptor->host()[10], static_cast<unsigned>(landmarks.count));
      for (size_t j = 0; j < 10; ++j)
        EXPECT_EQ(descriptor->host()[j], static_cast<unsigned>(landmarks.sums[j])) << j;
      const base::Image<unsigned char> expected = draw_face(frame, landmarks, workload->eye(),
                                                            workload->nose(), workload->mouth());
      const base::Image<unsigned char>& result = workload->output_frame(i)->host();
      EXPECT_TRUE(base::compare(expected, result, 2, 0.99f));
      if (landmarks.count == 0) {
        EXPECT_TRUE(base::compare(frame, result));
      } else {
        EXPECT_FALSE(base::compare(frame, result, 2, 0.9999f));
      }
    }
  }
  EXPECT_TRUE(workload->validate());
}

// With every size cached the optimizer runs each kernel once without its
// check, before anything is uploaded: whatever the device memory of the
// counts held (here a count far past the records), tuning starts from zero
// and leaves every count within the anchors.
TEST_F(FaceTrackingGPUWorkloadTest, CachedTuningStartsFromZeroedCounts) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(305, true);
  std::unique_ptr<FaceTrackingGPUWorkload> workload = make(o, fixture_frames());
  for (size_t i = 0; i < workload->num_frames(); ++i) {
    workload->detection_count(i)->host() = {0xFFFFFF00u};
    workload->detection_count(i)->write();
    workload->descriptor(i)->host().assign(14, 0xFFFFFF00u);
    workload->descriptor(i)->write();
  }
  ASSERT_TRUE(workload->optimize());
  for (size_t i = 0; i < workload->num_frames(); ++i) {
    SCOPED_TRACE(kFrames[i]);
    thorium::Buffer<unsigned int>* count = workload->detection_count(i);
    count->read();
    ASSERT_EQ(count->host().size(), 1u);
    EXPECT_LE(count->host()[0], static_cast<unsigned>(workload->num_anchors()));
    thorium::Buffer<unsigned int>* descriptor = workload->descriptor(i);
    descriptor->read();
    EXPECT_EQ(descriptor->host()[10], count->host()[0]);
  }
}

// The numpy forward pass's outputs on the fitted frame with a face at the
// border: the CPU back end agrees with them, and the GPU back end (its own transfers)
// with the CPU, output by output in the declared order.
TEST_F(FaceTrackingGPUWorkloadTest, NetworkMatchesNumpyOnTheCPUAndTheCPUOnTheGPU) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  const std::shared_ptr<base::Asset> model =
      base::AssetManager::instance()->find(base::AssetPath(FaceTrackingGPUWorkload::kModel));
  const fs::path folder(FACE_TRACKING_FIXTURE_DIR);
  const std::vector<float> input = read_floats(folder / "sample-input.f32");
  ASSERT_EQ(input.size(), size_t{640} * 640 * 3);
  const auto infer = [&](const std::shared_ptr<ml::Network>& network,
                         std::shared_ptr<ml::Backend> backend) {
    ml::Interpreter interpreter(network, std::move(backend));
    interpreter.prepare();
    std::copy(input.begin(), input.end(), network->input(0, 0)->data<float>());
    interpreter.run(nullptr);
    std::vector<std::vector<float>> out;
    for (const ml::Tensor* tensor : network->outputs(0))
      out.emplace_back(tensor->data<float>(), tensor->data<float>() + tensor->elements());
    return out;
  };
  auto cpu_network = ml::parse_tflite(model->data, model->length);
  const auto cpu = infer(cpu_network, std::make_shared<ml::cpu::CPUBackend>(cpu_network));
  thorium::OpenCLDevice device(o.platform_handle, o.device_handle);
  auto gpu_network = ml::parse_tflite(model->data, model->length);
  const auto gpu = infer(gpu_network, std::make_shared<ml::gpu::GPUBackend>(&device, gpu_network, 0));
  const size_t columns[] = {4, 2, 10};
  ASSERT_EQ(cpu.size(), 3u);
  ASSERT_EQ(gpu.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("output " + std::to_string(k));
    const std::vector<float> numpy =
        read_floats(folder / ("sample-output-" + std::to_string(k) + ".f32"));
    ASSERT_EQ(numpy.size(), 16800 * columns[k]);
    ASSERT_EQ(cpu[k].size(), numpy.size());
    ASSERT_EQ(gpu[k].size(), numpy.size());
    float cpu_error = 0.0f, gpu_error = 0.0f;
    for (size_t i = 0; i < numpy.size(); ++i) {
      cpu_error = std::max(cpu_error, std::fabs(cpu[k][i] - numpy[i]));
      gpu_error = std::max(gpu_error, std::fabs(gpu[k][i] - cpu[k][i]));
    }
    EXPECT_LT(cpu_error, 1e-4f);
    EXPECT_LT(gpu_error, 1e-3f);
  }
  // One face: both anchors of its cell pass.
  int faces = 0;
  for (size_t a = 0; a < 16800; ++a) faces += cpu[1][2 * a + 1] > 0.85f;
  EXPECT_EQ(faces, 2);
}

// Validation has teeth: a decode that accepts no anchor, or one that moves
// the left eye, leaves the output far enough from the reference to fail,
// while the shipped program (the same seam, no change) validates. The
// changed program is a copy of the shipped one in an archive loaded last.
TEST_F(FaceTrackingGPUWorkloadTest, ValidationFailsForABrokenDecode) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    bool valid;
  };
  const Case cases[] = {
      {"the shipped program", "", "", true},
      {"no anchor accepted", "if (!(score > threshold)) return;", "if (!(score > 2.0f)) return;",
       false},
      {"left eye 16 pixels to the right", "float px = fma(lm[2 * k], sx, cx);",
       "float px = fma(lm[2 * k], sx, cx) + (k == 0 ? 16.0f / (float)width : 0.0f);", false},
  };
  const std::string shipped =
      base::AssetManager::instance()->find(base::AssetPath(kProgram))->string();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string source = shipped;
    const std::string from = c.from;
    if (!from.empty()) {
      const size_t at = source.find(from);
      ASSERT_NE(at, std::string::npos);
      ASSERT_EQ(source.find(from, at + 1), std::string::npos);
      source.replace(at, from.size(), c.to);
    }
    const std::string name = "changed-" + std::to_string(i);
    const fs::path tree = dir_.path() / name;
    fs::create_directories((tree / kProgram).parent_path());
    std::ofstream(tree / kProgram, std::ios::binary) << source;
    kvrx::pack_tree(tree, dir_.path() / (name + ".kvrx"));
    base::AssetManager::instance()->load_archive(name + ".kvrx");
    use_workload_name(305, true);
    std::unique_ptr<FaceTrackingGPUWorkload> workload = make(o, {fixture("one.jpeg")});
    EXPECT_EQ(run_valid(*workload), c.valid);
  }
}

TEST_F(FaceTrackingGPUWorkloadTest, ConstructionRefusesWhatItCannotTrack) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(305, true);
  EXPECT_THROW(make(o, {}), CheckException);
  EXPECT_THROW(make(o, {fixture("missing.jpeg")}), std::runtime_error);
  // A model whose declared outputs are not in the order the GPU back end
  // finds them (terminal operators in model order) is refused.
  const fs::path tree = dir_.path() / "reordered";
  fs::create_directories(tree / "workload/gpu/face-tracking");
  {
    const std::shared_ptr<base::Asset> model =
        base::AssetManager::instance()->find(base::AssetPath(FaceTrackingGPUWorkload::kModel));
    std::vector<uint8_t> bytes(model->data, model->data + model->length);
    auto parsed = tflite::UnPackModel(bytes.data());
    std::vector<int32_t>& outputs = parsed->subgraphs[0]->outputs;
    std::swap(outputs[0], outputs[2]);
    flatbuffers::FlatBufferBuilder builder;
    tflite::FinishModelBuffer(builder, tflite::Model::Pack(builder, parsed.get()));
    std::ofstream(tree / "workload/gpu/face-tracking/retinaface_f32.tflite", std::ios::binary)
        .write(reinterpret_cast<const char*>(builder.GetBufferPointer()),
               static_cast<std::streamsize>(builder.GetSize()));
  }
  kvrx::pack_tree(tree, dir_.path() / "reordered.kvrx");
  base::AssetManager::instance()->load_archive("reordered.kvrx");
  EXPECT_THROW(make(o, {fixture("one.jpeg")}), CheckException);
}

// Two files per frame, numbered from 0, with the write-outputs flag; none
// without.
TEST_F(FaceTrackingGPUWorkloadTest, ValidationWritesFilesOnlyWhenAsked) {
  const fs::path previous = fs::current_path();
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "with the flag" : "without the flag");
    base::testing_support::ScratchDir cwd;
    fs::current_path(cwd.path());
    WorkloadOptions o = options(1);
    o.save_validation = save;
    if (!has_device(o)) {
      fs::current_path(previous);
      GTEST_SKIP() << "no OpenCL device";
    }
    use_workload_name(305, true);
    std::unique_ptr<FaceTrackingGPUWorkload> workload = make(o, {fixture("one.jpeg"), fixture("none.jpeg")});
    EXPECT_TRUE(run_valid(*workload));
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(cwd.path()))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    if (save) {
      EXPECT_EQ(files, (std::vector<std::string>{"face-tracking-0-OpenCL.png",
                                                 "face-tracking-1-OpenCL.png",
                                                 "face-tracking-reference-0.png",
                                                 "face-tracking-reference-1.png"}));
    } else {
      EXPECT_TRUE(files.empty());
    }
    fs::current_path(previous);
  }
}

// The catalogue's own network.
class FaceTrackingGPUWorkloadSlowTest : public FaceTrackingGPUWorkloadTest {
 protected:
  FaceTrackingGPUWorkloadSlowTest() : FaceTrackingGPUWorkloadTest(false) {}
};

// Tuned for real (nothing cached under this name), the catalogue's ten
// photographs validate and the reference finds the generator's positions.
TEST_F(FaceTrackingGPUWorkloadSlowTest, TunedCatalogueRunValidates) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(305, false);
  const std::vector<std::string> overlays = face_tracking_overlays();
  const std::vector<std::string> frames = face_tracking_images();
  FaceTrackingGPUWorkload workload(&o, frames, overlays[0], overlays[1], overlays[2]);
  EXPECT_TRUE(run_valid(workload));
  FaceTrackingReference reference(workload.network(), workload.anchors()->host(),
                                  workload.threshold(), workload.eye(), workload.nose(),
                                  workload.mouth());
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string name = fs::path(frames[i]).filename().string();
    SCOPED_TRACE(name);
    expect_positions(reference.landmarks(workload.input_frame(i)->host()),
                     expected_positions(FACE_TRACKING_CATALOGUE_DIR, name));
  }
}

TEST_F(FaceTrackingGPUWorkloadSlowTest, WorkerTracksTheCatalogueValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  test::expect_worker_runs_validly(305);
}

}  // namespace
}  // namespace veltrix
