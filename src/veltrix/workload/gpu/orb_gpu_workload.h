// Workload 503, feature matching: per iteration the GPU builds the dense
// DAISY cube of each of two grey photographs, finds keypoints over an
// eight-level pyramid (FAST corners, suppression, Harris ranking, a quota
// per level), describes them from the cube and matches the descriptors of photograph 0 against those of
// photograph 1 (a GEMM of dot products, then a two-nearest ratio test).
// Validated by the match count of the CPU feature pipeline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "thorium/buffer.h"
#include "thorium/buffer_manager.h"
#include "thorium/device.h"
#include "thorium/image_buffer.h"
#include "thorium/kernel.h"
#include "thorium/kernel_manager.h"
#include "thorium/optimizer_cache.h"
#include "veltrix/sfm/daisy_descriptors.h"
#include "veltrix/sfm/matching_utils.h"
#include "veltrix/workload/gpu_workload.h"

namespace veltrix {

// A keypoint as the device lists it: its level position, then three
// values the keypoint kernels choose together (20 bytes, no gaps).
struct ORBKeypoint {
  int32_t x = 0;
  int32_t y = 0;
  float response = 0.0f;
  float image_x = 0.0f;
  float image_y = 0.0f;
};
static_assert(sizeof(ORBKeypoint) == 20);

// The GEMM kernel's work-group shape: a square tile of the product, its
// local size (tile, tile / 8, 1) and the bytes of each of its two local
// tiles.
struct GemmShape {
  int tile = 0;
  thorium::Size3 local_size{1, 1, 1};
  uint32_t tile_bytes = 0;
};

// The shape for a kernel allowing `maximum_workgroup_size` items: 32 x 32
// when 128 items fit, else 16 x 16.
GemmShape gemm_shape(size_t maximum_workgroup_size);
// "gemm_block_size" when rows and inner length are multiples of the 32 x
// 32 tile, else "gemm_non_block_size".
std::string gemm_kernel_name(int rows, int inner);
// Adds to `queue` the GEMM kernel of (n x k) x (k x n) = products (n x n),
// of the name and shape above, with its local tiles, local size and global
// size (max(n, lx), max((n + 7) / 8, ly), 1).
thorium::Kernel* add_gemm_kernel(thorium::KernelManager* kernels, const std::string& queue,
                                 int n, int k, thorium::Buffer<float>* a,
                                 thorium::Buffer<float>* b_transposed,
                                 thorium::Buffer<float>* products);

// Scale of every pyramid level: 1, then 1 / factor^j, in float.
std::vector<float> orb_level_scales(int num_levels, float factor);
// Keypoints kept per level: q = floor((1 - s) n / (1 - s^levels)) with s =
// 1 / factor, then scale_j q truncated; all in float, as the CPU pipeline
// computes them. Their sum never exceeds num_features.
std::vector<int32_t> orb_level_features(const std::vector<float>& scales, int num_features,
                                        float factor);
// (width, height) of every level: each product with the scale rounded to
// the nearest integer, halves away from zero.
std::vector<std::pair<int32_t, int32_t>> orb_level_sizes(int width, int height,
                                                         const std::vector<float>& scales);
// The verdict on the match counts: the GPU's within 10 % of the CPU's,
// compared in float.
bool match_counts_agree(size_t gpu_matches, size_t cpu_matches);

class ORBGPUWorkload : public GPUWorkload {
 public:
  using ORBKeypoint = veltrix::ORBKeypoint;
  // Kernels of one photograph's dense cube, in recording order (100).
  using DescriptorKernels = std::vector<thorium::Kernel*>;
  // One pyramid level's kernels: scale_pyramid, fast_corners,
  // nonmax_suppression, compute_keypoints, sort_keypoints,
  // calculate_descriptors.
  using LevelKernels = std::array<thorium::Kernel*, 6>;

  // Decodes the two photographs (grey, rows aligned to 4 bytes), creates
  // every buffer and records the kernels into the queue "ORBGPUWorkload".
  // Throws when a photograph is missing or undecodable, the device cannot
  // be opened or the program does not build.
  ORBGPUWorkload(const WorkloadOptions* options, const std::string& image_path0,
                 const std::string& image_path1, int num_features, int num_levels);
  ~ORBGPUWorkload() override;

  int id() const override { return 503; }
  // Pixels (9).
  int unit() const override { return 9; }
  // The pixels of both photographs.
  uint64_t work() const override;

  void reset() override { reset_counters(); }
  // Replays the queue, blocking.
  void worker() override;
  // Uploads, tunes every kernel (the GEMM keeps its shape) and records the
  // queue. Returns true.
  bool optimize() override;
  // Runs the CPU feature pipeline on the same photographs and accepts when
  // the accepted GPU matches differ from its match count by at most 10 %;
  // writes the CSV files when outputs are asked for.
  bool validate() override;

  // Every counter's host copy becomes one 0.
  void reset_counters();
  // Optimizer checks: zero the corner (respectively keypoint) counters of
  // every level of both photographs on the device. Return true.
  bool check_fast_corners(thorium::Kernel* kernel, const thorium::LocalSize& size);
  bool check_nonmax_suppression(thorium::Kernel* kernel, const thorium::LocalSize& size);

  // A Gaussian filter buffer (kInput, read-only): see daisy::gaussian_filter;
  // a size of 2 or less is chosen from sigma; an even or negative size
  // fails the CHECK "size % 2 == 1".
  void create_gaussian_filter(thorium::Buffer<float>** filter, int size, float sigma, float mean);

  int num_images() const { return num_images_; }
  int num_levels() const { return num_levels_; }
  int num_features() const { return num_features_; }
  int level_parity() const { return level_parity_; }
  float match_ratio() const { return match_ratio_; }
  int descriptor_size() const { return descriptor_size_; }
  int grid_point_count() const { return grid_point_count_; }
  float orientation_shift() const { return orientation_shift_; }
  const std::vector<float>& level_scales() const { return level_scales_; }
  const std::vector<int32_t>& level_features() const { return level_features_; }
  const std::vector<std::pair<int32_t, int32_t>>& level_sizes(int image) const {
    return level_sizes_[image];
  }
  thorium::ImageBuffer<unsigned char>* input_image(int i) const { return input_images_[i]; }
  thorium::ImageBuffer<unsigned char>* pyramid_image(int i) const { return pyramid_images_[i]; }
  thorium::Buffer<float>* fast_scores() const { return fast_scores_; }
  thorium::Buffer<int>* corner_coords() const { return corner_coords_; }
  thorium::Buffer<ORBKeypoint>* candidates() const { return candidates_; }
  thorium::Buffer<ORBKeypoint>* sorted_candidates() const { return sorted_candidates_; }
  // Counter `which` (0 first, 1 second) of photograph i.
  thorium::Buffer<int>* descriptor_count(int i, int which) const {
    return descriptor_counts_[i][which];
  }
  // The counter that holds photograph i's total after the last level.
  thorium::Buffer<int>* final_descriptor_count(int i) const {
    return descriptor_counts_[i][level_parity_];
  }
  thorium::Buffer<int>* keypoint_count(int i, int level) const { return keypoint_counts_[i][level]; }
  thorium::Buffer<int>* corner_count(int i, int level) const { return corner_counts_[i][level]; }
  thorium::Buffer<ORBKeypoint>* keypoints(int i) const { return keypoints_[i]; }
  thorium::Buffer<float>* distances() const { return distances_; }
  thorium::Buffer<sfm::MatchPairs>* matches() const { return matches_; }
  thorium::Buffer<float>* grid_points() const { return grid_points_; }
  thorium::Buffer<int>* selected_cubes() const { return selected_cubes_; }
  thorium::Buffer<float>* presmooth_filter() const { return presmooth_filter_; }
  thorium::Buffer<float>* initial_filter() const { return initial_filter_; }
  thorium::Buffer<float>* cube_filter(int c) const { return cube_filters_[c]; }
  thorium::Buffer<float>* cube() const { return cube_; }
  thorium::Buffer<float>* descriptors(int i) const { return descriptors_[i]; }
  thorium::Buffer<float>* descriptors_transposed() const { return descriptors_t_; }
  const DescriptorKernels& descriptor_kernels(int i) const { return descriptor_kernels_[i]; }
  const std::vector<LevelKernels>& level_kernels(int i) const { return level_kernels_[i]; }
  // The pyramid image level j of every photograph is written to.
  thorium::ImageBuffer<unsigned char>* level_image(int level) const {
    return pyramid_images_[level % 2 == 0 ? 1 : 0];
  }
  int border() const { return border_; }
  thorium::Kernel* transpose_kernel() const { return transpose_kernel_; }
  thorium::Kernel* gemm_kernel() const { return gemm_kernel_; }
  thorium::Kernel* knn_kernel() const { return knn_kernel_; }
  thorium::KernelManager* kernel_manager() const { return kernels_; }
  thorium::Device* device() const { return device_; }

 private:
  void create_buffers(const std::vector<std::string>& image_names);
  void create_descriptor_buffers(size_t pixels);
  void create_kernels();
  void add_descriptor_kernels(int image);
  void add_level_kernels(int image);
  // Horizontal then vertical pass of `filter`: a -> b along rows, b -> a
  // along columns.
  std::pair<thorium::Kernel*, thorium::Kernel*> add_convolution(int width, int height,
                                                                thorium::Buffer<float>* a,
                                                                thorium::Buffer<float>* b,
                                                                thorium::Buffer<float>* filter);
  void add_matching_kernels();
  void write_outputs_files();

  // The session's, owned by the GPUWorkload base.
  thorium::Device* device_ = nullptr;
  thorium::BufferManager* buffers_ = nullptr;
  thorium::KernelManager* kernels_ = nullptr;

  int32_t num_images_ = 2;
  float scale_factor_ = 1.2f;
  int32_t border_ = 32;
  int32_t fast_threshold_ = 20;
  float harris_k_ = 0.04f;
  int32_t harris_block_size_ = 7;
  float match_ratio_ = 0.4225f;
  sfm::DaisyParams daisy_params_{15.0, 3, 8, 8};
  int32_t orientation_ = 0;
  float orientation_shift_ = 0.0f;
  int32_t descriptor_size_ = 0;
  int32_t grid_point_count_ = 0;
  int32_t num_levels_ = 0;
  int32_t num_features_ = 0;
  std::vector<float> level_scales_;
  std::vector<int32_t> level_features_;
  int32_t level_parity_ = 0;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> level_sizes_;

  std::vector<thorium::ImageBuffer<unsigned char>*> input_images_;
  std::array<thorium::ImageBuffer<unsigned char>*, 2> pyramid_images_{};
  thorium::Buffer<float>* fast_scores_ = nullptr;
  thorium::Buffer<int>* corner_coords_ = nullptr;
  thorium::Buffer<ORBKeypoint>* candidates_ = nullptr;
  thorium::Buffer<ORBKeypoint>* sorted_candidates_ = nullptr;
  std::vector<std::array<thorium::Buffer<int>*, 2>> descriptor_counts_;
  std::vector<thorium::Buffer<ORBKeypoint>*> keypoints_;
  std::vector<std::vector<thorium::Buffer<int>*>> keypoint_counts_;
  std::vector<std::vector<thorium::Buffer<int>*>> corner_counts_;
  thorium::Buffer<float>* distances_ = nullptr;
  thorium::Buffer<sfm::MatchPairs>* matches_ = nullptr;

  thorium::Buffer<float>* grid_points_ = nullptr;
  thorium::Buffer<int>* selected_cubes_ = nullptr;
  thorium::Buffer<float>* presmooth_filter_ = nullptr;
  thorium::Buffer<float>* initial_filter_ = nullptr;
  std::array<thorium::Buffer<float>*, 3> cube_filters_{};
  thorium::Buffer<float>* gradients_ = nullptr;
  thorium::Buffer<float>* cube_ = nullptr;
  thorium::Buffer<float>* work_a_ = nullptr;
  thorium::Buffer<float>* work_b_ = nullptr;
  std::array<thorium::Buffer<float>*, 2> descriptors_{};
  thorium::Buffer<float>* descriptors_t_ = nullptr;

  std::vector<DescriptorKernels> descriptor_kernels_;
  std::vector<std::vector<LevelKernels>> level_kernels_;
  thorium::Kernel* transpose_kernel_ = nullptr;
  thorium::Kernel* gemm_kernel_ = nullptr;
  thorium::Kernel* knn_kernel_ = nullptr;
};

}  // namespace veltrix

// Saved keypoint lists: "x,y,response,image_x,image_y" per record.
template <>
struct thorium::ElementText<veltrix::ORBKeypoint> {
  static void write(std::ostream& out, const veltrix::ORBKeypoint& keypoint) {
    static constexpr TextField kFields[] = {{TextField::kInt, offsetof(veltrix::ORBKeypoint, x)},
                                            {TextField::kInt, offsetof(veltrix::ORBKeypoint, y)},
                                            {TextField::kFloat, offsetof(veltrix::ORBKeypoint, response)},
                                            {TextField::kFloat, offsetof(veltrix::ORBKeypoint, image_x)},
                                            {TextField::kFloat, offsetof(veltrix::ORBKeypoint, image_y)}};
    write_fields(out, &keypoint, kFields, 5);
  }
};

// Saved match lists: "query,train,distance" per record.
template <>
struct thorium::ElementText<veltrix::sfm::MatchPairs> {
  static void write(std::ostream& out, const veltrix::sfm::MatchPairs& match) {
    using veltrix::sfm::MatchPairs;
    static constexpr TextField kFields[] = {{TextField::kInt, offsetof(MatchPairs, query_index)},
                                            {TextField::kInt, offsetof(MatchPairs, train_index)},
                                            {TextField::kFloat, offsetof(MatchPairs, distance)}};
    write_fields(out, &match, kFields, 3);
  }
};
