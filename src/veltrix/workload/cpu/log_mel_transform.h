// The direct transform at the leaves of the spectrogram's 400-point
// transform, and its x86 body.
#pragma once

namespace veltrix {

// Sine and cosine of 2πi/400 for i in 0..399, single precision.
const float* log_mel_sin_table();
const float* log_mel_cos_table();

// The direct transform of an odd length n dividing 400: out[2k], out[2k+1]
// = Σ_j in[j] cos, −Σ_j in[j] sin of the table angle k·j·400/n, each sum
// one product and one addition per j in order (no fused steps).
void log_mel_dft(const float* in, int n, float* out);

#if defined(__x86_64__)
// log_mel_dft for n = 25, eight k per vector with each lane's sums in the
// same order: the same floats. Only when base::has_avx2.
void log_mel_dft25_avx2(const float* in, float* out);
#endif

}  // namespace veltrix
