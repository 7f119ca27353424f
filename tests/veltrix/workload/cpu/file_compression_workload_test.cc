// Workload 101 on the fixture tars: both sections validate over two
// iterations, the work count, the digests' roles in validation, the rule
// matches against Debian's yara program, and the generator's stability; and
// the full-size tars of real files.
#include "veltrix/workload/cpu/file_compression_workload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "base/file_path.h"
#include "base/fs/virtual_file_system.h"
#include "base/path_service.h"
#include "compression/data_compressor.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

const char* const kFixtureDigests[] = {
#include "file_compression_digests_fixture.inc"
};

uint64_t file_size(const char* name) {
  return fs::file_size(fs::path(VELTRIX_FILE_COMPRESSION_FIXTURE) / name);
}

// Standard output of a shell command, or "" when it fails.
std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : "";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileCompressionWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::PathService::override(base::PathService::kDirExe,
                                base::FilePath(VELTRIX_FILE_COMPRESSION_ARCHIVE_DIR));
    base::fs::VirtualFileSystem::instance();
    base::PathService::clear_overrides();
    auto& references = file_compression_digest_references();
    references.clear();
    for (const char* d : kFixtureDigests) {
      std::array<uint8_t, 20> digest;
      std::memcpy(digest.data(), d, 20);
      references.push_back(digest);
    }
  }

  static WorkloadOptions options(int iterations, int workers) {
    WorkloadOptions o;
    o.iterations = iterations;
    o.workers = workers;
    return o;
  }
};

TEST_F(FileCompressionWorkloadTest, BothSectionsValidate) {
  const uint64_t b = file_size("file_compression_binary.tar");
  const uint64_t c = file_size("file_compression_code.tar");
  const uint64_t t = file_size("file_compression_text.tar");
  for (const auto& [section, workers] :
       {std::pair{kSectionSingleCore, 0}, std::pair{kSectionMultiCore, 4}}) {
    SCOPED_TRACE(section);
    const WorkloadOptions o = options(2, workers);
    FileCompressionWorkload workload(section, &o);
    EXPECT_EQ(workload.id(), 101);
    EXPECT_EQ(workload.unit(), 2);
    EXPECT_EQ(workload.work(), 0u);
    EXPECT_FALSE(workload.validate());  // nothing hashed yet
    EXPECT_EQ(workload.threads(), section == kSectionSingleCore ? 1 : 4);
    workload.run();
    EXPECT_TRUE(workload.validate());
    EXPECT_EQ(workload.work(), 2 * (5 * b + 4 * c + 3 * t));
    for (const CompressionContext& ctx : workload.contexts()) {
      SCOPED_TRACE(ctx.output_name());
      EXPECT_GT(ctx.compressed_size, 0u);
      EXPECT_LT(ctx.compressed_size, ctx.original_size);
    }
    EXPECT_EQ(workload.contexts()[11].output_name(),
              "/workload/file_compression_binary.tar.high-zstd.zst");
  }
}

// Only the decompressed outputs are compared; the first differing byte
// decides.
TEST_F(FileCompressionWorkloadTest, ValidationComparesDecompressedDigestsOnly) {
  const WorkloadOptions o = options(1, 0);
  FileCompressionWorkload workload(kSectionSingleCore, &o);
  workload.run();
  ASSERT_TRUE(workload.validate());
  for (size_t i = 0; i < 12; ++i) workload.digest(i)[3] ^= 0xff;
  EXPECT_TRUE(workload.validate());
  workload.digest(17)[19] ^= 1;
  EXPECT_FALSE(workload.validate());
  workload.digest(17)[19] ^= 1;
  EXPECT_TRUE(workload.validate());
  // A reference list of the wrong length is a failed check.
  auto& references = file_compression_digest_references();
  const auto saved = references;
  references.pop_back();
  EXPECT_THROW(workload.validate(), CheckException);
  references = saved;
}

// Only one workload volume may exist at a time; a second fails loudly
// before touching the FAT layer and leaves the first one working.
TEST_F(FileCompressionWorkloadTest, SecondVolumeFailsTheMount) {
  const WorkloadOptions o = options(1, 0);
  FileCompressionWorkload first(kSectionSingleCore, &o);
  try {
    FileCompressionWorkload second(kSectionSingleCore, &o);
    ADD_FAILURE() << "mounted twice";
  } catch (const CheckException& e) {
    EXPECT_STREQ(e.what(), "workload_name_free check failed");
  }
  first.run();
  EXPECT_TRUE(first.validate());
}

// Every member of the binary tar gets the rule that Debian's yara program
// reports for the same member extracted to disk, and no other.
TEST_F(FileCompressionWorkloadTest, MatchesAgreeWithTheYaraProgram) {
  const WorkloadOptions o = options(1, 2);
  FileCompressionWorkload workload(kSectionMultiCore, &o);
  workload.run();
  std::map<std::string, std::string> ours;
  for (const auto& [name, match] : workload.matches()) {
    EXPECT_NE(name.back(), '/') << "the walk keeps regular members only";
    if (match != nullptr) ours[name] = match;
  }
  EXPECT_EQ(ours.size(), 19u);
  EXPECT_GT(workload.matches().size(), ours.size());  // plain members too

  const fs::path dir = fs::temp_directory_path() / ("veltrix-fc-" + std::to_string(getpid()));
  fs::create_directories(dir / "members");
  const std::string rules_dir = std::string(VELTRIX_FILE_COMPRESSION_SOURCE) +
                                "/data/workload/cpu/antivirus/rules";
  const std::string out = run_command(
      "tar -xf " + (fs::path(VELTRIX_FILE_COMPRESSION_FIXTURE) / "file_compression_binary.tar").string() +
      " -C " + (dir / "members").string() + " && cat " + rules_dir + "/*.yara > " +
      (dir / "all.yara").string() + " && cd " + (dir / "members").string() +
      " && yara -r " + (dir / "all.yara").string() + " .");
  fs::remove_all(dir);
  ASSERT_FALSE(out.empty());
  std::map<std::string, std::string> theirs;
  std::istringstream lines(out);
  std::string rule, path;
  while (lines >> rule >> path) theirs[path.substr(2)] = rule;  // "./name"
  EXPECT_EQ(ours, theirs);
}

// A second generator run (over the packages the build unpacked) writes the
// same tars and digests.
TEST_F(FileCompressionWorkloadTest, GeneratorIsStable) {
  const fs::path dir = fs::temp_directory_path() / ("veltrix-fcgen-" + std::to_string(getpid()));
  const std::string command = std::string("/usr/bin/python3 ") +
                              VELTRIX_FILE_COMPRESSION_GENERATOR + " --fixture --work " +
                              VELTRIX_FILE_COMPRESSION_WORK + " " +
                              (dir / "tars").string() + " " + (dir / "digests.inc").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* name : {"file_compression_binary.tar", "file_compression_code.tar",
                           "file_compression_text.tar"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_text(dir / "tars" / name) ==
                read_text(fs::path(VELTRIX_FILE_COMPRESSION_FIXTURE) / name));
  }
  const std::string digests = read_text(dir / "digests.inc");
  fs::remove_all(dir);
  std::string fixture_digests;
  for (const char* d : kFixtureDigests) fixture_digests.append(d, 20);
  std::string regenerated;
  // The file holds one C string of 20 escaped bytes per line.
  std::istringstream lines(digests);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '"') continue;
    for (size_t p = 1; p + 3 < line.size() && line[p] == '\\'; p += 4)
      regenerated.push_back(static_cast<char>(std::stoi(line.substr(p + 2, 2), nullptr, 16)));
  }
  EXPECT_EQ(regenerated, fixture_digests);
}

// The full-size tars hold real files and compress like them: the binary
// tar's members beside the 18 other signature samples are ELF programs, and
// Zstandard at its default level shrinks each tar as far as real programs,
// sources and text shrink (seeded stand-ins of the same sizes gave 1.8x,
// 5.0x and 2.6x).
TEST(FileCompressionCorpusTest, FullTarsCompressLikeRealFiles) {
  const struct {
    const char* name;
    double ratio;
  } cases[] = {{"file_compression_binary.tar", 3.0},
               {"file_compression_code.tar", 5.5},
               {"file_compression_text.tar", 3.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tar = read_text(fs::path(VELTRIX_FILE_COMPRESSION_FULL) / c.name);
    EXPECT_GE(tar.size(), 10u << 20);
    EXPECT_LE(tar.size(), 13u << 20);
    std::string packed(compression::compress_bound(compression::kCompressionCodecZstandard,
                                                   tar.size()),
                       '\0');
    size_t length = packed.size();
    compression::create_compressor(compression::kCompressionCodecZstandard, 1)
        ->compress(tar.data(), tar.size(), packed.data(), &length,
                   compression::kCompressionLevelDefault);
    EXPECT_GE(static_cast<double>(tar.size()) / static_cast<double>(length), c.ratio);
    if (std::string(c.name) != "file_compression_binary.tar") continue;
    // Walk the headers: regular members ('0' or NUL), long names ('L') skipped.
    size_t regular = 0;
    size_t programs = 0;
    for (size_t at = 0; at + 512 <= tar.size() && tar[at] != '\0';) {
      const size_t size = std::stoull(tar.substr(at + 124, 12), nullptr, 8);
      const char type = tar[at + 156];
      if (type == '0' || type == '\0') {
        ++regular;
        programs += tar.compare(at + 512, 4, "\x7f" "ELF") == 0;
      }
      at += 512 + (size + 511) / 512 * 512;
    }
    EXPECT_GE(programs, 100u);
    EXPECT_EQ(regular - programs, 18u);
  }
}

}  // namespace
}  // namespace veltrix
