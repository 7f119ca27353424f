// The floating-point control register of the calling thread.
//
// Bit 24 is the flush-to-zero bit (FZ): denormal inputs and results of
// single- and double-precision arithmetic become zero. On x86_64 the MXCSR
// stands in for the register: bit 24 means FTZ and DAZ both set.
#pragma once

#include <cstdint>

namespace base {

// Bit 24 of the register.
inline constexpr uint64_t kFpcrFlushToZero = uint64_t{1} << 24;

// True when flush-to-zero is on for the calling thread; false on
// architectures without a supported register.
bool flush_to_zero();

// The whole register, for a later set_fpcr; 0 on unsupported architectures.
uint64_t get_fpcr();

// Turns flush-to-zero on or off; every other bit is kept.
void set_flush_to_zero(bool on);

// Writes the register; a value from get_fpcr restores every bit.
void set_fpcr(uint64_t value);

}  // namespace base
