// An archive of small image files, for the tests of the decoded-image
// lookups of the asset manager and the asset cache.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/image/jpeg_codec.h"
#include "base/image/png_codec.h"
#include "dng_test_util.h"
#include "image_test_util.h"
#include "kvrx/raw_archive_writer.h"

namespace image_assets_test {

// Samples run from 0 to 23 and change with x, y and channel, so swapped pixels would be noticed.
// The codec hands over a buffer that must be released with std::free, hence the copy into a string
// first.
inline std::string encoded_png() {
  const base::Image<unsigned char> image = image_test::make_image(
      3, 2, base::kImageFormatRGB, 1, [](int x, int y, int c) { return 10 * x + y + c; });
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  base::PNGCodec::compress(image, &bytes, &size);
  std::string file(reinterpret_cast<char*>(bytes), size);
  std::free(bytes);
  return file;
}

// A flat 128 is the mid level of JPEG, which leaves the lossy step nothing to distort.
inline std::string encoded_jpeg() {
  const base::Image<unsigned char> image = image_test::make_image(
      5, 4, base::kImageFormatRGB, 1, [](int, int, int) { return 128; });
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  base::JPEGCodec::compress(image, &bytes, &size, 70);
  std::string file(reinterpret_cast<char*>(bytes), size);
  std::free(bytes);
  return file;
}

// The archive image: every name at the root.
inline std::string image_archive() {
  const std::string png = encoded_png();
  const std::string jpeg = encoded_jpeg();
  const std::string dng = dng_test::dng_file(dng_test::DngLayout());
  // The names vary case and extension over three contents. photo.bmp and the bare photo both hold
  // PNG bytes, so their names do not tell the format.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"photo.png", png},  {"photo.PNG", png},  {"photo.jpg", jpeg}, {"photo.JPG", jpeg},
      {"photo.jpeg", jpeg}, {"photo.dng", dng}, {"photo.DNG", dng},  {"photo.bmp", png},
      {"photo", png},
  };
  kvrx::RawArchiveWriter w;
  // The root's number is needed before its contents are known, because "." and ".." both point
  // back to the root. The directory is therefore filled in last, once add_file has given a number
  // for each file.
  const int32_t root = w.reserve();
  std::vector<kvrx::RawRecord> records{{root, "."}, {root, ".."}};
  for (const auto& [name, contents] : files) records.push_back({w.add_file(contents), name});
  w.set_directory(root, records);
  return w.finish();
}

}  // namespace image_assets_test
