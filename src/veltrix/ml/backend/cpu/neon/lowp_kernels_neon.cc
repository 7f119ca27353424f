// Advanced SIMD bodies of the int8 accumulation kernels: widening
// multiplies into 16 bits and pairwise add-long into 32-bit lanes. aarch64
// builds only; the sums equal the portable bodies' exactly.
#include <arm_neon.h>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"
#include "veltrix/ml/backend/cpu/neon/lowp_kernel_shapes.h"

namespace ml::cpu::lowp::neon {

namespace {

struct PlainDot {
  static int32x4_t dot(int32x4_t acc, int8x16_t a, int8x16_t b) {
    acc = vpadalq_s16(acc, vmull_s8(vget_low_s8(a), vget_low_s8(b)));
    return vpadalq_s16(acc, vmull_high_s8(a, b));
  }
};

}  // namespace

void nt_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* Bt, int32_t* acc,
               int32_t stride) {
  shapes::nt_rows_by_column<PlainDot>(0, M, 0, N, K, A, Bt, acc, stride);
}

void row_major_kernel(int32_t M, int32_t N, int32_t K, const int8_t* A, const int8_t* B,
                      int32_t* acc, int32_t* sum_a, int32_t* sum_b) {
  shapes::row_major_blocked<PlainDot>(M, N, K, A, B, acc, sum_a, sum_b);
}

}  // namespace ml::cpu::lowp::neon
