// Single instructions of SME and SME2 for sme_instructions_test.cc: each
// probe enters streaming mode, runs a handful of instructions on its
// arguments and stores what they give.
#include "veltrix/ml/backend/cpu/sme/sme2_inst.h"

  .arch armv8.2-a+sve
  .arch_extension sme
  .text

.macro probe_begin name
  .p2align 4
  .global \name
  .type \name, %function
\name:
  stp d8, d9, [sp, #-64]!
  stp d10, d11, [sp, #16]
  stp d12, d13, [sp, #32]
  stp d14, d15, [sp, #48]
  smstart
.endm

.macro probe_end name
  smstop
  ldp d14, d15, [sp, #48]
  ldp d12, d13, [sp, #32]
  ldp d10, d11, [sp, #16]
  ldp d8, d9, [sp], #64
  ret
  .size \name, .-\name
.endm

// int64_t veltrix_probe_svl_bytes(): the streaming vector length.
  .global veltrix_probe_svl_bytes
  .type veltrix_probe_svl_bytes, %function
veltrix_probe_svl_bytes:
  rdsvl x0, #1
  ret
  .size veltrix_probe_svl_bytes, .-veltrix_probe_svl_bytes

// uint64_t veltrix_probe_svcr(): streaming mode (bit 0) and ZA (bit 1) now.
  .global veltrix_probe_svcr
  .type veltrix_probe_svcr, %function
veltrix_probe_svcr:
  mrs x0, svcr
  ret
  .size veltrix_probe_svcr, .-veltrix_probe_svcr

// void veltrix_probe_smopa(const int8_t* zn, const int8_t* zm, int32_t* tile):
// ZA1.S = zn ⊗ zm by SMOPA (all lanes), its SVLs rows stored one after the
// other.
probe_begin veltrix_probe_smopa
  ptrue p0.b
  ld1b {z0.b}, p0/z, [x0]
  ld1b {z1.b}, p0/z, [x1]
  zero {za}
  smopa za1.s, p0/m, p0/m, z0.b, z1.b
  cntb x9
  mov w12, #0
  cntw x10
1:
  st1w {za1h.s[w12, 0]}, p0, [x2]
  add x2, x2, x9
  add w12, w12, #1
  cmp x12, x10
  b.lt 1b
probe_end veltrix_probe_smopa

// void veltrix_probe_sme2_moves(const int32_t* in, int64_t count,
//                               int32_t* rows, int32_t* columns, int32_t* slices):
// z0-z3 = in under a count of `count` lanes (whilelt pn8 vlx4, ld1w x4);
// ZA rows 0-3 = z0-z3 (slice 0 of tiles ZA0.S to ZA3.S); rows = those ZA
// rows read back (st1w x4 under the same count); columns = vertical slices
// 0-3 of ZA1.S (4 vectors); slices = z0-z3 through horizontal slices 0-3
// of ZA2.S (4 vectors).
probe_begin veltrix_probe_sme2_moves
  mov x9, #0
  sme2_whilelt_pn_s_vlx4 8, 9, 1
  sme2_ld1w_x4 0, 8, 0
  zero {za}
  mov w12, #0
  sme2_mova_za0hb_from_x4 12, 0
  sme2_mova_x4_from_za0hb 4, 12
  sme2_st1w_x4 4, 8, 2
  sme2_mova_x4_from_zav_s 8, 1, 12
  ptrue p0.s
  st1w {z8.s}, p0, [x3]
  st1w {z9.s}, p0, [x3, #1, mul vl]
  st1w {z10.s}, p0, [x3, #2, mul vl]
  st1w {z11.s}, p0, [x3, #3, mul vl]
  sme2_mova_zah_s_from_x4 2, 12, 0
  sme2_mova_x4_from_zah_s 12, 2, 12
  st1w {z12.s}, p0, [x4]
  st1w {z13.s}, p0, [x4, #1, mul vl]
  st1w {z14.s}, p0, [x4, #2, mul vl]
  st1w {z15.s}, p0, [x4, #3, mul vl]
probe_end veltrix_probe_sme2_moves

  .section .note.GNU-stack, "", %progbits
