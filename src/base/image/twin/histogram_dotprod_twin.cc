#include <cstdint>

#include "base/image/histogram_bodies.h"

namespace base::twin {

namespace {

// The samples strictly below each of the 15 thresholds, over the first width
// bytes of every row.
void count_below(const Image<unsigned char>& image, const int (&thresholds)[15],
                 int64_t (&counts)[15]) {
  for (int64_t& c : counts) c = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uint8_t* row = image.data() + static_cast<size_t>(y) * image.stride();
    for (int x = 0; x < image.width(); ++x)
      for (int k = 0; k < 15; ++k) counts[k] += row[x] < thresholds[k] ? 1 : 0;
  }
}

}  // namespace

int histogram_median_dotprod(const Image<unsigned char>& image) {
  return median_by_counts(image, count_below);
}

}  // namespace base::twin
