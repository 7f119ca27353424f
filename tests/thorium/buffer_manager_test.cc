/*
 * Checks how a BufferManager moves a group of buffers as one recording and how it counts the
 * bytes. Buffers are added first, input host copies get their length next, and allocate then fixes
 * the totals that upload and download return. The fake device's journal lists the queue events as
 * text, which lets the tests compare the order and size of the transfers.
 */
#include "thorium/buffer_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/fake_device.h"

namespace thorium {
namespace {

using fakes::FakeDevice;

TEST(BufferManagerTest, DeviceOnlyBuffersMoveNothingButStillRunARecording) {
  FakeDevice device;
  BufferManager manager(&device, "Scratch");
  manager.add_buffer<float>(kDevice, kMemoryReadWrite, 16);
  manager.add_image_buffer(kDevice, 1, kMemoryReadWrite, false, false, 8, 8, 256);
  manager.allocate();
  // Nothing is copied for device-only buffers, yet begin, end and execute still reach the queue,
  // as the journal below shows.
  EXPECT_EQ(manager.upload(), 0u);
  EXPECT_EQ(manager.download(), 0u);
  EXPECT_EQ(device.journal.events,
            (std::vector<std::string>{"begin Scratch.upload", "end", "execute",
                                      "begin Scratch.download", "end", "execute"}));
}

TEST(BufferManagerTest, TotalsCountEachBufferByItsDirection) {
  FakeDevice device;
  BufferManager manager(&device, "W");
  Buffer<uint32_t>* both = manager.add_buffer<uint32_t>(kInputOutput, 0, 0);
  both->resize_host(1024, 5);  // 4096 bytes
  Buffer<float>* in = manager.add_buffer<float>(kInput, 0, 0);
  in->resize_host(10, 1.0f);
  Buffer<float>* out = manager.add_buffer<float>(kOutput, 0, 3);
  ImageBuffer<unsigned char>* image =
      manager.add_image_buffer(kOutput, 2, 0, false, false, 10, 2, 256);
  manager.allocate();
  // The input/output buffer counts on both sides: 1024 * 4 = 4096 bytes. The input adds 10 * 4 =
  // 40 to the upload only. The output adds 3 * 4 = 12 to the download, and so does the image: its
  // 10-byte rows are padded to 256, times 2 rows makes 512.
  EXPECT_EQ(manager.upload_bytes(), 4096u + 40u);
  EXPECT_EQ(manager.download_bytes(), 4096u + 12u + 512u);

  // The totals stay those of allocate, however often the transfers run.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(manager.upload(), 4096u + 40u);
    EXPECT_EQ(manager.download(), 4096u + 12u + 512u);
  }
  manager.allocate();  // again: recounted, not doubled
  EXPECT_EQ(manager.upload_bytes(), 4096u + 40u);

  // Drops the events of the loop above, so that the journal holds a single upload and download,
  // with transfers in the order the buffers were added.
  device.journal.events.clear();
  manager.upload();
  manager.download();
  EXPECT_EQ(device.journal.events,
            (std::vector<std::string>{"begin W.upload", "write_buffer 4096", "write_buffer 40",
                                      "end", "execute", "begin W.download", "read_buffer 4096",
                                      "read_buffer 12", "read_image 10x2", "end", "execute"}));
  EXPECT_EQ(both->host()[1023], 5u);
  EXPECT_EQ(out->host().size(), 3u);
  EXPECT_EQ(image->host().width(), 10);
}

TEST(BufferManagerTest, UploadMovesTheHostCopyAsItIsAtTheCall) {
  FakeDevice device;
  BufferManager manager(&device, "W");
  Buffer<int>* buffer = manager.add_buffer<int>(kInputOutput, 0, 0);
  buffer->resize_host(2, 1);
  manager.allocate();
  buffer->host()[1] = 42;
  manager.upload();
  // Spoils the host copy after the upload. The download has to bring back 42: a 1 would mean the
  // value was taken at allocate, a 0 that nothing came back.
  buffer->host()[1] = 0;
  manager.download();
  EXPECT_EQ(buffer->host()[1], 42);
}

}  // namespace
}  // namespace thorium
