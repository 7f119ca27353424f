// The browser's font table and faces: (family, weight, italic) picks a font
// file of the archive; a FontFace is that file as a FreeType face at one
// size, with a HarfBuzz font over it for shaping.
#pragma once

#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/asset_cache.h"

struct hb_font_t;

namespace veltrix::html5 {

struct FontRecord {
  std::string family;
  int weight;
  int italic;
  std::string path;
};

// The 14 rows, regular sans first.
const std::vector<FontRecord>& font_table();

// The first row whose family (byte for byte), weight and italic match; 0
// when none does.
size_t font_index(const std::string& family, int weight, int italic);

// The row's path; row 0's for an index past the table.
const std::string& font_path(size_t index);

class FontFace {
 public:
  // The face of the matching row from `cache`, scaled to `size` points at
  // `dpi`. The face reads the cached asset's bytes in place and lives in
  // `library` until that is released. FreeType failures throw
  // std::runtime_error naming the failed call.
  FontFace(base::AssetCache* cache, FT_Library library, const std::string& family, int size,
           int dpi, int weight, int italic);
  // Destroys the HarfBuzz font, then the face.
  ~FontFace();

  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  FT_Face face() const { return face_; }
  hb_font_t* hb_font() const { return hb_font_; }

 private:
  FT_Library library_;
  FT_Face face_ = nullptr;
  hb_font_t* hb_font_ = nullptr;
};

}  // namespace veltrix::html5
