// The benchmark document's system information: the frequency samples, the
// OpenCL facts of the machine's own runtime, and their text helpers.
#include "veltrix/document/veltrix_system_information.h"

#include <gtest/gtest.h>

#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "base/gadget/system_metrics.h"
#include "halogen/cl/opencl_library.h"
#include "veltrix/document/cpu_benchmark_document.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/document/owned_document.h"

namespace veltrix {
namespace {

using test::make;
using test::Owned;


// Checks what gathering writes into a document and how two helpers format OpenCL values. The
// gathering tests run against the real machine, so they assert presence, order and shape rather
// than fixed values; the helpers get fixed input and are compared exactly. The OpenCL test needs a
// library, then a platform, then a device, and skips itself when one is absent.
TEST(VeltrixSystemInformationTest, GatherAddsTheFactsAndFrequencySamples) {
  const Owned<CPUBenchmarkDocument> document_owned = make<CPUBenchmarkDocument>();
  CPUBenchmarkDocument& document = *document_owned;
  VeltrixSystemInformation::gather(&document);
  EXPECT_FALSE(document.metrics().empty());
  EXPECT_NE(document.metric(base::kInstructionSetSummaryMetric), nullptr);
  ASSERT_NE(document.processor_frequency(), nullptr);
  const std::vector<int32_t>& samples = document.processor_frequency()->frequencies;
  EXPECT_GE(samples.size(), 5u);
  for (const int32_t mhz : samples) EXPECT_GT(mhz, 0);
}

// A space goes between a leading pair of numbers and the text stuck to it. The pair has to open
// the string, have no leading zero and not run on into a third number. The 23.10-LTS case loses
// its trailing space as well.
TEST(OpenCLTextTest, DriverVersionFixUp) {
  const struct {
    const char* raw;
    const char* shown;
  } cases[] = {
      {"3.0(build 7)", "3.0 (build 7)"},
      {"3.0 (build 7)", "3.0 (build 7)"},
      {"550.54.14", "550.54.14"},  // one dotted version, never split
      {"31.0.101.4502", "31.0.101.4502"},
      {"Mesa 23.1", "Mesa 23.1"},
      {"1.2", "1.2"},
      {"23.10-LTS ", "23.10 -LTS"},
      {"03.0(x", "03.0(x"},  // not a plain pair: left alone
      {"3(x", "3(x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(opencl_driver_version_text(c.raw), c.shown) << c.raw;
}

// An entry is the order name, the type name and both codes in hexadecimal, with a space after it,
// even after the last. Codes without a name leave the names empty but keep their spaces, hence
// three spaces before <10af:10e0>: one ends the previous entry, two follow the empty names.
TEST(OpenCLTextTest, ImageFormatListNamesAndCodes) {
  EXPECT_EQ(opencl_image_format_list_text({}), "");
  EXPECT_EQ(opencl_image_format_list_text({{CL_RGBA, CL_UNORM_INT8},
                                           {CL_DEPTH_STENCIL, CL_UNORM_INT24},
                                           {CL_R, CL_SNORM_INT8},
                                           {0x10AF, 0x10E0}}),
            "CL_RGBA CL_UNORM_INT8 <10b5:10d2> CL_DEPTH_STENCIL CL_UNORM_INT24 <10be:10df> "
            "CL_R CL_SNORM_INT8 <10b0:10d0>   <10af:10e0> ");
}

// The OpenCL facts of the first device of the machine's runtime (PoCL's CPU
// device here); skipped where there is none.
TEST(VeltrixSystemInformationTest, GatherOpenCLAppendsTheTableInOrder) {
  if (!halogen::load_opencl()) GTEST_SKIP() << "no OpenCL library";
  cl_platform_id platform = nullptr;
  cl_uint platforms = 0;
  // A successful call may still report no platform, which would leave the handle null, so the
  // count is checked too.
  if (clGetPlatformIDs(1, &platform, &platforms) != CL_SUCCESS || platforms == 0)
    GTEST_SKIP() << "no OpenCL platform";
  cl_device_id device = nullptr;
  cl_uint devices = 0;
  if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &devices) != CL_SUCCESS ||
      devices == 0)
    GTEST_SKIP() << "no OpenCL device";

  const Owned<GPUBenchmarkDocument> document_owned = make<GPUBenchmarkDocument>();

  GPUBenchmarkDocument& document = *document_owned;
  VeltrixSystemInformation::gather_opencl(&document, platform, device);
  std::vector<int32_t> ids;
  for (const base::Node* node : document.metrics())
    ids.push_back(static_cast<const base::SystemMetricNode*>(node)->id());
  // This is the order of appending, not numeric order: 2045 follows 2004, and 2016 comes last.
  const std::vector<int32_t> table = {
      2000, 2001, 2002, 2003, 2004, 2045, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2013,
      2014, 2015, 2032, 2033, 2034, 2035, 2036, 2037, 2038, 2040, 2017, 2018, 2019, 2020,
      2021, 2022, 2023, 2024, 2042, 2043, 2044, 2041, 2039, 2046, 2012, 2025, 2026, 2027,
      2028, 2029, 2030, 2031, 2016};
  // The optional ones may be missing; what is there keeps the table's order.
  std::vector<int32_t> expected;
  for (const int32_t id : table)
    if (id != 2039 && id != 2041 && (id < 2042 || id > 2044)) expected.push_back(id);
  // With the optional ids taken out of both lists, equality proves that no required fact is
  // missing, repeated or out of place.
  std::vector<int32_t> required;
  for (const int32_t id : ids)
    if (id != 2039 && id != 2041 && (id < 2042 || id > 2044)) required.push_back(id);
  EXPECT_EQ(required, expected);
  // The position only moves forward. If 2039 came before 2041, the search for 2041 would run to
  // the end of the table and fail, as would the ids after it.
  size_t at = 0;
  for (const int32_t id : ids) {
    while (at < table.size() && table[at] != id) ++at;
    EXPECT_LT(at, table.size()) << id << " out of order";
  }

  EXPECT_NE(document.metric_value(2001), "");
  // Comparing with c_str() stops at the first NUL, so this holds only if the terminator that
  // OpenCL counts in a string's size was not kept in the value.
  EXPECT_EQ(document.metric_value(2005), document.metric_value(2005).c_str());
  // The pattern allows no space at the end, unlike the text from opencl_image_format_list_text(),
  // and needs a name for every code.
  if (const base::SystemMetricNode* formats = document.metric(2044)) {
    EXPECT_TRUE(std::regex_match(
        formats->value(),
        std::regex(R"((CL_\w+ CL_\w+ <[0-9a-f]+:[0-9a-f]+>)( CL_\w+ CL_\w+ <[0-9a-f]+:[0-9a-f]+>)*)")))
        << formats->value();
  }
  // A device without the vendors' id queries still has 2046.
  EXPECT_NE(document.metric(2046), nullptr);
}

}  // namespace
}  // namespace veltrix
