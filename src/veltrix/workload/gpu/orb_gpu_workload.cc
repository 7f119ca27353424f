/*
 * Matches the features of two grayscale photographs in one queue of OpenCL kernels. For each
 * photograph, a cube of smoothed gradient layers is built, then each pyramid level finds corners,
 * thins and sorts them and describes them from that cube. The second descriptor set is then
 * transposed and multiplied with the first, and the nearest neighbours are picked from the
 * product. The cube, pyramid, score and candidate buffers are shared by both photographs, so the
 * order in which kernels are added is part of the algorithm. Counters have to be zero before an
 * iteration, and validate compares the match count with the CPU matcher's.
 */
#include "veltrix/workload/gpu/orb_gpu_workload.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/asset_manager.h"
#include "base/logging.h"
#include "kits/daisy/daisy.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/gpu/opencl_session.h"

namespace veltrix {

namespace {

// Doubles as the name of the single queue that the kernels are added to and that worker executes.
constexpr const char* kName = "ORBGPUWorkload";
constexpr const char* kProgram = "orb";
constexpr int kInputAlignment = 256;
// The photographs are decoded with rows of 4-byte multiples; kernels get
// that stride as their pitch.
constexpr int kDecodeAlignment = 4;
constexpr int kPyramidAlignment = 4;
// Dispatches of each timed tuning run.
constexpr size_t kTuningIterations = 5;
// Each GEMM work-item computes this many rows of one product column.
constexpr int kGemmRows = 8;
// The preferred tile edge needs a group of 32 x 4 = 128 work-items, and the fallback of 16 needs
// 16 x 2 = 32.
constexpr int kGemmTile = 32;
constexpr int kGemmFallbackTile = 16;

thorium::Size3 plane_size(int width, int height) {
  return {static_cast<size_t>(width), static_cast<size_t>(height), 1};
}

}  // namespace

// Takes the large tile only if the kernel allows the whole group it needs. A limit of 256 gives
// tile 32, local size 32 x 4 and 32 * 32 * 4 = 4096 bytes; a limit of 64 gives tile 16, local size
// 16 x 2 and 1024 bytes.
GemmShape gemm_shape(size_t maximum_workgroup_size) {
  const size_t wanted = static_cast<size_t>(kGemmTile) * (kGemmTile / kGemmRows);
  const int tile = maximum_workgroup_size < wanted ? kGemmFallbackTile : kGemmTile;
  GemmShape shape;
  shape.tile = tile;
  shape.local_size = {static_cast<size_t>(tile), static_cast<size_t>(tile / kGemmRows), 1};
  shape.tile_bytes = static_cast<uint32_t>(tile * tile * sizeof(float));
  return shape;
}

// The block variant requires both dimensions to be multiples of 32: 512 x 64 qualifies, 512 x 200
// does not, as 200 % 32 = 8. A multiple of 32 is also one of 16, so the choice still holds with
// the fallback tile.
std::string gemm_kernel_name(int rows, int inner) {
  const bool blocks = rows % kGemmTile == 0 && inner % kGemmTile == 0;
  return blocks ? "gemm_block_size" : "gemm_non_block_size";
}

// Sets up the product of an n x k matrix and a k x n one. The kernel has to exist before its shape
// is chosen, because the work-group limit is asked of the kernel itself.
thorium::Kernel* add_gemm_kernel(thorium::KernelManager* kernels, const std::string& queue, int n,
                                 int k, thorium::Buffer<float>* a,
                                 thorium::Buffer<float>* b_transposed,
                                 thorium::Buffer<float>* products) {
  thorium::Kernel* gemm = kernels->add_kernel(kProgram, gemm_kernel_name(n, k), queue, n, n, k, a,
                                              b_transposed, products);
  // The name stays when the device needs the smaller tile: both variants
  // take any tile the local size gives them.
  const GemmShape shape = gemm_shape(gemm->maximum_workgroup_size());
  // Two local tiles of equal size, bound as local arguments 0 and 1. Their size follows from the
  // local size set next, so the two must change together.
  gemm->set_shared_memory(shape.tile_bytes, 0);
  gemm->set_shared_memory(shape.tile_bytes, 1);
  gemm->set_local_size(shape.local_size);
  // One work-item in x for each column and one in y for each 8 rows, rounded up: 500 rows need 63.
  // A small n is raised to one full group, so n = 10 with tile 32 runs 32 x 4 instead of 10 x 2.
  gemm->set_global_size({std::max<size_t>(static_cast<size_t>(n), shape.local_size[0]),
                         std::max<size_t>(static_cast<size_t>((n + 7) / 8), shape.local_size[1]),
                         1});
  return gemm;
}

// Level j is shrunk by factor to the power j: a factor of 2 gives 1, 0.5, 0.25. A negative level
// count is treated as zero and gives an empty vector.
std::vector<float> orb_level_scales(int num_levels, float factor) {
  std::vector<float> scales(static_cast<size_t>(std::max(num_levels, 0)), 1.0f);
  for (int j = 1; j < num_levels; ++j) scales[j] = 1.0f / powf(factor, static_cast<float>(j));
  return scales;
}

// Shares the features out in proportion to each level's scale. The first share q is the leading
// term of a geometric series whose sum is num_features. With factor 2, three levels and 700
// features, q = 0.5 * 700 / 0.875 = 400, and the levels get 400, 200 and 100. The factor must
// differ from 1, where both numerator and denominator become zero.
std::vector<int32_t> orb_level_features(const std::vector<float>& scales, int num_features,
                                        float factor) {
  const float s = 1.0f / factor;
  const float q = floorf((1.0f - s) * static_cast<float>(num_features) /
                         (1.0f - powf(s, static_cast<float>(scales.size()))));
  std::vector<int32_t> features(scales.size());
  // Truncated like q, so the shares can add up to slightly less than asked: 500 features in the
  // same setting give 285, 142 and 71, in all 498.
  for (size_t j = 0; j < scales.size(); ++j) features[j] = static_cast<int32_t>(scales[j] * q);
  return features;
}

// Each level is scaled from the full photograph and not from the level before, so rounding errors
// do not build up. Halves round away from zero: 101 at scale 0.5 gives 51.
std::vector<std::pair<int32_t, int32_t>> orb_level_sizes(int width, int height,
                                                         const std::vector<float>& scales) {
  std::vector<std::pair<int32_t, int32_t>> sizes(scales.size());
  for (size_t j = 0; j < scales.size(); ++j) {
    sizes[j] = {static_cast<int32_t>(std::lround(static_cast<float>(width) * scales[j])),
                static_cast<int32_t>(std::lround(static_cast<float>(height) * scales[j]))};
  }
  return sizes;
}

// Allows a difference of a tenth of the CPU count, bounds included: with 200 CPU matches, 180 to
// 220 agree. With none on the CPU, only zero agrees. Converting to float before subtracting keeps
// the unsigned difference from wrapping.
bool match_counts_agree(size_t gpu_matches, size_t cpu_matches) {
  const float difference =
      std::fabs(static_cast<float>(cpu_matches) - static_cast<float>(gpu_matches));
  return 0.1f * static_cast<float>(cpu_matches) >= difference;
}

// Level scales come before create_buffers, which derives the level sizes from them, and the
// buffers are allocated before create_kernels binds them.
ORBGPUWorkload::ORBGPUWorkload(const WorkloadOptions* options, const std::string& image_path0,
                               const std::string& image_path1, int num_features, int num_levels)
    : GPUWorkload(options, kName), num_levels_(num_levels), num_features_(num_features) {
  OpenCLComputeSession& opencl = opencl_session(session(), kName);
  device_ = opencl.device();
  buffers_ = opencl.buffers();
  kernels_ = opencl.kernels();

  // The DAISY sizes come from the kit for the workload's parameters.
  daisy::Daisy layout;
  layout.set_parameters(daisy_params_.radius, daisy_params_.rings, daisy_params_.angles,
                        daisy_params_.orientation_bins);
  descriptor_size_ = layout.descriptor_size();
  // The sampling points on the rings plus the centre: 3 rings of 8 angles would give 25.
  grid_point_count_ = daisy_params_.rings * daisy_params_.angles + 1;
  // Converts degrees to a fraction of the orientation bins: 90 degrees with 8 bins is a shift of
  // 2.
  orientation_shift_ = static_cast<float>(orientation_ * daisy_params_.orientation_bins) / 360.0f;

  level_scales_ = orb_level_scales(num_levels_, scale_factor_);
  level_features_ = orb_level_features(level_scales_, num_features_, scale_factor_);
  // Tells which of the two alternating descriptor counters holds the total after the last level: 1
  // for an odd number of levels, 0 for an even one.
  level_parity_ = num_levels_ % 2;

  create_buffers({image_path0, image_path1});
  buffers_->allocate();
  create_kernels();
}

ORBGPUWorkload::~ORBGPUWorkload() = default;

// Counts the pixels of the decoded photographs only; pyramid levels and device-side padding add
// nothing.
uint64_t ORBGPUWorkload::work() const {
  uint64_t pixels = 0;
  for (const thorium::ImageBuffer<unsigned char>* image : input_images_) {
    const base::Image<unsigned char>& photo = image->host();
    pixels += static_cast<uint64_t>(photo.width()) * static_cast<uint64_t>(photo.height());
  }
  return pixels;
}

// Decodes the photographs first, then sizes the shared device buffers so that either one fits.
void ORBGPUWorkload::create_buffers(const std::vector<std::string>& image_names) {
  using thorium::kDevice;
  using thorium::kInput;
  using thorium::kInputOutput;
  using thorium::kOutput;
  VELTRIX_CHECK(image_names.size() == static_cast<size_t>(num_images_));
  int max_width = 0;
  int max_height = 0;
  input_images_.resize(static_cast<size_t>(num_images_));
  level_sizes_.resize(static_cast<size_t>(num_images_));
  for (int i = 0; i < num_images_; ++i) {
    input_images_[i] =
        buffers_->add_image_buffer(kInput, thorium::kDeviceImageR8, thorium::kMemoryReadOnly, true,
                                   device_->shares_host_memory(), 0, 0, kInputAlignment);
    input_images_[i]->host() = asset_manager_->find_image(
        base::AssetPath(image_names[i]), base::kImageFormatGrayscale, kDecodeAlignment);
    const int width = input_images_[i]->host().width();
    const int height = input_images_[i]->host().height();
    level_sizes_[i] = orb_level_sizes(width, height, level_scales_);
    // Width and height are maximised separately, since the widest photograph need not be the
    // tallest: 640 x 480 with 480 x 640 needs room for 640 x 640.
    max_width = std::max(max_width, width);
    max_height = std::max(max_height, height);
  }
  const size_t pixels = static_cast<size_t>(max_width) * static_cast<size_t>(max_height);

  // Two images are enough for any number of levels, as a level needs only the one before it. Each
  // has room for the largest level plus the border on all four sides.
  for (thorium::ImageBuffer<unsigned char>*& pyramid : pyramid_images_) {
    pyramid = buffers_->add_image_buffer(
        kDevice, thorium::kDeviceImageR8, thorium::kMemoryReadWrite, true, false,
        max_width + 2 * border_, max_height + 2 * border_, kPyramidAlignment);
  }
  fast_scores_ = buffers_->add_buffer<float>(kDevice, thorium::kMemoryReadWrite, pixels);
  // Two ints for each pixel, so the buffer has room for a coordinate pair even if each pixel were
  // a corner.
  corner_coords_ = buffers_->add_buffer<int>(kDevice, thorium::kMemoryReadWrite, 2 * pixels);
  // Room for one candidate in each 2 x 2 block, with odd sizes rounded up: 101 x 51 gives 51 * 26
  // = 1326.
  const size_t candidates = static_cast<size_t>((max_width + 1) / 2) *
                            static_cast<size_t>((max_height + 1) / 2);
  candidates_ = buffers_->add_buffer<ORBKeypoint>(kDevice, thorium::kMemoryReadWrite, candidates);
  // Rounds up to a power of two for the sort: 1326 candidates get 2048 slots, while 1024 stay at
  // 1024.
  size_t sorted = 1;
  while (sorted < candidates) sorted *= 2;
  sorted_candidates_ =
      buffers_->add_buffer<ORBKeypoint>(kDevice, thorium::kMemoryReadWrite, sorted);

  // With an even level count the total ends in the first counter, which is
  // then the one downloaded.
  const bool even = level_parity_ == 0;
  descriptor_counts_.resize(static_cast<size_t>(num_images_));
  keypoints_.resize(static_cast<size_t>(num_images_));
  keypoint_counts_.assign(static_cast<size_t>(num_images_), {});
  corner_counts_.assign(static_cast<size_t>(num_images_), {});
  for (int i = 0; i < num_images_; ++i) {
    // The first counter is uploaded in both cases, because level 0 starts from its zero. It is
    // also an output when the total ends there; otherwise the second counter is the output.
    descriptor_counts_[i][0] = buffers_->add_buffer<int>(even ? kInputOutput : kInput, 0, 0);
    descriptor_counts_[i][1] = buffers_->add_buffer<int>(even ? kDevice : kOutput, 0, 1);
    keypoints_[i] = buffers_->add_buffer<ORBKeypoint>(kOutput, 0, static_cast<size_t>(num_features_));
    for (int j = 0; j < num_levels_; ++j) {
      // Each level of each photograph has counters of its own, because the queue runs through all
      // levels without the host stepping in to zero a shared one.
      keypoint_counts_[i].push_back(buffers_->add_buffer<int>(kInput, 0, 0));
      corner_counts_[i].push_back(buffers_->add_buffer<int>(kInput, 0, 0));
    }
  }
  const size_t features = static_cast<size_t>(num_features_);
  distances_ = buffers_->add_buffer<float>(kDevice, thorium::kMemoryReadWrite, features * features);
  matches_ = buffers_->add_buffer<sfm::MatchPairs>(kOutput, thorium::kMemoryWriteOnly, features);
  create_descriptor_buffers(pixels);
  // Gives the counters their length of one as well as their zero, so it has to run before the
  // constructor allocates the buffers.
  reset_counters();
}

// A size of 2 or less asks for one derived from sigma: five sigmas, truncated, made odd and at
// least 3. Sigma 2 gives 10 | 1 = 11 taps, and sigma 0.5 gives 2 | 1 = 3. A larger size passed in
// has to be odd already, or the check below fails.
void ORBGPUWorkload::create_gaussian_filter(thorium::Buffer<float>** filter, int size, float sigma,
                                            float mean) {
  *filter = buffers_->add_buffer<float>(thorium::kInput, thorium::kMemoryReadOnly, 0);
  if (size <= 2) {
    size = static_cast<int>(5.0 * static_cast<double>(sigma)) | 1;
    if (size <= 3) size = 3;
  }
  VELTRIX_CHECK(size % 2 == 1);
  (*filter)->host() = daisy::gaussian_filter(size, sigma, mean);
}

// Fills the host side of the filters and sampling tables, which are uploaded, and adds the
// device-only work buffers for a photograph of the given pixel count.
void ORBGPUWorkload::create_descriptor_buffers(size_t pixels) {
  using thorium::kDevice;
  using thorium::kInput;
  const double radius = daisy_params_.radius;
  const int rings = daisy_params_.rings;
  const int bins = daisy_params_.orientation_bins;
  grid_points_ = buffers_->add_buffer<float>(kInput, thorium::kMemoryReadOnly, 0);
  grid_points_->host() = daisy::grid_points(radius, rings, daisy_params_.angles);
  selected_cubes_ = buffers_->add_buffer<int>(kInput, thorium::kMemoryReadOnly, 0);
  const std::vector<int> selected = daisy::selected_cubes(radius, rings);
  selected_cubes_->assign_host(selected.size(), selected.data());
  presmooth_filter_ = buffers_->add_buffer<float>(kInput, thorium::kMemoryReadOnly, 0);
  presmooth_filter_->host().assign(daisy_presmooth_filter,
                                   daisy_presmooth_filter + DAISY_PRESMOOTH_TAPS);
  create_gaussian_filter(&initial_filter_, 0, DAISY_INITIAL_SIGMA, 0.0f);
  // Incremental: each level's filter takes the layer from the previous
  // level's sigma to its own.
  const std::vector<double> sigmas = daisy::cube_sigmas(radius, rings);
  for (size_t c = 0; c < cube_filters_.size(); ++c) {
    const double previous = c == 0 ? 0.0 : sigmas[c - 1];
    // Variances of successive Gaussian blurs add up, so the step is the root of their difference:
    // going from sigma 3 to sigma 5 takes a filter of sigma 4. The sigmas must therefore not
    // decrease from one level to the next.
    const double sigma = std::sqrt(sigmas[c] * sigmas[c] - previous * previous);
    create_gaussian_filter(&cube_filters_[c], 0, static_cast<float>(sigma), 0.0f);
  }
  gradients_ = buffers_->add_buffer<float>(kDevice, thorium::kMemoryReadWrite, 2 * pixels);
  // One plane of pixels for each orientation bin in each ring.
  cube_ =
      buffers_->add_buffer<float>(kDevice, thorium::kMemoryReadWrite,
                                  static_cast<size_t>(bins) * pixels * static_cast<size_t>(rings));
  work_a_ = buffers_->add_buffer<float>(kDevice, thorium::kMemoryReadWrite, pixels);
  work_b_ = buffers_->add_buffer<float>(kDevice, thorium::kMemoryReadWrite, pixels);
  // The transposed copy holds the same values with the dimensions swapped, so one element count
  // serves all three buffers.
  const size_t rows = static_cast<size_t>(num_features_) * static_cast<size_t>(descriptor_size_);
  for (thorium::Buffer<float>*& descriptors : descriptors_)
    descriptors = buffers_->add_buffer<float>(kDevice, thorium::kMemoryReadWrite, rows);
  descriptors_t_ = buffers_->add_buffer<float>(kDevice, thorium::kMemoryReadWrite, rows);
}

// The second descriptor counter is left out because level 0 has it as its output before level 1
// takes it as input. Only host copies change here, so an upload has to follow before the kernels
// count again.
void ORBGPUWorkload::reset_counters() {
  for (int i = 0; i < num_images_; ++i) {
    descriptor_counts_[i][0]->resize_host(1, 0);
    for (int j = 0; j < num_levels_; ++j) {
      keypoint_counts_[i][j]->resize_host(1, 0);
      corner_counts_[i][j]->resize_host(1, 0);
    }
  }
}

// Clears the corner counters of all photographs and levels, since it does not look up which one
// the kernel at hand uses. Unlike reset_counters it also writes them to the device, as the timed
// run follows directly. Returning true accepts any local size.
bool ORBGPUWorkload::check_fast_corners(thorium::Kernel*, const thorium::LocalSize&) {
  for (const std::vector<thorium::Buffer<int>*>& counts : corner_counts_) {
    for (thorium::Buffer<int>* count : counts) {
      count->resize_host(1, 0);
      count->write();
    }
  }
  return true;
}

// Works like check_fast_corners, but on the keypoint counters. The corner counters are left alone
// because nonmax_suppression takes them as its input.
bool ORBGPUWorkload::check_nonmax_suppression(thorium::Kernel*, const thorium::LocalSize&) {
  for (const std::vector<thorium::Buffer<int>*>& counts : keypoint_counts_) {
    for (thorium::Buffer<int>* count : counts) {
      count->resize_host(1, 0);
      count->write();
    }
  }
  return true;
}

// The horizontal pass goes from a to b and the vertical one back from b to a, so the result
// replaces the input in a and b is scratch. The filter's host data must be filled beforehand,
// because the tap count is its size.
std::pair<thorium::Kernel*, thorium::Kernel*> ORBGPUWorkload::add_convolution(
    int width, int height, thorium::Buffer<float>* a, thorium::Buffer<float>* b,
    thorium::Buffer<float>* filter) {
  const int32_t taps = static_cast<int32_t>(filter->size());
  thorium::Kernel* horizontal =
      kernels_->add_kernel(kProgram, "convolve_horizontal", kName, width, height, a, b, filter, taps);
  horizontal->set_global_size(plane_size(width, height));
  thorium::Kernel* vertical =
      kernels_->add_kernel(kProgram, "convolve_vertical", kName, width, height, b, a, filter, taps);
  vertical->set_global_size(plane_size(width, height));
  return {horizontal, vertical};
}

// Builds the cube for one photograph. The image is normalised and smoothed in work_a_ and its
// gradients are taken; then each orientation layer is extracted, blurred step by step and copied
// out after each step. Work_a_ is reused throughout, so the kernels only make sense in this order.
void ORBGPUWorkload::add_descriptor_kernels(int image) {
  thorium::ImageBuffer<unsigned char>* photo = input_images_[image];
  const int32_t w = photo->width();
  const int32_t h = photo->height();
  // The decoded photograph's own stride (rows of 4-byte multiples), not
  // the 256-byte alignment the buffer was created with.
  const int32_t pitch = photo->stride();
  const int32_t layers = daisy_params_.orientation_bins;
  const thorium::Size3 size = plane_size(w, h);
  DescriptorKernels& set = descriptor_kernels_[image];
  const auto add = [&](thorium::Kernel* kernel) {
    kernel->set_global_size(size);
    set.push_back(kernel);
  };
  // The convolution kernels already have their global size from add_convolution, so they are only
  // recorded here.
  const auto add_pair = [&](std::pair<thorium::Kernel*, thorium::Kernel*> pair) {
    set.push_back(pair.first);
    set.push_back(pair.second);
  };
  add(kernels_->add_kernel(kProgram, "normalize_image", kName, w, h, photo, pitch, work_a_, w));
  add_pair(add_convolution(w, h, work_a_, work_b_, presmooth_filter_));
  add(kernels_->add_kernel(kProgram, "gradient", kName, w, h, work_a_, gradients_));
  for (int32_t l = 0; l < layers; ++l) {
    // Starts each layer afresh from the gradients, overwriting the previous layer's most blurred
    // version in work_a_.
    add(kernels_->add_kernel(kProgram, "layered_gradient", kName, w, h, l, layers, gradients_,
                             work_a_));
    add_pair(add_convolution(w, h, work_a_, work_b_, initial_filter_));
    for (int32_t c = 0; c < static_cast<int32_t>(cube_filters_.size()); ++c) {
      // Blurs what the previous step left in work_a_, which is why the filters are incremental and
      // must be applied in rising order of c.
      add_pair(add_convolution(w, h, work_a_, work_b_, cube_filters_[c]));
      add(kernels_->add_kernel(kProgram, "copy_data_to_cube", kName, w, h, l, layers, c, work_a_,
                               cube_));
    }
  }
}

// Adds six kernels for each level, from scaling to descriptors, and chains the levels through the
// alternating images and counters. The cube must already hold this photograph when they run.
void ORBGPUWorkload::add_level_kernels(int image) {
  std::vector<LevelKernels>& levels = level_kernels_[image];
  levels.resize(static_cast<size_t>(num_levels_));
  thorium::ImageBuffer<unsigned char>* photo = input_images_[image];
  const int32_t photo_width = photo->width();
  const int32_t photo_height = photo->height();
  const int32_t rings = daisy_params_.rings;
  const int32_t angles = daisy_params_.angles;
  const int32_t bins = daisy_params_.orientation_bins;
  // Level 0 reads the photograph itself, without a margin; each further
  // level reads the one before it. The pyramid images and the descriptor
  // counters alternate from level to level.
  thorium::ImageBuffer<unsigned char>* source = photo;
  int32_t source_width = photo_width;
  int32_t source_height = photo_height;
  int32_t source_border = 0;
  thorium::ImageBuffer<unsigned char>* destination = pyramid_images_[1];
  thorium::ImageBuffer<unsigned char>* other = pyramid_images_[0];
  thorium::Buffer<int>* count_in = descriptor_counts_[image][0];
  thorium::Buffer<int>* count_out = descriptor_counts_[image][1];
  for (int j = 0; j < num_levels_; ++j) {
    const auto [w, h] = level_sizes_[image][j];
    const int32_t pitch = destination->stride();
    const thorium::Size3 level_size = plane_size(w, h);
    LevelKernels& set = levels[j];
    set[0] = kernels_->add_kernel(kProgram, "scale_pyramid", kName, source, source_width,
                                  source_height, source->stride(), source_border, destination, w,
                                  h, pitch, border_);
    set[0]->set_global_size(level_size);
    set[1] = kernels_->add_kernel(kProgram, "fast_corners", kName, destination, w, h, pitch,
                                  border_, fast_threshold_, fast_scores_, corner_coords_,
                                  corner_counts_[image][j]);
    set[1]->set_global_size(level_size);
    set[2] = kernels_->add_kernel(kProgram, "nonmax_suppression", kName, w, h, fast_scores_,
                                  keypoint_counts_[image][j], corner_coords_,
                                  corner_counts_[image][j], candidates_);
    // The number of corners is known only on the device, so the range covers all candidate slots
    // and the kernel gets the counters as arguments. The keypoint and sorting stages are sized in
    // the same way.
    set[2]->set_global_size({candidates_->size(), 1, 1});
    set[3] = kernels_->add_kernel(kProgram, "compute_keypoints", kName, destination, w, h, pitch,
                                  border_, harris_k_, harris_block_size_, level_scales_[j],
                                  candidates_, keypoint_counts_[image][j]);
    set[3]->set_global_size({candidates_->size(), 1, 1});
    set[4] = kernels_->add_kernel(kProgram, "sort_keypoints", kName, keypoint_counts_[image][j],
                                  candidates_, sorted_candidates_);
    set[4]->set_global_size({sorted_candidates_->size(), 1, 1});
    // Gets the photograph's dimensions and not the level's, because keypoints of all levels are
    // described from the one full-size cube. The running descriptor count passes from count_in to
    // count_out.
    set[5] = kernels_->add_kernel(
        kProgram, "calculate_descriptors", kName, photo_width, photo_height, sorted_candidates_,
        keypoint_counts_[image][j], level_features_[j], cube_, grid_points_, selected_cubes_,
        orientation_shift_, rings, angles, bins, descriptor_size_, descriptors_[image], count_in,
        count_out, keypoints_[image]);
    set[5]->set_global_size({static_cast<size_t>(num_features_), 1, 1});

    source = destination;
    source_width = w;
    source_height = h;
    source_border = border_;
    // With three levels the images written are 1, 0, 1 and the counter outputs are 1, 0, 1 as
    // well, so the total ends in counter 1, as level_parity_ says. Swapping after each level also
    // keeps a level from reading the image it writes.
    std::swap(destination, other);
    std::swap(count_in, count_out);
  }
}

// Transposing the second set first lets the multiplication pair each descriptor of photograph 0
// with each of photograph 1, giving an n x n table. The sizes cover the full feature capacity,
// however many features are found.
void ORBGPUWorkload::add_matching_kernels() {
  const int32_t n = num_features_;
  const int32_t k = descriptor_size_;
  transpose_kernel_ =
      kernels_->add_kernel(kProgram, "transpose", kName, descriptors_[1], descriptors_t_, n, k);
  transpose_kernel_->set_global_size({static_cast<size_t>(n), static_cast<size_t>(k), 1});
  gemm_kernel_ = add_gemm_kernel(kernels_, kName, n, k, descriptors_[0], descriptors_t_, distances_);
}

void ORBGPUWorkload::create_kernels() {
  descriptor_kernels_.assign(static_cast<size_t>(num_images_), {});
  level_kernels_.assign(static_cast<size_t>(num_images_), {});
  // Each photograph's keypoints are described from its cube before the
  // next photograph overwrites it.
  for (int i = 0; i < num_images_; ++i) {
    add_descriptor_kernels(i);
    add_level_kernels(i);
  }
  // Matching needs the descriptors of both photographs, so it comes after the loop.
  add_matching_kernels();
  // Takes both final counters as buffers, so the number of descriptors found reaches the kernel
  // without a trip through the host.
  knn_kernel_ = kernels_->add_kernel(kProgram, "knn_match", kName, distances_,
                                     final_descriptor_count(0), final_descriptor_count(1), matches_,
                                     match_ratio_, grid_point_count_, num_features_);
  knn_kernel_->set_global_size({static_cast<size_t>(num_features_), 1, 1});
}

// Uploads the data, tunes the kernels in pipeline order so that later ones find the output of
// earlier ones, and records the queue once the local sizes are settled.
bool ORBGPUWorkload::optimize() {
  upload();
  thorium::Optimizer optimizer(device_);
  const auto fast_check = [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
    return check_fast_corners(kernel, size);
  };
  const auto nonmax_check = [this](thorium::Kernel* kernel, const thorium::LocalSize& size) {
    return check_nonmax_suppression(kernel, size);
  };
  for (int i = 0; i < num_images_; ++i) {
    for (thorium::Kernel* kernel : descriptor_kernels_[i])
      optimizer.add_kernel(kernel, nullptr, nullptr, kTuningIterations);
    // The appending kernels run once per timed run, from zero counters.
    for (const LevelKernels& level : level_kernels_[i]) {
      optimizer.add_kernel(level[0], nullptr, nullptr, kTuningIterations);
      // A single dispatch, as repeated ones would keep appending to the same counter; the check
      // clears it before each timed run.
      optimizer.add_kernel(level[1], fast_check, nullptr, 1);
      optimizer.add_kernel(level[2], nonmax_check, nullptr, 1);
      for (size_t k = 3; k < level.size(); ++k)
        optimizer.add_kernel(level[k], nullptr, nullptr, kTuningIterations);
    }
  }
  optimizer.add_kernel(transpose_kernel_, nullptr, nullptr, kTuningIterations);
  // Timed, but kept at the shape its local tiles were sized for.
  optimizer.add_kernel(gemm_kernel_, {gemm_kernel_->local_size()}, nullptr, nullptr,
                       kTuningIterations);
  optimizer.add_kernel(knn_kernel_, nullptr, nullptr, kTuningIterations);
  optimizer.run(false);
  std::vector<std::string> every_queue;
  kernels_->enqueue(every_queue);
  return true;
}

// The whole pipeline sits in one recorded queue, so there is no host decision in the middle of an
// iteration.
void ORBGPUWorkload::worker() { kernels_->execute(kName, false); }

// Compares how many matches were found, not which ones. The CPU matcher runs with the same feature
// count, ratio, levels and descriptor parameters.
bool ORBGPUWorkload::validate() {
  std::vector<sfm::KeyPoint> keypoints0;
  std::vector<sfm::KeyPoint> keypoints1;
  const size_t m = sfm::find_good_matches(input_images_[0]->host(), input_images_[1]->host(),
                                          num_features_, keypoints0, keypoints1, match_ratio_,
                                          num_levels_, daisy_params_)
                       .size();
  const std::vector<int>& counted = final_descriptor_count(0)->host();
  // An empty host vector counts as no descriptors, which leaves the GPU with zero matches.
  const int count0 = counted.empty() ? 0 : counted[0];
  const std::vector<sfm::MatchPairs>& matches = matches_->host();
  size_t n = 0;
  // A negative count is raised to 0 before the conversion, where -1 would become a huge unsigned
  // number. The other bound keeps the loop inside the downloaded matches.
  const size_t valid = std::min(static_cast<size_t>(std::max(count0, 0)), matches.size());
  // Only the first count0 entries belong to descriptors of photograph 0, and a negative
  // train_index among them marks one without a match.
  for (size_t q = 0; q < valid; ++q)
    if (matches[q].train_index >= 0) ++n;

  const std::string counts = fmt::format("GPU:{}, CPU:{}", n, m);
  LOG(INFO) << counts;
  const bool agree = match_counts_agree(n, m);
  if (!agree) LOG(ERROR) << fmt::format("{}: difference is > {}%", counts, 10);
  // Written whether or not the counts agree, so a failed comparison can be looked into as well.
  if (options_->save_validation) write_outputs_files();
  return agree;
}

void ORBGPUWorkload::write_outputs_files() {
  // A file that cannot be opened is skipped; the verdict stands.
  matches_->save("feature-matching-matches.csv");
  final_descriptor_count(0)->save("feature-matching-keypoints0-count.csv");
  for (int i = 0; i < num_images_; ++i)
    keypoints_[i]->save(fmt::format("feature-matching-keypoints{}.csv", i));
}

}  // namespace veltrix
