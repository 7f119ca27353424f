// A real model on the GPU back end: the folded short-range face-detection
// model gives the CPU back end's outputs on the astronaut photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/image/box_resize.h"
#include "base/image/png_codec.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/backend/gpu/gpu_test_support.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"

namespace ml_test {
namespace {

#if defined(VELTRIX_FACE_DETECTION_MODEL) && defined(VELTRIX_ASTRONAUT_IMAGE)

// A file that cannot be opened gives an empty vector rather than an error, which the test below
// uses to skip itself.
std::vector<uint8_t> read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

// The model's two outputs (boxes {1, 896, 16}, scores {1, 896, 1}) after
// one inference of `photo` on `backend`.
std::vector<std::vector<float>> infer(const std::shared_ptr<ml::Network>& network,
                                      const std::shared_ptr<ml::Backend>& backend,
                                      const base::Image<unsigned char>& photo) {
  // The order matters: the network is prepared, then its input tensor filled, then the run
  // started. Both back ends go through this same path, so the import cannot make their outputs
  // differ.
  ml::Interpreter interpreter(network, backend);
  interpreter.prepare();
  ml::import_image(photo, network->input(0, 0), 0, 0, 0, false, -1.0f, 1.0f);
  interpreter.run(nullptr);
  std::vector<std::vector<float>> outputs;
  for (int i = 0; i < 2; ++i) {
    const ml::Tensor* t = network->output(i, 0);
    // Copied out, so the results do not depend on the tensors or on the interpreter, which is
    // destroyed on return.
    outputs.emplace_back(t->data<float>(), t->data<float>() + t->elements());
  }
  return outputs;
}

// Compares the raw outputs first, then what a detector would take from them: the best anchor and
// the set of anchors above the threshold.
TEST_F(GPUBackendTest, FaceDetectionGivesTheCPUDetections) {
  const std::vector<uint8_t> model = read_file(VELTRIX_FACE_DETECTION_MODEL);
  const std::vector<uint8_t> png = read_file(VELTRIX_ASTRONAUT_IMAGE);
  if (model.empty() || png.empty()) GTEST_SKIP() << "model or photograph not fetched";
  const base::Image<unsigned char> photo =
      base::PNGCodec::decompress(png.data(), png.size(), base::kImageFormatRGB, 1);
  base::Image<unsigned char> small(128, 128, base::kImageFormatRGB, 1);
  // The destination comes first, and the range names its rows, here all 128.
  base::box_resize(small, photo, base::RowRange{0, 128}, true);

  auto cpu_network = ml::parse_tflite(model.data(), model.size());
  const auto on_cpu =
      infer(cpu_network, std::make_shared<ml::cpu::CPUBackend>(cpu_network), small);
  // Parsed a second time so that the GPU run has tensors of its own and cannot pass by reading
  // results the CPU run left behind.
  auto gpu_network = ml::parse_tflite(model.data(), model.size());
  const auto on_gpu = infer(
      gpu_network, std::make_shared<ml::gpu::GPUBackend>(device_.get(), gpu_network, 0), small);

  // These are fatal because the loops below index both vectors by the CPU's sizes.
  ASSERT_EQ(on_cpu[0].size(), 896u * 16);
  ASSERT_EQ(on_cpu[1].size(), 896u);
  for (int o = 0; o < 2; ++o) {
    ASSERT_EQ(on_gpu[o].size(), on_cpu[o].size());
    float worst = 0.0f;
    for (size_t i = 0; i < on_cpu[o].size(); ++i) {
      const float c = on_cpu[o][i], g = on_gpu[o][i];
      // Needed before the maximum: std::max(worst, NaN) returns `worst`, so a NaN would otherwise
      // vanish from the error.
      ASSERT_TRUE(std::isfinite(g)) << "output " << o << " element " << i;
      // The 1 in the divisor makes the error nearly absolute for small values and relative for
      // large ones: 100.05 against 100 gives 0.05 / 101, about 0.0005, which passes.
      worst = std::max(worst, std::fabs(g - c) / (1.0f + std::fabs(c)));
    }
    // Several dozen layers of sums in another order.
    EXPECT_LT(worst, 1e-3f) << "output " << o;
    // Stored with the test result, so the margin below the limit can be followed even when the
    // test passes.
    RecordProperty(o == 0 ? "worst_box_error" : "worst_score_error", std::to_string(worst));
  }
  // Index of the highest score; on a tie the first one wins.
  const auto best = [](const std::vector<float>& s) {
    return std::max_element(s.begin(), s.end()) - s.begin();
  };
  EXPECT_EQ(best(on_gpu[1]), best(on_cpu[1]));
  // The same anchors pass the detection threshold (a sigmoid of 0.5).
  for (size_t i = 0; i < on_cpu[1].size(); ++i)
    EXPECT_EQ(on_gpu[1][i] > 0.0f, on_cpu[1][i] > 0.0f) << "anchor " << i;
}

#endif

}  // namespace
}  // namespace ml_test
