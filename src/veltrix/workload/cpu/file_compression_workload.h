// Workload 101: three tar archives on a private in-memory FAT volume
// (mounted as "workload"), compressed and decompressed by four codecs at
// fixed levels (12 jobs), one decompressed archive walked member by member
// and signature-scanned, and every output hashed with SHA-1.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fs/fat/fat_file_system.h"
#include "base/fs/storage.h"
#include "compression/data_compressor.h"
#include "veltrix/antivirus/antivirus_scanner.h"
#include "veltrix/workload/tbb_workload.h"

namespace veltrix {

// The 24 reference digests in the order of the workload's digests: 0-11 of
// the compressed outputs (never compared), 12-23 of the decompressed ones.
// Process-wide; tests may replace its contents.
std::vector<std::array<uint8_t, 20>>& file_compression_digest_references();

// One compression job.
struct CompressionContext {
  int32_t codec;  // compression::CompressionCodec
  int32_t level;  // compression::CompressionLevel
  std::string path;
  std::string suffix;
  uint64_t original_size = 0;    // input bytes, set by every read stage
  uint64_t compressed_size = 0;  // bytes the compressor wrote

  // path followed by suffix.
  std::string name() const;
  // name(), a dot and the codec's file extension.
  std::string output_name() const;
};

class FileCompressionWorkload : public TBBWorkload {
 public:
  static constexpr uint32_t kVolumeBytes = 100663296;
  static constexpr uint32_t kSectorBytes = 4096;

  // Compiles the signature rules, formats and mounts the volume as
  // "workload" and copies the three tars into it. A taken name fails the
  // check "workload_name_free" before the FAT layer is touched. A failed
  // check throws veltrix::CheckException with the volume unmounted.
  FileCompressionWorkload(int section, const WorkloadOptions* options);
  // Logs the volume's free KiB and unmounts it.
  ~FileCompressionWorkload() override;

  int id() const override { return 101; }
  int unit() const override { return 2; }  // bytes
  // 2 x the input bytes of all jobs (an input counts once per job that
  // reads it); 0 before the first iteration.
  uint64_t work() const override;
  // Read, compress, decompress, walk the tar of job 1, scan its members,
  // hash every output.
  void worker() override;
  // True when every decompressed-output digest equals its reference; the
  // first differing byte logs the digest index and byte position, then
  // both bytes.
  bool validate() override;

  const std::vector<CompressionContext>& contexts() const { return contexts_; }
  // Entry i (0..23): the digest of job i's compressed output for i < 12,
  // else of job i - 12's decompressed output. Writable for tests.
  uint8_t* digest(size_t i) { return digests_[i]; }
  // The rule that matched each walked member of the last iteration, by
  // member name (null when none).
  const std::vector<std::pair<std::string, const char*>>& matches() const { return matches_; }

 private:
  std::unique_ptr<AntivirusScanner> scanner_;
  std::unique_ptr<base::fs::Storage> storage_;
  std::unique_ptr<base::fs::FATFileSystem> fs_;
  std::vector<CompressionContext> contexts_;
  std::vector<uint8_t*> digests_;
  std::vector<std::pair<std::string, const char*>> matches_;
};

}  // namespace veltrix
