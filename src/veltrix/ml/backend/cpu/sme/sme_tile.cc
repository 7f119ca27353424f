// The SME loop nests as assembly: GCC 12 has no SME support, so the
// instructions are assembled after `.arch_extension sme`. Streaming mode
// zeroes the vector registers, so d8-d15 (preserved across calls) are saved
// before SMSTART and restored after SMSTOP; no other code runs in between.
#include "veltrix/ml/backend/cpu/sme/sme_tile.h"

// Registers: x1 panel, x2 panel step, x3 rows, x4 b, x5 b step, x6 columns,
// x7 steps, x8 c, x9 c row pitch, x10 load_c, x11 SVLs, x16 first row of
// the strip, x17 first column of the tile, x13 rows in the strip, w12 the
// ZA slice, x14/x15/x0 walking pointers and counters.
#define VELTRIX_SME_BLOCK(name, outer_product)                        \
  asm(".text\n"                                                      \
      ".arch armv8.2-a+sve\n"                                        \
      ".arch_extension sme\n"                                        \
      ".p2align 4\n"                                                 \
      ".global " #name "\n"                                          \
      ".type " #name ", %function\n" #name ":\n"                     \
      "  stp d8, d9, [sp, #-64]!\n"                                  \
      "  stp d10, d11, [sp, #16]\n"                                  \
      "  stp d12, d13, [sp, #32]\n"                                  \
      "  stp d14, d15, [sp, #48]\n"                                  \
      "  ldp x1, x2, [x0]\n"                                         \
      "  ldp x3, x4, [x0, #16]\n"                                    \
      "  ldp x5, x6, [x0, #32]\n"                                    \
      "  ldp x7, x8, [x0, #48]\n"                                    \
      "  ldp x9, x10, [x0, #64]\n"                                   \
      "  smstart\n"                                                  \
      "  cntw x11\n"                                                 \
      "  ptrue p2.b\n"                                               \
      "  mov x16, #0\n"                                              \
      "1:\n"                                                         \
      "  cmp x16, x3\n"                                              \
      "  b.ge 9f\n"                                                  \
      "  whilelt p0.s, x16, x3\n"                                    \
      "  sub x13, x3, x16\n"                                         \
      "  cmp x13, x11\n"                                             \
      "  csel x13, x13, x11, lt\n"                                   \
      "  mov x17, #0\n"                                              \
      "2:\n"                                                         \
      "  cmp x17, x6\n"                                              \
      "  b.ge 8f\n"                                                  \
      "  whilelt p1.s, x17, x6\n"                                    \
      "  zero {za}\n"                                                \
      "  cbz x10, 4f\n"                                              \
      "  madd x14, x16, x9, x8\n"                                    \
      "  add x14, x14, x17, lsl #2\n"                                \
      "  mov w12, #0\n"                                              \
      "3:\n"                                                         \
      "  ld1w {za0h.s[w12, 0]}, p1/z, [x14]\n"                       \
      "  add x14, x14, x9\n"                                         \
      "  add w12, w12, #1\n"                                         \
      "  cmp x12, x13\n"                                             \
      "  b.lt 3b\n"                                                  \
      "4:\n"                                                         \
      "  add x15, x1, x16, lsl #2\n"                                 \
      "  add x0, x4, x17, lsl #2\n"                                  \
      "  mov x14, x7\n"                                              \
      "  cbz x14, 6f\n"                                              \
      "5:\n"                                                         \
      "  ld1w {z0.s}, p0/z, [x15]\n"                                 \
      "  ld1w {z1.s}, p1/z, [x0]\n"                                  \
      "  " outer_product "\n"                                        \
      "  add x15, x15, x2\n"                                         \
      "  add x0, x0, x5\n"                                           \
      "  subs x14, x14, #1\n"                                        \
      "  b.ne 5b\n"                                                  \
      "6:\n"                                                         \
      "  madd x14, x16, x9, x8\n"                                    \
      "  add x14, x14, x17, lsl #2\n"                                \
      "  mov w12, #0\n"                                              \
      "7:\n"                                                         \
      "  st1w {za0h.s[w12, 0]}, p1, [x14]\n"                         \
      "  add x14, x14, x9\n"                                         \
      "  add w12, w12, #1\n"                                         \
      "  cmp x12, x13\n"                                             \
      "  b.lt 7b\n"                                                  \
      "  add x17, x17, x11\n"                                        \
      "  b 2b\n"                                                     \
      "8:\n"                                                         \
      "  add x16, x16, x11\n"                                        \
      "  b 1b\n"                                                     \
      "9:\n"                                                         \
      "  smstop\n"                                                   \
      "  ldp d14, d15, [sp, #48]\n"                                  \
      "  ldp d12, d13, [sp, #32]\n"                                  \
      "  ldp d10, d11, [sp, #16]\n"                                  \
      "  ldp d8, d9, [sp], #64\n"                                    \
      "  ret\n"                                                      \
      ".size " #name ", .-" #name "\n")

// Emits the int8 kernel. The outer-product string is spliced into the step loop, so it must read
// row lanes from z0, column lanes from z1 and accumulate in ZA0.S. Each 32-bit lane holds four
// int8 values, and SMOPA adds their four products: bytes 1, 2, 3, 4 against 5, 6, 7, 8 add 5 + 12
// + 21 + 32 = 70. p2 enables every byte, so a depth of 10 takes 3 steps and the two spare bytes of
// the last group must be zero in at least one operand. A step adds at most 65536 per lane, so
// 32767 steps from zero fit int32.
VELTRIX_SME_BLOCK(veltrix_sme_block_s8, "smopa za0.s, p2/m, p2/m, z0.b, z1.b");
// Emits the float kernel from the same loop nest. With SVLs = 16 and 20 rows, the strips start at
// x16 = 0 and 16, with x13 = 16 and 4. p0 and p1 zero the lanes past the last row and column; the
// all-true p2 may still compute there, even a NaN from 0 · inf, because the store loop stops at
// x13 rows and p1 masks the columns. With steps = 0 the tile goes back to C as loaded or zeroed.
// FMOPA rounds once per step, so a depth split over calls with load_c set continues the same chain
// of roundings.
VELTRIX_SME_BLOCK(veltrix_sme_block_f32, "fmopa za0.s, p2/m, p2/m, z0.s, z1.s");
