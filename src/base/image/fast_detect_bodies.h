// The bodies of the FAST candidate pass: the plain portable body
// (generic), and the instruction-set family: the twin (the portable body
// and oracle), Advanced SIMD and AVX2, all with the same candidates.
#pragma once

namespace base {

// The candidates among columns [first_column, end_column) of the row at
// `row` (rows `stride` bytes apart, 3 readable rows and columns around the
// range), written to `output` in increasing order; returns their number.
using FastDetectRow = int (*)(const unsigned char* row, int stride, int threshold,
                              int first_column, int end_column, int* output);

// One instruction set's body and its name.
struct FastDetectBody {
  FastDetectRow fast_detect_row;
  const char* name;
};

// The body for the running processor: Advanced SIMD on aarch64, AVX2 on
// x86_64, the twin elsewhere.
FastDetectBody fast_detect_body();

// The plain portable body, one pixel at a time.
namespace generic {
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output);
}  // namespace generic

// Any processor.
namespace twin {
// neon::fast_detect_row with its 16-lane groups and nibble writes in scalar
// code; the same room past the last candidate.
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output);
}  // namespace twin

#if defined(__aarch64__)
// Any aarch64 processor.
namespace neon {
// generic::fast_detect_row, 16 columns per step with the leftover columns on
// the portable body; same result. Writes up to 3 ints beyond the last
// candidate, so `output` needs room for (end_column - first_column) + 3.
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output);
}  // namespace neon
#endif

#if defined(__x86_64__)
// Any x86_64 processor (the build's own level).
namespace avx2 {
// generic::fast_detect_row, 32 columns per step with the leftover columns
// on the portable body; same result, nothing written past the last
// candidate.
int fast_detect_row(const unsigned char* row, int stride, int threshold, int first_column,
                    int end_column, int* output);
}  // namespace avx2
#endif

}  // namespace base
