/*
 * Runs BenchmarkDriver over fake or failing workloads and compares the document, the delegate's
 * recorded events and the progress fractions with values worked out in the tests. The fixture
 * installs a fake catalogue and a reference timer for the length of a test and builds the driver
 * on first use, so settings can still be changed before a run. A completed run hands back a
 * document that the caller must release, a cancelled one gives null, and a request with nothing to
 * run fails a check. The step total is one more than the number of planned workloads, which is why
 * progress reports stop short of 1.
 */
#include "veltrix/benchmark_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "base/document/system_metric_node.h"
#include "harness_test_support.h"
#include "veltrix/check_exception.h"
#include "veltrix/document/gpu_benchmark_document.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

using test::DelegatePtr;
using test::FakeCatalogue;
using test::RecordingDelegate;
using test::ScopedReferenceTimer;

// Documents are reference counted, so the owner gives its reference back through release() and
// must not delete the object.
struct ReleaseDocument {
  void operator()(BenchmarkDocument* document) const { document->release(); }
};
using OwnedDocument = std::unique_ptr<BenchmarkDocument, ReleaseDocument>;

// Stops the run from a report, as a front end that was interrupted would.
class CancellingDelegate : public RecordingDelegate {
 public:
  // The base class records the event first, so it is already in the list when the run is cancelled
  // from inside the driver's own callback.
  void workload_finished(WorkloadNode* workload) override {
    RecordingDelegate::workload_finished(workload);
    driver->cancel();
  }
  // Not owned. The driver's constructor needs the delegate, so this can be set only once both
  // objects exist.
  BenchmarkDriver* driver = nullptr;
};

// A CPU workload whose timed iterations fail.
class FailingWorker : public CPUWorkload {
 public:
  FailingWorker(int section, const WorkloadOptions* options) : CPUWorkload(section, options) {}
  int unit() const override { return 1; }
  uint64_t work() const override { return 1; }
  // Throws while the workload is running, after construction has succeeded. The driver lets this
  // end the run, whereas a throwing factory costs only a zero score.
  void worker() override { throw std::runtime_error("worker failed"); }
};

// A plain function, because the override takes a factory by address. The returned object belongs
// to the caller.
Workload* failing_worker_factory(int section, const WorkloadOptions* options) {
  return new FailingWorker(section, options);
}

class BenchmarkDriverTest : public testing::Test {
 protected:
  // No pauses and few iterations keep the runs short. Without the system information no task
  // events appear, which the exact event lists rely on.
  BenchmarkDriverTest() {
    settings.workload_gap = 0;
    settings.iterations = 2;
    settings.collect_system_information = false;
  }

  // The driver over `delegate`, released by the fixture.
  BenchmarkDriver& driver() {
    // Later calls return the same driver, so step_total() read after a run belongs to that run.
    if (!driver_) driver_.reset(new BenchmarkDriver(delegate.get()));
    return *driver_;
  }

  // Keeps the order in which the section holds its workloads, so comparisons check order as well
  // as content.
  static std::vector<int> ids(const SectionNode& node) {
    std::vector<int> list;
    for (size_t i = 0; i < node.workloads().size(); ++i) list.push_back(node.workload(i)->id);
    return list;
  }
  // Neither the index nor the cast is checked; tests assert the number of sections first.
  static SectionNode* section(const BenchmarkDocument& document, size_t index) {
    return static_cast<SectionNode*>(document.sections()[index]);
  }
  // validate() has to run before checksum_valid() is read. The test for an empty checksum keeps a
  // document without one from passing.
  static bool checksum_holds(BenchmarkDocument* document) {
    document->validate();
    return document->checksum_valid() && !document->checksum().empty();
  }
  // The progress fractions a run of `total` steps reports after `steps`.
  static std::vector<float> fractions(int steps, int total) {
    // The leading 0 is the report made before the first workload: fractions(2, 3) gives 0, 1/3 and
    // 2/3. The values are compared exactly, so they are divided as floats.
    std::vector<float> values{0.0f};
    for (int k = 1; k <= steps; ++k)
      values.push_back(static_cast<float>(k) / static_cast<float>(total));
    return values;
  }

  FakeCatalogue catalogue;
  // Declared before `reference`, which holds its address, so the timer is built first and
  // destroyed last.
  base::ClockReferenceTimer clock_timer;
  ScopedReferenceTimer reference{&clock_timer};
  DelegatePtr<RecordingDelegate> delegate{new RecordingDelegate()};
  BenchmarkSettings settings;

 private:
  // Declared after `delegate`, so the driver is released first and the delegate outlasts it.
  DelegatePtr<BenchmarkDriver> driver_;
};

TEST_F(BenchmarkDriverTest, ChosenWorkloadsGiveAScoredCheckedDocument) {
  // Multiples of the reference throughput. A factor of 1 scores 2500, so these give 1250, 3125 and
  // 2000.
  const std::map<int, double> factors = {{101, 0.5}, {105, 1.25}, {201, 0.8}};
  catalogue.add<101>({1, 2}).throughput = workload_reference_value(1, 101) * factors.at(101);
  catalogue.add<105>({1, 2}).throughput = workload_reference_value(1, 105) * factors.at(105);
  catalogue.add<201>({1, 2}).throughput = workload_reference_value(1, 201) * factors.at(201);

  OwnedDocument document(driver().run_workloads({1, 2}, {101, 105, 201}, settings));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->document_type(), 0);
  ASSERT_EQ(document->sections().size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    SectionNode* node = section(*document, s);
    EXPECT_EQ(node->id, static_cast<int>(s) + 1);
    ASSERT_EQ(ids(*node), (std::vector<int>{101, 105, 201}));
    for (size_t w = 0; w < 3; ++w) {
      const WorkloadNode* workload = node->workload(w);
      const double throughput = test::fake_specs()[workload->id].throughput;
      // The reference is looked up for the section at hand, although the fakes were set from
      // section 1's values.
      EXPECT_EQ(workload->score, std::lround(throughput / workload_reference_value(node->id, workload->id) * 2500.0));
      EXPECT_EQ(workload->valid, 1);
    }
    EXPECT_GT(node->score, 0);
  }
  // The single score comes from the first section and the multicore score from the second; they
  // are not averaged.
  EXPECT_EQ(document->score, section(*document, 0)->score);
  EXPECT_EQ(document->multicore_score, section(*document, 1)->score);
  for (int id : {84, 85, 86}) EXPECT_NE(document->metric(id), nullptr) << id;
  EXPECT_EQ(document->metric_ivalue(86), 0);
  EXPECT_TRUE(checksum_holds(document.get()));
  EXPECT_EQ(document->valid, 1);
  // The sections lack most of their catalogue workloads.
  EXPECT_EQ(document->complete_benchmark, 0);
  ASSERT_NE(document->options(), nullptr);
  EXPECT_EQ(document->options()->iterations, 2);
  EXPECT_EQ(document->options()->workload_gap, 0);
  EXPECT_FALSE(document->date.empty());
  EXPECT_GT(document->runtime, 0.0);

  // The report sequence; no task reports without the system information.
  std::vector<std::string> expected = {"progress", "system_information_ready 0"};
  // The same scores are expected in both sections, which holds only while the two share their
  // reference values. Workload 101 gives "workload_finished 101 1250" each time.
  for (int s : {1, 2}) {
    expected.push_back(fmt::format("section_started {} {}", s, section_name(s)));
    for (int w : {101, 105, 201}) {
      expected.push_back(fmt::format("workload_started {} {}", w, workload_name(w)));
      expected.push_back(fmt::format("workload_finished {} {}", w,
                                     std::lround(factors.at(w) * 2500.0)));
      expected.push_back("progress");
    }
    // The last number is the count of workloads the section finished.
    expected.push_back(fmt::format("section_finished {} 3", s));
  }
  expected.push_back("benchmark_finished runtime 0");
  EXPECT_EQ(delegate->events, expected);
  // Six workloads and one further step make 7, so progress ends at 6/7 and the end of the run is
  // told by benchmark_finished alone.
  EXPECT_EQ(delegate->progress_values, fractions(6, 7));
  EXPECT_EQ(driver().step_total(), 7);

  // What a reviewer reads: the scored document.
  std::cout << document->to_json() << "\n";
}

// Fails before any workload object exists, which the driver records as a workload with score 0 and
// goes on.
Workload* unbuilt_factory(int, const WorkloadOptions*) {
  throw std::runtime_error("UnbuiltWorkload is not built yet");
}

TEST_F(BenchmarkDriverTest, ACPURunRecordsUnbuiltWorkloadsWithScoreZero) {
  settings.iterations = 1;
  // Every row as a placeholder, whichever workloads are built by now.
  std::vector<std::unique_ptr<ScopedFactoryOverride>> unbuilt;
  // The overrides last as long as the vector, so it must stay alive until the run is over.
  for (int section : {1, 2})
    for (const auto& [id, factory] : cpu_workload_factories())
      unbuilt.push_back(std::make_unique<ScopedFactoryOverride>(section, id, &unbuilt_factory));
  OwnedDocument document(driver().run_cpu(settings));
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(document->sections().size(), 2u);
  // Sections 1 and 2 plan 16 and 8 workloads, and those 24 plus one give the 25 steps expected
  // below.
  EXPECT_EQ(section(*document, 0)->workloads().size(), 16u);
  EXPECT_EQ(section(*document, 1)->workloads().size(), 8u);
  for (size_t s = 0; s < 2; ++s) {
    for (size_t w = 0; w < section(*document, s)->workloads().size(); ++w) {
      EXPECT_EQ(section(*document, s)->workload(w)->score, 0);
      EXPECT_EQ(section(*document, s)->workload(w)->valid, 0);
    }
  }
  // Completeness asks whether the workloads are present, not whether they succeeded: the run is
  // complete and still not valid.
  EXPECT_EQ(document->complete_benchmark, 1);
  EXPECT_EQ(document->valid, 0);
  EXPECT_EQ(delegate->progress_values, fractions(24, 25));
  EXPECT_TRUE(checksum_holds(document.get()));
}

TEST_F(BenchmarkDriverTest, AFailingWorkerEndsTheRun) {
  // Only 102 in section 1 is replaced, so 101 runs normally before the failure.
  ScopedFactoryOverride failing(1, 102, &failing_worker_factory);
  EXPECT_THROW(driver().run_workloads({1}, {101, 102, 103}, settings), std::runtime_error);
  // The last event is the start of 102: the exception leaves the driver with no finish report for
  // it, and 103 never starts.
  EXPECT_EQ(delegate->events.back(), "workload_started 102 " + workload_name(102));
}

TEST_F(BenchmarkDriverTest, SectionsRunInAscendingOrder) {
  // Only the order matters here: no workload needs to do its real work.
  settings.iterations = 1;
  std::vector<std::unique_ptr<ScopedFactoryOverride>> unbuilt;
  for (int section : {1, 2})
    for (const auto& [id, factory] : cpu_workload_factories())
      unbuilt.push_back(std::make_unique<ScopedFactoryOverride>(section, id, &unbuilt_factory));
  // Asked for as 2, 1, so the order of the result cannot come from the argument.
  OwnedDocument document(driver().run_sections({2, 1}, settings));
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(document->sections().size(), 2u);
  EXPECT_EQ(section(*document, 0)->id, 1);
  EXPECT_EQ(section(*document, 1)->id, 2);
}

TEST_F(BenchmarkDriverTest, EverySectionPlansTheChosenWorkloads) {
  // The CPU factory map is shared, so section 2 also runs 102.
  OwnedDocument document(driver().run_workloads({1, 2}, {101, 102}, settings));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(ids(*section(*document, 0)), (std::vector<int>{101, 102}));
  EXPECT_EQ(ids(*section(*document, 1)), (std::vector<int>{101, 102}));
  // Two sections of two workloads, plus one.
  EXPECT_EQ(driver().step_total(), 5);
}

TEST_F(BenchmarkDriverTest, SkippedWorkloadsCountInTheTotalOnly) {
  // 301 has no factory in section 10; one workload runs of two planned.
  catalogue.add<405>({10});
  // Set explicitly, because the API would otherwise resolve to none here and the GPU section would
  // be dropped.
  settings.gpu_api = kComputeAPIVulkan;
  OwnedDocument document(driver().run_workloads({10}, {301, 405}, settings));
  ASSERT_NE(document, nullptr);
  // Both planned workloads count, giving 2 + 1 = 3, but the skipped one sends no progress, so the
  // reports end at 1/3.
  EXPECT_EQ(driver().step_total(), 3);
  EXPECT_EQ(delegate->progress_values, fractions(1, 3));
}

TEST_F(BenchmarkDriverTest, RefusesRunsWithNothingToRun) {
  struct Case {
    const char* name;
    std::function<BenchmarkDocument*(BenchmarkDriver&, const BenchmarkSettings&)> run;
    const char* message;
  };
  // The two messages mark two stages: GPU requests lose their section and leave an empty list,
  // while an empty request or section 3 gets no document at all.
  const Case cases[] = {
      // No GPU here: the API resolves to none.
      {"gpu", [](BenchmarkDriver& d, const BenchmarkSettings& s) { return d.run_gpu(s); },
       "!section_ids.empty() check failed"},
      {"gpu section", [](BenchmarkDriver& d, const BenchmarkSettings& s) {
         return d.run_sections({10}, s);
       },
       "!section_ids.empty() check failed"},
      {"no section", [](BenchmarkDriver& d, const BenchmarkSettings& s) {
         return d.run_sections({}, s);
       },
       "document != nullptr check failed"},
      {"endurance", [](BenchmarkDriver& d, const BenchmarkSettings& s) {
         return d.run_sections({3}, s);
       },
       "document != nullptr check failed"},
      {"no workload", [](BenchmarkDriver& d, const BenchmarkSettings& s) {
         return d.run_workloads({1}, {}, s);
       },
       "!workload_ids.empty() check failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new driver for each case, so none inherits state from a run that threw. The release below
    // is also reached after the expected exception.
    BenchmarkDriver* fresh = new BenchmarkDriver(delegate.get());
    try {
      c.run(*fresh, settings);
      ADD_FAILURE() << "no check failed";
    } catch (const CheckException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    fresh->release();
  }
  // Choosing no API outright makes the run return null, unlike the default setting above, where
  // the same section fails a check.
  settings.gpu_api = kComputeAPINone;
  EXPECT_EQ(driver().run_sections({10}, settings), nullptr);
}

TEST_F(BenchmarkDriverTest, GPURunsRecordTheirDevice) {
  catalogue.add<405>({10}).throughput = workload_reference_value(10, 405) * 2.0;
  settings.gpu_api = kComputeAPIVulkan;
  settings.gpu_platform_id = 0;
  settings.gpu_device_id = 1;
  // run_gpu, and a run of the GPU section by name, identify the device alike.
  for (int by_section = 0; by_section < 2; ++by_section) {
    SCOPED_TRACE(by_section);
    // Each pass needs a driver of its own, as the fixture's would be shared by both.
    DelegatePtr<BenchmarkDriver> runner(new BenchmarkDriver(delegate.get()));
    OwnedDocument document(by_section ? runner->run_sections({10}, settings)
                                      : runner->run_gpu(settings));
    ASSERT_NE(document, nullptr);
    // The run by section returns the base type, so the cast proves that it too made a GPU
    // document.
    auto* gpu = dynamic_cast<GPUBenchmarkDocument*>(document.get());
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->gpu_api, kComputeAPIVulkan);
    EXPECT_EQ(gpu->gpu_platform_id, 0);
    EXPECT_EQ(gpu->gpu_device_id, 1);
    for (int id : {1000, 1001, 1002, 1003}) EXPECT_NE(gpu->metric(id), nullptr) << id;
    EXPECT_EQ(gpu->metric_value(1003), "Vulkan");
    EXPECT_TRUE(checksum_holds(gpu));
    ASSERT_EQ(gpu->sections().size(), 1u);
    const std::vector<int> run = ids(*section(*gpu, 0));
    // run_gpu chooses the workloads itself, so the place of 405 is searched for. If it were
    // missing, `at` would equal the size and the assertion below would stop the test.
    const size_t at = std::find(run.begin(), run.end(), 405) - run.begin();
    ASSERT_LT(at, run.size());
    // Twice the reference throughput gives 200000, so GPU scores scale from 100000 where CPU
    // scores use 2500.
    EXPECT_EQ(section(*gpu, 0)->workload(at)->score, 200000);
  }
}

TEST_F(BenchmarkDriverTest, RunsWithoutAnInstalledReferenceTimer) {
  // Replaces the fixture's timer with none for this test. The run must still record metric 85,
  // with 0 in metric 86.
  ScopedReferenceTimer none(nullptr);
  OwnedDocument document(driver().run_workloads({1}, {101}, settings));
  ASSERT_NE(document, nullptr);
  EXPECT_NE(document->metric(85), nullptr);
  EXPECT_EQ(document->metric_ivalue(86), 0);
}

TEST_F(BenchmarkDriverTest, RecordsTheReferenceTimer) {
  test::ScriptedReferenceTimer scripted;
  // The readings are 2.5 apart, and metric 85 stores the difference times 1000, hence 2500.
  scripted.times = {10.0, 12.5};
  ScopedReferenceTimer installed(&scripted);
  OwnedDocument document(driver().run_workloads({1}, {101}, settings));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->metric_ivalue(85), 2500);
  EXPECT_EQ(document->metric_ivalue(86), 7);
}

TEST_F(BenchmarkDriverTest, ACancelledRunReturnsNothing) {
  DelegatePtr<CancellingDelegate> cancelling(new CancellingDelegate());
  DelegatePtr<BenchmarkDriver> runner(new BenchmarkDriver(cancelling.get()));
  cancelling->driver = runner.get();
  // The cancel comes with the first finished workload, 101. Workload 102 and section 2 never
  // start, and the section closes with a count of 1.
  EXPECT_EQ(runner->run_workloads({1, 2}, {101, 102}, settings), nullptr);
  // The section in progress still finishes; nothing follows it.
  EXPECT_EQ(cancelling->events.back(), "section_finished 1 1");
}

TEST_F(BenchmarkDriverTest, GathersTheSystemInformationAsATask) {
  settings.collect_system_information = true;
  OwnedDocument document(driver().run_workloads({1}, {101}, settings));
  ASSERT_NE(document, nullptr);
  // Guards the fixed indices below, which reach up to events[3]; index 0 is the opening progress
  // report.
  ASSERT_GE(delegate->events.size(), 4u);
  EXPECT_EQ(delegate->events[1], "task_started 1");
  EXPECT_EQ(delegate->events[2], "task_finished");
  EXPECT_EQ(delegate->events[3], "system_information_ready 0");
  EXPECT_NE(document->processor_frequency(), nullptr);
}

TEST_F(BenchmarkDriverTest, ADelegateThatOverridesNothingCompletesARun) {
  DelegatePtr<BenchmarkDelegate> silent(new BenchmarkDelegate());
  DelegatePtr<BenchmarkDriver> runner(new BenchmarkDriver(silent.get()));
  OwnedDocument document(runner->run_workloads({1}, {101}, settings));
  EXPECT_NE(document, nullptr);
  // One reference is held by this test and one by the driver, so the run itself left none behind.
  EXPECT_EQ(silent->refcount, 2);
}

}  // namespace
}  // namespace veltrix
