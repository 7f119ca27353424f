// Choice of a two-subset BC7 partition by a cheap error estimate, so that
// only one partition gets the full fit.
#pragma once

#include <cstdint>

namespace codecs {

struct BC7EncodeParams;

// The partition number for mode 7 (colour and alpha, 2-bit indices) or, for
// any other `mode`, mode 1 (colour, 3-bit indices). Examines at most
// min(partition_limit, 64) candidates of kBC7PartitionOrder; a limit below 2
// returns 0 without examining any. Ties keep the candidate examined first;
// an estimate of 0 ends the search.
uint32_t bc7_estimate_partition(const uint8_t pixels[64], const BC7EncodeParams& params, const uint32_t weights[4],
                                uint32_t mode);

}  // namespace codecs
