#include "base/fpcr.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace base {

#if defined(__aarch64__)

uint64_t get_fpcr() {
  uint64_t value;
  __asm__ volatile("mrs %0, fpcr" : "=r"(value));
  return value;
}

void set_fpcr(uint64_t value) { __asm__ volatile("msr fpcr, %0" : : "r"(value)); }

#elif defined(__x86_64__)

namespace {

// FPCR.FZ flushes denormal inputs as well as results, so it maps onto
// FTZ (results) and DAZ (inputs) together.
constexpr uint32_t kMxcsrFtz = 1u << 15;
constexpr uint32_t kMxcsrDaz = 1u << 6;
constexpr uint32_t kMxcsrFlush = kMxcsrFtz | kMxcsrDaz;
// Only the low 16 bits of MXCSR are defined; setting a reserved bit faults.
constexpr uint32_t kMxcsrDefined = 0xFFFFu;

}  // namespace

uint64_t get_fpcr() {
  uint32_t mxcsr = _mm_getcsr();
  uint64_t value = mxcsr;
  if ((mxcsr & kMxcsrFlush) == kMxcsrFlush) value |= kFpcrFlushToZero;
  return value;
}

void set_fpcr(uint64_t value) {
  uint32_t mxcsr = static_cast<uint32_t>(value) & kMxcsrDefined;
  if (value & kFpcrFlushToZero) {
    mxcsr |= kMxcsrFlush;
  } else if ((mxcsr & kMxcsrFlush) == kMxcsrFlush) {
    // Bit 24 cleared from a value that had it: turn both off. A value with
    // only one of FTZ/DAZ (set outside these functions) is written as it is,
    // so such a saved state is restored exactly.
    mxcsr &= ~kMxcsrFlush;
  }
  _mm_setcsr(mxcsr);
}

#else

uint64_t get_fpcr() { return 0; }

void set_fpcr(uint64_t) {}

#endif

bool flush_to_zero() { return (get_fpcr() & kFpcrFlushToZero) != 0; }

void set_flush_to_zero(bool on) {
  uint64_t value = get_fpcr();
  if (on) {
    value |= kFpcrFlushToZero;
  } else {
    value &= ~kFpcrFlushToZero;
#if defined(__x86_64__)
    // A lone FTZ or DAZ in the low bits would otherwise stay on.
    value &= ~uint64_t{kMxcsrFlush};
#endif
  }
  set_fpcr(value);
}

}  // namespace base
