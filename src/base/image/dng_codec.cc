#include "base/image/dng_codec.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/check_exception.h"
#include "base/image/image_format.h"
#include "base/logging.h"
#include "kits/dng/dng.h"

namespace base {

namespace {

// Smallest determinant magnitude accepted when inverting (2^-23).
constexpr float kEpsilon = 1.1920929e-7f;

// The compressions (tag 259) the reader decodes: none and lossless JPEG.
constexpr int kUncompressed = 1;
constexpr int kLosslessJpeg = 7;

// EXIF light source number of D65.
constexpr int kIlluminantD65 = 21;

// Linear sRGB to CIE XYZ under D65, row-major.
constexpr float kSrgbToXyz[3][3] = {
    {0.4124564f, 0.3575761f, 0.1804375f},
    {0.2126729f, 0.7151522f, 0.0721750f},
    {0.0193339f, 0.1191920f, 0.9503041f},
};

using Matrix3 = float[3][3];

// Inverse by cofactors, the determinant expanded along the first row.
void invert(const Matrix3& m, Matrix3& inverse) {
  const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  BASE_CHECK(det > kEpsilon || det < -kEpsilon);
  const float c10 = m[0][2] * m[2][1] - m[0][1] * m[2][2];
  const float c11 = m[0][0] * m[2][2] - m[0][2] * m[2][0];
  const float c12 = m[0][1] * m[2][0] - m[0][0] * m[2][1];
  const float c20 = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  const float c21 = m[0][2] * m[1][0] - m[0][0] * m[1][2];
  const float c22 = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  // The inverse is the transposed cofactor matrix over the determinant.
  inverse[0][0] = c00 / det;
  inverse[0][1] = c10 / det;
  inverse[0][2] = c20 / det;
  inverse[1][0] = c01 / det;
  inverse[1][1] = c11 / det;
  inverse[1][2] = c21 / det;
  inverse[2][0] = c02 / det;
  inverse[2][1] = c12 / det;
  inverse[2][2] = c22 / det;
}

// Camera to linear sRGB from an XYZ-to-camera matrix: the camera-from-sRGB
// product with rows scaled to sum 1 (so white stays white), inverted.
std::vector<float> camera_to_srgb(const double (&xyz_to_camera)[3][3]) {
  Matrix3 product;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k)
        sum = std::fma(static_cast<float>(xyz_to_camera[i][k]), kSrgbToXyz[k][j], sum);
      product[i][j] = sum;
    }
  }
  for (int i = 0; i < 3; ++i) {
    const float row_sum = (product[i][0] + product[i][1]) + product[i][2];
    // A zero row would turn every coefficient into inf or NaN.
    BASE_CHECK(row_sum != 0.0f);
    for (int j = 0; j < 3; ++j) product[i][j] /= row_sum;
  }
  Matrix3 inverse;
  invert(product, inverse);
  return std::vector<float>(&inverse[0][0], &inverse[0][0] + 9);
}

}  // namespace

// The reader's fields are signed; the checks compare them with sizeof.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"

RawImage<unsigned short> DNGCodec::decompress(const uint8_t* data,
                                              uint64_t length, int alignment) {
  using dtype = unsigned short;
  // The reader takes a 32-bit length; a longer input would be cut silently.
  BASE_CHECK(length <= UINT32_MAX);

  std::vector<tinydng::DNGImage> dng_images;
  std::string warn;
  std::string err;
  const std::vector<tinydng::FieldInfo> custom_fields;
  const bool ret = tinydng::LoadDNGFromMemory(
      reinterpret_cast<const char*>(data), static_cast<unsigned int>(length),
      custom_fields, &dng_images, &warn, &err);
  if (!warn.empty()) LOG(WARNING) << warn << std::endl;
  if (!err.empty()) LOG(ERROR) << err << std::endl;
  BASE_CHECK(ret);
  BASE_CHECK(!dng_images.empty());

  const tinydng::DNGImage* selected = &dng_images.front();
  for (const tinydng::DNGImage& record : dng_images) {
    if (record.new_subfile_type == 0) {
      selected = &record;
      break;
    }
  }
  const tinydng::DNGImage& dng_image = *selected;
  // The reader leaves such a record without samples; say why before the
  // sample checks below could blame something else.
  if (dng_image.compression != kUncompressed && dng_image.compression != kLosslessJpeg) {
    const std::string condition =
        "unsupported DNG compression " + std::to_string(dng_image.compression);
    throw CheckException(condition.c_str(), __FILE__, __LINE__);
  }

  const ImageFormat image_format = channels_format(dng_image.samples_per_pixel);
  BASE_CHECK(image_format != ImageFormat::kImageFormatNone);
  BASE_CHECK(dng_image.sample_format == tinydng::SampleFormat::SAMPLEFORMAT_UINT);
  BASE_CHECK(dng_image.bits_per_sample == 8 * sizeof(dtype));
  BASE_CHECK(dng_image.bits_per_sample_original <= 8 * sizeof(dtype));
  BASE_CHECK(dng_image.samples_per_pixel == 1);

  const double(*xyz_to_camera)[3][3] = nullptr;
  for (const tinydng::DNGImage& record : dng_images) {
    if (record.calibration_illuminant1 == kIlluminantD65) {
      xyz_to_camera = &record.color_matrix1;
      break;
    }
    if (record.calibration_illuminant2 == kIlluminantD65) {
      xyz_to_camera = &record.color_matrix2;
      break;
    }
  }
  if (xyz_to_camera == nullptr)
    BASE_CHECK(false && "Could not find required color correction matrix");
  std::vector<float> color_matrix = camera_to_srgb(*xyz_to_camera);

  const int(&pattern)[2][2] = dng_image.cfa_pattern;
  ColorFilterArray cfa = kColorFilterArrayNone;
  if (pattern[0][0] == 2 && pattern[0][1] == 1 && pattern[1][0] == 1 &&
      pattern[1][1] == 0) {
    cfa = kColorFilterArrayRGBG;
  } else if (!(pattern[0][0] == 1 && pattern[0][1] == 2 &&
               pattern[1][0] == 0 && pattern[1][1] == 1)) {
    BASE_CHECK(false && "Unsupported color filter array");
  }
  BASE_CHECK(cfa == kColorFilterArrayRGBG && "Unsupported color filter array");

  std::vector<float> white_balance(3);
  for (int c = 0; c < 3; ++c) {
    const float neutral = static_cast<float>(dng_image.as_shot_neutral[c]);
    // A zero component would make its gain infinite.
    BASE_CHECK(neutral != 0.0f);
    white_balance[c] = 1.0f / neutral;
  }

  // The reader's rows have no gaps; the image's rows are stride apart.
  const uint64_t row_bytes = static_cast<uint64_t>(dng_image.width) *
                             dng_image.samples_per_pixel * sizeof(dtype);
  BASE_CHECK(dng_image.width > 0 && dng_image.height > 0 &&
             dng_image.data.size() >= row_bytes * dng_image.height);

  RawImage<unsigned short> image(
      dng_image.width, dng_image.height, image_format, cfa,
      std::move(white_balance), std::move(color_matrix),
      static_cast<uint16_t>(dng_image.black_level[0]),
      static_cast<uint16_t>(dng_image.white_level[0]), alignment);
  for (int y = 0; y < dng_image.height; ++y) {
    std::memcpy(image.data() + static_cast<size_t>(y) * image.stride(),
                dng_image.data.data() + static_cast<size_t>(y) * row_bytes,
                row_bytes);
  }
  return image;
}

#pragma GCC diagnostic pop

}  // namespace base
