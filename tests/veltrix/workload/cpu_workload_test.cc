// The CPU run protocol: hook order, flush-to-zero around the timed work,
// cancellation, working-set samples and the arena of TBB workloads.
#include "veltrix/workload/cpu_workload.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fpcr.h"
#include "base/system_basics.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/tbb_workload.h"
#include "veltrix/workload_ids.h"
#include "veltrix/workload/workload_test_support.h"

namespace veltrix {
namespace {

using test::CapturedLog;
using test::count_of;
using test::Script;
using test::ScriptedCPUWorkload;
using test::ScriptedTBBWorkload;

using Calls = std::vector<std::string>;

// Drives scripted CPU and TBB workloads through run() and checks what that leaves behind: the hook
// calls, the result fields, the log text and the flush-to-zero state. A Script works in both
// directions, as a test sets in it when to throw, cancel or fail validation, and the workload
// records its calls there. Script and options are passed by address and declared before the
// workload, so they are destroyed after it. The later tests turn to the constructor, with its
// thread count and section check, and to real parallel loops inside the arena.
WorkloadOptions iterations(int count) {
  WorkloadOptions options;
  options.iterations = count;
  return options;
}

// Restores the main thread's register whatever a test leaves in it.
class CPUWorkloadTest : public testing::Test {
 protected:
  // SetUp runs on the same thread as the test body, so the value saved here is that of the
  // register the tests change.
  void SetUp() override { saved_ = base::get_fpcr(); }
  // gtest calls TearDown after failed checks too, so the next test starts from the saved value.
  void TearDown() override { base::set_fpcr(saved_); }
  uint64_t saved_ = 0;
};

TEST_F(CPUWorkloadTest, RunsResetAndWorkerPerIterationThenFinalizesAndValidates) {
  for (bool tbb : {false, true}) {
    SCOPED_TRACE(tbb ? "TBBWorkload" : "CPUWorkload");
    const WorkloadOptions options = iterations(3);
    Script script;
    // The capture has to exist before run(), since the rate lines are logged during the run.
    CapturedLog log;
    std::unique_ptr<CPUWorkload> workload;
    if (tbb)
      workload = std::make_unique<ScriptedTBBWorkload>(&script, kSectionSingleCore, &options);
    else
      workload = std::make_unique<ScriptedCPUWorkload>(&script, kSectionSingleCore, &options);
    workload->run();
    const std::string text = log.take();

    EXPECT_EQ(script.calls, (Calls{"reset", "worker", "reset", "worker", "reset", "worker",
                                   "finalize", "validate"}));
    // Three iterations give three timings: the first ends up in runtime_warmup and the other two
    // stay in runtimes.
    const WorkloadResult& result = workload->result();
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.runtimes.size(), 2u);  // the first is the warm-up
    EXPECT_GT(result.runtime_warmup, 0.0);
    EXPECT_EQ(result.id, 777);
    EXPECT_EQ(result.work, 1000u);
    EXPECT_TRUE(result.working_set.empty());
    // One rate line per iteration: "workload <id> <rate> <seconds>s".
    int lines = 0;
    for (const std::string& message : test::messages(text)) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The "workload
      // 777 failed validation" message has the same prefix and would be counted too, but it is not
      // expected in this run.
      if (message.rfind("workload 777 ", 0) != 0) continue;
      ++lines;
      EXPECT_EQ(message.back(), 's') << message;
    }
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(count_of(text, "failed validation"), 0);
  }
}

TEST_F(CPUWorkloadTest, FlushToZeroOnlyWhileTheWorkerRuns) {
  for (bool tbb : {false, true}) {
    // Both starting states are needed. Starting with it off shows that run() turns it on for the
    // worker, and starting with it on shows that run() puts the old state back and does not just
    // clear it.
    for (bool before : {false, true}) {
      SCOPED_TRACE(std::string(tbb ? "TBB" : "CPU") + (before ? ", on before" : ", off before"));
      base::set_flush_to_zero(before);
      const WorkloadOptions options = iterations(2);
      Script script;
      std::unique_ptr<CPUWorkload> workload;
      if (tbb)
        workload = std::make_unique<ScriptedTBBWorkload>(&script, kSectionMultiCore, &options);
      else
        workload = std::make_unique<ScriptedCPUWorkload>(&script, kSectionMultiCore, &options);
      workload->run();
      // One entry per worker call, so the warm-up iteration runs with flush-to-zero as well.
      EXPECT_EQ(script.flush_to_zero, (std::vector<bool>{true, true}));
      EXPECT_EQ(base::flush_to_zero(), before);
    }
  }
}

TEST_F(CPUWorkloadTest, WorkerExceptionLeavesRunWithTheRegisterRestored) {
  for (bool tbb : {false, true}) {
    SCOPED_TRACE(tbb ? "TBBWorkload" : "CPUWorkload");
    // Starting with it off makes a register left on by the exception visible in the check after
    // run().
    base::set_flush_to_zero(false);
    const WorkloadOptions options = iterations(5);
    Script script;
    // The index counts from zero: the first worker call succeeds and the second throws. The call
    // list therefore ends after two reset and worker pairs, though five iterations were asked for.
    script.throw_at_worker = 1;
    std::unique_ptr<CPUWorkload> workload;
    if (tbb)
      workload = std::make_unique<ScriptedTBBWorkload>(&script, kSectionSingleCore, &options);
    else
      workload = std::make_unique<ScriptedCPUWorkload>(&script, kSectionSingleCore, &options);
    EXPECT_THROW(workload->run(), std::runtime_error);
    EXPECT_FALSE(base::flush_to_zero());
    // Neither finalize nor validate runs after the exception.
    EXPECT_EQ(script.calls, (Calls{"reset", "worker", "reset", "worker"}));
    EXPECT_FALSE(workload->result().valid);
  }
}

TEST_F(CPUWorkloadTest, CancelledBeforeTheFirstIterationOnlyFinalizes) {
  const bool cancelled = true;
  WorkloadOptions options = iterations(5);
  options.cancelled = &cancelled;
  // Both output flags are on, so the bare "finalize" below also shows that cancellation skips the
  // output hooks.
  options.save_visualization = true;
  options.save_validation = true;
  Script script;
  ScriptedCPUWorkload workload(&script, kSectionSingleCore, &options);
  workload.run();
  EXPECT_EQ(script.calls, (Calls{"finalize"}));
  EXPECT_FALSE(workload.result().valid);
  EXPECT_TRUE(workload.result().runtimes.empty());
  // The id and the thread count are filled in even when no iteration has run.
  EXPECT_EQ(workload.result().id, 777);
  EXPECT_EQ(workload.result().threads, 1);
}

TEST_F(CPUWorkloadTest, WorkingSetSampledAfterEveryIterationAndKeptWhenCancelled) {
  {
    WorkloadOptions options = iterations(3);
    options.log_working_set = true;
    Script script;
    CapturedLog log;
    ScriptedCPUWorkload workload(&script, kSectionSingleCore, &options);
    workload.run();
    // The warm-up's sample is kept, unlike its runtime, so three iterations give three samples.
    EXPECT_EQ(workload.result().working_set.size(), 3u);
    EXPECT_EQ(count_of(log.take(), "working set: "), 3);
  }
  {
    // The flag turns on during the second iteration: two samples, no
    // validation.
    bool cancelled = false;
    WorkloadOptions options = iterations(5);
    options.log_working_set = true;
    options.cancelled = &cancelled;
    Script script;
    // Script and options point to the same flag. The worker sets it in its second call, and run()
    // sees the change through options.cancelled.
    script.cancel = &cancelled;
    script.cancel_at_worker = 1;
    ScriptedCPUWorkload workload(&script, kSectionSingleCore, &options);
    workload.run();
    EXPECT_EQ(script.calls, (Calls{"reset", "worker", "reset", "worker", "finalize"}));
    EXPECT_EQ(workload.result().working_set.size(), 2u);
    // The iteration that raised the flag still completes and is timed. Of the two timings the
    // first is the warm-up, which leaves one.
    EXPECT_EQ(workload.result().runtimes.size(), 1u);
    EXPECT_FALSE(workload.result().valid);
  }
}

TEST_F(CPUWorkloadTest, OutputHooksRunOnlyWhenAsked) {
  struct Case {
    bool visualization;
    bool validation;
    Calls tail;
  };
  const Case cases[] = {
      {false, false, {"finalize", "validate"}},
      {true, false, {"finalize", "save_visualization", "validate"}},
      {false, true, {"finalize", "write_outputs", "validate"}},
      {true, true, {"finalize", "save_visualization", "write_outputs", "validate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.tail));
    WorkloadOptions options = iterations(1);
    options.save_visualization = c.visualization;
    options.save_validation = c.validation;
    Script script;
    CapturedLog log;
    ScriptedCPUWorkload workload(&script, kSectionSingleCore, &options);
    workload.run();
    // One iteration records one reset and one worker, so skipping two entries leaves just the
    // calls made after the loop.
    EXPECT_EQ(Calls(script.calls.begin() + 2, script.calls.end()), c.tail);
    EXPECT_EQ(count_of(log.take(), "calling save_visualization"), c.visualization ? 1 : 0);
    // One iteration: its runtime counts, no warm-up is taken out.
    EXPECT_EQ(workload.result().runtimes.size(), 1u);
    EXPECT_EQ(workload.result().runtime_warmup, 0.0);
  }
}

TEST_F(CPUWorkloadTest, FailedValidationKeepsTheMeasurements) {
  const WorkloadOptions options = iterations(3);
  Script script;
  script.valid = false;
  CapturedLog log;
  ScriptedCPUWorkload workload(&script, kSectionSingleCore, &options);
  workload.run();
  EXPECT_EQ(count_of(log.take(), "workload 777 failed validation"), 1);
  // Only the valid flag reports the failure: the two timings left after the warm-up and the
  // throughput computed from the run remain.
  EXPECT_FALSE(workload.result().valid);
  EXPECT_EQ(workload.result().runtimes.size(), 2u);
  EXPECT_GT(workload.result().throughput, 0.0);
}

TEST_F(CPUWorkloadTest, ThreadCountBySectionAndRequest) {
  const int online = base::threads_available();
  struct Case {
    int section;
    int workers;
    int threads;
  };
  // Section 1 gets one thread whatever is requested. Sections 2 and 3 take a positive request as
  // it is, so 64 gives 64 even on a smaller machine, while zero or a negative number gives the
  // online count.
  const Case cases[] = {
      {1, 8, 1},      {1, 0, 1},       {2, 0, online}, {2, -2, online},
      {2, 3, 3},      {2, 64, 64},     {3, 0, online}, {3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "section " << c.section << ", workers " << c.workers);
    WorkloadOptions options = iterations(1);
    options.workers = c.workers;
    Script cpu_script;
    ScriptedCPUWorkload cpu(&cpu_script, c.section, &options);
    EXPECT_EQ(cpu.threads(), c.threads);
    Script tbb_script;
    ScriptedTBBWorkload tbb(&tbb_script, c.section, &options);
    EXPECT_EQ(tbb.threads(), c.threads);
    // The arena's size is recorded from inside the run, so the workload has to run. One iteration
    // gives one entry.
    tbb.run();
    EXPECT_EQ(tbb_script.concurrency, (std::vector<int>{c.threads}));
    EXPECT_EQ(tbb.result().threads, c.threads);
  }
  EXPECT_EQ(thread_count(5), 5);
  EXPECT_EQ(thread_count(0), online);
  EXPECT_EQ(thread_count(-1), online);
}

TEST_F(CPUWorkloadTest, OtherSectionsFailTheSectionCheck) {
  WorkloadOptions options = iterations(1);
  for (int section : {0, 10, 20, 30}) {
    SCOPED_TRACE(section);
    Script script;
    try {
      ScriptedTBBWorkload workload(&script, section, &options);
      // Reached only if the constructor accepts the section, since a throw goes straight to the
      // handler.
      ADD_FAILURE() << "constructed";
    } catch (const veltrix::CheckException& e) {
      EXPECT_STREQ(e.what(), "false && \"Unsupported section\" check failed");
    }
    EXPECT_THROW(ScriptedCPUWorkload(&script, section, &options), veltrix::CheckException);
  }
}

// A parallel loop inside the worker uses at most the arena's threads.
class ParallelWorkload : public TBBWorkload {
 public:
  using TBBWorkload::TBBWorkload;
  int unit() const override { return 9; }
  uint64_t work() const override { return 1; }
  void worker() override {
    tbb::parallel_for(0, 4096, [this](int) {
      // volatile keeps the compiler from removing the loop, so each index costs real time and
      // other threads of the arena have a chance to join in.
      volatile double sink = 0;
      for (int i = 0; i < 2000; ++i) sink = sink + i;
      // Several threads can run this body at once and std::set does not allow concurrent inserts.
      // The lock is taken after the busy loop, so the computing itself is not serialised.
      std::lock_guard<std::mutex> lock(mutex_);
      threads_seen.insert(std::this_thread::get_id());
    });
  }
  // Tests read this without the lock, after run() has returned; by then parallel_for has waited
  // for its loop bodies.
  std::set<std::thread::id> threads_seen;

 private:
  std::mutex mutex_;
};

TEST_F(CPUWorkloadTest, ParallelLoopsStayInsideTheArena) {
  for (int workers : {1, 2}) {
    WorkloadOptions options = iterations(2);
    options.workers = workers;
    ParallelWorkload workload(kSectionMultiCore, &options);
    workload.run();
    // The lower bound is only one because TBB does not promise that a second thread joins a loop.
    // The upper bound is the rule under test.
    EXPECT_GE(workload.threads_seen.size(), 1u);
    EXPECT_LE(workload.threads_seen.size(), static_cast<size_t>(workers));
  }
}

}  // namespace
}  // namespace veltrix
