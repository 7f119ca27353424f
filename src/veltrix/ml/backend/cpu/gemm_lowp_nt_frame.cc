// The frame of the transposed int8 GEMM: the driver over a given kernel,
// accumulator set-up and requantisation, whose whole-group bodies are
// chosen here. Any processor; the bodies carry the processor-specific code.
#include <algorithm>
#include <memory>
#include <vector>

#include "base/cpu_features.h"
#include "base/memory.h"
#include "veltrix/ml/backend/cpu/gemm_lowp_nt.h"
#include "veltrix/ml/backend/cpu/lowp_arithmetic.h"
#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/check_exception.h"

namespace ml::cpu {

namespace {

struct PerTensorChoice {
  lowp::RequantizePerTensor body;
  const char* name;
};

// The platform alone decides here, at compile time; the per-column form below also tests the
// processor at run time.
PerTensorChoice choose_requantize_per_tensor() {
#if defined(__x86_64__)
  return {lowp::avx2::requantize_per_tensor, "avx2"};
#elif defined(__aarch64__)
  return {lowp::neon::requantize_per_tensor, "neon"};
#else
  return {lowp::twin::requantize_per_tensor, "twin"};
#endif
}

struct PerColumnChoice {
  lowp::RequantizePerColumn body;
  const char* name;
};

// AArch64 takes the twin body here, although it has a neon body for the per-tensor form.
PerColumnChoice choose_requantize_per_column() {
#if defined(__x86_64__)
  if (base::has_avx512f()) return {lowp::avx512::requantize_per_column, "avx512"};
  return {lowp::avx2::requantize_per_column, "avx2"};
#else
  return {lowp::twin::requantize_per_column, "twin"};
#endif
}

}  // namespace

void init_accumulators(int32_t M, int32_t N, int32_t K, const int32_t* bias, int32_t* acc,
                       BiasType bias_type, const std::vector<int32_t>& bias_offset,
                       int32_t z_in, const std::vector<int8_t>& z_w, const int32_t* sum_a,
                       const int32_t* sum_w, int32_t stride) {
  // Keeps the low 8 bits as a signed value, so 255 acts as −1.
  const int32_t zin = static_cast<int8_t>(z_in);
  // zero_point_correction plus the bias term, regrouped in wrapping 32-bit
  // arithmetic (the same bits in any order): z_w[j] · (K · z_in − ΣA_i)
  // plus a per-column constant, plus bias[i] for a bias per row. The row
  // loop is then one multiply-add per entry, which vectorises.
  std::vector<uint32_t> zero_points(static_cast<size_t>(std::max(N, 0)));
  std::vector<uint32_t> columns(zero_points.size());
  const bool biased = bias_type == kBiasPerRow || bias_type == kBiasPerColumn;
  // Gathers all that depends on the column alone. Take K = 16, z_in = 2, z_w = 3, ΣA = 10 and ΣW =
  // 5 without bias: the column constant is −10, the row factor t is 32 − 10 = 22, and the entry
  // becomes 3 · 22 − 10 = 56.
  for (int32_t j = 0; j < N; ++j) {
    // A negative zero point becomes its residue modulo 2^32, −1 turning into 4294967295; the low
    // 32 bits of later products are still those of the signed result.
    zero_points[j] = static_cast<uint32_t>(static_cast<int32_t>(lowp::column_entry(z_w, j)));
    uint32_t c = 0u - static_cast<uint32_t>(zin) * static_cast<uint32_t>(sum_w[j]);
    // Without one of the two bias types neither the offsets nor the bias pointer is read.
    if (biased) {
      c -= static_cast<uint32_t>(lowp::column_entry(bias_offset, j));
      if (bias_type == kBiasPerColumn) c += static_cast<uint32_t>(bias[j]);
    }
    columns[j] = c;
  }
  const uint32_t* zp = zero_points.data();
  const uint32_t* cs = columns.data();
  for (int32_t i = 0; i < M; ++i) {
    // Unsigned arithmetic wraps by definition where signed overflow would be undefined, and the
    // language lets an int32 buffer be accessed through its unsigned counterpart.
    uint32_t* out = reinterpret_cast<uint32_t*>(acc + int64_t{i} * stride);
    const uint32_t t = static_cast<uint32_t>(K) * static_cast<uint32_t>(zin) -
                       static_cast<uint32_t>(sum_a[i]);
    const uint32_t row = bias_type == kBiasPerRow ? static_cast<uint32_t>(bias[i]) : 0u;
    // Assigns instead of adding, so the buffer needs no clearing beforehand. Entries from N up to
    // the stride are left unset and must not be relied on.
    for (int32_t j = 0; j < N; ++j) out[j] = zp[j] * t + cs[j] + row;
  }
}

void requantize_output(int32_t M, int32_t N, const int32_t* acc, int8_t* C,
                       const std::vector<int32_t>& quantized_multiplier,
                       const std::vector<int32_t>& right_shift, int32_t z_out, int32_t stride) {
  check_multiplier_lists(quantized_multiplier, right_shift, N);
  const int32_t zout = static_cast<int8_t>(z_out);
  // For N = 10 the first 8 columns go to the vector bodies and columns 8 and 9 to the scalar loop
  // below.
  const int32_t grouped = N / 4 * 4;
  // The whole groups: one multiplier and shift for every column, or each
  // column's own.
  const bool per_tensor = quantized_multiplier.size() == 1;
  // The list length decides, not the values: N equal multipliers still take the per-column body.
  if (per_tensor) {
    const auto body = choose_requantize_per_tensor().body;
    // The two sides advance differently: accumulator rows are padded to the stride, output rows
    // are packed at N. For N = 10 that is 16 entries against 10 bytes.
    for (int32_t i = 0; i < M; ++i)
      body(acc + int64_t{i} * stride, C + int64_t{i} * N, grouped, quantized_multiplier[0],
           right_shift[0], zout);
  } else {
    choose_requantize_per_column().body(M, grouped, acc, stride, C, N,
                                        quantized_multiplier.data(), right_shift.data(), zout);
  }
  // The split at grouped affects the bytes produced. A scaled value of −5 with a shift of 1 is
  // −2.5, which becomes −3 here but −2 in the whole groups, so moving a column from one path to
  // the other can change its result.
  for (int32_t i = 0; i < M; ++i) {
    const int32_t* row = acc + int64_t{i} * stride;
    int8_t* out = C + int64_t{i} * N;
    for (int32_t j = grouped; j < N; ++j) {
      const int32_t m = lowp::column_entry(quantized_multiplier, j);
      const int32_t s = lowp::column_entry(right_shift, j);
      const int32_t y = lowp::rounding_divide(lowp::rounding_high_multiply(row[j], m), s);
      out[j] = lowp::clamp_to_int8(int64_t{y} + zout);
    }
  }
}

void gemm_lowp_nt_frame(lowp::NtKernel kernel, const Matrix<int8_t>& A, const Matrix<int8_t>& B,
                        const Matrix<int32_t>& bias, Matrix<int8_t>& C, BiasType bias_type,
                        const std::vector<int32_t>& quantized_multiplier,
                        const std::vector<int32_t>& right_shift, int32_t z_in,
                        const std::vector<int8_t>& z_w, const std::vector<int32_t>& bias_offset,
                        int32_t z_out, const std::vector<int32_t>* precalc_sum_rows_a,
                        const std::vector<int32_t>* precalc_sum_cols_b) {
  const int32_t M = A.rows;
  const int32_t K = B.rows;
  const int32_t N = B.columns;
  // Checked before any allocation or write, so a rejected call leaves C as it was.
  check_multiplier_lists(quantized_multiplier, right_shift, N);
  // The view takes its depth from B.rows, not from A.columns, matching how the kernel steps
  // through A. Precomputed sums are not compared with anything here and must hold at least M and N
  // entries, since the set-up indexes them that far.
  const std::vector<int32_t> sum_a =
      precalc_sum_rows_a ? *precalc_sum_rows_a : Matrix<int8_t>{M, K, A.data}.sum_rows<int32_t>();
  const std::vector<int32_t> sum_b = precalc_sum_cols_b
                                         ? *precalc_sum_cols_b
                                         : Matrix<int8_t>{N, K, B.data}.sum_rows<int32_t>();
  const int32_t stride = accumulator_stride(N);
  const size_t count = static_cast<size_t>(std::max(M, 0)) * static_cast<size_t>(stride);
  std::unique_ptr<int32_t, base::detail::Deleter> acc(
      static_cast<int32_t*>(base::detail::alloc(count * sizeof(int32_t))));
  // The set-up must come before the kernel: it overwrites the buffer, and the kernel then adds its
  // products on top. In the other order the products would be lost.
  init_accumulators(M, N, K, bias.data, acc.get(), bias_type, bias_offset, z_in, z_w,
                    sum_a.data(), sum_b.data(), stride);
  kernel(M, N, K, A.data, B.data, acc.get(), stride);
  requantize_output(M, N, acc.get(), C.data, quantized_multiplier, right_shift, z_out, stride);
}

}  // namespace ml::cpu
