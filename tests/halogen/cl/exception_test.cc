/*
 * Checks the errors raised for failed OpenCL calls: their message, the code and call they keep,
 * the warning they log, and the lookup from code to constant name. Constructing a RuntimeError is
 * enough to log, whether or not it is thrown, so the tests start a CapturedLog before they build
 * one.
 */
#include "halogen/cl/exception.h"

#include <gtest/gtest.h>

#include <string>

#include "support/captured_log.h"

namespace halogen {
namespace {

using test_support::CapturedLog;

TEST(RuntimeErrorTest, NamesTheCallAndStatusAndLogsAWarning) {
  CapturedLog log(logging::LOG_WARNING);
  RuntimeError error(-1, "clGetDeviceIDs");
  const std::string text = log.take();

  EXPECT_STREQ(error.what(), "clGetDeviceIDs returned -1");
  EXPECT_EQ(error.code(), -1);
  EXPECT_STREQ(error.call(), "clGetDeviceIDs");
  EXPECT_NE(text.find(":WARNING:exception.cc("), std::string::npos) << text;
  EXPECT_NE(text.find("] halogen::RuntimeError: clGetDeviceIDs returned -1\n"), std::string::npos)
      << text;
}

TEST(RuntimeErrorTest, BuildErrorKeepsTheBaseMessageAndItsLog) {
  CapturedLog log(logging::LOG_WARNING);
  try {
    // Thrown as the derived type and caught by reference to the base, as a general handler would
    // do. Catching by value would slice off the build log and make the dynamic_cast throw.
    throw BuildError(-11, "clBuildProgram", "error: expected ';'");
  } catch (const RuntimeError& error) {
    EXPECT_STREQ(error.what(), "clBuildProgram returned -11");
    EXPECT_EQ(dynamic_cast<const BuildError&>(error).build_log(), "error: expected ';'");
  }
}

TEST(ErrorNameTest, NamesTheOpenCL12Codes) {
  CapturedLog log(logging::LOG_ERROR);
  const struct {
    int code;
    const char* name;
  } cases[] = {
      {0, "CL_SUCCESS"},
      {-1, "CL_DEVICE_NOT_FOUND"},
      {-5, "CL_OUT_OF_RESOURCES"},
      {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
      {-30, "CL_INVALID_VALUE"},
      {-59, "CL_INVALID_OPERATION"},
      {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
      {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
      // Not OpenCL 1.2 codes.
      {-20, ""},
      {-29, ""},
      {-69, ""},
      {-1001, ""},
      {1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_name(RuntimeError(c.code, "call")), c.name) << c.code;
  }

  // 0, -1..-19 and -30..-68, nothing else.
  int named = 0;
  for (int code = 10; code >= -2000; --code) {
    if (!error_name(RuntimeError(code, "call")).empty()) ++named;
  }
  // One code for success, 19 for -1 to -19 and 39 for -30 to -68 make 59. The sweep catches a
  // stray name for a code that the table above does not list.
  EXPECT_EQ(named, 59);
}

}  // namespace
}  // namespace halogen
