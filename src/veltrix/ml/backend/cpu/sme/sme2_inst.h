// SME2 instructions as encoded words for assemblers without SME2 mnemonics
// (binutils 2.40). Assembler files only: each macro takes register numbers
// (z16 → 16, x17 → 17, pn8 → 8, w12 → 12, ZA tile ZA1.S → 1) and emits one
// `.inst`. Multi-vector operands are four consecutive registers whose first
// is a multiple of 4; ZA slice groups are four consecutive slices.
#pragma once

#if defined(__ASSEMBLER__)
// clang-format off

// ld1w {z<zt>.s - z<zt+3>.s}, pn<pn>/z, [x<xn>]: four consecutive vectors
// under a predicate-as-counter.
.macro sme2_ld1w_x4 zt, pn, xn
  .inst 0xa040c000 | (\zt) | (((\pn) - 8) << 10) | ((\xn) << 5)
.endm

// st1w {z<zt>.s - z<zt+3>.s}, pn<pn>, [x<xn>]
.macro sme2_st1w_x4 zt, pn, xn
  .inst 0xa060c000 | (\zt) | (((\pn) - 8) << 10) | ((\xn) << 5)
.endm

// whilelt pn<pn>.s, x<xn>, x<xm>, vlx4: a counter of min(x<xm> − x<xn>,
// 4 · SVLs) 32-bit lanes over four vectors (none when x<xn> ≥ x<xm>).
.macro sme2_whilelt_pn_s_vlx4 pn, xn, xm
  .inst 0x25a06410 | ((\xm) << 16) | ((\xn) << 5) | ((\pn) - 8)
.endm

// mov za0h.b[w<wv>, 0:3], {z<zn>.b - z<zn+3>.b}: ZA rows wv … wv+3; with
// wv = 4i that is slice i of the 32-bit tiles ZA0.S to ZA3.S.
.macro sme2_mova_za0hb_from_x4 wv, zn
  .inst 0xc0040400 | (((\wv) - 12) << 13) | ((\zn) << 5)
.endm

// mov {z<zd>.b - z<zd+3>.b}, za0h.b[w<wv>, 0:3]
.macro sme2_mova_x4_from_za0hb zd, wv
  .inst 0xc0060400 | (((\wv) - 12) << 13) | (\zd)
.endm

// mov {z<zd>.s - z<zd+3>.s}, za<t>v.s[w<wv>, 0:3]: four vertical slices.
.macro sme2_mova_x4_from_zav_s zd, t, wv
  .inst 0xc0868400 | (((\wv) - 12) << 13) | ((\t) << 5) | (\zd)
.endm

// mov {z<zd>.s - z<zd+3>.s}, za<t>h.s[w<wv>, 0:3]: four horizontal slices.
.macro sme2_mova_x4_from_zah_s zd, t, wv
  .inst 0xc0860400 | (((\wv) - 12) << 13) | ((\t) << 5) | (\zd)
.endm

// mov za<t>h.s[w<wv>, 0:3], {z<zn>.s - z<zn+3>.s}
.macro sme2_mova_zah_s_from_x4 t, wv, zn
  .inst 0xc0840400 | (((\wv) - 12) << 13) | ((\zn) << 5) | (\t)
.endm

// clang-format on
#endif
