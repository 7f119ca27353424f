/*
 * Copies the first channel of a byte image into a packed float plane, gives it to a DAISY engine
 * local to the call, and reads back one normalised descriptor per keypoint. The engine gets its
 * image and parameters before it is initialised, and descriptors are requested only after that.
 */
#include "veltrix/sfm/daisy_descriptors.h"

#include "kits/daisy/daisy.h"

namespace veltrix::sfm {

void compute_daisy_descriptors(const base::Image<unsigned char>& image,
                               const std::vector<KeyPoint>& keypoints,
                               std::vector<std::vector<float>>& descriptors,
                               const DaisyParams& params) {
  const int width = image.width();
  const int height = image.height();
  const int channels = image.channels();
  std::vector<float> pixels(static_cast<size_t>(width) * height);
  constexpr float kScale = 1.0f / 255.0f;
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = image.data() + static_cast<ptrdiff_t>(y) * image.stride();
    float* out = pixels.data() + static_cast<size_t>(y) * width;
    // Source rows advance by the stride, output rows by the width. With 3 channels, x = 2 reads
    // row[6], and a sample of 255 becomes 1.0.
    for (int x = 0; x < width; ++x) out[x] = row[x * channels] * kScale;
  }

  daisy::Daisy engine;
  engine.set_image(pixels.data(), height, width);
  engine.set_parameters(params.radius, params.rings, params.angles, params.orientation_bins);
  engine.initialize_single_descriptor_mode();
  const int size = engine.descriptor_size();
  descriptors.clear();
  descriptors.resize(keypoints.size());
  for (size_t i = 0; i < keypoints.size(); ++i) {
    descriptors[i].resize(size);
    // The engine takes the row first, so y is passed before x.
    engine.get_descriptor(static_cast<double>(keypoints[i].y), static_cast<double>(keypoints[i].x),
                          0, descriptors[i].data());
    engine.normalize_descriptor(descriptors[i].data());
  }
}

void release_descriptor_storage() { daisy::release_storage(); }

}  // namespace veltrix::sfm
