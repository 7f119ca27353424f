/*
 * Picks a writer by file extension and supplies the defaults that concrete writers inherit. A
 * writer fills the protected spec_ in its open(), and spec() hands out a reference to that same
 * member, so the reference changes with the next open().
 */
#include "kits/cycles/image_io/image_output.h"

#include <filesystem>

#include "kits/cycles/image_io/png_image_output.h"
#include "kits/cycles/image_io/stub.h"

namespace ccl {

std::unique_ptr<ImageOutput> ImageOutput::create(const std::string& filename) {
  if (std::filesystem::path(filename).extension() == ".png") return std::make_unique<PNGImageOutput>();
  return nullptr;
}

ImageOutput::ImageOutput() : spec_(TypeUnknown) {}

ImageOutput::~ImageOutput() = default;

bool ImageOutput::supports(std::string_view) const { return false; }

const ImageSpec& ImageOutput::spec() const { return spec_; }

bool ImageOutput::write_tiles(int, int, int, int, int, int, TypeDesc, const void*, stride_t, stride_t, stride_t) {
  CCL_NOT_IMPLEMENTED();
  return false;
}

std::string ImageOutput::geterror() const {
  CCL_NOT_IMPLEMENTED();
  return "";
}

}  // namespace ccl
