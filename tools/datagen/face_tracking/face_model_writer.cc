// Writes the face tracking network (float32): a 640 x 640 x 3 frame (values
// -1..1) down to a 20 x 20 grid of 32-pixel cells, and three heads with one
// row per anchor (two anchors per cell, N = 800), in this operator and
// declared order: boxes N x 4, scores N x 2 (softmax; column 1 is the face),
// landmarks N x 10.
//
// The weights are designed, not trained (see gen_face_tracking.py for the
// markers they detect):
// - an 8 x 8 stride-8 convolution gives each block 20 x mean(red - blue) - 4,
//   clipped to 0..6 (RELU6): 6 on a warm marker, 0 on the cool backgrounds;
// - a 4 x 4 stride-4 convolution averages the four blocks at a cell's
//   centre into a coverage of 0..1;
// - the score logits are +-(16 x coverage - 8), so a covered cell scores
//   about 1 - 1e-7 and a clear one about 1e-7, both far from any threshold;
// - the landmark head has no weights: its biases are fixed offsets from the
//   anchor centre in units of 0.1 x the anchor size, so the decoded points
//   do not depend on the arithmetic of any back end.
//
// usage: face_model_writer OUT.tflite
#include <cstdio>
#include <fstream>
#include <vector>

#include "tools/datagen/tflite/model_writer.h"

namespace {

using tflite_datagen::ModelWriter;
using tflite_datagen::options;

enum : int { kConv2D = 3, kReshape = 22, kSoftmax = 25 };
constexpr int kSize = 640;
constexpr int kGrid = 20;
constexpr int kAnchorsPerCell = 2;
constexpr int kAnchors = kGrid * kGrid * kAnchorsPerCell;
// Anchor box sizes in pixels (anchors.json); landmark offsets in pixels from
// the cell centre: eyes, nose, mouth corners (as gen_face_tracking.py).
constexpr float kBoxes[kAnchorsPerCell] = {32.0f, 64.0f};
constexpr float kLandmarks[5][2] = {
    {-11.5f, -6.5f}, {11.5f, -6.5f}, {0.5f, 3.5f}, {-12.5f, 13.5f}, {12.5f, 13.5f}};

int conv(ModelWriter& w, int input, const std::vector<int>& filter_shape, const std::vector<float>& weights,
         const std::vector<float>& bias, const std::vector<int>& out_shape, int stride,
         tflite::ActivationFunctionType activation) {
  const int filter = w.add_constant<float>(filter_shape, tflite::TensorType_FLOAT32, weights);
  const int b = w.add_constant<float>({filter_shape[0]}, tflite::TensorType_FLOAT32, bias);
  const int out = w.add_tensor(out_shape);
  w.add_operator(kConv2D, {input, filter, b}, {out}, options<tflite::Conv2DOptionsT>([&](auto& o) {
                   o.padding = tflite::Padding_VALID;
                   o.stride_w = stride;
                   o.stride_h = stride;
                   o.fused_activation_function = activation;
                 }));
  return out;
}

int reshape(ModelWriter& w, int input, int columns) {
  const int out = w.add_tensor({1, kAnchors, columns});
  w.add_operator(kReshape, {input}, {out}, options<tflite::ReshapeOptionsT>([&](auto& o) {
                   o.new_shape = {1, kAnchors, columns};
                 }));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.tflite\n", argv[0]);
    return 2;
  }
  ModelWriter w;
  const int input = w.add_tensor({1, kSize, kSize, 3});

  // Block warmth: OHWI filter 1 x 8 x 8 x 3.
  std::vector<float> warmth(8 * 8 * 3, 0.0f);
  for (int i = 0; i < 64; ++i) {
    warmth[i * 3 + 0] = 20.0f / 64.0f;
    warmth[i * 3 + 2] = -20.0f / 64.0f;
  }
  const int blocks = conv(w, input, {1, 8, 8, 1 * 3}, warmth, {-4.0f}, {1, kSize / 8, kSize / 8, 1}, 8,
                          tflite::ActivationFunctionType_RELU6);

  // Cell coverage from its four centre blocks: filter 1 x 4 x 4 x 1.
  std::vector<float> centre(16, 0.0f);
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 2; ++x) centre[y * 4 + x] = 1.0f / 24.0f;
  const int cells = conv(w, blocks, {1, 4, 4, 1}, centre, {0.0f}, {1, kGrid, kGrid, 1}, 4,
                         tflite::ActivationFunctionType_RELU);

  // Boxes: the coverage in every column (not read by the workload).
  const int boxes = conv(w, cells, {8, 1, 1, 1}, std::vector<float>(8, 1.0f), std::vector<float>(8, 0.0f),
                         {1, kGrid, kGrid, 8}, 1, tflite::ActivationFunctionType_NONE);
  const int box_rows = reshape(w, boxes, 4);

  // Scores: (not face, face) per anchor.
  const int logits = conv(w, cells, {4, 1, 1, 1}, {-16.0f, 16.0f, -16.0f, 16.0f}, {8.0f, -8.0f, 8.0f, -8.0f},
                          {1, kGrid, kGrid, 4}, 1, tflite::ActivationFunctionType_NONE);
  const int pairs = reshape(w, logits, 2);
  const int scores = w.add_tensor({1, kAnchors, 2});
  w.add_operator(kSoftmax, {pairs}, {scores},
                 options<tflite::SoftmaxOptionsT>([](auto& o) { o.beta = 1.0f; }));

  // Landmarks: biases only.
  std::vector<float> offsets;
  for (int a = 0; a < kAnchorsPerCell; ++a)
    for (const auto& point : kLandmarks)
      for (float pixels : point) offsets.push_back(pixels * 10.0f / kBoxes[a]);
  const int landmarks = conv(w, cells, {20, 1, 1, 1}, std::vector<float>(20, 0.0f), offsets,
                             {1, kGrid, kGrid, 20}, 1, tflite::ActivationFunctionType_NONE);
  const int points = reshape(w, landmarks, 10);

  w.set_inputs({input});
  w.set_outputs({box_rows, scores, points});

  const std::vector<uint8_t> bytes = w.finish();
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
