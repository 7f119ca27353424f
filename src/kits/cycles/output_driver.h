// Where a session delivers its finished frame.
#pragma once

#include <string>

namespace ccl {

class OutputDriver {
 public:
  // The finished frame as handed to write_render_tile.
  class Tile {
   public:
    virtual ~Tile() = default;
    int width = 0, height = 0;
    int full_width = 0, full_height = 0;
    // Copies pass `pass_name` (a scene Pass's "name") as `num_channels`
    // floats per pixel into `pixels`, row 0 at the bottom of the frame.
    // False, nothing written, for an unknown pass or a channel count other
    // than 4.
    virtual bool get_pass_pixels(const std::string& pass_name, int num_channels, float* pixels) const = 0;
  };

  virtual ~OutputDriver() = default;
  // Called on a session thread once per render, after its last sample.
  virtual void write_render_tile(const Tile& tile) = 0;
};

}  // namespace ccl
