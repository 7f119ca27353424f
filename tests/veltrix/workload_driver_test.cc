/*
 * Runs fake workloads through a WorkloadDriver and checks the node it returns, the events the
 * delegate records and, for some failures, the log. A test first registers a fake for an id and
 * its sections in a catalogue and adjusts the returned spec, then starts the run, so registration
 * has to come first. The score is the throughput relative to the section's reference, scaled by a
 * factor that differs between the CPU and GPU sections. A workload that throws in its constructor
 * still produces a node with score 0, while one that throws during its run passes the exception to
 * the caller.
 */
#include "veltrix/workload_driver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "harness_test_support.h"
#include "support/captured_log.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/workload/workload_metadata.h"

namespace veltrix {
namespace {

using test::DelegatePtr;
using test::FakeCatalogue;
using test::RecordingDelegate;
using test::throughput_for;

// Holds the catalogue, delegate and options that a run uses, and keeps the returned nodes alive
// until the test ends.
class WorkloadDriverTest : public testing::Test {
 protected:
  // Runs the pair through a workload driver; the node is released by the
  // fixture.
  WorkloadNode* run(int section, int workload) {
    WorkloadDriver driver(delegate.get(), [] { return false; });
    // The node outlives the driver, which is destroyed when this method returns.
    WorkloadNode* node = driver.run(section, workload, &options);
    // Ownership is taken here, so tests use the plain pointer and must not release it themselves.
    nodes_.emplace_back(node);
    return node;
  }

  FakeCatalogue catalogue;
  DelegatePtr<RecordingDelegate> delegate{new RecordingDelegate()};
  WorkloadOptions options;

 private:
  // Nodes are given back with release() and not deleted directly.
  struct Release {
    void operator()(WorkloadNode* node) const { node->release(); }
  };
  // Declared last and so destroyed first: the nodes go before the options, delegate and catalogue.
  std::vector<std::unique_ptr<WorkloadNode, Release>> nodes_;
};

TEST_F(WorkloadDriverTest, ScoresThroughputAgainstTheSectionReference) {
  struct Case {
    int section;
    double factor;  // throughput / reference
    int32_t score;
  };
  // A throughput equal to the reference scores 2500 in sections 1 and 2, so factor 0.5 gives 1250.
  // In section 10 it scores 100000, so factor 2.0 gives 200000.
  const Case cases[] = {
      {1, 1.0, 2500}, {1, 0.5, 1250}, {1, 1.5, 3750}, {2, 1.0, 2500}, {10, 2.0, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "section " << c.section << " factor " << c.factor);
    // A catalogue per case lets 101 be registered again with a new spec.
    FakeCatalogue fakes;
    const int id = c.section == 10 ? 405 : 101;
    auto& spec = id == 405 ? fakes.add<405>({10}) : fakes.add<101>({1, 2});
    // Scaling the looked-up reference keeps the expected scores independent of the values in the
    // reference table.
    spec.throughput = workload_reference_value(c.section, id) * c.factor;
    WorkloadNode* node = run(c.section, id);
    EXPECT_EQ(node->score, c.score);
    EXPECT_EQ(node->valid, 1);
    EXPECT_DOUBLE_EQ(node->rate, spec.throughput);
  }
}

TEST_F(WorkloadDriverTest, CopiesTheResultIntoTheNode) {
  auto& spec = catalogue.add<102>({1});
  // throughput_for works backwards from a wanted score: this throughput must come out as the 1000
  // checked below.
  spec.throughput = throughput_for(1, 102, 1000.0);
  spec.unit = 5;
  spec.threads = 3;
  spec.work = 4321;
  WorkloadNode* node = run(1, 102);
  EXPECT_EQ(node->id, 102);
  EXPECT_EQ(node->display_name, workload_name(102));
  EXPECT_EQ(node->units, 5);
  EXPECT_EQ(node->threads, 3);
  EXPECT_EQ(node->work, 4321);
  // The spec sets no times, so these are the fake's own: two counted runs of 0.25 s after a
  // warm-up of 0.5 s.
  EXPECT_EQ(node->runtimes, (std::vector<double>{0.25, 0.25}));
  EXPECT_DOUBLE_EQ(node->runtime, 0.25);
  EXPECT_DOUBLE_EQ(node->runtime_warmup, 0.5);
  EXPECT_EQ(node->score, 1000);
  // No working set was sampled, so there is no summary at all, not one filled with zeros.
  EXPECT_EQ(node->working_set(), nullptr);
  EXPECT_DOUBLE_EQ(node->thermal_state, -1.0);
  // Real clock readings vary, so just their sign and order are checked.
  EXPECT_GE(node->factory_runtime, 0.0);
  EXPECT_GE(node->workload_clock, node->factory_clock);
  // The optimizer cache keeps later sizes under the display name.
  EXPECT_EQ(thorium::OptimizerCache::instance().workload(), workload_name(102));
  // Comparing the whole list also fixes the order and rules out extra events; the finish event
  // carries the final score.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{
                                  "workload_started 102 " + workload_name(102),
                                  "workload_finished 102 1000"}));
}

TEST_F(WorkloadDriverTest, AnInvalidRunScoresZeroAndKeepsItsMeasurements) {
  auto& spec = catalogue.add<103>({1});
  // This throughput would score 2500 if the run were valid, so the 0 below comes from the validity
  // flag alone.
  spec.throughput = throughput_for(1, 103, 2500.0);
  spec.valid = false;
  WorkloadNode* node = run(1, 103);
  EXPECT_EQ(node->score, 0);
  EXPECT_EQ(node->valid, 0);
  EXPECT_DOUBLE_EQ(node->rate, spec.throughput);
  EXPECT_EQ(node->runtimes.size(), 2u);
}

TEST_F(WorkloadDriverTest, AWorkloadThatCannotBeSetUpGetsAZeroNode) {
  catalogue.add<104>({1}).throw_in_constructor = true;
  // Capture has to start before the run, because the refusal is logged while the driver sets the
  // workload up.
  test_support::CapturedLog log;
  WorkloadNode* node = run(1, 104);
  const std::string text = log.take();
  EXPECT_NE(text.find("fake 104 refused"), std::string::npos);
  EXPECT_NE(text.find("factory 104 "), std::string::npos);
  EXPECT_EQ(node->score, 0);
  EXPECT_EQ(node->valid, 0);
  EXPECT_EQ(node->units, 0);
  EXPECT_EQ(node->threads, 0);
  EXPECT_TRUE(node->runtimes.empty());
  EXPECT_EQ(node->rate, 0.0);
  // The delegate still gets a finish event with score 0, so a refused workload does not leave a
  // start without an end.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{
                                  "workload_started 104 " + workload_name(104),
                                  "workload_finished 104 0"}));
}

TEST_F(WorkloadDriverTest, APlaceholderFactoryScoresZero) {
  // A factory that refuses, as a placeholder for code not built yet does.
  catalogue.add<105>({1}).throw_in_constructor = true;
  WorkloadNode* node = run(1, 105);
  EXPECT_EQ(node->score, 0);
  EXPECT_EQ(node->valid, 0);
}

TEST_F(WorkloadDriverTest, AFailingRunLeavesWithoutANode) {
  catalogue.add<201>({2}).throw_in_run = true;
  WorkloadDriver driver(delegate.get(), [] { return false; });
  // Unlike a constructor failure, an exception from the run is not turned into a zero node; there
  // is nothing to release.
  EXPECT_THROW(driver.run(2, 201, &options), std::runtime_error);
  // The start was already announced when the run failed, and no finish event follows it.
  EXPECT_EQ(delegate->events,
            (std::vector<std::string>{"workload_started 201 " + workload_name(201)}));
}

TEST_F(WorkloadDriverTest, AWorkloadWithoutAReferenceInTheSectionIsInvalid) {
  // 301 has no reference in the CPU sections: no finite score exists.
  auto& spec = catalogue.add<301>({1});
  // There is no reference to scale from, so a plain positive throughput is used.
  spec.throughput = 1.0e6;
  test_support::CapturedLog log;
  WorkloadNode* node = run(1, 301);
  EXPECT_EQ(node->score, 0);
  EXPECT_EQ(node->valid, 0);
  EXPECT_NE(log.take().find("Workload 301 has no finite score in section 1"), std::string::npos);
}

TEST_F(WorkloadDriverTest, SummarisesSampledWorkingSets) {
  auto& spec = catalogue.add<202>({1});
  spec.throughput = throughput_for(1, 202, 10.0);
  // Sorted, the samples are 100, 200, 300, hence the median 200. They are given out of order to
  // show that sizes keeps the sampling order, so sorting for the median must not disturb it.
  spec.working_set = {300, 100, 200};
  WorkloadNode* node = run(1, 202);
  // ASSERT ends the test on null, before the lines below dereference the pointer.
  ASSERT_NE(node->working_set(), nullptr);
  EXPECT_EQ(node->working_set()->minimum, 100);
  EXPECT_EQ(node->working_set()->maximum, 300);
  EXPECT_EQ(node->working_set()->median, 200);
  EXPECT_EQ(node->working_set()->sizes, (std::vector<int64_t>{300, 100, 200}));
}

}  // namespace
}  // namespace veltrix
