// The ministat summary: the dot plot, its bar row and the statistics line.
#include "interface/console/ministat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace console {
namespace {

using testing::HasSubstr;

const std::string kHeading =
    "    N           Min           Max        Median           Avg        Stddev\n";

// A newline at the very end adds no empty line, so the count equals the number of newlines in
// complete output.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(MinistatTest, EqualSamplesHaveNoPlot) {
  EXPECT_EQ(ministat_text({1000, 1000, 1000}, 60, 10),
            "[no plot, span is zero width]\n" + kHeading +
                "x   3          1000          1000          1000          1000             0\n");
}

TEST(MinistatTest, OneSampleHasNoPlotAndNoDeviation) {
  const std::vector<std::string> lines = lines_of(ministat_text({5}, 60, 10));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[no plot, span is zero width]");
  // The first 61 characters are the mark and count, 5 wide, and four columns of 14; the deviation
  // follows.
  EXPECT_EQ(lines[2].substr(0, 61),
            "x   1             5             5             5             5");
  // One sample leaves a divisor of n - 1 = 0, so the deviation is not a number. Its printed sign
  // and case can vary, hence the lower-casing and the loose match.
  std::string deviation = lines[2].substr(61);
  std::transform(deviation.begin(), deviation.end(), deviation.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  EXPECT_THAT(deviation, HasSubstr("nan"));
}

TEST(MinistatTest, PlotsSamplesWithTheBarOfMeanMedianAndDeviation) {
  // Mean 2, deviation 1: the plot spans 1..3 over 60 columns, so 1, 2 and 3
  // fall in columns 0, 30 and 59.
  std::string row1(60, ' ');
  row1[0] = row1[30] = row1[59] = 'x';
  // Mean less and plus the deviation are 1 and 3, the outer columns 0 and 59. The A stands at
  // column 30, and 1 + 29 + 1 + 28 + 1 fills the 60 columns.
  std::string bar = "|" + std::string(29, '_') + "A" + std::string(28, '_') + "|";
  const std::string border = "+" + std::string(60, '-') + "+\n";
  std::string expected = border;
  // A height of 10 gives nine rows for samples and one for the bar. Rows 9 to 2 are blank because
  // no column holds more than one sample.
  for (int row = 9; row >= 2; --row) expected += "|" + std::string(60, ' ') + "|\n";
  expected += "|" + row1 + "|\n|" + bar + "|\n" + border + kHeading +
              "x   3             1             3             2             2             1\n";
  // The samples go in unsorted, so the result also shows that their order does not matter.
  EXPECT_EQ(ministat_text({3, 1, 2}, 60, 10), expected);
}

TEST(MinistatTest, TallStacksGrowThePlot) {
  // Eleven equal samples need eleven rows, more than the nine that a height of 10 would give.
  std::vector<int32_t> samples(11, 50);
  samples.push_back(90);
  const std::vector<std::string> lines = lines_of(ministat_text(samples, 60, 10));
  // Borders, 11 plot rows and the bar row, then heading and statistics.
  ASSERT_EQ(lines.size(), 16u);
  const size_t stack = lines[1].find('x');
  ASSERT_NE(stack, std::string::npos);
  for (int row = 1; row <= 11; ++row) {
    EXPECT_EQ(lines[row][stack], 'x') << "row " << row;
    // The single 90 lies on the bottom row, which therefore has two marks where the rows above
    // have one.
    EXPECT_EQ(std::count(lines[row].begin(), lines[row].end(), 'x'), row == 11 ? 2 : 1);
  }
  // The largest sample is in column 59, and the left border shifts it to index 60.
  EXPECT_EQ(lines[11][60], 'x');
}

TEST(MinistatTest, TheMedianIsTheUpperMiddleSample) {
  // Sorted, the samples are 10, 20, 30, 40, and index 4 / 2 = 2 holds 30. The 47 characters
  // compared are the 5 of mark and count plus three columns of 14.
  const std::vector<std::string> lines = lines_of(ministat_text({40, 10, 30, 20}, 60, 10));
  EXPECT_EQ(lines[lines.size() - 1].substr(0, 47),
            "x   4            10            40            30");
}

TEST(MinistatTest, NoSamplesSayNoSamples) {
  EXPECT_EQ(ministat_text({}, 60, 10), "[no samples]\n");
}

TEST(MinistatTest, RefusesAPlotTooSmallToDraw) {
  EXPECT_THROW(ministat_text({1, 2}, 1, 10), std::invalid_argument);
  EXPECT_THROW(ministat_text({1, 2}, 60, 0), std::invalid_argument);
  // Two columns and one row are still accepted, which sets the lower limits for both arguments.
  EXPECT_NO_THROW(ministat_text({1, 2}, 2, 1));
}

TEST(MinistatTest, PrintsToStandardOutput) {
  testing::internal::CaptureStdout();
  print_ministat({1, 2, 3}, 60, 10);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ministat_text({1, 2, 3}, 60, 10));
}

}  // namespace
}  // namespace console
