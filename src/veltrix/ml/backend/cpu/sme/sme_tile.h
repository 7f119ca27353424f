// The streaming-mode loop nests of the SME kernels (aarch64 builds only).
// Each call enters streaming mode with ZA on, walks the block in tiles of
// SVLs × SVLs 32-bit lanes (ZA0), and leaves streaming mode before it
// returns; the callers pack and release their panels outside it.
#pragma once

#include <cstdint>

namespace ml::cpu::sme_tile {

// One block: rows × columns of C (row pitch c_row_bytes), tile t of the
// product = Σ over `steps` of panel step ⊗ B step. Panel step s holds one
// 32-bit lane per row at panel + s · panel_step_bytes; B step s one lane
// per column at b + s · b_step_bytes. With load_c the tiles start from C,
// else from zero; the result is stored into C.
struct Block {
  const void* panel;
  int64_t panel_step_bytes;
  int64_t rows;
  const void* b;
  int64_t b_step_bytes;
  int64_t columns;
  int64_t steps;
  void* c;
  int64_t c_row_bytes;
  int64_t load_c;
};

}  // namespace ml::cpu::sme_tile

extern "C" {
// Int8: one 4-way signed outer product (SMOPA) per step into int32 lanes.
void veltrix_sme_block_s8(const ml::cpu::sme_tile::Block* block);
// Float: one single-precision outer product with accumulate (FMOPA) per
// step, each lane a fused multiply-add.
void veltrix_sme_block_f32(const ml::cpu::sme_tile::Block* block);
}
