/*
 * Checks the entry points that wrap the ASTC, BC7 and Draco encoders into a CodecResult: format,
 * name, size, dimensions and data. Results go into a ResultList, which owns their buffers, and are
 * decoded again or compared with a direct encoder call. The fixture runs bc7_init once before the
 * first test.
 */
#include "veltrix/codecs/codec_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/memory.h"
#include "datagen/meshes/obj_meshes.h"
#include "datagen/textures/texture_fixtures.h"
#include "veltrix/check_exception.h"
#include "veltrix/codecs/astc.h"
#include "veltrix/codecs/bcn.h"
#include "veltrix/codecs/draco_mesh.h"

namespace codecs {
namespace {

// Pins the numbers themselves as well as the match between the two sets of constants, so a
// renumbering stops the build.
static_assert(kCodecFormatASTC == 1 && kCodecFormatBC7 == 2 && kCodecFormatDraco == 4);
static_assert(kAssetFormatASTC == kCodecFormatASTC && kAssetFormatBC7 == kCodecFormatBC7 &&
              kAssetFormatDraco == kCodecFormatDraco);

// Holds results as the workload does and releases their buffers.
struct ResultList {
  std::vector<CodecResult> results;
  // Frees the buffers even when an ASSERT leaves the test early. A copied list would free the same
  // pointers twice, so keep it in one place.
  ~ResultList() {
    for (CodecResult& r : results) base::free(r.data);
  }
};

class CodecEntry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bc7_init(); }
};

TEST_F(CodecEntry, TextureResultsDescribeTheirSource) {
  auto img = datagen::make_texture(datagen::TextureKind::kPhoto, 24, 20, 6);
  ResultList list;
  list.results.push_back(encode_astc_tbb(img, "image_0_astc"));
  list.results.push_back(encode_bc7_tbb(img, "image_0_bc7"));

  struct Expected {
    int32_t format;
    const char* name;
    uint64_t size;
  };
  // BC7 covers 24x20 texels with 6 * 5 blocks, 480 bytes; the ASTC result has 4 * 4 blocks of the
  // same 16 bytes, 256 in all.
  const Expected expected[] = {
      {kCodecFormatASTC, "image_0_astc", 4 * 4 * 16},
      {kCodecFormatBC7, "image_0_bc7", 6 * 5 * 16},
  };
  for (size_t i = 0; i < 2; ++i) {
    const CodecResult& r = list.results[i];
    EXPECT_EQ(r.format, expected[i].format);
    EXPECT_EQ(r.name, expected[i].name);
    EXPECT_EQ(r.size, expected[i].size) << r.name;
    EXPECT_EQ(r.width, 24);
    EXPECT_EQ(r.height, 20);
    EXPECT_EQ(r.channels, 4);
    // Stops here on null, because the decoders below read from this pointer.
    ASSERT_NE(r.data, nullptr);
    // The result alone is enough to rebuild an image of the source's size.
    const auto decoded = r.format == kCodecFormatASTC
                             ? astc_decode_image(r.data, r.size, r.width, r.height)
                             : bc7_decode_image(r.data, r.size, r.width, r.height, r.channels);
    EXPECT_EQ(decoded.width(), 24);
    EXPECT_EQ(decoded.height(), 20);
  }
}

TEST_F(CodecEntry, MeshResultHoldsTheDracoBytes) {
  const std::string obj = datagen::make_sphere_obj(6, 10);
  const auto* bytes = reinterpret_cast<const uint8_t*>(obj.data());
  ResultList list;
  list.results.push_back(encode_draco(bytes, obj.size(), "model_3_drc"));
  const CodecResult& r = list.results[0];
  EXPECT_EQ(r.format, kCodecFormatDraco);
  EXPECT_EQ(r.name, "model_3_drc");
  EXPECT_EQ(r.width, 0);
  EXPECT_EQ(r.height, 0);
  EXPECT_EQ(r.channels, 0);

  // The direct call is the reference. Comparing bytes works only as long as encoding the same text
  // twice gives the same output.
  uint8_t* direct = nullptr;
  uint64_t direct_size = 0;
  draco_encode_obj(bytes, obj.size(), &direct, &direct_size);
  EXPECT_EQ(r.size, direct_size);
  EXPECT_EQ(std::memcmp(r.data, direct, direct_size), 0);
  base::free(direct);
}

TEST_F(CodecEntry, AnEncoderThatThrowsAddsNoResult) {
  // One bad input per encoder: a width that is no multiple of 4, an image without alpha, and a
  // face corner that is not a number.
  auto odd = datagen::make_texture(datagen::TextureKind::kFlat, 6, 8, 1);
  base::Image<unsigned char> rgb(12, 12, base::kImageFormatRGB, 1);
  const std::string bad_obj = "v 0 0 0\nf 1 2 x\n";
  ResultList list;
  // The encoder throws while push_back's argument is still being evaluated, so the list is never
  // touched.
  EXPECT_THROW(list.results.push_back(encode_bc7_tbb(odd, "image_0_bc7")), veltrix::CheckException);
  EXPECT_THROW(list.results.push_back(encode_astc_tbb(rgb, "image_0_astc")), std::runtime_error);
  EXPECT_THROW(list.results.push_back(
                   encode_draco(reinterpret_cast<const uint8_t*>(bad_obj.data()), bad_obj.size(), "model_0_drc")),
               std::runtime_error);
  EXPECT_TRUE(list.results.empty());
}

}  // namespace
}  // namespace codecs
