// The 25-point direct transforms under the spectrogram's frame transform:
// the 400 values x[16j + r] as 16 interleaved sequences (r = 0 … 15),
// each one's k-th output (k = 0 … 24) into re[k][r], im[k][r]. Every
// output is the plain sum in increasing j from 0, re = Σ xj·cos and
// im = −Σ xj·sin with the entries at (16·j·k) mod 400 of the 400-entry
// tables, one rounding per product and per sum; all bodies give the same
// bytes for finite inputs.
#pragma once

namespace veltrix::log_mel_direct {

inline constexpr int kLength = 25;
inline constexpr int kResidues = 16;

using Body = void (*)(const float* in, float (*re)[kResidues], float (*im)[kResidues]);

// Entry i of the tables: cos and sin of 2πi/400 in single precision.
float table_cos(int i);
float table_sin(int i);

// Portable, any processor; the oracle of the others.
namespace twin {
void direct_transforms(const float* in, float (*re)[kResidues], float (*im)[kResidues]);
}  // namespace twin

#if defined(__aarch64__)
// Advanced SIMD: every aarch64 processor.
namespace neon {
void direct_transforms(const float* in, float (*re)[kResidues], float (*im)[kResidues]);
}  // namespace neon
#endif

#if defined(__x86_64__)
// AVX2: the build's own level.
namespace avx2 {
void direct_transforms(const float* in, float (*re)[kResidues], float (*im)[kResidues]);
}  // namespace avx2
#endif

struct Choice {
  Body body;
  const char* name;
};
// The body for this processor: Advanced SIMD on aarch64, AVX2 on x86, the
// twin elsewhere.
Choice choose();

}  // namespace veltrix::log_mel_direct
