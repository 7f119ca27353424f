/*
 * Runs SectionDriver over a catalogue of fake workloads and checks the section node it returns,
 * the events its delegate records and the number of allocator purges. The fixture registers the
 * fakes first, and each test sets its options or the cancel flag before calling run(), which
 * builds a new driver each time. The cases cover ordering, skipping, pausing, cancelling and a
 * workload that throws.
 */
#include "veltrix/section_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/timer.h"
#include "harness_test_support.h"
#include "veltrix/allocator_purge.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

using test::DelegatePtr;
using test::FakeCatalogue;
using test::RecordingDelegate;

// Lets unique_ptr give a node up through release() instead of delete.
struct ReleaseSection {
  void operator()(SectionNode* node) const { node->release(); }
};
using OwnedSection = std::unique_ptr<SectionNode, ReleaseSection>;

class SectionDriverTest : public testing::Test {
 protected:
  // The braces name the sections a fake belongs to: 101 to 103 are in section 1, and 405 is in
  // section 10.
  SectionDriverTest() {
    catalogue.add<101>({1});
    catalogue.add<102>({1});
    catalogue.add<103>({1});
    catalogue.add<405>({10});
  }

  // The ids travel in a std::set, so the order written in a test is lost and {103, 101, 102}
  // arrives ascending. The returned node outlives the driver that built it.
  OwnedSection run(int section, std::set<int> workloads) {
    SectionDriver driver(delegate.get(), [this] { return cancelled; });
    return OwnedSection(driver.run({section, std::move(workloads)}, &options));
  }

  static std::vector<int> ids(const SectionNode& node) {
    std::vector<int> list;
    for (size_t i = 0; i < node.workloads().size(); ++i) list.push_back(node.workload(i)->id);
    return list;
  }

  FakeCatalogue catalogue;
  DelegatePtr<RecordingDelegate> delegate{new RecordingDelegate()};
  WorkloadOptions options;
  bool cancelled = false;
};

TEST_F(SectionDriverTest, OrdersWorkloadsAsAsked) {
  struct Case {
    int32_t order;
    std::vector<int> expected;
  };
  // The unlisted value 5 is expected to fall back to forward order.
  const Case cases[] = {{kWorkloadOrderForward, {101, 102, 103}},
                        {kWorkloadOrderReverse, {103, 102, 101}},
                        {5, {101, 102, 103}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    options.workload_order = c.order;
    OwnedSection node = run(1, {103, 101, 102});
    EXPECT_EQ(node->id, 1);
    EXPECT_EQ(node->display_name, section_name(1));
    EXPECT_EQ(ids(*node), c.expected);
  }
  options.workload_order = kWorkloadOrderRandom;
  OwnedSection shuffled = run(1, {101, 102, 103});
  std::vector<int> order = ids(*shuffled);
  // A shuffle may give any order, so the ids are sorted and checked just for being complete.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{101, 102, 103}));
  EXPECT_EQ(ids(*run(1, {102})), (std::vector<int>{102}));
}

TEST_F(SectionDriverTest, ReportsTheSectionAndAStepPerWorkload) {
  OwnedSection node = run(1, {101, 102});
  const std::string w101 = "workload_started 101 " + workload_name(101);
  const std::string w102 = "workload_started 102 " + workload_name(102);
  EXPECT_EQ(delegate->events,
            (std::vector<std::string>{"section_started 1 " + section_name(1), w101,
                                      "workload_finished 101 0", "progress", w102,
                                      "workload_finished 102 0", "progress",
                                      "section_finished 1 2"}));
  // One progress report per workload, both with the value 0.
  EXPECT_EQ(delegate->progress_values, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(SectionDriverTest, SkipsWorkloadsWithoutAFactoryWithoutPurgeOrStep) {
  // 301 has no GPU factory; 405 is faked for section 10.
  const uint64_t purges = allocator_purge_count();
  OwnedSection node = run(10, {301, 405});
  EXPECT_EQ(ids(*node), (std::vector<int>{405}));
  EXPECT_EQ(delegate->progress_values.size(), 1u);
  // The counter is shared by the process and other tests move it, so the difference is what
  // counts: one purge for 405, none for the skipped 301.
  EXPECT_EQ(allocator_purge_count() - purges, 1u);
}

TEST_F(SectionDriverTest, PurgesTheAllocatorAfterEveryWorkload) {
  const uint64_t purges = allocator_purge_count();
  OwnedSection node = run(1, {101, 102, 103});
  EXPECT_EQ(allocator_purge_count() - purges, 3u);
}

TEST_F(SectionDriverTest, PausesForTheGapAfterEachWorkload) {
  options.workload_gap = 50;
  base::Timer timer;
  timer.start();
  OwnedSection node = run(1, {101});
  timer.stop();
  // The gap of 50 is in milliseconds and the timer counts seconds. There is no upper bound, as a
  // busy machine may take longer.
  EXPECT_GE(timer.elapsed(), 0.05);
}

TEST_F(SectionDriverTest, ACancelledSectionIsStillReported) {
  cancelled = true;
  OwnedSection node = run(1, {101, 102});
  EXPECT_TRUE(node->workloads().empty());
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"section_started 1 " + section_name(1),
                                                        "section_finished 1 0"}));
}

TEST_F(SectionDriverTest, AFailingWorkloadLeavesWithoutSectionFinished) {
  // The exception passes out of run(), so no node comes back. The last event is the start of 102:
  // it has no finish event, and 103 is not begun.
  test::fake_specs()[102].throw_in_run = true;
  EXPECT_THROW(run(1, {101, 102, 103}), std::runtime_error);
  EXPECT_EQ(delegate->events.back(), "workload_started 102 " + workload_name(102));
}

#ifdef VELTRIX_TEST_JEMALLOC
TEST(AllocatorPurgeTest, ReachesJemalloc) { EXPECT_TRUE(purge_allocator_arenas()); }
#endif

}  // namespace
}  // namespace veltrix
