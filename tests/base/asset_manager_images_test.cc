/*
 * Tests how the asset manager chooses an image decoder from a path's extension. Before each test
 * the fixture writes one archive of sample images into a scratch directory and loads it into the
 * shared manager. The tests then ask for images by path: find_image compares the extension as
 * spelled, while find_raw_image ignores its case. Refusals are compared by their exact message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "asset_test_support.h"
#include "base/asset_manager.h"
#include "image/image_assets_test_util.h"

namespace base {
namespace {

class AssetManagerImagesTest : public testing_support::ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    put_archive("images.kvrx", image_assets_test::image_archive());
    AssetManager::instance()->load_archive("images.kvrx");
  }
  AssetManager* manager() { return AssetManager::instance(); }
};

// Turns only a std::runtime_error into text; an exception of another type escapes and fails the
// test. A call that returns normally gives a phrase that equals none of the expected messages.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no exception";
}

TEST_F(AssetManagerImagesTest, FindImageTakesTheExtensionExactly) {
  const Image<unsigned char> png = manager()->find_image(AssetPath("/photo.png"), kImageFormatRGBA, 256);
  EXPECT_EQ(png.width(), 3);
  EXPECT_EQ(png.format(), kImageFormatRGBA);
  // Three RGBA pixels need only 12 bytes, so a stride of 256 comes from the last argument.
  EXPECT_EQ(png.stride(), 256);
  for (const char* path : {"photo.jpg", "photo.jpeg"})
    EXPECT_EQ(manager()->find_image(AssetPath(path), kImageFormatNative, 1).width(), 5) << path;

  const struct {
    const char* path;
    const char* message;
  } refused[] = {
      {"photo.PNG", "Unsupported image format \".PNG\""},
      {"photo.JPG", "Unsupported image format \".JPG\""},
      {"photo.bmp", "Unsupported image format \".bmp\""},
      {"photo", "Unsupported image format \"\""},
      // A missing asset fails in the lookup, whatever its extension.
      {"missing.bmp", "Unable to find asset \"missing.bmp\""},
  };
  for (const auto& r : refused)
    EXPECT_EQ(message_of([&] { manager()->find_image(AssetPath(r.path), kImageFormatRGB, 1); }), r.message);
}

TEST_F(AssetManagerImagesTest, FindRawImageTakesDngInAnyCase) {
  for (const char* path : {"photo.dng", "photo.DNG"}) {
    const RawImage<unsigned short> raw = manager()->find_raw_image(AssetPath(path), kImageFormatNone, 256);
    EXPECT_EQ(raw.width(), 6) << path;
    EXPECT_EQ(raw.color_filter_array(), kColorFilterArrayRGBG);
  }
  // The message quotes the extension in lower case although the path has it in capitals, so the
  // folding happens before the refusal.
  EXPECT_EQ(message_of([&] { manager()->find_raw_image(AssetPath("photo.PNG"), kImageFormatNone, 1); }),
            "Unsupported HDR image format \".png\"");
}

}  // namespace
}  // namespace base
