// An output driver that writes one pass of the finished frame to an image
// file through the kit's image layer.
#pragma once

#include <functional>
#include <string>

#include "kits/cycles/output_driver.h"

namespace ccl {

class OIIOOutputDriver : public OutputDriver {
 public:
  using LogFunction = std::function<void(const std::string&)>;

  // Writes pass `pass` to `filepath` (format by extension) and reports what
  // it does, and every failure, through `log` (which may be empty).
  OIIOOutputDriver(std::string filepath, std::string pass, LogFunction log);

  // Writes the pass as 4 float channels, the frame's top row first. A file
  // that cannot be made or written, or a pass the tile does not have, is
  // reported through the log function and nothing else happens.
  void write_render_tile(const Tile& tile) override;

 private:
  void log(const std::string& message) const;

  std::string filepath_;
  std::string pass_;
  LogFunction log_;
};

}  // namespace ccl
