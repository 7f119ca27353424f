/*
 * Finds straight lines by letting each strong edge pixel vote for the lines through it, one per
 * angle, and keeping the peaks of the vote table. The serial and the parallel detector share the
 * same path: edge detection, Accumulator::vote(), then Accumulator::collect(), which needs all the
 * votes to be in. They differ in the edge detector and in how a counter is incremented.
 * horizon_angle() relies on the order collect() leaves, strongest line first.
 */
#include "veltrix/workload/hough.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/image/image_operation.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "veltrix/check_exception.h"
#include "veltrix/workload/canny_tbb.h"

namespace veltrix {

namespace {

// Edge bytes below this (capped gradient magnitudes) do not vote.
constexpr unsigned char kVoteEdge = 60;

// The vote counters and line records of one call, with the angle tables.
class Accumulator {
 public:
  // Sizes the table as 2 * angle_range rows by 2 * distance_ + 1 columns. A 3 x 4 image has
  // squares 25 and distance_ 5, so 11 columns; with angle_range 45 that makes 90 rows and 990
  // cells.
  Accumulator(int width, int height, int angle_range) : angle_range_(angle_range) {
    const int64_t squares = int64_t{width} * width + int64_t{height} * height;
    distance_ = static_cast<int>(std::round(std::sqrt(static_cast<float>(squares))));
    // Counted in 64 bits and checked before anything is allocated, so the int arithmetic on
    // columns_ cannot overflow.
    const int64_t cells = (2 * int64_t{distance_} + 1) * (2 * int64_t{angle_range});
    if (cells > std::numeric_limits<int32_t>::max())
      throw std::length_error("hough accumulator too large");
    columns_ = 2 * distance_ + 1;
    votes_.assign(static_cast<size_t>(cells), 0);
    lines_.assign(static_cast<size_t>(cells), Line{});
    for (int l = 0; l < 2 * angle_range; ++l) {
      // Row l stands for the angle 90 - angle_range + l: with angle_range 45, row 0 is 45 degrees,
      // row 45 is 90 and the last row, 89, is 134.
      const float radians = (static_cast<float>(90 - angle_range + l) * 3.1415927f) / 180.0f;
      sin_.push_back(std::sin(radians));
      cos_.push_back(std::cos(radians));
    }
  }

  // The votes of the edge pixels of rows [first, first + count); `add`
  // increments one counter.
  template <typename Add>
  void vote(const Image<unsigned char>& edges, int first, int count, Add add) {
    for (int y = first; y < first + count; ++y) {
      const unsigned char* row = edges.data() + static_cast<size_t>(y) * edges.stride();
      for (int x = 0; x < edges.width(); ++x) {
        if (row[x] < kVoteEdge) continue;
        for (int l = 0; l < 2 * angle_range_; ++l) {
          // The distance of the line through (x, y) whose normal has this angle: x cos + y sin. At
          // 90 degrees a pixel with y = 7 gives about 7. The size of rho is bounded by the image
          // diagonal, so adding distance_ shifts it into the columns 0 to 2 * distance_.
          const float rho = std::fma(static_cast<float>(x), cos_[l], sin_[l] * static_cast<float>(y));
          const int c = distance_ + static_cast<int>(std::round(rho));
          add(votes_[static_cast<size_t>(l) * columns_ + c]);
        }
      }
    }
  }

  // Fills every voted cell's record from its position and counter, then
  // lists the local maxima above `threshold`, most votes first.
  void collect(std::vector<Line>& lines, int threshold) {
    // All records are filled before any peak is tested, because the test also reads the neighbours
    // in the next row and column. Cells without votes keep their default record, whose count of 0
    // is what the test then sees.
    for (int l = 0; l < 2 * angle_range_; ++l)
      for (int c = 0; c < columns_; ++c) {
        const size_t i = static_cast<size_t>(l) * columns_ + c;
        if (votes_[i] == 0) continue;
        lines_[i] = Line{90 - angle_range_ + l, static_cast<float>(c - distance_), votes_[i]};
      }
    lines.clear();
    for (int l = 0; l < 2 * angle_range_; ++l)
      for (int c = 0; c < columns_; ++c) {
        const Line& cell = lines_[static_cast<size_t>(l) * columns_ + c];
        if (cell.votes > threshold &&
            hough_line_is_local_maximum(lines_.data(), l, c, distance_, angle_range_))
          lines.push_back(cell);
      }
    std::sort(lines.begin(), lines.end(), line_ranks_before);
    if (!lines.empty()) LOG(INFO) << "Number of lines detected: " << lines.size();
  }

 private:
  int angle_range_;
  int distance_ = 0;
  int columns_ = 0;
  // votes_ and lines_ share one layout: row l, column c is at l * columns_ + c.
  std::vector<int32_t> votes_;
  std::vector<Line> lines_;
  std::vector<float> sin_, cos_;
};

}  // namespace

bool hough_line_is_local_maximum(const Line* cells, int angle_row, int distance_column,
                                 int distance, int angle_range) {
  const int columns = 2 * distance + 1;
  const int32_t votes = cells[static_cast<size_t>(angle_row) * columns + distance_column].votes;
  for (int da = -1; da <= 1; ++da) {
    const int l = angle_row + da;
    // Neighbours outside the table are skipped, so border cells compete with fewer cells. The
    // angle rows do not wrap around.
    if (l < 0 || l >= 2 * angle_range) continue;
    for (int dr = -1; dr <= 1; ++dr) {
      const int c = distance_column + dr;
      if ((da == 0 && dr == 0) || c < 0 || c >= columns) continue;
      const int32_t n = cells[static_cast<size_t>(l) * columns + c].votes;
      // The uneven treatment of ties thins out plateaus. Of two equal cells side by side in a row,
      // the left one meets its equal on the right and is rejected, while the right one needs a
      // larger left neighbour to fail and stays.
      const bool strict = da <= 0 && dr <= 0;
      if (strict ? n > votes : n >= votes) return false;
    }
  }
  return true;
}

void hough(const Image<unsigned char>* image, std::vector<Line>& lines, GradientPoint* points,
           int threshold, int angle_range) {
  VELTRIX_CHECK(angle_range > 0);
  VELTRIX_CHECK(angle_range <= 90);
  Image<unsigned char> edges;
  canny(image, points, &edges);
  Accumulator accumulator(edges.width(), edges.height(), angle_range);
  accumulator.vote(edges, 0, edges.height(), [](int32_t& counter) { ++counter; });
  accumulator.collect(lines, threshold);
}

void hough(const Image<unsigned char>* image, std::vector<Line>& lines, int threshold,
           int angle_range) {
  // Negative sizes are clamped before the conversion to size_t, which would otherwise turn them
  // into huge counts.
  const size_t count = static_cast<size_t>(std::max(image->width(), 0)) *
                       static_cast<size_t>(std::max(image->height(), 0));
  std::unique_ptr<GradientPoint[]> points(new GradientPoint[count]);
  hough(image, lines, points.get(), threshold, angle_range);
}

void hough_tbb(const Image<unsigned char>* image, std::vector<Line>& lines,
               GradientPoint* points, int threshold, int angle_range) {
  VELTRIX_CHECK(angle_range > 0);
  VELTRIX_CHECK(angle_range <= 90);
  Image<unsigned char> edges;
  canny_tbb(image, points, &edges);
  Accumulator accumulator(edges.width(), edges.height(), angle_range);
  const int h = edges.height();
  // Only the counters are shared; the records are filled after the loop.
  if (h > 0)
    base::parallel_rows(h, base::grain_size(h, 2), [&](base::RowRange rows) {
      // Pixels in different row bands can vote for the same line, so the increments must be
      // atomic. Relaxed order is enough: only the totals matter, and collect() reads them after
      // the loop.
      accumulator.vote(edges, rows.first, rows.count, [](int32_t& counter) {
        std::atomic_ref<int32_t>(counter).fetch_add(1, std::memory_order_relaxed);
      });
    });
  accumulator.collect(lines, threshold);
}

// Only the first line within the range counts. An angle of 93 gives -3 and 87 gives 3.
int horizon_angle(const std::vector<Line>& lines, int angle_range) {
  int result = 90;
  bool found = false;
  for (const Line& line : lines) {
    if (line.angle < 90 - angle_range || line.angle > 90 + angle_range) continue;
    // An angle of 0 still ends the search: weaker lines are not tried and the result stays 90.
    if (line.angle != 0) {
      result = 90 - line.angle;
      found = true;
    }
    break;
  }
  if (!found) LOG(INFO) << "No good line detected";
  LOG(INFO) << "Horizon angle: " << result;
  return result;
}

}  // namespace veltrix
