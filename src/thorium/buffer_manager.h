// The host-mirrored buffers and images of one GPU workload: their device
// memory, and the upload of its inputs and download of its outputs as one
// recorded queue each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "thorium/buffer.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/queue.h"

namespace thorium {

class BufferManager {
 public:
  // `device` (not null) must outlive the manager; `name` prefixes the
  // transfer labels.
  BufferManager(Device* device, const std::string& name);
  // Deletes the transfer queue, then the buffers in the order added.
  ~BufferManager();

  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  // A new Buffer<T>(access, flags, count), owned by the manager.
  template <typename T>
  Buffer<T>* add_buffer(BufferAccess access, uint32_t flags, size_t count) {
    auto buffer = std::make_unique<Buffer<T>>(access, flags, count);
    Buffer<T>* added = buffer.get();
    buffers_.push_back(std::move(buffer));
    return added;
  }

  // A new ImageBuffer of unsigned char, owned by the manager.
  ImageBuffer<unsigned char>* add_image_buffer(BufferAccess access, uint32_t format,
                                               uint32_t flags, bool buffer_backed,
                                               bool host_memory, int width, int height,
                                               int alignment);

  // Allocates every buffer's device memory in the order added and sums the
  // bytes that upload and download move. Call once every buffer is added
  // and before kernels take them as arguments; calling it again allocates
  // anew and recounts the totals.
  void allocate();

  // Records the writes of every kInput and kInputOutput buffer under the
  // label "<name>.upload", runs them and waits. Returns the upload total.
  uint64_t upload();
  // The same for the reads of kOutput and kInputOutput buffers, under
  // "<name>.download". Returns the download total.
  uint64_t download();

  uint64_t upload_bytes() const { return upload_bytes_; }
  uint64_t download_bytes() const { return download_bytes_; }

 private:
  Device* device_;
  std::string name_;
  std::vector<std::unique_ptr<AbstractBuffer>> buffers_;
  std::unique_ptr<Queue> transfer_queue_;
  uint64_t upload_bytes_ = 0;
  uint64_t download_bytes_ = 0;
};

}  // namespace thorium
