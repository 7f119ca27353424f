/*
 * Encodes a block by fitting a few modes and packing the one with the smallest error.
 * bc7_encode_block starts with mode 6, then tries mode 1 for opaque blocks, or modes 5 and 7 for
 * blocks with alpha. Each fit goes through bc7_fit_subset, and a later mode replaces the
 * BC7BlockResult only when its error is strictly smaller, so the errors must share the same
 * weights. bc7_pack_block then makes the anchor indices storable and writes the fields in stream
 * order. The fits write into index arrays on the encoder's stack, which are copied into the
 * record.
 */
#include "veltrix/codecs/bc7_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "veltrix/codecs/bc7_partition.h"
#include "veltrix/codecs/bc7_tables.h"

namespace codecs {
namespace {

// Per index of a 2-, 3- or 4-bit palette, with t = weight / 64:
// t², t(1 − t), (1 − t)², t.
struct WeightTerms {
  float terms[16][4];
};

constexpr WeightTerms make_terms(const uint32_t* weights, uint32_t count) {
  WeightTerms out{};
  for (uint32_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(weights[i]) / 64.0f;
    out.terms[i][0] = t * t;
    out.terms[i][1] = t * (1.0f - t);
    out.terms[i][2] = (1.0f - t) * (1.0f - t);
    out.terms[i][3] = t;
  }
  return out;
}

// The tables are built once, on first use, and live until the program ends, so trial parameters
// can keep pointers into them. A width other than 2 or 3 gets the 4-bit table.
const WeightTerms& terms_for(uint32_t bits) {
  static const WeightTerms two = make_terms(kBC7Weights2, 4);
  static const WeightTerms three = make_terms(kBC7Weights3, 8);
  static const WeightTerms four = make_terms(kBC7Weights4, 16);
  return bits == 2 ? two : bits == 3 ? three : four;
}

// One row of the trial table: palette width, endpoint bits, alpha, p-bits.
BC7SubsetParams make_trial(uint32_t index_bits, uint32_t endpoint_bits, bool alpha, bool pbits, bool shared,
                           const uint32_t weights[4], bool perceptual, const RGBA8* texels, uint32_t count) {
  BC7SubsetParams p;
  p.texel_count = count;
  // Only the pointer is kept; the texels must outlive the trial.
  p.texels = texels;
  p.index_count = 1u << index_bits;
  p.index_weights = bc7_weights(index_bits);
  p.weight_terms = terms_for(index_bits).terms;
  p.endpoint_bits = endpoint_bits;
  std::memcpy(p.channel_weights, weights, sizeof p.channel_weights);
  p.with_alpha = alpha;
  p.with_pbits = pbits;
  p.pbit_per_subset = shared;
  p.perceptual_error = perceptual;
  return p;
}

// The texels of both subsets of two-subset partition p, in texel order.
struct Split {
  RGBA8 texels[2][16];
  // Doubles as the write cursor of split(), so it has to start at zero.
  uint32_t count[2] = {};
  uint8_t indices[2][16] = {};
  // One buffer serves both subsets, because their fits run one after the other and keep nothing in
  // it.
  uint8_t scratch[16] = {};
};

// Packs each subset without gaps: if texels 2, 3 and 6 are the first ones of subset 1, they land
// in out.texels[1] at 0, 1 and 2.
void split(const RGBA8 texels[16], uint32_t partition, Split& out) {
  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t s = kBC7Partition2[partition][t];
    out.texels[s][out.count[s]++] = texels[t];
  }
}

// Writes both subsets of `fit` into `record` as a two-subset mode.
void take_split(uint32_t mode, uint32_t partition, const Split& fit, const BC7SubsetResult results[2],
                BC7BlockResult& record) {
  record = BC7BlockResult{};
  record.mode = mode;
  record.partition = partition;
  // Walks the partition in the same order as split(), so the n-th index of a subset returns to the
  // texel it was fitted for.
  uint32_t next[2] = {};
  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t s = kBC7Partition2[partition][t];
    record.indices[t] = fit.indices[s][next[s]++];
  }
  for (uint32_t s = 0; s < 2; ++s) {
    record.low[s] = results[s].low;
    record.high[s] = results[s].high;
    record.pbits[s][0] = results[s].pbits[0];
    // Mode 1's p-bit belongs to the subset and lives in the first entry.
    record.pbits[s][1] = mode == 1 ? 0 : results[s].pbits[1];
  }
}

void take_single(uint32_t mode, const BC7SubsetResult& result, const uint8_t indices[16], BC7BlockResult& record) {
  record = BC7BlockResult{};
  record.mode = mode;
  std::memcpy(record.indices, indices, 16);
  record.low[0] = result.low;
  record.high[0] = result.high;
  record.pbits[0][0] = result.pbits[0];
  record.pbits[0][1] = result.pbits[1];
}

// Mode 5's alpha: 8-bit endpoints and 2-bit indices, the best of a few
// least-squares iterations from the alpha range.
uint64_t fit_mode5_alpha(const RGBA8 texels[16], uint32_t weight, uint32_t search_level, uint8_t& low,
                         uint8_t& high, uint8_t indices[16]) {
  int lo = 255, hi = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    lo = std::min<int>(lo, texels[i].c[3]);
    hi = std::max<int>(hi, texels[i].c[3]);
  }
  // Flat alpha is stored exactly by the 8-bit endpoints, so the error is 0 and no refit is needed.
  if (lo == hi) {
    low = high = static_cast<uint8_t>(lo);
    std::memset(indices, 0, 16);
    return 0;
  }
  const auto& terms = terms_for(2).terms;
  // Counts evaluations, not refits: the last one leaves the loop before solving, so 2 means a
  // single refit.
  const int iterations = search_level > 0 ? 3 : 2;
  uint64_t best = UINT64_MAX;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    // The four values the decoder will produce at weights 0, 21, 43 and 64; for 10 and 200 they
    // are 10, 72, 138 and 200.
    const int palette[4] = {lo, (43 * lo + 21 * hi + 32) >> 6, (21 * lo + 43 * hi + 32) >> 6, hi};
    uint8_t trial[16];
    uint64_t error = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      int chosen = 0;
      int distance = std::abs(palette[0] - texels[i].c[3]);
      for (int k = 1; k < 4; ++k) {
        const int d = std::abs(palette[k] - texels[i].c[3]);
        if (d < distance) {
          distance = d;
          chosen = k;
        }
      }
      trial[i] = static_cast<uint8_t>(chosen);
      error += weight * static_cast<uint32_t>(distance * distance);
    }
    // Rounding the solved endpoints can make a later pass worse, so the best pass is kept, not the
    // last.
    if (error < best) {
      best = error;
      low = static_cast<uint8_t>(lo);
      high = static_cast<uint8_t>(hi);
      std::memcpy(indices, trial, 16);
    }
    if (iteration == iterations - 1) break;

    // Sums for the two normal equations of a ≈ t * h + (1 - t) * l, with the current indices held
    // fixed.
    float sw2 = 0, sv2 = 0, swv = 0, sa = 0, swa = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      const float* t = terms[trial[i]];
      const float a = static_cast<float>(texels[i].c[3]);
      sw2 += t[0];
      swv += t[1];
      sv2 += t[2];
      sa += a;
      swa += t[3] * a;
    }
    const float det = sw2 * sv2 - swv * swv;
    // The determinant is 0 when all texels share one index. Both ends then become 0, which costs
    // at most a wasted pass, as `best` is already saved.
    const float r = det != 0.0f ? 1.0f / det : 0.0f;
    const float h = r * (sv2 * swa - swv * (sa - swa));
    const float l = r * (sw2 * (sa - swa) - swv * swa);
    const int hr = std::clamp(static_cast<int>(std::floor(h + 0.5f)), 0, 255);
    const int lr = std::clamp(static_cast<int>(std::floor(l + 0.5f)), 0, 255);
    const int new_lo = std::min(hr, lr);
    const int new_hi = std::max(hr, lr);
    // The same endpoints would choose the same indices again, so the iteration has converged.
    if (new_lo == lo && new_hi == hi) break;
    lo = new_lo;
    hi = new_hi;
  }
  return best;
}

// Writes fields least significant bit first.
// Fields least significant bit first into the block's 128 bits, kept in two
// words and stored byte by byte (little-endian) by `finish`.
class BitWriter {
 public:
  // `bits` at most 32; only the low `bits` bits of `value` are written.
  void write(uint32_t value, uint32_t bits) {
    if (bits == 0) return;
    const uint64_t v = value & ((uint64_t{1} << bits) - 1);
    if (position_ < 64) {
      low_ |= v << position_;
      // A field can straddle the words: 4 bits at position 62 put two in low_ and two in high_.
      // The condition also keeps the shift below 64, since it fails at position 0. Bits are only
      // ORed in, so each position may be written once.
      if (position_ + bits > 64) high_ |= v >> (64 - position_);
    } else {
      high_ |= v << (position_ - 64);
    }
    position_ += bits;
  }
  void finish(uint8_t block[16]) const {
    for (int i = 0; i < 8; ++i) {
      block[i] = static_cast<uint8_t>(low_ >> (8 * i));
      block[8 + i] = static_cast<uint8_t>(high_ >> (8 * i));
    }
  }

 private:
  uint64_t low_ = 0, high_ = 0;
  uint32_t position_ = 0;
};

}  // namespace

void bc7_effective_weights(const BC7EncodeParams& params, uint32_t weights[4]) {
  const uint32_t* w = params.channel_weights;
  if (!params.perceptual_error) {
    std::memcpy(weights, w, 4 * sizeof(uint32_t));
    return;
  }
  // The squared BT.709 chroma scales (0.5 / (1 − Kr))² and (0.5 / (1 − Kb))².
  weights[0] = static_cast<uint32_t>(static_cast<float>(w[0]) * 4.0f);
  // The products are truncated. The default weights 128, 64, 16 and 32 become 512, 103, 18 and
  // 128; alpha takes the same factor of 4 as the first weight.
  weights[1] = static_cast<uint32_t>(static_cast<float>(w[1]) * 4.0f * 0.40322658f);
  weights[2] = static_cast<uint32_t>(static_cast<float>(w[2]) * 4.0f * 0.29042318f);
  weights[3] = w[3] * 4;
}

bool bc7_encode_block(uint8_t block[16], const uint8_t pixels[64], const BC7EncodeParams& params) {
  uint32_t weights[4];
  bc7_effective_weights(params, weights);
  const bool perceptual = params.perceptual_error;
  RGBA8 texels[16];
  std::memcpy(texels, pixels, sizeof texels);
  bool opaque = true;
  // A single alpha below 255 is enough to leave the opaque path, which fits no alpha at all.
  for (const RGBA8& t : texels) opaque = opaque && t.c[3] == 255;

  BC7BlockResult record;
  uint8_t indices6[16];
  uint8_t scratch6[16];
  BC7SubsetResult r6;
  r6.indices = indices6;
  r6.scratch_indices = scratch6;

  // Fits both subsets of the estimated partition unless subset 0 alone
  // already exceeds `to_beat`; true (with `record` filled) when the sum
  // beats it strictly, so ties keep the earlier mode.
  auto try_split = [&](uint32_t mode, uint64_t to_beat) {
    // Only this one estimated partition is fitted in full, which keeps the two-subset modes
    // affordable.
    const uint32_t partition = bc7_estimate_partition(pixels, params, weights, mode);
    Split fit;
    split(texels, partition, fit);
    BC7SubsetResult results[2];
    for (uint32_t s = 0; s < 2; ++s) {
      results[s].indices = fit.indices[s];
      results[s].scratch_indices = fit.scratch;
    }
    const bool is7 = mode == 7;
    // Mode 7 has 2-bit indices, 5-bit RGBA endpoints and a p-bit per endpoint; mode 1 has 3-bit
    // indices, 6-bit RGB endpoints and one p-bit per subset.
    const BC7SubsetParams p0 =
        make_trial(is7 ? 2 : 3, is7 ? 5 : 6, is7, true, !is7, weights, perceptual, fit.texels[0], fit.count[0]);
    const uint64_t a = bc7_fit_subset(mode, p0, results[0], params);
    if (a > to_beat) return false;
    const BC7SubsetParams p1 =
        make_trial(is7 ? 2 : 3, is7 ? 5 : 6, is7, true, !is7, weights, perceptual, fit.texels[1], fit.count[1]);
    const uint64_t b = bc7_fit_subset(mode, p1, results[1], params);
    if (a + b >= to_beat) return false;
    take_split(mode, partition, fit, results, record);
    return true;
  };

  if (opaque) {
    BC7SubsetParams p6 = make_trial(4, 7, false, true, false, weights, perceptual, texels, 16);
    // Alpha is left out of this fit but still stored by mode 6. With the p-bit fixed at 1, the
    // stored alpha 127 decodes to 127 * 2 + 1 = 255; a p-bit of 0 could reach only 254.
    p6.pbit_one_only = true;
    const uint64_t e6 = bc7_fit_subset(6, p6, r6, params);
    take_single(6, r6, indices6, record);
    // `record` already holds mode 6, so the result of the attempt can be ignored.
    if (e6 != 0 && params.partition_limit != 0) try_split(1, e6);
    bc7_pack_block(block, record);
    return false;
  }

  const BC7SubsetParams p6 = make_trial(4, 7, true, true, false, weights, perceptual, texels, 16);
  const uint64_t e6 = bc7_fit_subset(6, p6, r6, params);
  take_single(6, r6, indices6, record);
  if (e6 == 0) {
    bc7_pack_block(block, record);
    return true;
  }
  uint64_t best = e6;
  if (params.alpha_mode5) {
    uint8_t indices5[16], scratch5[16];
    BC7SubsetResult r5;
    r5.indices = indices5;
    r5.scratch_indices = scratch5;
    // Fits colour only, since mode 5 indexes alpha separately. Adding the two errors gives a
    // figure comparable with mode 6, because alpha is weighted with the same weights[3].
    const BC7SubsetParams p5 = make_trial(2, 7, false, false, false, weights, perceptual, texels, 16);
    const uint64_t ec = bc7_fit_subset(5, p5, r5, params);
    uint8_t alpha_low = 0, alpha_high = 0;
    uint8_t alpha_indices[16];
    const uint64_t ea = fit_mode5_alpha(texels, weights[3], params.search_level, alpha_low, alpha_high, alpha_indices);
    const uint64_t e5 = ec + ea;
    if (e5 < e6) {
      take_single(5, r5, indices5, record);
      // Replaces the alpha left by the colour fit with the 8-bit endpoints that belong to
      // alpha_indices.
      record.low[0].c[3] = alpha_low;
      record.high[0].c[3] = alpha_high;
      record.pbits[0][0] = record.pbits[0][1] = 0;
      std::memcpy(record.alpha_indices, alpha_indices, 16);
    }
    if (e5 == 0) {
      bc7_pack_block(block, record);
      return true;
    }
    best = std::min(e5, e6);
  }
  if (params.alpha_mode7) try_split(7, best);
  bc7_pack_block(block, record);
  return true;
}

void bc7_pack_block(uint8_t block[16], const BC7BlockResult& in) {
  BC7BlockResult r = in;
  const BC7ModeInfo& info = kBC7Modes[r.mode & 7];
  const bool separate_alpha = info.index_bits2 != 0;
  auto subset_of = [&](uint32_t texel) -> uint32_t {
    if (info.subsets == 2) return kBC7Partition2[r.partition][texel];
    if (info.subsets == 3) return kBC7Partition3[r.partition][texel];
    return 0;
  };

  // The anchor index's top bit is not stored, so each subset is turned
  // around where that bit would be set.
  const uint32_t n = 1u << (info.index_bits + r.index_selection);
  for (uint32_t k = 0; k < info.subsets; ++k) {
    const uint32_t anchor = bc7_anchor(info.subsets, r.partition, k);
    if (r.indices[anchor] < n / 2) continue;
    // Exchanging the endpoints and complementing the indices decodes to the same texels because
    // the weights are symmetric. With n = 16, an anchor index of 13 becomes 2. The whole subset
    // must turn together, since it shares its endpoints.
    for (uint32_t t = 0; t < 16; ++t)
      if (subset_of(t) == k) r.indices[t] = static_cast<uint8_t>(n - 1 - r.indices[t]);
    // Alpha with its own indices is turned separately below; swapping it here would reverse it
    // against them.
    const int channels = separate_alpha ? 3 : 4;
    for (int c = 0; c < channels; ++c) std::swap(r.low[k].c[c], r.high[k].c[c]);
    // Mode 1's shared p-bit sits in entry 0, and a swap would replace it with the unused entry.
    if (r.mode != 1) std::swap(r.pbits[k][0], r.pbits[k][1]);
  }
  if (separate_alpha) {
    const uint32_t alpha_n = 1u << (info.index_bits2 - r.index_selection);
    if (r.alpha_indices[0] >= alpha_n / 2) {
      for (uint8_t& index : r.alpha_indices) index = static_cast<uint8_t>(alpha_n - 1 - index);
      std::swap(r.low[0].c[3], r.high[0].c[3]);
    }
  }

  BitWriter writer;
  // The fields of a mode add up to 128 bits; mode 6 takes 7 + 56 + 2 + 63. Widths of 0 write
  // nothing, so one sequence serves each mode.
  writer.write(1u << r.mode, r.mode + 1);
  writer.write(r.partition, info.partition_bits);
  writer.write(r.rotation, info.rotation_bits);
  writer.write(r.index_selection, info.selection_bits);
  for (int c = 0; c < 4; ++c) {
    const uint32_t bits = c < 3 ? info.color_bits : info.alpha_bits;
    for (uint32_t s = 0; s < info.subsets; ++s) {
      writer.write(r.low[s].c[c], bits);
      writer.write(r.high[s].c[c], bits);
    }
  }
  for (uint32_t s = 0; s < info.subsets; ++s) {
    if (info.endpoint_pbits != 0) {
      writer.write(r.pbits[s][0], 1);
      writer.write(r.pbits[s][1], 1);
    }
    if (info.shared_pbits != 0) writer.write(r.pbits[s][0], 1);
  }
  bool anchor[16] = {};
  for (uint32_t k = 0; k < info.subsets; ++k) anchor[bc7_anchor(info.subsets, r.partition, k)] = true;
  // Mode 4 with index selection 1 stores the 2-bit alpha array first.
  const uint8_t* first = r.index_selection != 0 ? r.alpha_indices : r.indices;
  const uint8_t* second = r.index_selection != 0 ? r.indices : r.alpha_indices;
  // The turning above left the anchor's top bit at 0, so dropping it loses nothing.
  for (uint32_t t = 0; t < 16; ++t) writer.write(first[t], info.index_bits - (anchor[t] ? 1 : 0));
  if (separate_alpha)
    for (uint32_t t = 0; t < 16; ++t) writer.write(second[t], info.index_bits2 - (t == 0 ? 1 : 0));
  writer.finish(block);
}

}  // namespace codecs
