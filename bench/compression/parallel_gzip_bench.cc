// Our parallel gzip writer next to pigz at levels 1 and 9, on one 24 MiB
// mixed buffer with every hardware thread. pigz runs as a process reading a
// file in /dev/shm and writing its member to another, so neither side waits
// on a disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/reference_ratio.h"
#include "compression/pigz.h"
#include "support/sample_bytes.h"

extern char** environ;

namespace {

constexpr size_t kInputSize = 24 * 1048576;

const std::vector<uint8_t>& input() {
  static const std::vector<uint8_t> bytes = test_support::mixed_bytes(kInputSize, 101);
  return bytes;
}

int thread_count() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// The input as a tmpfs file for pigz, and pigz's output; both removed at exit.
struct ShmFiles {
  std::string input_path = "/dev/shm/veltrix-bench-" + std::to_string(getpid()) + ".bin";
  std::string output_path = input_path + ".gz";

  ShmFiles() {
    std::ofstream out(input_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input().data()),
              static_cast<std::streamsize>(input().size()));
  }
  ~ShmFiles() {
    std::remove(input_path.c_str());
    std::remove(output_path.c_str());
  }
};

const ShmFiles& shm_files() {
  static const ShmFiles files;
  return files;
}

// Runs pigz on the input file with its standard output sent to the output
// file; true when it exits with status 0.
bool run_pigz(int level) {
  const ShmFiles& files = shm_files();
  std::string level_flag = "-";
  level_flag += std::to_string(level);
  std::vector<std::string> args = {"pigz", "-c", "-p", std::to_string(thread_count()), level_flag,
                                   files.input_path};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, files.output_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "pigz", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void parallel_gzip(benchmark::State& state, int level) {
  const std::vector<uint8_t>& in = input();
  std::vector<unsigned char> out(compression::pigz_compress_bound(in.size()));
  unsigned long length = out.size();
  // Untimed first run: faults in the output pages and starts the TBB workers.
  compression::pigz_compress(out.data(), &length, in.data(), in.size(), level);
  for (auto _ : state) {
    length = out.size();
    compression::pigz_compress(out.data(), &length, in.data(), in.size(), level);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(in.size()) / static_cast<double>(length);
}

void pigz_process(benchmark::State& state, int level) {
  const ShmFiles& files = shm_files();
  if (!run_pigz(level)) {
    state.SkipWithError("pigz did not run (is it installed?)");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run_pigz(level);
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError("pigz failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input().size()));
  std::ifstream member(files.output_path, std::ios::binary | std::ios::ate);
  state.counters["ratio"] =
      static_cast<double>(input().size()) / static_cast<double>(std::max<std::streamoff>(1, member.tellg()));
}

}  // namespace

int main(int argc, char** argv) {
  for (int level : {1, 9}) {
    const std::string name = "gzip_level" + std::to_string(level) + "_24MiB";
    benchmark::RegisterBenchmark((name + "/veltrix").c_str(),
                                 [level](benchmark::State& state) { parallel_gzip(state, level); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/pigz").c_str(),
                                 [level](benchmark::State& state) { pigz_process(state, level); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  std::printf("threads: %d (ours: the default task arena; pigz -p %d)\n", thread_count(),
              thread_count());
  return bench::run_with_reference_ratios(argc, argv);
}
