/*
 * Picks a local work-group size for each registered kernel and leaves the kernel set to it. run()
 * walks the entries in order and asks the process-wide OptimizerCache first; a held size that fits
 * the device is applied as it is, otherwise optimize_kernel() times candidates on the optimizer's
 * own queue and stores the winner in the cache. Candidates come from the entry or, if it lists
 * none, from local_size_candidates(). Kernels are borrowed pointers and must outlive the run()
 * that uses them.
 */
#include "thorium/optimizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "base/logging.h"
#include "base/timer.h"

namespace thorium {

namespace {

// A search younger than this starts another sweep: the device is taken to
// be still raising its clocks.
constexpr double kRampSeconds = 0.1;
constexpr int kMaxSweep = 20;
constexpr int kRunsPerCandidate = 4;  // run 0 is a warm-up

// "{ x, y, z, }", as the log lines show a size.
std::string text_of(const LocalSize& size) {
  return fmt::format("{{ {}, {}, {}, }}", size[0], size[1], size[2]);
}

double monotonic_seconds() { return static_cast<double>(base::Timer::now_ns()) * 1e-9; }

// Rounds up, as a partly filled group still counts: 1000 items in groups of 64 give (1000 + 63) /
// 64 = 16. local must not be 0.
size_t groups(size_t global, size_t local) { return (global + local - 1) / local; }

}  // namespace

Optimizer::Optimizer(Device* device, Clock clock)
    : device_(device),
      info_(device->info()),
      queue_(device->create_queue()),
      clock_(clock ? std::move(clock) : Clock(monotonic_seconds)) {}

Optimizer::~Optimizer() = default;

void Optimizer::add_kernel(Kernel* kernel, std::function<bool(Kernel*, const LocalSize&)> check,
                           std::function<void(Kernel*, const LocalSize&)> apply,
                           size_t iterations) {
  add_kernel(kernel, {}, std::move(check), std::move(apply), iterations);
}

void Optimizer::add_kernel(Kernel* kernel, const std::vector<LocalSize>& local_sizes,
                           std::function<bool(Kernel*, const LocalSize&)> check,
                           std::function<void(Kernel*, const LocalSize&)> apply,
                           size_t iterations) {
  OptimizerEntry entry;
  entry.kernel = kernel;
  entry.check = std::move(check);
  entry.apply = std::move(apply);
  entry.local_sizes = local_sizes;
  entry.iterations = iterations;
  entries_.push_back(std::move(entry));
}

std::vector<LocalSize> Optimizer::local_size_candidates(Kernel* kernel) const {
  // A multiple of 0 (or a negative one read back as 32 bits) would never
  // grow by doubling; 1 keeps the search finite and complete.
  const int64_t preferred = std::max<int64_t>(static_cast<int32_t>(kernel->preferred_multiple()), 1);
  const int32_t dimensions = kernel->dimensions();
  const size_t maximum_workgroup = kernel->maximum_workgroup_size();
  THORIUM_CHECK(dimensions <= 3);
  const size_t largest_x = info_.max_work_item_sizes[0];
  // Dimensions the kernel lacks are capped at 1, so the size stays 1 there.
  const size_t largest_y = dimensions >= 2 ? info_.max_work_item_sizes[1] : 1;
  const size_t largest_z = dimensions >= 3 ? info_.max_work_item_sizes[2] : 1;
  const size_t largest_product =
      std::min<size_t>(maximum_workgroup, info_.max_work_group_size);
  if (dimensions == 3) THORIUM_CHECK(kernel->get_type() == thorium::OpenCL);

  std::vector<LocalSize> candidates;
  if (static_cast<size_t>(preferred) > largest_x || largest_y == 0 || largest_z == 0)
    return candidates;
  // With a multiple of 32, two dimensions, item sizes of 256 and a product limit of 256, x = 32
  // goes with y = 1, 2, 4, 8, x = 64 with 1, 2, 4, x = 128 with 1, 2 and x = 256 with 1: ten
  // candidates.
  for (size_t x = static_cast<size_t>(preferred); x <= largest_x; x *= 2) {
    for (size_t y = 1; y <= largest_y; y *= 2) {
      for (size_t z = 1; z <= largest_z; z *= 2) {
        // The product only grows with z, so larger z values need no test. It is taken in 128 bits
        // so that it cannot wrap and slip under the limit.
        if (static_cast<unsigned __int128>(x) * y * z > largest_product) break;
        candidates.push_back({x, y, z});
      }
    }
  }
  return candidates;
}

bool Optimizer::fits_limits(Kernel* kernel, const LocalSize& size) const {
  unsigned __int128 product = 1;
  for (int i = 0; i < 3; ++i) {
    // The lower bound matters: a 0 would make the product 0, which passes the test at the end.
    if (size[i] < 1 || size[i] > info_.max_work_item_sizes[i]) return false;
    product *= size[i];
  }
  const size_t largest_product =
      std::min<size_t>(kernel->maximum_workgroup_size(), info_.max_work_group_size);
  return product <= largest_product;
}

void Optimizer::optimize_kernel(const OptimizerEntry& entry, bool repeat) {
  Kernel* kernel = entry.kernel;
  // An entry's own sizes are not checked against the limits first; one that throws when set or run
  // is skipped in the sweep.
  const std::vector<LocalSize> candidates =
      entry.local_sizes.empty() ? local_size_candidates(kernel) : entry.local_sizes;
  const double search_start = clock_();
  // No candidate with a 0 can win, so the first sweep never matches this and agreement takes at
  // least two sweeps.
  LocalSize previous = {0, 0, 0};
  for (int sweep = 0;; ++sweep) {
    const double sweep_start = clock_() - search_start;
    if (candidates.empty())
      throw ThoriumException("Optimizer: No local sizes available for " + kernel->name());
    double best_time = std::numeric_limits<double>::max();
    bool chosen = false;
    LocalSize choice = {0, 0, 0};
    for (const LocalSize& candidate : candidates) {
      double time = std::numeric_limits<double>::max();
      bool abandoned = false;
      try {
        // A size of 0 is no launch; it would also divide by zero below.
        if (candidate[0] == 0 || candidate[1] == 0 || candidate[2] == 0)
          throw ThoriumException("local size of 0");
        kernel->set_local_size(candidate);
        for (int run = 0; run < kRunsPerCandidate && !abandoned; ++run) {
          if (entry.check && !entry.check(kernel, candidate)) {
            abandoned = true;
            break;
          }
          const Size3 global = kernel->global_size();
          if (groups(global[0], candidate[0]) > info_.max_group_counts[0] ||
              groups(global[1], candidate[1]) > info_.max_group_counts[1]) {
            abandoned = true;
            break;
          }
          // begin() empties the list; without it each run would repeat the dispatches of the runs
          // before. Recording stays outside the timed span.
          queue_->begin(fmt::format("Optimizer_{}_{}x{}x{}", run, candidate[0], candidate[1],
                                    candidate[2]));
          for (size_t i = 0; i < entry.iterations; ++i) queue_->dispatch(kernel);
          queue_->end();
          const double started = clock_();
          // Returns once the device has finished, so the difference covers the work itself and not
          // just its submission.
          queue_->execute(false);
          const double elapsed = clock_() - started;
          // Runs of 9, 5, 4 and 6 ms score 4 ms: run 0 is left out and the fastest of the rest
          // counts.
          if (run > 0) time = std::min(time, elapsed);
        }
      } catch (const std::exception& error) {
        LOG(ERROR) << kernel->name() << ": optimization failed for size " << text_of(candidate)
                   << ": " << error.what();
        abandoned = true;
      }
      if (abandoned) continue;
      if (time < best_time) {
        best_time = time;
        choice = candidate;
        chosen = true;
      }
      LOG(INFO) << kernel->name() << ": testing " << text_of(candidate) << " " << time << "s ("
                << entry.iterations << " "
                << (entry.iterations == 1 ? "iteration" : "iterations") << ")";
    }
    if (!chosen)
      throw ThoriumException("Optimizer: No local sizes available for " + kernel->name());
    LOG(INFO) << "optimzier iteration: " << sweep << " " << " started at: " << sweep_start
              << "s " << kernel->name() << ": previous:" << text_of(previous)
              << " current: " << text_of(choice);
    if (choice == previous) {
      LOG(INFO) << "optimzier iteration: " << sweep << " " << kernel->name() << " "
                << text_of(choice) << " " << "convergance selected";
      break;
    }
    // Set before the exits below, so previous holds the final size however the loop ends.
    previous = choice;
    // The start of the sweep counts, not its end. If sweeps start at 0, 0.06 and 0.12 s with
    // differing winners, the third is the last and its winner is kept.
    if (sweep_start > kRampSeconds) {
      LOG(INFO) << "optimzier iteration: " << sweep << " " << kernel->name() << " "
                << text_of(choice) << " " << "started after ramp selected";
      break;
    }
    if (!repeat || sweep >= kMaxSweep) break;
  }
  const LocalSize selected = previous;
  LOG(INFO) << kernel->name() << ": using " << text_of(selected);
  // The sweep left the kernel at the last candidate tried, so the winner has to be set again.
  kernel->set_local_size(selected);
  // A later entry with the same interface and kernel name finds this size in run() and, if it
  // fits, skips the search.
  OptimizerCache::instance().store(kernel->get_type(), kernel->name(), selected);
  if (entry.apply) entry.apply(kernel, selected);
}

void Optimizer::run(bool repeat) {
  for (const OptimizerEntry& entry : entries_) {
    Kernel* kernel = entry.kernel;
    LocalSize cached;
    if (OptimizerCache::instance().lookup(kernel->get_type(), kernel->name(), &cached)) {
      // A cache file comes from the user; a size this device cannot launch
      // would fail the workload, so it is searched for instead.
      if (fits_limits(kernel, cached)) {
        kernel->set_local_size(cached);
        if (entry.apply) entry.apply(kernel, cached);
        kernel->set_label(fmt::format("Optimizer.run_{}_{}x{}x{}", kernel->name(), cached[0],
                                      cached[1], cached[2]));
        kernel->dispatch(false);
        LOG(INFO) << kernel->name() << ": using " << text_of(cached) << " (cached)";
        continue;
      }
      LOG(WARNING) << kernel->name() << ": cached size " << text_of(cached)
                   << " does not fit the device, searching";
    }
    optimize_kernel(entry, repeat);
  }
}

}  // namespace thorium
