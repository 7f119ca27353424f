/*
 * Tests the loader that opens an OpenCL library and binds its entry points, and the call-throughs
 * that forward to them. The loading tests reset the loader with two names to try in order, call
 * load_opencl, and then check its answer, the captured warnings and which entry points are bound.
 * Libraries that lack chosen symbols exercise partial loads. The fixture resets the loader after
 * each test, so bindings made by one do not reach the next.
 */
#include "halogen/cl/opencl_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halogen/cl/fake_opencl_library.h"
#include "halogen/cl/opencl.h"
#include "halogen/cl/opencl_entry_points.h"
#include "halogen/cl/testing.h"
#include "support/captured_log.h"

namespace halogen {
namespace {

using test_support::CapturedLog;

// Opening this path is meant to fail, so it can stand for a missing library as either the first or
// the second name.
const char kMissing[] = "/nonexistent/libOpenCL.so";

std::vector<std::string> entry_point_names() {
  std::vector<std::string> names;
// Turns each entry of the list into a string, so an entry point added to the list is covered by
// the binding checks without a change here.
#define ENTRY_NAME(result, name, parameters, arguments) names.push_back(#name);
  HALOGEN_OPENCL_ENTRY_POINTS(ENTRY_NAME)
#undef ENTRY_NAME
  return names;
}

// Only text closed by a newline counts as a line: "a\nb" gives just "a", and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class OpenCLLibraryTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::reset_opencl_loader(); }
};

TEST_F(OpenCLLibraryTest, EntryPointListHoldsTheRequiredAndOptionalCalls) {
  int required = 0;
  int optional = 0;
// Each entry expands to one increment, so the totals are the lengths of the two lists. Adding or
// removing an entry means changing 59 or 22 below.
#define COUNT_REQUIRED(result, name, parameters, arguments) ++required;
#define COUNT_OPTIONAL(result, name, parameters, arguments) ++optional;
  HALOGEN_OPENCL_REQUIRED_ENTRY_POINTS(COUNT_REQUIRED)
  HALOGEN_OPENCL_OPTIONAL_ENTRY_POINTS(COUNT_OPTIONAL)
#undef COUNT_REQUIRED
#undef COUNT_OPTIONAL
  EXPECT_EQ(required, 59);
  EXPECT_EQ(optional, 22);
}

TEST_F(OpenCLLibraryTest, WithoutALibraryWarnsOnceAndThenAnswersFalseSilently) {
  testing::reset_opencl_loader(kMissing, "/nonexistent/libOpenCL.so.1");
  CapturedLog log(logging::LOG_WARNING);
  EXPECT_FALSE(load_opencl());
  const std::vector<std::string> first = lines_of(log.take());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find(":WARNING:opencl_library.cc("), std::string::npos) << first[0];
  EXPECT_NE(first[0].find("] Cannot find or load OpenCL library."), std::string::npos) << first[0];

  // A second capture separates the repeated calls from the first one, whose single warning was
  // already taken.
  CapturedLog again(logging::LOG_WARNING);
  EXPECT_FALSE(load_opencl());
  EXPECT_FALSE(load_opencl());
  EXPECT_EQ(again.take(), "");
}

TEST_F(OpenCLLibraryTest, OpensTheSecondNameWhenTheFirstIsMissing) {
  testing::reset_opencl_loader(kMissing, FAKE_OPENCL_LIBRARY);
  CapturedLog log(logging::LOG_WARNING);
  EXPECT_TRUE(load_opencl());
  EXPECT_TRUE(load_opencl());
  EXPECT_EQ(log.take(), "");
  for (const std::string& name : entry_point_names()) {
    EXPECT_TRUE(testing::entry_point_bound(name)) << name;
  }
}

TEST_F(OpenCLLibraryTest, AMissingRequiredEntryPointFailsTheLoadEveryTime) {
  testing::reset_opencl_loader(OPENCL_WITHOUT_REQUIRED_LIBRARY, kMissing);
  // There is no reset between the attempts. Unlike a missing library, which is reported once, a
  // missing required symbol is reported on each call.
  for (int attempt = 0; attempt < 2; ++attempt) {
    CapturedLog log(logging::LOG_WARNING);
    EXPECT_FALSE(load_opencl());
    // Only the first missing one (clGetDeviceInfo) is reported; loading
    // stops there, so clCreateImage2D is never looked up.
    const std::vector<std::string> lines = lines_of(log.take());
    ASSERT_EQ(lines.size(), 1u) << attempt;
    EXPECT_NE(lines[0].find("] Failed to load clGetDeviceInfo: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("undefined symbol: clGetDeviceInfo"), std::string::npos) << lines[0];
  }
  // Entry points bound before the gap stay bound although the load failed, so a bound entry point
  // does not prove that load_opencl succeeded.
  EXPECT_TRUE(testing::entry_point_bound("clGetDeviceIDs"));
  EXPECT_FALSE(testing::entry_point_bound("clGetDeviceInfo"));
  EXPECT_FALSE(testing::entry_point_bound("clCreateContext"));
}

TEST_F(OpenCLLibraryTest, MissingOptionalEntryPointsAreReportedAndSkipped) {
  testing::reset_opencl_loader(OPENCL_WITHOUT_OPTIONAL_LIBRARY, kMissing);
  CapturedLog log(logging::LOG_WARNING);
  EXPECT_TRUE(load_opencl());
  const std::vector<std::string> lines = lines_of(log.take());
  ASSERT_EQ(lines.size(), 2u);
  // The order of the two lines matters: warnings come in the order in which the loader looks the
  // symbols up.
  EXPECT_NE(lines[0].find("] Failed to load clCreateSubBuffer: "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] Failed to load clEnqueueBarrierWithWaitList: "), std::string::npos)
      << lines[1];

  for (const std::string& name : entry_point_names()) {
    const bool missing = name == "clCreateSubBuffer" || name == "clEnqueueBarrierWithWaitList";
    EXPECT_EQ(testing::entry_point_bound(name), !missing) << name;
  }
  // Once the load has succeeded, asking again must not repeat the warnings about the optional
  // symbols.
  CapturedLog again(logging::LOG_WARNING);
  EXPECT_TRUE(load_opencl());
  EXPECT_EQ(again.take(), "");
}

// An entry point without a library behind it fails like a driver would,
// instead of calling through an empty slot.
TEST_F(OpenCLLibraryTest, UnboundEntryPointsAnswerInvalidOperation) {
  testing::reset_opencl_loader(kMissing, kMissing);
  // An arbitrary start value: finding 7 afterwards shows that the failed call left its output
  // alone.
  cl_uint count = 7;
  EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_INVALID_OPERATION);
  EXPECT_EQ(count, 7u);
  cl_int status = CL_SUCCESS;
  EXPECT_EQ(clCreateContext(nullptr, 0, nullptr, nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(status, CL_INVALID_OPERATION);
  // The status pointer is optional, so the unbound call must cope with null and still return a
  // null context.
  EXPECT_EQ(clCreateContext(nullptr, 0, nullptr, nullptr, nullptr, nullptr), nullptr);

  testing::reset_opencl_loader(OPENCL_WITHOUT_OPTIONAL_LIBRARY, kMissing);
  {
    CapturedLog quiet(logging::LOG_ERROR);
    ASSERT_TRUE(load_opencl());
  }
  // Set back to success, because the earlier failure left CL_INVALID_OPERATION here and would
  // satisfy the check below by itself.
  status = CL_SUCCESS;
  EXPECT_EQ(clCreateSubBuffer(nullptr, 0, CL_BUFFER_CREATE_TYPE_REGION, nullptr, &status), nullptr);
  EXPECT_EQ(status, CL_INVALID_OPERATION);
  EXPECT_EQ(clEnqueueBarrierWithWaitList(nullptr, 0, nullptr, nullptr), CL_INVALID_OPERATION);
}

TEST_F(OpenCLLibraryTest, CallThroughsReachTheLoadedLibrary) {
  fake_opencl::Script script;
  script.platforms = {halogen_test::platform_of({}, "A"), halogen_test::platform_of({}, "B")};
  halogen_test::use_fake_opencl(script);
  cl_uint count = 0;
  EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_SUCCESS);
  // Two scripted platforms must be counted as 2, which shows the call reached the fake; an unbound
  // call would have left 0.
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace halogen
