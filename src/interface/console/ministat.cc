/*
 * Summarizes integer samples as a text plot followed by a line of statistics. A sorted copy gives
 * the extremes and the median, one pass over it gives the sums for mean and deviation, and the
 * range of values is then mapped to columns. Dots and the bar below them use the same mapping, so
 * they line up.
 */
#include "interface/console/ministat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace console {

namespace {

// Indexed by the bits of a grid cell; the plot sets only bit 1, which shows as 'x'.
constexpr const char* kSymbols = " x+*%#@O";

// snprintf into a std::string.
template <typename... Args>
void append_format(std::string& out, const char* format, Args... args) {
  char buffer[160];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  // snprintf returns the untruncated length, or a negative value on error; the clamp keeps the
  // append within the 159 characters the buffer can hold.
  out.append(buffer, static_cast<size_t>(std::clamp(length, 0, int(sizeof buffer) - 1)));
}

void append_border(std::string& out, int32_t width) {
  out += '+';
  out.append(static_cast<size_t>(width), '-');
  out += "+\n";
}

}  // namespace

std::string ministat_text(const std::vector<int32_t>& samples, int32_t width, int32_t height) {
  if (width < 2) throw std::invalid_argument("A ministat plot needs at least 2 columns");
  if (height < 1) throw std::invalid_argument("A ministat plot needs at least 1 row");
  if (samples.empty()) return "[no samples]\n";

  std::vector<int32_t> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  const double min = sorted.front();
  const double max = sorted.back();
  const double median = sorted[n / 2];
  double sum = 0.0;
  double squares = 0.0;
  for (const int32_t sample : sorted) {
    const double value = sample;
    sum += value;
    squares = std::fma(value, value, squares);
  }
  const double mean = sum / static_cast<double>(n);
  // For 2, 4, 6: sum 12, squares 56, (56 - 48) / 2 = 4, deviation 2. A single sample divides 0 by
  // 0 and gives NaN, which the isnan tests below keep out of the plot.
  const double stddev =
      std::sqrt((squares - sum * sum / static_cast<double>(n)) / static_cast<double>(n - 1));

  double lo = min;
  double hi = max;
  if (!std::isnan(stddev)) {
    // The bar can reach past the samples: 0, 0, 0, 4 has mean 1 and deviation 2, so lo becomes -1
    // while hi stays 4.
    lo = std::min(lo, mean - stddev);
    hi = std::max(hi, mean + stddev);
  }
  const double span = hi - lo;

  std::string out;
  if (span == 0.0) {
    out += "[no plot, span is zero width]\n";
  } else {
    const double dx = span / (width - 1);
    // Half a step below lo puts lo and hi in the middle of the first and last columns. For 2, 4, 6
    // in 5 columns, dx is 1 and x0 is 1.5, giving columns 0, 2 and 4.
    const double x0 = lo - dx / 2;
    // Every plotted value lies in [lo, hi], which maps to the columns, but
    // rounding may carry the top of the range one column past the edge.
    const auto column = [&](double value) {
      return static_cast<size_t>(std::clamp(static_cast<int64_t>((value - x0) / dx), int64_t{0},
                                            static_cast<int64_t>(width) - 1));
    };

    // The tallest stack: the longest run of sorted samples in one column.
    size_t tallest = 1;
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
      run = i > 0 && column(sorted[i]) == column(sorted[i - 1]) ? run + 1 : 1;
      tallest = std::max(tallest, run);
    }
    size_t rows = static_cast<size_t>(height);
    // One more than the tallest stack, because row 0 is not used: a stack of 5 with height 3 needs
    // 6 rows.
    if (tallest >= rows) rows = tallest + 1;

    // Row 0, at the bottom, stays empty; each stack starts at row 1.
    std::vector<std::vector<uint8_t>> grid(rows, std::vector<uint8_t>(width, 0));
    size_t row = 0;
    for (size_t i = 0; i < n; ++i) {
      row = i > 0 && column(sorted[i]) == column(sorted[i - 1]) ? row + 1 : 1;
      grid[row][column(sorted[i])] |= 1;
    }

    // A zero byte marks a free position. Later marks overwrite earlier ones, so A hides M when
    // they share a column: 2, 4, 6 in 5 columns gives "|_A_|".
    std::string bar(static_cast<size_t>(width), '\0');
    if (!std::isnan(stddev)) {
      const size_t upper = column(mean + stddev);
      const size_t lower = column(mean - stddev);
      bar[upper] = '|';
      bar[lower] = '|';
      for (size_t i = lower + 1; i < upper; ++i)
        if (bar[i] == '\0') bar[i] = '_';
    }
    bar[column(median)] = 'M';
    bar[column(mean)] = 'A';

    append_border(out, width);
    // Rows print top first. Stopping at 1 skips the empty row and keeps the unsigned index from
    // wrapping.
    for (size_t r = rows - 1; r >= 1; --r) {
      out += '|';
      for (const uint8_t cell : grid[r]) {
        if (cell < 8)
          out += kSymbols[cell];
        else
          append_format(out, "[%02x]", cell);
      }
      out += "|\n";
    }
    out += '|';
    for (const char mark : bar) out += mark == '\0' ? ' ' : mark;
    out += "|\n";
    append_border(out, width);
  }

  out += "    N           Min           Max        Median           Avg        Stddev\n";
  append_format(out, "%c %3d %13.8g %13.8g %13.8g %13.8g %13.8g\n", 'x', static_cast<int>(n), min,
                max, median, mean, stddev);
  return out;
}

void print_ministat(const std::vector<int32_t>& samples, int32_t width, int32_t height) {
  const std::string text = ministat_text(samples, width, height);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace console
