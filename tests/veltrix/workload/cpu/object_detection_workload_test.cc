// Workload 301 on the generator's tiny detector (same inputs and outputs as
// the full one) and its 16 photographs, packed into an archive of their own;
// faulty photographs and models go into archives that shadow them.
#include "veltrix/workload/cpu/object_detection_workload.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../../launcher/temp_directory.h"
#include "fixture_archives.h"
#include "ssd_test_model.h"
#include "base/asset_manager.h"
#include "base/check_exception.h"
#include "base/file_path.h"
#include "base/image/convert.h"
#include "base/image/png_codec.h"
#include "base/json.h"
#include "base/path_service.h"
#include "tools/datagen/tflite/model_writer.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;
using Picture = base::Image<unsigned char>;

// Checks workload 301 from batch size to drawn pictures and detection lists, and the inference
// engine beneath it against stored outputs. One shared set of archives serves every test: SetUp
// selects it anew, and the refusal test then lays a faulty file over it. A workload has its
// pictures as soon as it is constructed, so the tests go straight to worker(), run inside a TBB
// arena, and then read the output images, work() or the files left in the current directory.
const fs::path kTiny = VELTRIX_OBJECT_DETECTION_TINY;
constexpr char kDir[] = "cpu/object-detection";
// A function-local static is built on first use and then shared by the tests, so the archives are
// set up once per process and after kTiny has its value.
test::FixtureArchives& archives() {
  static test::FixtureArchives instance("objdet", kTiny / "tree", kDir);
  return instance;
}

class ObjectDetectionWorkloadTest : public testing::Test {
 protected:
  // Needed before each test because RefusesOddPhotographsAndModels calls use() with fills of its
  // own.
  void SetUp() override { archives().use(); }
  WorkloadOptions options_;
};

TEST_F(ObjectDetectionWorkloadTest, BatchesFollowTheSection) {
  tbb::task_arena arena(4);
  // The literal 3 shows that a section other than single-core also gets the large batch.
  for (int section : {kSectionSingleCore, kSectionMultiCore, 3}) {
    SCOPED_TRACE(section);
    ObjectDetectionWorkload workload(section, &options_);
    const size_t n = section == kSectionSingleCore ? 16 : 64;
    EXPECT_EQ(workload.id(), 301);
    EXPECT_EQ(workload.unit(), 20);
    ASSERT_EQ(workload.image_names().size(), n);
    // The large batch is the 16 photographs repeated four times: item 17 is photograph 1 again.
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(workload.image_names()[i], ObjectDetectionWorkload::photograph_names()[i % 16]);
    EXPECT_EQ(workload.images()[0].width(), 300);
    // Before worker() an output has three channels; the loop at the end finds four, since the
    // results are RGBA.
    EXPECT_EQ(workload.output_images()[0].channels(), 3);
    EXPECT_EQ(workload.work(), n);
    // The single-core worker is left to the planted-objects test, which runs it on the same
    // archive.
    if (section == kSectionSingleCore) continue;
    arena.execute([&] { workload.worker(); });
    ASSERT_EQ(workload.output_images().size(), n);
    for (const Picture& out : workload.output_images()) EXPECT_EQ(out.channels(), 4);
  }
}

// The tiny model's int8 outputs agree with the generator's reference.
TEST_F(ObjectDetectionWorkloadTest, EngineMatchesTheGeneratorWithinOneStep) {
  const std::string model = read_file(kTiny / "tree" / kDir / "mobilenetv1-ssd-i8.tflite");
  const std::string reference = read_file(kTiny / "model" / "reference.bin");
  // For each of 16 pictures the file holds 1917 entries of 4 + 81 bytes, 2,607,120 in total. The
  // size is checked first because the comparison below walks the buffer by raw pointer.
  ASSERT_EQ(reference.size(), 16u * 1917 * (4 + 81));
  auto network = ml::parse_tflite(model.data(), model.size());
  // The batch size is set before the backend and interpreter are made and prepared, so the input
  // and outputs have room for all 16 pictures.
  network->graph(0)->set_batch_size(16);
  auto backend = std::make_shared<ml::cpu::CPUBackend>(network);
  ml::Interpreter interpreter(network, backend);
  interpreter.prepare();
  const std::vector<std::string>& names = ObjectDetectionWorkload::photograph_names();
  for (int i = 0; i < 16; ++i) {
    const std::string png = read_file(kTiny / "tree" / kDir / (names[i] + ".png"));
    const Picture photo = base::PNGCodec::decompress(
        reinterpret_cast<const unsigned char*>(png.data()), png.size(), base::kImageFormatRGB, 256);
    // The last argument is the position in the batch. It follows photograph_names(), the order in
    // which the reference is compared.
    ml::import_image(photo, network->input(0, 0), i);
  }
  interpreter.run(nullptr);
  const int8_t* outputs[] = {network->output(0, 0)->data<int8_t>(),
                             network->output(1, 0)->data<int8_t>()};
  const size_t sizes[] = {16u * 1917 * 4, 16u * 1917 * 81};
  const int8_t* expected = reinterpret_cast<const int8_t*>(reference.data());
  for (int k = 0; k < 2; ++k) {
    int worst = 0;
    // Only the largest difference is kept, so a bad run gives one message per output instead of up
    // to 2,484,432. The int8 values are widened to int first: -128 against 127 then counts as 255.
    for (size_t j = 0; j < sizes[k]; ++j)
      worst = std::max(worst, std::abs(int(outputs[k][j]) - int(expected[j])));
    EXPECT_LE(worst, 1) << "output " << k;
    // The reference stores the whole first output and then the whole second, so the pointer moves
    // on by 122,688 bytes after the first pass.
    expected += sizes[k];
  }
}

// Planted detections appear in the coloured photographs with their classes;
// the others give empty lists and the plain RGBA conversion.
TEST_F(ObjectDetectionWorkloadTest, FindsThePlantedObjectsAndWritesFilesOnlyWhenAsked) {
  tbb::task_arena arena(4);
  TempDirectory quiet, loud;
  const fs::path previous = fs::current_path();
  {
    ObjectDetectionWorkload workload(kSectionSingleCore, &options_);
    fs::current_path(quiet.path());
    arena.execute([&] { workload.worker(); });
    workload.work();
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(quiet.path()));
    // "overcast" (item 15) has no detection: the plain conversion.
    const Picture plain = base::convert_rgba(workload.images()[15]);
    const Picture& drawn = workload.output_images()[15];
    bool same = true;
    // Rows are compared one at a time over their 300 * 4 pixel bytes, since the padding up to the
    // stride need not match.
    for (int y = 0; y < 300; ++y)
      same = same && std::memcmp(plain.data() + y * plain.stride(), drawn.data() + y * drawn.stride(),
                                 300 * 4) == 0;
    EXPECT_TRUE(same);
  }
  WorkloadOptions options;
  options.save_validation = true;
  ObjectDetectionWorkload workload(kSectionMultiCore, &options);
  // The directory is changed before worker() and restored only after work(), so files written by
  // either call land in the temporary one.
  fs::current_path(loud.path());
  arena.execute([&] { workload.worker(); });
  EXPECT_EQ(workload.work(), 64u);
  fs::current_path(previous);
  for (int i = 0; i < 64; ++i)
    EXPECT_TRUE(fs::exists(loud.path() / ("object-detection-result-" + std::to_string(i) + ".png")));
  // Class numbers expected for each photograph. They are compared as sets, so two boxes of one
  // class count once and the number of boxes is not checked.
  const std::map<std::string, std::set<int>> planted = {
      {"market", {1}}, {"garden", {17}}, {"beach", {57}}, {"stadium", {1, 57}}};
  for (const std::string& name : ObjectDetectionWorkload::photograph_names()) {
    SCOPED_TRACE(name);
    // The pictures are numbered 0 to 63, but the lists are named after the photograph, so the four
    // repeats share one file and 16 names cover the batch.
    const json::Value document = json::parse(read_file(loud.path() / (name + "-reference.json")));
    ASSERT_EQ(document.keys(), std::vector<std::string>{name});
    const json::Value list = document[name];
    std::set<int> classes;
    for (size_t i = 0; i < list.size(); ++i) {
      classes.insert(list[i]["class"].get<int>());
      EXPECT_GE(list[i]["score"].get<double>(), 0.96);
    }
    const auto found = planted.find(name);
    // A photograph that is not in the table must give an empty list, which also catches false
    // detections.
    EXPECT_EQ(classes, found == planted.end() ? std::set<int>{} : found->second);
  }
}

TEST_F(ObjectDetectionWorkloadTest, RefusesOddPhotographsAndModels) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;
    std::string message;
  };
  // Returns a function that use() calls with a directory, after this call has ended; the size and
  // format are therefore captured by value. It replaces meadow.png, one picture of the batch.
  const auto picture = [](int width, int height, base::ImageFormat format) {
    return [=](const fs::path& dir) {
      Picture p(width, height, format, 256);
      std::memset(p.data(), 90, p.bytes());
      // A fatal assertion may only stand in a function returning void, as this lambda does.
      ASSERT_TRUE(base::write_png(p, (dir / "meadow.png").string()));
    };
  };
  const auto eighty_classes = [](const fs::path& dir) { test::write_ssd_test_model(dir, 4, 80); };
  // The count includes "background": labels(80) writes it and 79 times "x", one fewer than the 81
  // required.
  const auto labels = [](int count) {
    return [=](const fs::path& dir) {
      std::ofstream out(dir / "labels.json");
      out << "{\"labels\": [\"background\"";
      for (int i = 1; i < count; ++i) out << ", \"x\"";
      out << "]}";
    };
  };
  // Each message is the text of the condition that must fail, so a refusal by some other check
  // does not pass.
  const Case cases[] = {
      {"300 x 299", picture(300, 299, base::kImageFormatRGB), "image.height() == 300"},
      {"RGBA", picture(300, 300, base::kImageFormatRGBA), "image.channels() == 3"},
      {"80 labels", labels(80), "labels_.size() >= 81"},
      {"80 classes", eighty_classes, "classes_outputs->shape()[2] == 81"},
  };
  tbb::task_arena arena(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    archives().use(c.fill);
    // Construction and the run share one try block, so a case passes whichever of the two refuses
    // the file.
    try {
      ObjectDetectionWorkload workload(kSectionSingleCore, &options_);
      arena.execute([&] { workload.worker(); });
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(ObjectDetectionWorkloadTest, TheFactoryMakesIt) {
  // at() throws for an id that is not registered, so a missing entry fails here and not as a null
  // call.
  std::unique_ptr<Workload> workload(
      cpu_workload_factories().at(301)(kSectionSingleCore, &options_));
  ASSERT_NE(workload, nullptr);
  EXPECT_EQ(workload->id(), 301);
}

}  // namespace
}  // namespace veltrix
