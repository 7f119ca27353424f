// A view of caller-owned pixels handed to an ImageOutput.
#pragma once

#include "kits/cycles/image_io/image_output.h"

namespace ccl {

class ImageBuf {
 public:
  // Neither `image_spec` nor `pixels` is copied or owned; both must outlive the
  // view. The write data type starts unknown.
  ImageBuf(const ImageSpec& image_spec, void* pixels, stride_t xstride = AutoStride, stride_t ystride = AutoStride,
           stride_t zstride = AutoStride);

  // Stores the write data type. write() passes the image description's format, not this.
  void set_write_format(TypeDesc format) { write_format_ = format; }
  TypeDesc write_format() const { return write_format_; }

  // out->write_image(image_spec.format, pixels, the three strides).
  bool write(ImageOutput* out) const;

  stride_t xstride() const { return xstride_; }
  stride_t ystride() const { return ystride_; }
  stride_t zstride() const { return zstride_; }

 private:
  const ImageSpec* spec_;
  TypeDesc write_format_ = TypeUnknown;
  void* pixels_;
  stride_t xstride_, ystride_, zstride_;
};

}  // namespace ccl
