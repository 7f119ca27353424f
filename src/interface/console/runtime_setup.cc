#include "interface/console/runtime_setup.h"

#include <sqlite3.h>

#include <cstdlib>

#include "base/asset_manager.h"
#include "base/logging.h"
#include "base/reference_timer.h"
#include "base/timer.h"
#include "interface/console/python_allocator.h"
#include "interface/console/sqlite_allocator.h"

namespace console {

namespace {

bool setup_done = false;

}  // namespace

void initialize_runtime(const ConsoleOptions& options) {
  if (setup_done) return;
  base::process_timer();
  logging::SetMinLogLevel(options.verbose ? logging::LOG_INFO : logging::LOG_ERROR);

  base::AssetManager* assets = base::AssetManager::instance();
  assets->load_archive("veltrix.kvrx");
  assets->load_archive("veltrix-workload.kvrx");

  if (!options.backend || base::reference_timer() == nullptr) {
    static base::ClockReferenceTimer clock_timer;
    base::set_reference_timer(&clock_timer);
  }

  // Makes the allocator set up its arenas now rather than inside the first
  // timed workload; volatile keeps the compiler from dropping the pair.
  void* volatile warm_up = std::malloc(1024);
  std::free(warm_up);

  // Refused once SQLite has initialised; it then keeps its own routines.
  sqlite3_config(SQLITE_CONFIG_MALLOC, &sqlite_memory_methods());
  install_python_allocator();
  setup_done = true;
}

void shutdown_runtime() {
  base::AssetManager::instance()->clear();
  reset_python_allocator();
}

}  // namespace console
