/*
 * Chooses the row functions the engine runs, by target architecture at build time and, on x86,
 * also by processor features at run time; callers take a pointer from the returned table and call
 * it once per row.
 */
#include "veltrix/hdr/hdr_bodies.h"

#include "base/cpu_features.h"

namespace veltrix::hdr {

HDRBodies hdr_bodies() {
#if defined(__x86_64__)
  // One missing feature is enough to fall back to AVX2; luminance uses the AVX2 body in both
  // tables.
  if (base::has_avx512f() && base::has_avx512bw())
    return {avx512::threshold_row, avx512::downsample_row, avx512::difference_row,
            avx512::accumulate_row, avx512::exponentials_row, avx2::luminance_row,
            avx512::tone_map_row,  "avx512"};
  return {avx2::threshold_row,    avx2::downsample_row, avx2::difference_row,
          avx2::accumulate_row,   avx2::exponentials_row, avx2::luminance_row,
          avx2::tone_map_row,     "avx2"};
#elif defined(__aarch64__)
  return {neon::threshold_row,    neon::downsample_row, neon::difference_row,
          twin::accumulate_row,   neon::exponentials_row, neon::luminance_row,
          neon::tone_map_row,     "neon"};
#else
  return {twin::threshold_row,    twin::downsample_row, twin::difference_row,
          twin::accumulate_row,   twin::exponentials_row, twin::luminance_row,
          twin::tone_map_row,     "twin"};
#endif
}

}  // namespace veltrix::hdr
