// Workload 503 on PoCL: its level values and GEMM choices, the dense cube
// against the DAISY kit's on the generator's small pair (the second one of
// a width that is not a multiple of 4), the pyramid keypoint kernels stage
// by stage against the processor feature pipeline, list capacities under a
// corner-dense image, transpose, GEMM and knn_match on synthetic
// descriptors against a brute-force search, and whole runs validated by
// the processor pipeline's match count.
#include "veltrix/workload/gpu/orb_gpu_workload.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "base/asset_manager.h"
#include "base/asset_test_support.h"
#include "base/image/bilinear.h"
#include "base/path_service.h"
#include "gpu_workload_fixture.h"
#include "kits/daisy/daisy.h"
#include "kvrx/tree_packer.h"
#include "thorium/kernel_manager.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/fast_corners.h"
#include "veltrix/sfm/feature_mapping.h"
#include "veltrix/workload/workload_factories.h"

namespace veltrix {
namespace {

namespace fs = std::filesystem;

// Section number under which the catalogue test looks up the factory; the same number is then
// handed to the factory it gets back.
constexpr int kGPUSection = 10;

// Asset names of the pair. make also uses them as paths inside the packed tree, so the archive
// entries carry exactly the names that the workload asks for.
constexpr char kPhoto0[] = "workload/gpu/feature-matching/orb-image0.jpeg";
constexpr char kPhoto1[] = "workload/gpu/feature-matching/orb-image1.jpeg";

TEST(ORBLevelValues, CatalogueQuotasAndSizes) {
  const std::vector<float> scales = orb_level_scales(8, 1.2f);
  ASSERT_EQ(scales.size(), 8u);
  EXPECT_EQ(scales[0], 1.0f);
  // Compared without tolerance, so the scale has to come from one power in single precision.
  // Dividing by 1.2f three times over could differ in the last bit.
  EXPECT_EQ(scales[3], 1.0f / powf(1.2f, 3.0f));
  const std::vector<int32_t> features = orb_level_features(scales, 4000, 1.2f);
  // The values agree with one rounded-down first quota multiplied by each level's scale and
  // rounded down again: 868 / 1.2 = 723.3 gives 723, and 868 / 1.44 = 602.8 gives 602. The
  // roundings cost 7 of the 4000 features, hence the total of 3993 below.
  EXPECT_EQ(features, (std::vector<int32_t>{868, 723, 602, 502, 418, 348, 290, 242}));
  int32_t total = 0;
  for (int32_t f : features) total += f;
  EXPECT_EQ(total, 3993);
  // Sizes go to the nearest integer, unlike the quotas, which are cut. Level 6 shows the
  // difference: 3024 / 1.2^6 = 1012.7 becomes 1013, while 4032 / 1.2^6 = 1350.3 stays 1350.
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {3024, 4032}, {2520, 3360}, {2100, 2800}, {1750, 2333},
      {1458, 1944}, {1215, 1620}, {1013, 1350}, {844, 1125}};
  EXPECT_EQ(orb_level_sizes(3024, 4032, scales), expected);
}

// The quotas bound what each level may append to lists that hold the feature count, so their sum
// may fall short of that count but must not pass it. Small counts with many levels, such as 1
// feature over 12 levels, put the most strain on the rounding.
TEST(ORBLevelValues, QuotasNeverExceedTheFeatureCount) {
  for (int levels : {1, 2, 5, 7, 8, 12}) {
    for (int features : {1, 10, 500, 4000}) {
      const std::vector<int32_t> quotas =
          orb_level_features(orb_level_scales(levels, 1.2f), features, 1.2f);
      int64_t total = 0;
      for (int32_t q : quotas) total += q;
      EXPECT_LE(total, features) << levels << " levels, " << features << " features";
    }
  }
}

// The block kernel is expected only where both sizes are multiples of 32. 4000 is 125 * 32 and
// qualifies, 4016 leaves 16, and 200 leaves 8, so each of the last two rules it out alone.
TEST(ORBMatching, GemmNameAndShape) {
  EXPECT_EQ(gemm_kernel_name(4096, 256), "gemm_block_size");
  EXPECT_EQ(gemm_kernel_name(4000, 200), "gemm_non_block_size");
  EXPECT_EQ(gemm_kernel_name(4096, 200), "gemm_non_block_size");
  EXPECT_EQ(gemm_kernel_name(4000, 256), "gemm_block_size");
  EXPECT_EQ(gemm_kernel_name(4016, 256), "gemm_non_block_size");
  // The tile's bytes are a square of floats: 32 * 32 * 4 = 4096 here and 16 * 16 * 4 = 1024 for
  // the narrow shape. The switch lies at 128, which is also the number of work items in the wide
  // local size, 32 * 4; 127 therefore falls back to the narrow one.
  const GemmShape wide = gemm_shape(4096);
  EXPECT_EQ(wide.tile, 32);
  EXPECT_EQ(wide.local_size, (thorium::Size3{32, 4, 1}));
  EXPECT_EQ(wide.tile_bytes, 4096u);
  const GemmShape narrow = gemm_shape(127);
  EXPECT_EQ(narrow.tile, 16);
  EXPECT_EQ(narrow.local_size, (thorium::Size3{16, 2, 1}));
  EXPECT_EQ(narrow.tile_bytes, 1024u);
  EXPECT_EQ(gemm_shape(128).tile, 32);
}

// The tolerance is taken from the processor's count and includes its ends: for 1000, both 900 and
// 1100 agree, while 899 and 1101 do not. A processor count of 0 leaves no tolerance, so only 0
// agrees with it.
TEST(ORBMatching, TenPercentRule) {
  struct Case {
    size_t gpu, cpu;
    bool agree;
  };
  for (const Case& c : {Case{1030, 1000, true}, Case{1100, 1000, true}, Case{1101, 1000, false},
                        Case{900, 1000, true}, Case{899, 1000, false}, Case{0, 0, true},
                        Case{1, 0, false}, Case{0, 5, false}})
    EXPECT_EQ(match_counts_agree(c.gpu, c.cpu), c.agree) << c.gpu << " vs " << c.cpu;
}

class ORBGPUWorkloadTest : public test::GPUWorkloadTest {
 protected:
  // The asset manager and the path service outlive a test, so the fixture archive and the path
  // override have to go before the next one starts. The destructor's body runs before dir_ is
  // destroyed, so this happens while the scratch directory object still exists.
  ~ORBGPUWorkloadTest() override { reset_archives(); }

  // The override is cleared before the two standard archives are loaded. They are given by bare
  // name, and a scratch directory left from an earlier make would otherwise still stand in for the
  // executable's directory.
  static void reset_archives() {
    base::AssetManager::instance()->clear();
    base::PathService::clear_overrides();
    base::AssetManager::instance()->load_archive("veltrix.kvrx");
    base::AssetManager::instance()->load_archive("veltrix-workload.kvrx");
  }

  // The workload on the generator's test pair (378 x 504 and 375 x 504).
  std::unique_ptr<ORBGPUWorkload> make(const WorkloadOptions* o, int num_features,
                                       int num_levels = 8) {
    // Starting from the standard archives keeps a second call within one test from adding to the
    // first call's fixture archive and override. SmallPairRunsValidly calls make twice this way.
    reset_archives();
    const fs::path tree = dir_.path() / "fixture";
    for (const char* photo : {kPhoto0, kPhoto1}) {
      const fs::path target = tree / photo;
      fs::create_directories(target.parent_path());
      // The fixture directory is flat, so only the file name is used on the source side, while the
      // target keeps the whole asset path. Overwriting is needed for a second call in the same
      // test, since copy_file would otherwise fail on the file that is already there.
      fs::copy_file(fs::path(FEATURE_MATCHING_FIXTURE_DIR) / target.filename(), target,
                    fs::copy_options::overwrite_existing);
    }
    kvrx::pack_tree(tree, dir_.path() / "fixture.kvrx");
    // The redirect comes after the standard archives are loaded and just before the fixture is, so
    // that only the bare name fixture.kvrx is looked up in the scratch directory.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(dir_.path().string()));
    base::AssetManager::instance()->load_archive("fixture.kvrx");
    return std::make_unique<ORBGPUWorkload>(o, kPhoto0, kPhoto1, num_features, num_levels);
  }

  // Writes to the device only and leaves the host vector as it was. The device buffer must already
  // exist: MatchingEqualsBruteForce calls this right after make, with no reset or upload between.
  // The values must fit the buffer.
  static void write_floats(thorium::Buffer<float>* buffer, const std::vector<float>& values) {
    buffer->device_buffer()->write(values.data(), values.size() * sizeof(float));
  }
  // Sets a counter on the device as if the keypoint kernels had left it there, which lets the
  // matching kernels be run alone with a chosen number of descriptors.
  static void write_count(thorium::Buffer<int>* buffer, int count) {
    buffer->device_buffer()->write(&count, sizeof(count));
  }

  // One directory per test object. It holds the fixture tree, the packed archive and, in the
  // validation test, the files that validate writes.
  base::testing_support::ScratchDir dir_;
};

TEST_F(ORBGPUWorkloadTest, ConstructionSizesBuffersAndKernels) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  std::unique_ptr<ORBGPUWorkload> w = make(&o, 300);
  EXPECT_EQ(w->id(), 503);
  EXPECT_EQ(w->unit(), 9);
  // The work is the pixel count of both photographs, 190512 + 189000 = 379512. It does not count
  // the smaller pyramid levels.
  EXPECT_EQ(w->work(), uint64_t{378 * 504 + 375 * 504});
  EXPECT_EQ(w->level_parity(), 0);
  // 25 grid points with 8 bins each make 200 values. The 25 points are the centre and three rings
  // of eight.
  EXPECT_EQ(w->descriptor_size(), 200);
  EXPECT_EQ(w->grid_point_count(), 25);
  EXPECT_EQ(w->orientation_shift(), 0.0f);
  // This is 0.65 squared. The matching compares squared distances, so the ratio has to be squared
  // as well.
  EXPECT_FLOAT_EQ(w->match_ratio(), 0.4225f);
  // Photograph 1's decoded rows are 4-byte multiples, not the buffer's 256.
  EXPECT_EQ(w->input_image(1)->width(), 375);
  EXPECT_EQ(w->input_image(1)->stride(), 376);
  // 375 / 1.2 = 312.5 comes out as 313, so the half goes up; 504 / 1.2 is exactly 420.
  EXPECT_EQ(w->level_sizes(1)[1], (std::pair<int32_t, int32_t>{313, 420}));

  // The work buffers serve both photographs in turn and are sized for the larger one, 378 by 504.
  // The second photograph uses only part of them.
  const size_t pixels = 378 * 504;
  // One candidate for each 2 by 2 block of pixels, 47628 in all. The sorted list is rounded up to
  // the next power of two, which is 65536 because 32768 is too small.
  const size_t candidates = 189 * 252;
  EXPECT_EQ(w->fast_scores()->size(), pixels);
  EXPECT_EQ(w->corner_coords()->size(), 2 * pixels);
  EXPECT_EQ(w->candidates()->size(), candidates);
  EXPECT_EQ(w->sorted_candidates()->size(), 65536u);
  // The 64 extra columns and rows are the margin on both sides of the level, 32 pixels each.
  EXPECT_EQ(w->pyramid_image(0)->width(), 378 + 64);
  EXPECT_EQ(w->pyramid_image(0)->height(), 504 + 64);
  // One product for each pair of a query and a train descriptor at full capacity, whatever number
  // is found in a run.
  EXPECT_EQ(w->distances()->size(), 300u * 300u);
  EXPECT_EQ(w->matches()->size(), 300u);
  EXPECT_EQ(w->keypoints(1)->size(), 300u);
  // Eight orientation layers for each of three smoothing steps, at the size of the larger
  // photograph.
  EXPECT_EQ(w->cube()->size(), 8 * pixels * 3);
  EXPECT_EQ(w->descriptors(0)->size(), 300u * 200u);
  // With eight levels the running total starts and ends in counter 0, so the host both clears it
  // and reads it back. Counter 1 only carries the total between levels and stays on the device.
  EXPECT_EQ(w->descriptor_count(0, 0)->access(), thorium::kInputOutput);
  EXPECT_EQ(w->descriptor_count(0, 1)->access(), thorium::kDevice);

  // DAISY constants and filters.
  const std::vector<float>& grid = w->grid_points()->host();
  // Each point is stored as y, then x. Point 0 is the centre and the others have index 1 + 8 *
  // (ring - 1) + angle, so ring 3 at angle 4 is 1 + 16 + 4 = 21. The rings lie 15 / 3 = 5 pixels
  // apart.
  ASSERT_EQ(grid.size(), 50u);
  EXPECT_FLOAT_EQ(grid[2 * 1 + 1], 5.0f);    // ring 1, angle 0: x
  EXPECT_FLOAT_EQ(grid[2 * 11 + 0], 10.0f);  // ring 2, angle 2: y
  EXPECT_FLOAT_EQ(grid[2 * 21 + 1], -15.0f);  // ring 3, angle 4: x
  EXPECT_EQ(w->selected_cubes()->host(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(w->presmooth_filter()->host().size(), 5u);
  const std::vector<thorium::Buffer<float>*> filters = {w->initial_filter(), w->cube_filter(0),
                                                        w->cube_filter(1), w->cube_filter(2)};
  // Odd lengths, so that each filter has a middle tap and does not shift the image by half a
  // pixel.
  const std::vector<size_t> taps = {7, 13, 21, 27};
  for (size_t f = 0; f < filters.size(); ++f) {
    const std::vector<float>& h = filters[f]->host();
    EXPECT_EQ(h.size(), taps[f]);
    // Summed in double, so that the rounding of the sum itself does not use up the tolerance of
    // 1e-6.
    double sum = 0.0;
    for (float t : h) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-6) << "filter " << f;
    // Mirrored taps must be equal to the bit, not just close.
    for (size_t k = 0; k < h.size(); ++k) EXPECT_EQ(h[k], h[h.size() - 1 - k]);
  }

  // 100 dense kernels per photograph, in their recording order.
  for (int i = 0; i < 2; ++i) {
    // Only a few fixed places in the sequence are checked. An added or lost kernel still shows, in
    // the count of 100 or in a shifted name.
    const ORBGPUWorkload::DescriptorKernels& set = w->descriptor_kernels(i);
    ASSERT_EQ(set.size(), 100u);
    EXPECT_EQ(set[0]->name(), "normalize_image");
    EXPECT_EQ(set[3]->name(), "gradient");
    EXPECT_EQ(set[4]->name(), "layered_gradient");
    EXPECT_EQ(set[9]->name(), "copy_data_to_cube");
    EXPECT_EQ(set[99]->name(), "copy_data_to_cube");
  }
  const std::vector<std::string> names = w->kernel_manager()->kernel_names("ORBGPUWorkload");
  // Needed before the indexing below: with fewer than three names, the unsigned size() - 3 would
  // wrap around to a huge index.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 3], "transpose");
  EXPECT_EQ(names[names.size() - 2], "gemm_non_block_size");
  EXPECT_EQ(names.back(), "knn_match");
  EXPECT_EQ(w->gemm_kernel()->local_size(), (thorium::Size3{32, 4, 1}));
  // 38 is 300 / 8 rounded up. The same factor of 8 lies between the tile of 32 and the local size
  // of 4, so one work item in the second dimension covers eight places of the product.
  EXPECT_EQ(w->gemm_kernel()->global_size(), (thorium::Size3{300, 38, 1}));

  // Filter sizes: the automatic rule, and the CHECK on an even size.
  thorium::Buffer<float>* automatic = nullptr;
  // A requested size of 0 leaves the choice to the function, which takes 3 taps for 0.5f. An even
  // size has no middle tap and must throw rather than be rounded.
  w->create_gaussian_filter(&automatic, 0, 0.5f, 0.0f);
  EXPECT_EQ(automatic->host().size(), 3u);
  thorium::Buffer<float>* even = nullptr;
  EXPECT_THROW(w->create_gaussian_filter(&even, 4, 1.0f, 0.0f), CheckException);
}

// Each level reads the running total from one counter and writes it to the other. After seven
// levels the total is therefore in counter 1, and code that reads counter 0 regardless would see
// only the starting zero.
TEST_F(ORBGPUWorkloadTest, OddLevelCountEndsInTheSecondCounter) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  std::unique_ptr<ORBGPUWorkload> w = make(&o, 64, 7);
  EXPECT_EQ(w->level_parity(), 1);
  EXPECT_EQ(w->level_features().size(), 7u);
  for (int i = 0; i < 2; ++i) {
    // Counter 0 is now only the zero that the first level starts from, and counter 1 is only read
    // back. Neither needs both directions, as counter 0 does with eight levels.
    EXPECT_EQ(w->descriptor_count(i, 0)->access(), thorium::kInput);
    EXPECT_EQ(w->descriptor_count(i, 1)->access(), thorium::kOutput);
    EXPECT_EQ(w->final_descriptor_count(i), w->descriptor_count(i, 1));
  }
  w->reset();
  w->upload();
  // The descriptors themselves are not set. With no train descriptor there is nothing to compare,
  // so the three queries must be rejected whatever the buffers hold.
  write_count(w->final_descriptor_count(1), 0);
  write_count(w->final_descriptor_count(0), 3);
  for (thorium::Kernel* kernel : {w->transpose_kernel(), w->gemm_kernel(), w->knn_kernel()})
    w->kernel_manager()->dispatch(kernel, "matching", false);
  w->download();
  // knn_match read the second counters: three queries, no train descriptor.
  EXPECT_EQ(w->final_descriptor_count(0)->host(), std::vector<int>{3});
  for (int q = 0; q < 3; ++q) EXPECT_EQ(w->matches()->host()[q].train_index, -1);
}

TEST_F(ORBGPUWorkloadTest, CubePlanesEqualTheDaisyKit) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  std::unique_ptr<ORBGPUWorkload> w = make(&o, 64);
  w->reset();
  w->upload();
  for (int i = 0; i < 2; ++i) {
    // The cube buffer is shared by the two photographs, so it is read and compared before the next
    // turn of the loop overwrites it.
    for (thorium::Kernel* kernel : w->descriptor_kernels(i))
      w->kernel_manager()->dispatch(kernel, "cube", false);
    w->cube()->read();
    const base::Image<unsigned char>& photo = w->input_image(i)->host();
    const int width = photo.width(), height = photo.height();
    // The kit takes tightly packed floats in 0 to 1. The copy therefore drops the row padding, one
    // byte per row for the second photograph (375 in a stride of 376), and divides by 255.
    std::vector<float> samples(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        samples[static_cast<size_t>(y) * width + x] =
            photo.data()[static_cast<size_t>(y) * photo.stride() + x] * (1.0f / 255.0f);
    daisy::Daisy kit;
    // The kit takes the height before the width, the reverse of the order in the image class.
    kit.set_image(samples.data(), height, width);
    // Radius 15, three rings, eight angles and eight bins, the same values that give the workload
    // its 25 points and 200 values.
    kit.set_parameters(15.0, 3, 8, 8);
    kit.initialize_single_descriptor_mode();
    const std::span<const float> expected = kit.cube();
    const std::vector<float>& cube = w->cube()->host();
    // The buffer is sized for the larger photograph, so the kit's cube only has to fit in it and
    // what lies behind it is not compared.
    ASSERT_LE(expected.size(), cube.size());
    size_t worst = 0;
    float worst_error = 0.0f;
    float largest = 0.0f;
    for (size_t k = 0; k < expected.size(); ++k) {
      // The same index is used on both sides, so the planes must be packed at the photograph's own
      // width. A cube with rows padded to 376 would be off by one element from the second row of
      // the 375-wide photograph on.
      const float error = std::fabs(cube[k] - expected[k]);
      // Two cubes of zeros would pass the error bound, so the largest expected value is tracked to
      // show that the comparison had content.
      largest = std::max(largest, expected[k]);
      if (error > worst_error) {
        worst_error = error;
        worst = k;
      }
    }
    EXPECT_LT(worst_error, 1e-4f) << "photograph " << i << " element " << worst;
    EXPECT_GT(largest, 1e-3f) << "a flat cube shows nothing";
  }
}

// The level's pixels inside the pyramid image's margin, as an image of
// their own, and the whole bordered image.
struct LevelPictures {
  base::Image<unsigned char> image;
  base::Image<unsigned char> bordered;
};

// Reads the device image and cuts the level out from its top left corner. The image may be larger
// than the level with its margin, as it is for the second photograph at level 0 (442 columns
// allocated, 375 + 64 = 439 used).
LevelPictures level_pictures(thorium::ImageBuffer<unsigned char>* pyramid, int width, int height,
                             int border) {
  pyramid->read();
  const base::Image<unsigned char>& all = pyramid->host();
  LevelPictures out;
  out.image = base::Image<unsigned char>(width, height, base::kImageFormatGrayscale, 4);
  out.bordered = base::Image<unsigned char>(width + 2 * border, height + 2 * border,
                                            base::kImageFormatGrayscale, 4);
  // Copied row by row because the three images can have different strides. Rows border to height +
  // border - 1 go to both pictures, shifted up by the border in the one without a margin.
  for (int y = 0; y < height + 2 * border; ++y) {
    const unsigned char* row = all.data() + static_cast<size_t>(y) * all.stride();
    std::copy(row, row + width + 2 * border,
              out.bordered.data() + static_cast<size_t>(y) * out.bordered.stride());
    if (y >= border && y < height + border)
      std::copy(row + border, row + border + width,
                out.image.data() + static_cast<size_t>(y - border) * out.image.stride());
  }
  return out;
}

// Walks the extent of the first image only, so the second must be at least as large. Each is read
// with its own stride, and the padding bytes are not compared.
int largest_difference(const base::Image<unsigned char>& a, const base::Image<unsigned char>& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      worst = std::max(worst, std::abs(int(a.data()[static_cast<size_t>(y) * a.stride() + x]) -
                                       int(b.data()[static_cast<size_t>(y) * b.stride() + x])));
  return worst;
}

// Level positions as one integer each.
int64_t position_key(int x, int y) { return (int64_t{y} << 32) | static_cast<uint32_t>(x); }

// Share of `expected` found in `found`.
double overlap(const std::vector<int64_t>& expected, std::vector<int64_t> found) {
  // Avoids dividing zero by zero: nothing expected counts as full agreement only if nothing was
  // found either.
  if (expected.empty()) return found.empty() ? 1.0 : 0.0;
  // Sorts a copy, since the parameter is taken by value. The caller needs this:
  // LevelKernelsFollowTheProcessorPipeline later takes the first entries of the same list as the
  // strongest ones, which a sort by position would destroy. Surplus entries in found do not lower
  // the share, so the counts are compared separately.
  std::sort(found.begin(), found.end());
  size_t hits = 0;
  for (int64_t key : expected) hits += std::binary_search(found.begin(), found.end(), key);
  return static_cast<double>(hits) / static_cast<double>(expected.size());
}

// Each level's kernels checked against the processor pipeline's step on the
// same input: the pyramid level (within 1) and its mirrored margin, the FAST
// corners after suppression, the kept keypoints (the processor's top share
// of the level), their descriptors from the cube, and the running count.
TEST_F(ORBGPUWorkloadTest, LevelKernelsFollowTheProcessorPipeline) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  const int features = 1500;
  std::unique_ptr<ORBGPUWorkload> w = make(&o, features);
  w->reset();
  w->upload();
  const int border = w->border();
  // The processor's share for the first level, from which its own keypoint choice on each level is
  // made. The comparison with the GPU's quotas further down rests on both using the same feature
  // count and level count.
  const int share = sfm::base_share(features, 8);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "photograph " << i);
    const base::Image<unsigned char>& photo = w->input_image(i)->host();
    const std::vector<sfm::PyramidLevel> pyramid =
        sfm::build_pyramid(photo, 8, border, sfm::kPyramidScale);
    ASSERT_EQ(pyramid.size(), 8u);
    // The cube of this photograph has to be in place before any of its levels run, because
    // calculate_descriptors reads it and both photographs use the same buffer.
    for (thorium::Kernel* kernel : w->descriptor_kernels(i))
      w->kernel_manager()->dispatch(kernel, "levels", false);
    const std::vector<ORBGPUWorkload::LevelKernels>& levels = w->level_kernels(i);
    ASSERT_EQ(levels.size(), 8u);
    int expected_total = 0;
    // The levels must run in order: each is resized from the one before, and each adds to the
    // running count that the previous one wrote.
    for (int j = 0; j < 8; ++j) {
      SCOPED_TRACE(testing::Message() << "level " << j);
      const auto [lw, lh] = w->level_sizes(i)[j];
      ASSERT_EQ(lw, pyramid[j].image.width());
      ASSERT_EQ(lh, pyramid[j].image.height());
      EXPECT_EQ(levels[j][0]->name(), "scale_pyramid");
      EXPECT_EQ(levels[j][5]->name(), "calculate_descriptors");
      for (thorium::Kernel* kernel : levels[j])
        w->kernel_manager()->dispatch(kernel, "levels", false);
      const LevelPictures level = level_pictures(w->level_image(j), lw, lh, border);
      // Level 0 is the photograph; further levels resize the GPU's previous
      // level (the processor's resize rounds in its own way), and stay
      // within 1 of the processor pyramid.
      if (j == 0) {
        EXPECT_EQ(largest_difference(level.image, photo), 0);
      } else {
        const LevelPictures previous =
            level_pictures(w->level_image(j - 1), w->level_sizes(i)[j - 1].first,
                           w->level_sizes(i)[j - 1].second, border);
        // Given the same previous level, one resize may differ by 1 from rounding. The comparison
        // with the whole processor pyramid below allows 2, because there the two sides have
        // resized different previous levels and the roundings add up.
        EXPECT_LE(largest_difference(level.image, base::bilinear(previous.image, lw, lh)), 1);
      }
      EXPECT_LE(largest_difference(level.image, pyramid[j].image), j == 0 ? 0 : 2);
      // The margin is checked against the border of the GPU's own level, so no resize rounding
      // enters and the match must be exact.
      EXPECT_EQ(largest_difference(level.bordered, sfm::make_border(level.image, border)), 0);

      // FAST with suppression on the same level image.
      std::vector<int64_t> corners;
      for (const sfm::KeyPoint& k : sfm::fast_corners(level.image, 20, true)) {
        // Keeps corners at least the border away from the top and left, and up to lw - border and
        // lh - border with the limit included. These limits have to match the kernel's, as the two
        // counts are compared for equality.
        if (k.x >= border && k.x <= lw - border && k.y >= border && k.y <= lh - border)
          corners.push_back(position_key(int(k.x), int(k.y)));
      }
      w->keypoint_count(i, j)->read();
      const int found = w->keypoint_count(i, j)->host()[0];
      // The sorted list is shared by the levels and overwritten by the next one, so it is read
      // inside the loop. The keypoint counter has one buffer per level.
      w->sorted_candidates()->read();
      const std::vector<ORBKeypoint>& sorted = w->sorted_candidates()->host();
      // Checked before the count is used as a loop limit. The sorted list is never shorter than
      // the candidate list, so a count that passes here also stays inside sorted.
      ASSERT_LE(found, static_cast<int>(w->candidates()->size()));
      std::vector<int64_t> gpu_corners;
      for (int k = 0; k < found; ++k) gpu_corners.push_back(position_key(sorted[k].x, sorted[k].y));
      // The number of corners has to be equal, while 1 % of the positions may differ.
      EXPECT_EQ(found, static_cast<int>(corners.size()));
      EXPECT_GE(overlap(corners, gpu_corners), 0.99);
      // Equal neighbours are allowed. The order matters because the kept keypoints are simply the
      // first entries of this list.
      for (int k = 1; k < found; ++k)
        ASSERT_GE(sorted[k - 1].response, sorted[k].response) << "sorted entry " << k;

      // The kept keypoints: the processor's choice on the same level.
      sfm::PyramidLevel same{level.bordered, level.image, pyramid[j].scale};
      std::vector<int64_t> kept_cpu;
      // The processor returns photograph positions. Multiplying by the level's scale brings them
      // back to level pixels, and rounding removes the small float error of that round trip before
      // the positions become integer keys.
      for (const sfm::KeyPoint& k : sfm::detail::level_keypoints(same, j, share))
        kept_cpu.push_back(position_key(int(std::lround(k.x * pyramid[j].scale)),
                                        int(std::lround(k.y * pyramid[j].scale))));
      // A level gives its quota, or everything it has if it found less. Unused places are not
      // passed on to other levels, so the expected total is the plain sum of these values.
      const int kept = std::min(found, w->level_features()[j]);
      expected_total += kept;
      EXPECT_EQ(kept, static_cast<int>(kept_cpu.size()));
      // Takes the strongest entries from the front of the list, which is still in response order.
      std::vector<int64_t> kept_gpu(gpu_corners.begin(), gpu_corners.begin() + kept);
      EXPECT_GE(overlap(kept_cpu, kept_gpu), 0.95);
    }
    // Eight levels: the total ends in the first counter.
    w->descriptor_count(i, 0)->read();
    EXPECT_EQ(w->descriptor_count(i, 0)->host()[0], expected_total);
    // Stops the test before the descriptor comparison if there would be too little to compare.
    ASSERT_GT(expected_total, 100);

    // Every described keypoint's descriptor is the DAISY kit's at its
    // photograph position.
    w->keypoints(i)->read();
    w->descriptors(i)->read();
    std::vector<sfm::KeyPoint> at;
    // The buffer holds the keypoints of the eight levels one after another. image_x and image_y
    // are positions in the photograph, not in the level, which is where the processor's
    // descriptors are computed too.
    for (int k = 0; k < expected_total; ++k) {
      const ORBKeypoint& r = w->keypoints(i)->host()[k];
      at.push_back({r.image_x, r.image_y, r.response, 0});
    }
    std::vector<std::vector<float>> expected;
    sfm::compute_daisy_descriptors(photo, at, expected, sfm::DaisyParams{});
    float worst = 0.0f;
    for (int k = 0; k < expected_total; ++k)
      for (int d = 0; d < 200; ++d)
        worst = std::max(worst, std::fabs(w->descriptors(i)->host()[k * 200 + d] - expected[k][d]));
    EXPECT_LT(worst, 2e-3f);
  }
}

// Buffers of the keypoint kernels with guard elements after their
// capacities, on a level whose pattern makes half of its pixels corners
// (with a border of 4, corners are listed nearly up to the edges), once from zero counters and once from counters left just
// below the capacities (as repeated tuning runs would leave them).
TEST_F(ORBGPUWorkloadTest, CornerDenseLevelNeverWritesPastTheLists) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  std::unique_ptr<ORBGPUWorkload> w = make(&o, 64);
  // The stress kernels borrow the grid points and the selected cubes from the workload. The upload
  // puts these on the device; the other buffers here are the test's own.
  w->reset();
  w->upload();
  // With these sizes the pitch is 109, pixels is 9090, peaks is 51 * 45 = 2295 and the sorted list
  // has 4096 places. The odd width makes the rounding up in peaks count: 101 / 2 rounded down
  // would lose a column of blocks.
  const int width = 101, height = 90, border = 4;
  const int pitch = width + 2 * border;
  const int pixels = width * height;
  const int peaks = ((width + 1) / 2) * ((height + 1) / 2);
  int sorted_size = 1;
  while (sorted_size < peaks) sorted_size *= 2;
  // The lists hold 50 rows, of which count_in marks 10 as taken by earlier levels. A full quota of
  // 40 then ends exactly on the last row, and one more record would land in the guard elements.
  const int quota = 40, rows = 50, guard = 64;
  constexpr int kCanary = -123456;
  const ORBKeypoint canary_keypoint{kCanary, kCanary, -1.0f, -1.0f, -1.0f};
  thorium::KernelManager* kernels = w->kernel_manager();

  // Each flag starts one append counter a few places below its capacity: corners at 9087 of 9090,
  // keypoints at 2293 of 2295. The kernels then find many more entries than there are places left.
  struct Case {
    const char* name;
    bool full_corners, full_keypoints;
  };
  for (const Case& c : {Case{"zero counters", false, false},
                        Case{"corner count near capacity", true, false},
                        Case{"keypoint count near capacity", false, true}}) {
    SCOPED_TRACE(c.name);
    // Two columns by seven rows, repeated (at most 252, room for the noise).
    static constexpr unsigned char kTile[7][2] = {{126, 0},  {63, 189}, {63, 189}, {252, 189},
                                                  {63, 189}, {63, 0},   {252, 0}};
    thorium::Buffer<unsigned char> image(thorium::kInput, 2, 0);
    image.host().resize(static_cast<size_t>(pitch) * (height + 2 * border));
    // A little seeded noise breaks the pattern's ties, so that suppression
    // keeps peaks.
    std::mt19937 rng(71);
    for (int y = 0; y < height + 2 * border; ++y)
      for (int x = 0; x < pitch; ++x)
        image.host()[static_cast<size_t>(y) * pitch + x] =
            static_cast<unsigned char>(kTile[y % 7][x % 2] + rng() % 4);
    // Sizes are in elements, not bytes. The first size elements get a harmless value that a kernel
    // may read, and the 64 behind them get the canary.
    const auto guarded = [&](auto& buffer, size_t size, auto fill, auto canary) {
      buffer.host().assign(size + guard, canary);
      std::fill(buffer.host().begin(), buffer.host().begin() + size, fill);
    };
    thorium::Buffer<float> scores(thorium::kInputOutput, 1, 0);
    guarded(scores, pixels, 0.0f, -123.0f);
    thorium::Buffer<int> corners(thorium::kInputOutput, 1, 0);
    // Filled with 40 because a counter near capacity makes nonmax_suppression read thousands of
    // entries that fast_corners did not write in this run. The position (40, 40) lies inside the
    // level, so those reads stay in the score image. The candidates below are filled for the same
    // reason.
    guarded(corners, 2 * pixels, 40, kCanary);
    thorium::Buffer<ORBKeypoint> candidates(thorium::kInputOutput, 1, 0);
    guarded(candidates, peaks, ORBKeypoint{40, 40, 1.0f, 40.0f, 40.0f}, canary_keypoint);
    thorium::Buffer<ORBKeypoint> sorted(thorium::kInputOutput, 1, 0);
    guarded(sorted, sorted_size, ORBKeypoint{}, canary_keypoint);
    thorium::Buffer<float> descriptors(thorium::kInputOutput, 1, 0);
    guarded(descriptors, rows * 200, 0.0f, -123.0f);
    thorium::Buffer<ORBKeypoint> keypoints(thorium::kInputOutput, 1, 0);
    guarded(keypoints, rows, ORBKeypoint{}, canary_keypoint);
    thorium::Buffer<float> cube(thorium::kInput, 2, 0);
    // 24 planes of a constant. Only the number and place of the descriptors matter in this test,
    // not their values.
    cube.host().assign(static_cast<size_t>(pixels) * 24, 0.5f);
    thorium::Buffer<int> corner_count(thorium::kInputOutput, 1, 0);
    corner_count.host() = {c.full_corners ? pixels - 3 : 0};
    thorium::Buffer<int> keypoint_count(thorium::kInputOutput, 1, 0);
    keypoint_count.host() = {c.full_keypoints ? peaks - 2 : 0};
    thorium::Buffer<int> count_in(thorium::kInputOutput, 1, 0);
    // Stands for the total that earlier levels would have left, 50 - 40 = 10.
    count_in.host() = {rows - quota};
    thorium::Buffer<int> count_out(thorium::kInputOutput, 1, 0);
    count_out.host() = {0};
    std::vector<thorium::AbstractBuffer*> all = {&image,       &scores,         &corners,
                                                 &candidates,  &sorted,         &descriptors,
                                                 &keypoints,   &cube,           &corner_count,
                                                 &keypoint_count, &count_in,    &count_out};
    for (thorium::AbstractBuffer* buffer : all) {
      buffer->allocate_device(w->device());
      buffer->write();
    }
    // The kernel manager is kept over the three cases, so each records its kernels under a queue
    // name of its own.
    const std::string queue = std::string("stress ") + c.name;
    thorium::Kernel* fast = kernels->add_kernel("orb", "fast_corners", queue, &image, width,
                                                height, pitch, border, 20, &scores, &corners,
                                                &corner_count);
    fast->set_global_size({size_t(width), size_t(height), 1});
    thorium::Kernel* nonmax = kernels->add_kernel("orb", "nonmax_suppression", queue, width,
                                                  height, &scores, &keypoint_count, &corners,
                                                  &corner_count, &candidates);
    // One work item for each place in the corner list rather than for each corner found, since the
    // size is fixed before the count is known. The kernels after it are sized by their lists in
    // the same way.
    nonmax->set_global_size({size_t(pixels), 1, 1});
    thorium::Kernel* harris = kernels->add_kernel("orb", "compute_keypoints", queue, &image,
                                                  width, height, pitch, border, 0.04f, 7, 0.5f,
                                                  &candidates, &keypoint_count);
    harris->set_global_size({size_t(peaks), 1, 1});
    thorium::Kernel* sort = kernels->add_kernel("orb", "sort_keypoints", queue, &keypoint_count,
                                                &candidates, &sorted);
    sort->set_global_size({size_t(sorted_size), 1, 1});
    thorium::Kernel* describe = kernels->add_kernel(
        "orb", "calculate_descriptors", queue, width, height, &sorted, &keypoint_count, quota,
        &cube, w->grid_points(), w->selected_cubes(), 0.0f, 3, 8, 8, 200, &descriptors,
        &count_in, &count_out, &keypoints);
    describe->set_global_size({size_t(rows), 1, 1});
    // The order is fixed by the data: each kernel reads the list and the counter that the one
    // before it filled.
    for (thorium::Kernel* kernel : {fast, nonmax, harris, sort, describe})
      kernels->dispatch(kernel, queue, false);
    for (thorium::AbstractBuffer* buffer : all) buffer->read();

    // Full lists stop at their capacities.
    EXPECT_EQ(corner_count.host()[0], c.full_corners ? pixels : corner_count.host()[0]);
    // Shows that the pattern does its job. More than 2272 corners guarantee that the near-full
    // case has far more to append than its three free places.
    EXPECT_GT(corner_count.host()[0], pixels / 4) << "a dense level";
    EXPECT_LE(corner_count.host()[0], pixels);
    // Only the case with the counter near its capacity has a known result: the count must stop at
    // 2295 and not run on with the rejected appends.
    EXPECT_EQ(keypoint_count.host()[0], c.full_keypoints ? peaks : keypoint_count.host()[0]);
    // (A corner list filled up front holds few real corners.)
    if (!c.full_corners) {
      EXPECT_GE(keypoint_count.host()[0], quota);
    }
    EXPECT_LE(keypoint_count.host()[0], peaks);
    // Earlier total plus what this level keeps. With 40 or more keypoints this is 10 + 40 = 50,
    // the last count that fits the lists.
    EXPECT_EQ(count_out.host()[0], rows - quota + std::min(keypoint_count.host()[0], quota));
    // Compares each guard element with the last one, byte by byte, so that one function serves
    // numbers and records. This proves something only if the last element still holds the canary,
    // which is why each call follows a check of back(). It stops at the first difference to keep
    // the output short.
    const auto intact = [&](const auto& host, size_t size, const char* what) {
      for (size_t k = size; k < host.size(); ++k) {
        if (std::memcmp(&host[k], &host.back(), sizeof(host[k])) != 0) {
          ADD_FAILURE() << what << " written at " << k << " past its capacity " << size;
          return;
        }
      }
    };
    EXPECT_EQ(scores.host().back(), -123.0f);
    intact(scores.host(), pixels, "scores");
    EXPECT_EQ(corners.host().back(), kCanary);
    intact(corners.host(), 2 * pixels, "corners");
    EXPECT_EQ(candidates.host().back().x, kCanary);
    intact(candidates.host(), peaks, "candidates");
    EXPECT_EQ(sorted.host().back().x, kCanary);
    intact(sorted.host(), sorted_size, "sorted candidates");
    EXPECT_EQ(descriptors.host().back(), -123.0f);
    intact(descriptors.host(), rows * 200, "descriptors");
    EXPECT_EQ(keypoints.host().back().x, kCanary);
    intact(keypoints.host(), rows, "keypoints");
  }
}

// The whole queue, tuned from the committed cache, on the small pair:
// the GPU's accepted matches within 10 % of the processor pipeline's, and
// with seven levels the totals end in the second counters.
TEST_F(ORBGPUWorkloadTest, SmallPairRunsValidly) {
  struct Case {
    int levels;
  };
  for (const Case& c : {Case{8}, Case{7}}) {
    SCOPED_TRACE(testing::Message() << c.levels << " levels");
    const WorkloadOptions o = options(1);
    VELTRIX_REQUIRE_OPENCL(o);
    use_workload_name(503, true);
    std::unique_ptr<ORBGPUWorkload> w = make(&o, 1000, c.levels);
    // The validator reports a disagreement on stderr, so the text is captured to show that a
    // passing run does not print it.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run_valid(*w));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("difference is >"), std::string::npos) << log;
    const std::vector<int>& total = w->final_descriptor_count(0)->host();
    ASSERT_EQ(total.size(), 1u);
    EXPECT_GT(total[0], 100);
    EXPECT_LE(total[0], 1000);
    // The counter that holds the total follows from the parity: 8 % 2 picks counter 0 and 7 % 2
    // picks counter 1.
    EXPECT_EQ(w->final_descriptor_count(0), w->descriptor_count(0, c.levels % 2));
    int accepted = 0;
    // A rejected query has the train index -1, so the sign alone separates accepted matches from
    // rejected ones.
    for (int q = 0; q < total[0]; ++q) accepted += w->matches()->host()[q].train_index >= 0;
    EXPECT_GT(accepted, 20);

    // Matches cut down after the run: the verdict turns, with the ERROR line.
    if (c.levels == 8) {
      std::vector<sfm::MatchPairs>& matches = w->matches()->host();
      // Clearing every second query removes about half of the accepted matches, far beyond the 10
      // % allowed. Only the host copy is changed, and validate is called without another download,
      // so the verdict must come from there.
      for (int q = 0; q < total[0]; q += 2) matches[q].train_index = -1;
      testing::internal::CaptureStderr();
      EXPECT_FALSE(w->validate());
      const std::string failed = testing::internal::GetCapturedStderr();
      EXPECT_NE(failed.find(": difference is > 10%"), std::string::npos) << failed;
      EXPECT_NE(failed.find("GPU:"), std::string::npos) << failed;
    }
  }
}

// Random descriptors of 25 unit histograms; the first `copies` queries have
// a noisy copy among the train descriptors, at a shuffled place.
struct DescriptorSets {
  // Rows of 200 floats, with as many rows as the workload's capacity and not just the counted
  // ones, so that each vector fills its device buffer.
  std::vector<float> query, train;
};

// Normalizes each of the 25 histograms by itself, not the descriptor as a whole.
void normalize_histograms(float* descriptor) {
  for (int p = 0; p < 25; ++p) daisy_normalize_histogram(descriptor + 8 * p, 8);
}

// The number of copies, after the limit to count0, must not exceed count1, because each copy takes
// one of the count1 shuffled places. The same arguments give the same sets, as one seeded
// generator makes them.
DescriptorSets descriptor_sets(int capacity, int count0, int count1, int copies, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  DescriptorSets sets;
  sets.query.resize(static_cast<size_t>(capacity) * 200);
  sets.train.resize(static_cast<size_t>(capacity) * 200);
  for (float& v : sets.query) v = uniform(rng);
  for (float& v : sets.train) v = uniform(rng);
  // The shuffle makes the right train index differ from the query index, so a kernel that returned
  // the query's own index would be caught.
  std::vector<int> places(static_cast<size_t>(count1));
  for (int j = 0; j < count1; ++j) places[j] = j;
  std::shuffle(places.begin(), places.end(), rng);
  for (int q = 0; q < std::min(copies, count0); ++q) {
    float* copy = &sets.train[static_cast<size_t>(places[q]) * 200];
    // The noise can push a small bin below zero; cutting it there keeps the copy a histogram.
    for (int d = 0; d < 200; ++d) copy[d] = std::max(0.0f, sets.query[q * 200 + d] + noise(rng));
  }
  // Done after copying, so a noisy copy has unit histograms like the rest. Rows beyond the counts
  // are normalized too: they look like real descriptors, and a kernel that read past the count
  // could pick one and fail the comparison.
  for (int r = 0; r < capacity; ++r) {
    normalize_histograms(&sets.query[static_cast<size_t>(r) * 200]);
    normalize_histograms(&sets.train[static_cast<size_t>(r) * 200]);
  }
  return sets;
}

TEST_F(ORBGPUWorkloadTest, MatchingEqualsBruteForce) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  const int capacity = 300;
  std::unique_ptr<ORBGPUWorkload> w = make(&o, capacity);
  struct Case {
    int count0, count1, copies;
  };
  // A partly filled pair, one at full capacity, and one with just two train descriptors, the
  // smallest number that has a second nearest. The buffers keep their size of 300 throughout; only
  // the counters tell the kernels where the real rows end.
  for (const Case& c : {Case{250, 280, 150}, Case{300, 300, 60}, Case{40, 2, 1}}) {
    SCOPED_TRACE(testing::Message() << c.count0 << " queries, " << c.count1 << " train");
    const DescriptorSets sets = descriptor_sets(capacity, c.count0, c.count1, c.copies, 503);
    write_floats(w->descriptors(0), sets.query);
    write_floats(w->descriptors(1), sets.train);
    write_count(w->final_descriptor_count(0), c.count0);
    write_count(w->final_descriptor_count(1), c.count1);
    // transpose prepares the train descriptors for the product, gemm fills the distance buffer
    // from it, and knn_match reads that with both counters.
    for (thorium::Kernel* kernel : {w->transpose_kernel(), w->gemm_kernel(), w->knn_kernel()})
      w->kernel_manager()->dispatch(kernel, "matching", false);
    w->matches()->read();
    const std::vector<sfm::MatchPairs>& matches = w->matches()->host();

    int accepted = 0, expected_accepted = 0, compared = 0;
    for (int q = 0; q < c.count0; ++q) {
      // Keeps the two smallest squared distances in one pass. For 0.5, 0.2, 0.3 the pair (d1, d2)
      // goes from (0.5, infinity) to (0.2, 0.5) and ends at (0.2, 0.3). The nearest passes its old
      // value on to d2, without which the second nearest would be lost whenever a new minimum
      // turns up.
      double d1 = std::numeric_limits<double>::infinity(), d2 = d1;
      int nearest = -1;
      for (int j = 0; j < c.count1; ++j) {
        double d = 0.0;
        for (int k = 0; k < 200; ++k) {
          const double diff = double(sets.query[q * 200 + k]) - sets.train[j * 200 + k];
          d += diff * diff;
        }
        if (d < d1) {
          d2 = d1;
          d1 = d;
          nearest = j;
        } else if (d < d2) {
          d2 = d;
        }
      }
      EXPECT_EQ(matches[q].query_index, q);
      // With d2 = 1.0 the nearest must lie below 0.4225, a plain distance of 0.65 times the second
      // one.
      const bool keep = d1 < 0.4225 * d2;
      // Both totals are counted before near ties are skipped, so the comparison of the totals
      // after the loop covers every query, the close ones included.
      expected_accepted += keep;
      accepted += matches[q].train_index >= 0;
      // Near ties of the ratio or of the two nearest are left to rounding.
      if (std::fabs(d1 - 0.4225 * d2) < 1e-3 || d2 - d1 < 1e-3) continue;
      ++compared;
      EXPECT_EQ(matches[q].train_index, keep ? nearest : -1) << "query " << q;
      // The distance is checked for rejected queries as well; a rejection changes only the train
      // index.
      EXPECT_NEAR(matches[q].distance, d1, 1e-3) << "query " << q;
    }
    EXPECT_EQ(accepted, expected_accepted);
    // Guards the skip above: at least nine tenths of the queries must really have been compared,
    // more than 225 of 250 in the first case.
    EXPECT_GT(compared, c.count0 * 9 / 10);
    if (c.copies > 1) {
      // Most noisy copies must be found again, at least 135 of 150 in the first case. For a single
      // copy the bound would be 1 * 9 / 10 = 0 and would say nothing.
      EXPECT_GE(expected_accepted, c.copies * 9 / 10);
    }
  }
}

// Without a second nearest there is no ratio to test. With one train descriptor the second
// distance would be infinite and a plain comparison would accept the match, so the rejection is a
// rule of its own.
TEST_F(ORBGPUWorkloadTest, FewerThanTwoTrainDescriptorsRejectEveryQuery) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  std::unique_ptr<ORBGPUWorkload> w = make(&o, 64);
  const DescriptorSets sets = descriptor_sets(64, 10, 1, 1, 7);
  write_floats(w->descriptors(0), sets.query);
  write_floats(w->descriptors(1), sets.train);
  for (int count1 : {0, 1}) {
    std::vector<sfm::MatchPairs>& host = w->matches()->host();
    // -7 differs from the -1 of a rejected query, so an entry that knn_match wrote can be told
    // from one it left alone.
    std::fill(host.begin(), host.end(), sfm::MatchPairs{-7, -7, -7.0f});
    w->matches()->write();
    write_count(w->final_descriptor_count(0), 10);
    write_count(w->final_descriptor_count(1), count1);
    for (thorium::Kernel* kernel : {w->transpose_kernel(), w->gemm_kernel(), w->knn_kernel()})
      w->kernel_manager()->dispatch(kernel, "matching", false);
    w->matches()->read();
    for (int q = 0; q < 64; ++q) {
      const sfm::MatchPairs& m = w->matches()->host()[q];
      if (q < 10) {
        EXPECT_EQ(m.query_index, q);
        EXPECT_EQ(m.train_index, -1);
        // The distance is infinite with one train descriptor too, although a real distance exists
        // then.
        EXPECT_TRUE(std::isinf(m.distance) && m.distance > 0) << m.distance;
      } else {
        EXPECT_EQ(m.query_index, -7) << "entries beyond the query count stay untouched";
      }
    }
  }
}

TEST_F(ORBGPUWorkloadTest, GemmVariantsEqualTheHostProduct) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  std::unique_ptr<ORBGPUWorkload> w = make(&o, 64);
  struct Case {
    int n, k;
    const char* name;
  };
  // 64 and 32 are both multiples of 32 and take the block kernel. 70 by 40 and 33 by 200 do not
  // divide evenly into tiles, so they test the partial tiles at the edges.
  for (const Case& c : {Case{64, 32, "gemm_block_size"}, Case{70, 40, "gemm_non_block_size"},
                        Case{33, 200, "gemm_non_block_size"}}) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(static_cast<uint32_t>(c.n * 1000 + c.k));
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // a has n rows of k values. bt is already transposed and has k rows of n values, which is why
    // the host sum below steps through it with k * n + col.
    thorium::Buffer<float> a(thorium::kInput, 2, 0), bt(thorium::kInput, 2, 0);
    thorium::Buffer<float> products(thorium::kDevice, 1, static_cast<size_t>(c.n) * c.n);
    a.host().resize(static_cast<size_t>(c.n) * c.k);
    bt.host().resize(static_cast<size_t>(c.n) * c.k);
    for (float& v : a.host()) v = uniform(rng);
    for (float& v : bt.host()) v = uniform(rng);
    for (thorium::AbstractBuffer* buffer : {static_cast<thorium::AbstractBuffer*>(&a),
                                            static_cast<thorium::AbstractBuffer*>(&bt),
                                            static_cast<thorium::AbstractBuffer*>(&products)})
      buffer->allocate_device(w->device());
    // Only the two inputs are written; the products exist on the device alone until they are read
    // back.
    a.write();
    bt.write();
    thorium::Kernel* gemm =
        add_gemm_kernel(w->kernel_manager(), "gemm test", c.n, c.k, &a, &bt, &products);
    EXPECT_EQ(gemm->name(), c.name);
    w->kernel_manager()->dispatch(gemm, "gemm test", false);
    products.read();
    for (int r = 0; r < c.n; ++r) {
      for (int col = 0; col < c.n; ++col) {
        // Summed in double, so the tolerance is left to the kernel's single precision.
        double sum = 0.0;
        for (int k = 0; k < c.k; ++k) sum += double(a.host()[r * c.k + k]) * bt.host()[k * c.n + col];
        ASSERT_NEAR(products.host()[static_cast<size_t>(r) * c.n + col], sum, 1e-4)
            << r << ", " << col;
      }
    }
  }
}

TEST_F(ORBGPUWorkloadTest, OptimizeRecordsTheQueueForTheIterations) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  std::unique_ptr<ORBGPUWorkload> w = make(&o, 64);
  EXPECT_TRUE(w->optimize());
  // The GEMM keeps the shape its local tiles were sized for.
  EXPECT_EQ(w->gemm_kernel()->local_size(), (thorium::Size3{32, 4, 1}));
  std::vector<ORBKeypoint> first;
  // The second iteration shows that reset and upload restore the counters. Without that, its
  // keypoints would be appended behind those of the first and the total would grow.
  for (int iteration = 0; iteration < 2; ++iteration) {
    w->reset();
    w->upload();
    w->worker();
    w->download();
    // The same keypoints every iteration, whatever order the appends took.
    const std::vector<int>& total = w->final_descriptor_count(0)->host();
    ASSERT_EQ(total.size(), 1u);
    EXPECT_GT(total[0], 0);
    EXPECT_LE(total[0], 64);
    // Only the first total[0] records belong to this iteration; what lies behind them is not
    // compared.
    const std::vector<ORBKeypoint> kept(w->keypoints(0)->host().begin(),
                                        w->keypoints(0)->host().begin() + total[0]);
    if (iteration == 0) {
      first = kept;
    } else {
      ASSERT_EQ(kept.size(), first.size());
      // Compares the bytes at the same place, so the order has to repeat as well. Keypoints of
      // equal response must therefore be sorted by something other than the order in which the
      // work items appended them.
      for (size_t k = 0; k < kept.size(); ++k)
        EXPECT_EQ(std::memcmp(&kept[k], &first[k], sizeof(ORBKeypoint)), 0) << "record " << k;
    }
  }
  // The cube of the last photograph is the one left in the cube buffer.
  w->cube()->read();
  float largest = 0.0f;
  for (float v : w->cube()->host()) largest = std::max(largest, v);
  EXPECT_GT(largest, 1e-3f);
}

TEST_F(ORBGPUWorkloadTest, ValidationCountsAndWritesTheFiles) {
  WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  use_workload_name(503, true);
  // Set before the workload is built from these options, and only in this test, since it makes
  // validate write files.
  o.save_validation = true;
  std::unique_ptr<ORBGPUWorkload> w = make(&o, 64);
  w->reset();
  w->upload();
  const fs::path previous = fs::current_path();
  // The files go to the current directory, so the test moves to the scratch directory for the call
  // and moves back before its checks.
  fs::current_path(dir_.path());
  std::vector<sfm::MatchPairs>& host = w->matches()->host();
  // Three values chosen for the number format of the file: a short one, one that needs an
  // exponent, and one with more digits than are printed.
  host[0] = {0, 5, 0.04f};
  host[1] = {1, -1, 1.5e6f};
  host[2] = {2, 3, 0.123456789f};
  w->matches()->write();
  // No descriptor counted: no GPU match, while the CPU pipeline finds some.
  const bool valid = w->validate();
  fs::current_path(previous);
  EXPECT_FALSE(valid);

  std::ifstream matches(dir_.path() / "feature-matching-matches.csv");
  std::string line0, line1, line2;
  std::getline(matches, line0);
  std::getline(matches, line1);
  std::getline(matches, line2);
  // The fields are the query index, the train index and the distance. The distance has six
  // significant digits, the default of C++ streams, so 0.123456789 is shortened to 0.123457 and
  // 1.5e6 is printed as 1.5e+06.
  EXPECT_EQ(line0, "0,5,0.04");
  EXPECT_EQ(line1, "1,-1,1.5e+06");
  EXPECT_EQ(line2, "2,3,0.123457");
  std::ifstream count(dir_.path() / "feature-matching-keypoints0-count.csv");
  std::stringstream text;
  text << count.rdbuf();
  EXPECT_EQ(text.str(), "0\n");
  for (int i = 0; i < 2; ++i) {
    std::ifstream keypoints(dir_.path() / ("feature-matching-keypoints" + std::to_string(i) + ".csv"));
    int lines = 0;
    for (std::string line; std::getline(keypoints, line);) {
      ++lines;
      // Four commas separate the five fields of a keypoint record.
      EXPECT_EQ(std::count(line.begin(), line.end(), ','), 4) << line;
    }
    // The file holds the buffer's full capacity of 64 records, although the count written beside
    // it is 0. A reader needs the count file to know how many of them are real.
    EXPECT_EQ(lines, 64);
  }
}

// The catalogue's pairs through the factory, and the worker program.
using ORBGPUWorkloadSlowTest = ORBGPUWorkloadTest;

TEST_F(ORBGPUWorkloadSlowTest, CataloguePairsValidate) {
  for (int dataset : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "dataset " << dataset);
    // Uses the standard archives alone, because these pairs come from the catalogue and not from
    // the fixture that make packs.
    reset_archives();
    WorkloadOptions o = options(1);
    VELTRIX_REQUIRE_OPENCL(o);
    o.dataset = dataset;
    use_workload_name(503, true);
    // The factory returns a raw pointer that the caller has to own. The options are declared
    // before the workload and so outlive it, which matters because the workload is given only
    // their address.
    std::unique_ptr<Workload> workload(workload_factory(kGPUSection, 503)(kGPUSection, &o));
    auto* orb = dynamic_cast<ORBGPUWorkload*>(workload.get());
    // An assertion rather than an expectation, as the lines below go through the pointer.
    ASSERT_NE(orb, nullptr);
    EXPECT_EQ(orb->num_features(), 4000);
    EXPECT_EQ(orb->num_levels(), 8);
    // The two datasets differ in photograph size, 756 and 1512 columns, while the features and the
    // levels stay the same.
    EXPECT_EQ(orb->input_image(0)->width(), dataset == 1 ? 756 : 1512);
    EXPECT_TRUE(run_valid(*orb));
  }
}

TEST_F(ORBGPUWorkloadSlowTest, WorkerRunsTheCatalogueValidly) {
  const WorkloadOptions o = options(1);
  VELTRIX_REQUIRE_OPENCL(o);
  test::expect_worker_runs_validly(503);
}

}  // namespace
}  // namespace veltrix
