#include "kits/daisy/daisy_storage.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "kits/daisy/daisy.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace daisy {
namespace {

// Whole huge pages: faulting a cube in by 4 KiB pages took about a tenth of
// the structure-from-motion workload's processor time.
constexpr size_t kHugePage = size_t{2} << 20;
// Bytes of storage lent at once: two cubes of 12-megapixel images with
// their planes, which keeps a many-threaded run of the workload under 4 GiB.
constexpr size_t kBudget = size_t{2600} << 20;

size_t bytes_of(const Storage& s) {
  return s.cube_capacity * sizeof(float) + 2 * s.plane_capacity * sizeof(float);
}

float* allocate(size_t floats, size_t alignment) {
  const size_t bytes = (floats * sizeof(float) + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, std::max(bytes, alignment));
  if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  if (alignment == kHugePage) madvise(p, bytes, MADV_HUGEPAGE);  // a hint only
#endif
  return static_cast<float*>(p);
}

void free_storage(Storage* s) {
  std::free(s->cube);
  std::free(s->plane);
  std::free(s->scratch);
  delete s;
}

struct Pool {
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<Storage*> free;
  size_t lent_bytes = 0;
  int lent = 0;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: borrowers may outlive statics
  return *p;
}

}  // namespace

Storage* borrow_storage(size_t cube_floats, size_t plane_floats) {
  Pool& p = pool();
  const size_t need = (cube_floats + 2 * plane_floats) * sizeof(float);
  Storage* s = nullptr;
  {
    std::unique_lock lock(p.mutex);
    p.returned.wait(lock, [&] { return p.lent == 0 || p.lent_bytes + need <= kBudget; });
    // The smallest free storage that fits, else the largest, which grows.
    Storage* fitting = nullptr;
    Storage* largest = nullptr;
    for (Storage* candidate : p.free) {
      if (candidate->cube_capacity >= cube_floats && candidate->plane_capacity >= plane_floats) {
        if (fitting == nullptr || bytes_of(*candidate) < bytes_of(*fitting)) fitting = candidate;
      } else if (largest == nullptr || bytes_of(*candidate) > bytes_of(*largest)) {
        largest = candidate;
      }
    }
    s = fitting != nullptr ? fitting : largest;
    if (s != nullptr) p.free.erase(std::find(p.free.begin(), p.free.end(), s));
    ++p.lent;
    p.lent_bytes += need;
  }
  try {
    if (s == nullptr) s = new Storage;
    if (s->cube_capacity < cube_floats) {
      std::free(s->cube);
      s->cube = nullptr;
      s->cube_capacity = 0;
      s->cube = allocate(cube_floats, kHugePage);
      s->cube_capacity = cube_floats;
    }
    if (s->plane_capacity < plane_floats) {
      std::free(s->plane);
      std::free(s->scratch);
      s->plane = s->scratch = nullptr;
      s->plane_capacity = 0;
      s->plane = allocate(plane_floats, 64);
      s->scratch = allocate(plane_floats, 64);
      s->plane_capacity = plane_floats;
    }
  } catch (...) {
    std::lock_guard lock(p.mutex);
    --p.lent;
    p.lent_bytes -= need;
    if (s != nullptr) p.free.push_back(s);
    p.returned.notify_all();
    throw;
  }
  s->lent = need;
  return s;
}

void give_back_storage(Storage* storage) {
  if (storage == nullptr) return;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  --p.lent;
  p.lent_bytes -= storage->lent;
  p.free.push_back(storage);
  p.returned.notify_all();
}

void release_storage() {
  Pool& p = pool();
  std::vector<Storage*> free;
  {
    std::lock_guard lock(p.mutex);
    free.swap(p.free);
  }
  for (Storage* s : free) free_storage(s);
}

}  // namespace daisy
