// Settings of a render session and of the frame buffer it renders into.
#pragma once

#include "kits/cycles/device.h"

namespace ccl {

enum ShadingSystem { SHADINGSYSTEM_OSL = 0, SHADINGSYSTEM_SVM = 1 };

struct SessionParams {
  DeviceInfo device;
  // Batch rendering without an interactive viewer; stored only.
  bool background = false;
  // Render threads; 0 uses every hardware thread.
  int threads = 0;
  // Samples per pixel of one render.
  int samples = 1024;
  // Tiling settings; the whole frame is always rendered as one tile.
  bool use_auto_tile = true;
  int tile_size = 2048;
  int pixel_size = 1;
  // Seconds after which a render stops at the end of a sample; 0: no limit.
  double time_limit = 0.0;
  bool use_sample_subset = false;
  ShadingSystem shadingsystem = SHADINGSYSTEM_SVM;
  bool use_profiling = false;
};

struct BufferParams {
  // The rendered window and the frame it lies in; only the full frame is
  // rendered here, so width x height is the buffer's size.
  int width = 0, height = 0;
  int full_x = 0, full_y = 0;
  int full_width = 0, full_height = 0;
};

}  // namespace ccl
