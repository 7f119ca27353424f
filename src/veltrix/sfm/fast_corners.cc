#include "veltrix/sfm/fast_corners.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/image/fast_detect.h"
#include "base/parallel_fp.h"
#include "veltrix/check_exception.h"
#include "veltrix/sfm/fast_segment_test.h"

namespace veltrix::sfm {
namespace {

using fast_segment_test::kBytes;
using fast_segment_test::kCircle;
constexpr int kArc = 9;
// Rows per task of the parallel detection: each band scores one row above
// and below it again, so bands stay well over those two rows.
constexpr int kBandRows = 256;
constexpr int kOffsets[kCircle][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1},
                                      {2, -2}, {1, -3},  {0, -3},  {-1, -3}, {-2, -2}, {-3, -1},
                                      {-3, 0}, {-3, 1},  {-2, 2},  {-1, 3}};

// Positions of the circle's pixels relative to the centre in an image of
// that row stride.
std::array<int, kCircle> circle_offsets(int stride) {
  std::array<int, kCircle> offsets;
  for (int i = 0; i < kCircle; ++i) offsets[i] = kOffsets[i][1] * stride + kOffsets[i][0];
  return offsets;
}

// The score of the pixel at `centre`, or -1 when it is no corner.
//
// With more than 8 pixels of one class no other class can hold a run of 9,
// and that class holds at most one run of 9 or more: the windows of 9 inside
// the longest run are exactly the windows of 9 whose every pixel is of the
// class, found with shifts of a doubled bit mask.
int corner_score(const unsigned char* centre, const std::array<int, kCircle>& offsets,
                 int threshold) {
  const int v = *centre;
  // Every run of 9 holds two circle-neighbouring compass points (0, 4, 8,
  // 12) of its class: without such a pair the pixel is no corner.
  const auto compass = [&](int i, int sign) {
    const int p = centre[offsets[i]];
    return sign > 0 ? p > v + threshold : p < v - threshold;
  };
  bool pair = false;
  for (int sign : {1, -1}) {
    const bool c0 = compass(0, sign), c4 = compass(4, sign), c8 = compass(8, sign),
               c12 = compass(12, sign);
    pair = pair || (c0 && c4) || (c4 && c8) || (c8 && c12) || (c12 && c0);
  }
  if (!pair) return -1;

  int distance[kCircle];
  unsigned brighter = 0;
  unsigned darker = 0;
  for (int i = 0; i < kCircle; ++i) {
    const int p = centre[offsets[i]];
    distance[i] = std::abs(p - v);
    brighter |= static_cast<unsigned>(p > v + threshold) << i;
    darker |= static_cast<unsigned>(p < v - threshold) << i;
  }
  const int count_brighter = std::popcount(brighter);
  const int count_darker = std::popcount(darker);
  if (count_brighter <= 8 && count_darker <= 8) return -1;
  const unsigned cls = count_brighter > count_darker ? brighter : darker;
  // Bit w: pixels w .. w + 8 (cyclically) are all of the class.
  const unsigned doubled = cls | (cls << kCircle);
  unsigned windows = doubled;
  for (int k = 1; k < kArc; ++k) windows &= doubled >> k;
  windows &= (1u << kCircle) - 1;
  if (windows == 0) return -1;

  int best = 0;
  for (; windows != 0; windows &= windows - 1) {
    const int w = std::countr_zero(windows);
    int smallest = 255;
    for (int k = 0; k < kArc; ++k) smallest = std::min(smallest, distance[(w + k) % kCircle]);
    best = std::max(best, smallest);
  }
  return best - 1;
}

// The corners of rows [first, last) (within 3 .. height - 5), scoring rows
// first - 1 .. last as the nonmax test needs; row 2 and above score 0.
// `segment_test` is the chosen body.
std::vector<KeyPoint> corners_of_rows(fast_segment_test::Body segment_test,
                                      const base::Image<unsigned char>& image, int threshold,
                                      bool nonmax, int first, int last) {
  std::vector<KeyPoint> corners;
  const int stride = image.stride();
  const int width = image.width();
  const int begin = std::max(first - 1, 3);
  const int end = last + 1;
  std::vector<std::vector<int>> candidates(image.height());
  base::fast_detect_rows(candidates, image, threshold, begin, end);

  // Scores of three rows (row y in slot y % 3) and the corner columns of
  // those rows.
  std::vector<int> ring[3] = {std::vector<int>(width, 0), std::vector<int>(width, 0),
                              std::vector<int>(width, 0)};
  std::vector<int> columns[3];
  const unsigned char* data = image.data();
  const std::array<int, kCircle> offsets = circle_offsets(stride);
  // Per column of a row: the segment test passed (or was not run, near the
  // right edge).
  std::vector<unsigned char> segment(width + kBytes, 1);
  for (int y = begin; y < end; ++y) {
    std::vector<int>& scores = ring[y % 3];
    std::vector<int>& found = columns[y % 3];
    std::fill(scores.begin(), scores.end(), 0);
    found.clear();
    const unsigned char* row = data + static_cast<ptrdiff_t>(y) * stride;
    // Only the blocks of 32 that hold a candidate are tested: the others'
    // entries are never read for this row.
    int tested = -1;
    for (int x : candidates[y]) {
      const int block = 3 + (x - 3) / kBytes * kBytes;
      if (block != tested && block + kBytes <= width - 3) {
        segment_test(row + block, offsets, threshold, segment.data() + block);
        tested = block;
      }
      if (segment[x] == 0) continue;
      const int score = corner_score(row + x, offsets, threshold);
      if (score < 0) continue;
      scores[x] = score;
      found.push_back(x);
    }
    const int r = y - 1;
    if (r < first) continue;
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

// The rows a detection reports: 3 .. height - 5 (row height - 4 is scored
// but has no scored row below it).
bool reported_rows(const base::Image<unsigned char>& image, int* first, int* last) {
  VELTRIX_CHECK(image.stride() >= 7);
  *first = 3;
  *last = image.height() - 4;
  return image.height() >= 7;
}

}  // namespace

std::vector<KeyPoint> fast_corners(const base::Image<unsigned char>& image, int threshold,
                                   bool nonmax) {
  int first = 0, last = 0;
  if (!reported_rows(image, &first, &last)) return {};
  return corners_of_rows(fast_segment_test::choose().body, image, threshold, nonmax, first, last);
}

std::vector<KeyPoint> fast_corners_tbb(const base::Image<unsigned char>& image, int threshold,
                                       bool nonmax) {
  int first = 0, last = 0;
  if (!reported_rows(image, &first, &last)) return {};
  const fast_segment_test::Body segment_test = fast_segment_test::choose().body;
  const int bands = std::max(1, (last - first) / kBandRows);
  std::vector<std::vector<KeyPoint>> found(bands);
  const auto band_start = [&](int band) {
    return first + static_cast<int>(static_cast<int64_t>(last - first) * band / bands);
  };
  base::run_parallel_fp([&](tbb::task_group_context& context) {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, bands, 1),
        [&](const tbb::blocked_range<int>& range) {
          for (int band = range.begin(); band < range.end(); ++band) {
            found[band] = corners_of_rows(segment_test, image, threshold, nonmax,
                                          band_start(band), band_start(band + 1));
          }
        },
        tbb::auto_partitioner(), context);
  });
  std::vector<KeyPoint> corners;
  for (const std::vector<KeyPoint>& band : found) corners.insert(corners.end(), band.begin(), band.end());
  return corners;
}

}  // namespace veltrix::sfm
