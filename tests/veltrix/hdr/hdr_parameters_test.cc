/*
 * Packs a small tree of JPEG and JSON files into an archive, loads that into the shared asset
 * manager, and checks what HDRTBBParameters reads from it or which message it throws. The files
 * are built by jpeg() and curves(), so the numbers the tests expect follow from those two helpers.
 * Malformed series are read through error_of(), which turns the exception into a string to
 * compare. The archive is loaded in SetUpTestSuite, before a test asks its own cache for a path
 * below "/params".
 */
#include "veltrix/hdr/hdr_parameters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/image/image_format.h"
#include "base/image/jpeg_codec.h"
#include "base/path_service.h"
#include "kvrx/tree_packer.h"

namespace veltrix::hdr {
namespace {

namespace fs = std::filesystem;

// A flat image comes through lossy JPEG coding almost unchanged, so a test can recognise the file
// by its level within a small tolerance.
std::string jpeg(int w, int h, unsigned char level) {
  base::Image<unsigned char> image(w, h, base::kImageFormatRGB, 1);
  std::fill(image.data(), image.data() + image.bytes(), level);
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  base::JPEGCodec::compress(image, &bytes, &size, 95);
  // The string copies the encoded bytes, zeros included because the size is passed, before the
  // buffer is freed below.
  std::string file(reinterpret_cast<char*>(bytes), size);
  std::free(bytes);
  return file;
}

// Curve i holds 1000 i + j at level j; `count` numbers each.
std::string curves(int arrays = 3, int count = 256) {
  std::string text = "[";
  for (int i = 0; i < arrays; ++i) {
    text += i ? ",[" : "[";
    for (int j = 0; j < count; ++j) {
      if (j) text += ",";
      // Curve 2 at level 255 gives 2255. As j stays below 1000, each number identifies its curve
      // and level, and integers this small are exact in a float, so they can be compared without a
      // tolerance.
      text += std::to_string(1000 * i + j);
    }
    text += "]";
  }
  return text + "]";
}

const char kTonemapping[] =
    R"({"intensity": 0.5, "contrast": 0.6, "light_adaptation": 0.8,
        "chromatic_adaptation": 0.25, "unused": 3})";

// Files below "/params" in an archive loaded once for the suite.
class HDRParametersTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One directory per process: CTest runs the suite's tests side by side.
    static const fs::path dir = fs::path(testing::TempDir()) /
                                ("veltrix-hdr-parameters-" + std::to_string(::getpid()));
    // Files left by an earlier process with the same id would otherwise be packed too.
    fs::remove_all(dir);
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    // Binary mode keeps the JPEG bytes as they are. The temporary stream closes at the end of the
    // statement, so each file is complete before the tree is packed.
    auto put = [&](const std::string& name, const std::string& bytes) {
      std::ofstream(tree / name, std::ios::binary) << bytes;
    };
    put("dark.jpeg", jpeg(8, 6, 40));
    put("mid.jpeg", jpeg(8, 6, 128));
    put("light.jpeg", jpeg(8, 6, 220));
    put("small.jpeg", jpeg(4, 6, 128));
    const std::string series = R"("images": ["/params/dark.jpeg", "/params/mid.jpeg",
                                             "/params/light.jpeg"])";
    put("good.json", "{" + series + R"(, "exposures": [0.25, 1, 4], "extra": 1,
        "camera_response_curves": )" + curves() + R"(, "tonemapping": )" + kTonemapping + "}");
    // Complete apart from having no images: a series of length zero is still readable.
    put("empty.json", R"({"images": [], "exposures": [], "camera_response_curves": )" +
                          curves() + R"(, "tonemapping": )" + kTonemapping + "}");
    put("no-images.json", "{}");
    put("no-tonemapping.json",
        R"({"images": [], "exposures": [], "camera_response_curves": )" + curves() + "}");
    put("no-contrast.json", R"({"images": [], "exposures": [], "camera_response_curves": )" +
                                curves() + R"(, "tonemapping": {"intensity": 1}})");
    put("two-curves.json", "{" + series + R"(, "exposures": [1, 2, 3],
        "camera_response_curves": )" + curves(2) + R"(, "tonemapping": )" + kTonemapping + "}");
    // One number short of the 256 levels in each curve.
    put("short-curves.json", "{" + series + R"(, "exposures": [1, 2, 3],
        "camera_response_curves": )" + curves(3, 255) + R"(, "tonemapping": )" + kTonemapping +
        "}");
    put("few-exposures.json", "{" + series + R"(, "exposures": [1, 2],
        "camera_response_curves": )" + curves() + R"(, "tonemapping": )" + kTonemapping + "}");
    // Both images are 6 pixels high, so the width alone makes them differ.
    put("mixed-sizes.json", R"({"images": ["/params/dark.jpeg", "/params/small.jpeg"],
        "exposures": [1, 2], "camera_response_curves": )" + curves() + R"(, "tonemapping": )" +
        kTonemapping + "}");
    put("missing-image.json", R"({"images": ["/params/none.jpeg"], "exposures": [1],
        "camera_response_curves": )" + curves() + R"(, "tonemapping": )" + kTonemapping + "}");
    put("not-json.json", "images: none");
    kvrx::PackOptions options;
    // The prefix turns tree/good.json into "/params/good.json".
    options.prefix = "params";
    kvrx::pack_tree(tree, dir / "hdr-parameters.kvrx", options);
    // The archive is named without a directory, so kDirExe points at its folder for this one load
    // and is restored afterwards.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir.string()));
    base::AssetManager::instance()->load_archive("hdr-parameters.kvrx");
    base::PathService::clear_overrides();
  }

  // The what() of the exception that reading `name` throws; "" if none.
  std::string error_of(const std::string& name) {
    // A file that reads without error gives "", which fails a comparison with an expected message.
    try {
      HDRTBBParameters parameters(cache_, "/params/" + name);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  base::AssetCache cache_{base::AssetManager::instance()};
};

TEST_F(HDRParametersTest, ReadsTheSeries) {
  HDRTBBParameters p(cache_, "/params/good.json");
  // The parameters keep the address of the cache, so the cache has to outlive them; as a fixture
  // member it does.
  EXPECT_EQ(p.cache, &cache_);
  ASSERT_EQ(p.images.size(), 3u);
  const int levels[] = {40, 128, 220};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.images[i].format(), base::kImageFormatRGB);
    EXPECT_EQ(p.images[i].alignment(), 256);
    EXPECT_EQ(p.images[i].width(), 8);
    // JPEG is lossy, hence the tolerance of 2 levels.
    EXPECT_NEAR(p.images[i].data()[0], levels[i], 2) << i;
  }
  ASSERT_EQ(p.log_exposures.size(), 3u);
  // The file gives times and the parameters hold natural logarithms: ln 0.25 = -1.3863, ln 1 = 0
  // and ln 4 = 1.3863.
  EXPECT_NEAR(p.log_exposures[0], -1.3863f, 1e-4f);
  EXPECT_EQ(p.log_exposures[1], 0.0f);
  EXPECT_NEAR(p.log_exposures[2], 1.3863f, 1e-4f);
  // The file has one array per channel, while the table interleaves the channels by level: index 3
  // * 200 + 1 = 601 holds 1200, curve 1 at level 200.
  for (int i = 0; i < 3; ++i)
    for (int j : {0, 1, 200, 255}) EXPECT_EQ(p.response_curves[3 * j + i], 1000 * i + j);
  // The file gives no weights; each level's weight is the level itself.
  for (int z = 0; z < 256; ++z) EXPECT_EQ(p.weights[z], z);
  EXPECT_EQ(p.intensity, 0.5f);
  EXPECT_EQ(p.contrast, 0.6f);
  EXPECT_EQ(p.light_adaptation, 0.8f);
  EXPECT_EQ(p.chromatic_adaptation, 0.25f);

  HDRTBBParameters empty(cache_, "/params/empty.json");
  EXPECT_TRUE(empty.images.empty());
  EXPECT_TRUE(empty.log_exposures.empty());
}

TEST_F(HDRParametersTest, Failures) {
  EXPECT_EQ(error_of("no-images.json"), "JSON value is not an array or an object");
  EXPECT_EQ(error_of("no-tonemapping.json"), "JSON JSON value is not an object");
  EXPECT_EQ(error_of("no-contrast.json"), "JSON value is not a number");
  // Only the start is compared, since the rest is the parser's own wording.
  EXPECT_EQ(error_of("not-json.json").rfind("json_loads() error: ", 0), 0u);
  EXPECT_NE(error_of("missing-image.json").find("Unable to find asset"), std::string::npos);
  EXPECT_NE(error_of("absent.json").find("Unable to find asset"), std::string::npos);
}

// Shapes the merge and the alignment cannot read within bounds.
TEST_F(HDRParametersTest, RejectsSeriesOfTheWrongShape) {
  EXPECT_EQ(error_of("two-curves.json"),
            "HDR parameters need 3 camera response curves of 256 numbers");
  EXPECT_EQ(error_of("short-curves.json"),
            "HDR parameters need 3 camera response curves of 256 numbers");
  EXPECT_EQ(error_of("few-exposures.json"), "HDR parameters give 2 exposure times for 3 images");
  // Exposures are numbered from 0, so exposure 1 is the second image.
  EXPECT_EQ(error_of("mixed-sizes.json"), "HDR exposure 1 is 4 x 6 pixels, the first is 8 x 6");
}

}  // namespace
}  // namespace veltrix::hdr
