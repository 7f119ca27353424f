// Workload 203 on the generator's small set (64x64 maps, meshes of about 1k
// triangles), packed into an archive of its own; its outputs are checked
// against Pillow's BC7 decoder and Draco's own decoder.
#include "veltrix/workload/cpu/asset_compression_workload.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "../../../launcher/temp_directory.h"
#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/image/image_format.h"
#include "base/image/jpeg_codec.h"
#include "base/image/png_codec.h"
#include "base/memory.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"
#include "veltrix/check_exception.h"
#include "veltrix/codecs/astc.h"
#include "veltrix/codecs/bcn.h"
#include "veltrix/codecs/codec_entry.h"
#include "veltrix/workload/workload_factories.h"
#include "veltrix/workload_ids.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;
using launcher::testing_support::read_file;
using launcher::testing_support::TempDirectory;

// The tests read file sizes and OBJ files straight from this tree, while the workload reads the
// same files through the packed archive. That keeps the expected values independent of the loading
// code.
const fs::path kFixture = fs::path(VELTRIX_ASSET_COMPRESSION_FIXTURE) / "tree/cpu/asset-compression";
const fs::path kFull = VELTRIX_ASSET_COMPRESSION_FULL;
// The order is part of the expectations: mesh job m is made from entry m % 4, so reordering this
// array breaks the size checks and pairs Draco results with the wrong OBJ file.
constexpr const char* kMeshes[] = {"craftsman.obj", "drone.obj", "tv.obj", "zuk.obj"};

// Packs the fixture's tree into "asset-compression-test.kvrx" and loads it
// into the process's asset manager, once.
void load_fixture() {
  // A function-local static runs its initialiser once, even with several callers. If packing or
  // loading throws, it stays uninitialised and the next call tries again.
  static const bool loaded = [] {
    // Removed when the process ends.
    static const struct Scratch {
      // The process id keeps test processes that run side by side out of each other's directory.
      // Being static, the directory outlives the loading and stays until exit, so the archive file
      // remains in place while tests use it.
      fs::path path = fs::temp_directory_path() / ("veltrix-assets-" + std::to_string(::getpid()));
      Scratch() { fs::create_directories(path); }
      ~Scratch() {
        // The overload with an error code is used because an exception leaving a destructor would
        // terminate the process.
        std::error_code ignored;
        fs::remove_all(path, ignored);
      }
    } scratch;
    kvrx::PackOptions options;
    // Puts the tree's entries under "workload", so that cpu/asset-compression is found below
    // workload/cpu/asset-compression.
    options.prefix = "workload";
    kvrx::pack_tree(fs::path(VELTRIX_ASSET_COMPRESSION_FIXTURE) / "tree",
                    scratch.path / "asset-compression-test.kvrx", options);
    // load_archive gets a bare file name, so the executable's directory is pointed at the scratch
    // directory for the length of the load. The override has to come before the load, and is
    // cleared straight after it so that later lookups see the real directory again.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(scratch.path.string()));
    base::AssetManager::instance()->load_archive("asset-compression-test.kvrx");
    base::PathService::clear_overrides();
    return true;
  }();
  (void)loaded;
}

class AssetCompressionWorkloadTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { load_fixture(); }

  // Iterations and workers stay fixed, so differences between cases come from section and dataset.
  // Callers keep the result in a local because the constructors take its address.
  WorkloadOptions options(int dataset) {
    WorkloadOptions o;
    o.iterations = 1;
    o.workers = 16;
    o.dataset = dataset;
    return o;
  }
};

// Counts of each format among `results`.
std::map<int, int> formats(const tbb::concurrent_vector<CodecResult>& results) {
  std::map<int, int> counts;
  // operator[] starts a new format at zero. A format that never occurs has no entry, so comparing
  // whole maps also fails on an unexpected format.
  for (const CodecResult& r : results) ++counts[r.format];
  return counts;
}

TEST_F(AssetCompressionWorkloadTest, JobsAndWorkFollowSectionAndDataset) {
  // 64x64 RGBA maps with packed rows, and the OBJ files as generated.
  uint64_t meshes = 0;
  // Sizes are read from disk rather than written down, so a regenerated fixture does not need new
  // numbers here.
  for (const char* name : kMeshes) meshes += fs::file_size(kFixture / name);
  const uint64_t map = 64 * 64 * 4;
  // Maps 0 and 1 count twice because they go to both ASTC and BC7, the other four once: 8 maps of
  // 16,384 bytes, 131,072 in all. Each of the four meshes is used five times, which makes the 20
  // mesh jobs.
  const uint64_t per_repeat = (2 + 2 + 1 + 1 + 1 + 1) * map + 5 * meshes;
  struct Case {
    int section, dataset, repeat;
  };
  // Only dataset 2 in the multi-core section repeats the set. Its four repeats give 32 texture
  // jobs and 80 mesh jobs, 112 in all, against 28 elsewhere.
  for (Case c : {Case{kSectionSingleCore, 1, 1}, Case{kSectionSingleCore, 2, 1},
                 Case{kSectionMultiCore, 1, 1}, Case{kSectionMultiCore, 2, 4},
                 Case{kSectionEndurance, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << "section " << c.section << " dataset " << c.dataset);
    const WorkloadOptions o = options(c.dataset);
    AssetCompressionWorkload workload(c.section, &o);
    EXPECT_EQ(workload.id(), 203);
    EXPECT_EQ(workload.unit(), 2);
    ASSERT_EQ(workload.textures().size(), 6u);
    for (const auto& texture : workload.textures()) {
      EXPECT_EQ(texture.format(), base::kImageFormatRGBA);
      // 256 bytes a row means no padding; the job size of exactly 16,384 bytes checked below
      // depends on that.
      EXPECT_EQ(texture.stride(), 64 * 4);
    }
    EXPECT_EQ(workload.meshes().size(), 20u * c.repeat);
    ASSERT_EQ(workload.jobs().size(), 28u * c.repeat);
    EXPECT_EQ(workload.work(), per_repeat * c.repeat);
    // Every pass over the maps: the same eight jobs in the same order.
    const char* names[] = {"image_0_astc", "image_0_bc7", "image_1_astc", "image_1_bc7",
                           "image_2_astc", "image_3_bc7", "image_4_astc", "image_5_bc7"};
    for (int i = 0; i < 8 * c.repeat; ++i) {
      const AssetJob& job = workload.jobs()[i];
      EXPECT_EQ(job.name, names[i % 8]);
      // The digit at index 6 of a name such as "image_4_astc" is the texture's index, which works
      // for single digits. The pointers are compared because jobs refer to the workload's own
      // textures, so that container must not move its elements once jobs exist.
      EXPECT_EQ(job.image, &workload.textures()[job.name[6] - '0']);
      EXPECT_EQ(job.size, map);
    }
    // Mesh jobs follow all the texture jobs, so with four repeats they start at index 32. Their
    // number runs on across repeats up to model_79, unlike the texture names, which recur in each
    // pass.
    for (int m = 0; m < 20 * c.repeat; ++m) {
      const AssetJob& job = workload.jobs()[8 * c.repeat + m];
      EXPECT_EQ(job.name, "model_" + std::to_string(m) + "_drc");
      EXPECT_EQ(job.format, codecs::kAssetFormatDraco);
      // For example, job m = 5 comes from entry 1, drone.obj.
      EXPECT_EQ(job.size, fs::file_size(kFixture / kMeshes[m % 4]));
    }
  }
}

TEST_F(AssetCompressionWorkloadTest, AnUnknownMultiCoreDatasetFailsTheCheck) {
  const WorkloadOptions o = options(3);
  try {
    AssetCompressionWorkload workload(kSectionMultiCore, &o);
    FAIL() << "constructed";
  } catch (const CheckException& e) {
    // The text is the failed condition followed by the check's fixed wording, so rewriting that
    // check in the workload changes this string too.
    EXPECT_STREQ(e.what(), "false check failed");
  }
}

TEST_F(AssetCompressionWorkloadTest, IterationsStoreOneResultPerJob) {
  struct Case {
    int section, dataset, threads, astc, bc7, draco;
  };
  // One pass gives 4 ASTC, 4 BC7 and 20 Draco results; the four passes of multi-core dataset 2
  // give 16, 16 and 80.
  for (Case c : {Case{kSectionSingleCore, 1, 1, 4, 4, 20}, Case{kSectionMultiCore, 2, 16, 16, 16, 80}}) {
    SCOPED_TRACE(c.section);
    const WorkloadOptions o = options(c.dataset);
    // The harness runs the worker in the workload's arena; an arena of the
    // section's size stands in for it.
    tbb::task_arena arena(c.threads);
    AssetCompressionWorkload workload(c.section, &o);
    const uint64_t work = workload.work();
    for (int iteration = 0; iteration < 2; ++iteration) {
      // Without the reset the second iteration would add to the first, and the single-core case
      // would count 56 results instead of 28.
      workload.reset();
      EXPECT_TRUE(workload.results().empty());
      // Parallel loops started inside execute use this arena's threads. Results land in the order
      // they finish, which is why the checks below go by format and name and not by index.
      arena.execute([&] { workload.worker(); });
      // The work is the size of the input, so neither running nor resetting may change it.
      EXPECT_EQ(workload.work(), work);
      std::map<int, int> expected = {{codecs::kAssetFormatASTC, c.astc},
                                     {codecs::kAssetFormatBC7, c.bc7},
                                     {codecs::kAssetFormatDraco, c.draco}};
      EXPECT_EQ(formats(workload.results()), expected);
      std::set<std::string> names;
      for (const CodecResult& r : workload.results()) {
        names.insert(r.name);
        EXPECT_NE(r.data, nullptr);
        if (r.format == codecs::kAssetFormatDraco) {
          // A mesh has no pixel dimensions; the image checks below are skipped for it.
          EXPECT_EQ(r.width, 0);
          continue;
        }
        EXPECT_EQ(r.width, 64);
        EXPECT_EQ(r.channels, 4);
        // Both formats use 16-byte blocks. ASTC's 6x6 blocks need 11 to cover 64 pixels, the last
        // one partly filled: 11 x 11 x 16 = 1,936 bytes. BC7's 4x4 blocks fit exactly: 16 x 16 x
        // 16 = 4,096 bytes.
        EXPECT_EQ(r.size, r.format == codecs::kAssetFormatASTC ? 11u * 11 * 16 : 16u * 16 * 16);
      }
      // Texture 2 only to ASTC, texture 3 only to BC7.
      EXPECT_EQ(names.count("image_2_astc"), 1u);
      EXPECT_EQ(names.count("image_2_bc7"), 0u);
      EXPECT_EQ(names.count("image_3_bc7"), 1u);
      EXPECT_EQ(names.count("image_3_astc"), 0u);
      // Texture names recur in each pass and count once, mesh names are unique. With 80 Draco
      // results that makes 8 + 80 = 88 names among 112 results.
      EXPECT_EQ(names.size(), 8u + 20 * (c.draco / 20));
    }
    // Reset frees every buffer (the leak check of the sanitizer lane sees
    // any that stays) and keeps the storage.
    workload.reset();
    EXPECT_TRUE(workload.results().empty());
    // Room for one result per job is kept, so storing results in the next iteration need not grow
    // the vector.
    EXPECT_GE(workload.results().capacity(), workload.jobs().size());
  }
}

TEST_F(AssetCompressionWorkloadTest, TheFactoryMakesIt) {
  const WorkloadOptions o = options(1);
  // The factory returns a raw pointer that the caller owns. at() throws if 203 is not in the map,
  // where operator[] would insert an empty entry or not compile on a const map.
  std::unique_ptr<Workload> workload(cpu_workload_factories().at(203)(kSectionSingleCore, &o));
  EXPECT_EQ(workload->id(), 203);
}

// Runs write_outputs in `dir`.
void write_in(AssetCompressionWorkload& workload, const fs::path& dir) {
  // write_outputs takes no path and writes to the current directory, which belongs to the whole
  // process. It is put back on both ways out, since one caller expects write_outputs to throw and
  // later code must not be left in a temporary directory.
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  try {
    workload.write_outputs();
  } catch (...) {
    fs::current_path(previous);
    throw;
  }
  fs::current_path(previous);
}

TEST_F(AssetCompressionWorkloadTest, WritesTheEightTexturesOnly) {
  const WorkloadOptions o = options(2);
  AssetCompressionWorkload workload(kSectionMultiCore, &o);
  tbb::task_arena arena(4);
  arena.execute([&] { workload.worker(); });
  TempDirectory dir;
  write_in(workload, dir.path());
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) files.insert(entry.path().filename());
  // The run yields 112 results, 32 of them textures, but the four passes share eight names. The 80
  // Draco results leave no file.
  EXPECT_EQ(files, (std::set<std::string>{"image_0_astc.png", "image_0_bc7.png", "image_1_astc.png",
                                          "image_1_bc7.png", "image_2_astc.png", "image_3_bc7.png",
                                          "image_4_astc.png", "image_5_bc7.png"}));
  // Each is the decode of its result.
  for (const CodecResult& r : workload.results()) {
    // Pixels are compared for BC7 alone; the ASTC files are checked here by name.
    if (r.format != codecs::kAssetFormatBC7) continue;
    const base::Image<unsigned char> ours = codecs::bc7_decode_image(r.data, r.size, 64, 64, 4);
    const std::string png = read_file(dir.path() / (r.name + ".png"));
    const base::Image<unsigned char> written = base::PNGCodec::decompress(
        reinterpret_cast<const uint8_t*>(png.data()), png.size(), base::kImageFormatRGBA, 1);
    // An ASSERT, because the comparison below reads 64 x 64 x 4 = 16,384 bytes and means nothing
    // for an image of another width.
    ASSERT_EQ(written.width(), 64);
    EXPECT_EQ(std::memcmp(written.data(), ours.data(), 64 * 64 * 4), 0) << r.name;
  }

  // A result of no known format stops the writing.
  workload.mutable_results().push_back(CodecResult{3, "odd", 0, 64, 64, 4, nullptr});
  // The odd result was added after the real ones. write_in passes the exception on once the
  // working directory is restored.
  TempDirectory other;
  try {
    write_in(workload, other.path());
    FAIL() << "written";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid texture format");
  }
}

// Writes `image`'s pixels, packed, to `path`.
void write_pixels(const base::Image<unsigned char>& image, const fs::path& path) {
  // Writing row by row, width * 4 bytes each, leaves out any stride padding, so the reader can
  // work from width and height alone. Four one-byte channels are assumed.
  std::ofstream out(path, std::ios::binary);
  for (int y = 0; y < image.height(); ++y)
    out.write(reinterpret_cast<const char*>(image.data() + y * image.stride()), image.width() * 4);
}

// The files and manifest line asset_compression_reference.py reads for one
// result; `source` is the texture or the OBJ file it came from.
void stage(const CodecResult& r, const base::Image<unsigned char>* texture, const fs::path& obj,
           const fs::path& dir, std::ofstream& manifest) {
  // Each file name below is made by += on a copy of this path, which appends the extension without
  // a separator and leaves the base unchanged for the next one.
  const fs::path base = dir / r.name;
  if (r.format == codecs::kAssetFormatDraco) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the script runs.
    std::ofstream(fs::path(base) += ".drc", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.data), r.size);
    fs::copy_file(obj, fs::path(base) += ".obj", fs::copy_options::overwrite_existing);
    // A Draco line holds just the name, as in "draco model_0_drc"; the image lines end in width
    // and height, as in "bc7 image_0_bc7 64 64", because raw pixel files carry no size of their
    // own.
    manifest << "draco " << r.name << "\n";
    return;
  }
  // Draco results come with a null texture; they have returned by now, so the dereference is
  // reached for images only.
  write_pixels(*texture, fs::path(base) += ".source");
  if (r.format == codecs::kAssetFormatBC7) {
    std::ofstream(fs::path(base) += ".bc7", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.data), r.size);
    // Our own decode goes next to the encoded bytes and the source pixels, so the script has all
    // three for one name.
    write_pixels(codecs::bc7_decode_image(r.data, r.size, r.width, r.height, 4),
                 fs::path(base) += ".ours");
    manifest << "bc7 ";
  } else {
    write_pixels(codecs::astc_decode_image(r.data, r.size, r.width, r.height),
                 fs::path(base) += ".ours");
    manifest << "astc ";
  }
  manifest << r.name << " " << r.width << " " << r.height << "\n";
}

// Runs the reference script over `dir`; its report goes to the failure
// message.
void expect_reference_agrees(const fs::path& dir) {
  // Standard error is merged into the output, so a Python traceback ends up in the report as well.
  // The script's macro has to expand to a string literal for the pieces to join.
  const std::string command = "/usr/bin/python3 " VELTRIX_ASSET_COMPRESSION_REFERENCE " '" +
                              dir.string() + "' 2>&1";
  FILE* script = popen(command.c_str(), "r");
  // ASSERT returns from this helper alone, not from the test that called it.
  ASSERT_NE(script, nullptr);
  std::string report;
  char buffer[512];
  while (size_t got = std::fread(buffer, 1, sizeof buffer, script)) report.append(buffer, got);
  // The output is read to its end first, since a script blocked on a full pipe would never exit.
  // pclose gives the wait status, which is 0 only for a normal exit with code 0.
  EXPECT_EQ(pclose(script), 0) << report;
}

TEST_F(AssetCompressionWorkloadTest, AnIndependentReferenceAgreesOnTheFixture) {
  const WorkloadOptions o = options(1);
  AssetCompressionWorkload workload(kSectionSingleCore, &o);
  tbb::task_arena arena(4);
  arena.execute([&] { workload.worker(); });
  TempDirectory dir;
  std::ofstream manifest(dir.path() / "manifest");
  for (const CodecResult& r : workload.results()) {
    // "model_" is six characters, and stoi stops at the next underscore: "model_13_drc" gives 13,
    // and 13 % 4 = 1 selects drone.obj.
    const int model = r.format == codecs::kAssetFormatDraco ? std::stoi(r.name.substr(6)) : 0;
    const base::Image<unsigned char>* texture =
        r.format == codecs::kAssetFormatDraco ? nullptr : &workload.textures()[r.name[6] - '0'];
    stage(r, texture, kFixture / kMeshes[model % 4], dir.path(), manifest);
  }
  // Flushes the manifest before the script opens it; left to the destructor, the last lines could
  // still be in the buffer.
  manifest.close();
  expect_reference_agrees(dir.path());
}

TEST_F(AssetCompressionWorkloadTest, AnIndependentReferenceAgreesAtFullSize) {
  const std::string jpeg = read_file(kFull / "tv_basecolor.jpg");
  base::Image<unsigned char> texture = base::JPEGCodec::decompress(
      reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), base::kImageFormatRGBA, 1);
  const std::string obj = read_file(kFull / "craftsman.obj");
  // The codecs are called directly here, with no workload around them, so the test prepares BC7
  // itself before the first encode.
  codecs::bc7_init();
  tbb::task_arena arena(16);
  CodecResult results[3];
  // The three encodes run one after another, each free to use the arena's threads, so the plain
  // array needs no locking.
  arena.execute([&] {
    results[0] = codecs::encode_astc_tbb(texture, "image_0_astc");
    results[1] = codecs::encode_bc7_tbb(texture, "image_0_bc7");
    results[2] = codecs::encode_draco(reinterpret_cast<const uint8_t*>(obj.data()), obj.size(),
                                      "model_0_drc");
  });
  TempDirectory dir;
  std::ofstream manifest(dir.path() / "manifest");
  for (const CodecResult& r : results) stage(r, &texture, kFull / "craftsman.obj", dir.path(), manifest);
  manifest.close();
  expect_reference_agrees(dir.path());
  // No workload owns these buffers, so they are freed by hand, and only after stage has read them.
  for (CodecResult& r : results) base::free(r.data);
}

}  // namespace
}  // namespace veltrix
