// AVX-512 form of the frame's per-column requantisation. SQRDMULH and the
// rounding shift fold into one 64-bit step: for integers,
// ⌊(⌊A / 2^31⌋ + 2^(s−1)) / 2^s⌋ = ⌊(A + 2^(30+s)) / 2^(31+s)⌋, and below the
// one saturating corner the product's high part fits 32 bits, so
// (x · m + 2^30 + 2^(30+s)) >> (31 + s) is the scalar value exactly.
// GCC 12's AVX-512 shift intrinsics start from a self-initialised
// "undefined" vector, which -Wmaybe-uninitialized reports at every use.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <vector>

#include "veltrix/ml/backend/cpu/lowp_kernels.h"

namespace ml::cpu::lowp::avx512 {

namespace {

// No inline or template code shared with other files is used here: a copy
// built for AVX-512 could be the one the linker keeps for every caller.
inline int32_t smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// One block of 16 columns, even and odd columns in the 64-bit lanes their
// products take.
struct Block {
  __m512i m, m_odd, round_even, round_odd, shift_even, shift_odd, corner;
  __mmask16 columns, minimum;  // live columns; columns whose m is −2^31
};

Block make_block(const int32_t* m, const int32_t* s, int32_t width) {
  alignas(64) int32_t mult[16] = {}, corner[16] = {};
  alignas(64) int64_t round[2][8] = {}, shift[2][8] = {};
  unsigned minimum = 0;
  for (int32_t j = 0; j < width; ++j) {
    const int32_t sj = s[j] & 31;
    mult[j] = m[j];
    round[j % 2][j / 2] = (int64_t{1} << 30) + (sj == 0 ? 0 : int64_t{1} << (30 + sj));
    shift[j % 2][j / 2] = 31 + sj;
    const int64_t saturated = INT32_MAX;
    corner[j] = static_cast<int32_t>(sj == 0 ? saturated
                                             : (saturated + (int64_t{1} << (sj - 1))) >> sj);
    if (m[j] == INT32_MIN) minimum |= 1u << j;
  }
  const __m512i mv = _mm512_load_si512(mult);
  return {mv,
          _mm512_srli_epi64(mv, 32),
          _mm512_load_si512(round[0]),
          _mm512_load_si512(round[1]),
          _mm512_load_si512(shift[0]),
          _mm512_load_si512(shift[1]),
          _mm512_load_si512(corner),
          static_cast<__mmask16>((1u << width) - 1),
          static_cast<__mmask16>(minimum)};
}

inline void requantize16(const int32_t* acc, int8_t* out, const Block& b, __m512i zero_point) {
  const __m512i x = _mm512_maskz_loadu_epi32(b.columns, acc);
  const __m512i even =
      _mm512_srav_epi64(_mm512_add_epi64(_mm512_mul_epi32(x, b.m), b.round_even), b.shift_even);
  const __m512i odd = _mm512_srav_epi64(
      _mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(x, 32), b.m_odd), b.round_odd),
      b.shift_odd);
  __m512i y = _mm512_mask_blend_epi32(0xaaaa, even, _mm512_slli_epi64(odd, 32));
  if (b.minimum) {
    // −2^31 · −2^31: SQRDMULH saturates to 2^31 − 1 before the shift.
    const __mmask16 corner =
        _mm512_mask_cmpeq_epi32_mask(b.minimum, x, _mm512_set1_epi32(INT32_MIN));
    y = _mm512_mask_mov_epi32(y, corner, b.corner);
  }
  // The lane add wraps; the store narrows with saturation.
  _mm512_mask_cvtsepi32_storeu_epi8(out, b.columns, _mm512_add_epi32(y, zero_point));
}

}  // namespace

void requantize_per_column(int32_t rows, int32_t columns, const int32_t* acc, int32_t stride,
                           int8_t* out, int32_t out_stride, const int32_t* m, const int32_t* s,
                           int32_t z_out) {
  if (rows <= 0 || columns <= 0) return;
  const __m512i zero_point = _mm512_set1_epi32(z_out);
  std::vector<Block> blocks;
  for (int32_t j = 0; j < columns; j += 16)
    blocks.push_back(make_block(m + j, s + j, smaller(columns - j, 16)));
  // Rows in bands, so a band's accumulators stay in cache across the
  // column blocks and a block's lanes in registers across the band.
  constexpr int32_t kBand = 16;
  for (int32_t i0 = 0; i0 < rows; i0 += kBand) {
    const int32_t i1 = smaller(rows, i0 + kBand);
    for (size_t k = 0; k < blocks.size(); ++k) {
      const Block& b = blocks[k];
      const int32_t j = static_cast<int32_t>(k) * 16;
      for (int32_t i = i0; i < i1; ++i)
        requantize16(acc + int64_t{i} * stride + j, out + int64_t{i} * out_stride + j, b,
                     zero_point);
    }
  }
}

}  // namespace ml::cpu::lowp::avx512
