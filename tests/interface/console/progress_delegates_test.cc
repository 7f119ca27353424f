/*
 * Feeds workload nodes with known figures to the console delegates and compares the text they
 * write, column by column. ConsoleBenchmarkDelegate writes to a stream that the test supplies,
 * while the output of MinistatDelegate is captured from standard output. The last test checks the
 * boxed table on its own. Nodes and delegates are given up through release() instead of delete: a
 * smart pointer does it for the nodes, and each test calls it for its delegates.
 */
#include "interface/console/progress_delegates.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "interface/console/text_table.h"
#include "veltrix/document/workload_node.h"

namespace console {
namespace {

struct NodeRelease {
  void operator()(veltrix::WorkloadNode* node) const { node->release(); }
};
using NodePtr = std::unique_ptr<veltrix::WorkloadNode, NodeRelease>;

NodePtr workload(const std::string& name, int32_t score) {
  NodePtr node(new veltrix::WorkloadNode());
  node->display_name = name;
  node->score = score;
  node->units = 20;
  node->rate = 1234.5;
  node->work = 1000;
  return node;
}

TEST(ConsoleBenchmarkDelegateTest, WorkloadLineColumns) {
  NodePtr node = workload("Sixteen chars ok", 1234);
  std::ostringstream out;
  auto* delegate = new ConsoleBenchmarkDelegate(&out, false);
  delegate->workload_finished(node.get());
  // The node supplies its own rate text, so the test fixes only its place, flush right in 25
  // columns, and not its wording.
  std::string rate = node->rate_text();
  // The 16-character name and 12 spaces fill a column of 28, and the score is set flush right in
  // 7.
  std::string expected = "  Sixteen chars ok" + std::string(12, ' ') + "   1234" +
                         std::string(25 - rate.size(), ' ') + rate + "\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(out.str().size(), 2 + 28 + 7 + 25 + 1u);

  // A name wider than its column is written whole and pushes the rest right.
  std::ostringstream long_out;
  auto* long_delegate = new ConsoleBenchmarkDelegate(&long_out, false);
  NodePtr long_node = workload(std::string(31, 'x'), 7);
  long_delegate->workload_finished(long_node.get());
  EXPECT_EQ(long_out.str().substr(0, 2 + 31 + 7), "  " + std::string(31, 'x') + "      7");
  delegate->release();
  long_delegate->release();
}

TEST(ConsoleBenchmarkDelegateTest, StatisticsAddMeanAndDeviationInMilliseconds) {
  NodePtr node = workload("W", 5);
  // The line shows this value, 123.46 ms, and not the mean of the runtimes below, which would be
  // 123.40.
  node->runtime = 0.1234567;
  // The differences from the mean are -0.0012, 0 and 0.0012, so the variance is 2 * 0.0012² / 2
  // and the deviation 0.0012 s, printed as 1.20.
  node->runtimes = {0.1222, 0.1234, 0.1246};  // sample stddev 0.0012
  std::ostringstream out;
  out << std::scientific;  // the caller's format is restored afterwards
  auto* delegate = new ConsoleBenchmarkDelegate(&out, true);
  delegate->workload_finished(node.get());
  std::string rate = node->rate_text();
  std::string expected = "  W" + std::string(27, ' ') + "      5" + "  123.46 ms" +
                         "  (1.20 stddev)" + std::string(25 - rate.size(), ' ') + rate + "\n";
  EXPECT_EQ(out.str(), expected);
  EXPECT_TRUE(out.flags() & std::ios_base::scientific);
  delegate->release();
}

TEST(ConsoleBenchmarkDelegateTest, SectionsAndNullSummary) {
  std::ostringstream out;
  auto* delegate = new ConsoleBenchmarkDelegate(&out, false);
  delegate->section_started(1, "Single-Core");
  // A null summary must be accepted and write nothing, so only the section heading is in the
  // stream.
  delegate->benchmark_finished(nullptr);
  EXPECT_EQ(out.str(), "\nSingle-Core\n");
  delegate->release();
}

TEST(MinistatDelegateTest, PrintsEveryCountedRuntimeButTheFirst) {
  NodePtr node = workload("W", 1);
  auto* delegate = new MinistatDelegate();
  testing::internal::CaptureStdout();
  // A lone runtime is the first one and is left out, so this call prints nothing.
  node->runtimes = {1.0};
  delegate->workload_finished(node.get());
  // The 1.0 is skipped again; 1000 / 2.0 and 1000 / 4.0 give the two lines expected below.
  node->runtimes = {1.0, 2.0, 4.0};
  delegate->workload_finished(node.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "500\n250\n");
  delegate->release();
}

TEST(TextTableTest, BoxesColumnsToTheirWidestCell) {
  EXPECT_EQ(text_table({}, false), "");
  EXPECT_EQ(text_table({{"Platform ID", "Device ID", "Description"}, {"0", "12", "pocl"}}, false),
            "+-------------+-----------+-------------+\n"
            "| Platform ID | Device ID | Description |\n"
            "+-------------+-----------+-------------+\n"
            "| 0           | 12        | pocl        |\n"
            "+-------------+-----------+-------------+\n");
  // The escape codes for bold take no room on screen and must not count towards the width: the
  // border has three dashes, for one letter and its two spaces.
  EXPECT_EQ(text_table({{"a"}}, true), "+---+\n| \x1b[1ma\x1b[0m |\n+---+\n");
}

}  // namespace
}  // namespace console
