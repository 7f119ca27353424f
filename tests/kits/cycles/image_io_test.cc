/*
 * Checks a small image library from its value types up to finished PNG files. Type descriptions
 * give element sizes, an image spec turns these into pixel and row sizes, and a buffer view hands
 * rows to a writer made from the file name. Calls that are stubs or break a condition write a line
 * to standard error, which the tests capture together with the returned value. The PNG tests need
 * the order create, open, write, close, and compare the pixels as decoded by Pillow, so the writer
 * is not judged by its own reading.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "kits/cycles/image_io/image_buf.h"
#include "kits/cycles/image_io/image_input.h"
#include "kits/cycles/image_io/image_output.h"
#include "kits/cycles/image_io/image_spec.h"
#include "kits/cycles/image_io/param_value.h"
#include "kits/cycles/image_io/path.h"
#include "kits/cycles/image_io/type_desc.h"

namespace ccl {
namespace {

// Lines written to stderr while `f` runs.
template <class F>
std::string stderr_of(F&& f) {
  ::testing::internal::CaptureStderr();
  // GoogleTest allows one capture of standard error at a time, so `f` must not call stderr_of
  // itself. Results leave `f` through variables it captures by reference.
  f();
  return ::testing::internal::GetCapturedStderr();
}

// The length is compared first, since the subtraction would wrap round for a text shorter than the
// tail. Only the end is compared, leaving open what a check line says before its condition.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CyclesTypeDesc, SizesByBasetypeAggregateAndArrayLength) {
  struct Case {
    TypeDesc type;
    size_t size;
  };
  // The size is base size times aggregate times array length: five VEC2 floats are 4 * 2 * 5 = 40
  // bytes. Without an array length the type counts as one element, the same as with length 1, and
  // strings count as pointers.
  const Case cases[] = {
      {TypeDesc(TypeDesc::UNKNOWN), 0},        {TypeDesc(TypeDesc::NONE), 0},
      {TypeDesc(TypeDesc::UINT8), 1},          {TypeDesc(TypeDesc::INT16), 2},
      {TypeDesc(TypeDesc::UINT32), 4},         {TypeDesc(TypeDesc::INT64), 8},
      {TypeDesc(TypeDesc::HALF), 2},           {TypeDesc(TypeDesc::FLOAT), 4},
      {TypeDesc(TypeDesc::DOUBLE), 8},         {TypeDesc(TypeDesc::STRING), 8},
      {TypeDesc(TypeDesc::PTR), 8},            {TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC3), 12},
      {TypeDesc(TypeDesc::FLOAT, TypeDesc::MATRIX44), 64},
      {TypeDesc(TypeDesc::FLOAT, TypeDesc::SCALAR, 1), 4},
      {TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC2, 5), 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.type.size(), c.size) << int(c.type.basetype) << " " << int(c.type.aggregate) << " " << c.type.arraylen;
  }
  TypeDesc beyond;
  // A number written straight into the field, past the constructors; it has to give size 0, as
  // UNKNOWN does.
  beyond.basetype = 15;
  EXPECT_EQ(beyond.size(), 0u);
  EXPECT_TRUE(TypeFloat.is_floating_point());
  EXPECT_TRUE(TypeDesc(TypeDesc::HALF).is_floating_point());
  EXPECT_FALSE(TypeDesc(TypeDesc::UINT8).is_floating_point());
}

TEST(CyclesTypeDesc, HoldsEightBytesWithTheKnownLayout) {
  // On a little-endian machine the lowest byte comes first in memory: 11 for TypeFloat and 0 for
  // TypeUnknown. Both go on with a 1 and six zero bytes, so padding with stray contents would show
  // here.
  uint64_t bits = 0;
  std::memcpy(&bits, &TypeFloat, sizeof bits);
  EXPECT_EQ(bits, 0x10bu);
  std::memcpy(&bits, &TypeUnknown, sizeof bits);
  EXPECT_EQ(bits, 0x100u);
}

TEST(CyclesTypeDesc, NegativeArrayLengthCountsAsOneWithACheckLine) {
  const TypeDesc t(TypeDesc::FLOAT, TypeDesc::SCALAR, -3);
  size_t size = 0;
  // Value and message come from the same call: the broken condition is reported, and the size is
  // still that of one float.
  const std::string err = stderr_of([&] { size = t.size(); });
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(ends_with(err, " arraylen >= 0\n")) << err;
}

TEST(CyclesImageSpec, DefaultsAndByteCounts) {
  // Seven pixels of four floats: 4 bytes a channel, 4 * 4 = 16 a pixel and 7 * 16 = 112 a row.
  const ImageSpec spec(7, 3, 4, TypeFloat);
  EXPECT_EQ(spec.depth, 1);
  EXPECT_EQ(spec.tile_depth, 1);
  EXPECT_EQ(spec.alpha_channel, -1);
  EXPECT_EQ(spec.z_channel, -1);
  EXPECT_FALSE(spec.deep);
  EXPECT_EQ(spec.channel_bytes(), 4u);
  EXPECT_EQ(spec.pixel_bytes(), 16u);
  EXPECT_EQ(spec.scanline_bytes(), 112u);
  // Negative counts have to give 0 bytes; converted to size_t as they are, they would become huge
  // sizes.
  EXPECT_EQ(ImageSpec(-1, 3, 4, TypeFloat).scanline_bytes(), 0u);
  EXPECT_EQ(ImageSpec(2, 3, -4, TypeFloat).pixel_bytes(), 0u);
  EXPECT_EQ(ImageSpec().format, TypeUnknown);

  ImageSpec per_channel(2, 2, 4, TypeDesc(TypeDesc::UINT8));
  // Formats per channel are reported but not counted: the result stays 4 channels of 1 byte,
  // although the entry added here is a float.
  per_channel.channelformats.push_back(TypeFloat);
  size_t bytes = 0;
  const std::string err = stderr_of([&] { bytes = per_channel.pixel_bytes(); });
  EXPECT_EQ(bytes, 4u);
  EXPECT_TRUE(ends_with(err, " channelformats.empty()\n")) << err;
}

TEST(CyclesImageSpec, AttributesAreStubsThatReturnTheDefault) {
  ImageSpec spec;
  int value = 0;
  std::string text;
  const std::string err = stderr_of([&] {
    spec.attribute("cycles.passes.count", 3);
    // The default 11 differs from the 3 just set, so the result tells whether the stored value or
    // the default came back.
    value = spec.get_int_attribute("cycles.passes.count", 11);
    text = spec.get_string_attribute("oiio:ColorSpace", "linear");
  });
  EXPECT_EQ(value, 11);
  EXPECT_EQ(text, "linear");
  EXPECT_EQ(err.find("not implemented") != std::string::npos, true) << err;
  EXPECT_TRUE(spec.extra_attribs.empty());
}

TEST(CyclesParamValue, SmallValuesInlineLargeOnesCopiedOrBorrowed) {
  // Four floats, 16 bytes, are held inside the object; the five below, 20 bytes, are not. For
  // those the last argument decides between an own copy and a pointer to the caller's array, which
  // then has to outlive the value.
  const float four[4] = {1, 2, 3, 4};
  const ParamValue small("v", TypeFloat, 4, four);
  EXPECT_FALSE(small.is_nonlocal());
  EXPECT_FALSE(small.is_copy());
  EXPECT_EQ(std::memcmp(small.data(), four, sizeof four), 0);

  const float five[5] = {1, 2, 3, 4, 5};
  const ParamValue copied("v", TypeFloat, 5, five, true);
  EXPECT_TRUE(copied.is_nonlocal());
  EXPECT_TRUE(copied.is_copy());
  EXPECT_NE(copied.data(), static_cast<const void*>(five));
  EXPECT_EQ(std::memcmp(copied.data(), five, sizeof five), 0);

  const ParamValue borrowed("v", TypeFloat, 5, five, false);
  EXPECT_TRUE(borrowed.is_nonlocal());
  EXPECT_FALSE(borrowed.is_copy());
  EXPECT_EQ(borrowed.data(), static_cast<const void*>(five));

  // Without source data an owned value is filled with zeros, here 8 * 4 = 32 bytes.
  const ParamValue zeros("z", TypeFloat, 8, nullptr, true);
  const std::vector<float> expected(8, 0.0f);
  EXPECT_EQ(std::memcmp(zeros.data(), expected.data(), 32), 0);

  // Copies own their bytes; moves take them over. Leaks show under ASan.
  ParamValue copy(borrowed);
  // Copying a borrowed value gives one that owns its bytes, so the copy no longer depends on the
  // caller's array.
  EXPECT_TRUE(copy.is_copy());
  EXPECT_NE(copy.data(), borrowed.data());
  ParamValue assigned;
  assigned = copied;
  EXPECT_TRUE(assigned.is_copy());
  ParamValue moved;
  moved = std::move(assigned);
  EXPECT_TRUE(moved.is_copy());
  EXPECT_EQ(std::memcmp(moved.data(), five, sizeof five), 0);
  std::vector<ParamValue> list;
  // The growing vector relocates its elements and the erase shifts nine of them down, so owned
  // blocks change hands many times. A block freed twice or lost would show in a checked build.
  for (int i = 0; i < 10; ++i) list.emplace_back("big", TypeFloat, 5, five, true);
  list.erase(list.begin());
  EXPECT_EQ(list.size(), 9u);
}

TEST(CyclesParamValue, StringsFromOutsideThePoolAreCopiedIn) {
  std::string a = "first", b = "second", c = "third";
  const char* strings[3] = {a.c_str(), b.c_str(), c.c_str()};
  const ParamValue value("names", TypeString, 3, strings, false);
  // Overwrites the source strings while the value still exists; a pointer kept to their characters
  // would no longer show the old words.
  a = "xxxxx", b = "yyyyyy", c = "zzzzz";
  const auto* held = static_cast<const char* const*>(value.data());
  EXPECT_STREQ(held[0], "first");
  EXPECT_STREQ(held[1], "second");
  EXPECT_STREQ(held[2], "third");
  // Compares addresses, not text: the held pointer has to be the pool's own entry for "first". The
  // array of pointers is copied as well, although the value was made with false.
  EXPECT_EQ(held[0], intern_string("first"));
  EXPECT_NE(static_cast<const void*>(held), static_cast<const void*>(strings));
}

TEST(CyclesImageIo, ReadingAndTheProgramPathAreStubs) {
  std::string path = "x";
  const std::string err = stderr_of([&] {
    EXPECT_EQ(ImageInput::open("a.png"), nullptr);
    EXPECT_EQ(ImageInput::create("a.png"), nullptr);
    path = this_program_path();
  });
  // The variable started as "x", so the empty text really was returned by the call.
  EXPECT_EQ(path, "");
  size_t lines = 0;
  // Each search starts one character past the last match. Three stub calls have to give three
  // lines.
  for (size_t at = 0; (at = err.find(" not implemented\n", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 3u) << err;
}

TEST(CyclesImageOutput, CreatesPngWritersForTheExactExtensionOnly) {
  struct Case {
    const char* name;
    bool writer;
  };
  // Only the last extension counts, and in lower case: a dot in a directory name does no harm, and
  // a name that is nothing but ".png" has no extension.
  for (const Case& c : {Case{"box.png", true}, Case{"dir.d/box.png", true}, Case{"box.PNG", false},
                        Case{"box.exr", false}, Case{".png", false}, Case{"box.png.tmp", false}, Case{"png", false}}) {
    EXPECT_EQ(ImageOutput::create(c.name) != nullptr, c.writer) << c.name;
  }
  auto out = ImageOutput::create("box.png");
  EXPECT_STREQ(out->format_name(), "png");
  EXPECT_TRUE(out->supports("alpha"));
  EXPECT_FALSE(out->supports("tiles"));
  bool tiles = true;
  const std::string err = stderr_of([&] { tiles = out->write_tiles(0, 1, 0, 1, 0, 1, TypeFloat, nullptr); });
  EXPECT_FALSE(tiles);
  EXPECT_TRUE(ends_with(err, " not implemented\n"));
}

// The process number in the directory name keeps test programs running side by side apart. Tests
// within one process use the same path one after another, so removing it after each gives the next
// an empty start.
class PngWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("cycles-png-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Pillow's RGBA bytes of the file, or "" when it could not read it.
  std::string pillow_rgba(const std::filesystem::path& png) {
    const std::filesystem::path raw = dir_ / "pixels.raw";
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                "assert im.mode == 'RGBA'; open(sys.argv[2], 'wb').write(im.tobytes())\" " +
                                png.string() + " " + raw.string();
    // A failed start, an unreadable picture or a mode other than RGBA all give a non-zero status
    // and so an empty text, which matches no expected pixels.
    if (std::system(command.c_str()) != 0) return "";
    std::ifstream in(raw, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
};

TEST_F(PngWriteTest, FloatRowsBottomUpAsTheOutputDriverHandsThem) {
  const int width = 3, height = 2;
  // Memory rows bottom-up: the file's top row is the last one in memory.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float top[width * 4] = {0.5f, 1.0f, 0.0f, 1.0f, -0.25f, 2.0f, nan, 0.999f, 0.2f, 0.4f, 0.6f, 0.8f};
  const float bottom[width * 4] = {0.0f, 0.1f, 0.01f, 1.0f, 1.5f, -1.0f, 0.003922f, 0.5f, 0.25f, 0.75f, 0.9f, 1.0f};
  std::vector<float> buffer(bottom, bottom + width * 4);
  buffer.insert(buffer.end(), top, top + width * 4);

  const std::filesystem::path file = dir_ / "box.png";
  auto out = ImageOutput::create(file.string());
  ASSERT_NE(out, nullptr);
  const ImageSpec spec(width, height, 4, TypeFloat);
  ASSERT_TRUE(out->open(file.string(), spec));
  // The byte count, 3 * 4 * 4 = 48, is put into a signed type before it is negated, as the stride
  // below has to be negative.
  const stride_t row_bytes = width * 4 * sizeof(float);
  // The view starts at the last row in memory, 12 floats into the buffer, and steps back 48 bytes
  // a row. The second row it hands over is therefore the start of the buffer.
  ImageBuf buf(spec, buffer.data() + (height - 1) * width * 4, AutoStride, -row_bytes, AutoStride);
  buf.set_write_format(TypeFloat);
  EXPECT_EQ(buf.write_format(), TypeFloat);
  EXPECT_EQ(buf.ystride(), -row_bytes);
  EXPECT_TRUE(buf.write(out.get()));
  EXPECT_TRUE(out->close());

  // Values are scaled by 255 and cut, not rounded: 0.1 gives 25.5 and is stored as 25. Alpha is
  // treated like the colours. The list of characters is needed because a string literal would end
  // at its first zero byte.
  const std::string expected = {
      // top row: 0.5 -> 127, above 1 -> 255, below 0 and NaN -> 0, 0.999 -> 254
      char(127), char(255), char(0), char(255), char(0), char(255), char(0), char(254),
      char(51), char(102), char(153), char(204),
      // bottom row
      char(0), char(25), char(2), char(255), char(255), char(0), char(1), char(127),
      char(63), char(191), char(229), char(255)};
  EXPECT_EQ(pillow_rgba(file), expected);
}

TEST_F(PngWriteTest, ByteRowsAsTheyLieWithAutomaticStrides) {
  const int width = 2, height = 2;
  // All sixteen values differ, so a swapped row or channel cannot go unnoticed.
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::filesystem::path file = dir_ / "bytes.png";
  auto out = ImageOutput::create(file.string());
  const ImageSpec spec(width, height, 4, TypeDesc(TypeDesc::UINT8));
  ASSERT_TRUE(out->open(file.string(), spec));
  // The view writes with the spec's data type; the stored write type is
  // only kept.
  ImageBuf buf(spec, const_cast<uint8_t*>(pixels.data()));
  // If the write went by this type, it would take the 16 bytes for 16 floats, 64 bytes, and read
  // past the end.
  buf.set_write_format(TypeFloat);
  EXPECT_TRUE(buf.write(out.get()));
  out->close();
  EXPECT_EQ(pillow_rgba(file), std::string(pixels.begin(), pixels.end()));
}

TEST_F(PngWriteTest, RefusesOtherChannelCountsBeforeLibpngReadsAnything) {
  // Room for three channels, 12 floats; reading four for each pixel would need 16. The refusal has
  // to come from write_image, since open accepts the spec.
  const std::vector<float> pixels(2 * 2 * 3, 0.5f);
  const std::filesystem::path file = dir_ / "rgb.png";
  auto out = ImageOutput::create(file.string());
  ASSERT_TRUE(out->open(file.string(), ImageSpec(2, 2, 3, TypeFloat)));
  bool written = true;
  const std::string err = stderr_of([&] { written = out->write_image(TypeFloat, pixels.data()); });
  EXPECT_FALSE(written);
  EXPECT_TRUE(ends_with(err, " spec_.nchannels == 4\n")) << err;
}

TEST_F(PngWriteTest, LibpngErrorsFailAndLeaveNoFile) {
  const std::filesystem::path file = dir_ / "empty.png";
  auto out = ImageOutput::create(file.string());
  // libpng does not accept a width of 0, so the error arises inside the library, after the file
  // has been opened. The writer must then remove the file, and closing still succeeds.
  ASSERT_TRUE(out->open(file.string(), ImageSpec(0, 2, 4, TypeFloat)));
  const float pixel[4] = {};
  bool written = true;
  const std::string err = stderr_of([&] { written = out->write_image(TypeFloat, pixel); });
  EXPECT_FALSE(written);
  EXPECT_NE(err, "");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(out->close());
}

// The pixel data is valid throughout, so the missing file is what makes the writes fail. A failed
// open has to leave the writer in the same state as one never opened.
TEST_F(PngWriteTest, FailsWithoutAnOpenFile) {
  auto out = ImageOutput::create("never-opened.png");
  const float pixel[4] = {};
  EXPECT_FALSE(out->write_image(TypeFloat, pixel));
  EXPECT_FALSE(out->open((dir_ / "missing-dir" / "x.png").string(), ImageSpec(1, 1, 4, TypeFloat)));
  EXPECT_FALSE(out->write_image(TypeFloat, pixel));
}

}  // namespace
}  // namespace ccl
