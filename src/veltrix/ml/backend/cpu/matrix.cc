/*
 * Turns a tensor's shape into row and column counts and wraps its data in a matrix view.
 * make_matrix takes the counts from flatten_dimensions and then attaches the tensor's own data
 * pointer, so nothing is copied and the view is valid only while that storage is.
 */
#include "veltrix/ml/backend/cpu/matrix.h"

#include <stdexcept>

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/tensor.h"

namespace ml::cpu {

void flatten_dimensions(const Tensor* tensor, FlattenMode mode, int32_t* rows,
                        int32_t* columns) {
  const std::vector<int>& shape = tensor->shape();
  const int dim = static_cast<int>(shape.size());
  const int32_t elements = tensor->elements();
  // Without a default case, an unlisted mode falls through and writes neither count.
  switch (mode) {
    case kFlattenMatrixOrColumn:
      if (dim != 1 && dim != 2) throw std::runtime_error("unsupported shape");
      *rows = shape[0];
      *columns = dim == 1 ? 1 : shape[1];
      return;
    case kFlattenRowOf4:
      ML_CHECK(dim == 4);
      *rows = 1;
      *columns = elements;
      return;
    case kFlattenRowOf3:
      ML_CHECK(dim == 3);
      *rows = 1;
      *columns = elements;
      return;
    case kFlattenRowOf2:
      ML_CHECK(dim == 2);
      *rows = 1;
      *columns = elements;
      return;
    case kFlattenRowOf1:
      ML_CHECK(dim == 1);
      *rows = 1;
      *columns = elements;
      return;
    case kFlattenColumnOf3:
      ML_CHECK(dim == 3);
      *rows = elements;
      *columns = 1;
      return;
    case kFlattenMerge01:
      ML_CHECK(dim == 3);
      *rows = shape[0] * shape[1];
      *columns = shape[2];
      return;
    // d0 plays no part: [2, 3, 4, 5] gives 12 × 5, which covers the first of the two items.
    case kFlattenMerge12:
      ML_CHECK(dim == 4);
      *rows = shape[1] * shape[2];
      *columns = shape[3];
      return;
    case kFlattenMatrix:
      ML_CHECK(dim == 2);
      *rows = shape[0];
      *columns = shape[1];
      return;
    // The whole tensor is covered: [2, 3, 4, 5] gives 2 × 60 here and 24 × 5 under
    // kFlattenKeepLast.
    case kFlattenKeepFirst:
      ML_CHECK(dim == 4);
      *rows = shape[0];
      *columns = shape[2] * shape[3] * shape[1];
      return;
    case kFlattenKeepLast:
      ML_CHECK(dim == 4);
      *rows = shape[0] * shape[1] * shape[2];
      *columns = shape[3];
      return;
    case kFlattenColumnOf1:
      ML_CHECK(dim == 1);
      *rows = elements;
      *columns = 1;
      return;
    // Leading dimensions are ignored, so for a higher rank the view spans the first matrix of the
    // stack.
    case kFlattenLastTwo:
      ML_CHECK(dim >= 2);
      *rows = shape[dim - 2];
      *columns = shape[dim - 1];
      return;
  }
}

template <typename T>
Matrix<T> make_matrix(const Tensor* tensor, FlattenMode mode) {
  // Starts as an empty 0 × 0 view, which is what the counts remain if the mode is not a listed
  // one.
  Matrix<T> matrix;
  flatten_dimensions(tensor, mode, &matrix.rows, &matrix.columns);
  matrix.data = tensor->data<T>();
  return matrix;
}

// The template's body is in this source file, so each element type used elsewhere needs an
// instantiation here to link.
template Matrix<float> make_matrix<float>(const Tensor*, FlattenMode);
template Matrix<int8_t> make_matrix<int8_t>(const Tensor*, FlattenMode);
template Matrix<int32_t> make_matrix<int32_t>(const Tensor*, FlattenMode);

}  // namespace ml::cpu
