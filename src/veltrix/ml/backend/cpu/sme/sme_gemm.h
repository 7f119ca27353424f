// The streaming-mode loop nests of the SME and SME2 kernels (aarch64 builds
// only, sme_gemm.S). Each entry enters streaming mode with ZA on, runs the
// whole loop nest (depth chunks, row blocks, panel packing through ZA, the
// four 32-bit tiles side by side for wide column blocks and stacked for
// narrow strips) and leaves streaming mode before it returns. The callers
// take and release the panel outside it.
#pragma once

#include <cstdint>

namespace ml::cpu::sme_gemm {

// One product C[r][c] (+)= Σ_d A[r][d] · B[d][c] over rows × columns, in
// depth steps of one 4-byte group (4 int8 values or one float).
// A: rows of depth_bytes at a_row_bytes; B: step g at b + g · b_step_bytes,
// 4 bytes per column; C: rows at c_row_bytes. The depth runs in chunks of
// chunk_bytes (a multiple of 4), each row block of a chunk packed into the
// panel (rb rows per group, at least (chunk_bytes rounded up to 4) · rb
// bytes). The tiles start from C on every chunk but the first, and on the
// first too when load_c_first is not 0; a last partial int8 group is taken
// under a byte predicate on both operands.
struct Problem {
  const void* a;
  int64_t a_row_bytes;
  int64_t rows;
  int64_t depth_bytes;
  const void* b;
  int64_t b_step_bytes;
  int64_t columns;
  void* c;
  int64_t c_row_bytes;
  void* panel;
  int64_t rb;
  int64_t chunk_bytes;
  int64_t load_c_first;
};

}  // namespace ml::cpu::sme_gemm

extern "C" {
// Int8: 4-way signed outer products (SMOPA) into int32 lanes.
void veltrix_sme_gemm_s8(const ml::cpu::sme_gemm::Problem* problem);
void veltrix_sme2_gemm_s8(const ml::cpu::sme_gemm::Problem* problem);
// Float: single-precision outer products with accumulate (FMOPA), each lane
// one fused multiply-add per step.
void veltrix_sme_gemm_f32(const ml::cpu::sme_gemm::Problem* problem);
void veltrix_sme2_gemm_f32(const ml::cpu::sme_gemm::Problem* problem);
// The panel packers on their own (they enter and leave streaming mode):
// byte g · 4 · rb + 4r + t of the panel = byte 4g + t of source row r, for
// r < rows and 4g + t < row_bytes rounded up to 4; bytes of the last group
// past row_bytes are zero, nothing else is written.
void veltrix_sme_pack_panel(const void* source, void* panel, int64_t row_bytes, int64_t rows,
                            int64_t source_stride, int64_t rb);
void veltrix_sme2_pack_panel(const void* source, void* panel, int64_t row_bytes, int64_t rows,
                             int64_t source_stride, int64_t rb);
}
