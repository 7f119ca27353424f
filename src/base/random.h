// The process-wide source of random bytes.
#pragma once

#include <cstddef>

namespace base {

// Writes size / 4 random 32-bit words to `out`, in memory order; the last
// size % 4 bytes are left untouched. `size` must be below 4 GiB. Not locked:
// concurrent callers must serialise.
void fill_random(void* out, size_t size);

}  // namespace base
