/*
 * Pins down the memory rules of Image and what RawImage adds to them. The Image tests cover stride
 * rounding, refused sizes, and which buffer and fields survive a copy, a move or clear(). The
 * RawImage tests repeat copies and moves with white balance, colour matrix, levels and filter
 * pattern set, using two helper functions that check for either the known values or the neutral
 * ones. Test images are filled over the whole buffer, padding included, so that whole buffers can
 * be compared with memcmp.
 */
#include "base/image/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/check_exception.h"
#include "base/image/image_format.h"
#include "base/image/raw_image.h"

namespace base {
namespace {

TEST(ImageFormatTest, ChannelCountsBothWays) {
  EXPECT_EQ(format_channels(kImageFormatGrayscale), 1);
  EXPECT_EQ(format_channels(kImageFormatRGB), 3);
  EXPECT_EQ(format_channels(kImageFormatRGBA), 4);
  EXPECT_EQ(format_channels(kImageFormatBGRA), 4);
  // The value 6 stands for a format outside the supported ones, which must fail just like None and
  // Native.
  for (ImageFormat bad : {kImageFormatNone, kImageFormatNative, ImageFormat(6)}) {
    SCOPED_TRACE(bad);
    try {
      format_channels(bad);
      ADD_FAILURE() << "no exception";
    } catch (const CheckException& e) {
      // The text of the failed condition is part of what is tested, so rewording the check in
      // format_channels breaks this test.
      EXPECT_NE(std::string(e.what()).find("false && \"Unsupported format\" check failed"),
                std::string::npos)
          << e.what();
    }
  }

  // The way back is not symmetric: four channels give RGBA, so BGRA does not survive a round trip.
  // Unsupported counts return None here, where format_channels throws.
  const struct {
    int channels;
    ImageFormat format;
  } cases[] = {{1, kImageFormatGrayscale}, {2, kImageFormatNone}, {3, kImageFormatRGB},
               {4, kImageFormatRGBA},      {5, kImageFormatNone}, {0, kImageFormatNone}};
  for (const auto& c : cases) EXPECT_EQ(channels_format(c.channels), c.format) << c.channels;
}

// A row of 1000 RGB pixels is 3000 samples, and the next multiple of 256 is 3072. A row that
// already fits, such as 64 * 4 = 256, gets no padding. The alignment need not be a power of two,
// as the case with 7 shows, so rounding with a bit mask would be wrong.
TEST(ImageTest, StrideRoundsRowsUpToTheAlignment) {
  const struct {
    int width;
    ImageFormat format;
    int alignment;
    int stride;
  } cases[] = {
      {1000, kImageFormatRGB, 256, 3072}, {1000, kImageFormatRGB, 1, 3000},
      {5, kImageFormatRGB, 4, 16},        {64, kImageFormatRGBA, 256, 256},
      {1, kImageFormatGrayscale, 7, 7},   {0, kImageFormatRGB, 256, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.format << " " << c.alignment);
    Image<unsigned char> image(c.width, 3, c.format, c.alignment);
    EXPECT_EQ(image.stride(), c.stride);
    EXPECT_EQ(image.bytes(), size_t(3) * c.stride);
    EXPECT_EQ(image.channels(), format_channels(c.format));
    // Pixel data starts on a 4096-byte boundary whatever the row alignment. An image of zero width
    // has no bytes, so its pointer is not examined.
    if (c.stride > 0) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(image.data()) % 4096, 0u);
    }
  }

  // The alignment counts samples, not bytes.
  Image<float> floats(10, 2, kImageFormatGrayscale, 256);
  // Ten samples are rounded up to 256 samples, not 256 bytes. At 4 bytes a float that makes 1024
  // bytes per row.
  EXPECT_EQ(floats.stride(), 256);
  EXPECT_EQ(floats.bytes(), 2u * 1024);
  Image<unsigned short> shorts(3, 2, kImageFormatRGB, 4);
  EXPECT_EQ(shorts.stride(), 12);
  EXPECT_EQ(shorts.bytes(), 2u * 12 * 2);
}

// Sizes have to be checked before they are multiplied as int. Half the maximum times 4 would wrap
// to -4, and 65536 * 65536 is 2^32, which would wrap to 0 and pass for an empty image.
TEST(ImageTest, RefusesSizesThatDoNotFitAndBadAlignments) {
  const struct {
    int width;
    int height;
    ImageFormat format;
    int alignment;
  } cases[] = {
      {10, 10, kImageFormatRGB, 0},
      {10, 10, kImageFormatRGB, -4},
      {-1, 10, kImageFormatRGB, 1},
      {10, -1, kImageFormatRGB, 1},
      // width * channels above 2^31 - 1: would wrap to a small stride.
      {std::numeric_limits<int>::max() / 2, 1, kImageFormatRGBA, 1},
      // the stride fits, but rounding it up does not.
      {std::numeric_limits<int>::max() - 10, 1, kImageFormatGrayscale, 256},
      // height * stride above 2^31 - 1 samples.
      {65536, 65536, kImageFormatGrayscale, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " a" << c.alignment);
    EXPECT_THROW(Image<unsigned char>(c.width, c.height, c.format, c.alignment),
                 std::runtime_error);
  }
}

// Values wrap at 256. Different seeds give the same shape different bytes, so a copy that did
// nothing would be caught.
Image<unsigned char> numbered(int width, int height, ImageFormat format, int alignment,
                              int seed) {
  Image<unsigned char> image(width, height, format, alignment);
  for (size_t i = 0; i < image.bytes(); ++i) image.data()[i] = static_cast<unsigned char>(i + seed);
  return image;
}

TEST(ImageTest, CopyAssignmentReusesTheBufferOnlyForTheSameShape) {
  Image<unsigned char> source = numbered(5, 4, kImageFormatRGB, 4, 1);

  Image<unsigned char> same = numbered(5, 4, kImageFormatRGB, 4, 9);
  const unsigned char* kept = same.data();
  // Pointers into the pixels stay valid across this assignment, because equal shapes are copied in
  // place.
  same = source;
  EXPECT_EQ(same.data(), kept);
  EXPECT_EQ(std::memcmp(same.data(), source.data(), source.bytes()), 0);

  // Another alignment is another shape.
  Image<unsigned char> other = numbered(5, 4, kImageFormatRGB, 8, 9);
  // Fifteen samples round up to 16 for an alignment of 4 and of 8 alike, so stride and byte count
  // already match. Only the alignment field tells the shapes apart, and it must come from the
  // source.
  other = source;
  EXPECT_NE(other.data(), source.data());
  EXPECT_EQ(other.alignment(), 4);
  EXPECT_EQ(other.stride(), 16);
  EXPECT_EQ(other.format(), kImageFormatRGB);
  EXPECT_EQ(std::memcmp(other.data(), source.data(), source.bytes()), 0);

  const unsigned char* own = source.data();
  // Self-assignment must not free the buffer before copying from it. Sample 3 still holds 3 + 1 =
  // 4.
  source = *&source;
  EXPECT_EQ(source.data(), own);
  EXPECT_EQ(source.data()[3], 4);

  Image<unsigned char> copy(source);
  EXPECT_NE(copy.data(), source.data());
  EXPECT_EQ(copy.stride(), source.stride());
  EXPECT_EQ(std::memcmp(copy.data(), source.data(), source.bytes()), 0);
}

// A moved-from image still reports its old width while data() is null, so code must test the
// pointer and not the size before touching pixels.
TEST(ImageTest, MoveTakesTheBufferAndClearZeroesEveryField) {
  Image<unsigned char> source = numbered(5, 4, kImageFormatRGBA, 4, 1);
  const unsigned char* buffer = source.data();
  Image<unsigned char> target = numbered(2, 2, kImageFormatGrayscale, 1, 0);
  target = std::move(source);
  EXPECT_EQ(target.data(), buffer);
  EXPECT_EQ(target.width(), 5);
  EXPECT_EQ(target.channels(), 4);
  EXPECT_EQ(source.data(), nullptr);
  EXPECT_EQ(source.width(), 5);  // fields stay, the buffer goes

  Image<unsigned char> constructed(std::move(target));
  EXPECT_EQ(constructed.data(), buffer);
  EXPECT_EQ(target.data(), nullptr);

  constructed.clear();
  EXPECT_EQ(constructed.data(), nullptr);
  for (int field : {constructed.width(), constructed.height(), constructed.channels(),
                    int(constructed.format()), constructed.alignment(), constructed.stride()})
    EXPECT_EQ(field, 0);

  Image<unsigned char> empty;
  // A default image has an alignment of 256, whereas a cleared one has 0, so the two empty states
  // are not equal field by field.
  EXPECT_EQ(empty.alignment(), 256);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.bytes(), 0u);
}

TEST(ImageTest, MaximumPerSampleType) {
  EXPECT_EQ(Image<unsigned char>::maximum(), 255);
  EXPECT_EQ(Image<unsigned short>::maximum(), 65535);
  EXPECT_EQ(Image<float>::maximum(), 1.0f);
}

using Raw = RawImage<unsigned short>;

// The seed doubles as the black level, so the level tells which image the raw fields came from.
// The byte count is halved because a sample takes two bytes.
Raw raw_image(int width, uint16_t seed) {
  Raw raw(width, 3, kImageFormatGrayscale, kColorFilterArrayRGBG, {2.0f, 1.0f, 1.25f},
          {1, 2, 3, 4, 5, 6, 7, 8, 9}, seed, 4000, 4);
  for (size_t i = 0; i < raw.bytes() / 2; ++i) raw.data()[i] = static_cast<uint16_t>(i + seed);
  return raw;
}

void expect_raw_fields(const Raw& raw, uint16_t black) {
  EXPECT_EQ(raw.white_balance(), (std::vector<float>{2.0f, 1.0f, 1.25f}));
  EXPECT_EQ(raw.color_matrix(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(raw.black_level(), black);
  EXPECT_EQ(raw.white_level(), 4000);
  EXPECT_EQ(raw.color_filter_array(), kColorFilterArrayRGBG);
}

// Neutral means zero white balance and levels, no filter pattern, and the identity as colour
// matrix.
void expect_default_raw_fields(const Raw& raw) {
  EXPECT_EQ(raw.white_balance(), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(raw.color_matrix(), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(raw.black_level(), 0);
  EXPECT_EQ(raw.white_level(), 0);
  EXPECT_EQ(raw.color_filter_array(), kColorFilterArrayNone);
}

// A filter pattern assigns one colour to each photosite, so it is accepted only with a single
// channel. Three channels are fine once the pattern is None.
TEST(RawImageTest, MosaicNeedsOneChannel) {
  try {
    Raw(4, 4, kImageFormatRGB, kColorFilterArrayRGBG, {1, 1, 1}, {}, 0, 0, 1);
    ADD_FAILURE() << "no exception";
  } catch (const CheckException& e) {
    EXPECT_NE(std::string(e.what()).find("(format == kImageFormatGrayscale) || "
                                         "(color_filter_array == kColorFilterArrayNone)"),
              std::string::npos)
        << e.what();
  }
  Raw grey(4, 4, kImageFormatGrayscale, kColorFilterArrayRGBG, {1, 1, 1}, {}, 0, 0, 1);
  EXPECT_EQ(grey.channels(), 1);
  Raw plain(4, 4, kImageFormatRGB, kColorFilterArrayNone, {1, 1, 1}, {}, 0, 0, 1);
  EXPECT_EQ(plain.channels(), 3);
}

TEST(RawImageTest, DefaultAndClearedStateHaveNeutralRawFields) {
  Raw empty;
  EXPECT_EQ(empty.alignment(), 256);
  expect_default_raw_fields(empty);

  Raw raw = raw_image(6, 7);
  raw.clear();
  EXPECT_EQ(raw.data(), nullptr);
  EXPECT_EQ(raw.alignment(), 0);
  expect_default_raw_fields(raw);
}

// Copies and moves carry the raw fields, whatever the target held before.
TEST(RawImageTest, CopiesAndMovesKeepTheRawFields) {
  const struct {
    const char* name;
    int target_width;  // 0: a default raw image; 6: the same shape
  } targets[] = {{"empty", 0}, {"same shape", 6}, {"other shape", 9}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    // Each kind of assignment gets a fresh target. The non-empty ones have black level 0 against
    // the source's 7, so a field left over from the target shows up.
    auto target = [&] { return t.target_width == 0 ? Raw() : raw_image(t.target_width, 0); };
    const Raw source = raw_image(6, 7);

    Raw assigned = target();
    assigned = source;
    expect_raw_fields(assigned, 7);
    EXPECT_EQ(std::memcmp(assigned.data(), source.data(), source.bytes()), 0);

    Raw moved_into = target();
    // The move empties its operand, so a copy is sacrificed and the source stays available for the
    // comparison.
    Raw temporary = source;
    moved_into = std::move(temporary);
    expect_raw_fields(moved_into, 7);
    EXPECT_EQ(std::memcmp(moved_into.data(), source.data(), source.bytes()), 0);

    // Through the base class's virtual assignment.
    Raw via_base = target();
    // Both sides are seen as plain images here, so the raw fields arrive only if the assignment is
    // virtual and recognises the source as raw at run time.
    static_cast<Image<unsigned short>&>(via_base) = static_cast<const Image<unsigned short>&>(source);
    expect_raw_fields(via_base, 7);
  }

  const Raw source = raw_image(6, 7);
  Raw copy(source);
  expect_raw_fields(copy, 7);
  EXPECT_NE(copy.data(), source.data());
  Raw moved(std::move(copy));
  expect_raw_fields(moved, 7);
  EXPECT_EQ(copy.data(), nullptr);
}

TEST(RawImageTest, PlainImageAssignedIntoRawAssignsOnlyPixels) {
  Image<unsigned short> plain(6, 3, kImageFormatGrayscale, 4);
  for (size_t i = 0; i < plain.bytes() / 2; ++i) plain.data()[i] = 1;

  // Width, height, format and alignment equal those of the plain image, so the buffer is reused
  // and nothing resets the raw fields. Callers who reuse a raw image this way keep its old levels
  // and colours.
  Raw same = raw_image(6, 7);
  same = plain;  // same shape: the raw fields stay
  expect_raw_fields(same, 7);
  // The sample was 7 before the assignment, so 1 proves that the pixels were replaced although the
  // fields were not.
  EXPECT_EQ(same.data()[0], 1);

  Raw other = raw_image(9, 7);
  other = plain;  // another shape: clear() resets them
  expect_default_raw_fields(other);
  EXPECT_EQ(other.width(), 6);
}

}  // namespace
}  // namespace base
