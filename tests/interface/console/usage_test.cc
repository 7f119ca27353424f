// The usage text: every key's text in its fixed order, the program name,
// the GPU options only where a compute API is available, and the exit.
#include "interface/console/usage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console_test_support.h"
#include "interface/console/program_name.h"

namespace console {
namespace {

using test::FakeGpu;
using testing::HasSubstr;
using testing::Not;

std::string usage() {
  std::ostringstream out;
  write_usage(out);
  return out.str();
}

// Positions of the texts in `text`, in the order given; npos where missing.
std::vector<size_t> positions(const std::string& text, const std::vector<std::string>& parts) {
  std::vector<size_t> found;
  for (const std::string& part : parts) found.push_back(text.find(part));
  return found;
}

TEST(UsageTest, ShowsEveryTextInOrderWithTheProgramName) {
  set_program_name("/opt/veltrix/launcher");
  FakeGpu none(false);
  const std::string text = usage();
  // A key without an English text would show as the key itself.
  EXPECT_THAT(text, Not(HasSubstr("console_usage")));
  const std::vector<size_t> at = positions(
      text, {"Veltrix: a processor", "Usage: /opt/veltrix/launcher [options]\n", "Options:",
             "--help", "--load FILE", "--save FILE", "--export-csv", "--export-html",
             "--export-json", "--export-xml", "--export-text", "--upload", "--no-upload", "--cpu ",
             "--sysinfo", "Advanced options:", "--section LIST", "--workload LIST",
             "LIST: identifiers", "--workload-list", "--single-core", "--multi-core",
             "--workers N", "--iterations N", "--workload-gap", "--save-optimizer",
             "--load-optimizer", "Without options"});
  for (size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << "text " << i;
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << "text " << i;
    }
  }
  EXPECT_THAT(text, Not(HasSubstr("--gpu")));
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(UsageTest, ListsTheGpuOptionsWhereAComputeApiIsAvailable) {
  FakeGpu gpu;
  const std::string text = usage();
  const std::vector<size_t> at =
      positions(text, {"--sysinfo", "--gpu [API]", "API: OpenCL (default)\n", "--gpu-list",
                       "--gpu-platform-id", "--gpu-device-id", "Advanced options:"});
  for (size_t i = 0; i < at.size(); ++i) {
    ASSERT_NE(at[i], std::string::npos) << "text " << i;
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << "text " << i;
    }
  }
}

TEST(UsageTest, LinesFitTheConsole) {
  FakeGpu gpu;
  std::istringstream lines(usage());
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 78u) << line;
}

// Help goes to standard output and ends with 0; a rejected command line
// shows the usage on standard error and ends with 255.
TEST(UsageDeathTest, EndsTheProcessWithTheStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set_program_name("veltrix_test");
  EXPECT_EXIT(print_usage(0), testing::ExitedWithCode(0), Not(HasSubstr("Usage:")));
  EXPECT_EXIT(print_usage(-1), testing::ExitedWithCode(255),
              HasSubstr("Usage: veltrix_test [options]"));
}

}  // namespace
}  // namespace console
