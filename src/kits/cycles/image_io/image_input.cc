/*
 * Stands in for image reading with entry points that each report one "not implemented" line and
 * return a failure value: null, false or an empty string. Callers therefore have to handle failure
 * as the normal result.
 */
#include "kits/cycles/image_io/image_input.h"

#include "kits/cycles/image_io/stub.h"

namespace ccl {

ImageInput::~ImageInput() = default;

std::unique_ptr<ImageInput> ImageInput::open(const std::string&, const ImageSpec*) {
  CCL_NOT_IMPLEMENTED();
  return nullptr;
}

std::unique_ptr<ImageInput> ImageInput::create(const std::string&) {
  CCL_NOT_IMPLEMENTED();
  return nullptr;
}

bool ImageInput::open(const std::string&, ImageSpec&) {
  CCL_NOT_IMPLEMENTED();
  return false;
}

bool ImageInput::read_image(TypeDesc, void*) {
  CCL_NOT_IMPLEMENTED();
  return false;
}

std::string ImageInput::geterror() const {
  CCL_NOT_IMPLEMENTED();
  return "";
}

}  // namespace ccl
