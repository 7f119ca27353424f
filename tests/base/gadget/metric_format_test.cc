/*
 * Checks the texts made from raw metric values: scaled numbers with units, ratios, processor
 * summaries, memory timings and the names of OpenCL constants. The functions keep no state between
 * these calls, so each case stands alone. The kind decides both the unit a value arrives in and
 * the way it is scaled. Where a value has no meaningful text, the answer is an empty string.
 */
#include "base/gadget/metric_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace base {
namespace {

// Scaled kinds show about three digits: 2995200000 Hz is divided by 1000 three times to 2.9952 and
// printed as 3.00 GHz. Bytes divide by 1024, so 1023 stays whole and 1536 becomes 1.50 KB.
// Kilobytes and megabytes start at their own prefix, which turns 3072 MB into 3.00 GB. Megahertz
// and megatransfers are never scaled here. The blank after the number stays even when neither
// prefix nor unit follows.
TEST(MetricFormatTest, FormatsEveryKind) {
  const struct {
    int32_t kind;
    int64_t value;
    const char* expected;
  } cases[] = {
      {kMetricFormatInteger, 8, "8"},
      {kMetricFormatInteger, -3, "-3"},
      {kMetricFormatHertz, 2995200000, "3.00 GHz"},
      {kMetricFormatHertz, 999, "999 Hz"},
      {kMetricFormatHertz, 1000, "1.00 KHz"},
      {kMetricFormatHertz, 0, "0.00 Hz"},
      {kMetricFormatHertz, 12345678, "12.3 MHz"},
      {kMetricFormatBytes, 17179869184, "16.0 GB"},
      {kMetricFormatBytes, 1536, "1.50 KB"},
      {kMetricFormatBytes, 1023, "1023 B"},
      {kMetricFormatBytes, 0, "0.00 B"},
      {kMetricFormatBytes, -2048, "-2.00 KB"},
      {kMetricFormatKilobytes, 512, "512 KB"},
      {kMetricFormatKilobytes, 2048, "2.00 MB"},
      {kMetricFormatKilobytes, 0, "0.00 B"},  // the fraction branch has no starting prefix
      {kMetricFormatMegabytes, 3072, "3.00 GB"},
      {kMetricFormatVolts, 750, "0.75 V"},
      {kMetricFormatVolts, 1, "1.00 mV"},
      {kMetricFormatAmperes, 500, "0.50 mAmps"},
      {kMetricFormatCelsius, 45, "45.0 C"},
      {0, 1500, "1.50 K"},
      {kMetricFormatScaled, 1500, "1.50 K"},
      {kMetricFormatScaled, 5, "5.00 "},
      {kMetricFormatRatio, 250, "250 "},
      {99, 1000000, "1.00 M"},
      {kMetricFormatScaled, INT64_MAX, "9.22 E"},
      {kMetricFormatHexadecimal, 0, "0x0"},
      {kMetricFormatHexadecimal, 255, "0xff"},
      {kMetricFormatHexadecimal, -1, "0xffffffffffffffff"},
      {kMetricFormatBoolean, 7, "Yes"},
      {kMetricFormatBoolean, 0, "No"},
      {kMetricFormatMegahertz, 2995, "2995 MHz"},
      {kMetricFormatMegatransfers, 6400, "6400 MT/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << c.value);
    // The table holds plain integers so that it can also pass 99, which is formatted like the
    // scaled kind.
    EXPECT_EQ(format_metric_value(c.value, static_cast<MetricFormat>(c.kind)), c.expected);
  }
}

// A value is multiplied by 1000 until it exceeds 0.001. 500 microamperes are 0.0005 A and stop
// after one step at 0.50 mAmps; 1 microampere reaches exactly 0.001 after one step and needs a
// second.
TEST(MetricFormatTest, SmallValuesScaleUntilAboveOneThousandth) {
  // Amperes come in as microamperes: 1 is 1e-6 A, shown as micro (u).
  EXPECT_EQ(format_metric_value(1, kMetricFormatAmperes), "1.00 uAmps");
  // The size is tested without its sign, or a negative value would never pass the limit.
  EXPECT_EQ(format_metric_value(-500, kMetricFormatAmperes), "-0.50 mAmps");
}

TEST(MetricFormatTest, RatioHasOneDecimalAndOnlyForRatioKind) {
  EXPECT_EQ(format_metric_ratio(kMetricFormatRatio, 2.5f), "2.5x");
  EXPECT_EQ(format_metric_ratio(kMetricFormatRatio, 3.0f), "3.0x");
  EXPECT_EQ(format_metric_ratio(kMetricFormatInteger, 2.0f), "");
}

// Only a count of exactly one takes the singular, so zero reads "0 cores". Threads are named only
// if their number differs from the cores.
TEST(MetricFormatTest, ProcessorSummaryChoosesWordsByCount) {
  EXPECT_EQ(processor_summary(1, 8, 8), "1 processor, 8 cores");
  EXPECT_EQ(processor_summary(1, 8, 16), "1 processor, 8 cores, 16 threads");
  EXPECT_EQ(processor_summary(2, 1, 1), "2 processors, 1 core");
  EXPECT_EQ(processor_summary(0, 0, 1), "0 processors, 0 cores, 1 thread");
}

// The first number is required: without it the text is empty. If another of the four timings is
// missing, only "CL 16" remains. A last argument of zero just drops the "2T".
TEST(MetricFormatTest, MemoryTimings) {
  EXPECT_EQ(format_memory_timings(16, 18, 18, 38, 2), "16-18-18-38 2T");
  EXPECT_EQ(format_memory_timings(16, 18, 18, 38, 0), "16-18-18-38");
  EXPECT_EQ(format_memory_timings(16, 0, 18, 38, 2), "CL 16");
  EXPECT_EQ(format_memory_timings(0, 0, 0, 0, 0), "");
  EXPECT_EQ(format_memory_timings(0, 18, 18, 38, 2), "");
  // The bank cycle time never enters the text.
  EXPECT_EQ(format_memory_timings(16, 18, 18, 38, 54, 2), "16-18-18-38 2T");
}

// Values are matched whole, not bit by bit: 6 combines the bits of CPU (2) and GPU (4) and has no
// name.
TEST(MetricFormatTest, OpenClNamesOnlyForKnownValues) {
  EXPECT_EQ(opencl_device_type_name(1), "Default");
  EXPECT_EQ(opencl_device_type_name(2), "CPU");
  EXPECT_EQ(opencl_device_type_name(4), "GPU");
  EXPECT_EQ(opencl_device_type_name(8), "Accelerator");
  for (uint64_t other : {0ull, 6ull, 16ull, 0xFFFFFFFFull}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(opencl_device_type_name(other), "");
  }
  EXPECT_EQ(opencl_local_mem_type_name(1), "Local");
  EXPECT_EQ(opencl_local_mem_type_name(2), "Global");
  EXPECT_EQ(opencl_local_mem_type_name(0), "");
  // Zero has a name here, unlike in the two functions above.
  EXPECT_EQ(opencl_global_mem_cache_type_name(0), "None");
  EXPECT_EQ(opencl_global_mem_cache_type_name(1), "Read-only");
  EXPECT_EQ(opencl_global_mem_cache_type_name(2), "Read-write");
  EXPECT_EQ(opencl_global_mem_cache_type_name(3), "");
}

}  // namespace
}  // namespace base
