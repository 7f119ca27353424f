// The parallel counter mode; apart from aes.cc so that only this file needs
// the task library.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cstring>

#include "base/aes.h"
#include "base/aes_blocks.h"
#include "base/scoped_fpcr.h"

namespace crypto {

void aes_ctr_encrypt_tbb(const uint8_t* key, size_t key_bytes, const uint8_t* nonce,
                         const uint8_t* in, uint8_t* out, size_t length) {
  AESKeySchedule schedule;
  aes_expand_key(&schedule, key, key_bytes);

  base::ScopedFpcr restore;

  // Block counts and offsets in size_t: 32-bit counts would overflow from
  // 2^31 - 15 bytes on.
  const size_t blocks = length / 16 + (length % 16 != 0 ? 1 : 0);
  if (blocks == 0) return;

  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, blocks, 1),
      [&](const tbb::blocked_range<size_t>& range) {
        // Each chunk starts its own counter at its first block index.
        uint8_t counter[16];
        std::memcpy(counter, nonce, 8);
        store_be64(counter + 8, range.begin());
        const size_t offset = 16 * range.begin();
        const size_t chunk = length > 16 * range.end() ? 16 * range.size() : length - offset;
        ctr_encrypt(&schedule, in + offset, out + offset, chunk, counter, aes_active_backend());
      },
      tbb::auto_partitioner(), context);
}

}  // namespace crypto
