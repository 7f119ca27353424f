#include "kits/cycles/oiio_output_driver.h"

#include <vector>

#include "kits/cycles/image_io/image_buf.h"
#include "kits/cycles/image_io/image_output.h"

namespace ccl {

OIIOOutputDriver::OIIOOutputDriver(std::string filepath, std::string pass, LogFunction log)
    : filepath_(std::move(filepath)), pass_(std::move(pass)), log_(std::move(log)) {}

void OIIOOutputDriver::log(const std::string& message) const {
  if (log_) log_(message);
}

void OIIOOutputDriver::write_render_tile(const Tile& tile) {
  if (tile.width <= 0 || tile.height <= 0) return;
  log("Writing render output " + filepath_);
  const size_t row = static_cast<size_t>(tile.width) * 4;
  std::vector<float> pixels(row * static_cast<size_t>(tile.height));
  if (!tile.get_pass_pixels(pass_, 4, pixels.data())) {
    log("Failed to read render pass pixels");
    return;
  }
  std::unique_ptr<ImageOutput> out = ImageOutput::create(filepath_);
  const ImageSpec spec(tile.width, tile.height, 4, TypeFloat);
  if (!out || !out->open(filepath_, spec)) {
    log("Failed to create image file " + filepath_);
    return;
  }
  // The buffer's first row is the bottom of the frame; starting at its last
  // row with a negative stride puts the top row first in the file.
  const stride_t row_bytes = static_cast<stride_t>(row * sizeof(float));
  ImageBuf image(spec, pixels.data() + row * static_cast<size_t>(tile.height - 1), AutoStride, -row_bytes);
  if (!image.write(out.get())) log("Failed to write image file " + filepath_);
  out->close();
}

}  // namespace ccl
