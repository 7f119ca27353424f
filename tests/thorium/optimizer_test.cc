/*
 * Drives the search for the fastest local size over a fake device and a fake clock, so timings are
 * exact and no GPU is needed. A test chooses run_time, then run() builds the optimizer, registers
 * the kernel with candidates and callbacks, and starts the search; each queue execution advances
 * the clock by run_time's answer for the size then set on the kernel. Results are read from the
 * kernel, the applied sizes, the log and the device's event journal. The journal also yields the
 * sweep number handed to run_time, which lets a test change the winner from sweep to sweep.
 */
#include "thorium/optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/captured_log.h"
#include "doubles/fake_device.h"
#include "expect_check.h"

namespace thorium {
namespace {

using fakes::FakeDevice;
using fakes::FakeKernel;

// The optimizer over the fake device with a fake clock that only the timed
// runs advance: each run of candidate `size` takes run_time(size, sweep).
class OptimizerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The optimizer uses the process-wide cache. A workload per test keeps a winner stored by one
    // test from being taken as a cached size in the next.
    OptimizerCache::instance().set_workload(
        std::string("OptimizerTest.") +
        testing::UnitTest::GetInstance()->current_test_info()->name());
    kernel_ = std::make_unique<FakeKernel>("k", &device_.journal);
    kernel_->set_global_size({256, 1, 1});
  }

  std::unique_ptr<Optimizer> make_optimizer() {
    auto optimizer = std::make_unique<Optimizer>(&device_, [this] { return now_; });
    // The hook can only be attached after construction, because the queue it sits on is created by
    // the optimizer. It fires once per execution of a recording, not once per dispatch in it.
    device_.last_queue->on_execute = [this](Kernel* kernel) {
      now_ += run_time(kernel->local_size(), sweeps());
    };
    return optimizer;
  }

  // The sweep now running: how often the first candidate's warm-up began.
  int sweeps() const { return labels_starting("begin Optimizer_0_" + first_) - 1; }
  int labels_starting(const std::string& prefix) const {
    // A match at position 0 is a prefix test, so a short prefix such as "begin Optimizer_" counts
    // the runs of all candidates, and a longer one picks out a single run number and size.
    return static_cast<int>(std::count_if(
        device_.journal.events.begin(), device_.journal.events.end(),
        [&](const std::string& event) { return event.rfind(prefix, 0) == 0; }));
  }

  // Runs the optimizer over the fake kernel; the log lines written.
  std::string run(const std::vector<LocalSize>& sizes, bool repeat,
                  std::function<bool(Kernel*, const LocalSize&)> check = {}) {
    test_support::CapturedLog log(logging::LOG_INFO);
    auto optimizer = make_optimizer();
    // sweeps() searches for the first candidate's label, so this has to be set before the search
    // starts. An empty list leaves the candidates to the optimizer.
    if (!sizes.empty())
      first_ = fmt_size(sizes.front());
    optimizer->add_kernel(kernel_.get(), sizes, std::move(check),
                          [this](Kernel*, const LocalSize& size) { applied_.push_back(size); },
                          5);
    try {
      optimizer->run(repeat);
    } catch (...) {
      // The capture is destroyed while the exception unwinds, so its text is saved in log_ first.
      log_ = log.take();
      throw;
    }
    return log.take();
  }

  // Gives the form used in the journal labels, such as 32x1x1; the log writes sizes differently,
  // as { 32, 1, 1, }.
  static std::string fmt_size(const LocalSize& s) {
    return std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" + std::to_string(s[2]);
  }

  // Declared before the kernel, which holds a pointer to this device's journal, so the journal is
  // destroyed after the kernel.
  FakeDevice device_;
  std::unique_ptr<FakeKernel> kernel_;
  double now_ = 0.0;
  // Seconds that one execution takes for a size in a given sweep. By default it is 0, so all
  // candidates tie.
  std::function<double(const Size3&, int)> run_time = [](const Size3&, int) { return 0.0; };
  std::vector<LocalSize> applied_;
  std::string first_;
  std::string log_;
};

TEST_F(OptimizerTest, GeneratesPowersOfTwoWithinTheLimits) {
  auto optimizer = make_optimizer();
  kernel_->dims = 2;
  kernel_->preferred = 32;
  kernel_->max_workgroup = 1024;  // the device's 256 is smaller
  // x starts at the preferred 32 and doubles; y doubles from 1 as long as the product stays within
  // 256. So x = 32 allows y up to 8, while x = 256 allows only 1. z stays 1 because the kernel has
  // two dimensions.
  EXPECT_EQ(optimizer->local_size_candidates(kernel_.get()),
            (std::vector<LocalSize>{{32, 1, 1},
                                    {32, 2, 1},
                                    {32, 4, 1},
                                    {32, 8, 1},
                                    {64, 1, 1},
                                    {64, 2, 1},
                                    {64, 4, 1},
                                    {128, 1, 1},
                                    {128, 2, 1},
                                    {256, 1, 1}}));

  kernel_->dims = 3;
  kernel_->max_workgroup = 64;
  // Now the kernel's own limit of 64 is the smaller one, leaving a factor of 2 for y and z
  // together at x = 32. z varies fastest, so {32, 1, 2} comes before {32, 2, 1}.
  EXPECT_EQ(optimizer->local_size_candidates(kernel_.get()),
            (std::vector<LocalSize>{{32, 1, 1}, {32, 1, 2}, {32, 2, 1}, {64, 1, 1}}));
  kernel_->type = CUDA;
  testing_support::expect_check([&] { optimizer->local_size_candidates(kernel_.get()); },
                                "src/thorium/optimizer", "kernel->get_type() == thorium::OpenCL");
  // The kernel type is still CUDA here, yet the dimension check is the one that fails, so it has
  // to run before the type check.
  kernel_->dims = 4;
  testing_support::expect_check([&] { optimizer->local_size_candidates(kernel_.get()); },
                                "src/thorium/optimizer", "dimensions <= 3");
}

// A preferred multiple of 0 would double for ever; it counts as 1.
TEST_F(OptimizerTest, APreferredMultipleOfZeroStartsAtOne) {
  device_.info_.max_work_item_sizes = {4, 1, 1};
  auto optimizer = make_optimizer();
  kernel_->preferred = 0;
  EXPECT_EQ(optimizer->local_size_candidates(kernel_.get()),
            (std::vector<LocalSize>{{1, 1, 1}, {2, 1, 1}, {4, 1, 1}}));
}

TEST_F(OptimizerTest, NoUsableCandidateFailsTheKernel) {
  kernel_->preferred = 2048;  // beyond the largest x of 1024
  // EXPECT_THROW only checks the type, so the inner handler compares the message and throws again.
  EXPECT_THROW(
      {
        try {
          run({}, false);
        } catch (const ThoriumException& error) {
          EXPECT_STREQ(error.what(), "Optimizer: No local sizes available for k");
          throw;
        }
      },
      ThoriumException);

  int checks = 0;
  EXPECT_THROW(
      {
        try {
          run({{32, 1, 1}, {64, 1, 1}}, true, [&](Kernel*, const LocalSize&) {
            ++checks;
            return false;
          });
        } catch (const ThoriumException& error) {
          EXPECT_STREQ(error.what(), "Optimizer: No local sizes available for k");
          throw;
        }
      },
      ThoriumException);
  // Each candidate is asked once. Although repeating is on, a sweep in which no candidate survives
  // ends the search at once.
  EXPECT_EQ(checks, 2);
}

TEST_F(OptimizerTest, SearchesAnExplicitListInItsOrderAndStoresTheWinner) {
  // Explicit candidates aren't filtered by the kernel's dimensions: {16, 4, 1} is timed although
  // the kernel has one.
  kernel_->dims = 1;
  run_time = [](const Size3& size, int) { return size[0] == 64 ? 0.001 : 0.002; };
  const std::string log = run({{16, 4, 1}, {64, 1, 1}, {8, 8, 1}}, false);
  // Each candidate is set once in list order, and the winner is set again at the end.
  EXPECT_EQ(kernel_->local_sizes_set,
            (std::vector<Size3>{{16, 4, 1}, {64, 1, 1}, {8, 8, 1}, {64, 1, 1}}));
  EXPECT_EQ(kernel_->local_size(), (Size3{64, 1, 1}));
  EXPECT_EQ(applied_, (std::vector<LocalSize>{{64, 1, 1}}));
  LocalSize stored;
  ASSERT_TRUE(OptimizerCache::instance().lookup(OpenCL, "k", &stored));
  EXPECT_EQ(stored, (LocalSize{64, 1, 1}));

  // Four runs of five dispatches per candidate, labelled by run and size.
  EXPECT_EQ(labels_starting("begin Optimizer_"), 12);
  // Runs are numbered from 0, the warm-up, to 3. Three candidates with four runs each give 12
  // recordings, and five dispatches in each give 60.
  EXPECT_EQ(labels_starting("begin Optimizer_3_8x8x1"), 1);
  EXPECT_EQ(labels_starting("dispatch k"), 60);

  EXPECT_NE(log.find("k: testing { 64, 1, 1, } 0.001s (5 iterations)"), std::string::npos) << log;
  // The first sweep has no earlier winner to compare with, which shows as a previous size of { 0,
  // 0, 0, }.
  EXPECT_NE(log.find("optimzier iteration: 0  started at: 0s k: previous:{ 0, 0, 0, } current: "
                     "{ 64, 1, 1, }"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("k: using { 64, 1, 1, }"), std::string::npos) << log;
  // Without repeat one sweep decides; it neither converged nor ramped.
  EXPECT_EQ(log.find("selected"), std::string::npos) << log;
}

TEST_F(OptimizerTest, EqualTimesKeepTheEarlierCandidate) {
  run({{32, 1, 1}, {64, 1, 1}}, false);
  // A later candidate has to be strictly faster to replace the current best; at equal times the
  // first one stays.
  EXPECT_EQ(kernel_->local_size(), (Size3{32, 1, 1}));
}

TEST_F(OptimizerTest, TheWarmUpRunIsNotCounted) {
  // The first run of 32 is slow, its later runs the fastest.
  int runs_of_32 = 0;
  run_time = [&](const Size3& size, int) {
    if (size[0] != 32) return 0.002;
    // Only the warm-up of 32 takes 1 s. Averaged in, it would make 32 cost (1.0 + 3 * 0.001) / 4,
    // about 0.25 s, and 64 would win with 0.002 s.
    return runs_of_32++ == 0 ? 1.0 : 0.001;
  };
  run({{64, 1, 1}, {32, 1, 1}}, false);
  EXPECT_EQ(kernel_->local_size(), (Size3{32, 1, 1}));
}

TEST_F(OptimizerTest, RepeatedSweepsEndWhenTwoAgree) {
  run_time = [](const Size3& size, int) { return size[0] == 64 ? 0.001 : 0.002; };
  const std::string log = run({{32, 1, 1}, {64, 1, 1}}, true);
  // Sweep 0 finds 64 and sweep 1 finds it again, so the search stops after two sweeps. One sweep
  // can't converge, having nothing to agree with.
  EXPECT_EQ(labels_starting("begin Optimizer_0_32x1x1"), 2);
  EXPECT_NE(log.find("optimzier iteration: 1 k { 64, 1, 1, } convergance selected"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("optimzier iteration: 0 k"), std::string::npos) << log;
}

TEST_F(OptimizerTest, ASweepStartedAfterTheRampDecides) {
  // 32 wins the first sweep, 64 the second, which starts at 0.16 s.
  run_time = [](const Size3& size, int sweep) {
    // The favoured size takes 0.01 s and the other 0.03 s. With four runs each, warm-up included,
    // sweep 0 lasts 4 * 0.01 + 4 * 0.03 = 0.16 s. The two winners differ, so sweep 1 can't end the
    // search by agreement.
    return (size[0] == 32) == (sweep == 0) ? 0.01 : 0.03;
  };
  const std::string log = run({{32, 1, 1}, {64, 1, 1}}, true);
  EXPECT_EQ(kernel_->local_size(), (Size3{64, 1, 1}));
  EXPECT_NE(log.find("optimzier iteration: 1 k { 64, 1, 1, } started after ramp selected"),
            std::string::npos)
      << log;
  EXPECT_EQ(labels_starting("begin Optimizer_0_32x1x1"), 2);
}

TEST_F(OptimizerTest, AtMostTwentyOneSweeps) {
  // The winner alternates and hardly any time passes: only the cap ends
  // the search.
  run_time = [](const Size3& size, int sweep) {
    // Even sweeps favour 32 and odd ones 64, so neighbouring sweeps never agree. All 21 sweeps
    // together take about 2.5e-7 s, which keeps the time rule from ending the search.
    return (size[0] == 32) == (sweep % 2 == 0) ? 1e-9 : 2e-9;
  };
  run({{32, 1, 1}, {64, 1, 1}}, true);
  EXPECT_EQ(labels_starting("begin Optimizer_0_32x1x1"), 21);
  EXPECT_EQ(kernel_->local_size(), (Size3{32, 1, 1}));  // the winner of sweep 20
}

TEST_F(OptimizerTest, FailingCandidatesAreSkippedWithAnErrorLine) {
  // The global size is 256, so x = 128 gives exactly the 2 groups allowed.
  device_.info_.max_group_counts = {2, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // 0 is no size; 64 needs 4 groups of the 2 allowed; 128 runs.
  const std::string log = run({{0, 1, 1}, {64, 1, 1}, {128, 1, 1}}, false);
  EXPECT_EQ(kernel_->local_size(), (Size3{128, 1, 1}));
  EXPECT_NE(log.find("k: optimization failed for size { 0, 1, 1, }: "), std::string::npos) << log;
  // The group count is checked before a recording begins, so the rejected size leaves no label in
  // the journal.
  EXPECT_EQ(labels_starting("begin Optimizer_0_64x1x1"), 0);
}

TEST_F(OptimizerTest, ACheckRejectingLaterRunsAbandonsTheCandidate) {
  int calls = 0;
  run({{32, 1, 1}, {64, 1, 1}}, false, [&](Kernel*, const LocalSize& size) {
    // Only calls for 32 are counted, because the size is tested first. The check is asked before
    // each run, so its third call comes after two runs of 32.
    return !(size[0] == 32 && ++calls == 3);
  });
  EXPECT_EQ(kernel_->local_size(), (Size3{64, 1, 1}));
  // Two runs of 32 were recorded before the rejection and all four of 64. The incomplete timing of
  // 32 isn't used, even though it ties with 64 and came first.
  EXPECT_EQ(labels_starting("begin Optimizer_"), 2 + 4);
}

TEST_F(OptimizerTest, ACachedSizeIsUsedWithoutCheckOrTiming) {
  OptimizerCache::instance().store(OpenCL, "k", {16, 2, 1});
  bool checked = false;
  const std::string log = run({}, false, [&](Kernel*, const LocalSize&) {
    checked = true;
    return false;
  });
  // The check would have refused any size, so using the cached one proves that it wasn't asked.
  EXPECT_FALSE(checked);
  EXPECT_EQ(kernel_->local_size(), (Size3{16, 2, 1}));
  EXPECT_EQ(applied_, (std::vector<LocalSize>{{16, 2, 1}}));
  EXPECT_EQ(kernel_->labels, std::vector<std::string>{"Optimizer.run_k_16x2x1"});
  // A cached size leads to one blocking dispatch and nothing is recorded on the queue; it is still
  // handed to the apply callback.
  EXPECT_EQ(device_.journal.events, std::vector<std::string>{"blocking dispatch k"});
  EXPECT_NE(log.find("k: using { 16, 2, 1, } (cached)"), std::string::npos) << log;
}

// A cache file may hold sizes this device cannot launch; those are searched.
TEST_F(OptimizerTest, ACachedSizeBeyondTheDeviceLimitsIsSearchedInstead) {
  // Each size breaks a different limit: x is above 1024, z alone is too large although the product
  // is only 128, and 32 * 16 = 512 exceeds the work group limit of 256.
  const LocalSize bad_sizes[] = {{2048, 1, 1}, {1, 1, 128}, {32, 16, 1}};
  for (const LocalSize& bad : bad_sizes) {
    SCOPED_TRACE(fmt_size(bad));
    // The journal and the list of set sizes carry over between rounds, so both are emptied to make
    // the checks below speak for this size alone.
    device_.journal.events.clear();
    kernel_->local_sizes_set.clear();
    OptimizerCache::instance().store(OpenCL, "k", bad);
    run({{32, 1, 1}}, false);
    EXPECT_EQ(kernel_->local_size(), (Size3{32, 1, 1}));
    LocalSize stored;
    // The search overwrites the unusable entry with its winner, so a later run can take the cached
    // path.
    ASSERT_TRUE(OptimizerCache::instance().lookup(OpenCL, "k", &stored));
    EXPECT_EQ(stored, (LocalSize{32, 1, 1}));
    // A blocking dispatch is the mark of the cached path, so its absence shows that the bad size
    // was never launched.
    EXPECT_EQ(labels_starting("blocking dispatch"), 0);
  }
}

}  // namespace
}  // namespace thorium
