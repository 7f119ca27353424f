// The memory of the kit's cubes, kept from one image to the next: a cube of
// a 12-megapixel image is over a gigabyte, and a fresh one per image cost
// the kernel's zeroing of every page before the kit overwrote them all.
#pragma once

#include <cstddef>

namespace daisy {

// One image's cube and the two planes its pre-smoothing needs.
struct Storage {
  float* cube = nullptr;  // in whole huge pages
  size_t cube_capacity = 0;  // floats
  float* plane = nullptr;
  float* scratch = nullptr;
  size_t plane_capacity = 0;  // floats, of each
  size_t lent = 0;  // bytes the pool counts while it is lent
};

// Lends a storage of at least the sizes asked, from those given back
// earlier where one fits. While the storages lent already hold the pool's
// budget, the call waits for one to come back: a lone borrower always gets
// one, so structure from motion on many threads keeps a few cubes alive
// instead of one per image in flight. Never call it while holding one.
Storage* borrow_storage(size_t cube_floats, size_t plane_floats);

// Returns a storage for the next borrower.
void give_back_storage(Storage* storage);

}  // namespace daisy
