// Tone statistics of 8-bit images and the tone operations built on them:
// histograms, the median grey level, equalisation and the level stretch.
#pragma once

#include <vector>

#include "base/image/image.h"
#include "base/image/image_operation.h"

namespace base {

// 256 bins: the samples of a one-channel image, or the luma
// (9798 R + 19235 G + 3735 B) >> 15 of each pixel of a 3- or 4-channel one
// (the fourth sample ignored). Row padding is never counted. Fails a check
// (base::CheckException) for any other channel count.
std::vector<int> histogram(const Image<unsigned char>& image);

// histogram() of a one-channel image, in row bands on the task arena's
// workers; 256 zeros for an image without rows. Integer work only.
std::vector<int> histogram_tbb(const Image<unsigned char>& image);

// Adds the sample counts of the first width bytes of each row of `rows`
// to `bins` (256 entries), keeping what they already hold.
void histogram_rows(std::vector<int>& bins, const Image<unsigned char>& image,
                    RowRange rows);

// histogram() with bin i holding the counts of bins 0..i.
std::vector<int> cumulative_histogram(const Image<unsigned char>& image);

// The first level whose cumulative count reaches half the pixel count
// (truncated), of a one-channel image; 0 for an empty or 1x1 image.
int histogram_median(const Image<unsigned char>& image);

// histogram_median() always on the portable body.
int histogram_median_reference(const Image<unsigned char>& image);

// A new image of the source's shape, format and alignment whose luma is
// equalised over the histogram's bins 1..255 while the chroma is kept; a
// fourth channel becomes 255. Fails a check for other than 3 or 4 channels.
Image<unsigned char> equalize_histogram(const Image<unsigned char>& src);

// A new RGBA image whose luma range is stretched to 0..255 with the chroma
// and alpha kept; an exact copy when every pixel has the same luma. On the
// fast body. Fails a check for a format other than RGBA.
Image<unsigned char> stretch_levels(const Image<unsigned char>& src);

// stretch_levels() on the portable body (0..1 domain); may differ from the
// fast body by one level in single samples.
Image<unsigned char> stretch_levels_reference(const Image<unsigned char>& src);

}  // namespace base
