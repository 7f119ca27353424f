// The ray tracer's scene reader: two scene files from the input, stored as
// "scenes/main.xml" and "scenes/part.xml" in an archive the asset manager
// loads, then main.xml read into a fresh scene (part.xml is there for its
// includes).
//
// Input (FuzzedDataProvider): main.xml as one random-length string, then
// part.xml as the rest.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/asset_cache.h"
#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/path_service.h"
#include "fuzz_support.h"
#include "kits/cycles/scene.h"
#include "kvrx/raw_archive_writer.h"
#include "veltrix/cycles/scene_xml.h"

namespace {

const char kArchive[] = "fuzz-scenes.kvrx";

// A private directory where the asset manager looks for archives, removed
// at exit (the text is never destroyed, so the exit handler can use it).
const std::string& archive_directory() {
  static const std::string& directory = *[] {
    const char* tmp = getenv("TMPDIR");
    auto* pattern = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/veltrix-fuzz-XXXXXX");
    if (!mkdtemp(pattern->data())) __builtin_trap();
    base::PathService::override(base::PathService::kDirExe, base::FilePath(*pattern));
    atexit([] {
      unlink((archive_directory() + "/" + kArchive).c_str());
      rmdir(archive_directory().c_str());
    });
    return pattern;
  }();
  return directory;
}

std::string scene_archive(const std::string& main, const std::string& part) {
  kvrx::RawArchiveWriter w;
  const int32_t root = w.reserve();
  const int32_t scenes = w.add_directory({{w.add_file(main), "main.xml"}, {w.add_file(part), "part.xml"}});
  w.set_directory(root, {{scenes, "scenes"}});
  return w.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string main = input.ConsumeRandomLengthString(size);
  const std::string part = input.ConsumeRemainingBytesAsString();

  const std::string path = archive_directory() + "/" + kArchive;
  const std::string image = scene_archive(main, part);
  FILE* file = fopen(path.c_str(), "wb");
  if (!file || fwrite(image.data(), 1, image.size(), file) != image.size() || fclose(file) != 0)
    __builtin_trap();

  base::AssetManager* assets = base::AssetManager::instance();
  assets->clear();
  assets->load_archive(kArchive);
  base::AssetCache cache(assets);
  ccl::Scene scene;
  // A document that does not parse and an include of a missing file throw
  // std::runtime_error; both are refusals.
  fuzz::refusing([&] { veltrix::cycles::read_scene_xml(&scene, &cache, "/scenes/main.xml"); });
  assets->clear();
  return 0;
}
