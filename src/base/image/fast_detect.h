// The candidate pass of the FAST corner detector: per row, the columns whose
// pixel differs by more than a threshold from a horizontal and a vertical
// compass point of the radius-3 circle.
#pragma once

#include <vector>

#include "base/image/image.h"

namespace base {

// For each row y in [max(first_row, 3), min(last_row, height - 3)) of a
// one-channel image, sets rows[y] to the candidate columns of 3..width - 4
// in increasing order; other inner vectors are not touched. A pixel c is a
// candidate when one of (x +- 3, y) and one of (x, y +- 3) lies outside
// [c - threshold, c + threshold]. Fails a check (base::CheckException)
// unless the image has one channel, 0 <= threshold <= 255 and `rows` holds
// at least one vector per image row.
void fast_detect_rows(std::vector<std::vector<int>>& rows, const Image<unsigned char>& image,
                      int threshold, int first_row, int last_row);

}  // namespace base
