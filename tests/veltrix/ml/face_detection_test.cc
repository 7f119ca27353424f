// A real model end to end on the CPU back end: the folded short-range
// face-detection model finds the astronaut's face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/image/box_resize.h"
#include "base/image/png_codec.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/import.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/tensor.h"

namespace {

#if defined(VELTRIX_FACE_DETECTION_MODEL) && defined(VELTRIX_ASTRONAUT_IMAGE)

std::vector<uint8_t> read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

struct Box {
  float x0, y0, x1, y1;  // fractions of the picture
};

// The model's 896 anchor centres: a 16 × 16 grid with two anchors per cell,
// then an 8 × 8 grid with six.
std::vector<std::pair<float, float>> anchors() {
  std::vector<std::pair<float, float>> centres;
  for (const auto& [grid, per_cell] : {std::pair{16, 2}, std::pair{8, 6}})
    for (int y = 0; y < grid; ++y)
      for (int x = 0; x < grid; ++x)
        for (int a = 0; a < per_cell; ++a)
          centres.emplace_back((x + 0.5f) / grid, (y + 0.5f) / grid);
  return centres;
}

TEST(FaceDetection, FindsTheAstronautsFace) {
  const std::vector<uint8_t> model = read_file(VELTRIX_FACE_DETECTION_MODEL);
  const std::vector<uint8_t> png = read_file(VELTRIX_ASTRONAUT_IMAGE);
  if (model.empty() || png.empty()) GTEST_SKIP() << "model or photograph not fetched";

  auto network = ml::parse_tflite(model.data(), model.size());
  auto backend = std::make_shared<ml::cpu::CPUBackend>(network);
  ml::Interpreter interpreter(network, backend);
  interpreter.prepare();

  const base::Image<unsigned char> photo =
      base::PNGCodec::decompress(png.data(), png.size(), base::kImageFormatRGB, 1);
  base::Image<unsigned char> small(128, 128, base::kImageFormatRGB, 1);
  base::box_resize(small, photo, base::RowRange{0, 128}, true);
  ml::import_image(small, network->input(0, 0), 0, 0, 0, false, -1.0f, 1.0f);
  interpreter.run(nullptr);

  const ml::Tensor* boxes = network->output(0, 0);
  const ml::Tensor* scores = network->output(1, 0);
  ASSERT_EQ(boxes->shape(), (std::vector<int>{1, 896, 16}));
  ASSERT_EQ(scores->shape(), (std::vector<int>{1, 896, 1}));
  const float* score = scores->data<float>();
  const int best = static_cast<int>(std::max_element(score, score + 896) - score);
  // A confident detection: sigmoid above 0.75.
  EXPECT_GT(score[best], std::log(3.0f));

  const auto centre = anchors()[best];
  const float* raw = boxes->data<float>() + best * 16;
  const float cx = centre.first + raw[0] / 128, cy = centre.second + raw[1] / 128;
  const float w = raw[2] / 128, h = raw[3] / 128;
  const Box found{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
  // Measured by eye on the 512 × 512 photograph: the face from hairline to
  // chin (x 180–268, y 72–178), and its core from the eyes to the mouth
  // (x 195–255, y 95–160).
  const Box face{180 / 512.f, 72 / 512.f, 268 / 512.f, 178 / 512.f};
  const Box core{195 / 512.f, 95 / 512.f, 255 / 512.f, 160 / 512.f};
  const float margin = 0.08f;
  SCOPED_TRACE(testing::Message() << "found " << found.x0 * 512 << "," << found.y0 * 512 << " – "
                                  << found.x1 * 512 << "," << found.y1 * 512);
  EXPECT_LE(found.x0, core.x0);
  EXPECT_LE(found.y0, core.y0);
  EXPECT_GE(found.x1, core.x1);
  EXPECT_GE(found.y1, core.y1);
  EXPECT_GE(found.x0, face.x0 - margin);
  EXPECT_GE(found.y0, face.y0 - margin);
  EXPECT_LE(found.x1, face.x1 + margin);
  EXPECT_LE(found.y1, face.y1 + margin);
}

#endif

}  // namespace
