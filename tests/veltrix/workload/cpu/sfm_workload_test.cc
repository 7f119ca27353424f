// Workload 502 on the generator's quarter-scale photographs (its own
// archive; the workload's camera is the full-size one, which changes the
// geometry but not what the workload does with it).
#include "veltrix/workload/cpu/sfm_tbb_workload.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "../../../launcher/temp_directory.h"
#include "../../sfm/sfm_test_set.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Checks the text files the workload writes against the matrices it holds, and that the thread
// count does not change them. A helper runs worker once in an arena of a given size, writes the
// outputs in a temporary directory and returns the four texts. The main test parses the one-thread
// texts row by row, resets the workload, then requires a sixteen-thread run to give the same
// bytes. The archive is loaded once, before the suite's first workload is built.
class SfMWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sfm::test_set::load_archive(); }
  WorkloadOptions options_ = [] {
    WorkloadOptions o;
    o.iterations = 1;
    o.workers = 16;
    return o;
  }();
};

// The files of one iteration in an arena of `threads`.
std::vector<std::string> run_and_write(SfMTBBWorkload& workload, int threads) {
  tbb::task_arena arena(threads);
  arena.execute([&] { workload.worker(); });
  TempDirectory dir;
  const fs::path previous = fs::current_path();
  // The output names are relative, so the whole process moves into the directory and back again.
  fs::current_path(dir.path());
  workload.write_outputs();
  fs::current_path(previous);
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) files.push_back(read_file(dir.path() / ("sfm-tbb-" + std::to_string(i) + ".txt")));
  // Exactly the files 0 to 3 are expected; a fifth would mean an extra result.
  EXPECT_FALSE(fs::exists(dir.path() / "sfm-tbb-4.txt"));
  return files;
}

TEST_F(SfMWorkloadTest, WritesOnePointPerMatchIdenticallyAtAnyThreadCount) {
  SfMTBBWorkload workload(kSectionSingleCore, &options_);
  EXPECT_EQ(workload.id(), 502);
  EXPECT_EQ(workload.unit(), 9);
  // The amount of work is already known before worker runs and, as checked further down, survives
  // reset.
  EXPECT_EQ(workload.work(), 80000u);
  const std::vector<std::string> one = run_and_write(workload, 1);
  ASSERT_EQ(workload.results().size(), 4u);
  const std::regex number("-?[0-9.]+(e[-+][0-9]+)?");
  for (int i = 0; i < 4; ++i) {
    const sfm::Matrix<double>& points = workload.results()[i];
    ASSERT_GT(points.rows(), 6) << i;
    ASSERT_EQ(points.cols(), 3);
    std::istringstream lines(one[i]);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      // Two rows would read "[[a, b, c]," and "[d, e, f]]": the outer brackets sit on the first
      // and last lines only.
      const bool first = count == 0, last = count == points.rows() - 1;
      const std::string open = first ? "[[" : "[";
      const std::string close = last ? "]]" : "],";
      ASSERT_EQ(line.substr(0, open.size()), open) << line;
      ASSERT_EQ(line.substr(line.size() - close.size()), close) << line;
      const std::string body = line.substr(open.size(), line.size() - open.size() - close.size());
      std::istringstream values(body);
      std::string value;
      for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(std::getline(values, value, ',')) << line;
        if (c > 0) {
          ASSERT_EQ(value[0], ' ') << line;
        }
        const std::string digits = c > 0 ? value.substr(1) : value;
        EXPECT_TRUE(std::regex_match(digits, number)) << line;
        std::ostringstream expected;
        // Seventeen significant digits are enough to restore any double, so the text pins the
        // exact value.
        expected.precision(17);
        expected << points(count, c);
        EXPECT_EQ(digits, expected.str());
      }
      ++count;
    }
    // getline yields no extra line for the final newline, so the count equals the rows.
    EXPECT_EQ(count, points.rows());
    EXPECT_EQ(one[i].back(), '\n');
  }

  workload.reset();
  for (const sfm::Matrix<double>& points : workload.results()) {
    EXPECT_EQ(points.rows(), 0);
    EXPECT_EQ(points.data(), nullptr);
  }
  EXPECT_EQ(workload.work(), 80000u);
  SfMTBBWorkload multi(kSectionMultiCore, &options_);
  EXPECT_EQ(run_and_write(multi, 16), one);
}

TEST_F(SfMWorkloadTest, AnEmptyResultIsOneBracketPair) {
  SfMTBBWorkload workload(kSectionSingleCore, &options_);
  TempDirectory dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  // Called without a worker run, so the first result is still empty.
  workload.write_outputs();
  fs::current_path(previous);
  EXPECT_EQ(read_file(dir.path() / "sfm-tbb-0.txt"), "[]\n");
}

TEST_F(SfMWorkloadTest, TheFactoryMakesIt) {
  std::unique_ptr<Workload> workload(
      cpu_workload_factories().at(502)(kSectionSingleCore, &options_));
  EXPECT_EQ(workload->id(), 502);
  EXPECT_EQ(workload->work(), 80000u);
}

}  // namespace
}  // namespace veltrix
