// The streaming loop nests of the SME and SME2 GEMM kernels (sme_gemm.h).
// GCC 12 knows no SME, so they are written here; SME2 instructions come as
// encoded words (sme2_inst.h). Streaming mode zeroes the vector registers,
// so d8-d15 are saved with the other callee-saved registers before SMSTART.
//
// Registers of the block routines (one row block of one depth chunk):
// x0 panel, x1 rows of the block, x2 B at the chunk's first step, x3 C
// at the block's first row, x4 steps, x5 bytes of the last, partial group
// (0 when none), x6 load C, x7 panel bytes per step; x24 B bytes per step,
// x25 columns, x27 C row bytes are the outer routine's. Inside: x8 first
// column, x14 first row, x15 rows left, x11 = SVLs, x13 = 2·SVLs, x10 =
// 3·SVLs, w12 the ZA slice, p2 all lanes, p3 the partial group's bytes.
#include "veltrix/ml/backend/cpu/sme/sme2_inst.h"

  .arch armv8.2-a+sve
  .arch_extension sme
  .text

// One outer product with accumulate into tile ZA<t>.S.
.macro mopa kind, t, pn, pm, zn, zm
.ifc \kind, s8
  smopa za\t\().s, \pn/m, \pm/m, z\zn\().b, z\zm\().b
.else
  fmopa za\t\().s, \pn/m, \pm/m, z\zn\().s, z\zm\().s
.endif
.endm

// Steps minus the partial group into x9.
.macro full_steps
  cmp x5, #0
  cset x9, ne
  sub x9, x4, x9
.endm

// ---------------------------------------------------------------------------
// Panel packer. x0 source, x1 panel, x2 row length in bytes, x3 rows, x4
// source row stride, x5 rb. Byte g·4·rb + 4r + t of the panel is byte 4g + t
// of row r; bytes of the last group past the row length are zero. Rows go
// in as horizontal byte slices (row i of a pair of tiles at ZA row
// 4·(i mod SVLs) + i / SVLs, plus 2 for the second buffer) and come out as
// vertical 32-bit slices; a block is written out while the next one loads
// into the other buffer. Clobbers x5-x17, p0, p1, p4, z0-z7 and ZA.
// ---------------------------------------------------------------------------

// One group of the waiting block: z<lo> to its first SVLs rows, z<hi> to
// the next SVLs; to <done> after the last group.
.macro pack_store_pair lo, hi, done
  st1w {z\lo\().s}, p1, [x17]
  st1w {z\hi\().s}, p4, [x17, x6, lsl #2]
  add x17, x17, x5
  add w12, w12, #1
  cmp x12, x13
  b.ge \done
.endm

// Writes out the waiting block (first row x10, first byte x11) from tiles
// ZA<ta>.S (its first SVLs rows) and ZA<tb>.S (the next SVLs).
.macro pack_write_out ta, tb, sme2
  whilelt p1.s, x10, x3
  add x16, x10, x6
  whilelt p4.s, x16, x3
  sub x13, x2, x11
  add x13, x13, #3
  lsr x13, x13, #2
  cmp x13, x6
  csel x13, x13, x6, lt
  lsr x17, x11, #2
  mul x17, x17, x5
  add x17, x17, x10, lsl #2
  add x17, x17, x1
  mov w12, #0
.Lwrite\@:
.if \sme2
  // Four vertical slices of each tile at a time.
  sme2_mova_x4_from_zav_s 0, \ta, 12
  sme2_mova_x4_from_zav_s 4, \tb, 12
  pack_store_pair 0, 4, .Lwritten\@
  pack_store_pair 1, 5, .Lwritten\@
  pack_store_pair 2, 6, .Lwritten\@
  pack_store_pair 3, 7, .Lwritten\@
  b .Lwrite\@
.else
  st1w {za\ta\()v.s[w12, 0]}, p1, [x17]
  st1w {za\tb\()v.s[w12, 0]}, p4, [x17, x6, lsl #2]
  add x17, x17, x5
  add w12, w12, #1
  cmp x12, x13
  b.lt .Lwrite\@
.endif
.Lwritten\@:
.endm

.macro panel_packer name, sme2
  .p2align 4
\name:
  lsl x5, x5, #2
  cntw x6
  cntb x7
  mov x8, #0                 // the buffer that loads next
  mov x9, #0                 // a block waits in the other buffer
  mov x14, #0
.Lrows\@:
  cmp x14, x3
  b.ge .Lend\@
  mov x15, #0
.Lbytes\@:
  cmp x15, x2
  b.ge .Lnext_rows\@
  whilelt p0.b, x15, x2
  sub x13, x3, x14
  lsl x16, x6, #1
  cmp x13, x16
  csel x13, x13, x16, lt
  madd x17, x14, x4, x0
  add x17, x17, x15
  mov x16, #0
.Lload\@:
  cmp x16, x6
  b.ge 1f
  lsl x12, x16, #2
  b 2f
1:
  sub x12, x16, x6
  lsl x12, x12, #2
  add x12, x12, #1
2:
  add x12, x12, x8, lsl #1
  ld1b {za0h.b[w12, 0]}, p0/z, [x17]
  add x17, x17, x4
  add x16, x16, #1
  cmp x16, x13
  b.lt .Lload\@
  cbz x9, .Lqueued\@
  cbnz x8, .Lfrom01\@
  pack_write_out 2, 3, \sme2
  b .Lqueued\@
.Lfrom01\@:
  pack_write_out 0, 1, \sme2
.Lqueued\@:
  mov x9, #1
  mov x10, x14
  mov x11, x15
  eor x8, x8, #1
  add x15, x15, x7
  b .Lbytes\@
.Lnext_rows\@:
  add x14, x14, x6, lsl #1
  b .Lrows\@
.Lend\@:
  cbz x9, .Ldone\@
  cbnz x8, .Llast01\@
  pack_write_out 2, 3, \sme2
  b .Ldone\@
.Llast01\@:
  pack_write_out 0, 1, \sme2
.Ldone\@:
  ret
.endm

// ---------------------------------------------------------------------------
// Block routine: wide column blocks with the four tiles side by side, then
// narrow strips with the tiles stacked. load: 0 never reads C, 1 always
// does, 2 when x6 says so.
// ---------------------------------------------------------------------------

// Moves rows of tile <t> (first row x14 + off, at most SVLs of x15 − off)
// between C and ZA.
.macro tile_rows store, t, off, sme2
  add x16, x14, \off
  madd x16, x16, x27, x3
  add x16, x16, x8, lsl #2
  sub x9, x15, \off
  cmp x9, x11
  csel x9, x9, x11, lt
  mov w12, #0
.if \sme2
  // Four slices at a time while four rows remain.
.Lquad\@:
  add x17, x12, #4
  cmp x17, x9
  b.gt .Lsingle\@
.if \store
  sme2_mova_x4_from_zah_s 16, \t, 12
  st1w {z16.s}, p4, [x16]
  add x16, x16, x27
  st1w {z17.s}, p4, [x16]
  add x16, x16, x27
  st1w {z18.s}, p4, [x16]
  add x16, x16, x27
  st1w {z19.s}, p4, [x16]
  add x16, x16, x27
.else
  ld1w {z16.s}, p4/z, [x16]
  add x16, x16, x27
  ld1w {z17.s}, p4/z, [x16]
  add x16, x16, x27
  ld1w {z18.s}, p4/z, [x16]
  add x16, x16, x27
  ld1w {z19.s}, p4/z, [x16]
  add x16, x16, x27
  sme2_mova_zah_s_from_x4 \t, 12, 16
.endif
  add w12, w12, #4
  b .Lquad\@
.endif
.Lsingle\@:
  cmp x12, x9
  b.ge .Lmoved\@
.if \store
  st1w {za\t\()h.s[w12, 0]}, p4, [x16]
.else
  ld1w {za\t\()h.s[w12, 0]}, p4/z, [x16]
.endif
  add x16, x16, x27
  add w12, w12, #1
  b .Lsingle\@
.Lmoved\@:
.endm

.macro load_c_when load, skip
.if \load == 0
  b \skip
.elseif \load == 2
  cbz x6, \skip
.endif
.endm

// One narrow block of <n> stacked tiles: rows x14 … (x15 of them left),
// columns x8 … under p4; row predicates p0, p1, p5, p6 and pn9.
.macro narrow_tiles kind, n, load, sme2
.if \load != 0
  load_c_when \load, .Lskip\@
  tile_rows 0, 0, xzr, \sme2
  .if \n >= 2
  tile_rows 0, 1, x11, \sme2
  .endif
  .if \n >= 3
  tile_rows 0, 2, x13, \sme2
  .endif
  .if \n >= 4
  tile_rows 0, 3, x10, \sme2
  .endif
.Lskip\@:
.endif
  add x16, x0, x14, lsl #2
  add x17, x2, x8, lsl #2
  full_steps
  cbz x9, .Ltail\@
.Lstep\@:
.if \sme2
  sme2_ld1w_x4 0, 9, 16
.else
  ld1w {z0.s}, p0/z, [x16]
  .if \n >= 2
  ld1w {z1.s}, p1/z, [x16, #1, mul vl]
  .endif
  .if \n >= 3
  ld1w {z2.s}, p5/z, [x16, #2, mul vl]
  .endif
  .if \n >= 4
  ld1w {z3.s}, p6/z, [x16, #3, mul vl]
  .endif
.endif
  ld1w {z4.s}, p4/z, [x17]
  mopa \kind, 0, p2, p2, 0, 4
  .if \n >= 2
  mopa \kind, 1, p2, p2, 1, 4
  .endif
  .if \n >= 3
  mopa \kind, 2, p2, p2, 2, 4
  .endif
  .if \n >= 4
  mopa \kind, 3, p2, p2, 3, 4
  .endif
  add x16, x16, x7
  add x17, x17, x24
  subs x9, x9, #1
  b.ne .Lstep\@
.Ltail\@:
.ifc \kind, s8
  cbz x5, .Lstore\@
.if \sme2
  sme2_ld1w_x4 0, 9, 16
.else
  ld1w {z0.s}, p0/z, [x16]
  ld1w {z1.s}, p1/z, [x16, #1, mul vl]
  ld1w {z2.s}, p5/z, [x16, #2, mul vl]
  ld1w {z3.s}, p6/z, [x16, #3, mul vl]
.endif
  ld1w {z4.s}, p4/z, [x17]
  mopa \kind, 0, p3, p3, 0, 4
  .if \n >= 2
  mopa \kind, 1, p3, p3, 1, 4
  .endif
  .if \n >= 3
  mopa \kind, 2, p3, p3, 2, 4
  .endif
  .if \n >= 4
  mopa \kind, 3, p3, p3, 3, 4
  .endif
.endif
.Lstore\@:
  tile_rows 1, 0, xzr, \sme2
  .if \n >= 2
  tile_rows 1, 1, x11, \sme2
  .endif
  .if \n >= 3
  tile_rows 1, 2, x13, \sme2
  .endif
  .if \n >= 4
  tile_rows 1, 3, x10, \sme2
  .endif
.endm

// Moves the rows of a wide strip (x15 rows from x14, columns x8 … of the
// four tiles side by side) between C and ZA.
.macro wide_rows store, sme2
  madd x16, x14, x27, x3
  add x16, x16, x8, lsl #2
  mov w12, #0
.if \sme2
  // One row of C is slice i of all four tiles: ZA rows 4i … 4i+3.
  lsl x9, x15, #2
.Lrow\@:
.if \store
  sme2_mova_x4_from_za0hb 16, 12
  sme2_st1w_x4 16, 8, 16
.else
  sme2_ld1w_x4 16, 8, 16
  sme2_mova_za0hb_from_x4 12, 16
.endif
  add x16, x16, x27
  add w12, w12, #4
  cmp x12, x9
  b.lt .Lrow\@
.else
.Lrow\@:
.if \store
  st1w {za0h.s[w12, 0]}, p4, [x16]
  st1w {za1h.s[w12, 0]}, p5, [x16, x11, lsl #2]
  st1w {za2h.s[w12, 0]}, p6, [x16, x13, lsl #2]
  st1w {za3h.s[w12, 0]}, p7, [x16, x10, lsl #2]
.else
  ld1w {za0h.s[w12, 0]}, p4/z, [x16]
  ld1w {za1h.s[w12, 0]}, p5/z, [x16, x11, lsl #2]
  ld1w {za2h.s[w12, 0]}, p6/z, [x16, x13, lsl #2]
  ld1w {za3h.s[w12, 0]}, p7/z, [x16, x10, lsl #2]
.endif
  add x16, x16, x27
  add w12, w12, #1
  cmp x12, x15
  b.lt .Lrow\@
.endif
.endm

.macro block_routine name, kind, load, sme2
  .p2align 4
\name:
  cntw x11
  lsl x13, x11, #1
  add x10, x13, x11
  ptrue p2.b
.ifc \kind, s8
  // Bytes 0 … x5−1 of every 32-bit element.
  index z31.b, #0, #1
  and z31.b, z31.b, #3
  dup z30.b, w5
  cmphi p3.b, p2/z, z30.b, z31.b
.endif
  mov x8, #0
.Lwide\@:
  sub x9, x25, x8
  cmp x9, x10
  b.le .Lnarrow\@
  whilelt p4.s, x8, x25
  add x16, x8, x11
  whilelt p5.s, x16, x25
  add x16, x16, x11
  whilelt p6.s, x16, x25
  add x16, x16, x11
  whilelt p7.s, x16, x25
.if \sme2
  sme2_whilelt_pn_s_vlx4 8, 8, 25
.endif
  mov x14, #0
.Lstrip\@:
  cmp x14, x1
  b.ge .Lwide_next\@
  sub x15, x1, x14
  cmp x15, x11
  csel x15, x15, x11, lt
  zero {za}
.if \load != 0
  load_c_when \load, .Lskip\@
  wide_rows 0, \sme2
.Lskip\@:
.endif
  whilelt p0.s, x14, x1
  add x16, x0, x14, lsl #2
  add x17, x2, x8, lsl #2
  full_steps
  cbz x9, .Lwide_tail\@
.Lwide_step\@:
  ld1w {z0.s}, p0/z, [x16]
.if \sme2
  sme2_ld1w_x4 4, 8, 17
.else
  ld1w {z4.s}, p4/z, [x17]
  ld1w {z5.s}, p5/z, [x17, #1, mul vl]
  ld1w {z6.s}, p6/z, [x17, #2, mul vl]
  ld1w {z7.s}, p7/z, [x17, #3, mul vl]
.endif
  mopa \kind, 0, p2, p2, 0, 4
  mopa \kind, 1, p2, p2, 0, 5
  mopa \kind, 2, p2, p2, 0, 6
  mopa \kind, 3, p2, p2, 0, 7
  add x16, x16, x7
  add x17, x17, x24
  subs x9, x9, #1
  b.ne .Lwide_step\@
.Lwide_tail\@:
.ifc \kind, s8
  cbz x5, .Lwide_store\@
  ld1w {z0.s}, p0/z, [x16]
.if \sme2
  sme2_ld1w_x4 4, 8, 17
.else
  ld1w {z4.s}, p4/z, [x17]
  ld1w {z5.s}, p5/z, [x17, #1, mul vl]
  ld1w {z6.s}, p6/z, [x17, #2, mul vl]
  ld1w {z7.s}, p7/z, [x17, #3, mul vl]
.endif
  mopa \kind, 0, p3, p3, 0, 4
  mopa \kind, 1, p3, p3, 0, 5
  mopa \kind, 2, p3, p3, 0, 6
  mopa \kind, 3, p3, p3, 0, 7
.endif
.Lwide_store\@:
  wide_rows 1, \sme2
  add x14, x14, x11
  b .Lstrip\@
.Lwide_next\@:
  add x8, x8, x11, lsl #2
  b .Lwide\@

.Lnarrow\@:
  cmp x8, x25
  b.ge .Lend\@
  whilelt p4.s, x8, x25
  mov x14, #0
.Lnblock\@:
  cmp x14, x1
  b.ge .Lnarrow_next\@
  sub x15, x1, x14
  whilelt p0.s, x14, x1
  add x16, x14, x11
  whilelt p1.s, x16, x1
  add x16, x16, x11
  whilelt p5.s, x16, x1
  add x16, x16, x11
  whilelt p6.s, x16, x1
.if \sme2
  sme2_whilelt_pn_s_vlx4 9, 14, 1
.endif
  zero {za}
  cmp x15, x10
  b.gt .Ln4\@
  cmp x15, x13
  // A last int8 block of 2·SVLs to 3·SVLs rows takes three tiles, a float
  // one four.
.ifc \kind, s8
  b.gt .Ln3\@
.else
  b.gt .Ln4\@
.endif
  cmp x15, x11
  b.gt .Ln2\@
  narrow_tiles \kind, 1, \load, \sme2
  b .Lnblock_next\@
.Ln2\@:
  narrow_tiles \kind, 2, \load, \sme2
  b .Lnblock_next\@
.Ln3\@:
  narrow_tiles \kind, 3, \load, \sme2
  b .Lnblock_next\@
.Ln4\@:
  narrow_tiles \kind, 4, \load, \sme2
.Lnblock_next\@:
  add x14, x14, x11, lsl #2
  b .Lnblock\@
.Lnarrow_next\@:
  add x8, x8, x11
  b .Lnarrow\@
.Lend\@:
  ret
.endm

// ---------------------------------------------------------------------------
// Entry points: void f(const ml::cpu::sme_gemm::Problem*). Depth chunks,
// row blocks (rem ≤ 64: all, ≤ 95: 32, else 64), one panel per row block.
// ---------------------------------------------------------------------------

// Frame: x29/x30, x19-x28, d8-d15, then rb [160], chunk bytes [168], load
// C on the first chunk [176], first byte of the chunk [184], first row of
// the block [192], chunk bytes now [200], rows of the block [208].
.macro gemm_entry name, packer, first, later
  .p2align 4
  .global \name
  .type \name, %function
\name:
  stp x29, x30, [sp, #-224]!
  mov x29, sp
  stp x19, x20, [sp, #16]
  stp x21, x22, [sp, #32]
  stp x23, x24, [sp, #48]
  stp x25, x26, [sp, #64]
  stp x27, x28, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  ldp x19, x20, [x0]
  ldp x21, x22, [x0, #16]
  ldp x23, x24, [x0, #32]
  ldp x25, x26, [x0, #48]
  ldp x27, x28, [x0, #64]
  ldp x9, x10, [x0, #80]
  ldr x11, [x0, #96]
  stp x9, x10, [sp, #160]
  str x11, [sp, #176]
  smstart
  str xzr, [sp, #184]
.Lchunk\@:
  ldr x0, [sp, #184]
  cmp x0, x22
  b.ge .Ldone\@
  sub x1, x22, x0
  ldr x2, [sp, #168]
  cmp x1, x2
  csel x1, x1, x2, lt
  str x1, [sp, #200]
  str xzr, [sp, #192]
.Lrow_block\@:
  ldr x0, [sp, #192]
  cmp x0, x21
  b.ge .Lnext_chunk\@
  sub x1, x21, x0
  mov x2, #32
  mov x3, #64
  cmp x1, #95
  csel x2, x2, x3, le
  cmp x1, #64
  csel x1, x1, x2, le
  str x1, [sp, #208]
  ldr x6, [sp, #184]
  madd x0, x0, x20, x19
  add x0, x0, x6
  mov x3, x1
  mov x1, x28
  ldr x2, [sp, #200]
  mov x4, x20
  ldr x5, [sp, #160]
  bl \packer
  ldr x6, [sp, #184]
  lsr x2, x6, #2
  madd x2, x2, x24, x23
  ldr x0, [sp, #192]
  madd x3, x0, x27, x26
  ldr x5, [sp, #200]
  add x4, x5, #3
  lsr x4, x4, #2
  and x5, x5, #3
  ldr x7, [sp, #176]
  cmp x6, #0
  cset x6, ne
  orr x6, x6, x7
  ldr x7, [sp, #160]
  lsl x7, x7, #2
  ldr x1, [sp, #208]
  mov x0, x28
  cbz x6, .Lfirst\@
  bl \later
  b .Lblock_done\@
.Lfirst\@:
  bl \first
.Lblock_done\@:
  ldr x0, [sp, #192]
  ldr x1, [sp, #208]
  add x0, x0, x1
  str x0, [sp, #192]
  b .Lrow_block\@
.Lnext_chunk\@:
  ldr x0, [sp, #184]
  ldr x1, [sp, #200]
  add x0, x0, x1
  str x0, [sp, #184]
  b .Lchunk\@
.Ldone\@:
  smstop
  ldp d14, d15, [sp, #144]
  ldp d12, d13, [sp, #128]
  ldp d10, d11, [sp, #112]
  ldp d8, d9, [sp, #96]
  ldp x27, x28, [sp, #80]
  ldp x25, x26, [sp, #64]
  ldp x23, x24, [sp, #48]
  ldp x21, x22, [sp, #32]
  ldp x19, x20, [sp, #16]
  ldp x29, x30, [sp], #224
  ret
  .size \name, .-\name
.endm

// Non-streaming entry to a packer: void f(src, panel, row bytes, rows,
// source stride, rb).
.macro packer_entry name, packer
  .p2align 4
  .global \name
  .type \name, %function
\name:
  stp x29, x30, [sp, #-80]!
  mov x29, sp
  stp d8, d9, [sp, #16]
  stp d10, d11, [sp, #32]
  stp d12, d13, [sp, #48]
  stp d14, d15, [sp, #64]
  smstart
  bl \packer
  smstop
  ldp d14, d15, [sp, #64]
  ldp d12, d13, [sp, #48]
  ldp d10, d11, [sp, #32]
  ldp d8, d9, [sp, #16]
  ldp x29, x30, [sp], #80
  ret
  .size \name, .-\name
.endm

panel_packer veltrix_sme_pack, 0
panel_packer veltrix_sme2_pack, 1
// SME: one routine reads C when x6 says so.
block_routine veltrix_sme_block_s8, s8, 2, 0
block_routine veltrix_sme_block_f32, f32, 2, 0
// SME2: the first float chunk and the later ones are separate routines;
// the int8 accumulator always holds the frame's values.
block_routine veltrix_sme2_block_s8, s8, 1, 1
block_routine veltrix_sme2_block_f32_first, f32, 0, 1
block_routine veltrix_sme2_block_f32_later, f32, 1, 1

gemm_entry veltrix_sme_gemm_s8, veltrix_sme_pack, veltrix_sme_block_s8, veltrix_sme_block_s8
gemm_entry veltrix_sme_gemm_f32, veltrix_sme_pack, veltrix_sme_block_f32, veltrix_sme_block_f32
gemm_entry veltrix_sme2_gemm_s8, veltrix_sme2_pack, veltrix_sme2_block_s8, veltrix_sme2_block_s8
gemm_entry veltrix_sme2_gemm_f32, veltrix_sme2_pack, veltrix_sme2_block_f32_first, veltrix_sme2_block_f32_later

packer_entry veltrix_sme_pack_panel, veltrix_sme_pack
packer_entry veltrix_sme2_pack_panel, veltrix_sme2_pack

  .section .note.GNU-stack, "", %progbits
