// Reference throughputs, section reference scores and the score of a run.
#include "veltrix/workload/reference_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace veltrix {
namespace {

TEST(ReferenceValuesTest, Lookups) {
  EXPECT_EQ(cpu_reference_values().size(), 16u);
  EXPECT_EQ(gpu_reference_values().size(), 11u);
  EXPECT_EQ(workload_reference_value(1, 101), 372975273.8489615);
  // Sections 1 and 2 share the CPU table, so the same workload gives the same value in both.
  // Section 10 uses the GPU table.
  EXPECT_EQ(workload_reference_value(2, 101), 372975273.8489615);
  EXPECT_EQ(workload_reference_value(1, 703), 264.27523561826484);
  EXPECT_EQ(workload_reference_value(10, 410), 4042247727.4025483);
  EXPECT_EQ(workload_reference_value(10, 409), 27107157517.6438);
  // No CPU reference for object detection or RAW; none in other sections.
  EXPECT_EQ(workload_reference_value(1, 410), 0.0);
  EXPECT_EQ(workload_reference_value(2, 301), 0.0);
  // Workload 101 has a reference, but in the CPU table, so the GPU section must not find it.
  EXPECT_EQ(workload_reference_value(10, 101), 0.0);
  EXPECT_EQ(workload_reference_value(3, 105), 0.0);
  EXPECT_EQ(workload_reference_value(20, 1112), 0.0);
  // A lookup of a missing row adds nothing.
  EXPECT_EQ(cpu_reference_values().size(), 16u);

  EXPECT_EQ(section_reference_score(1), 2500.0);
  EXPECT_EQ(section_reference_score(2), 2500.0);
  EXPECT_EQ(section_reference_score(10), 100000.0);
  // A section without a reference score gives 0, not an error.
  for (int section : {0, 3, 20, 30}) EXPECT_EQ(section_reference_score(section), 0.0) << section;
}

// A throughput whose score product (throughput / reference * score) is
// exactly `product`: the nearest double to the quotient, nudged by ulps.
double throughput_for(double product, double reference, double score) {
  // Inverts the score formula. Each operation rounds, so the result may miss the product by a few
  // ulps.
  double throughput = product / score * reference;
  // Moves one representable double at a time, up when the product is too small and down when it is
  // too large. The limit of 64 steps ends the search even if no double hits the product exactly;
  // the check after the loop then reports it.
  for (int step = 0; step < 64 && throughput / reference * score != product; ++step) {
    throughput = std::nextafter(throughput, throughput / reference * score < product
                                                ? std::numeric_limits<double>::infinity()
                                                : 0.0);
  }
  EXPECT_EQ(throughput / reference * score, product);
  return throughput;
}

TEST(ReferenceValuesTest, ScoreIsReferenceScoreTimesRelativeThroughput) {
  // These repeat the table's values digit for digit, so throughput divided by reference is exactly
  // 1 in the first case.
  const double file_compression = 372975273.8489615;
  const double raw = 4042247727.4025483;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    int section;
    int workload;
    bool valid;
    double throughput;
    int32_t score;
  };
  // At 1250.5 rounding to even would give 1250, so the expected 1251 pins rounding away from zero.
  // A finite score too large for 32 bits saturates, but infinite and NaN throughputs score 0.
  // Twice the GPU reference gives 2 x 100000, and an invalid run scores 0 whatever its throughput.
  const Case cases[] = {
      {"at the reference", 1, 101, true, file_compression, 2500},
      {"half", 1, 101, true, file_compression / 2, 1250},
      {"one and a half", 2, 101, true, file_compression * 1.5, 3750},
      {"half rounds away from zero", 1, 101, true, throughput_for(1250.5, file_compression, 2500), 1251},
      {"below half rounds down", 1, 101, true, throughput_for(1250.49, file_compression, 2500), 1250},
      {"gpu twice", 10, 410, true, raw * 2, 200000},
      {"invalid", 1, 101, false, file_compression, 0},
      {"invalid gpu", 10, 410, false, raw * 2, 0},
      {"endurance", 3, 105, true, 100.0, 0},
      {"ai", 20, 1112, true, 100.0, 0},
      // Mended: no reference, or a timer that did not advance.
      {"no reference", 1, 301, true, 1e6, 0},
      {"no reference, zero throughput", 2, 410, true, 0.0, 0},
      {"infinite throughput", 1, 101, true, inf, 0},
      {"nan throughput", 1, 101, true, nan, 0},
      {"saturates", 1, 102, true, 1e300, std::numeric_limits<int32_t>::max()},
      {"zero", 1, 101, true, 0.0, 0},
  };
  for (const Case& c : cases) {
    // Puts the case name into a failure message, since the cases share one check.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(workload_score(c.section, c.workload, c.valid, c.throughput), c.score);
  }
}

}  // namespace
}  // namespace veltrix
