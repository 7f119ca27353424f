#include "veltrix/sfm/fast_corners.h"

#include <algorithm>
#include <cstdlib>

#include "base/check_exception.h"
#include "base/image/fast_detect.h"

namespace veltrix::sfm {
namespace {

constexpr int kCircle = 16;
constexpr int kArc = 9;
constexpr int kOffsets[kCircle][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1},
                                      {2, -2}, {1, -3},  {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                                      {-3, 0}, {-3, 1},  {-2, 2},  {-1, 3}};

// The score of the pixel at `centre`, or -1 when it is no corner.
int corner_score(const unsigned char* centre, int stride, int threshold) {
  const int v = *centre;
  int pixel[kCircle];
  int cls[kCircle];  // 1 brighter, -1 darker, 0 similar
  int brighter = 0;
  int darker = 0;
  for (int i = 0; i < kCircle; ++i) {
    pixel[i] = centre[kOffsets[i][1] * stride + kOffsets[i][0]];
    cls[i] = pixel[i] > v + threshold ? 1 : (pixel[i] < v - threshold ? -1 : 0);
    brighter += cls[i] == 1;
    darker += cls[i] == -1;
  }
  if (brighter <= 8 && darker <= 8) return -1;
  const int wanted = brighter > darker ? 1 : -1;
  const int count = wanted == 1 ? brighter : darker;

  // The longest cyclic run of the class: [start, start + length).
  int start = 0;
  int length = 0;
  if (count == kCircle) {
    length = kCircle;
  } else {
    for (int i = 0; i < kCircle; ++i) {
      // A run starts after a pixel of another class.
      if (cls[i] != wanted || cls[(i + kCircle - 1) % kCircle] == wanted) continue;
      int n = 0;
      while (n < kCircle && cls[(i + n) % kCircle] == wanted) ++n;
      if (n > length) {
        length = n;
        start = i;
      }
    }
  }
  if (length < kArc) return -1;

  const int windows = length == kCircle ? kCircle : length - kArc + 1;
  int best = 0;
  for (int w = 0; w < windows; ++w) {
    int smallest = 255;
    for (int k = 0; k < kArc; ++k) {
      smallest = std::min(smallest, std::abs(pixel[(start + w + k) % kCircle] - v));
    }
    best = std::max(best, smallest);
  }
  return best - 1;
}

}  // namespace

std::vector<KeyPoint> fast_corners(const base::Image<unsigned char>& image, int threshold,
                                   bool nonmax) {
  const int stride = image.stride();
  VELTRIX_CHECK(stride >= 7);
  std::vector<KeyPoint> corners;
  const int width = image.width();
  const int height = image.height();
  if (height < 7) return corners;

  std::vector<std::vector<int>> candidates(height);
  base::fast_detect_rows(candidates, image, threshold, 3, height - 3);

  // Scores of three rows (row y in slot y % 3) and the corner columns of
  // those rows.
  std::vector<int> ring[3] = {std::vector<int>(width, 0), std::vector<int>(width, 0),
                              std::vector<int>(width, 0)};
  std::vector<int> columns[3];
  const unsigned char* data = image.data();
  for (int y = 3; y < height - 3; ++y) {
    std::vector<int>& scores = ring[y % 3];
    std::vector<int>& found = columns[y % 3];
    std::fill(scores.begin(), scores.end(), 0);
    found.clear();
    const unsigned char* row = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x : candidates[y]) {
      const int score = corner_score(row + x, stride, threshold);
      if (score < 0) continue;
      scores[x] = score;
      found.push_back(x);
    }
    if (y < 4) continue;
    const int r = y - 1;
    const std::vector<int>& above = ring[(r + 2) % 3];  // row r - 1
    const std::vector<int>& here = ring[r % 3];
    const std::vector<int>& below = scores;              // row r + 1
    for (int x : columns[r % 3]) {
      const int s = here[x];
      if (nonmax) {
        bool peak = s > here[x - 1] && s > here[x + 1];
        for (int dx = -1; dx <= 1 && peak; ++dx) peak = s > above[x + dx] && s > below[x + dx];
        if (!peak) continue;
      }
      corners.push_back(KeyPoint{static_cast<float>(x), static_cast<float>(r),
                                 static_cast<float>(s), 0});
    }
  }
  return corners;
}

}  // namespace veltrix::sfm
