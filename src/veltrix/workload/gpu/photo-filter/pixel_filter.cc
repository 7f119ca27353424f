/*
 * Turns one photo filter operation into a colour matrix and runs it as a single kernel. The
 * constructor picks a named matrix or folds a look's list into one product, then packs it into a
 * 20-float input buffer. apply() later records the kernel with that buffer and the two images. The
 * matrix has to be in the host copy before the workload allocates and uploads its buffers, so it
 * is computed at construction and not in apply().
 */
#include "veltrix/workload/gpu/photo-filter/pixel_filter.h"

#include <cmath>

#include "base/logging.h"
#include "thorium/common.h"
#include "veltrix/check_exception.h"

namespace veltrix {

base::FilterMatrix filter_matrix_by_name(const std::string& name, float factor) {
  if (name == "brightness") return base::brightness_matrix(factor);
  if (name == "contrast") return base::contrast_matrix(factor);
  if (name == "saturate") return base::saturate_matrix(factor);
  if (name == "sepia") return base::sepia_matrix(factor);
  if (name == "rotate-hue") return base::hue_rotate_matrix(factor);
  LOG(ERROR) << "Filter " << name << " is not available";
  VELTRIX_CHECK(false);
  return {};
}

base::FilterMatrix filter_matrix_from_list(const json::Value& definition) {
  const json::Value list = definition["filter-matrix"];
  const size_t matrix_list_size = list.size();
  VELTRIX_CHECK(matrix_list_size > 0);
  base::FilterMatrix result = filter_matrix_by_name(list[0]["type"].get<std::string>(),
                                                    list[0]["factor"].get<float>());
  for (size_t i = 1; i < matrix_list_size; ++i) {
    const base::FilterMatrix m = filter_matrix_by_name(list[i]["type"].get<std::string>(),
                                                       list[i]["factor"].get<float>());
    // m x result: the later entry acts on the earlier one's output.
    base::FilterMatrix product{};
    // Row-major 5 x 5 product, built apart from result because later entries still need the old
    // values. The list brightness, contrast gives contrast x brightness. Each fma rounds once, so
    // a separate multiply and add could change the last bits.
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 5; ++c) {
        float sum = 0.0f;
        for (int k = 0; k < 5; ++k) sum = std::fma(m[r * 5 + k], result[k * 5 + c], sum);
        product[r * 5 + c] = sum;
      }
    result = product;
  }
  return result;
}

void pack_filter_matrix(const base::FilterMatrix& matrix, float* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = matrix[r * 5 + c];
  // Column 4 sits at index r * 5 + 4, so row 1's offset moves from matrix[9] to out[17].
  for (int r = 0; r < 4; ++r) out[16 + r] = matrix[r * 5 + 4];
}

PixelFilter::PixelFilter(const json::Value& operation, const json::Value& definition, int width,
                         int height, thorium::ImageBuffer<unsigned char>* source,
                         thorium::ImageBuffer<unsigned char>* destination,
                         thorium::BufferManager* buffers)
    : FilterTechnique(width, height, source, destination) {
  const std::string type = operation["type"].get<std::string>();
  base::FilterMatrix m;
  if (type == "brightness" || type == "contrast" || type == "saturate" || type == "sepia" ||
      type == "rotate-hue") {
    m = filter_matrix_by_name(type, operation["factor"].get<float>());
  } else if (type == "1977" || type == "brannan" || type == "maven") {
    m = filter_matrix_from_list(definition);
  } else {
    throw thorium::ThoriumException("Requested photo filter, " + type + ", is not available");
  }
  matrix_ = buffers->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  // The buffer is declared with size 0, so the host vector must hold 20 elements before the
  // packing writes through its raw pointer.
  matrix_->host().resize(20);
  pack_filter_matrix(m, matrix_->host().data());
}

void PixelFilter::apply(thorium::KernelManager* kernels, thorium::Optimizer* optimizer,
                        const std::string& queue_name) {
  kernel_ = kernels->add_kernel(kPhotoFilterProgram, "pixel_filter", queue_name, width_, height_,
                                source_, pitch(source_), destination_, pitch(destination_),
                                matrix_);
  schedule(kernel_, optimizer);
}

}  // namespace veltrix
