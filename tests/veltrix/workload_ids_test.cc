// The identifier layer of the catalogue: section kinds, the sections this
// build runs and may combine, and each section's workloads.
#include "veltrix/workload_ids.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "veltrix/compute_layer.h"

namespace veltrix {
namespace {

// Answers only the GPU-device question; installed for one test.
class DeviceAnswer : public ComputeLayer {
 public:
  // devices_ is declared before previous_, so the answer is already set when set_compute_layer
  // makes this object reachable.
  explicit DeviceAnswer(bool devices) : devices_(devices), previous_(set_compute_layer(this)) {}
  // Puts back the layer that was installed before, so nested instances must be destroyed in
  // reverse order of construction.
  ~DeviceAnswer() override { set_compute_layer(previous_); }

  int32_t preferred_compute_api() override { return devices_ ? kComputeAPIOpenCL : 0; }
  bool has_gpu_devices() override { return devices_; }
  // The handle and session calls return null because the section checks here depend only on
  // whether a device exists.
  cl_platform_id platform_handle(const ComputeDeviceId&) override { return nullptr; }
  cl_device_id device_handle(const ComputeDeviceId&) override { return nullptr; }
  std::unique_ptr<ComputeSession> open_session(cl_platform_id, cl_device_id,
                                               const std::string&) override {
    return nullptr;
  }

 private:
  bool devices_;
  // Borrowed for the restore in the destructor, never deleted here.
  ComputeLayer* previous_;
};

TEST(WorkloadIdsTest, SectionKinds) {
  struct Case {
    int section;
    bool cpu, endurance, gpu, ai, genai;
  };
  // The flags follow the order of the struct. A known section has exactly one kind; 0 and 11 have
  // none, which shows that an unknown number is answered with false and not rejected by an
  // exception.
  const Case cases[] = {
      {1, true, false, false, false, false},   {2, true, false, false, false, false},
      {3, false, true, false, false, false},   {10, false, false, true, false, false},
      {20, false, false, false, true, false},  {30, false, false, false, false, true},
      {0, false, false, false, false, false},  {11, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    EXPECT_EQ(is_cpu_section(c.section), c.cpu);
    EXPECT_EQ(is_endurance_section(c.section), c.endurance);
    EXPECT_EQ(is_gpu_section(c.section), c.gpu);
    EXPECT_EQ(is_ai_section(c.section), c.ai);
    EXPECT_EQ(is_genai_section(c.section), c.genai);
  }
  // The id sets must agree with the predicates above: a section added to one side alone would make
  // the two disagree.
  EXPECT_EQ(cpu_section_ids(), (std::set<int>{1, 2}));
  EXPECT_EQ(endurance_section_ids(), (std::set<int>{3}));
  EXPECT_EQ(gpu_section_ids(), (std::set<int>{10}));
  EXPECT_EQ(ai_section_ids(), (std::set<int>{20}));
  EXPECT_EQ(genai_section_ids(), (std::set<int>{30}));
}

TEST(WorkloadIdsTest, AvailableAndValidSections) {
  // Section 10 is listed although no GPU device is installed here, so this set describes the
  // build. The question that depends on the device is is_section_available, tested at the end.
  EXPECT_EQ(available_sections(), (std::set<int>{1, 2, 10}));
  for (int section : {1, 2, 10}) EXPECT_TRUE(is_valid_section(section)) << section;
  // 3, 20 and 30 have a kind and a workload table, yet are not valid to run.
  for (int section : {0, 3, 20, 30, -1}) EXPECT_FALSE(is_valid_section(section)) << section;

  EXPECT_EQ(default_section(kBenchmarkKindCPU), 1);
  EXPECT_EQ(default_section(kBenchmarkKindGPU), 10);
  // A kind without a default gives 0, which is itself no valid section, so callers can tell it
  // from a real one.
  EXPECT_EQ(default_section(0), 0);
  EXPECT_EQ(default_section(3), 0);
}

TEST(WorkloadIdsTest, OnlyCpuSectionsTogetherOrOneOtherSection) {
  // The empty selection is accepted. Section 10 is valid only by itself: {10} passes, {1, 10} does
  // not.
  const std::vector<std::set<int>> valid = {{}, {1}, {2}, {1, 2}, {10}};
  // One bad member spoils an otherwise good set: {1, 2} is valid, {1, 2, 11} is not. Sections this
  // build does not run fail even alone.
  const std::vector<std::set<int>> invalid = {{3},     {20},       {30},       {1, 10},
                                              {2, 10}, {1, 2, 10}, {0},        {1, 3},
                                              {10, 20}, {10, 30},  {1, 2, 11}};
  for (const auto& sections : valid) EXPECT_TRUE(validate_sections(sections)) << ::testing::PrintToString(sections);
  for (const auto& sections : invalid) EXPECT_FALSE(validate_sections(sections)) << ::testing::PrintToString(sections);
}

TEST(WorkloadIdsTest, SectionTables) {
  EXPECT_EQ(section_workload_ids(1), (std::set<int>{101, 102, 103, 104, 105, 201, 202, 203, 403,
                                                    404, 501, 502, 603, 701, 702, 703}));
  // Section 2 runs a subset of section 1's workloads; a workload such as 102 appears in section 1
  // only.
  EXPECT_EQ(section_workload_ids(2), (std::set<int>{101, 105, 201, 202, 203, 403, 404, 501}));
  EXPECT_EQ(section_workload_ids(3), (std::set<int>{105, 201, 203, 501}));
  const std::set<int> gpu = section_workload_ids(10);
  // A set iterates in ascending order, so the copy can be compared with a sorted list.
  EXPECT_EQ(std::vector<int>(gpu.begin(), gpu.end()),
            (std::vector<int>{302, 305, 306, 401, 405, 409, 410, 503, 505, 601, 602}));
  EXPECT_EQ(section_workload_ids(20).size(), 20u);
  EXPECT_EQ(section_workload_ids(20).count(1212), 0u);  // named, but in no section
  EXPECT_EQ(section_workload_ids(30), (std::set<int>{2101, 2102, 2103, 2106, 2107}));
  // 410 belongs to the GPU table and 301 is missing from that one too; neither may slip into
  // sections 1 to 3.
  for (int section : {1, 2, 3}) {
    EXPECT_EQ(section_workload_ids(section).count(301), 0u);
    EXPECT_EQ(section_workload_ids(section).count(410), 0u);
  }
  // An unknown section throws instead of returning an empty set, so a wrong number cannot pass for
  // a section without workloads.
  for (int section : {0, 4, 11, -1}) {
    EXPECT_THROW(section_workload_ids(section), std::invalid_argument) << section;
  }
}

TEST(WorkloadIdsTest, WorkloadsBetweenTwoIdentifiers) {
  // Both ends are included, and only ids of the section are returned: 105 to 203 gives four ids,
  // not every number in between.
  EXPECT_EQ(section_workload_ids_between(1, 105, 203), (std::set<int>{105, 201, 202, 203}));
  EXPECT_EQ(section_workload_ids_between(10, 410, 410), (std::set<int>{410}));
  // 101 and 501 are the lowest and highest ids of section 2, so the range covers its whole table.
  EXPECT_EQ(section_workload_ids_between(2, 101, 501), section_workload_ids(2));
  // Reversed bounds give an empty set, not an error and not a swapped range; an unknown section
  // still throws.
  EXPECT_TRUE(section_workload_ids_between(1, 203, 105).empty());
  EXPECT_THROW(section_workload_ids_between(4, 1, 2), std::invalid_argument);
}

TEST(WorkloadIdsTest, GpuSectionAvailableOnlyWithAGpuDevice) {
  {
    // The built-in compute layer: no OpenCL here.
    EXPECT_FALSE(is_section_available(10));
  }
  {
    // The block limits the layer's lifetime: its destructor restores the built-in layer before the
    // next block installs another.
    DeviceAnswer none(false);
    EXPECT_FALSE(is_section_available(10));
    // The CPU sections do not depend on a GPU device.
    EXPECT_TRUE(is_section_available(1));
    EXPECT_TRUE(is_section_available(2));
  }
  {
    DeviceAnswer one(true);
    EXPECT_TRUE(is_section_available(10));
    // A device opens section 10 and nothing else; sections this build does not run stay
    // unavailable.
    for (int section : {0, 3, 20, 30}) EXPECT_FALSE(is_section_available(section)) << section;
  }
}

}  // namespace
}  // namespace veltrix
