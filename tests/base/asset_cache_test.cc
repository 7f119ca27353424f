#include "base/asset_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "asset_test_support.h"
#include "base/asset_manager.h"
#include "base/string_util.h"
#include "image/image_assets_test_util.h"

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

// Runs work(0) .. work(threads - 1) on their own threads. A lock-order
// inversion would hang them for good, so a generous watchdog ends the
// process with a message rather than leave the test run hanging; it never
// fires on a slow machine that is merely slow.
void run_threads_with_watchdog(int threads, const std::function<void(int)>& work) {
  std::mutex mutex;
  std::condition_variable done;
  int running = threads;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      try {
        work(t);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "thread " << t << ": " << e.what();
      }
      std::lock_guard<std::mutex> lock(mutex);
      if (--running == 0) done.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, std::chrono::minutes(5), [&] { return running == 0; })) {
      std::fprintf(stderr, "threads still running after 5 minutes: deadlock\n");
      std::abort();
    }
  }
  for (std::thread& thread : pool) thread.join();
}

// Several threads use two caches over the one manager, and the manager
// directly, at once: every operation that takes the cache's lock and then
// the manager's, beside ones that take only the manager's. They must not
// deadlock, and every thread must get the one asset cached for a key.
TEST_F(AssetCacheTest, ConcurrentUseSharesOneAssetPerKeyWithoutDeadlock) {
  AssetManager* manager = AssetManager::instance();
  AssetCache other(manager);
  // Pairs that differ only in case share a key; whichever comes first wins.
  const std::vector<std::string> spellings = {"/photo.png", "/photo.PNG", "photo.jpg", "photo.JPG",
                                              "/photo.jpeg", "photo", "photo.dng", "photo.DNG"};
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  using Seen = std::map<std::string, std::shared_ptr<Asset>>;
  std::vector<Seen> seen(kThreads);
  std::vector<std::vector<std::shared_ptr<Asset>>> found_all(kThreads);

  run_threads_with_watchdog(kThreads, [&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string& path = spellings[static_cast<size_t>(t + round) % spellings.size()];
      std::shared_ptr<Asset> asset = cache_.find(AssetPath(path));
      std::shared_ptr<Asset>& first = seen[t][downcase(path)];
      if (!first) first = asset;
      EXPECT_EQ(asset, first) << path;

      switch ((t + round) % 6) {
        case 0:
          found_all[t] = cache_.find_all("/photo\\.(png|jpg|jpeg)");
          break;
        case 1:
          cache_.preload(".*\\.dng");
          break;
        case 2:
          EXPECT_EQ(cache_.find_image(AssetPath("photo.JPG"), kImageFormatRGB, 1).width(), 5);
          break;
        case 3:
          EXPECT_EQ(other.find(AssetPath(path))->length, asset->length);
          EXPECT_FALSE(other.find_all(".*\\.jpe?g").empty());
          break;
        case 4:
          EXPECT_EQ(manager->glob("/photo.*").size(), 9u);
          EXPECT_NE(manager->find(AssetPath("/photo.dng")), nullptr);
          break;
        case 5:
          EXPECT_TRUE(cache_.exists(AssetPath("/photo.png")));
          EXPECT_THROW(cache_.find(AssetPath("/missing.png")), std::runtime_error);
          break;
      }
    }
  });

  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    for (const auto& [key, asset] : seen[t]) EXPECT_EQ(cache_.find(AssetPath(key)), asset) << key;
    if (!found_all[t].empty()) EXPECT_EQ(found_all[t], cache_.find_all("/photo\\.(png|jpg|jpeg)"));
  }
}

}  // namespace
}  // namespace base
