#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/gadget/processor_info.h"
#include "base/gadget/topology/cpuinfo_topology.h"
#include "base/gadget/topology/numa_nodes.h"
#include "base/gadget/topology/processor_counts.h"
#include "base/gadget/topology/sysfs_topology.h"
#include "base/system_basics.h"
#include "gadget_test_support.h"

namespace base {
namespace {

using gadget_test::fixture_root;
using gadget_test::missing_root;
using gadget_test::ScratchRoot;

constexpr uint32_t kOnline = 0xFFFFFFFF;  // stands for the system's online count

TEST(TopologyTest, CountsFromSysfsElseCpuinfo) {
  const struct {
    std::string root;
    uint32_t processors, cores, threads;
  } cases[] = {
      // cpu0-7 in clusters 0 and 1 of package 0.
      {fixture_root("arm_big_little"), 1, 8, 8},
      // No cluster_id: packages 0 and 1 become clusters of the one package -1.
      {fixture_root("arm_no_cluster"), 1, 8, 8},
      // Two hardware threads of one core.
      {fixture_root("arm_smt"), 1, 1, 2},
      // x86: cluster_id 65535 on every processor, one package.
      {fixture_root("x86_sysfs"), 1, 4, 4},
      // cpu3 has no topology directory: filed under package, cluster and core -1.
      {fixture_root("arm_missing_topology"), 2, 4, 4},
      // No topology directory: four cpuinfo blocks of package 0 with 4 cores and
      // 8 siblings; the threads are the online count, not the 8 of the file.
      {fixture_root("x86_fallback"), 1, 4, kOnline},
      // Neither source: the counts stay 0.
      {missing_root(), 0, 0, kOnline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    ProcessorInfo info;
    read_processor_counts(info, c.root);
    EXPECT_EQ(info.processor_count, c.processors);
    EXPECT_EQ(info.core_count, c.cores);
    EXPECT_EQ(info.thread_count,
              c.threads == kOnline ? static_cast<uint32_t>(threads_available()) : c.threads);
  }
}

TEST(TopologyTest, UnreadableIdsAreMinusOne) {
  CpuTopology topology;
  ASSERT_TRUE(read_sysfs_topology(
      topology, fixture_root("arm_missing_topology") + "/sys/devices/system/cpu/"));
  ASSERT_EQ(topology.size(), 2u);
  const TopologyCluster& cluster = topology.at(0).clusters.at(0);
  EXPECT_EQ(cluster.id, 0);
  ASSERT_EQ(cluster.cores.size(), 3u);
  EXPECT_EQ(cluster.cores.at(1).cpus, std::vector<int32_t>{1});
  // cpu2's core_id holds only blanks.
  EXPECT_EQ(cluster.cores.at(-1).cpus, std::vector<int32_t>{2});
  const TopologyPackage& unknown = topology.at(-1);
  EXPECT_EQ(unknown.id, -1);
  EXPECT_EQ(unknown.clusters.at(-1).cores.at(-1).cpus, std::vector<int32_t>{3});
}

TEST(TopologyTest, AddEntryGroupsThreadsOfOneCore) {
  CpuTopology topology;
  add_topology_entry(topology, 0, 1, 2, 4);
  add_topology_entry(topology, 0, 1, 2, 5);
  add_topology_entry(topology, 0, 1, 3, 6);
  const TopologyCluster& cluster = topology.at(0).clusters.at(1);
  EXPECT_EQ(cluster.cores.size(), 2u);
  EXPECT_EQ(cluster.cores.at(2).cpus, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(cluster.cores.at(2).id, 2);
}

TEST(TopologyTest, UnopenableDirectoryLogsAndAnswersFalse) {
  gadget_test::LogToStderr log;
  CpuTopology topology;
  const std::string directory = missing_root() + "/sys/devices/system/cpu/";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_sysfs_topology(topology, directory));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ERROR:sysfs_topology.cc("), std::string::npos) << err;
  EXPECT_NE(err.find("Unable to open " + directory), std::string::npos) << err;
  EXPECT_TRUE(topology.empty());
}

TEST(TopologyTest, CpuinfoTextFallback) {
  const struct {
    const char* name;
    std::string text;
    uint32_t processors, cores, threads;
  } cases[] = {
      {"no ids", "processor\t: 0\n\nprocessor\t: 1\n", 1, 1, 1},
      {"core ids only", "core id\t: 0\n\ncore id\t: 1\n\ncore id\t: 1\n\ncore id\t: 7", 1, 3, 3},
      {"two packages, last block wins",
       "physical id\t: 0\ncpu cores\t: 2\nsiblings\t: 2\n\n"
       "physical id\t: 1\ncpu cores\t: 4\nsiblings\t: 8\n\n"
       "physical id\t: 0\ncpu cores\t: 6\nsiblings\t: 12\n",
       2, 10, 20},
      {"missing counts read as 1", "physical id : 3\n", 1, 1, 1},
      {"case-insensitive", "PHYSICAL ID\t: 0\nCPU Cores\t: 4\nSiblings\t: 4\n", 1, 4, 4},
      {"empty value", "physical id\t: \ncpu cores\t: \n", 1, 0, 1},
      {"empty text", "", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t processors = 99, cores = 99, threads = 99;
    EXPECT_TRUE(read_cpuinfo_topology(c.text, processors, cores, threads));
    EXPECT_EQ(processors, c.processors);
    EXPECT_EQ(cores, c.cores);
    EXPECT_EQ(threads, c.threads);
  }
}

TEST(NumaNodesTest, CountsTheNodeDirectories) {
  EXPECT_EQ(read_numa_node_count(fixture_root("x86_sysfs")), 1u);
  EXPECT_EQ(read_numa_node_count(missing_root()), 0u);

  // Only "node" and digits name a node; the files beside them do not.
  ScratchRoot root;
  for (const char* entry : {"node0/cpulist", "node1/cpulist", "node12/cpulist", "online",
                            "possible", "has_cpu", "power/control", "node/x", "nodes/x", "node1a/x"})
    root.write(std::string("sys/devices/system/node/") + entry, "0\n");
  EXPECT_EQ(read_numa_node_count(root.path()), 3u);
}

}  // namespace
}  // namespace base
