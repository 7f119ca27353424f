// The one-time runtime set-up and its shutdown. The set-up happens once per
// process, so every case runs in a fresh child process of its own.
#include "interface/console/runtime_setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/asset_manager.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/reference_timer.h"
#include "interface/console/python_allocator.h"
#include "interface/console/sqlite_allocator.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace console {
namespace {

// Runs `body` in a child process; the body answers "" when everything it
// checked held, else what did not, which the parent then shows.
void expect_in_child(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = body();
        std::fputs(failure.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// "" when `condition` holds, else `what`.
std::string check(bool condition, const std::string& what) { return condition ? "" : what + "\n"; }

int setter_calls = 0;
void counting_setter(const RawAllocator&) { ++setter_calls; }

// Whether SQLite's current memory routines are the program's.
bool sqlite_uses_our_routines() {
  sqlite3_shutdown();  // the routines can be read only while SQLite is down
  sqlite3_mem_methods current{};
  sqlite3_config(SQLITE_CONFIG_GETMALLOC, &current);
  return current.xMalloc == sqlite_memory_methods().xMalloc &&
         current.xRoundup == sqlite_memory_methods().xRoundup;
}

class FixedTimer : public base::ReferenceTimer {
 public:
  double now() const override { return 42.0; }
  int code() const override { return 7; }
};

TEST(RuntimeSetupDeathTest, SetsTheLogLevelOnce) {
  expect_in_child([] {
    ConsoleOptions verbose;
    verbose.verbose = true;
    initialize_runtime(verbose);
    std::string failures = check(logging::GetMinLogLevel() == logging::LOG_INFO, "verbose: INFO");
    initialize_runtime(ConsoleOptions{});
    return failures + check(logging::GetMinLogLevel() == logging::LOG_INFO, "second call: no change");
  });
  expect_in_child([] {
    initialize_runtime(ConsoleOptions{});
    return check(logging::GetMinLogLevel() == logging::LOG_ERROR, "default: ERROR");
  });
}

TEST(RuntimeSetupDeathTest, LoadsTheArchivesAndSetsTheMemoryRoutines) {
  expect_in_child([] {
    set_python_allocator_setter(&counting_setter);
    initialize_runtime(ConsoleOptions{});
    initialize_runtime(ConsoleOptions{});
    base::AssetManager* assets = base::AssetManager::instance();
    std::string failures = check(assets->has_archive("veltrix.kvrx"), "base archive") +
                           check(assets->has_archive("veltrix-workload.kvrx"), "workload archive") +
                           check(setter_calls == 1, "interpreter routines handed over once") +
                           check(sqlite_uses_our_routines(), "SQLite routines");
    // SQLite works on them.
    sqlite3* db = nullptr;
    failures += check(sqlite3_open(":memory:", &db) == SQLITE_OK &&
                          sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (zeroblob(9000));",
                                       nullptr, nullptr, nullptr) == SQLITE_OK,
                      "SQLite on the routines");
    sqlite3_close(db);
    return failures;
  });
}

TEST(RuntimeSetupDeathTest, InstallsTheClockReferenceTimer) {
  expect_in_child([] {
    FixedTimer host;
    base::set_reference_timer(&host);
    initialize_runtime(ConsoleOptions{});
    return check(dynamic_cast<base::ClockReferenceTimer*>(base::reference_timer()) != nullptr,
                 "the clock timer replaces another");
  });
  // --backend keeps a timer installed beforehand ...
  expect_in_child([] {
    FixedTimer host;
    base::set_reference_timer(&host);
    ConsoleOptions options;
    options.backend = true;
    initialize_runtime(options);
    return check(base::reference_timer() == &host, "backend keeps the host's timer");
  });
  // ... but a run always has one to read.
  expect_in_child([] {
    ConsoleOptions options;
    options.backend = true;
    initialize_runtime(options);
    return check(dynamic_cast<base::ClockReferenceTimer*>(base::reference_timer()) != nullptr,
                 "backend without a timer gets the clock timer");
  });
}

TEST(RuntimeSetupDeathTest, AMissingWorkloadArchiveThrowsAndALaterCallTriesAgain) {
  expect_in_child([] {
    set_python_allocator_setter(&counting_setter);
    // The base archive is loaded already; the workload archive is searched
    // beside an executable that is not there.
    base::PathService::override(base::PathService::kFileExe,
                                base::FilePath("/nonexistent/veltrix/veltrix_test"));
    std::string failures;
    try {
      initialize_runtime(ConsoleOptions{});
      failures += "no exception\n";
    } catch (const std::runtime_error& error) {
      failures += check(std::string(error.what()) ==
                            "Unable to open archive \"veltrix-workload.kvrx\"",
                        std::string("message: ") + error.what());
    }
    failures += check(setter_calls == 0, "interpreter routines not handed over") +
                check(!sqlite_uses_our_routines(), "SQLite routines not set");
    base::PathService::clear_overrides();
    initialize_runtime(ConsoleOptions{});
    return failures + check(setter_calls == 1 && sqlite_uses_our_routines(), "second try");
  });
}

// With no setter of its own registered, the set-up hands the routines to
// the embedded interpreter, which then allocates through them.
TEST(RuntimeSetupDeathTest, TheInterpreterTakesTheRawRoutines) {
  expect_in_child([] {
    initialize_runtime(ConsoleOptions{});
    PyMemAllocatorEx raw{};
    PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &raw);
    std::string failures = check(raw.ctx == nullptr, "ctx") +
                           check(raw.malloc == &python_raw_malloc, "malloc") +
                           check(raw.calloc == &python_raw_calloc, "calloc") +
                           check(raw.realloc == &python_raw_realloc, "realloc") +
                           check(raw.free == &python_raw_free, "free");
    void* block = PyMem_RawMalloc(0);
    failures += check(block != nullptr, "a block for 0 bytes");
    PyMem_RawFree(block);
    return failures;
  });
}

TEST(RuntimeSetupDeathTest, ShutdownDropsTheArchivesAndRearmsTheHook) {
  expect_in_child([] {
    shutdown_runtime();  // before any set-up
    set_python_allocator_setter(&counting_setter);
    initialize_runtime(ConsoleOptions{});
    shutdown_runtime();
    shutdown_runtime();
    std::string failures =
        check(!base::AssetManager::instance()->has_archive("veltrix-workload.kvrx"), "archives");
    try {
      base::AssetManager::instance()->find(base::AssetPath("l10n/en.json"));
      failures += "lookup after shutdown succeeded\n";
    } catch (const std::runtime_error&) {
    }
    install_python_allocator();
    return failures + check(setter_calls == 2, "the hook installs again after shutdown") +
           check(logging::GetMinLogLevel() == logging::LOG_ERROR, "log level stays") +
           check(sqlite_uses_our_routines(), "SQLite routines stay");
  });
}

}  // namespace
}  // namespace console
