// The twin direct transforms, the oracle of the instruction-set
// bodies, and the choice among them.
#include "veltrix/workload/cpu/log_mel_direct.h"

#include <cstring>

namespace veltrix::log_mel_direct {
namespace twin {
namespace {

// The residues side by side in vector lanes, the table entries in all
// four lanes.
using Vec = float __attribute__((vector_size(16)));
using DirectVec = Vec;
constexpr int kDirectWidth = sizeof(DirectVec) / sizeof(float);
constexpr int kDirect = kLength;

template <typename V = Vec>
inline V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename V>
inline void store(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// The cosines and sines by input j, by k mod 5 (q) and k / 5 (i): the
// entries at (16·j·k) mod 400, which the index walk of the plain transform
// reads.
struct FrameTables {
  Vec direct_cos[kDirect][5][5];
  Vec direct_sin[kDirect][5][5];
  FrameTables() {
    for (int j = 0; j < kDirect; ++j)
      for (int q = 0; q < 5; ++q)
        for (int i = 0; i < 5; ++i) {
          const int index = (16 * j * (q + 5 * i)) % 400;
          const float c = table_cos(index), s = table_sin(index);
          direct_cos[j][q][i] = Vec{c, c, c, c};
          direct_sin[j][q][i] = Vec{s, s, s, s};
        }
  }
};

const FrameTables& frame_tables() {
  static const FrameTables instance;
  return instance;
}

// The 25-point direct transforms of L vectors of residues (from
// in), for the outputs k ≡ Q (mod 5), into out[k][residue]: the real
// parts (Imag false) or the imaginary ones. The sums run in increasing j
// from 0 as the plain transform's: re = 0 + x0·c, then re += xj·c;
// im = 0 − x0·s, then im −= xj·s. Exact shortcuts: the table's first
// entries are cos 0 = 1 and sin 0 = 0, so x0·c = x0 for every k and every
// im starts at +0; at k = 0 every product is xj·1 and im stays +0 (finite
// inputs); for j a multiple of 5 the entry depends on k mod 5 only, so the
// five outputs share one product.
template <int Q, bool Imag, int L>
void direct_block(const float* in, float (*out)[kResidues]) {
  using V = DirectVec;
  constexpr int W = kDirectWidth;
  const FrameTables& d = frame_tables();
  const Vec(*table)[5][5] = Imag ? d.direct_sin : d.direct_cos;
  V acc[5][L];
  const V zero = {};
#pragma GCC unroll 4
  for (int l = 0; l < L; ++l) {
    const V first = Imag ? zero : zero + load<V>(in + W * l);
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) acc[i][l] = first;
  }
  // im at k = 0 stays +0, re at k = 0 adds the inputs.
  auto skip_product = [](int i) { return Q == 0 && i == 0; };
#pragma GCC unroll 5
  for (int j0 = 0; j0 < kDirect; j0 += 5) {
    V x[L];
    if (j0 > 0) {
      const V t = table[j0][Q][0];
#pragma GCC unroll 4
      for (int l = 0; l < L; ++l) {
        x[l] = load<V>(in + kResidues * j0 + W * l);
        const V p = !Imag && Q == 0 ? x[l] : x[l] * t;
#pragma GCC unroll 5
        for (int i = 0; i < 5; ++i) {
          if (Imag && skip_product(i)) continue;
          if (Imag) acc[i][l] -= p;
          else acc[i][l] += p;
        }
      }
    }
#pragma GCC unroll 4
    for (int j = j0 + 1; j < j0 + 5; ++j) {
#pragma GCC unroll 4
      for (int l = 0; l < L; ++l) x[l] = load<V>(in + kResidues * j + W * l);
#pragma GCC unroll 5
      for (int i = 0; i < 5; ++i) {
        if (skip_product(i)) {
          if (!Imag)
#pragma GCC unroll 4
            for (int l = 0; l < L; ++l) acc[i][l] += x[l];
          continue;
        }
        const V t = table[j][Q][i];
#pragma GCC unroll 4
        for (int l = 0; l < L; ++l) {
          if (Imag) acc[i][l] -= x[l] * t;
          else acc[i][l] += x[l] * t;
        }
      }
    }
  }
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i)
#pragma GCC unroll 4
    for (int l = 0; l < L; ++l) store(out[Q + 5 * i] + W * l, acc[i][l]);
}

// Eight residues at a time: ten accumulators and the inputs fit the
// registers.
constexpr int kDirectLanes = 8 / kDirectWidth;

template <int Q>
void direct_blocks(const float* in, float (*re)[kResidues], float (*im)[kResidues]) {
  constexpr int L = kDirectLanes;
  for (int r = 0; r < kResidues; r += kDirectWidth * L) {
    direct_block<Q, false, L>(in + r, reinterpret_cast<float(*)[kResidues]>(&re[0][r]));
    direct_block<Q, true, L>(in + r, reinterpret_cast<float(*)[kResidues]>(&im[0][r]));
  }
}

}  // namespace

void direct_transforms(const float* in, float (*re)[kResidues], float (*im)[kResidues]) {
  direct_blocks<0>(in, re, im);
  direct_blocks<1>(in, re, im);
  direct_blocks<2>(in, re, im);
  direct_blocks<3>(in, re, im);
  direct_blocks<4>(in, re, im);
}

}  // namespace twin

// Advanced SIMD is part of every aarch64 processor, AVX2 of the x86 build
// level: no run-time query.
Choice choose() {
#if defined(__aarch64__)
  return {neon::direct_transforms, "neon"};
#elif defined(__x86_64__)
  return {avx2::direct_transforms, "avx2"};
#else
  return {twin::direct_transforms, "twin"};
#endif
}

}  // namespace veltrix::log_mel_direct
