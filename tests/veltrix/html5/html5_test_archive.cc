/*
 * Builds a resource tree in a temporary directory, packs it into one archive and loads that into
 * the process-wide asset manager. Afterwards its fonts, page, styles, scripts and pictures can be
 * read by their /workload paths. Small helpers write the files and paint the test picture, and a
 * single function runs the steps in order: create, pack, load, delete. That order matters, because
 * the loader finds the archive through a path override that is in force only around the load.
 */
#include "html5_test_archive.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/image/image.h"
#include "base/image/jpeg_codec.h"
#include "base/image/png_codec.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"

namespace veltrix::html5::testing_support {

// A const array has internal linkage by default. The extern declarations in the included header
// are what let other test files link to these two.
const char kPageText[] =
    "<html><head><link rel=\"stylesheet\" href=\"style.css\"></head>"
    "<body><p>Hello, page.</p></body></html>";
const char kScriptText[] = "function f(x) { return x * 2; } // never run\n";

namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the file is complete before the tree
// is packed. Binary mode keeps the bytes as given.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 6 x 4 picture: red left half, blue right half (alpha 255).
base::Image<unsigned char> picture(base::ImageFormat format) {
  base::Image<unsigned char> image(6, 4, format, 1);
  const int channels = image.channels();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      unsigned char* p = image.data() + y * image.stride() + channels * x;
      p[0] = x < 3 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 3 ? 0 : 255;
      // The RGB variant used for the JPEG has three bytes per pixel, and a fourth write would land
      // in the next pixel.
      if (channels == 4) p[3] = 255;
    }
  }
  return image;
}

}  // namespace

bool load_test_archive() {
  // The static initialiser runs the lambda on the first call only. Later calls return the stored
  // result, even a false one, without trying again.
  static const bool loaded = [] {
    std::string pattern = ::testing::TempDir() + "html5-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name from
    // here on.
    if (!mkdtemp(pattern.data())) return false;
    const fs::path dir(pattern);
    const fs::path tree = dir / "tree" / "workload";
    const char* roboto = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/";
    for (const char* style : {"Regular", "Italic", "Bold", "BoldItalic"}) {
      fs::create_directories(tree / "fonts");
      fs::copy_file(std::string(roboto) + "Roboto-" + style + ".ttf",
                    tree / "fonts" / (std::string("Roboto-") + style + ".ttf"));
      // The serif names hold the same sans files, so the families can be told apart by path but
      // not by glyph shape.
      fs::copy_file(std::string(roboto) + "Roboto-" + style + ".ttf",
                    tree / "fonts" / (std::string("RobotoSerif-") + style + ".ttf"));
    }
    const fs::path root = tree / "cpu" / "html5" / "t";
    write(root / "page.html", kPageText);
    write(root / "style.css", "p { color: #102030; }\n");
    write(root / "upper.CSS", "p { color: #405060; }\n");
    write(root / "app.js", kScriptText);
    write(root / "anim.gif", "GIF89a\x01\x00\x01\x00");
    base::write_png(picture(base::kImageFormatRGBA), (root / "picture.png").string());
    uint8_t* jpeg = nullptr;
    uint64_t jpeg_size = 0;
    base::JPEGCodec::compress(picture(base::kImageFormatRGB), &jpeg, &jpeg_size, 95);
    write(root / "photo.JPG", std::string(reinterpret_cast<char*>(jpeg), jpeg_size));
    // The codec hands over the buffer it allocated. It is released after the string above has
    // copied it.
    free(jpeg);
    // Incompressible script text whose deflate bound is beyond the store.
    std::string noise(8u << 20, '\0');
    // A fixed seed makes the 8 MiB of noise the same in each run.
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    write(root / "huge.js", noise);

    kvrx::pack_tree(dir / "tree", dir / "html5-test.kvrx");
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir.string()));
    base::AssetManager::instance()->load_archive("html5-test.kvrx");
    base::PathService::clear_overrides();
    // Must follow the load, since the archive itself lies in this directory.
    fs::remove_all(dir);
    return true;
  }();
  return loaded;
}

}  // namespace veltrix::html5::testing_support
