/*
 * Checks the numbered metrics that are taken from the current system, and the tables of
 * instruction set features. FakeSystem holds its answers in plain fields; SystemMetricsTest
 * installs it before each test and puts the earlier system back afterwards. The first query after
 * an installation builds the table as a snapshot, so a test that changes a field must call
 * reinstall() before it looks again. The instruction set tests do not use the fake: they compare
 * the query map with the processor feature functions, then feed gather_instruction_set_metrics
 * with queries made from a chosen bit word.
 */
#include "base/gadget/system_metrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/cpu_features.h"
#include "base/gadget/system.h"
#include "base/string_table.h"
#include "gadget_test_support.h"

namespace base {
namespace {

// A machine whose answers the test sets. Counts the calls of core_count to
// show how often the table is built.
class FakeSystem : public BaseSystem {
 public:
  // Facts that are not overridden below are left to BaseSystem, which gets a fixture directory
  // here as its root.
  FakeSystem() : BaseSystem(gadget_test::fixture_root("arm_big_little")) {}

  int32_t system_kind() const override { return 1; }
  std::string os_name() const override {
    // Throws as many times as os_failures says and then answers, which lets a test fail one build
    // and have the next succeed. The counter is mutable because the method is const.
    if (os_failures > 0) {
      --os_failures;
      throw std::runtime_error("os_name failed");
    }
    return "Fake OS 1";
  }
  std::string kernel() const override { return "Linux 6.1.0 aarch64"; }
  std::string model() const override { return "Fake Board"; }
  std::string processor_brand() const override { return "ARM ARMv8"; }
  uint32_t core_count() const override {
    // Counts before the delay, so that a second build would be seen even if it overlapped the
    // first. The counter is atomic because such builds would run on different threads.
    ++core_count_calls;
    std::this_thread::sleep_for(core_count_delay);
    return cores;
  }
  uint64_t processor_frequency() const override { return frequency; }
  uint64_t numa_node_count() const override { return numa_nodes; }
  uint64_t memory_transfer_rate() const override { return transfer_rate; }
  uint64_t memory_clock_frequency() const override { return memory_clock; }
  uint64_t cluster_count() const override { return clusters; }
  std::string cluster_description(int32_t index) const override {
    return "cluster " + std::to_string(index);
  }
  // The index is added so that clusters differ: cluster 0 has 2 cores and 4 threads, cluster 1 has
  // 3 and 5.
  uint64_t cluster_cores(int32_t index) const override { return 2 + index; }
  uint64_t cluster_threads(int32_t index) const override { return 4 + index; }
  uint64_t cluster_performance_level(int32_t) const override { return performance_level; }
  uint64_t cluster_minimum_frequency(int32_t) const override { return cluster_minimum; }
  uint64_t cluster_maximum_frequency(int32_t) const override { return cluster_maximum; }
  std::vector<std::string> gpu_names() const override { return gpus; }
  uint64_t gpu_core_count() const override { return gpu_cores; }
  float thermal_state() const override { return thermal; }
  bool platform_flag() const override { return flag; }
  std::string host_name() const override { return "bench"; }

  uint32_t cores = 8;
  uint64_t frequency = 2995200000;
  // This zero and the two below keep metrics 92, 87 and 75 out of the table until a test sets a
  // value.
  uint64_t numa_nodes = 0;
  uint64_t transfer_rate = 0;
  uint64_t memory_clock = 0;
  uint64_t clusters = 1;
  uint64_t performance_level = 0;
  uint64_t cluster_minimum = 0;
  uint64_t cluster_maximum = 0;
  std::vector<std::string> gpus;
  uint64_t gpu_cores = 0;
  float thermal = -1.0f;
  bool flag = false;
  mutable int os_failures = 0;
  std::chrono::milliseconds core_count_delay{0};
  mutable std::atomic<int> core_count_calls{0};
};

// Installs a fresh fake as the current system; puts the previous one back.
class SystemMetricsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The pointer must be saved before the fake goes in, or TearDown could not restore it.
    previous_ = current_system();
    set_current_system(&fake_);
  }
  // Runs before fake_ is destroyed, so the current system is not left pointing at a dead object.
  void TearDown() override { set_current_system(previous_); }

  // Makes the table be taken again from the fake as it now is.
  void reinstall() { set_current_system(&fake_); }

  // Throws away the value and keeps the yes or no, since an absent metric and one that holds 0
  // both read as 0 through system_metric_ivalue.
  static bool present(int32_t id) {
    MetricValue out;
    return system_metric(id, out);
  }

  // GoogleTest makes a new fixture object for each test, so changes to the fake's fields and
  // counters do not carry over.
  FakeSystem fake_;
  BaseSystem* previous_ = nullptr;
};

TEST_F(SystemMetricsTest, CoreCountIsANumberWithItsText) {
  MetricValue out;
  ASSERT_TRUE(system_metric(13, out));
  EXPECT_EQ(out.ivalue, 8);
  EXPECT_EQ(out.value, "8");
  EXPECT_EQ(system_metric_ivalue(13), 8);
  EXPECT_EQ(system_metric_value(13), "8");
}

TEST_F(SystemMetricsTest, AbsentMetricLeavesTheOutputAlone) {
  // 4 (model identifier), 16 and 84-86 are never in the fixed table.
  for (const int32_t id : {4, 16, 84, 85, 86, 124, 20000, -1}) {
    SCOPED_TRACE(id);
    // 77 and "kept" would be lost if a failed query wrote to its output. The two shorter functions
    // cannot tell absence from an empty text or a zero; system_metric can, by its result.
    MetricValue out{77, "kept"};
    EXPECT_FALSE(system_metric(id, out));
    EXPECT_EQ(out.ivalue, 77);
    EXPECT_EQ(out.value, "kept");
    EXPECT_EQ(system_metric_value(id), "");
    EXPECT_EQ(system_metric_ivalue(id), 0);
  }
}

TEST_F(SystemMetricsTest, TextMetricsHoldZero) {
  const struct {
    int32_t id;
    const char* text;
  } cases[] = {
      {3, "Fake OS 1"}, {90, "Linux 6.1.0 aarch64"}, {5, "Fake Board"},
      {8, "ARM ARMv8"}, {122, "bench"},              {1, nullptr},
      {2, nullptr},     {88, nullptr},               {74, nullptr},
      {6, nullptr},     {7, nullptr},                {9, nullptr},
      {30, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Starts at 77 because a text metric must set the number to 0, not merely leave it alone.
    MetricValue out{77, "kept"};
    ASSERT_TRUE(system_metric(c.id, out));
    EXPECT_EQ(out.ivalue, 0);
    // Rows with a null text are checked for presence and a zero number; their wording is not
    // compared in this loop.
    if (c.text) {
      EXPECT_EQ(out.value, c.text);
    }
  }
  EXPECT_EQ(system_metric_value(1), fake_.platform());
}

TEST_F(SystemMetricsTest, FrequencyInHertzAndWholeMegahertz) {
  // 2995200000 Hz is 2.9952 GHz, shown with two decimals as 3.00, while metric 89 gives whole
  // megahertz: 2995.2 becomes 2995.
  EXPECT_EQ(system_metric_ivalue(15), 2995200000);
  EXPECT_EQ(system_metric_value(15), "3.00 GHz");
  EXPECT_EQ(system_metric_ivalue(89), 2995);
  EXPECT_EQ(system_metric_value(89), "2995 MHz");
}

// Each cluster has a block of five ids counted from 46 and a block of six counted from 93, so
// cluster 1 starts at 51 and 99, and cluster 3 at 61 and 111. For cluster 0, 46 is the
// description, 47 the cores, 48 and 49 the minimum and maximum frequency, 93 the threads and 94
// the performance level. A frequency of 0 drops its row, but a performance level of 0 keeps it.
TEST_F(SystemMetricsTest, ClusterRowsOnlyForOneToFourClusters) {
  const std::vector<int32_t> cluster_ids = [] {
    std::vector<int32_t> ids;
    // Together the loops cover 20 + 24 = 44 ids, four blocks of each kind, so that unexpected rows
    // are noticed as well as lacking ones.
    for (int32_t id = 46; id <= 65; ++id) ids.push_back(id);
    for (int32_t id = 93; id <= 116; ++id) ids.push_back(id);
    return ids;
  }();
  const struct {
    uint64_t count;
    uint64_t frequency;  // both the minimum and the maximum
    std::vector<int32_t> present;
  } cases[] = {
      {0, 0, {}},
      {5, 2000000000, {}},
      {1, 0, {46, 47, 93, 94}},
      {1, 1800000000, {46, 47, 48, 49, 93, 94}},
      {2, 0, {46, 47, 51, 52, 93, 94, 99, 100}},
      {4, 0, {46, 47, 51, 52, 56, 57, 61, 62, 93, 94, 99, 100, 105, 106, 111, 112}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " clusters at " << c.frequency);
    fake_.clusters = c.count;
    fake_.cluster_minimum = c.frequency;
    fake_.cluster_maximum = c.frequency;
    // The same fake serves each case; installing it again drops the rows of the case before.
    reinstall();
    // The count itself is reported even for 0 or 5 clusters, where the rows are left out.
    EXPECT_EQ(system_metric_ivalue(45), static_cast<int64_t>(c.count));
    EXPECT_EQ(system_metric_value(45), std::to_string(c.count));
    for (const int32_t id : cluster_ids) {
      const bool expected = std::find(c.present.begin(), c.present.end(), id) != c.present.end();
      EXPECT_EQ(present(id), expected) << "metric " << id;
    }
  }
}

TEST_F(SystemMetricsTest, ClusterRowValues) {
  fake_.clusters = 2;
  fake_.performance_level = 0x2a;
  fake_.cluster_minimum = 600000000;
  fake_.cluster_maximum = 2400000000;
  reinstall();
  EXPECT_EQ(system_metric_value(46), "cluster 0");
  EXPECT_EQ(system_metric_value(51), "cluster 1");
  EXPECT_EQ(system_metric_ivalue(47), 2);
  EXPECT_EQ(system_metric_ivalue(52), 3);
  EXPECT_EQ(system_metric_ivalue(93), 4);
  EXPECT_EQ(system_metric_ivalue(99), 5);
  // The performance level is printed in hexadecimal.
  EXPECT_EQ(system_metric_value(94), "0x2a");
  // 600000000 Hz is below 1 GHz and shown in megahertz; 2400000000 Hz is shown in gigahertz. Id 54
  // is the maximum of cluster 1, 51 + 3, just as 49 is 46 + 3.
  EXPECT_EQ(system_metric_value(48), "600 MHz");
  EXPECT_EQ(system_metric_value(54), "2.40 GHz");

  fake_.clusters = 1;
  reinstall();
  EXPECT_EQ(system_metric_value(94), "0x2a");
  EXPECT_FALSE(present(51)) << "rows of an earlier system must not survive";
}

TEST_F(SystemMetricsTest, ZeroRowsMarkedWhenNonzeroAreAbsent) {
  // The four ids are asked while their facts are still 0; the same ids must appear once the facts
  // have values.
  for (const int32_t id : {92, 87, 75, 91}) EXPECT_FALSE(present(id)) << id;
  fake_.numa_nodes = 2;
  fake_.transfer_rate = 6400;
  fake_.memory_clock = 3200;
  fake_.gpu_cores = 10;
  reinstall();
  EXPECT_EQ(system_metric_value(92), "2");
  EXPECT_EQ(system_metric_value(87), "6400 MT/s");
  EXPECT_EQ(system_metric_value(75), "3200 MHz");
  EXPECT_EQ(system_metric_value(91), "10");
}

TEST_F(SystemMetricsTest, FirstFourGraphicsAdaptersOnly) {
  EXPECT_FALSE(present(34));
  // Six names for four slots: 34 to 37 take the first four, and "gpu e" must not spill into 38.
  fake_.gpus = {"gpu a", "gpu b", "gpu c", "gpu d", "gpu e", "gpu f"};
  reinstall();
  EXPECT_EQ(system_metric_value(34), "gpu a");
  EXPECT_EQ(system_metric_value(35), "gpu b");
  EXPECT_EQ(system_metric_value(36), "gpu c");
  EXPECT_EQ(system_metric_value(37), "gpu d");
  EXPECT_EQ(system_metric_ivalue(37), 0);
  EXPECT_FALSE(present(38));
}

// Rounding halves to even would turn 2.5 into 2, so that case pins the direction. Negative states
// and NaN end at 0: -0.5 does not become -1.
TEST_F(SystemMetricsTest, ThermalStateRoundsHalvesAwayFromZero) {
  const struct {
    float state;
    int64_t expected;
  } cases[] = {
      {-1.0f, 0}, {41.5f, 42}, {2.5f, 3}, {0.49f, 0}, {-0.5f, 0}, {NAN, 0}, {37.0f, 37},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    fake_.thermal = c.state;
    reinstall();
    EXPECT_EQ(system_metric_ivalue(123), c.expected);
    EXPECT_EQ(system_metric_value(123), std::to_string(c.expected));
  }
}

TEST_F(SystemMetricsTest, PlatformFlagIsABoolean) {
  // The expected words come from the string table, so the test does not depend on how true and
  // false are worded.
  const StringTable* table = StringTable::instance();
  EXPECT_EQ(system_metric_ivalue(117), 0);
  EXPECT_EQ(system_metric_value(117), table->load_string("boolean_false"));
  fake_.flag = true;
  reinstall();
  EXPECT_EQ(system_metric_ivalue(117), 1);
  EXPECT_EQ(system_metric_value(117), table->load_string("boolean_true"));
}

TEST_F(SystemMetricsTest, SnapshotKeepsItsValuesUntilTheSystemIsReplaced) {
  EXPECT_EQ(system_metric_value(15), "3.00 GHz");
  fake_.frequency = 1000000000;
  fake_.cores = 2;
  // The fields have changed but the snapshot has not. The call count of 1 below shows that the
  // repeated queries did not build again.
  EXPECT_EQ(system_metric_value(15), "3.00 GHz");
  EXPECT_EQ(system_metric_ivalue(13), 8);
  EXPECT_EQ(fake_.core_count_calls, 1);
  // Installing the same pointer again is enough to drop the table.
  reinstall();
  EXPECT_EQ(system_metric_value(15), "1.00 GHz");
  EXPECT_EQ(system_metric_ivalue(13), 2);
}

TEST_F(SystemMetricsTest, ConcurrentFirstQueriesBuildTheTableOnce) {
  // A slow build widens the window in which the other threads arrive.
  fake_.core_count_delay = std::chrono::milliseconds(50);
  reinstall();
  constexpr int kThreads = 8;
  // Holds the threads until all eight have arrived, so that their first queries fall close
  // together.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes its own element, so no lock is needed; the main thread reads them after
  // joining. -1 marks a thread that got no answer.
  std::vector<int64_t> answers(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      MetricValue out;
      if (system_metric(13, out)) answers[i] = out.ivalue;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(fake_.core_count_calls, 1);
  for (const int64_t answer : answers) EXPECT_EQ(answer, 8);
}

TEST_F(SystemMetricsTest, FailedBuildIsRetriedByTheNextQuery) {
  fake_.os_failures = 1;
  reinstall();
  // The exception from os_name passes through the query. The failed build must not count as a
  // finished table, or the next line would not find metric 3.
  EXPECT_THROW(system_metric_value(3), std::runtime_error);
  EXPECT_EQ(system_metric_value(3), "Fake OS 1");
  EXPECT_EQ(system_metric_ivalue(13), 8);
}

TEST(InstructionSetTablesTest, ThirtyFourReportedFeaturesWithQueriesAndNames) {
  EXPECT_EQ(instruction_set_metric_ids.size(), 34u);
  EXPECT_EQ(instruction_set_queries.size(), 34u);
  // There are four more names than queries: the ids 22009, 22033, 22058 and 22061 checked below
  // have a name but no query, and 34 + 4 = 38.
  EXPECT_EQ(instruction_set_names.size(), 38u);
  // gather_instruction_set_metrics reports its features in this order.
  EXPECT_TRUE(std::is_sorted(instruction_set_metric_ids.begin(), instruction_set_metric_ids.end()));
  for (const int32_t id : instruction_set_metric_ids) {
    EXPECT_TRUE(instruction_set_queries.count(id)) << id;
    EXPECT_TRUE(instruction_set_names.count(id)) << id;
  }
  for (const int32_t id : {22009, 22033, 22058, 22061}) {
    EXPECT_TRUE(instruction_set_names.count(id)) << id;
    EXPECT_FALSE(instruction_set_queries.count(id)) << id;
  }
  EXPECT_EQ(instruction_set_names.at(22020), "neon-dotprod");
  EXPECT_EQ(instruction_set_names.at(21044), "fma3");
}

TEST(InstructionSetTablesTest, ArmQueriesAreTheProcessorFeatureQueries) {
  const struct {
    int32_t id;
    bool (*query)();
  } cases[] = {
      {22003, has_armv8_aes},  {22005, has_armv8_sha1}, {22006, has_armv8_sha2},
      {22010, has_armv8_fp16}, {22020, has_armv8_dotprod}, {22022, has_armv8_sve},
      {22045, has_armv8_i8mm}, {22055, has_armv8_sme},  {22069, has_armv8_sme2},
  };
  // Both sides are called and their answers compared, so the expected result follows the processor
  // the test runs on.
  for (const auto& c : cases) EXPECT_EQ(instruction_set_queries.at(c.id)(), c.query()) << c.id;
#if defined(__aarch64__)
  // 22001 has no feature function in the list above; its expected answer follows from the build
  // target.
  EXPECT_TRUE(instruction_set_queries.at(22001)());
#else
  EXPECT_FALSE(instruction_set_queries.at(22001)());
#endif
}

TEST(InstructionSetTablesTest, X86QueriesAreTheProcessorFeatureQueries) {
  const struct {
    int32_t id;
    bool (*query)();
  } cases[] = {
      {21026, has_sse2},     {21044, has_x86_fma},   {21051, has_sse41},
      {21133, has_avx2},     {21144, has_avx512f},   {21158, has_avx512bw},
      {21159, has_avx512vl}, {21171, has_avx512vnni}, {21260, has_avxvnni},
  };
  for (const auto& c : cases) EXPECT_EQ(instruction_set_queries.at(c.id)(), c.query()) << c.id;
}

// The feature-word bits of cpu_features.h behind each reported feature.
const std::pair<int32_t, int> kFeatureBits[] = {
    {21026, 5},  {21032, 6},  {21033, 1},  {21044, 18}, {21051, 7},  {21057, 0},  {21060, 8},
    {21061, 9},  {21133, 10}, {21144, 12}, {21145, 13}, {21157, 20}, {21158, 14}, {21159, 15},
    {21169, 3},  {21171, 16}, {21215, 17}, {21217, 19}, {21260, 11}, {22003, 32}, {22005, 33},
    {22006, 34}, {22010, 37}, {22020, 35}, {22022, 38}, {22045, 36}, {22055, 39}, {22069, 40},
    {23002, 48}, {23019, 49}, {23020, 50}, {23021, 51}, {23030, 52},
};

// The reported queries answering from `word` instead of this processor.
std::map<int32_t, std::function<bool()>> queries_for_word(uint64_t word) {
  // The words stand for an Arm processor, which always has the base SIMD.
  std::map<int32_t, std::function<bool()>> queries = {{22001, [] { return true; }}};
  // The 33 bits and the constant 22001 make up the 34 queries. `word` and `bit` are copied into
  // each lambda because the map outlives this call. With bit 35 set, (word >> 35) & 1 is 1 and
  // query 22020 answers true.
  for (const auto& [id, bit] : kFeatureBits)
    queries[id] = [word, bit = bit] { return ((word >> bit) & 1) != 0; };
  return queries;
}

TEST(InstructionSetGatheringTest, ReportsEveryFeatureThenTheSummary) {
  const StringTable* table = StringTable::instance();
  // Arm base, crypto and dot product.
  const uint64_t word = (uint64_t{1} << 32) | (uint64_t{1} << 33) | (uint64_t{1} << 34) |
                        (uint64_t{1} << 35);
  const auto metrics = gather_instruction_set_metrics(queries_for_word(word));
  // 34 features and one summary entry at the end.
  ASSERT_EQ(metrics.size(), 35u);
  for (size_t i = 0; i < instruction_set_metric_ids.size(); ++i)
    EXPECT_EQ(metrics[i].first, instruction_set_metric_ids[i]);
  EXPECT_EQ(metrics.back().first, kInstructionSetSummaryMetric);
  // The names of the features that answered true, joined by blanks in id order: 22001, 22003,
  // 22005, 22006 and 22020.
  EXPECT_EQ(metrics.back().second.value, "neon aes sha1 sha2 neon-dotprod");
  EXPECT_EQ(metrics.back().second.ivalue, 0);

  const std::map<int32_t, MetricValue> by_id(metrics.begin(), metrics.end());
  EXPECT_EQ(by_id.at(21026).ivalue, 0);
  EXPECT_EQ(by_id.at(21026).value, table->load_string("boolean_false"));
  EXPECT_EQ(by_id.at(22020).ivalue, 1);
  EXPECT_EQ(by_id.at(22020).value, table->load_string("boolean_true"));
  // Bit 37 is clear in the word, so this Arm feature is reported as 0 rather than left out.
  EXPECT_EQ(by_id.at(22010).ivalue, 0);
}

TEST(InstructionSetGatheringTest, SummaryOfOtherWords) {
  const struct {
    uint64_t word;
    const char* summary;
  } cases[] = {
      {0, "neon"},
      {(uint64_t{1} << 5) | (uint64_t{1} << 10), "sse2 avx2 neon"},
      {(uint64_t{1} << 40) | (uint64_t{1} << 38) | (uint64_t{1} << 48), "neon sve sme2 rvv"},
  };
  // With no bits set "neon" remains, since its query is constant. In the last case sve is named
  // before sme2 because id 22022 comes before 22069; the order in which the bits are written plays
  // no part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(gather_instruction_set_metrics(queries_for_word(c.word)).back().second.value,
              c.summary);
  }
}

TEST(InstructionSetGatheringTest, ThisProcessorReportsNoOtherArchitecturesFeatures) {
  // Without an argument the function uses the real processor's queries. An Arm build expects 0 for
  // ids from 21000 to 21999 and from 23000 to 23999; other builds expect 0 from 22000 to 23999.
  for (const auto& [id, metric] : gather_instruction_set_metrics()) {
#if defined(__aarch64__)
    if (id == 22001) {
      EXPECT_EQ(metric.ivalue, 1);
    } else if ((id >= 21000 && id < 22000) || (id >= 23000 && id < 24000)) {
      EXPECT_EQ(metric.ivalue, 0) << id;
    }
#else
    if (id >= 22000 && id < 24000) EXPECT_EQ(metric.ivalue, 0) << id;
#endif
  }
}

#if defined(__x86_64__)
// Every x86-64-v3 build runs on a processor with these, so the summary
// names them.
TEST(InstructionSetGatheringTest, ThisX86ProcessorReportsItsBaseFeatures) {
  const auto metrics = gather_instruction_set_metrics();
  const std::string summary = metrics.back().second.value;
  for (const char* name : {"sse2", "fma3", "avx2"})
    EXPECT_NE(summary.find(name), std::string::npos) << name << " in " << summary;
  // This also rules out "neon-dotprod", because the search matches inside longer names.
  EXPECT_EQ(summary.find("neon"), std::string::npos) << summary;
}
#endif

}  // namespace
}  // namespace base
