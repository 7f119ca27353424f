#include "base/asset_cache.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_test_support.h"
#include "base/asset_manager.h"
#include "image_assets_test_util.h"

namespace base {
namespace {

class AssetCacheTest : public testing_support::ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    put_archive("images.kvrx", image_assets_test::image_archive());
    AssetManager::instance()->load_archive("images.kvrx");
  }
  AssetCache cache_{AssetManager::instance()};
};

TEST_F(AssetCacheTest, SharesOneAssetPerLowerCasedPath) {
  const std::shared_ptr<Asset> first = cache_.find(AssetPath("/photo.png"));
  EXPECT_EQ(cache_.find(AssetPath("/photo.png")), first);
  // Only the key is folded: the first spelling asked decides the asset.
  EXPECT_EQ(cache_.find(AssetPath("/PHOTO.png")), first);
  EXPECT_EQ(first->path(), "/photo.png");
  // The bare form is another key and another asset.
  EXPECT_NE(cache_.find(AssetPath("photo.png")), first);
  EXPECT_TRUE(cache_.exists(AssetPath("/photo.png")));
  EXPECT_FALSE(cache_.exists(AssetPath("/PHOTO.png")));  // not consulted

  cache_.clear();
  EXPECT_NE(cache_.find(AssetPath("/photo.png")), first);
}

TEST_F(AssetCacheTest, MissesThrowEveryTimeAndLeaveNothing) {
  for (int i = 0; i < 2; ++i)
    EXPECT_THROW(cache_.find(AssetPath("/missing.png")), std::runtime_error);
}

TEST_F(AssetCacheTest, FindAllMatchesWholePathsInByteOrder) {
  std::vector<std::string> paths;
  for (const auto& asset : cache_.find_all(".*photo\\.jpe?g")) paths.push_back(asset->path());
  EXPECT_EQ(paths, (std::vector<std::string>{"/photo.jpeg", "/photo.jpg", "photo.jpeg", "photo.jpg"}));

  // "/photo.JPG" sorts before "/photo.jpg" and takes the shared key first.
  cache_.clear();
  paths.clear();
  for (const auto& asset : cache_.find_all("/photo\\.(jpg|JPG)")) paths.push_back(asset->path());
  EXPECT_EQ(paths, (std::vector<std::string>{"/photo.JPG", "/photo.JPG"}));

  EXPECT_EQ(cache_.find_all("photo").size(), 1u);  // "photo" itself, not "/photo"
  EXPECT_TRUE(cache_.find_all("hoto\\.png").empty());
  EXPECT_THROW(cache_.find_all("(unclosed"), std::regex_error);
  EXPECT_THROW(cache_.preload("[z-a]"), std::regex_error);
}

TEST_F(AssetCacheTest, DecodesByTheLowerCasedExtension) {
  EXPECT_EQ(cache_.find_image(AssetPath("photo.JPG"), kImageFormatRGB, 1).width(), 5);
  EXPECT_EQ(cache_.find_image(AssetPath("/photo.PNG"), kImageFormatNative, 1).format(), kImageFormatRGB);
  EXPECT_EQ(cache_.find_raw_image(AssetPath("photo.DNG"), kImageFormatNone, 1).width(), 6);

  const std::shared_ptr<Asset> bmp = cache_.find(AssetPath("photo.bmp"));
  try {
    cache_.find_image(AssetPath("photo.bmp"), kImageFormatRGB, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported image format \".bmp\"");
  }
  EXPECT_EQ(cache_.find(AssetPath("photo.bmp")), bmp);  // still cached
  try {
    cache_.find_raw_image(AssetPath("photo.PNG"), kImageFormatNone, 1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported HDR image format \".png\"");
  }
}

}  // namespace
}  // namespace base
