/*
 * Fits endpoints and indices to the texels of one subset under a mode's precision. bc7_fit_subset
 * finds the main colour axis, takes the extremes along it as first endpoints, then refines them by
 * least squares and index variants. Each of these trials goes through bc7_quantize_endpoints to
 * bc7_evaluate_endpoints, which overwrites the shared BC7SubsetResult only on a smaller error, so
 * a poor trial does no harm. Solid colours in modes 1 and 7 use tables searched in advance. The
 * caller supplies the index and scratch arrays and at least one texel.
 */
#include "veltrix/codecs/bc7_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "veltrix/codecs/bc7_encoder.h"

namespace codecs {
namespace {

struct SingleColorTables {
  // Indexed by the 8-bit channel value, then by the shared p-bit.
  BC7SingleColorEntry mode1[256][2];
  // Indexed by the 8-bit channel value, then by high p-bit * 2 + low p-bit.
  BC7SingleColorEntry mode7[256][4];
};

// The 8-bit value of a `bits`-bit value, by replicating its top bits.
uint32_t expand_bits(uint32_t value, uint32_t bits) {
  return ((value << (8 - bits)) | (value >> (2 * bits - 8))) & 0xffu;
}

// Must round exactly as the decoder does, or the errors compared here would not be those of the
// decoded block.
uint32_t interpolate(uint32_t e0, uint32_t e1, uint32_t weight) {
  return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
}

// Tries every endpoint pair for each channel value and p-bit choice, about 3.1 million pairs in
// all, and keeps the closest. Interpolation is fixed at one palette position: weight 18 of 64 for
// mode 1 and 21 of 64 for mode 7. The single-colour fits must therefore use exactly those indices.
SingleColorTables build_tables() {
  SingleColorTables t;
  for (int c = 0; c < 256; ++c) {
    for (uint32_t p = 0; p < 2; ++p) {
      // An error is at most 255 * 255 = 65025, so the first pair replaces this start value and the
      // error fits in 16 bits.
      BC7SingleColorEntry best{65535, 0, 0};
      for (uint32_t l = 0; l < 64; ++l)
        for (uint32_t h = 0; h < 64; ++h) {
          // Expands 6 bits plus p-bit to 8 by repeating the top bit: l = 40 with p = 1 gives 81,
          // then 162, then 163.
          uint32_t lo8 = (l << 1 | p) << 1;
          lo8 |= lo8 >> 7;
          uint32_t hi8 = (h << 1 | p) << 1;
          hi8 |= hi8 >> 7;
          const int v = static_cast<int>((46 * lo8 + 18 * hi8 + 32) >> 6);
          const int error = (v - c) * (v - c);
          // The strict comparison keeps the first of equally good pairs, the one with the smallest
          // low value, so the table is deterministic.
          if (error < best.error)
            best = {static_cast<uint16_t>(error), static_cast<uint8_t>(l), static_cast<uint8_t>(h)};
        }
      t.mode1[c][p] = best;
    }
    for (uint32_t hp = 0; hp < 2; ++hp)
      for (uint32_t lp = 0; lp < 2; ++lp) {
        BC7SingleColorEntry best{65535, 0, 0};
        for (uint32_t l = 0; l < 32; ++l)
          for (uint32_t h = 0; h < 32; ++h) {
            // Five bits plus p-bit make six, so here the top two bits are repeated.
            uint32_t lo8 = (l << 1 | lp) << 2;
            lo8 |= lo8 >> 6;
            uint32_t hi8 = (h << 1 | hp) << 2;
            hi8 |= hi8 >> 6;
            const int v = static_cast<int>((43 * lo8 + 21 * hi8 + 32) >> 6);
            const int error = (v - c) * (v - c);
            if (error < best.error)
              best = {static_cast<uint16_t>(error), static_cast<uint8_t>(l), static_cast<uint8_t>(h)};
          }
        // bc7_fit_mode7_single_color takes this index apart again, with the low p-bit in bit 0.
        t.mode7[c][hp * 2 + lp] = best;
      }
  }
  return t;
}

// Built on first use: a block encoded before the codec's initialisation
// still sees complete tables.
const SingleColorTables& tables() {
  // C++ guarantees that a local static is initialised once even when several threads arrive
  // together; the others wait for the finished tables.
  static const SingleColorTables instance = build_tables();
  return instance;
}

uint32_t channels_in_play(const BC7SubsetParams& params) { return params.with_alpha ? 4 : 3; }

float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

float dot4(const float a[4], const float b[4]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Scales v to unit length; a zero vector stays zero.
void normalize4(float v[4]) {
  const float length = std::sqrt(dot4(v, v));
  if (length > 0.0f)
    for (int c = 0; c < 4; ++c) v[c] /= length;
}

// Least squares over the trial's current indices (RGBA or RGB), both
// outputs scaled to 0..1, then quantised.
uint64_t refit(uint32_t mode, const uint8_t* indices, const BC7SubsetParams& params, BC7SubsetResult& result) {
  float first[4] = {};
  float second[4] = {};
  if (params.with_alpha)
    bc7_least_squares_rgba(params.texel_count, indices, params.weight_terms, first, second, params.texels);
  else
    bc7_least_squares_rgb(params.texel_count, indices, params.weight_terms, first, second, params.texels);
  for (int c = 0; c < 4; ++c) {
    first[c] *= 1.0f / 255.0f;
    second[c] *= 1.0f / 255.0f;
  }
  // `first` belongs to the last index, so the axis can come back reversed against `indices`. That
  // is harmless because the evaluation chooses all indices afresh for the new endpoints.
  return bc7_quantize_endpoints(mode, first, second, params, result);
}

// Solves, per channel, the two normal equations of value ≈ t * first + (1 - t) * second for fixed
// indices. The left-hand sums depend only on the indices, so they are shared by the channels.
// `terms` must belong to the palette width the indices were chosen for.
void least_squares(uint32_t count, const uint8_t* indices, const float (*terms)[4], float first[4],
                   float second[4], const RGBA8* texels, uint32_t channels) {
  float sw2 = 0.0f, sv2 = 0.0f, swv = 0.0f;
  float sc[4] = {}, swc[4] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const float* t = terms[indices[i]];
    sw2 += t[0];
    swv += t[1];
    sv2 += t[2];
    for (uint32_t c = 0; c < channels; ++c) {
      const float value = static_cast<float>(texels[i].c[c]);
      sc[c] += value;
      swc[c] += t[3] * value;
    }
  }
  const float det = sw2 * sv2 - swv * swv;
  // If all texels share one index the system has no unique solution, and both ends become 0
  // instead of dividing by zero. The earlier result survives, as such a trial is kept only when it
  // is better.
  const float r = det != 0.0f ? 1.0f / det : 0.0f;
  for (uint32_t c = 0; c < channels; ++c) {
    first[c] = r * (sv2 * swc[c] - swv * (sc[c] - swc[c]));
    second[c] = r * (sw2 * (sc[c] - swc[c]) - swv * swc[c]);
    if (first[c] < 0.0f || second[c] > 255.0f) {
      bool same = true;
      // A channel that is constant over the subset needs no solution: its own value fits at any
      // index, so it replaces results that left the range.
      for (uint32_t i = 1; i < count && same; ++i) same = texels[i].c[c] == texels[0].c[c];
      if (same) first[c] = second[c] = static_cast<float>(texels[0].c[c]);
    }
  }
}

// The refinement passes of search levels 1 and above: index variants, each
// refitted by least squares and quantised. Returns true when an error of 0
// was reached.
bool refine(uint32_t mode, const BC7SubsetParams& params, BC7SubsetResult& result, const BC7EncodeParams& encode) {
  const uint32_t count = params.texel_count;
  const uint32_t n = params.index_count;
  uint8_t base[16];
  // Each refit may overwrite result.indices, so the variants are derived from a copy taken before
  // the first one.
  std::memcpy(base, result.indices, count);
  const uint8_t mn = *std::min_element(base, base + count);
  const uint8_t mx = *std::max_element(base, base + count);
  uint8_t trial[16];

  // Variant 0 raises the lowest indices, variant 1 lowers the highest, variant 2 does both.
  // Indices running from 0 to 15 become 1 to 14 in variant 2, which makes least squares place the
  // endpoints further out than the extreme texels. The index limits are checked so that no index
  // leaves the palette.
  for (int variant = 0; variant < 3; ++variant) {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t index = base[i];
      const bool raise = index == mn && index < n - 1;
      const bool lower = index == mx && index > 0;
      if (variant == 0 && raise) index++;
      if (variant == 1 && lower) index--;
      if (variant == 2) {
        if (raise)
          index++;
        else if (lower)
          index--;
      }
      trial[i] = index;
    }
    if (refit(mode, trial, params, result) == 0) return true;
  }

  // The wider search runs only while the error exceeds 3.5 per texel, for example 56 for 16
  // texels, since a good fit has little left to gain.
  if (encode.search_level >= 2 && result.error > ((uint64_t{count} * 56) >> 4)) {
    // Levels 2 and 3 move each end by one step, giving 8 remappings; level 4 reaches two steps and
    // level 5 three.
    const int q = encode.search_level >= 4 ? static_cast<int>(encode.search_level) - 2 : 1;
    const int last = static_cast<int>(n) - 1;
    for (int ly = -q; ly <= 1; ++ly)
      for (int hy = last - 1; hy <= last + q; ++hy) {
        if (ly == 0 && hy == last) continue;
        for (uint32_t i = 0; i < count; ++i) {
          // Maps the range ly..hy linearly onto 0..last, then rounds and clamps. With last = 15,
          // ly = -1 and hy = 15, index 0 becomes 1, 7 becomes 8 and 15 stays. The palette has at
          // least 4 entries, so hy - ly is at least 1.
          const float scaled = static_cast<float>(base[i] - ly) * static_cast<float>(last) /
                               static_cast<float>(hy - ly);
          const int index = static_cast<int>(std::floor(scaled + 0.5f));
          trial[i] = static_cast<uint8_t>(std::clamp(index, 0, last));
        }
        if (refit(mode, trial, params, result) == 0) return true;
      }
  }
  return false;
}

// The plain-error index choice of bc7_evaluate_endpoints: each texel's
// projection on the endpoint axis picks an index s, and the better of s and
// s - 1 wins. Alpha is a template argument because this runs for every texel
// of every endpoint trial.
template <bool with_alpha>
uint64_t choose_along_axis(const BC7SubsetParams& params, const uint32_t lo[4], const int32_t d[4], float scale,
                           const uint32_t (*palette)[4], uint8_t* indices) {
  constexpr uint32_t channels = with_alpha ? 4 : 3;
  const int32_t last = static_cast<int32_t>(params.index_count) - 1;
  uint64_t total = 0;
  for (uint32_t t = 0; t < params.texel_count; ++t) {
    const uint8_t* p = params.texels[t].c;
    int32_t dot = 0;
    for (uint32_t c = 0; c < channels; ++c) dot += (static_cast<int32_t>(p[c]) - static_cast<int32_t>(lo[c])) * d[c];
    // Position along the axis, 0 to 1, times the palette size, rounded. Halfway with 16 entries
    // gives s = 8, so indices 7 and 8 are compared. The lower limit of 1 keeps s - 1 valid, and
    // texels beyond either end fall on the outermost pair.
    const int32_t s = std::clamp(static_cast<int32_t>(std::fma(static_cast<float>(dot), scale, 0.5f)), 1, last);
    const uint64_t error_s = bc7_texel_error(p, palette[s], params.channel_weights, false, with_alpha);
    const uint64_t error_below = bc7_texel_error(p, palette[s - 1], params.channel_weights, false, with_alpha);
    // A tie keeps s, so identical endpoints put all texels on index 1.
    const bool below = error_below < error_s;
    indices[t] = static_cast<uint8_t>(below ? s - 1 : s);
    total += below ? error_below : error_s;
  }
  return total;
}

}  // namespace

const BC7SingleColorEntry (&bc7_mode1_single_color())[256][2] { return tables().mode1; }

const BC7SingleColorEntry (&bc7_mode7_single_color())[256][4] { return tables().mode7; }

// Forces the table search now, so that the first block does not have to pay for it.
void bc7_init_encoder_tables() { tables(); }

void bc7_least_squares_rgb(uint32_t count, const uint8_t* indices, const float (*weight_terms)[4], float first[4],
                           float second[4], const RGBA8* texels) {
  least_squares(count, indices, weight_terms, first, second, texels, 3);
  // Becomes 1.0 after refit() scales it, so the unfitted alpha quantises to the top stored value,
  // as an opaque mode 6 block needs.
  first[3] = second[3] = 255.0f;
}

void bc7_least_squares_rgba(uint32_t count, const uint8_t* indices, const float (*weight_terms)[4], float first[4],
                            float second[4], const RGBA8* texels) {
  least_squares(count, indices, weight_terms, first, second, texels, 4);
}

// Decodes the endpoints as a decoder would, picks an index per texel from the resulting palette
// and sums the weighted error. Candidate indices go to scratch_indices, so the best fit so far
// stays intact until the total is known.
void bc7_evaluate_endpoints(const RGBA8& low, const RGBA8& high, const uint32_t pbits[2],
                            const BC7SubsetParams& params, BC7SubsetResult& result) {
  const uint32_t channels = channels_in_play(params);
  const uint32_t n = params.index_count;
  uint32_t lo[4], hi[4];
  for (int c = 0; c < 4; ++c) {
    if (params.with_pbits) {
      // A shared p-bit is passed in entry 0, and entry 1 is then ignored for the high end.
      const uint32_t high_pbit = params.pbit_per_subset ? pbits[0] : pbits[1];
      lo[c] = expand_bits(static_cast<uint32_t>(low.c[c]) << 1 | pbits[0], params.endpoint_bits + 1);
      hi[c] = expand_bits(static_cast<uint32_t>(high.c[c]) << 1 | high_pbit, params.endpoint_bits + 1);
    } else {
      lo[c] = expand_bits(low.c[c], params.endpoint_bits);
      hi[c] = expand_bits(high.c[c], params.endpoint_bits);
    }
  }
  uint32_t palette[16][4] = {};
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      palette[i][c] = i == 0 ? lo[c] : i == n - 1 ? hi[c] : interpolate(lo[c], hi[c], params.index_weights[i]);

  int32_t d[4] = {};
  int32_t d2 = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    d[c] = static_cast<int32_t>(hi[c]) - static_cast<int32_t>(lo[c]);
    d2 += d[c] * d[c];
  }
  // Equal endpoints make d2 zero; the small addend keeps the scale finite, since infinity times a
  // zero projection would not be a number.
  const float scale = static_cast<float>(n) / (static_cast<float>(d2) + 1.25e-6f);

  uint64_t total = 0;
  // The projection is measured along the plain RGB axis, so with the luma/chroma error it is not
  // used as a shortcut and each palette entry is compared.
  if (params.perceptual_error) {
    for (uint32_t t = 0; t < params.texel_count; ++t) {
      const uint8_t* p = params.texels[t].c;
      uint32_t chosen = 0;
      uint64_t chosen_error = UINT64_MAX;
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t error = bc7_texel_error(p, palette[i], params.channel_weights, true, params.with_alpha);
        if (error < chosen_error) {
          chosen_error = error;
          chosen = i;
        }
      }
      result.scratch_indices[t] = static_cast<uint8_t>(chosen);
      total += chosen_error;
    }
  } else if (params.with_alpha) {
    total = choose_along_axis<true>(params, lo, d, scale, palette, result.scratch_indices);
  } else {
    total = choose_along_axis<false>(params, lo, d, scale, palette, result.scratch_indices);
  }
  // Strictly smaller only, so an equal trial changes nothing. Endpoints, p-bits, indices and error
  // are replaced together because the packer needs a matching set.
  if (total < result.error) {
    result.error = total;
    result.low = low;
    result.high = high;
    result.pbits[0] = pbits[0];
    result.pbits[1] = pbits[1];
    std::memcpy(result.indices, result.scratch_indices, params.texel_count);
  }
}

uint64_t bc7_quantize_endpoints(uint32_t mode, float low[4], float high[4], const BC7SubsetParams& params,
                                BC7SubsetResult& result) {
  // Works in the caller's arrays, so `low` and `high` are changed on return.
  for (int c = 0; c < 4; ++c) {
    low[c] = clamp01(low[c]);
    high[c] = clamp01(high[c]);
  }
  const uint32_t bits = params.endpoint_bits;
  const uint32_t channels = channels_in_play(params);
  RGBA8 lo{}, hi{};
  uint32_t pbits[2] = {result.pbits[0], result.pbits[1]};

  if (params.with_pbits) {
    const int s = (1 << (bits + 1)) - 1;
    // q: the (bits + 1)-bit value ending in p nearest to x.
    auto quantize = [&](float x, int p) {
      // With 6 endpoint bits s is 127. For x = 0.5, p = 1 gives t = 31 and q = 63, while p = 0
      // gives t = 32 and q = 64. The upper cap matters at x = 1 with p = 0, where t = 64 would
      // give 128 instead of 126.
      const int t = static_cast<int>((x * static_cast<float>(s) - static_cast<float>(p)) * 0.5f + 0.5f);
      return t < 0 ? p : std::min(2 * t | p, s - 1 + p);
    };
    if (params.pbit_per_subset) {
      // Both ends must live with the same p-bit, so their errors are summed before the two choices
      // are compared.
      float best = 1e9f;
      for (int p = 0; p < 2; ++p) {
        int ql[4], qh[4];
        float error = 0.0f;
        for (uint32_t c = 0; c < 4; ++c) {
          ql[c] = quantize(low[c], p);
          qh[c] = quantize(high[c], p);
          // Alpha is still quantised when it is not fitted, so the stored field is defined, but it
          // has no say in the p-bit.
          if (c >= channels) continue;
          const float el = static_cast<float>(expand_bits(ql[c], bits + 1)) / 255.0f - low[c];
          const float eh = static_cast<float>(expand_bits(qh[c], bits + 1)) / 255.0f - high[c];
          error += el * el + eh * eh;
        }
        if (error < best) {
          best = error;
          pbits[0] = pbits[1] = static_cast<uint32_t>(p);
          for (int c = 0; c < 4; ++c) {
            lo.c[c] = static_cast<uint8_t>(ql[c] >> 1);
            hi.c[c] = static_cast<uint8_t>(qh[c] >> 1);
          }
        }
      }
      if (mode == 1)
        for (int c = 0; c < 3; ++c)
          if (lo.c[c] == hi.c[c] && low[c] != high[c]) {
            if (lo.c[c] > 31)
              lo.c[c]--;
            else
              hi.c[c]++;
          }
    } else {
      // Here each end chooses its own p-bit independently. Starting at 1 leaves only that choice,
      // which keeps alpha at 255 for opaque mode 6 blocks.
      const int first_p = params.pbit_one_only ? 1 : 0;
      for (int end = 0; end < 2; ++end) {
        const float* x = end == 0 ? low : high;
        RGBA8& out = end == 0 ? lo : hi;
        float best = 1e9f;
        for (int p = first_p; p < 2; ++p) {
          int q[4];
          float error = 0.0f;
          for (uint32_t c = 0; c < 4; ++c) {
            q[c] = quantize(x[c], p);
            if (c >= channels) continue;
            const float diff = static_cast<float>(expand_bits(q[c], bits + 1)) - 255.0f * x[c];
            error += diff * diff;
          }
          if (error < best) {
            best = error;
            pbits[end] = static_cast<uint32_t>(p);
            for (int c = 0; c < 4; ++c) out.c[c] = static_cast<uint8_t>(q[c] >> 1);
          }
        }
      }
    }
  } else {
    // Without p-bits the value is simply rounded to the nearest step; at 7 bits, 0.5 becomes 64 of
    // 127.
    const float top = static_cast<float>((1 << bits) - 1);
    for (int c = 0; c < 4; ++c) {
      lo.c[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(low[c] * top + 0.5f), 0, 255));
      hi.c[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(high[c] * top + 0.5f), 0, 255));
    }
  }

  // Different float endpoints often quantise to the best pair already held, so its evaluation is
  // skipped. An error of UINT64_MAX means there is no earlier pair to compare with.
  if (result.error != UINT64_MAX && lo == result.low && hi == result.high &&
      (!params.with_pbits || (pbits[0] == result.pbits[0] && pbits[1] == result.pbits[1])))
    return result.error;
  bc7_evaluate_endpoints(lo, hi, pbits, params, result);
  return result.error;
}

// Looks up the endpoints for one colour instead of fitting them. It overwrites `result` even when
// that held something better, so a caller with an earlier fit must pass a copy. The indices go to
// `indices`, not to result.indices.
uint64_t bc7_fit_mode1_single_color(const BC7SubsetParams& params, BC7SubsetResult& result, int r, int g, int b,
                                    uint8_t* indices) {
  const auto& table = tables().mode1;
  const int color[3] = {r, g, b};
  uint32_t e[2] = {};
  for (uint32_t p = 0; p < 2; ++p)
    for (int c = 0; c < 3; ++c) e[p] += table[color[c]][p].error;
  // The p-bit is shared by all channels, so the table errors are summed per p-bit; p-bit 0 wins
  // ties.
  const uint32_t p = e[0] != 0 && e[1] < e[0] ? 1 : 0;
  result.pbits[0] = p;
  result.pbits[1] = 0;
  uint32_t target[4] = {};
  for (int c = 0; c < 3; ++c) {
    const BC7SingleColorEntry& entry = table[color[c]][p];
    result.low.c[c] = entry.low;
    result.high.c[c] = entry.high;
    const uint32_t lo8 = expand_bits(static_cast<uint32_t>(entry.low) << 1 | p, 7);
    const uint32_t hi8 = expand_bits(static_cast<uint32_t>(entry.high) << 1 | p, 7);
    target[c] = (46 * lo8 + 18 * hi8 + 32) >> 6;
  }
  result.low.c[3] = result.high.c[3] = 0;
  uint64_t error = 0;
  for (uint32_t t = 0; t < params.texel_count; ++t) {
    // Index 2 of the 3-bit palette has the weight 18 the table was searched with; another index
    // would decode to a different colour.
    indices[t] = 2;
    // Measured against the real texels with the channel weights, so the error is comparable with
    // the other fits even when the texels are not all equal.
    error += bc7_texel_error(params.texels[t].c, target, params.channel_weights, params.perceptual_error, false);
  }
  result.error = error;
  return error;
}

// The mode 7 counterpart: four combinations of low and high p-bit, alpha included, and index 1 of
// the 2-bit palette. It also overwrites `result` unconditionally.
uint64_t bc7_fit_mode7_single_color(const BC7SubsetParams& params, BC7SubsetResult& result, int r, int g, int b,
                                    int a, uint8_t* indices, uint32_t count, const RGBA8* texels) {
  const auto& table = tables().mode7;
  const int color[4] = {r, g, b, a};
  uint32_t k = 0;
  uint32_t best = UINT32_MAX;
  for (uint32_t entry = 0; entry < 4; ++entry) {
    uint32_t e = 0;
    for (int c = 0; c < 4; ++c) e += table[color[c]][entry].error;
    if (e < best) {
      best = e;
      k = entry;
    }
  }
  const uint32_t lp = k & 1;
  const uint32_t hp = k >> 1;
  result.pbits[0] = lp;
  result.pbits[1] = hp;
  uint32_t target[4];
  for (int c = 0; c < 4; ++c) {
    const BC7SingleColorEntry& entry = table[color[c]][k];
    result.low.c[c] = entry.low;
    result.high.c[c] = entry.high;
    const uint32_t lo8 = expand_bits(static_cast<uint32_t>(entry.low) << 1 | lp, 6);
    const uint32_t hi8 = expand_bits(static_cast<uint32_t>(entry.high) << 1 | hp, 6);
    target[c] = (43 * lo8 + 21 * hi8 + 32) >> 6;
  }
  uint64_t error = 0;
  for (uint32_t t = 0; t < count; ++t) {
    indices[t] = 1;
    error += bc7_texel_error(texels[t].c, target, params.channel_weights, params.perceptual_error, true);
  }
  result.error = error;
  return error;
}

uint64_t bc7_fit_subset(uint32_t mode, const BC7SubsetParams& params, BC7SubsetResult& result,
                        const BC7EncodeParams& encode) {
  // Clears the error of any earlier use, so the first trial is accepted.
  result.error = UINT64_MAX;
  const uint32_t count = params.texel_count;
  const RGBA8* texels = params.texels;

  // A solid subset goes straight to the tables, since one interpolated entry can hit colours that
  // the coarse endpoints cannot store. A subset of one texel counts as solid.
  if (mode == 1 || mode == 7) {
    bool same = true;
    for (uint32_t i = 1; i < count && same; ++i)
      for (int c = 0; c < (mode == 7 ? 4 : 3); ++c) same = same && texels[i].c[c] == texels[0].c[c];
    if (same) {
      const RGBA8& t = texels[0];
      if (mode == 1) return bc7_fit_mode1_single_color(params, result, t.c[0], t.c[1], t.c[2], result.indices);
      return bc7_fit_mode7_single_color(params, result, t.c[0], t.c[1], t.c[2], t.c[3], result.indices, count,
                                        texels);
    }
  }

  float sum[4] = {};
  for (uint32_t i = 0; i < count; ++i)
    for (int c = 0; c < 4; ++c) sum[c] += static_cast<float>(texels[i].c[c]);
  float mean[4], m[4];
  const float inverse_count = 1.0f / static_cast<float>(count);
  const float inverse_scaled = 1.0f / static_cast<float>(count * 255);
  // The mean is kept in two scales: `mean` in 0..255 for texel differences and `m` in 0..1 for
  // placing the endpoints.
  for (int c = 0; c < 4; ++c) {
    mean[c] = sum[c] * inverse_count;
    m[c] = clamp01(sum[c] * inverse_scaled);
  }

  float axis[4] = {};
  if (params.with_alpha) {
    for (uint32_t i = 0; i < count; ++i) {
      float q[4], d[4];
      for (int c = 0; c < 4; ++c) q[c] = static_cast<float>(texels[i].c[c]) - mean[c];
      // Each offset from the mean is projected on the direction gathered so far, the first on
      // itself. An offset pointing the other way gets a negative weight, which flips it, so
      // opposite texels reinforce the axis and do not cancel.
      std::memcpy(d, i == 0 ? q : axis, sizeof d);
      normalize4(d);
      const float weight = dot4(q, d);
      for (int c = 0; c < 4; ++c) axis[c] += q[c] * weight;
    }
    normalize4(axis);
  } else {
    // RGB takes the covariance matrix instead; six sums suffice because it is symmetric.
    float rr = 0, rg = 0, rb = 0, gg = 0, gb = 0, bb = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const float r = static_cast<float>(texels[i].c[0]) - mean[0];
      const float g = static_cast<float>(texels[i].c[1]) - mean[1];
      const float b = static_cast<float>(texels[i].c[2]) - mean[2];
      rr += r * r;
      rg += r * g;
      rb += r * b;
      gg += g * g;
      gb += g * b;
      bb += b * b;
    }
    float v[3] = {0.9f, 1.0f, 0.7f};
    // Three rounds of power iteration turn v towards the direction of greatest spread. Dividing by
    // the largest component keeps the numbers from growing from round to round; a zero matrix
    // leaves v at zero.
    for (int iteration = 0; iteration < 3; ++iteration) {
      const float x = rr * v[0] + rg * v[1] + rb * v[2];
      const float y = rg * v[0] + gg * v[1] + gb * v[2];
      const float z = rb * v[0] + gb * v[1] + bb * v[2];
      v[0] = x;
      v[1] = y;
      v[2] = z;
      const float largest = std::max(std::fabs(x), std::max(std::fabs(y), std::fabs(z)));
      if (largest > 1e-10f)
        for (float& component : v) component /= largest;
    }
    if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] >= 1e-10f) {
      axis[0] = v[0];
      axis[1] = v[1];
      axis[2] = v[2];
      normalize4(axis);
    }
  }
  // A usable axis has length 1 by now, so a smaller square means there was no spread. Grey, or the
  // luma weights for the perceptual error, then serves as a fixed direction.
  if (dot4(axis, axis) < 0.5f) {
    const float a = params.with_alpha ? (params.perceptual_error ? 0.715f : 1.0f) : 0.0f;
    if (params.perceptual_error) {
      axis[0] = 0.213f, axis[1] = 0.715f, axis[2] = 0.072f;
    } else {
      axis[0] = axis[1] = axis[2] = 1.0f;
    }
    axis[3] = a;
    normalize4(axis);
  }

  // The range of the projections gives how far the two endpoints lie from the mean; l is normally
  // negative and h positive.
  float l = 0.0f, h = 0.0f;
  for (uint32_t i = 0; i < count; ++i) {
    float q[4];
    for (int c = 0; c < 4; ++c) q[c] = static_cast<float>(texels[i].c[c]) - mean[c];
    const float projection = dot4(q, axis);
    if (i == 0 || projection < l) l = projection;
    if (i == 0 || projection > h) h = projection;
  }
  l *= 1.0f / 255.0f;
  h *= 1.0f / 255.0f;
  float c0[4], c1[4];
  for (int c = 0; c < 4; ++c) {
    c0[c] = clamp01(m[c] + axis[c] * l);
    c1[c] = clamp01(m[c] + axis[c] * h);
  }
  // The axis has no fixed sign, so the ends are ordered by their channel sum, the darker one
  // first.
  if (c0[0] + c0[1] + c0[2] + c0[3] > c1[0] + c1[1] + c1[2] + c1[3]) std::swap(c0, c1);

  // The steps run from cheap to costly, each starting from the best result so far, and an error of
  // 0 ends the search at once.
  if (bc7_quantize_endpoints(mode, c0, c1, params, result) == 0) return 0;
  if (encode.least_squares && refit(mode, result.indices, params, result) == 0) return 0;
  if (encode.search_level > 0 && refine(mode, params, result, encode)) return 0;

  // A nearly solid subset may still be served best by the rounded average colour at one
  // interpolated entry, so the tables get a final try.
  if (mode == 1 || mode == 7) {
    int rounded[4];
    for (int c = 0; c < 4; ++c) rounded[c] = static_cast<int>(m[c] * 255.0f + 0.5f);
    // The copy protects the current fit from being overwritten. The trial indices go to the
    // scratch array for the same reason, and replace result.indices only if the error is smaller.
    BC7SubsetResult single = result;
    if (mode == 1)
      bc7_fit_mode1_single_color(params, single, rounded[0], rounded[1], rounded[2], result.scratch_indices);
    else
      bc7_fit_mode7_single_color(params, single, rounded[0], rounded[1], rounded[2], rounded[3],
                                 result.scratch_indices, count, texels);
    if (single.error < result.error) {
      result.error = single.error;
      result.low = single.low;
      result.high = single.high;
      result.pbits[0] = single.pbits[0];
      result.pbits[1] = single.pbits[1];
      std::memcpy(result.indices, result.scratch_indices, count);
    }
  }
  return result.error;
}

}  // namespace codecs
