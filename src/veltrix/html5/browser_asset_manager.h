// The browser's asset store: every page resource registered once, HTML and
// CSS kept Brotli-compressed and scripts zlib-compressed in a fixed arena, so
// each timed iteration decompresses the text it uses again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "base/asset.h"
#include "base/image/image.h"
#include "base/image/image_format.h"
#include "base/scratch_arena.h"

namespace veltrix::html5 {

// One registered path. Compressed entries have `data_` null until a lookup
// decompresses them (and again after reset).
struct BrowserAsset {
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  const uint8_t* compressed_data_ = nullptr;
  uint64_t compressed_size_ = 0;
};

// Extensions (case-sensitive, dot included) stored in each compressed form.
const std::set<std::string>& brotli_extensions();  // ".html", ".css"
const std::set<std::string>& zlib_extensions();    // ".js"

class BrowserAssetManager {
 public:
  static constexpr size_t kArenaSize = 8u << 20;

  // Empty store with both 8 MiB arenas.
  BrowserAssetManager();
  ~BrowserAssetManager();

  BrowserAssetManager(const BrowserAssetManager&) = delete;
  BrowserAssetManager& operator=(const BrowserAssetManager&) = delete;

  // Registers `asset` under `path`; a known path keeps its first entry.
  // Text is compressed here ("Compressing {}" at INFO). Uncompressed entries
  // point at the asset's bytes: the caller keeps the asset alive. A full
  // store arena throws std::bad_alloc and registers nothing.
  void add(const std::string& path, const std::shared_ptr<base::Asset>& asset);

  // The entry's usable bytes, decompressed on first use since the last
  // reset ("Decompressing {}" at INFO). Decompressed text is followed by a
  // NUL byte (not counted in size_), like an Asset's. Safe from many
  // threads at once: each entry decompresses once, into its own space of
  // the scratch arena. An unknown path logs and throws std::runtime_error
  // "Unable to find asset \"{}\""; a full scratch arena throws
  // std::bad_alloc and leaves the entry compressed.
  const BrowserAsset& find(const std::string& path);

  bool contains(const std::string& path) const;

  // find(), then PNG or JPEG decoding by the extension in any case; another
  // extension logs and throws "Unsupported image format \"{}\"" (lower case).
  base::Image<unsigned char> load_image(const std::string& path, base::ImageFormat format,
                                        int alignment);

  // Forgets every decompressed copy and empties the scratch arena. Not
  // while lookups are in flight.
  void reset();

 private:
  struct Entry {
    BrowserAsset asset;
    // Published once the entry's bytes are complete; guarded by `mutex`.
    std::atomic<const uint8_t*> ready{nullptr};
    std::mutex mutex;
  };

  void decompress(const std::string& path, Entry& entry);
  void* reserve_scratch(size_t n);

  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
  base::ScratchArena store_;
  base::ScratchArena scratch_;
  std::mutex scratch_mutex_;
};

}  // namespace veltrix::html5
