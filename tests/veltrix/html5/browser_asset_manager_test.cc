// The browser asset store: what is compressed how, decompression once per
// reset, images by extension, a full arena, and concurrent lookups.
#include "veltrix/html5/browser_asset_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/asset_cache.h"
#include "base/asset_manager.h"
#include "html5_test_archive.h"

namespace veltrix::html5 {
namespace {

using testing_support::kRoot;

// Each test has a cache and a store of its own, so entries added in one test are not seen in
// another, while the archive behind them is shared.
class BrowserAssetManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing_support::load_test_archive()); }

  std::shared_ptr<base::Asset> asset(const std::string& name) {
    return cache_.find(base::AssetPath(kRoot + name));
  }
  // The full path is the key, and find() has to be given the same string.
  void add(const std::string& name) { store_.add(kRoot + name, asset(name)); }
  static std::string text(const BrowserAsset& a) {
    return std::string(reinterpret_cast<const char*>(a.data_), a.size_);
  }
  static int count(const std::string& haystack, const std::string& needle) {
    // The search resumes one character after each match, so overlapping matches count as well.
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }

  base::AssetCache cache_{base::AssetManager::instance()};
  BrowserAssetManager store_;
};

TEST_F(BrowserAssetManagerTest, PagesDecompressOncePerReset) {
  const std::string path = std::string(kRoot) + "page.html";
  add("page.html");
  // A second registration of the same path keeps the first entry.
  add("page.html");
  ::testing::internal::CaptureStderr();
  // The entry is decompressed by the first lookup, which is why the log is captured from before
  // this call.
  const BrowserAsset& first = store_.find(path);
  EXPECT_NE(first.compressed_data_, nullptr);
  EXPECT_EQ(text(first), testing_support::kPageText);
  // The terminator lies one past size_, so the store has to reserve a byte more than the text
  // needs and leave it out of the size.
  EXPECT_EQ(first.data_[first.size_], '\0');  // ready for the HTML parser
  const uint8_t* bytes = first.data_;
  // The same address means that the second lookup reused the decompressed text.
  EXPECT_EQ(store_.find(path).data_, bytes);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "Decompressing " + path), 1) << log;

  ::testing::internal::CaptureStderr();
  // A reset drops the decompressed text but keeps the entry: the next lookup succeeds without
  // another add() and decompresses again.
  store_.reset();
  EXPECT_EQ(text(store_.find(path)), testing_support::kPageText);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "Decompressing " + path), 1) << log;
}

TEST_F(BrowserAssetManagerTest, StoresEachKindAsItsExtensionSays) {
  struct Case {
    const char* name;
    bool compressed;
  };
  const Case cases[] = {
      {"page.html", true},     // Brotli
      {"style.css", true},     // Brotli
      {"app.js", true},        // zlib
      {"upper.CSS", false},    // the sets compare case-sensitively
      {"picture.png", false},  // images are never compressed
      {"anim.gif", false},
  };
  for (const Case& c : cases) add(c.name);
  // The second round follows a reset and shows that both kinds of entry survive it with the same
  // contents.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const auto original = asset(c.name);
      const BrowserAsset& entry = store_.find(kRoot + std::string(c.name));
      EXPECT_EQ(entry.compressed_data_ != nullptr, c.compressed);
      // The size is that of the original text, not of the compressed bytes.
      EXPECT_EQ(entry.size_, original->length);
      ASSERT_NE(entry.data_, nullptr);
      EXPECT_EQ(std::memcmp(entry.data_, original->data, original->length), 0);
      // An uncompressed entry points straight at the asset's own bytes, so no copy is made.
      if (!c.compressed) EXPECT_EQ(entry.data_, original->data);
    }
    store_.reset();
  }
}

TEST_F(BrowserAssetManagerTest, DecodesPngAndJpegOfAnyCaseAndRefusesOtherImages) {
  add("picture.png");
  // Image decoding ignores the case of the extension, unlike the choice of compression, where
  // upper.CSS is left uncompressed.
  add("photo.JPG");
  add("anim.gif");
  const auto png = store_.load_image(kRoot + std::string("picture.png"), base::kImageFormatRGBA, 256);
  EXPECT_EQ(png.width(), 6);
  EXPECT_EQ(png.height(), 4);
  EXPECT_EQ(png.data()[0], 255);
  const auto jpeg = store_.load_image(kRoot + std::string("photo.JPG"), base::kImageFormatRGBA, 256);
  EXPECT_EQ(jpeg.width(), 6);
  EXPECT_EQ(jpeg.channels(), 4);
  try {
    // Adding the gif succeeded above; it is refused only when it is to be decoded.
    store_.load_image(kRoot + std::string("anim.gif"), base::kImageFormatRGBA, 256);
    ADD_FAILURE() << "gif decoded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unsupported image format \".gif\"");
  }
}

TEST_F(BrowserAssetManagerTest, UnknownPathsAndAFullStoreFail) {
  try {
    store_.find("/workload/cpu/html5/t/missing.html");
    ADD_FAILURE() << "found";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to find asset \"/workload/cpu/html5/t/missing.html\"");
  }
  // The failed add must leave no entry behind, or a later lookup would find a path without
  // contents.
  EXPECT_THROW(add("huge.js"), std::bad_alloc);
  EXPECT_FALSE(store_.contains(kRoot + std::string("huge.js")));
  // The store still takes what fits.
  add("app.js");
  EXPECT_TRUE(store_.contains(kRoot + std::string("app.js")));
}

TEST_F(BrowserAssetManagerTest, ConcurrentLookupsDecompressEachEntryOnce) {
  for (const char* name : {"page.html", "style.css", "app.js"}) add(name);
  for (int round = 0; round < 3; ++round) {
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates; each thread appends to its
    // own string and needs no lock.
    std::vector<std::string> seen(16);
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        // The same order in each thread makes the joined texts comparable.
        for (const char* name : {"page.html", "style.css", "app.js"}) {
          seen[t] += text(store_.find(kRoot + std::string(name)));
        }
      });
    }
    // Both the log and the strings are read only after all threads have ended.
    for (auto& thread : threads) thread.join();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // 16 threads make 48 lookups, yet each of the three entries is decompressed once.
    EXPECT_EQ(count(log, "Decompressing"), 3) << log;
    for (int t = 1; t < 16; ++t) EXPECT_EQ(seen[t], seen[0]);
    // With no thread running any more, the reset makes the next round race for the first
    // decompression again.
    store_.reset();
  }
}

}  // namespace
}  // namespace veltrix::html5
