// A small int8 detector shaped like the SSD model of the object detection
// and photo library workloads (one 300 x 300 input, rows of 361 anchors),
// whose outputs hold `box_values` and `class_values` per row: tests give
// them shapes the workloads must refuse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/datagen/tflite/model_writer.h"

namespace veltrix::test {

inline void write_ssd_test_model(const std::filesystem::path& dir, int box_values,
                                 int class_values) {
  tflite_datagen::ModelWriter writer;
  const int input = writer.add_tensor({1, 300, 300, 3}, tflite::TensorType_INT8);
  writer.quantize(input, {1 / 128.0f}, {0});
  std::vector<int> outputs;
  for (int width : {box_values, class_values}) {
    const int w = writer.add_constant<int8_t>({width, 16, 16, 3}, tflite::TensorType_INT8,
                                              std::vector<int8_t>(width * 16 * 16 * 3, 1));
    writer.quantize(w, {0.01f}, {0});
    const int conv = writer.add_tensor({1, 19, 19, width}, tflite::TensorType_INT8);
    writer.quantize(conv, {0.1f}, {0});
    writer.add_operator(3, {input, w, -1}, {conv},
                        tflite_datagen::options<tflite::Conv2DOptionsT>([](auto& o) {
                          o.padding = tflite::Padding_SAME;
                          o.stride_w = o.stride_h = 16;
                        }));
    const int out = writer.add_tensor({1, 361, width}, tflite::TensorType_INT8);
    writer.quantize(out, {0.1f}, {0});
    writer.add_operator(22, {conv}, {out});
    outputs.push_back(out);
  }
  writer.set_inputs({input});
  writer.set_outputs(outputs);
  const std::vector<uint8_t> bytes = writer.finish();
  std::ofstream(dir / "mobilenetv1-ssd-i8.tflite", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace veltrix::test
