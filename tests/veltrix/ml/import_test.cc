#include "veltrix/ml/import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "veltrix/ml/ml_test_util.h"
#include "veltrix/ml/tensor.h"

namespace {

using ml_test::expect_check;

constexpr const char* kSource = "import.cc";

// A width × height image whose samples run `first`, first + 1, ... (mod 256)
// in row-major order, channels interleaved.
base::Image<unsigned char> image(int width, int height, base::ImageFormat format,
                                 std::vector<unsigned char> samples) {
  base::Image<unsigned char> result(width, height, format, 1);
  size_t next = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * result.channels(); ++x)
      result.data()[y * result.stride() + x] = samples[next++ % samples.size()];
  return result;
}

ml::Tensor tensor(const std::vector<int>& shape, ml::TensorType type) {
  return ml::Tensor(shape, "input", false, false, type, {});
}

TEST(ImportImage, FloatMapsToTheRangeWithOneRounding) {
  auto src = image(3, 1, base::kImageFormatGrayscale, {0, 255, 128});
  ml::Tensor t = tensor({1, 1, 3}, ml::kTensorF32);
  ml::import_image(src, &t, 0, 0, 0, false, -1.0f, 1.0f);
  EXPECT_EQ(t.data<float>()[0], -1.0f);
  EXPECT_EQ(t.data<float>()[1], 1.0f);
  EXPECT_EQ(t.data<float>()[2], std::fma(128.0f / 255.0f, 2.0f, -1.0f));
}

TEST(ImportImage, MirrorReflectsPastTheRightEdge) {
  auto src = image(5, 4, base::kImageFormatGrayscale, {0, 1, 2, 3, 4});
  ml::Tensor t = tensor({1, 4, 4}, ml::kTensorF32);
  ml::import_image(src, &t, 0, 2, 0, true, 0.0f, 255.0f);
  for (int k = 0; k < 4; ++k)
    EXPECT_FLOAT_EQ(t.data<float>()[k], static_cast<float>(std::vector<int>{2, 3, 4, 3}[k]));
  expect_check([&] { ml::import_image(src, &t, 0, 2, 0, false, 0.0f, 1.0f); }, kSource,
               "start_x + width <= src.width()");
}

TEST(ImportImage, Int8Int32AndBoolConvertPixels) {
  auto src = image(3, 1, base::kImageFormatGrayscale, {0, 128, 255});
  ml::Tensor i8 = tensor({1, 1, 3}, ml::kTensorI8);
  ml::import_image(src, &i8, 0);
  EXPECT_EQ(std::vector<int8_t>(i8.data<int8_t>(), i8.data<int8_t>() + 3),
            (std::vector<int8_t>{-128, 0, 127}));
  ml::Tensor i32 = tensor({1, 1, 3}, ml::kTensorI32);
  ml::import_image_i32(src, &i32, 0);
  EXPECT_EQ(std::vector<int32_t>(i32.data<int32_t>(), i32.data<int32_t>() + 3),
            (std::vector<int32_t>{-128, 0, 127}));
  auto grey = image(2, 1, base::kImageFormatGrayscale, {127, 128});
  ml::Tensor b = tensor({1, 1, 2}, ml::kTensorB);
  ml::import_image_bool(grey, &b, 0, 0.5f);
  EXPECT_EQ(b.data<uint8_t>()[0], 0);
  EXPECT_EQ(b.data<uint8_t>()[1], 1);
}

TEST(ImportImage, WritesTheRequestedBatchItem) {
  auto src = image(2, 1, base::kImageFormatGrayscale, {10, 20});
  ml::Tensor t = tensor({3, 1, 2, 1}, ml::kTensorI8);
  ml::import_image(src, &t, 2);
  EXPECT_EQ(t.data<int8_t>()[4], 10 - 128);
  EXPECT_EQ(t.data<int8_t>()[5], 20 - 128);
}

TEST(ImportImage, ChecksFailByCondition) {
  auto grey = image(4, 4, base::kImageFormatGrayscale, {1});
  auto rgb = image(4, 4, base::kImageFormatRGB, {1});
  ml::Tensor rank3 = tensor({1, 4, 4}, ml::kTensorI8);
  expect_check([&] { ml::import_image(rgb, &rank3, 0); }, kSource, "src.channels() == channels");
  ml::import_image(grey, &rank3, 0);
  ml::Tensor batch4 = tensor({4, 4, 4, 1}, ml::kTensorI8);
  expect_check([&] { ml::import_image(grey, &batch4, 4); }, kSource,
               "batch_item < tensor_shape[0]");
  // A negative item would write before the buffer.
  expect_check([&] { ml::import_image(grey, &batch4, -1); }, kSource, "batch_item >= 0");
  ml::Tensor floats = tensor({4, 4, 4, 1}, ml::kTensorF32);
  expect_check([&] { ml::import_image(grey, &floats, -1, 0, 0, false, 0, 1); }, kSource,
               "batch_item >= 0");
  ml::Tensor rank2 = tensor({4, 4}, ml::kTensorI8);
  expect_check([&] { ml::import_image(grey, &rank2, 0); }, kSource,
               "tensor_shape_size == 3 || tensor_shape_size == 4");
  ml::Tensor wide = tensor({1, 4, 5, 1}, ml::kTensorI8);
  expect_check([&] { ml::import_image(grey, &wide, 0); }, kSource, "src.width() == width");
  expect_check([&] { ml::import_image(grey, &floats, 0, 0, 0, false, 1, 1); }, kSource,
               "max_val > min_val");
  expect_check([&] { ml::import_image(grey, &floats, 0, -1, 0, true, 0, 1); }, kSource,
               "start_x >= 0");
  ml::Tensor not_bool = tensor({1, 4, 4, 1}, ml::kTensorI8);
  expect_check([&] { ml::import_image_bool(grey, &not_bool, 0, 0.5f); }, kSource,
               "tensor->type() == kTensorB");
  // Four-byte values into one-byte elements would overrun the buffer.
  ml::Tensor small = tensor({1, 4, 4, 1}, ml::kTensorI8);
  expect_check([&] { ml::import_image_i32(grey, &small, 0); }, kSource,
               "tensor->element_size() == sizeof(T)");
}

}  // namespace
