/*
 * Computes the gradient and the thinning step of an edge detector, eight pixels at a time with
 * AVX2. Both passes split the interleaved records into a vector of magnitudes and one of
 * direction-and-state words, work on those and interleave them again. The gradient of a row and of
 * its neighbour rows must be complete before non_maximum_supression handles it, because that pass
 * follows the stored directions to the neighbours' magnitudes. The vector loops start at column 1,
 * and the columns after the last full vector go to the twin.
 */
#include <immintrin.h>

#include <cstdint>

#include "veltrix/workload/canny_bodies.h"

namespace veltrix::canny_bodies::avx2 {

namespace {

// The vector code reads records as raw 32-bit words, four records to a register, so another size
// would mix magnitudes with directions.
static_assert(sizeof(GradientPoint) == 8, "records are two 32-bit words");

inline __m256i bytes8(const unsigned char* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The magnitude words (low) and the direction-and-state words (high) of
// eight records.
inline void load_records(const GradientPoint* p, __m256i& low, __m256i& high) {
  // Four records arrive as m0 d0 m1 d1 m2 d2 m3 d3. The permutation turns them into m0-m3 in the
  // lower half and d0-d3 in the upper, and the two 128-bit selections then join the halves of both
  // registers in record order.
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
  const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i ea = _mm256_permutevar8x32_epi32(a, even);
  const __m256i eb = _mm256_permutevar8x32_epi32(b, even);
  low = _mm256_permute2x128_si256(ea, eb, 0x20);
  high = _mm256_permute2x128_si256(ea, eb, 0x31);
}

// The two halves of eight records from their words.
inline void interleave(__m256i low, __m256i high, __m256i& first, __m256i& second) {
  // The unpacks work within each 128-bit half, which gives the record order noted beside them; the
  // selections below restore records 0-3 and 4-7. This undoes load_records.
  const __m256i l = _mm256_unpacklo_epi32(low, high);  // records 0 1 | 4 5
  const __m256i h = _mm256_unpackhi_epi32(low, high);  // records 2 3 | 6 7
  first = _mm256_permute2x128_si256(l, h, 0x20);
  second = _mm256_permute2x128_si256(l, h, 0x31);
}

}  // namespace

void gradient(const Image<unsigned char>* blurred, GradientPoint* points, int threshold,
              RowRange rows) {
  const int w = blurred->width();
  if (w < 3 || rows.count < 1) return;
  // The twin's table: 8 [q < tan 22.5] + 4 [q > tan 67.5] +
  // 2 [f < 0] + [g < 0], split in two halves of eight.
  const __m256i low_table = _mm256_setr_epi32(1, 7, 3, 5, 2, 6, 2, 6);
  // Serves index values 8 to 15. Both quotient tests cannot hold at once, so 12 to 15 do not
  // occur.
  const __m256i high_table = _mm256_setr_epi32(0, 0, 4, 4, 0, 0, 4, 4);
  const __m256 tiny = _mm256_set1_ps(1e-10f), sign = _mm256_set1_ps(-0.0f);
  const __m256 tan_low = _mm256_set1_ps(0.41421354f), tan_high = _mm256_set1_ps(2.4142137f);
  const __m256i limit = _mm256_set1_epi32(threshold), zero = _mm256_setzero_si256();
  const size_t stride = static_cast<size_t>(blurred->stride());
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    // The rows above and below are read, so the range must leave out the first and last image row.
    // Pixels advance by the stride, records by the width.
    const unsigned char* up = blurred->data() + (y - 1) * stride;
    const unsigned char* mid = up + stride;
    const unsigned char* down = mid + stride;
    GradientPoint* row = points + static_cast<size_t>(y) * w;
    int x = 1;
    // With w = 20 the vectors cover columns 1-8 and 9-16, and the twin starts at 17. The bound
    // also keeps the reads at x + 1 inside the row.
    for (; x + 8 <= w - 1; x += 8) {
      const __m256i ul = bytes8(up + x - 1), uc = bytes8(up + x), ur = bytes8(up + x + 1);
      const __m256i dl = bytes8(down + x - 1), dc = bytes8(down + x), dr = bytes8(down + x + 1);
      const __m256i ml = bytes8(mid + x - 1), mr = bytes8(mid + x + 1);
      const __m256i f = _mm256_sub_epi32(
          _mm256_add_epi32(_mm256_add_epi32(ul, ur), _mm256_add_epi32(uc, uc)),
          _mm256_add_epi32(_mm256_add_epi32(dl, dr), _mm256_add_epi32(dc, dc)));
      const __m256i g = _mm256_sub_epi32(
          _mm256_add_epi32(_mm256_add_epi32(ul, dl), _mm256_add_epi32(ml, ml)),
          _mm256_add_epi32(_mm256_add_epi32(ur, dr), _mm256_add_epi32(mr, mr)));
      const __m256i magnitude = _mm256_add_epi32(_mm256_abs_epi32(f), _mm256_abs_epi32(g));
      // The tiny addend keeps a zero f from dividing by zero: f = g = 0 gives 0 instead of NaN. It
      // is too small to change a nonzero integer f in single precision.
      const __m256 q = _mm256_andnot_ps(
          sign, _mm256_div_ps(_mm256_cvtepi32_ps(g), _mm256_add_ps(_mm256_cvtepi32_ps(f), tiny)));
      const __m256i steep = _mm256_castps_si256(_mm256_cmp_ps(q, tan_low, _CMP_LT_OQ));
      const __m256i flat = _mm256_castps_si256(_mm256_cmp_ps(q, tan_high, _CMP_GT_OQ));
      const __m256i bits = _mm256_or_si256(
          _mm256_or_si256(_mm256_and_si256(steep, _mm256_set1_epi32(8)),
                          _mm256_and_si256(flat, _mm256_set1_epi32(4))),
          _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(zero, f), _mm256_set1_epi32(2)),
                          _mm256_and_si256(_mm256_cmpgt_epi32(zero, g), _mm256_set1_epi32(1))));
      // The permutation uses only the low three index bits, so bit 3 is moved to the sign and
      // spread over the lane to pick the table. For f = -100, g = 10 the quotient is 0.1, bits is
      // 8 + 2 = 10, and entry 2 of the high table gives direction 4.
      const __m256i direction =
          _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low_table, bits),
                             _mm256_permutevar8x32_epi32(high_table, bits),
                             _mm256_srai_epi32(_mm256_slli_epi32(bits, 28), 31));
      __m256i old_low, old_high;
      load_records(row + x, old_low, old_high);
      // The magnitude is stored for every pixel, but the direction byte changes only above the
      // threshold. Elsewhere the old direction stays, so the records must hold a meaningful one
      // beforehand.
      const __m256i strong = _mm256_cmpgt_epi32(magnitude, limit);
      const __m256i with_direction = _mm256_or_si256(
          _mm256_andnot_si256(_mm256_set1_epi32(0xff), old_high), direction);
      const __m256i high = _mm256_blendv_epi8(old_high, with_direction, strong);
      __m256i first, second;
      interleave(magnitude, high, first, second);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), first);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x + 4), second);
    }
    twin::gradient_columns(blurred, points, threshold, y, x, w - 1);
  }
}

void non_maximum_supression(GradientPoint* points, int width, int low, int high, RowRange rows) {
  using canny_detail::kRingDx;
  using canny_detail::kRingDy;
  // Per direction code, the record offset of the neighbour it compares.
  alignas(32) int32_t offsets[8];
  for (int d = 0; d < 8; ++d) {
    const int k = (d + 2) % 8;
    offsets[d] = kRingDy[k] * width + kRingDx[k];
  }
  // The aligned load is why the array above is aligned to 32 bytes.
  const __m256i offset_table = _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i low_limit = _mm256_set1_epi32(low), high_limit = _mm256_set1_epi32(high);
  const __m256i byte = _mm256_set1_epi32(0xff), none = _mm256_set1_epi32(kDirectionNone);
  // Only the direction-and-state words are stored.
  const __m256i high_words = _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    GradientPoint* row = points + static_cast<size_t>(y) * width;
    int x = 1;
    for (; x + 8 <= width - 1; x += 8) {
      __m256i magnitude, words;
      load_records(row + x, magnitude, words);
      const __m256i direction = _mm256_and_si256(words, byte);
      // A lane takes part only if its magnitude exceeds low and its direction is below
      // kDirectionNone; other lanes keep their words.
      const __m256i candidate = _mm256_and_si256(_mm256_cmpgt_epi32(magnitude, low_limit),
                                                 _mm256_cmpgt_epi32(none, direction));
      if (_mm256_testz_si256(candidate, candidate)) continue;
      const __m256i offset = _mm256_permutevar8x32_epi32(offset_table, direction);
      const int* base = reinterpret_cast<const int*>(row + x);
      // Indices count 32-bit words, two to a record, so doubling lands on a magnitude. Lane 3 with
      // offset 100 reads word 206, the magnitude 103 records after the base. The gathers are
      // masked because the offset of a lane without a direction means nothing.
      const __m256i ahead = _mm256_slli_epi32(_mm256_add_epi32(lanes, offset), 1);
      const __m256i behind = _mm256_slli_epi32(_mm256_sub_epi32(lanes, offset), 1);
      const __m256i zero = _mm256_setzero_si256();
      const __m256i next = _mm256_mask_i32gather_epi32(zero, base, ahead, candidate, 4);
      const __m256i previous = _mm256_mask_i32gather_epi32(zero, base, behind, candidate, 4);
      // Both comparisons are strict, so a pixel equal to either neighbour is dropped.
      const __m256i kept = _mm256_and_si256(
          candidate, _mm256_and_si256(_mm256_cmpgt_epi32(magnitude, next),
                                      _mm256_cmpgt_epi32(magnitude, previous)));
      if (_mm256_testz_si256(kept, kept)) continue;
      const __m256i state = _mm256_blendv_epi8(_mm256_set1_epi32(kEdgeWeak << 8),
                                               _mm256_set1_epi32(kEdgeStrong << 8),
                                               _mm256_cmpgt_epi32(magnitude, high_limit));
      // The state sits in bits 8-15; the direction byte below it and the upper half stay as they
      // were.
      const __m256i with_state =
          _mm256_or_si256(_mm256_andnot_si256(_mm256_set1_epi32(0xff00), words), state);
      __m256i first, second;
      interleave(magnitude, _mm256_blendv_epi8(words, with_state, kept), first, second);
      // Since magnitudes are only read in this pass, the outcome does not depend on the order in
      // which rows are handled.
      _mm256_maskstore_epi32(reinterpret_cast<int*>(row + x), high_words, first);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(row + x + 4), high_words, second);
    }
    twin::suppression_columns(points, width, low, high, y, x, width - 1);
  }
}

}  // namespace veltrix::canny_bodies::avx2
