#include "veltrix/ml/import.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/tensor.h"

namespace ml {

namespace {

struct Geometry {
  int height;
  int width;
  int channels;
};

Geometry tensor_geometry(const Tensor* tensor) {
  const std::vector<int>& tensor_shape = tensor->shape();
  const size_t tensor_shape_size = tensor_shape.size();
  ML_CHECK(tensor_shape_size == 3 || tensor_shape_size == 4);
  return {tensor_shape[1], tensor_shape[2], tensor_shape_size == 4 ? tensor_shape[3] : 1};
}

// A negative item would address memory before the tensor's buffer.
void check_batch_item(const Tensor* tensor, int batch_item) {
  const std::vector<int>& tensor_shape = tensor->shape();
  ML_CHECK(batch_item >= 0);
  if (tensor_shape.empty()) tensor_geometry(tensor);  // fails the rank check
  ML_CHECK(batch_item < tensor_shape[0]);
}

// Values are written at the tensor's own element size; a tensor of smaller
// elements would be overrun.
template <typename T>
void check_element_size(const Tensor* tensor) {
  ML_CHECK(tensor->element_size() == sizeof(T));
}

void ensure_buffer(Tensor* tensor) {
  if (!tensor->is_memory_initialized()) tensor->allocate();
}

// The checks shared by the whole-image imports: batch item, rank, then the
// image must match the tensor exactly.
Geometry check_whole_image(const base::Image<unsigned char>& src, const Tensor* tensor,
                           int batch_item) {
  check_batch_item(tensor, batch_item);
  const Geometry geometry = tensor_geometry(tensor);
  const int height = geometry.height;
  const int width = geometry.width;
  const int channels = geometry.channels;
  ML_CHECK(src.height() == height);
  ML_CHECK(src.width() == width);
  ML_CHECK(src.channels() == channels);
  return geometry;
}

// Writes convert(p) for every sample of the image, row by row, into the
// batch item's elements.
template <typename T, typename Convert>
void write_whole_image(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item,
                       const Geometry& g, Convert convert) {
  check_element_size<T>(tensor);
  ensure_buffer(tensor);
  T* out = reinterpret_cast<T*>(tensor->data<uint8_t>() + tensor->batch_offset(batch_item));
  const size_t row_samples = static_cast<size_t>(g.width) * g.channels;
  for (int y = 0; y < g.height; ++y) {
    const unsigned char* row = src.data() + static_cast<size_t>(y) * src.stride();
    for (size_t i = 0; i < row_samples; ++i) *out++ = convert(row[i]);
  }
}

// A coordinate past the last index mirrors about it, then stays at 0 or
// above.
int mirror_coordinate(int c, int n) {
  if (c > n - 1) c = 2 * (n - 1) - c;
  return c < 0 ? 0 : c;
}

}  // namespace

void import_image(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item,
                  int start_x, int start_y, bool mirror, float min_val, float max_val) {
  check_batch_item(tensor, batch_item);
  ensure_buffer(tensor);
  const Geometry g = tensor_geometry(tensor);
  // 64-bit so that a far window start cannot overflow the bounds test.
  const int64_t height = g.height;
  const int64_t width = g.width;
  const int channels = g.channels;
  check_element_size<float>(tensor);
  ML_CHECK(src.channels() == channels);
  ML_CHECK(max_val > min_val);
  ML_CHECK(start_x >= 0);
  ML_CHECK(start_y >= 0);
  if (!mirror) {
    ML_CHECK(start_x + width <= src.width());
    ML_CHECK(start_y + height <= src.height());
  } else {
    // Mirroring reaches back at most one image extent; an empty image has
    // nothing to mirror.
    ML_CHECK(src.width() > 0 && src.height() > 0);
  }
  float* out = reinterpret_cast<float*>(tensor->data<uint8_t>() + tensor->batch_offset(batch_item));
  const float range = max_val - min_val;
  for (int j = 0; j < height; ++j) {
    const int y = mirror_coordinate(start_y + j, src.height());
    const unsigned char* row = src.data() + static_cast<size_t>(y) * src.stride();
    for (int k = 0; k < width; ++k) {
      const int x = mirror_coordinate(start_x + k, src.width());
      const unsigned char* pixel = row + static_cast<size_t>(x) * channels;
      for (int c = 0; c < channels; ++c)
        *out++ = std::fma(static_cast<float>(pixel[c]) / 255.0f, range, min_val);
    }
  }
}

void import_image(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item) {
  const Geometry g = check_whole_image(src, tensor, batch_item);
  write_whole_image<int8_t>(src, tensor, batch_item, g,
                            [](unsigned char p) { return static_cast<int8_t>(p ^ 0x80); });
}

void import_image_i32(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item) {
  const Geometry g = check_whole_image(src, tensor, batch_item);
  write_whole_image<int32_t>(src, tensor, batch_item, g,
                             [](unsigned char p) { return static_cast<int32_t>(p) - 128; });
}

void import_image_bool(const base::Image<unsigned char>& src, Tensor* tensor, int batch_item,
                       float threshold) {
  ML_CHECK(tensor->type() == kTensorB);
  const Geometry g = check_whole_image(src, tensor, batch_item);
  write_whole_image<uint8_t>(src, tensor, batch_item, g, [threshold](unsigned char p) {
    return static_cast<uint8_t>(threshold < static_cast<float>(p) / 255.0f ? 1 : 0);
  });
}

}  // namespace ml
