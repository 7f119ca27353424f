/*
 * Turns a family, weight and italic flag into a sized face ready for shaping. The lookup yields a
 * row index, the index a path, and the constructor finds that path's bytes in the asset cache,
 * opens them with FreeType, sets the size and lays a HarfBuzz font on top. The row list is built
 * on the first call and shared from then on.
 */
#include "veltrix/html5/font_face.h"

#include <hb-ft.h>

#include <stdexcept>

#include "veltrix/check_exception.h"

namespace veltrix::html5 {

const std::vector<FontRecord>& font_table() {
  // Allocated once and not deleted, so the references that font_table and font_path hand out stay
  // valid during static destruction too.
  static const auto* table = new std::vector<FontRecord>{
      {"Roboto", 400, 0, "/workload/fonts/Roboto-Regular.ttf"},
      {"Roboto", 400, 1, "/workload/fonts/Roboto-Italic.ttf"},
      {"Roboto", 600, 0, "/workload/fonts/Roboto-Bold.ttf"},
      {"Roboto", 600, 1, "/workload/fonts/Roboto-BoldItalic.ttf"},
      {"Roboto", 700, 0, "/workload/fonts/Roboto-Bold.ttf"},
      {"Roboto", 700, 1, "/workload/fonts/Roboto-BoldItalic.ttf"},
      {"Roboto", 800, 0, "/workload/fonts/Roboto-Bold.ttf"},
      {"Roboto", 800, 1, "/workload/fonts/Roboto-BoldItalic.ttf"},
      {"Roboto Serif", 400, 0, "/workload/fonts/RobotoSerif-Regular.ttf"},
      {"Roboto Serif", 400, 1, "/workload/fonts/RobotoSerif-Italic.ttf"},
      {"Roboto Serif", 700, 0, "/workload/fonts/RobotoSerif-Bold.ttf"},
      {"Roboto Serif", 700, 1, "/workload/fonts/RobotoSerif-BoldItalic.ttf"},
      {"Roboto Serif", 800, 0, "/workload/fonts/RobotoSerif-Bold.ttf"},
      {"Roboto Serif", 800, 1, "/workload/fonts/RobotoSerif-BoldItalic.ttf"},
  };
  return *table;
}

size_t font_index(const std::string& family, int weight, int italic) {
  const auto& table = font_table();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].family == family && table[i].weight == weight && table[i].italic == italic) {
      return i;
    }
  }
  // The fallback drops the italic flag as well: ("Roboto", 500, 1) matches no row and gives the
  // upright regular font.
  return 0;
}

const std::string& font_path(size_t index) {
  const auto& table = font_table();
  return table[index < table.size() ? index : 0].path;
}

FontFace::FontFace(base::AssetCache* cache, FT_Library library, const std::string& family,
                   int size, int dpi, int weight, int italic)
    : library_(library) {
  const auto asset = cache->find(base::AssetPath(font_path(font_index(family, weight, italic))));
  if (FT_New_Memory_Face(library_, asset->data, static_cast<FT_Long>(asset->length), 0, &face_)) {
    throw std::runtime_error("FT_New_Memory_Face(library_, asset->data, asset->length, 0, &face_)");
  }
  // FreeType takes sizes in 1/64 point, and a zero height or vertical resolution copies the
  // horizontal one. Size 12 becomes 768, which at 96 dpi is 12 * 96 / 72 = 16 pixels per em.
  if (FT_Set_Char_Size(face_, static_cast<FT_F26Dot6>(size) * 64, 0, static_cast<FT_UInt>(dpi),
                       0)) {
    throw std::runtime_error("FT_Set_Char_Size(face_, size * 64, 0, dpi, 0)");
  }
  VELTRIX_CHECK(face_ != nullptr);
  VELTRIX_CHECK(face_->size != nullptr);
  // Must follow FT_Set_Char_Size, because HarfBuzz takes its scale from the face's current size.
  // The null destroy callback leaves ownership of the face with this object.
  hb_font_ = hb_ft_font_create(face_, nullptr);
}

FontFace::~FontFace() {
  // The HarfBuzz font still points at the face, so it goes first. Both must go before the FreeType
  // library does.
  hb_font_destroy(hb_font_);
  // Released here rather than with the library: every document creates its
  // fonts anew, so faces kept until the container goes would grow the
  // library by one set per iteration.
  FT_Done_Face(face_);
}

}  // namespace veltrix::html5
