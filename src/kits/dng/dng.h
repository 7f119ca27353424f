// A small, bounds-checked reader of raw camera files in the TIFF-based DNG
// layout: the image records and the colour tags that raw development needs.
// Every offset and count is checked against the input length.
//
// Supported: both TIFF byte orders; IFD0, its SubIFDs (tag 330, nested) and
// the chain of next IFDs; strips or tiles of 8 to 16 bits per sample in
// chunky planar layout, either uncompressed (compression 1, bit-packed rows
// MSB first) or lossless JPEG (compression 7, kits/dng/lossless_jpeg.h),
// whose frame lines fill a strip's or tile's rows in order, so a frame may
// pack several columns as components. Records of other kinds (another
// compression, a JPEG of another process) are returned with their tags but
// no samples, and a warning says why. The file-wide colour tags (AsShotNeutral, the
// calibration illuminants and colour matrices), which DNG keeps in IFD0,
// are passed down to SubIFDs that do not carry their own.
#pragma once

#include <string>
#include <vector>

namespace tinydng {

// TIFF SampleFormat (tag 339).
enum class SampleFormat : int {
  SAMPLEFORMAT_UINT = 1,
  SAMPLEFORMAT_INT = 2,
  SAMPLEFORMAT_IEEEFP = 3,
};

// An extra tag a caller could ask for. Accepted for the call's shape; this
// reader reads no extra tags.
struct FieldInfo {
  int tag = 0;
  short type = 0;
  std::string name;
};

// One image record (one IFD), in the order the file is walked: an IFD, then
// its SubIFDs, then the next IFD.
struct DNGImage {
  int new_subfile_type = 0;  // 254; 0 marks a full-resolution image
  int width = 0;             // 256
  int height = 0;            // 257
  int samples_per_pixel = 1;  // 277
  // Bits per sample stored in the file (258), and the width of a sample in
  // `data`: 8 for 8-bit files, 16 for 9 to 16 bits.
  int bits_per_sample_original = 0;
  int bits_per_sample = 0;
  SampleFormat sample_format = SampleFormat::SAMPLEFORMAT_UINT;  // 339
  int compression = 1;  // 259

  // CFAPattern (33422) as [row][column]: 0 red, 1 green, 2 blue; -1 where the
  // record has no 2x2 pattern.
  int cfa_pattern[2][2] = {{-1, -1}, {-1, -1}};
  // BlackLevel (50714) and WhiteLevel (50717), the first values (up to 4);
  // black 0 and white 2^bits - 1 when the tags are missing.
  int black_level[4] = {0, 0, 0, 0};
  int white_level[4] = {0, 0, 0, 0};
  // AsShotNeutral (50728); 1, 1, 1 when missing.
  double as_shot_neutral[3] = {1.0, 1.0, 1.0};
  // CalibrationIlluminant1/2 (50778, 50779); 0 when missing.
  int calibration_illuminant1 = 0;
  int calibration_illuminant2 = 0;
  // ColorMatrix1/2 (50721, 50722), XYZ to camera, row-major; zero when
  // missing.
  double color_matrix1[3][3] = {};
  double color_matrix2[3][3] = {};

  // The samples in host byte order, rows of width * samples_per_pixel
  // samples without gaps, each bits_per_sample / 8 bytes; empty when the
  // record could not be decoded (see the warning text).
  std::vector<unsigned char> data;
};

// Reads every image record of the `size` bytes at `data` into `*images`
// (cleared first; a header whose first IFD offset is 0 gives no records).
// `*warn` collects notes about records read without samples or tags that
// were ignored; `*err` says why a load failed. False, with no records, for
// input that is not TIFF, whose structure or sample data reaches past the
// input (or is shorter than its rows need), or whose lossless JPEG data is
// truncated, corrupt or does not fit its strip or tile.
bool LoadDNGFromMemory(const char* data, unsigned int size,
                       const std::vector<FieldInfo>& custom_fields,
                       std::vector<DNGImage>* images, std::string* warn,
                       std::string* err);

}  // namespace tinydng
