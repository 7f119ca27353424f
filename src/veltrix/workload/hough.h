// Straight lines in an RGBA photograph by voting in an (angle, distance)
// accumulator over its Canny edges, and the horizon tilt from the strongest
// line.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "veltrix/workload/canny.h"

namespace veltrix {

// One detected line. Exchanged as an array with the GPU kernels, so the
// layout is three 32-bit fields without padding.
struct Line {
  int32_t angle = 0;  // of the line's normal, whole degrees; 90 is horizontal
  float rho = 0.0f;   // signed distance from the top-left pixel, a whole number
  int32_t votes = 0;  // edge pixels that voted for it
};
static_assert(sizeof(Line) == 12, "Line is exchanged with the GPU kernels");

// The order of detected lines: more votes first, then the smaller angle,
// then the smaller rho. Distinct cells never tie, so the order is total and
// the CPU detector and the GPU workload pick the same line.
inline bool line_ranks_before(const Line& a, const Line& b) {
  if (a.votes != b.votes) return a.votes > b.votes;
  if (a.angle != b.angle) return a.angle < b.angle;
  return a.rho < b.rho;
}

// Serial detector: runs canny() with the caller's `points` (width x height
// default records), votes every edge pixel whose byte is at least 60 into
// angles 90 - angle_range .. 89 + angle_range (one-degree rows) and
// distances -D..D (D = round(sqrt(w^2 + h^2))), then sets `lines` to the
// local maxima with more than `threshold` votes in line_ranks_before()
// order. Fails the checks "angle_range > 0" and
// "angle_range <= 90" (veltrix::CheckException) with `lines` unchanged, and
// the edge detector's RGBA check. Throws std::length_error when the
// accumulator's cell count does not fit an int.
void hough(const Image<unsigned char>* image, std::vector<Line>& lines, GradientPoint* points,
           int threshold, int angle_range);

// hough() with its own working array.
void hough(const Image<unsigned char>* image, std::vector<Line>& lines, int threshold,
           int angle_range);

// hough() with canny_tbb() and the votes of row bands counted in parallel;
// the same lines. The caller's floating-point control register holds its
// old value afterwards.
void hough_tbb(const Image<unsigned char>* image, std::vector<Line>& lines,
               GradientPoint* points, int threshold, int angle_range);

// The horizon tilt in degrees: 90 - angle of the first line whose angle lies
// in [90 - angle_range, 90 + angle_range]; 90 when there is none or its
// angle is 0 (logged as "No good line detected"). Logs the result at INFO.
int horizon_angle(const std::vector<Line>& lines, int angle_range);

// Whether the cell in angle row `angle_row` and distance column
// `distance_column` of the accumulator `cells` ((2 distance + 1) columns per
// row, 2 angle_range rows) is a local maximum of its eight neighbours'
// votes. Neighbours with a lower or equal angle row and distance column
// suppress it only with more votes, the others also on a tie.
bool hough_line_is_local_maximum(const Line* cells, int angle_row, int distance_column,
                                 int distance, int angle_range);

}  // namespace veltrix
