/*
 * Compresses page text by file extension when it is registered, hands out plain bytes on lookup
 * and passes images to the PNG and JPEG decoders. Packed bytes live in one arena for the life of
 * the store; unpacked copies go to a second arena that reset() empties, so the next lookup unpacks
 * again. A per-entry atomic pointer lets finished entries through without a lock, and a per-entry
 * mutex covers the first unpacking. The map itself has no lock, so registration must not overlap
 * lookups.
 */
#include "veltrix/html5/browser_asset_manager.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "base/asset_path.h"
#include "base/image/jpeg_codec.h"
#include "base/image/png_codec.h"
#include "base/logging.h"
#include "base/memory.h"
#include "base/string_util.h"
#include "veltrix/check_exception.h"

namespace veltrix::html5 {
namespace {

voidpf zlib_alloc(voidpf, uInt items, uInt size) { return base::detail::calloc(items, size); }
void zlib_free(voidpf, voidpf block) { base::free(block); }

// zlib reads these hooks inside deflateInit and inflateInit, so they are set beforehand. Copying
// the struct out is fine only at this stage, as an initialised stream's internal state points back
// to it.
z_stream zlib_stream() {
  z_stream stream{};
  stream.zalloc = zlib_alloc;
  stream.zfree = zlib_free;
  stream.opaque = nullptr;
  return stream;
}

}  // namespace

const std::set<std::string>& brotli_extensions() {
  // Allocated once and left for the life of the process, so no destructor order at exit matters.
  // The language makes the first call thread-safe, which concurrent lookups need.
  static const auto* set = new std::set<std::string>{".html", ".css"};
  return *set;
}

const std::set<std::string>& zlib_extensions() {
  static const auto* set = new std::set<std::string>{".js"};
  return *set;
}

BrowserAssetManager::BrowserAssetManager() : store_(kArenaSize), scratch_(kArenaSize) {
  entries_.max_load_factor(1.0f);
}

BrowserAssetManager::~BrowserAssetManager() = default;

void BrowserAssetManager::add(const std::string& path, const std::shared_ptr<base::Asset>& asset) {
  if (entries_.count(path) != 0) return;
  const std::string extension = base::AssetPath(path).extension();
  auto entry = std::make_unique<Entry>();
  // The entry sits on the heap because its mutex and atomic cannot be moved; its address also
  // survives rehashing of the map.
  BrowserAsset& stored = entry->asset;
  const size_t length = asset->length;

  if (brotli_extensions().count(extension) != 0) {
    LOG(INFO) << "Compressing " << path;
    const size_t bound = BrotliEncoderMaxCompressedSize(length);
    // The arena keeps the whole bound; a reservation that does not fit
    // throws before anything is registered.
    auto* out = static_cast<uint8_t*>(store_.allocate(bound));
    // Goes in as the room available and comes back as the bytes written.
    size_t encoded = bound;
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, length, asset->data, &encoded, out)) {
      throw std::runtime_error("BrotliEncoderCompress() failed.");
    }
    stored = {nullptr, length, out, encoded};
  } else if (zlib_extensions().count(extension) != 0) {
    LOG(INFO) << "Compressing " << path;
    z_stream stream = zlib_stream();
    if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    // deflateBound needs an initialised stream, so the arena is asked only now, and a throw from
    // it must first release the deflate state.
    const size_t bound = deflateBound(&stream, static_cast<uLong>(length));
    uint8_t* out;
    try {
      out = static_cast<uint8_t*>(store_.allocate(bound));
    } catch (...) {
      deflateEnd(&stream);
      throw;
    }
    stream.next_in = asset->data;
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bound);
    // One call is enough: all the input is present and the output holds deflateBound bytes, so
    // Z_FINISH ends in Z_STREAM_END.
    const int result = deflate(&stream, Z_FINISH);
    const uint64_t total = stream.total_out;
    deflateEnd(&stream);
    VELTRIX_CHECK(result == Z_STREAM_END);
    stored = {nullptr, length, out, total};
  } else {
    stored = {asset->data, length, nullptr, 0};
    entry->ready.store(asset->data, std::memory_order_relaxed);
  }
  entries_.emplace(path, std::move(entry));
}

// Different entries may unpack at once but share this arena. The lock covers the reservation
// alone, so the decompression itself runs in parallel.
void* BrowserAssetManager::reserve_scratch(size_t n) {
  std::lock_guard<std::mutex> lock(scratch_mutex_);
  return scratch_.allocate(n);
}

// Runs with entry.mutex held. The codec is chosen from the extension again, so the tests must stay
// in step with add().
void BrowserAssetManager::decompress(const std::string& path, Entry& entry) {
  BrowserAsset& asset = entry.asset;
  const std::string extension = base::AssetPath(path).extension();
  uint8_t* out = nullptr;
  if (brotli_extensions().count(extension) != 0) {
    LOG(INFO) << "Decompressing " << path;
    // One byte more for the terminating NUL that document parsing needs.
    out = static_cast<uint8_t*>(reserve_scratch(asset.size_ + 1));
    size_t size = asset.size_;
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.compressed_size_, asset.compressed_data_, &size, out);
    VELTRIX_CHECK(result == BROTLI_DECODER_RESULT_SUCCESS);
    VELTRIX_CHECK(size == asset.size_);
  } else if (zlib_extensions().count(extension) != 0) {
    LOG(INFO) << "Decompressing " << path;
    out = static_cast<uint8_t*>(reserve_scratch(asset.size_ + 1));
    z_stream stream = zlib_stream();
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit failed");
    stream.next_in = const_cast<uint8_t*>(asset.compressed_data_);
    stream.avail_in = static_cast<uInt>(asset.compressed_size_);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(asset.size_);
    const int result = inflate(&stream, Z_NO_FLUSH);
    inflateEnd(&stream);
    VELTRIX_CHECK(result == Z_STREAM_END);
  }
  VELTRIX_CHECK(out != nullptr);
  out[asset.size_] = 0;
  asset.data_ = out;
  // Must come last: the release store makes the bytes, the NUL and data_ visible to a thread whose
  // acquire load in find() sees the pointer.
  entry.ready.store(out, std::memory_order_release);
}

const BrowserAsset& BrowserAssetManager::find(const std::string& path) {
  auto it = entries_.find(path);
  if (it == entries_.end()) {
    const std::string message = fmt::format("Unable to find asset \"{}\"", path);
    LOG(ERROR) << message;
    throw std::runtime_error(message);
  }
  Entry& entry = *it->second;
  if (entry.ready.load(std::memory_order_acquire) != nullptr) return entry.asset;
  // Pages share stylesheets and the multi-core sections render each page
  // four times: one thread decompresses, the others wait for its bytes.
  std::lock_guard<std::mutex> lock(entry.mutex);
  // Looks again under the lock, since a thread that waited finds the work done. If unpacking
  // throws, the pointer stays null and a later lookup retries.
  if (entry.ready.load(std::memory_order_acquire) == nullptr) decompress(path, entry);
  return entry.asset;
}

bool BrowserAssetManager::contains(const std::string& path) const {
  return entries_.count(path) != 0;
}

base::Image<unsigned char> BrowserAssetManager::load_image(const std::string& path,
                                                           base::ImageFormat format,
                                                           int alignment) {
  const BrowserAsset& asset = find(path);
  // Lowered for the comparison only; the lookup above used the path as given, so "/A.PNG" must be
  // registered in that spelling.
  const std::string extension = base::downcase(base::AssetPath(path).extension());
  if (extension == ".png") {
    return base::PNGCodec::decompress(asset.data_, asset.size_, format, alignment);
  }
  if (extension == ".jpeg" || extension == ".jpg") {
    return base::JPEGCodec::decompress(asset.data_, asset.size_, format, alignment);
  }
  const std::string message = fmt::format("Unsupported image format \"{}\"", extension);
  LOG(ERROR) << message;
  throw std::runtime_error(message);
}

void BrowserAssetManager::reset() {
  for (auto& [path, entry] : entries_) {
    // Uncompressed entries keep their pointer, because their bytes lie outside the scratch arena.
    if (entry->asset.compressed_data_ != nullptr) {
      entry->asset.data_ = nullptr;
      entry->ready.store(nullptr, std::memory_order_relaxed);
    }
  }
  scratch_.reset();
}

}  // namespace veltrix::html5
