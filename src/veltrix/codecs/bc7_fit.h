// Fitting one subset of texels for one BC7 encoding trial: endpoints, p-bits
// and per-texel indices with their weighted error; the single-colour tables
// of modes 1 and 7; and the error metrics shared with partition estimation.
// All floating-point work is single precision.
#pragma once

#include <cstdint>

namespace codecs {

struct BC7EncodeParams;

// One RGBA texel or endpoint, 8 bits per channel.
struct RGBA8 {
  uint8_t c[4];
  bool operator==(const RGBA8&) const = default;
};

// One trial's configuration.
struct BC7SubsetParams {
  uint32_t texel_count = 0;            // 1 to 16
  const RGBA8* texels = nullptr;       // in texel order
  uint32_t index_count = 0;            // palette size: 4, 8 or 16
  const uint32_t* index_weights = nullptr;  // index_count weights, 0 to 64
  const float (*weight_terms)[4] = nullptr; // per index, t = weight / 64: t², t(1 − t), (1 − t)², t
  uint32_t endpoint_bits = 0;          // stored bits per channel, p-bit not counted
  uint32_t channel_weights[4] = {};    // effective error weights R, G, B, A
  bool with_alpha = false;             // alpha takes part in the fit and the error
  bool with_pbits = false;             // the mode has p-bits
  bool pbit_per_subset = false;        // one p-bit shared by both endpoints (mode 1)
  bool perceptual_error = false;       // luma/chroma error metric
  // Only p-bit 1 is tried for each endpoint: the opaque mode-6 trial, whose
  // stored alpha 127 then decodes to 255 rather than 254.
  bool pbit_one_only = false;
};

// The running best of one trial.
struct BC7SubsetResult {
  uint64_t error = UINT64_MAX;         // UINT64_MAX: nothing fitted yet
  RGBA8 low{}, high{};                 // stored precision, p-bit not included
  uint32_t pbits[2] = {};              // of low and of high
  uint8_t* indices = nullptr;          // texel_count bytes; written only on improvement
  uint8_t* scratch_indices = nullptr;  // texel_count bytes of work space
};

// {error, low, high} of one single-colour table entry.
struct BC7SingleColorEntry {
  uint16_t error;
  uint8_t low;
  uint8_t high;
};

// [c][p]: the 6-bit endpoints whose mode-1 colour at index 2 is nearest c.
const BC7SingleColorEntry (&bc7_mode1_single_color())[256][2];
// [c][hp * 2 + lp]: the 5-bit endpoints whose mode-7 colour at index 1 is
// nearest c, lp and hp the p-bits of the low and the high endpoint.
const BC7SingleColorEntry (&bc7_mode7_single_color())[256][4];

// Fills both single-colour tables; idempotent and safe from any thread (the
// tables are also filled on first use).
void bc7_init_encoder_tables();

// The trial's error (also left in result.error) with the best endpoints,
// p-bits and result.indices. Reads least_squares and search_level of `encode`.
uint64_t bc7_fit_subset(uint32_t mode, const BC7SubsetParams& params, BC7SubsetResult& result,
                        const BC7EncodeParams& encode);

// Quantises two colours given in 0..1 to the trial's precision, evaluates
// them unless they equal the stored endpoints, and returns result.error.
uint64_t bc7_quantize_endpoints(uint32_t mode, float low[4], float high[4], const BC7SubsetParams& params,
                                BC7SubsetResult& result);

// Assigns each texel its best palette entry for the given stored endpoints
// and keeps endpoints, p-bits, indices and error when the error is smaller.
void bc7_evaluate_endpoints(const RGBA8& low, const RGBA8& high, const uint32_t pbits[2],
                            const BC7SubsetParams& params, BC7SubsetResult& result);

// Least-squares endpoints for fixed indices, on the 0..255 scale: `first` is
// the endpoint that t weights, `second` the other. The RGB form sets both
// alphas to 255. A channel whose solution leaves the range while all texels
// agree on it gets that common value.
void bc7_least_squares_rgb(uint32_t count, const uint8_t* indices, const float (*weight_terms)[4], float first[4],
                           float second[4], const RGBA8* texels);
void bc7_least_squares_rgba(uint32_t count, const uint8_t* indices, const float (*weight_terms)[4], float first[4],
                            float second[4], const RGBA8* texels);

// Exact single-colour encodings from the tables: mode 1 gives every texel
// index 2 (colour error only), mode 7 index 1 (all four channels). The error
// is measured over the subset's texels, stored without comparison and
// returned.
uint64_t bc7_fit_mode1_single_color(const BC7SubsetParams& params, BC7SubsetResult& result, int r, int g, int b,
                                    uint8_t* indices);
uint64_t bc7_fit_mode7_single_color(const BC7SubsetParams& params, BC7SubsetResult& result, int r, int g, int b,
                                    int a, uint8_t* indices, uint32_t count, const RGBA8* texels);

// Error between texel p and palette colour e with the effective weights:
// plain weighted squared differences, or the luma/chroma form when
// `perceptual`; the alpha term only when `with_alpha`. Inline: the fits and
// the partition estimate call it for every texel and palette entry.
inline uint64_t bc7_texel_error(const uint8_t p[4], const uint32_t e[4], const uint32_t weights[4], bool perceptual,
                                bool with_alpha) {
  uint32_t color;
  if (perceptual) {
    const int32_t ye = 109 * static_cast<int32_t>(e[0]) + 366 * static_cast<int32_t>(e[1]) +
                       37 * static_cast<int32_t>(e[2]);
    const int32_t yp = 109 * p[0] + 366 * p[1] + 37 * p[2];
    const int32_t dl = (ye - yp) >> 8;
    const int32_t dcr = ((static_cast<int32_t>(e[0]) * 512 - ye) - (p[0] * 512 - yp)) >> 8;
    const int32_t dcb = ((static_cast<int32_t>(e[2]) * 512 - ye) - (p[2] * 512 - yp)) >> 8;
    color = weights[0] * static_cast<uint32_t>(dl * dl) + weights[1] * static_cast<uint32_t>(dcr * dcr) +
            weights[2] * static_cast<uint32_t>(dcb * dcb);
  } else {
    const int32_t dr = static_cast<int32_t>(e[0]) - p[0];
    const int32_t dg = static_cast<int32_t>(e[1]) - p[1];
    const int32_t db = static_cast<int32_t>(e[2]) - p[2];
    color = weights[0] * static_cast<uint32_t>(dr * dr) + weights[1] * static_cast<uint32_t>(dg * dg) +
            weights[2] * static_cast<uint32_t>(db * db);
  }
  uint64_t error = color;
  if (with_alpha) {
    const int32_t da = static_cast<int32_t>(e[3]) - p[3];
    error += weights[3] * static_cast<uint32_t>(da * da);
  }
  return error;
}

}  // namespace codecs
