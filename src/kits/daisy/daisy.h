// Our own DAISY descriptor kit: histograms of gradient orientation over a
// flower of sample points, taken from an orientation cube that is computed
// once per image and then sampled at arbitrary positions.
//
// The recipe: the image (floats in [0, 1]) is pre-smoothed with the fixed
// five-tap filter; central differences (edges replicated) give the
// horizontal and vertical derivatives; orientation layer l of `bins` is
// max(0, cos(2 pi l / bins) dx + sin(2 pi l / bins) dy); each layer is
// smoothed to sigma 1.6, then incrementally to the cube sigmas
// (c + 1) R / (2 rings), keeping every level. Every convolution is
// separable (rows, then columns) with the edge pixels replicated. The
// descriptor at (y, x) is, for grid point 0 (the centre, cube level 0) and
// for ring r at angle t (radius r R / rings, its selected cube level), the
// cube sampled at the grid point (daisy_layout.h).
#pragma once

#include <span>
#include <vector>

#include "kits/daisy/daisy_filter.h"
#include "kits/daisy/daisy_layout.h"

namespace daisy {

// A 1-D Gaussian: taps k = 0 .. size - 1 are exp(-(x - mean)^2 / (2
// sigma^2)) with x = k - (size - 1) / 2, in float, divided by their sum
// when it is not 0. A size of 2 or less is chosen from sigma: (int)(5
// sigma) with its lowest bit set, at least 3. An even or negative size
// throws std::invalid_argument.
std::vector<float> gaussian_filter(int size, float sigma, float mean);

// Position (y, x) of every grid point for orientation 0, relative to the
// descriptor's centre, y first: point 0 at (0, 0), then point 1 + angles
// (r - 1) + t at radius r radius / rings and angle 2 pi t / angles, computed
// in double and stored as floats.
std::vector<float> grid_points(double radius, int rings, int angles);

// Sigma of every cube level: (c + 1) radius / (2 rings).
std::vector<double> cube_sigmas(double radius, int rings);

// For every ring r = 1 .. rings the cube level whose sigma is nearest to r
// radius / (2 rings); the lower level on a tie.
std::vector<int> selected_cubes(double radius, int rings);

struct Storage;

// Frees the cube storage the kit keeps for the next image (a cube of a
// 12-megapixel image is over a gigabyte); call it when no more images come.
void release_storage();

// Name of the layer filtering's instruction-set body ("avx512", "neon", ...).
const char* filter_body_name();

// One image's descriptor engine. Use: set_image, set_parameters,
// initialize_single_descriptor_mode, then get_descriptor per position.
class Daisy {
 public:
  Daisy() = default;
  ~Daisy();
  Daisy(const Daisy&) = delete;
  Daisy& operator=(const Daisy&) = delete;

  // The image, height x width floats, row-major; the kit keeps the pointer
  // (not the pixels) until initialize_single_descriptor_mode.
  void set_image(const float* image, int height, int width);

  // Radius of the flower in pixels and the counts of rings, angles per ring
  // and orientation bins. Non-positive counts or radius throw
  // std::invalid_argument.
  void set_parameters(double radius, int rings, int angles, int bins);

  // Builds the orientation cube of the image (the parallel parts run in
  // the caller's oneTBB arena with its floating-point settings). Throws
  // std::logic_error without an image. An image of 0 pixels gives an empty
  // cube whose every descriptor is zero.
  void initialize_single_descriptor_mode();

  // (rings angles + 1) bins.
  int descriptor_size() const { return (rings_ * angles_ + 1) * bins_; }

  // The raw descriptor at row y, column x into descriptor[0 ..
  // descriptor_size()): the histograms of the grid points in order, each
  // `bins` floats. Only orientation 0 is supported (others throw
  // std::invalid_argument); so are calls before the cube exists
  // (std::logic_error).
  void get_descriptor(double y, double x, int orientation, float* descriptor) const;

  // Scales every histogram of a descriptor to unit length (zero ones stay
  // zero), the kit's default normalisation.
  void normalize_descriptor(float* descriptor) const;

  // The cube (daisy_layout.h), for tests.
  std::span<const float> cube() const { return {cube_, cube_ ? cube_size_ : 0}; }

 private:
  const float* image_ = nullptr;
  int height_ = 0;
  int width_ = 0;
  double radius_ = DAISY_RADIUS;
  int rings_ = DAISY_RINGS;
  int angles_ = DAISY_ANGLES;
  int bins_ = DAISY_BINS;
  std::vector<float> grid_;
  std::vector<int> selected_;
  // Orientation layer l of every cube level over output rows [first, last),
  // from the pre-smoothed image, filtered with `run`.
  void compute_layer(filter::SymmetricRow run, const float* plane,
                     const std::vector<const std::vector<float>*>& filters, int l, int first,
                     int last);

  // The cube lives in storage the kit lends from one image to the next.
  Storage* storage_ = nullptr;
  float* cube_ = nullptr;
  size_t cube_size_ = 0;
  bool ready_ = false;
};

}  // namespace daisy
