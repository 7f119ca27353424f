// Workload 102 on the generated maps: its routes, output pages, thread-count
// independence and an independent reference (a Python script).
#include "veltrix/workload/cpu/navigation_workload.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// Drives workload 102 from construction to its HTML pages and checks the routes, the text listed
// for a route and the files written. The maps come from an archive loaded once for the suite into
// the shared asset manager. Tests that need pages go through run_into, which calls initialize,
// reset, worker and write_outputs in that order inside a temporary directory; the others call the
// workload directly or build a small map by hand. The pages are then compared between thread
// counts, and the routes and distances are handed to an external script.
class NavigationWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }
  static WorkloadOptions options(int workers) {
    WorkloadOptions options;
    options.iterations = 1;
    options.workers = workers;
    return options;
  }
  // Runs one iteration in `section` and writes the pages into `dir`.
  static void run_into(const fs::path& dir, int section, int workers,
                       NavigationDijkstraMultipleWorkload** keep = nullptr) {
    WorkloadOptions o = options(workers);
    auto* workload = new NavigationDijkstraMultipleWorkload(section, &o);
    workload->initialize();
    workload->reset();
    workload->worker();
    // The pages get relative names, so they land in the process's current directory. It is
    // switched only around write_outputs and put back at once, because later tests share it.
    fs::path previous = fs::current_path();
    fs::current_path(dir);
    workload->write_outputs();
    fs::current_path(previous);
    // With `keep` the caller takes ownership and must delete the workload; without it the workload
    // ends here, after its pages are written.
    if (keep != nullptr)
      *keep = workload;
    else
      delete workload;
  }
};

TEST_F(NavigationWorkloadTest, LoadsEachMapOnceAndReachesEveryStop) {
  WorkloadOptions o = options(4);
  NavigationDijkstraMultipleWorkload workload(kSectionMultiCore, &o);
  EXPECT_EQ(workload.id(), 102);
  EXPECT_EQ(workload.unit(), 26);
  EXPECT_EQ(workload.algorithm_name(), "dijkstra-multiple");
  ASSERT_EQ(workload.requests().size(), 24u);
  EXPECT_EQ(workload.requests()[16].map_name, "toronto");
  EXPECT_EQ(workload.requests()[23].stop_longitude, -79.38849f);
  workload.initialize();
  EXPECT_EQ(workload.map_count(), 2u);
  // The count is already 24 before any search has run, and it is still 24 after two iterations
  // below: it follows the number of routes and does not add up over runs.
  EXPECT_EQ(workload.work(), 24u);
  // Requests 0 to 15 share one map object and request 16 starts the second, so equal pointers show
  // that a map is not loaded again for each request.
  EXPECT_EQ(workload.routes()[0].map, workload.routes()[15].map);
  EXPECT_NE(workload.routes()[0].map, workload.routes()[16].map);
  workload.worker();
  for (const navigation::Route& route : workload.routes()) {
    // Both checks on the start are fatal. A start equal to its stop would have distance 0 and make
    // the next expectation meaningless.
    ASSERT_GE(route.start, 0);
    ASSERT_NE(route.start, route.stop);
    EXPECT_GT(route.states[route.stop].distance, 0);
    EXPECT_LT(route.states[route.stop].distance, navigation::kUnreached);
  }
  // Searches overwrite their state, so a second iteration gives the same.
  std::vector<int32_t> first;
  // The distances are saved as plain numbers, since the second worker() call writes into the same
  // `states` arrays.
  for (const navigation::Route& route : workload.routes()) first.push_back(route.states[route.stop].distance);
  workload.reset();
  workload.worker();
  for (size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(workload.routes()[i].states[workload.routes()[i].stop].distance, first[i]);
  EXPECT_EQ(workload.work(), 24u);
}

TEST_F(NavigationWorkloadTest, RunsThroughTheHarnessProtocol) {
  WorkloadOptions o = options(4);
  NavigationDijkstraMultipleWorkload workload(kSectionSingleCore, &o);
  workload.initialize();
  // run() stands in for the separate reset() and worker() calls of the other tests, and the result
  // is read only after it returns.
  workload.run();
  EXPECT_TRUE(workload.result().valid);
  EXPECT_EQ(workload.result().id, 102);
  EXPECT_GT(workload.result().throughput, 0.0);
}

// A request with an algorithm other than 0 or 1.
class UnknownAlgorithmWorkload : public NavigationWorkload {
 public:
  UnknownAlgorithmWorkload(const WorkloadOptions* options)
      : NavigationWorkload(kSectionSingleCore, options) {
    // The last field is the algorithm. Setting requests_ in the constructor puts the odd value in
    // place before initialize() sees the list.
    requests_ = {{"waterloo", 43.3f, -80.5f, 43.4f, -80.4f, 2}};
  }
  std::string algorithm_name() const override { return "unknown"; }
};

TEST_F(NavigationWorkloadTest, UnknownAlgorithmFailsTheCheck) {
  WorkloadOptions o = options(1);
  UnknownAlgorithmWorkload workload(&o);
  workload.initialize();
  try {
    // initialize() stays outside the try block: the bad algorithm has to get through it and fail
    // only here, with the exception reaching the calling thread.
    workload.worker();
    FAIL() << "no exception";
  } catch (const CheckException& error) {
    EXPECT_STREQ(error.what(), "false check failed");
  }
}

TEST_F(NavigationWorkloadTest, RouteTextListsShortestFloatsFromAfterTheStartToTheStop) {
  navigation::Map map;
  map.nodes_.resize(3);
  map.nodes_[0].latitude_ = 43.25f;
  map.nodes_[1].latitude_ = 43.5f;
  map.nodes_[1].longitude_ = -80.1f;
  map.nodes_[2].latitude_ = 43.51536f;
  map.nodes_[2].longitude_ = -80.24134f;
  navigation::Route route(&map);
  route.start = 0;
  route.stop = 2;
  route.states[0] = {0, -1, nullptr};
  route.states[1] = {5, 0, nullptr};
  route.states[2] = {9, 1, nullptr};
  // The predecessors lead from 2 to 1 to 0. The text lists them in travel order and leaves out the
  // start, so 43.25 does not appear; 43.5 and -80.1 print without padding digits.
  EXPECT_EQ(NavigationWorkload::route_text(route), "43.5 -80.1\n43.51536 -80.24134\nstop\n");
  // With start and stop equal there is no node after the start, which leaves the closing line
  // alone.
  route.stop = 0;
  EXPECT_EQ(NavigationWorkload::route_text(route), "stop\n");
  // An unreached stop lists nothing (its predecessor chain leads nowhere).
  route.stop = 2;
  route.states[2] = {navigation::kUnreached, -1, nullptr};
  EXPECT_EQ(NavigationWorkload::route_text(route), "stop\n");
}

TEST_F(NavigationWorkloadTest, PagesAreIdenticalForOneAndSixteenThreads) {
  TempDirectory single, multi;
  run_into(single.path(), kSectionSingleCore, 1);
  run_into(multi.path(), kSectionMultiCore, 16);
  for (int i = 0; i < 24; ++i) {
    const std::string name = fmt::format("dijkstra-multiple-route-{:02}.html", i);
    SCOPED_TRACE(name);
    // Fatal, so that a missing page ends the test before it is read.
    ASSERT_TRUE(fs::exists(single.path() / name));
    const std::string page = read_file(single.path() / name);
    EXPECT_EQ(page, read_file(multi.path() / name));
    EXPECT_NE(page.find("<pre>"), std::string::npos);
    EXPECT_NE(page.find("\nstop\n</pre>"), std::string::npos);
  }
  // Page numbers run from 00 to 23, one for each request, and nothing follows them.
  EXPECT_FALSE(fs::exists(single.path() / "dijkstra-multiple-route-24.html"));
}

TEST_F(NavigationWorkloadTest, AnUnopenableFileIsSkippedWithAWarning) {
  TempDirectory dir;
  // A directory already holding the page's name makes opening that name for writing fail, whatever
  // the user's file permissions are.
  fs::create_directory(dir.path() / "dijkstra-multiple-route-07.html");
  testing::internal::CaptureStderr();
  run_into(dir.path(), kSectionMultiCore, 4);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
  EXPECT_NE(log.find("dijkstra-multiple-route-07.html"), std::string::npos) << log;
  // Page 08 comes after the blocked 07, so its presence shows that one failure does not end the
  // loop over the pages.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "dijkstra-multiple-route-08.html"));
}

TEST_F(NavigationWorkloadTest, AnIndependentReferenceAgrees) {
  TempDirectory dir;
  NavigationDijkstraMultipleWorkload* workload = nullptr;
  run_into(dir.path(), kSectionMultiCore, 16, &workload);
  std::unique_ptr<NavigationDijkstraMultipleWorkload> owned(workload);
  for (const char* name : {"waterloo", "toronto"}) {
    std::shared_ptr<base::Asset> asset = base::AssetManager::instance()->find(
        base::AssetPath(fmt::format("/workload/cpu/navigation/{}.bin", name)));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // map file before the script needs it.
    std::ofstream(dir.path() / fmt::format("{}.bin", name), std::ios::binary)
        .write(reinterpret_cast<const char*>(asset->data), asset->length);
  }
  std::ofstream routes(dir.path() / "routes.txt");
  for (size_t i = 0; i < owned->routes().size(); ++i) {
    const RouteRequest& r = owned->requests()[i];
    const navigation::Route& route = owned->routes()[i];
    // One line per route: index, map name, the four requested coordinates, then the chosen start
    // and stop nodes and the distance. Fields are split by spaces, and fmt prints each float in
    // its shortest exact form.
    routes << fmt::format("{} {} {} {} {} {} {} {} {}\n", i, r.map_name, r.start_latitude,
                          r.start_longitude, r.stop_latitude, r.stop_longitude, route.start,
                          route.stop, route.states[route.stop].distance);
  }
  // Closed by hand because the script runs while this stream is still in scope; unflushed lines
  // would be missing from its input.
  routes.close();
  // Standard output and errors go to the same file, so a failure message can be shown by the
  // status check, and any stray warning breaks the exact match with "ok".
  const std::string command = fmt::format("/usr/bin/python3 '{}' '{}' > '{}' 2>&1",
                                          VELTRIX_NAVIGATION_REFERENCE, dir.path().string(),
                                          (dir.path() / "reference.txt").string());
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << read_file(dir.path() / "reference.txt");
  EXPECT_EQ(read_file(dir.path() / "reference.txt"), "ok\n");
}

}  // namespace
}  // namespace veltrix
