// The candidate pass of the FAST corner detector: per row, the columns whose
// pixel differs by more than a threshold from a horizontal and a vertical
// compass point of the radius-3 circle.
#pragma once

#include <vector>

#include "base/image/image.h"

namespace base {

// For each row y in [max(first_row, 3), min(last_row, height - 3)) of a
// one-channel image, sets rows[y] to the candidate columns of 3..width - 4
// in increasing order; other inner vectors are not touched. A pixel c is a
// candidate when one of (x +- 3, y) and one of (x, y +- 3) lies outside
// [c - threshold, c + threshold]. Fails a check (base::CheckException)
// unless the image has one channel, 0 <= threshold <= 255 and `rows` holds
// at least one vector per image row.
void fast_detect_rows(std::vector<std::vector<int>>& rows, const Image<unsigned char>& image,
                      int threshold, int first_row, int last_row);

namespace generic {
// The candidates among columns [first_column, end_column) of the row at
// `row` (rows `stride` bytes apart, 3 readable rows and columns around the
// range), one pixel at a time, written to `output` in increasing order;
// returns their number.
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output);
}  // namespace generic

namespace neon {
// generic::fast_detect_row, 16 columns per step with the leftover columns on
// the portable body; same result. Writes up to 3 ints beyond the last
// candidate, so `output` needs room for (end_column - first_column) + 3.
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output);
}  // namespace neon

#if defined(__x86_64__)
namespace avx2 {
// generic::fast_detect_row, 32 columns per step with the leftover columns
// on the portable body; same result, nothing written past the last
// candidate. Only when has_avx2.
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output);
}  // namespace avx2
#endif

namespace twin {
// neon::fast_detect_row with its 16-lane groups and nibble writes in scalar
// code, for builds without Advanced SIMD.
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output);
}  // namespace twin

}  // namespace base
