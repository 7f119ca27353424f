/*
 * Moves a workload's buffers between host and device through one transfer queue. Buffers are added
 * first, then allocate gives them device memory and sets the two byte totals, after which upload
 * and download may run repeatedly. Both record the same queue afresh on each call, and the totals
 * they return date from the last allocate.
 */
#include "thorium/buffer_manager.h"

namespace thorium {

namespace {

// kInputOutput passes both tests, so it counts in both totals: with 1000 bytes of kInput and 200
// of kInputOutput, upload reports 1200 and download 200.
bool is_uploaded(BufferAccess access) { return access == kInput || access == kInputOutput; }
bool is_downloaded(BufferAccess access) { return access == kOutput || access == kInputOutput; }

}  // namespace

BufferManager::BufferManager(Device* device, const std::string& name)
    : device_(device), name_(name), transfer_queue_(device->create_queue()) {}

BufferManager::~BufferManager() {
  // Recorded transfers refer to the buffers' device memory, so the queue goes first.
  transfer_queue_.reset();
  for (auto& buffer : buffers_) buffer.reset();
}

ImageBuffer<unsigned char>* BufferManager::add_image_buffer(BufferAccess access, uint32_t format,
                                                            uint32_t flags, bool buffer_backed,
                                                            bool host_memory, int width,
                                                            int height, int alignment) {
  auto image = std::make_unique<ImageBuffer<unsigned char>>(access, flags, format, width, height,
                                                            alignment, buffer_backed, host_memory);
  ImageBuffer<unsigned char>* added = image.get();
  buffers_.push_back(std::move(image));
  return added;
}

void BufferManager::allocate() {
  // Recounted from zero, so a second call cannot double the totals.
  upload_bytes_ = 0;
  download_bytes_ = 0;
  for (auto& buffer : buffers_) {
    buffer->allocate_device(device_);
    const uint64_t bytes = buffer->size_in_bytes();
    if (is_uploaded(buffer->access())) upload_bytes_ += bytes;
    if (is_downloaded(buffer->access())) download_bytes_ += bytes;
  }
}

uint64_t BufferManager::upload() {
  transfer_queue_->begin(name_ + ".upload");
  for (auto& buffer : buffers_) {
    if (is_uploaded(buffer->access())) buffer->upload(transfer_queue_.get());
  }
  transfer_queue_->end();
  transfer_queue_->execute(false);
  return upload_bytes_;
}

uint64_t BufferManager::download() {
  transfer_queue_->begin(name_ + ".download");
  for (auto& buffer : buffers_) {
    // Recording a read may reallocate an image's host pixels, so pointers into them taken earlier
    // can go stale here.
    if (is_downloaded(buffer->access())) buffer->download(transfer_queue_.get());
  }
  transfer_queue_->end();
  transfer_queue_->execute(false);
  return download_bytes_;
}

}  // namespace thorium
