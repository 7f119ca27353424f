// Row-major matrix views of tensors, the rules that flatten a tensor's
// shape into rows and columns, and how a GEMM adds its bias list.
#pragma once

#include <cstdint>
#include <vector>

namespace ml {
class Tensor;
}

namespace ml::cpu {

// How a tensor's shape [d0, d1, ...] (rank R, E elements) counts as rows ×
// columns. Each mode but the first requires a rank (a failed
// "dim == ..." / "dim >= 2" check); kFlattenMatrixOrColumn takes rank 1
// or 2 and throws std::runtime_error "unsupported shape" otherwise.
enum FlattenMode : int32_t {
  kFlattenMatrixOrColumn = 0,  // d0 × (R == 1 ? 1 : d1)
  kFlattenRowOf4 = 1,          // rank 4: 1 × E
  kFlattenRowOf3 = 2,          // rank 3: 1 × E
  kFlattenRowOf2 = 3,          // rank 2: 1 × E
  kFlattenRowOf1 = 4,          // rank 1: 1 × E
  kFlattenColumnOf3 = 5,       // rank 3: E × 1
  kFlattenMerge01 = 6,         // rank 3: d0·d1 × d2
  kFlattenMerge12 = 7,         // rank 4: d1·d2 × d3
  kFlattenMatrix = 8,          // rank 2: d0 × d1
  kFlattenKeepFirst = 9,       // rank 4: d0 × d2·d3·d1
  kFlattenKeepLast = 10,       // rank 4: d0·d1·d2 × d3
  kFlattenColumnOf1 = 11,      // rank 1: E × 1
  kFlattenLastTwo = 12,        // rank ≥ 2: d(R−2) × d(R−1)
};

// How a GEMM adds its bias list: bias[i] along row i, bias[j] down column
// j, or nothing (also for every other value).
enum BiasType : int32_t {
  kBiasPerRow = 0,
  kBiasPerColumn = 1,
  kBiasNone = 2,
};

// A non-owning row-major view: element (r, c) at data[r · columns + c].
template <typename T>
struct Matrix {
  int32_t rows = 0;
  int32_t columns = 0;
  T* data = nullptr;

  // The sum of each row (rows entries), in the wrapping arithmetic of S.
  template <typename S>
  std::vector<S> sum_rows() const {
    std::vector<S> sums(rows > 0 ? rows : 0, S{0});
    // A local total: a store through sums[r] might alias the bytes (char
    // types alias anything), which keeps the compiler from vectorising.
    for (int32_t r = 0; r < rows; ++r) {
      S total{0};
      for (int32_t c = 0; c < columns; ++c) total = wrap_add(total, data[r * columns + c]);
      sums[r] = total;
    }
    return sums;
  }

  // The sum of each column (columns entries).
  template <typename S>
  std::vector<S> sum_columns() const {
    std::vector<S> sums(columns > 0 ? columns : 0, S{0});
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) sums[c] = wrap_add(sums[c], data[r * columns + c]);
    return sums;
  }

 private:
  template <typename S>
  static S wrap_add(S sum, T value) {
    if constexpr (sizeof(S) == 4 && S(-1) < S(0))
      return static_cast<S>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(value));
    else
      return static_cast<S>(sum + value);
  }
};

// Sets rows and columns for `tensor` under `mode`; a mode outside 0..12
// leaves both as they were.
void flatten_dimensions(const Tensor* tensor, FlattenMode mode, int32_t* rows, int32_t* columns);

// A view of `tensor`'s data counted by `mode`.
template <typename T>
Matrix<T> make_matrix(const Tensor* tensor, FlattenMode mode);

}  // namespace ml::cpu
