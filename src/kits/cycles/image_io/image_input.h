// Image reading is not supported by the kit's image layer: every entry point
// writes a "not implemented" line and fails, so texture loading and tile
// reading fail softly.
#pragma once

#include <memory>
#include <string>

#include "kits/cycles/image_io/image_spec.h"

namespace ccl {

class ImageInput {
 public:
  virtual ~ImageInput();

  // Null.
  static std::unique_ptr<ImageInput> open(const std::string& filename, const ImageSpec* config = nullptr);
  // Null.
  static std::unique_ptr<ImageInput> create(const std::string& filename);

  // False.
  virtual bool open(const std::string& name, ImageSpec& newspec);
  // False.
  virtual bool read_image(TypeDesc format, void* data);
  // "".
  virtual std::string geterror() const;

 protected:
  ImageInput() = default;
};

}  // namespace ccl
