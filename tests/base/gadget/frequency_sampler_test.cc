#include "base/gadget/frequency_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <limits>

#include "base/check_exception.h"

namespace base {
namespace {

TEST(FrequencySamplerTest, KernelRoundsUpToWholeBlocks) {
  const struct {
    int32_t target, additions;
  } cases[] = {{250, 300}, {100, 100}, {0, 100}, {-5, 100}, {101, 200}, {1000000, 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(frequency_kernel(c.target), c.additions);
  }
}

TEST(FrequencySamplerTest, SampleFromAdditionsAndTime) {
  EXPECT_EQ(frequency_sample_mhz(100000000, 0.04), 2500);
  EXPECT_EQ(frequency_sample_mhz(100000000, 0.03), 3333);
  EXPECT_EQ(frequency_sample_mhz(2500000, 1.0), 3);  // 2.5 rounds away from zero
  // A run timed at zero (or a clock that went backwards) gives no sample
  // instead of a division by zero.
  EXPECT_EQ(frequency_sample_mhz(100000000, 0.0), std::nullopt);
  EXPECT_EQ(frequency_sample_mhz(100000000, -1e-9), std::nullopt);
  // An estimate beyond int32 is no sample either.
  EXPECT_EQ(frequency_sample_mhz(std::numeric_limits<int32_t>::max(), 1e-12), std::nullopt);
}

TEST(FrequencySamplerTest, DurationAndMinimumSamples) {
  EXPECT_TRUE(sample_processor_frequency(100000, 0, 0.0, 0.0).empty());
  EXPECT_EQ(sample_processor_frequency(100000, 5, 0.0, 0.0).size(), 5u);
  EXPECT_TRUE(sample_processor_frequency(100000, -3, 0.0, 0.0).empty());
}

TEST(FrequencySamplerTest, IterationsMustBePositive) {
  EXPECT_THROW(sample_processor_frequency(0, 1, 0.0, 1.0), CheckException);
  EXPECT_THROW(sample_processor_frequency(-100, 1, 0.0, 1.0), CheckException);
}

TEST(FrequencySamplerTest, SamplesOfThisMachineArePlausible) {
  // The result documents' arguments. The values depend on the machine, so
  // only their range is checked. A sample that the scheduler interrupted
  // reads low, never high, and a loaded machine interrupts many of them:
  // the highest sample stands for the processor. Its floor only catches unit
  // errors: an oversubscribed machine was seen reading near 400 MHz.
  std::vector<int32_t> samples = sample_processor_frequency(100000000, 5, 0.5, 1.0);
  ASSERT_GE(samples.size(), 5u);
  for (int32_t mhz : samples) {
    EXPECT_GT(mhz, 0);
    EXPECT_LE(mhz, 7000);
  }
  // Under an emulator the kernel's loop runs at the emulator's pace, which
  // says nothing about a processor.
  if (std::getenv("VELTRIX_QEMU_CPU") != nullptr) return;
  EXPECT_GE(*std::max_element(samples.begin(), samples.end()), 100);
}

}  // namespace
}  // namespace base
