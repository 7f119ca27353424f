// The GELU operator of the CPU back end: x × Φ(x) in the tanh form, read
// from a table of 513 grid points over [0, 3] rather than computed.
#pragma once

#include <array>
#include <cstdint>

namespace ml {
class Node;
}

namespace ml::cpu {

// The process-wide table: entry k (k < 512) is the tanh form of the normal
// distribution function at k × 3/512, entry 512 is 1. Built once on first
// use, safe to reach from several threads at once.
const std::array<float, 513>& gelu_table();

// x × g(x) with g the table entry at ⌊(|x| ÷ 3) × 512⌋ (512 from |x| ≥ 3,
// 0 for NaN), taken as 1 − entry for negative x. No interpolation, so
// x ≥ 3 gives x and x ≤ −3 gives −0.
float gelu(float x);

// The float bodies: out[j] = gelu(in[j]) for j < count.
// The portable body and oracle: any processor.
namespace twin {
void gelu_f32(const float* in, float* out, int32_t count);
}  // namespace twin
#if defined(__x86_64__)
// Eight at a time, the table entries gathered: the same floats. The build's
// own level.
namespace avx2 {
void gelu_f32(const float* in, float* out, int32_t count);
}  // namespace avx2
#endif

// Builds the table; with an int8 input (an ml::GELUNode of one input and
// one output, both with per-tensor quantisation) also the node's
// 256-entry lookup table, entry q + 128 holding the quantised GELU of q. A
// failed check leaves the node's lookup table as it was.
void gelu_prepare(Node* node);

// Float: out[j] = gelu(in[j]) over equal element counts. Int8: the node's
// lookup table (prepared) applied byte by byte. One input, one output of
// the input's type; any other type fails "false". Every check runs before
// anything is written.
void gelu_execute(Node* node);

}  // namespace ml::cpu
