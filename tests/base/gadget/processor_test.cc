#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/gadget/cpuinfo.h"
#include "base/gadget/processor_frequency.h"
#include "base/gadget/processor_info.h"
#include "gadget_test_support.h"

namespace base {
namespace {

using gadget_test::fixture_root;
using gadget_test::missing_root;
using gadget_test::ScratchRoot;

TEST(CpuinfoTest, ArmIdentificationAndNameTexts) {
  const struct {
    std::string root;
    const char* identification;
    const char* name;
  } cases[] = {
      // Parts 0xd03 first, 0x0d0 listed last: the last processor wins.
      {fixture_root("arm_big_little"), "ARM implementer 65 architecture 8 variant 1 part 208 revision 0",
       "ARM ARMv8"},
      // A "Hardware" line replaces the architecture; only its first word counts.
      {fixture_root("arm_no_cluster"), "ARM implementer 81 architecture 8 variant 2 part 2049 revision 14",
       "Qualcomm Acme"},
      // A blank before the colon still matches; part 0xffffffff is left out; an
      // implementer outside the table gives no prefix.
      {fixture_root("arm_missing_topology"), "ARM implementer 97 architecture 8 variant 0 revision 1",
       "ARMv8"},
      // Another processor family's listing has none of the fields.
      {fixture_root("x86_fallback"), "ARM", "ARM"},
      {missing_root(), "ARM", "ARM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(arm_processor_identification(c.root), c.identification);
    EXPECT_EQ(arm_processor_name(c.root), c.name);
  }
}

TEST(CpuinfoTest, ImplementerPrefixes) {
  const struct {
    const char* code;
    const char* name;
  } cases[] = {{"0x41", "ARM ARMv9"}, {"0x44", "DEC ARMv9"},     {"0x4D", "Freescale ARMv9"},
               {"0x51", "Qualcomm ARMv9"}, {"0x56", "Marvell ARMv9"}, {"0x69", "Intel ARMv9"},
               {"0x61", "ARMv9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ScratchRoot root;
    root.write("proc/cpuinfo", std::string("CPU implementer\t: ") + c.code + "\nCPU architecture: 9\n");
    EXPECT_EQ(arm_processor_name(root.path()), c.name);
  }
}

TEST(CpuinfoTest, X86IdentificationAndNameTexts) {
  const struct {
    const char* name;
    std::string cpuinfo;  // written to a scratch root unless `root` is given
    std::string root;
    const char* identification;
    const char* processor_name;
  } cases[] = {
      {"x86 virtual machine", "", fixture_root("x86_sysfs"),
       "AuthenticAMD family 25 model 17 stepping 1", "AMD EPYC"},
      {"x86 without topology", "", fixture_root("x86_fallback"),
       "GenuineIntel family 6 model 85 stepping 7", "Acme(R) Processor @ 2.00GHz"},
      // An Arm listing has none of the x86 fields.
      {"Arm listing", "", fixture_root("arm_big_little"), "x86_64", "x86_64"},
      {"no file", "", missing_root(), "x86_64", "x86_64"},
      // "model" is its own key, not the start of "model name"; a stepping
      // that is no number is left out; the last processor listed wins.
      {"keys and values",
       "vendor_id : A\ncpu family : 6\nmodel name : First @ 1GHz\nmodel : 10\nstepping : unknown\n\n"
       "vendor_id : B\nmodel name :  Second   CPU \nmodel : 12\n",
       "", "B family 6 model 12", "Second   CPU"},
      {"vendor without model name", "vendor_id\t: HygonGenuine\n", "", "HygonGenuine",
       "HygonGenuine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRoot scratch;
    scratch.write("proc/cpuinfo", c.cpuinfo);
    const std::string root = c.root.empty() ? scratch.path() : c.root;
    EXPECT_EQ(x86_processor_identification(root), c.identification);
    EXPECT_EQ(x86_processor_name(root), c.processor_name);
  }
}

// Like the platform facts, the rules follow the target the program is built
// for, whatever the listing looks like.
TEST(CpuinfoTest, TheBuildTargetPicksTheRules) {
  for (const std::string& root : {fixture_root("x86_sysfs"), fixture_root("arm_big_little")}) {
    SCOPED_TRACE(root);
#if defined(__x86_64__)
    EXPECT_EQ(cpuinfo_processor_identification(root), x86_processor_identification(root));
    EXPECT_EQ(cpuinfo_processor_name(root), x86_processor_name(root));
#else
    EXPECT_EQ(cpuinfo_processor_identification(root), arm_processor_identification(root));
    EXPECT_EQ(cpuinfo_processor_name(root), arm_processor_name(root));
#endif
  }
}

TEST(ProcessorFrequencyTest, ScalingFileElseCpuinfo) {
  const struct {
    std::string root;
    uint64_t frequency;
  } cases[] = {
      {fixture_root("arm_big_little"), 1800000000},    // 1800000 kHz
      {fixture_root("arm_no_cluster"), 0},             // "abc": no fallback to "cpu MHz"
      {fixture_root("arm_smt"), 1500000000},           // empty file: "cpu MHz : 1500.500"
      {fixture_root("x86_fallback"), 1995000000},      // no file: "cpu MHz : 1995.312"
      {fixture_root("x86_sysfs"), 2596000000},         // no file: "cpu MHz : 2596.148"
      {fixture_root("arm_missing_topology"), 0},       // "cpu MHz 2400" has no colon
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    ProcessorInfo info;
    info.frequency = 12345;
    read_maximum_frequency(info, c.root);
    EXPECT_EQ(info.frequency, c.frequency);
  }
}

TEST(ProcessorFrequencyTest, WithoutSourcesLeavesFieldUnchanged) {
  ProcessorInfo info;
  info.frequency = 12345;
  read_maximum_frequency(info, missing_root());
  EXPECT_EQ(info.frequency, 12345u);
}

TEST(ProcessorInfoTest, CacheCountsPerPackage) {
  const struct {
    uint32_t threads, processors, l2_sharing;
    uint32_t l1_count, l2_count;
  } cases[] = {
      {8, 1, 0, 1, 1},   // nothing determined: one cache per package
      {8, 0, 0, 0, 0},   // no package: no caches
      {8, 1, 2, 1, 4},
      {8, 1, 16, 1, 1},  // shared by more than the package has
      {16, 2, 3, 1, 2},  // 8 threads per package / 3, truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << "/" << c.processors << "/" << c.l2_sharing);
    ProcessorInfo info;
    info.thread_count = c.threads;
    info.processor_count = c.processors;
    info.l2_cache_sharing = c.l2_sharing;
    EXPECT_EQ(info.l1d_count(), c.l1_count);
    EXPECT_EQ(info.l4_count(), c.l1_count);
    EXPECT_EQ(info.l2_count(), c.l2_count);
  }
}

}  // namespace
}  // namespace base
