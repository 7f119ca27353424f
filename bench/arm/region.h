// The region marks the counting plugin (count_plugin.c) looks for: hint
// instructions with no assigned meaning, so no-ops on hardware. Regions
// nest; only the outermost counts.
#pragma once

#if defined(__aarch64__)
#define VELTRIX_COUNT_BEGIN() asm volatile("hint #112" ::: "memory")
#define VELTRIX_COUNT_END() asm volatile("hint #113" ::: "memory")
#else
#define VELTRIX_COUNT_BEGIN() asm volatile("" ::: "memory")
#define VELTRIX_COUNT_END() asm volatile("" ::: "memory")
#endif

namespace armcount {

// Runs `run` once to warm it up (first-touch pages, lazy tables), then once
// inside the counted region.
template <typename F>
void counted(F&& run) {
  run();
  VELTRIX_COUNT_BEGIN();
  run();
  VELTRIX_COUNT_END();
}

}  // namespace armcount
