// A ministat-style summary of one list of integer samples: an ASCII dot
// plot of their distribution with a bar marking the mean (A), the median (M)
// and one standard deviation either side of the mean (|___|), then a heading
// and one line of N, Min, Max, Median, Avg and Stddev.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace console {

// The summary as text. The plot is `width` columns wide and at least
// `height` rows high; it grows when more samples share one column. When
// every value to plot is equal the plot is the line "[no plot, span is zero
// width]". The median is the upper middle sample; the deviation is the
// sample standard deviation, not a number for a single sample. No samples
// give the one line "[no samples]". A width below 2 or a height below 1
// throws std::invalid_argument.
std::string ministat_text(const std::vector<int32_t>& samples, int32_t width, int32_t height);

// Writes ministat_text to standard output.
void print_ministat(const std::vector<int32_t>& samples, int32_t width, int32_t height);

}  // namespace console
