// The one inner loop of the layer smoothing: a symmetric filter of 2 half
// + 1 taps summed over 2 half + 1 source rows,
//
//   out[x] = f[half] rows[half][x]
//            + sum over k = 0 .. half - 1 of f[k] (rows[k][x] + rows[2 half - k][x]),
//
// the pairs added in increasing k, for x in [0, width). A convolution along
// x passes rows[k] = padded + k, one along y the rows of the taps. Every
// body computes each column in exactly this order, with separate multiplies
// and adds, so all give the twin's floats bit for bit.
#pragma once

namespace daisy::filter {

using SymmetricRow = void (*)(const float* f, int half, int width, float* out,
                              const float* const* rows);

// Portable, any processor; the oracle of the others.
namespace twin {
void symmetric_row(const float* f, int half, int width, float* out, const float* const* rows);
}  // namespace twin

#if defined(__aarch64__)
// Advanced SIMD, every aarch64 processor.
namespace neon {
void symmetric_row(const float* f, int half, int width, float* out, const float* const* rows);
}  // namespace neon
#endif

#if defined(__x86_64__)
// AVX2, the build's own level.
namespace avx2 {
void symmetric_row(const float* f, int half, int width, float* out, const float* const* rows);
}  // namespace avx2
// AVX-512 F: only when __builtin_cpu_supports("avx512f").
namespace avx512 {
void symmetric_row(const float* f, int half, int width, float* out, const float* const* rows);
}  // namespace avx512
#endif

struct Body {
  SymmetricRow run;
  const char* name;
};

// The widest body this processor runs: AVX-512 where it has AVX-512 F,
// else AVX2 (the build's level) on x86; Advanced SIMD on aarch64; the twin
// elsewhere.
Body choose();

}  // namespace daisy::filter
