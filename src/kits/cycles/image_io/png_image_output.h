// Writes 8-bit RGBA PNG files through libpng.
#pragma once

#include <fstream>
#include <string>

#include "kits/cycles/image_io/image_output.h"

namespace ccl {

class PNGImageOutput : public ImageOutput {
 public:
  PNGImageOutput();
  // Closes the file when still open.
  ~PNGImageOutput() override;

  // "png".
  const char* format_name() const override;
  // True only for "alpha".
  bool supports(std::string_view feature) const override;
  // Copies `spec` and creates or truncates the file; false when it cannot
  // be opened.
  bool open(const std::string& name, const ImageSpec& spec) override;
  // Closes the file; always true.
  bool close() override;
  // Writes the spec's width x height as 8-bit RGBA rows, top row first from
  // `data`, row r at data + r x ystride. FLOAT data is converted per value
  // (x 255, limited to 0 ... 255, NaN as 0, truncated); other data is taken
  // as 8-bit RGBA as it lies. Auto strides: pixel bytes of the spec for x,
  // x stride x width for y. False, with nothing written, when the file is
  // not open, data is null or the spec does not have 4 channels (after the
  // "spec_.nchannels == 4" check line); false, with the file closed and
  // removed, when libpng or the stream reports an error.
  bool write_image(TypeDesc format, const void* data, stride_t xstride = AutoStride,
                   stride_t ystride = AutoStride, stride_t zstride = AutoStride) override;

 private:
  // libpng's write and flush callbacks, which use the file stream.
  friend struct PNGStreamCallbacks;

  // Drops a file that failed half way so it is not taken for a result.
  void discard_file();

  std::ofstream file_;
  std::string filename_;
};

}  // namespace ccl
