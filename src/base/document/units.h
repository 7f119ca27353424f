// Throughputs as display text: a number scaled by SI prefixes and the word
// of the workload's unit, in the language of the string table.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// `rate` (work per second) in fixed notation, a blank, then a prefix and
// the unit's word with nothing between them:
// - unit 22 (nanoseconds): the time per item, 1e9 / rate, one decimal, and
//   the "unit_nanoseconds" word; no prefix.
// - unit 12 (frames): the rate with one decimal and the "unit_frames_sec"
//   word; no prefix.
// - any other unit: the rate divided by 1000 (1024 for unit 2, bytes) while
//   it is at least that step, at most 8 times, each division adding one
//   prefix step (kilo to yotta); one decimal when the scaled rate is above
//   10, else two; then the prefix and unit_name_key(unit).
// A rate below the step, negative ones included, gets no prefix. The
// prefixes are read from the string table once, on the first call.
std::string format_rate(int32_t unit, float rate);

// The string-table word of a unit (1 FLOPS, 2 bytes per second, 4, 9 to 11,
// 13 to 28); "" for every other identifier, 12 included.
std::string unit_name_key(int32_t unit);

}  // namespace base
