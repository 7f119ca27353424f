// The broadcasting driver of the element-wise binary operators (add, mul,
// sub, squared difference): combines two tensors of possibly different
// shapes element by element into an output of their NumPy broadcast shape.
// Single-threaded, allocation-free apart from shape copies (and, on the
// int8 route, three float temporaries).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/quantize.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml::cpu {

// The operations of the members on one element and, in aarch64 builds,
// on four lanes with the same IEEE operation per lane, so both give the
// same bits. int32 wraps modulo 2^32 (computed unsigned, where overflow is
// defined); squared difference rounds a − b before squaring, unfused, and
// has no int32 form. kCommutative allows the mirrored fast paths of
// binary_op.
struct Add {
  static constexpr bool kCommutative = true;
  float operator()(float a, float b) const { return a + b; }
  int32_t operator()(int32_t a, int32_t b) const {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  }
#if defined(__aarch64__)
  float32x4_t operator()(float32x4_t a, float32x4_t b) const { return vaddq_f32(a, b); }
  int32x4_t operator()(int32x4_t a, int32x4_t b) const { return vaddq_s32(a, b); }
#endif
};

struct Multiply {
  static constexpr bool kCommutative = true;
  float operator()(float a, float b) const { return a * b; }
  int32_t operator()(int32_t a, int32_t b) const {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  }
#if defined(__aarch64__)
  float32x4_t operator()(float32x4_t a, float32x4_t b) const { return vmulq_f32(a, b); }
  int32x4_t operator()(int32x4_t a, int32x4_t b) const { return vmulq_s32(a, b); }
#endif
};

struct Subtract {
  static constexpr bool kCommutative = false;
  float operator()(float a, float b) const { return a - b; }
  int32_t operator()(int32_t a, int32_t b) const {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }
#if defined(__aarch64__)
  float32x4_t operator()(float32x4_t a, float32x4_t b) const { return vsubq_f32(a, b); }
  int32x4_t operator()(int32x4_t a, int32x4_t b) const { return vsubq_s32(a, b); }
#endif
};

struct SquaredDifference {
  static constexpr bool kCommutative = true;
  float operator()(float a, float b) const {
    const float d = a - b;
    return d * d;
  }
#if defined(__aarch64__)
  float32x4_t operator()(float32x4_t a, float32x4_t b) const {
    const float32x4_t d = vsubq_f32(a, b);
    return vmulq_f32(d, d);
  }
#endif
};

// Whether Op has an int32 form of its own, not one reached by converting
// the operands to float.
template <typename Op>
concept HasInt32 = requires(Op op, int32_t a) {
  { op(a, a) } -> std::same_as<int32_t>;
};

namespace detail {

// out[k] = op(in0[k × step0], in1[k × step1]) for k < count; each step is 0
// (a repeated operand) or 1. One element at a time: the reference the
// vector body must equal. The cases are split so that the compiler can
// vectorise each loop.
template <typename T, typename Op>
void binary_run_portable(const T* in0, int64_t step0, const T* in1, int64_t step1, T* out,
                         int64_t count, Op op) {
  if (count <= 0) return;
  if (step0 == 1 && step1 == 1) {
    for (int64_t k = 0; k < count; ++k) out[k] = op(in0[k], in1[k]);
  } else if (step0 == 0 && step1 == 1) {
    const T a = in0[0];
    for (int64_t k = 0; k < count; ++k) out[k] = op(a, in1[k]);
  } else if (step0 == 1 && step1 == 0) {
    const T b = in1[0];
    for (int64_t k = 0; k < count; ++k) out[k] = op(in0[k], b);
  } else {
    for (int64_t k = 0; k < count; ++k) out[k] = op(in0[k * step0], in1[k * step1]);
  }
}

#if defined(__aarch64__)
// Loads, stores and broadcasts of four lanes of T; empty for other types.
template <typename T>
struct Lanes {};
template <>
struct Lanes<float> {
  using Vector = float32x4_t;
  static Vector load(const float* p) { return vld1q_f32(p); }
  static void store(float* p, Vector v) { vst1q_f32(p, v); }
  static Vector repeat(float x) { return vdupq_n_f32(x); }
};
template <>
struct Lanes<int32_t> {
  using Vector = int32x4_t;
  static Vector load(const int32_t* p) { return vld1q_s32(p); }
  static void store(int32_t* p, Vector v) { vst1q_s32(p, v); }
  static Vector repeat(int32_t x) { return vdupq_n_s32(x); }
};

template <typename T, typename Op>
concept HasLanes = requires(Op op, typename Lanes<T>::Vector v) {
  { op(v, v) } -> std::same_as<typename Lanes<T>::Vector>;
};

// The Advanced SIMD body: eight elements per step as two four-lane
// operations, the rest one by one.
template <typename T, typename Op>
void binary_run_neon(const T* in0, int64_t step0, const T* in1, int64_t step1, T* out,
                     int64_t count, Op op) {
  using L = Lanes<T>;
  if (count <= 0) return;
  const typename L::Vector fixed0 = L::repeat(in0[0]);
  const typename L::Vector fixed1 = L::repeat(in1[0]);
  int64_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const typename L::Vector a0 = step0 != 0 ? L::load(in0 + k) : fixed0;
    const typename L::Vector a1 = step0 != 0 ? L::load(in0 + k + 4) : fixed0;
    const typename L::Vector b0 = step1 != 0 ? L::load(in1 + k) : fixed1;
    const typename L::Vector b1 = step1 != 0 ? L::load(in1 + k + 4) : fixed1;
    L::store(out + k, op(a0, b0));
    L::store(out + k + 4, op(a1, b1));
  }
  for (; k < count; ++k) out[k] = op(in0[k * step0], in1[k * step1]);
}
#endif

// The body for this processor: Advanced SIMD where the operation has lanes
// for T, else the portable one.
template <typename T, typename Op>
void binary_run(const T* in0, int64_t step0, const T* in1, int64_t step1, T* out, int64_t count,
                Op op) {
#if defined(__aarch64__)
  if constexpr (HasLanes<T, Op>) {
    binary_run_neon(in0, step0, in1, step1, out, count, op);
    return;
  }
#endif
  binary_run_portable(in0, step0, in1, step1, out, count, op);
}

}  // namespace detail

// The general path: the three shapes padded to one rank R; every output
// element, from dimension `dim_index` on, is op of the input elements whose
// index equals the output's where that input's extent is not 1 and is 0
// where it is 1. Dimensions that agree in all three merge into one flat
// run. Walks the outer dimensions with an odometer rather than recursing,
// so a model's rank cannot exhaust the stack. `shape_o` must be the
// broadcast of the input shapes (binary_op tests it). Unequal ranks, and a
// dimension where the inputs differ and neither is 1, fail a check; an
// output with no elements writes nothing.
template <typename T, typename Op>
void binary_op_broadcast(const T* in0, const T* in1, T* out, size_t dim_index,
                         const std::vector<int>& shape_i0, const std::vector<int>& shape_i1,
                         const std::vector<int>& shape_o, Op op) {
  ML_CHECK(shape_i0.size() == shape_i1.size() && shape_i0.size() == shape_o.size());
  const size_t rank = shape_o.size();
  const size_t first_dim = dim_index;
  for (; dim_index < rank; ++dim_index)
    if (shape_i0[dim_index] != shape_i1[dim_index])
      ML_CHECK(shape_i0[dim_index] == 1 || shape_i1[dim_index] == 1);
  int64_t total = 1;
  for (size_t d = first_dim; d < rank; ++d) total *= shape_o[d];
  // Rank 0 (three empty shapes) has no elements either: nothing is written.
  if (total <= 0 || first_dim >= rank) return;
  // Element steps of each input per dimension: 0 where it is repeated.
  std::vector<int64_t> step0(rank, 0), step1(rank, 0);
  int64_t size0 = 1, size1 = 1;
  for (size_t d = rank; d-- > first_dim;) {
    step0[d] = shape_i0[d] == 1 ? 0 : size0;
    step1[d] = shape_i1[d] == 1 ? 0 : size1;
    size0 *= shape_i0[d];
    size1 *= shape_i1[d];
  }
  // The inner run: the trailing dimensions equal in all three tensors, one
  // flat loop; or else the last dimension alone.
  size_t outer_end = rank;
  while (outer_end > first_dim && shape_i0[outer_end - 1] == shape_i1[outer_end - 1] &&
         shape_i0[outer_end - 1] == shape_o[outer_end - 1])
    --outer_end;
  int64_t run = 1, run_step0 = 1, run_step1 = 1;
  if (outer_end == rank) {
    outer_end = rank - 1;
    run = shape_o[rank - 1];
    run_step0 = step0[rank - 1];
    run_step1 = step1[rank - 1];
  } else {
    for (size_t d = outer_end; d < rank; ++d) run *= shape_o[d];
  }
  std::vector<int> index(rank, 0);
  int64_t offset0 = 0, offset1 = 0;
  for (int64_t written = 0; written < total; written += run) {
    detail::binary_run(in0 + offset0, run_step0, in1 + offset1, run_step1, out + written, run,
                       op);
    // Advance the odometer over the outer dimensions, innermost first.
    for (size_t d = outer_end; d-- > first_dim;) {
      if (++index[d] < shape_o[d]) {
        offset0 += step0[d];
        offset1 += step1[d];
        break;
      }
      offset0 -= step0[d] * (shape_o[d] - 1);
      offset1 -= step1[d] * (shape_o[d] - 1);
      index[d] = 0;
    }
  }
}

// op(input0, input1) into `output` under broadcasting; Op::kCommutative
// allows the two mirrored fast paths (a scalar or row-vector first
// operand). The output shape must be the broadcast of the input shapes
// ("is_general_broadcastable(s_i0, s_i1, s_o)"), checked before anything is
// written. Paths, in order: scalar second operand; scalar first operand;
// a row vector second operand against a last dimension of 1 in the first;
// its mirror; the general walk.
template <typename T, typename Op>
void binary_op(const Tensor* input0, const Tensor* input1, Tensor* output, Op op) {
  constexpr bool commutative = Op::kCommutative;
  std::vector<int> s_i0 = input0->shape();
  std::vector<int> s_i1 = input1->shape();
  std::vector<int> s_o = output->shape();
  ML_CHECK(is_general_broadcastable(s_i0, s_i1, s_o));
  const T* in0 = input0->data<T>();
  const T* in1 = input1->data<T>();
  T* out = output->data<T>();
  const int64_t count = output->elements();
  if (count <= 0) return;
  const auto is_scalar = [](const std::vector<int>& s) { return s.size() == 1 && s[0] == 1; };
  if (is_scalar(s_i1)) {
    detail::binary_run(in0, 1, in1, 0, out, count, op);
    return;
  }
  if (commutative && is_scalar(s_i0)) {
    detail::binary_run(in0, 0, in1, 1, out, count, op);
    return;
  }
  // A row vector along the output's last dimension against a tensor whose
  // last dimension is 1: each element of the column meets the whole row.
  const auto is_row = [&](const std::vector<int>& row, const std::vector<int>& column) {
    return row.size() == 1 && !s_o.empty() && row[0] == s_o.back() && !column.empty() &&
           column.back() == 1;
  };
  if (is_row(s_i1, s_i0)) {
    const int64_t n = s_i1[0];
    for (int64_t r = 0; r * n < count; ++r) detail::binary_run(in0 + r, 0, in1, 1, out + r * n, n, op);
    return;
  }
  if (commutative && is_row(s_i0, s_i1)) {
    const int64_t n = s_i0[0];
    for (int64_t r = 0; r * n < count; ++r) detail::binary_run(in0, 1, in1 + r, 0, out + r * n, n, op);
    return;
  }
  const size_t rank = s_o.size();
  s_i0.insert(s_i0.begin(), rank - s_i0.size(), 1);
  s_i1.insert(s_i1.begin(), rank - s_i1.size(), 1);
  binary_op_broadcast(in0, in1, out, 0, s_i0, s_i1, s_o, op);
}

// The int8 route of every member: dequantise both inputs into float
// temporaries (each with its own parameters), run the float operation,
// quantise into the output with its per-tensor parameters. No integer
// requantisation: all rescaling goes through float.
template <typename Op>
void binary_op_int8(const Tensor* input0, const Tensor* input1, Tensor* output, Op op) {
  Tensor a(input0->shape(), true, kTensorF32);
  Tensor b(input1->shape(), true, kTensorF32);
  Tensor result(output->shape(), true, kTensorF32);
  dequantize(input0, &a);
  dequantize(input1, &b);
  binary_op<float>(&a, &b, &result, op);
  quantize(&result, output);
}

}  // namespace ml::cpu
