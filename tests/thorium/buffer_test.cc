/*
 * Tests Buffer and ImageBuffer on a fake device: where their sizes come from, how elements move
 * between host copy and device, how they are saved, and which checks stop a mismatch. The fixture
 * holds the device and a scratch directory for saved files. After allocate_device, last_buffer and
 * last_image give the tests the device side directly, so they can read or change it without going
 * through the host copy. The refused uses are tables of a condition's text and a body that must
 * trip it, both handed to expect_check.
 */
#include "thorium/buffer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "doubles/fake_device.h"
#include "expect_check.h"
#include "thorium/image_buffer.h"

// Element structs laid out as the workloads' own, with their text forms.
struct TestColor {
  unsigned char r, g, b, a;
};
struct TestTexture {
  int32_t width, height, offset, unused;
};
struct TestLine {
  int32_t index;
  float angle;
  int32_t votes;
};

// Each field is a kind and a byte offset into the struct, so the table must follow any change of
// the layout. kChar prints the character itself: 65 comes out as A.
template <>
struct thorium::ElementText<TestColor> {
  static void write(std::ostream& out, const TestColor& value) {
    static constexpr TextField kFields[] = {
        {TextField::kChar, 0}, {TextField::kChar, 1}, {TextField::kChar, 2}, {TextField::kChar, 3}};
    write_fields(out, &value, kFields, 4);
  }
};
// Only the first three integers are listed, so the fourth never reaches the text. The comma after
// each field leaves one at the end of the line, as in "1,-2,3,".
template <>
struct thorium::ElementText<TestTexture> {
  static void write(std::ostream& out, const TestTexture& value) {
    static constexpr TextField kFields[] = {
        {TextField::kInt, 0}, {TextField::kInt, 4}, {TextField::kInt, 8}};
    write_fields(out, &value, kFields, 3, /*comma_after_each=*/true);
  }
};
// Mixed kinds: the float sits at byte 4, between two 4-byte integers.
template <>
struct thorium::ElementText<TestLine> {
  static void write(std::ostream& out, const TestLine& value) {
    static constexpr TextField kFields[] = {
        {TextField::kInt, 0}, {TextField::kFloat, 4}, {TextField::kInt, 8}};
    write_fields(out, &value, kFields, 3);
  }
};

namespace thorium {
namespace {

using fakes::FakeDevice;
using testing_support::expect_check;

class HostBufferTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("thorium_buffer_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Fills the device memory with `values` and saves the buffer; the text.
  template <typename T>
  std::string saved_text(const std::vector<T>& values) {
    // An input buffer takes its size from the host copy, so the host is filled before
    // allocate_device. The write then puts the values on the device, ahead of the save.
    Buffer<T> buffer(kInput, kMemoryReadWrite, 0);
    buffer.host() = values;
    buffer.allocate_device(&device_);
    buffer.write();
    const std::string path = (dir_ / "buffer.txt").string();
    EXPECT_TRUE(buffer.save(path));
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  FakeDevice device_;
  std::filesystem::path dir_;
};

TEST_F(HostBufferTest, InputSizeFollowsTheHostCopyUntilAllocated) {
  // The 100 has no effect on an input buffer: its size is 0 until the host copy gets elements.
  Buffer<float> buffer(kInput, kMemoryReadOnly, 100);
  EXPECT_EQ(buffer.size(), 0u);
  buffer.resize_host(50, 1.5f);
  EXPECT_EQ(buffer.size(), 50u);
  buffer.allocate_device(&device_);
  EXPECT_EQ(buffer.size(), 50u);
  // 50 floats of 4 bytes each.
  EXPECT_EQ(buffer.size_in_bytes(), 200u);
  EXPECT_EQ(device_.last_buffer->bytes.size(), 200u);
  EXPECT_EQ(device_.last_buffer->flags, uint32_t{kMemoryReadOnly});
  EXPECT_EQ(buffer.write(), 200u);
  float first;
  // The device side is plain bytes, so the float is copied out rather than read through a cast
  // pointer.
  std::memcpy(&first, device_.last_buffer->bytes.data(), sizeof(first));
  EXPECT_EQ(first, 1.5f);
}

TEST_F(HostBufferTest, AssignHostCopiesTheElements) {
  Buffer<int> buffer(kInput, kMemoryReadOnly, 0);
  const int values[] = {0, 1, 2};
  buffer.assign_host(3, values);
  EXPECT_EQ(buffer.host(), (std::vector<int>{0, 1, 2}));
  buffer.allocate_device(&device_);
  // After allocation the length is fixed, but new values of the same length are accepted.
  const int again[] = {7, 8, 9};
  buffer.assign_host(3, again);
  EXPECT_EQ(buffer.host(), (std::vector<int>{7, 8, 9}));
}

TEST_F(HostBufferTest, OutputStartsWithZeroElementsAndDeviceKeepsItsSize) {
  Buffer<float> output(kOutput, kMemoryWriteOnly, 10);
  // An output buffer has its host copy from construction on, already zeroed; a device buffer,
  // below, starts with an empty one.
  EXPECT_EQ(output.host(), std::vector<float>(10, 0.0f));

  Buffer<int> scratch(kDevice, kMemoryReadWrite, 8);
  EXPECT_TRUE(scratch.host().empty());
  EXPECT_EQ(scratch.size(), 8u);  // whatever the host copy holds
  scratch.allocate_device(&device_);
  std::vector<int> values = {1, 2, 3, 4, 5, 6, 7, 8};
  // Writes straight to the device memory, 8 * 4 = 32 bytes, so the values can reach the host copy
  // only through read, which also has to give it its length.
  device_.last_buffer->write(values.data(), 32);
  EXPECT_EQ(scratch.read(), 32u);
  EXPECT_EQ(scratch.host(), values);
}

TEST_F(HostBufferTest, ChecksRefuseMismatchedHostCopies) {
  const std::string file = "src/thorium/buffer";
  // The bodies run later, inside expect_check. Those that capture this need the fixture's device;
  // the others fail before a device is involved.
  const struct {
    std::string condition;
    std::function<void()> body;
  } cases[] = {
      {"size > 0", [] { Buffer<float>(kOutput, 0, 0); }},
      {"size > 0", [] { Buffer<float>(kDevice, 0, 0); }},
      {"device_size > 0", [this] { Buffer<float>(kInput, 0, 5).allocate_device(&device_); }},
      {"(size_ == 0) || (size_ == size)",
       [this] {
         Buffer<int> b(kInput, 0, 0);
         b.resize_host(4, 0);
         b.allocate_device(&device_);
         // The size was fixed at 4 by the allocation, so asking for 5 fails, as 4 is neither 0 nor
         // 5.
         b.resize_host(5, 0);
       }},
      {"(size_ == 0) || (size_ == size)",
       [this] {
         Buffer<int> b(kInput, 0, 0);
         b.resize_host(3, 0);
         b.allocate_device(&device_);
         const int values[] = {1, 2};
         // The same rule holds for assign_host: 2 elements against an allocated 3.
         b.assign_host(2, values);
       }},
      {"do_host_and_device_match()",
       [this] {
         Buffer<int> b(kInput, 0, 0);
         b.resize_host(4, 0);
         b.allocate_device(&device_);
         // Changing the vector through host() goes past the check in resize_host, so the mismatch
         // is found only at the next use, here size().
         b.host().pop_back();
         b.size();
       }},
      {"do_host_and_device_match()",
       [this] {
         Buffer<int> b(kInputOutput, 0, 0);
         b.resize_host(4, 0);
         b.allocate_device(&device_);
         b.host().pop_back();
         b.write();
       }},
      {"do_host_and_device_match()",
       [this] {
         Buffer<int> b(kInput, 0, 0);
         b.resize_host(4, 0);
         b.allocate_device(&device_);
         // A host copy that is too long is refused just like one that is too short, and upload
         // checks it as write does.
         b.host().push_back(0);
         std::unique_ptr<Queue> queue(device_.create_queue());
         b.upload(queue.get());
       }},
      // kDevice: size ignores the host copy, write does not.
      {"do_host_and_device_match()",
       [this] {
         Buffer<int> b(kDevice, 0, 3);
         b.allocate_device(&device_);
         b.write();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    expect_check(c.body, file, c.condition);
  }

  // Back at its length the buffer works again.
  Buffer<int> b(kInput, 0, 0);
  b.resize_host(4, 7);
  b.allocate_device(&device_);
  b.host().pop_back();
  // The size is still 4, so returning to that length is allowed, and the write moves 4 * 4 = 16
  // bytes.
  b.resize_host(4, 9);
  EXPECT_EQ(b.write(), 16u);
}

TEST_F(HostBufferTest, TransfersRecordOnTheQueueAndRunOnExecute) {
  Buffer<int> buffer(kInputOutput, 0, 0);
  buffer.host() = {1, 2, 3};
  buffer.allocate_device(&device_);
  std::unique_ptr<Queue> queue(device_.create_queue());
  queue->begin("t");
  buffer.upload(queue.get());
  queue->end();
  queue->execute(false);
  // Emptied only after the upload was executed; from here on the values exist on the device alone,
  // so the final comparison proves the download.
  buffer.host().clear();
  queue->begin("t");
  buffer.download(queue.get());  // gives the host copy its length first
  queue->end();
  queue->execute(false);
  EXPECT_EQ(buffer.host(), (std::vector<int>{1, 2, 3}));
}

TEST_F(HostBufferTest, SavesOneLinePerElement) {
  // Floats print with at most six significant digits, so 123456789 is shortened to 1.23457e+08.
  EXPECT_EQ(saved_text<float>({0.1f, 1e7f, -2.5f, 123456789.0f}), "0.1\n1e+07\n-2.5\n1.23457e+08\n");
  EXPECT_EQ(saved_text<int>({-3, 0, 42}), "-3\n0\n42\n");
  // Too large for a signed 32-bit integer; it must not come out negative.
  EXPECT_EQ(saved_text<unsigned int>({4000000000u}), "4000000000\n");
  EXPECT_EQ(saved_text<unsigned short>({65535}), "65535\n");
  // A plain unsigned char is written as a number, unlike the kChar fields of TestColor below.
  EXPECT_EQ(saved_text<unsigned char>({65}), "65\n");
  EXPECT_EQ(saved_text<TestColor>({{65, 66, 67, 68}}), "A,B,C,D\n");
  EXPECT_EQ(saved_text<TestTexture>({{1, -2, 3, 99}}), "1,-2,3,\n");
  EXPECT_EQ(saved_text<TestLine>({{7, 0.25f, -1}}), "7,0.25,-1\n");
}

TEST_F(HostBufferTest, SaveToAMissingDirectoryFailsAndReadsNothing) {
  Buffer<int> buffer(kInput, 0, 0);
  buffer.host() = {1, 2};
  buffer.allocate_device(&device_);
  // The device gets values other than the host's, so a read during the failing save would show up
  // as 8 and 9 in the host copy.
  std::vector<int> device_values = {8, 9};
  device_.last_buffer->write(device_values.data(), 8);
  EXPECT_FALSE(buffer.save((dir_ / "missing" / "buffer.txt").string()));
  EXPECT_EQ(buffer.host(), (std::vector<int>{1, 2}));
}

// -- Images -----------------------------------------------------------------

using Image8 = ImageBuffer<unsigned char>;

TEST_F(HostBufferTest, ImageFormatsGiveTheHostKindAndOutputsTheirStride) {
  // The third argument is the device format: 3 gives an RGBA host image with 4 channels, and 4,
  // below, a grayscale one. Input images pass 0 for width and height, as their geometry comes from
  // the host image.
  Image8 rgba(kInput, 0, 3, 0, 0, 256, false, false);
  EXPECT_EQ(rgba.host().format(), base::kImageFormatRGBA);
  EXPECT_EQ(rgba.host().channels(), 4);
  Image8 gray(kInput, 0, 4, 0, 0, 256, false, false);
  EXPECT_EQ(gray.host().format(), base::kImageFormatGrayscale);

  Image8 output(kOutput, 0, 1, 100, 3, 256, false, false);
  // A row is 100 * 4 = 400 bytes, rounded up to the next multiple of 256, which is 512.
  EXPECT_EQ(output.stride(), 512);
  EXPECT_EQ(output.size(), 512u * 3);
  EXPECT_EQ(output.host().stride(), 512);
  // The host pixels have to start on a 4096-byte boundary, a stricter rule than the row alignment
  // of 256.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(output.host().data()) % 4096, 0u);

  // A row pitch beyond 32 bits is refused, not wrapped into a small image.
  EXPECT_THROW(Image8(kDevice, 0, 1, 1 << 30, 1, 256, false, false), std::runtime_error);
}

TEST_F(HostBufferTest, ImageChecks) {
  const std::string file = "src/thorium/image_buffer";
  // The first two rows use formats 0 and 5, just outside the accepted 1 to 4. The later ones need
  // a constructed image whose host side is then replaced.
  const struct {
    std::string condition;
    std::function<void()> body;
  } cases[] = {
      {"false", [] { Image8(kInput, 0, 0, 0, 0, 256, false, false); }},
      {"false", [] { Image8(kInput, 0, 5, 0, 0, 256, false, false); }},
      {"width_ > 0 && height_ > 0 && alignment_ > 0",
       [] { Image8(kOutput, 0, 1, 0, 4, 256, false, false); }},
      {"width_ > 0 && height_ > 0 && alignment_ > 0",
       [] { Image8(kDevice, 0, 1, 4, 4, 0, false, false); }},
      {"host_buffer_.format() == host_image_format_",
       [this] {
         Image8 image(kInput, 0, 1, 0, 0, 256, false, false);
         // Format 1 expects RGBA, so replacing the host image by a grayscale one is caught when
         // the device image is allocated.
         image.host() = base::Image<unsigned char>(4, 4, base::kImageFormatGrayscale, 256);
         image.allocate_device(&device_);
       }},
      {"device_width > 0 && device_height > 0 && device_stride > 0",
       [this] { Image8(kInput, 0, 1, 0, 0, 256, false, false).allocate_device(&device_); }},
      {"do_host_and_device_match()",
       [this] {
         Image8 image(kOutput, 0, 1, 4, 4, 256, false, false);
         // 5 pixels against 4: both rows pad to 256 bytes, so the sizes in bytes agree and only
         // the width gives the mismatch away.
         image.host() = base::Image<unsigned char>(5, 4, base::kImageFormatRGBA, 256);
         image.allocate_device(&device_);
       }},
      {"do_host_and_device_match()",
       [] {
         Image8 image(kOutput, 0, 2, 4, 4, 256, false, false);
         // One row too many. An output image knows its geometry from construction, so size()
         // refuses this before any allocation.
         image.host() = base::Image<unsigned char>(4, 5, base::kImageFormatGrayscale, 256);
         image.size();
       }},
      {"do_host_and_device_match()",
       [this] {
         Image8 image(kInput, 0, 2, 0, 0, 256, false, false);
         image.host() = base::Image<unsigned char>(4, 4, base::kImageFormatGrayscale, 64);
         image.allocate_device(&device_);
         // Again the same number of bytes, as rows of 4 and of 8 pixels both pad to 64, yet the
         // wider image must be refused.
         image.host() = base::Image<unsigned char>(8, 4, base::kImageFormatGrayscale, 64);
         image.write();
       }},
      {"do_host_and_device_match()",
       [this] {
         Image8 image(kInput, 0, 2, 0, 0, 256, false, false);
         image.host() = base::Image<unsigned char>(4, 4, base::kImageFormatGrayscale, 64);
         image.allocate_device(&device_);
         // Clearing the host image counts as a mismatch for an upload, while read may start from a
         // cleared one and reshape it.
         image.host().clear();
         std::unique_ptr<Queue> queue(device_.create_queue());
         image.upload(queue.get());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    expect_check(c.body, file, c.condition);
  }
}

TEST_F(HostBufferTest, InputImageTakesTheHostGeometryAndReadsBackIntoIt) {
  Image8 image(kInputOutput, kMemoryReadWrite, 2, 0, 0, 256, false, false);
  image.host() = base::Image<unsigned char>(3, 2, base::kImageFormatGrayscale, 64);
  // Fills the padding too: rows of 3 pixels take 64 bytes each, and two rows make 128.
  for (int i = 0; i < 128; ++i) image.host().data()[i] = static_cast<unsigned char>(i);
  image.allocate_device(&device_);
  EXPECT_EQ(image.width(), 3);
  // The stride follows the host image's alignment of 64, not the 256 given to the constructor.
  EXPECT_EQ(image.stride(), 64);
  EXPECT_EQ(image.size(), 128u);
  EXPECT_EQ(device_.last_image->stride, 64u);
  EXPECT_EQ(image.write(), 128u);

  image.host().clear();  // read reshapes it to the device geometry
  EXPECT_EQ(image.read(), 128u);
  EXPECT_EQ(image.host().width(), 3);
  EXPECT_EQ(image.host().alignment(), 64);
  // Column 2 of the second row lies at byte 64 + 2, and each byte was set to its own index.
  EXPECT_EQ(image.host().data()[64 + 2], 66);
}

// The device image over host memory must not lie over the host image's
// pixels: a workload that loads a new host image frees them.
TEST_F(HostBufferTest, HostMemoryImageKeepsItsPixelsWhenTheHostImageIsReplaced) {
  // The last argument asks for a device image over host memory.
  Image8 image(kInput, 0, 1, 0, 0, 256, false, true);
  image.host() = base::Image<unsigned char>(2, 2, base::kImageFormatRGBA, 256);
  std::memset(image.host().data(), 7, image.host().bytes());
  image.allocate_device(&device_);
  fakes::FakeImage* device_image = device_.last_image;
  ASSERT_NE(device_image->host, nullptr);
  // The device image must have memory of its own, aligned to 4096 bytes, apart from the host
  // image's pixels.
  EXPECT_NE(device_image->host, static_cast<void*>(image.host().data()));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(device_image->host) % 4096, 0u);

  // A new host image of the same geometry: the old pixels are freed.
  image.host() = base::Image<unsigned char>(2, 2, base::kImageFormatRGBA, 256);
  std::memset(image.host().data(), 9, image.host().bytes());
  // Copies the new pixels into the memory the device image already lies over; without this step it
  // would still show the 7s.
  image.write();
  EXPECT_EQ(device_image->pixels()[0], 9);
  // Byte 7 is the last of the first row, 2 pixels of 4 bytes each, so the whole row is seen to
  // have changed.
  EXPECT_EQ(device_image->pixels()[7], 9);
}

TEST_F(HostBufferTest, SavesAnImageAsPng) {
  Image8 image(kOutput, 0, 2, 4, 2, 256, false, false);
  image.allocate_device(&device_);
  const std::string path = (dir_ / "image.png").string();
  EXPECT_TRUE(image.save(path));
  std::ifstream file(path, std::ios::binary);
  // Only the eight signature bytes that open any PNG file are compared; the pixels themselves are
  // not checked.
  std::string head(8, '\0');
  file.read(head.data(), 8);
  EXPECT_EQ(head, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_FALSE(image.save((dir_ / "missing" / "image.png").string()));
}

}  // namespace
}  // namespace thorium
