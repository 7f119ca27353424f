/*
 * Runs a compression benchmark over archives held on an in-memory volume. The constructor mounts
 * the volume and fills it; each worker() pass reads the inputs, compresses and decompresses them
 * per job in parallel, walks and scans the first decompressed tar, and hashes the outputs. Stages
 * are joined by index: job i owns slot i in the context, compressed and decompressed vectors and
 * two digest slots, so parallel tasks share no output and need no lock. validate() then checks the
 * digests left by the last pass.
 */
#include "veltrix/workload/cpu/file_compression_workload.h"

#include <archive.h>
#include <archive_entry.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/asset_path.h"
#include "base/byte_buffer.h"
#include "base/fs/file_system_util.h"
#include "base/fs/virtual_file_system.h"
#include "base/logging.h"
#include "base/memory.h"
#include "base/scratch_arena.h"
#include "base/sha.h"
#include "base/timer.h"
#include "veltrix/check_exception.h"

namespace veltrix {
namespace {

using base::AssetPath;
using base::fs::VirtualFileSystem;
using compression::CompressionCodec;
using compression::CompressionLevel;

// Each asset is copied to "/workload/" under its base name, so these base names must agree with
// the job paths kBinary, kCode and kText.
constexpr const char* kInputAssets[] = {
    "/veltrix/workload/cpu/file-compression/file_compression_binary.tar",
    "/veltrix/workload/cpu/file-compression/file_compression_code.tar",
    "/veltrix/workload/cpu/file-compression/file_compression_text.tar",
};

constexpr char kBinary[] = "/workload/file_compression_binary.tar";
constexpr char kCode[] = "/workload/file_compression_code.tar";
constexpr char kText[] = "/workload/file_compression_text.tar";

// The order is part of the results: job i fills digests i and i + 12, which validate() matches by
// position, and the output of job 0 is the tar that gets walked. Moving a row means moving its
// reference digests too.
std::vector<CompressionContext> job_table() {
  using compression::kCompressionCodecLZ4;
  using compression::kCompressionCodecZlib;
  using compression::kCompressionCodecZstandard;
  using compression::kCompressionLevelDefault;
  using compression::kCompressionLevelHigh;
  using compression::kCompressionLevelLow;
  return {
      {kCompressionCodecLZ4, kCompressionLevelDefault, kBinary, ".default-lz4"},
      {kCompressionCodecLZ4, kCompressionLevelDefault, kCode, ".default-lz4"},
      {kCompressionCodecLZ4, kCompressionLevelDefault, kText, ".default-lz4"},
      {kCompressionCodecLZ4, kCompressionLevelLow, kCode, ".low-lz4"},
      {kCompressionCodecZlib, kCompressionLevelLow, kBinary, ".low-gz"},
      {kCompressionCodecZlib, kCompressionLevelLow, kCode, ".low-gz"},
      {kCompressionCodecZlib, kCompressionLevelLow, kText, ".low-gz"},
      {kCompressionCodecZlib, kCompressionLevelDefault, kBinary, ".default-gz"},
      {kCompressionCodecZstandard, kCompressionLevelDefault, kBinary, ".default-zstd"},
      {kCompressionCodecZstandard, kCompressionLevelDefault, kCode, ".default-zstd"},
      {kCompressionCodecZstandard, kCompressionLevelDefault, kText, ".default-zstd"},
      {kCompressionCodecZstandard, kCompressionLevelHigh, kBinary, ".high-zstd"},
  };
}

// One walked tar member; `data` points into the iteration's arena.
struct TarEntry {
  // Copied, because libarchive may reuse the entry's storage at the next header.
  std::string name;
  const uint8_t* data;
  uint64_t size;
  // Null until the scan stage writes it.
  const char* match;
};

// Frees the reader when a failed check throws in the middle of a walk.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The regular members of the tar in `buffer`, copied back to back into
// `arena`. Members of other kinds, and sizes the arena has no room for, are
// skipped: the archive is read from memory only and nothing is written out.
std::vector<TarEntry> walk_tar(const base::ByteBuffer& buffer, base::ScratchArena* arena) {
  std::vector<TarEntry> entries;
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  VELTRIX_CHECK(reader != nullptr);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  int r = archive_read_open_memory(reader.get(), buffer.data, buffer.size);
  VELTRIX_CHECK(r == ARCHIVE_OK);
  archive_entry* entry = nullptr;
  // Any status other than ARCHIVE_OK ends the loop, the normal end of the archive included.
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    const la_int64_t declared = archive_entry_size(entry);
    // Bytes left in the arena. With 10240 in total and 3072 used, 7168 remain, so a member
    // declaring 8000 is skipped before any allocation.
    const size_t room = arena->size - static_cast<size_t>(arena->cursor - arena->base);
    // The negative test comes before the cast, which would turn a negative size into a huge
    // unsigned one.
    if (archive_entry_filetype(entry) != AE_IFREG || !archive_entry_size_is_set(entry) ||
        declared < 0 || static_cast<uint64_t>(declared) > room) {
      archive_read_data_skip(reader.get());
      continue;
    }
    const size_t size = static_cast<size_t>(declared);
    auto* data = static_cast<uint8_t*>(arena->allocate(size));
    const la_ssize_t read_size = size == 0 ? 0 : archive_read_data(reader.get(), data, size);
    // libarchive reports errors as negative values, so the sign is checked before the cast below;
    // a short read then fails the second check.
    VELTRIX_CHECK(read_size >= 0);
    VELTRIX_CHECK(static_cast<size_t>(read_size) == size);
    const char* name = archive_entry_pathname(entry);
    entries.push_back(TarEntry{name ? name : "", data, size, nullptr});
  }
  // release() gives up ownership first, so the handle is freed once and the result of closing can
  // still be checked.
  r = archive_read_free(reader.release());
  VELTRIX_CHECK(r == ARCHIVE_OK);
  return entries;
}

}  // namespace

std::vector<std::array<uint8_t, 20>>& file_compression_digest_references() {
  // Built on the first call, with thread-safe initialisation, and kept for the whole process;
  // every caller gets the same vector, so a change to it is seen by all.
  static std::vector<std::array<uint8_t, 20>> references = [] {
    static const char* const kDigests[] = {
#include "file_compression_digests_full.inc"
    };
    std::vector<std::array<uint8_t, 20>> digests;
    for (const char* d : kDigests) {
      std::array<uint8_t, 20> digest;
      // Each table entry supplies 20 raw bytes. They are copied by count because a digest may
      // contain zero bytes, where string functions would stop.
      std::memcpy(digest.data(), d, 20);
      digests.push_back(digest);
    }
    return digests;
  }();
  return references;
}

// For example "/workload/file_compression_text.tar" with ".low-gz" gives
// "/workload/file_compression_text.tar.low-gz".
std::string CompressionContext::name() const { return fmt::format("{}{}", path, suffix); }

std::string CompressionContext::output_name() const {
  return fmt::format("{}{}.{}", path, suffix,
                     compression::compression_codec_extension(static_cast<CompressionCodec>(codec)));
}

FileCompressionWorkload::FileCompressionWorkload(int section, const WorkloadOptions* options)
    : TBBWorkload(section, options) {
  scanner_ = std::make_unique<AntivirusScanner>(&asset_cache_);
  // The FAT layer serves one volume per process: formatting a second one
  // would take the storage slot from a workload volume already mounted.
  VirtualFileSystem* vfs = VirtualFileSystem::instance();
  base::fs::FileSystem* mounted = nullptr;
  std::string rest;
  // The name counts as free when it does not resolve. This must be tested before mkfs(), which
  // already claims the storage slot.
  const bool workload_name_free = !vfs->resolve("/workload/", &mounted, &rest);
  VELTRIX_CHECK(workload_name_free);
  storage_ = std::make_unique<base::fs::EncryptedMemoryStorage>(kVolumeBytes, kSectorBytes);
  VELTRIX_CHECK(base::fs::FATFileSystem::mkfs(storage_.get()));
  fs_ = std::make_unique<base::fs::FATFileSystem>(storage_.get());
  VELTRIX_CHECK(vfs->mount("workload", fs_.get()));
  // A constructor that throws does not run the destructor, so the digests and the mount have to be
  // undone by hand from here on.
  try {
    for (const char* asset : kInputAssets) {
      const AssetPath asset_path(asset);
      const AssetPath asset_filename = asset_path.base_name();
      VELTRIX_CHECK(copy_file(vfs, asset_path.value(),
                              AssetPath("/workload/").append(asset_filename).value()));
    }
    contexts_ = job_table();
    // Zeroed, so that validate() before the first iteration fails cleanly.
    digests_.resize(2 * contexts_.size(), nullptr);
    // The vector was filled with nulls first, so if an allocation throws, the catch block meets
    // only null or allocated pointers, never stray values.
    for (uint8_t*& d : digests_) d = static_cast<uint8_t*>(base::detail::calloc(20, 1));
  } catch (...) {
    for (uint8_t* d : digests_) base::free(d);
    vfs->unmount("workload");
    throw;
  }
}

FileCompressionWorkload::~FileCompressionWorkload() {
  // An exception leaving a destructor would end the process, so a failure to query the free space
  // is only logged.
  try {
    LOG(INFO) << fmt::format("{} KB free in filesystem",
                             static_cast<uint32_t>(fs_->free_space()) / 1024);
  } catch (const std::exception& e) {
    LOG(ERROR) << e.what();
  }
  // Has to happen while fs_ is alive, since the mount table was given its raw pointer. The members
  // go afterwards in reverse order, fs_ before the storage_ it was built on.
  VirtualFileSystem::instance()->unmount("workload");
  for (uint8_t* d : digests_) base::free(d);
}

uint64_t FileCompressionWorkload::work() const {
  // An input counts once per job: the table uses the binary tar 5 times, the code tar 4 times and
  // the text tar 3 times, so the result is 2 x (5 binary + 4 code + 3 text).
  uint64_t total = 0;
  for (const CompressionContext& ctx : contexts_) total += ctx.original_size;
  return 2 * total;
}

void FileCompressionWorkload::worker() {
  VirtualFileSystem* vfs = VirtualFileSystem::instance();
  const size_t jobs = contexts_.size();

  // Read each distinct input once.
  std::map<std::string, base::ByteBuffer> inputs;
  double read_seconds = 0;
  for (CompressionContext& ctx : contexts_) {
    auto found = inputs.find(ctx.path);
    if (found != inputs.end()) {
      // A later job on the same path takes the size from the stored buffer: job 3 reuses the code
      // tar that job 1 read.
      ctx.original_size = ctx.compressed_size = found->second.size;
      continue;
    }
    std::unique_ptr<base::fs::File> file(vfs->open(ctx.path, base::fs::FileSystem::kRead));
    VELTRIX_CHECK(file != nullptr);
    const int length = file->size();
    VELTRIX_CHECK(length >= 0);
    base::ByteBuffer buffer(static_cast<size_t>(length));
    base::Timer timer;
    // Only the read() call is timed; opening the file and allocating the buffer stay outside.
    timer.start();
    const int count = file->read(buffer.data, length);
    timer.stop();
    ctx.original_size = ctx.compressed_size = static_cast<uint64_t>(count);
    // Catches short reads, and errors too: a negative count becomes a huge unsigned value that
    // cannot equal the file size.
    VELTRIX_CHECK(ctx.original_size == static_cast<uint64_t>(file->size()));
    read_seconds += timer.elapsed();
    file->close();
    inputs.emplace(ctx.path, std::move(buffer));
  }
  // Compressed buffers hold the codec's bound, so input that does not
  // compress still fits.
  std::vector<base::ByteBuffer> compressed;
  std::vector<base::ByteBuffer> decompressed;
  // Sized before the parallel stages, so the vectors never grow while tasks hold pointers into
  // their buffers.
  for (const CompressionContext& ctx : contexts_) {
    compressed.emplace_back(
        compression::compress_bound(static_cast<CompressionCodec>(ctx.codec), ctx.original_size));
    decompressed.emplace_back(ctx.original_size);
  }
  LOG(INFO) << fmt::format("read() runtime {:.4f}s", read_seconds);

  const int threads = this->threads();
  tbb::parallel_for(size_t{0}, jobs, [&](size_t i) {
    CompressionContext& ctx = contexts_[i];
    base::Timer timer;
    timer.start();
    auto compressor =
        compression::create_compressor(static_cast<CompressionCodec>(ctx.codec), threads);
    // Passed as the buffer's capacity and returned as the number of bytes written.
    size_t length = compressed[i].size;
    // at() only looks up and never inserts, so tasks may share the map without a lock.
    compressor->compress(inputs.at(ctx.path).data, ctx.original_size, compressed[i].data, &length,
                         static_cast<CompressionLevel>(ctx.level));
    ctx.compressed_size = length;
    // Destroyed before the timer stops, so tearing down the compressor counts in the logged time.
    compressor.reset();
    timer.stop();
    LOG(INFO) << fmt::format(
        "{} {} {} Compress runtime {:.4f}s ratio {:.2f}x", ctx.path,
        compression::compression_codec_name(static_cast<CompressionCodec>(ctx.codec)),
        compression::compression_level_name(static_cast<CompressionLevel>(ctx.level)),
        timer.elapsed(),
        static_cast<float>(ctx.original_size) / static_cast<float>(ctx.compressed_size));
  });

  // Starts only when all compression tasks are done, because parallel_for waits for them;
  // compressed_size is therefore final here.
  tbb::parallel_for(size_t{0}, jobs, [&](size_t i) {
    const CompressionContext& ctx = contexts_[i];
    base::Timer timer;
    timer.start();
    auto compressor = compression::create_compressor(static_cast<CompressionCodec>(ctx.codec), 1);
    size_t decompressed_size = ctx.original_size;
    compressor->decompress(compressed[i].data, ctx.compressed_size, decompressed[i].data,
                           &decompressed_size);
    // The output must have exactly the input's length; content is checked later through the
    // digests.
    VELTRIX_CHECK(decompressed_size == ctx.original_size);
    decompressed[i].size = decompressed_size;
    compressor.reset();
    timer.stop();
    LOG(INFO) << fmt::format(
        "{} {} Decompress runtime {:.4f}s",
        compression::compression_codec_name(static_cast<CompressionCodec>(ctx.codec)),
        compression::compression_level_name(static_cast<CompressionLevel>(ctx.level)),
        timer.elapsed());
  });

  {
    // The arena is as large as the tar its members are copied from. Entry data points into it, so
    // scanning has to finish inside this block; only names and match pointers are kept in
    // matches_.
    base::ScratchArena arena(decompressed[0].size);
    base::Timer timer;
    timer.start();
    std::vector<TarEntry> entries = walk_tar(decompressed[0], &arena);
    timer.stop();
    LOG(INFO) << fmt::format("Archive runtime {:.4f}s", timer.elapsed());

    timer.start();
    tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) {
      scanner_->scan(entries[i].data, entries[i].size, &entries[i].match);
    });
    timer.stop();
    LOG(INFO) << fmt::format("Scan runtime {:.4f}s", timer.elapsed());
    matches_.clear();
    for (const TarEntry& e : entries) matches_.emplace_back(e.name, e.match);
  }

  base::Timer timer;
  timer.start();
  tbb::parallel_for(size_t{0}, digests_.size(), [&](size_t i) {
    // With 12 jobs, i = 3 hashes the compressed output of job 3, and i = 15 gives k = 3 again but
    // hashes its decompressed output. The compressed length comes from the context because the
    // buffer is sized to the codec's bound, not to the data.
    const size_t k = i % jobs;
    if (i < jobs)
      crypto::sha1(compressed[k].data, static_cast<int>(contexts_[k].compressed_size), digests_[i]);
    else
      crypto::sha1(decompressed[k].data, static_cast<int>(contexts_[k].original_size), digests_[i]);
  });
  timer.stop();
  LOG(INFO) << fmt::format("crypto::sha1() runtime {:.4f}s", timer.elapsed());
}

bool FileCompressionWorkload::validate() {
  const std::vector<std::array<uint8_t, 20>>& digest_references =
      file_compression_digest_references();
  // Tests may replace the references, so the sizes are compared before the loop indexes both
  // lists.
  VELTRIX_CHECK(digest_references.size() == digests_.size());
  // Starts at the job count, 12, so only the digests of decompressed outputs are compared.
  for (size_t i = contexts_.size(); i < digests_.size(); ++i) {
    for (size_t c = 0; c < 20; ++c) {
      if (digest_references[i][c] == digests_[i][c]) continue;
      LOG(INFO) << i << " " << c;
      LOG(INFO) << static_cast<int>(digest_references[i][c]) << " "
                << static_cast<int>(digests_[i][c]);
      return false;
    }
  }
  return true;
}

}  // namespace veltrix
