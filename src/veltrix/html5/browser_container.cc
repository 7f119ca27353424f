/*
 * Answers the layout engine's callbacks for a page: it measures and draws text, fills backgrounds,
 * strokes borders and supplies pictures and stylesheets. Font and canvas handles are object
 * pointers cast to integers, so a font handle must come from create_font and a drawing handle must
 * be a PageCanvas. References pass through asset_path, whose result is the key for both the asset
 * store and the decoded-image cache. load_image has to run before get_image_size or
 * draw_background can find a picture, as neither of those loads one.
 */
#include "veltrix/html5/browser_container.h"

#include <hb-ft.h>
#include <hb.h>

#include <agg_arc.h>
#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_scanline.h>
#include <agg_rounded_rect.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/image/composite.h"
#include "base/logging.h"
#include "veltrix/html5/font_face.h"
#include "veltrix/html5/page_canvas.h"

namespace veltrix::html5 {
namespace {

constexpr int kImageAlignment = 256;

PageCanvas& canvas_of(litehtml::uint_ptr hdc) { return *reinterpret_cast<PageCanvas*>(hdc); }
FontFace& font_of(litehtml::uint_ptr font) { return *reinterpret_cast<FontFace*>(font); }

agg::rgba8 agg_colour(const litehtml::web_color& c) { return agg::rgba8(c.red, c.green, c.blue, c.alpha); }

// Rasterises any AGG vertex source with anti-aliasing and blends a single colour through the
// canvas renderer. The path type is a parameter because stroke() passes an outline generator, not
// a stored path.
template <typename Path>
void fill(PageCanvas& canvas, Path& path, const agg::rgba8& colour) {
  agg::rasterizer_scanline_aa<> rasterizer;
  agg::scanline_u8 scanline;
  const auto& image = canvas.image();
  // Cells beyond the canvas are never drawn; do not collect them.
  rasterizer.clip_box(0, 0, image.width(), image.height());
  rasterizer.add_path(path);
  agg::render_scanlines_aa_solid(rasterizer, scanline, canvas.renderer(), colour);
}

// What `fill` draws for an opaque box with square corners: its edges lie on
// pixel boundaries, so every pixel inside is fully covered and takes the
// colour, and none outside is touched.
void fill_opaque_box(PageCanvas& canvas, const litehtml::position& box, const agg::rgba8& colour) {
  base::Image<unsigned char>& image = canvas.image();
  // Clips the box to the canvas, since the copies below have no bounds check of their own. A box
  // at x = -10 with width 50 becomes columns 0 to 39; one that is empty or wholly outside returns
  // early.
  const int x1 = std::max(box.x, 0);
  const int y1 = std::max(box.y, 0);
  const int x2 = std::min(box.x + box.width, image.width());
  const int y2 = std::min(box.y + box.height, image.height());
  if (x1 >= x2 || y1 >= y2) return;
  const unsigned char rgba[4] = {colour.r, colour.g, colour.b, colour.a};
  unsigned char* first = image.data() + static_cast<size_t>(y1) * image.stride() + 4 * static_cast<size_t>(x1);
  // Only the first row is built pixel by pixel; the others are copied from it. Rows are located by
  // stride, which may exceed four bytes times the width.
  for (int x = x1; x < x2; ++x) std::memcpy(first + 4 * static_cast<size_t>(x - x1), rgba, 4);
  const size_t bytes = 4 * static_cast<size_t>(x2 - x1);
  for (int y = y1 + 1; y < y2; ++y) {
    std::memcpy(image.data() + static_cast<size_t>(y) * image.stride() + 4 * static_cast<size_t>(x1), first, bytes);
  }
}

template <typename Path>
void stroke(PageCanvas& canvas, Path& path, double width, const agg::rgba8& colour) {
  agg::conv_stroke<Path> outline(path);
  outline.width(width);
  // Square caps run half the width past each end, so sides stroked separately fill the corner they
  // share: at width 4 each line reaches 2 pixels further.
  outline.line_cap(agg::square_cap);
  outline.line_join(agg::miter_join);
  outline.miter_limit(width);
  fill(canvas, outline, colour);
}

// Shapes UTF-8 `text` with the font; the caller destroys the buffer.
hb_buffer_t* shape(const char* text, FontFace& font) {
  hb_buffer_t* buffer = hb_buffer_create();
  // The length of -1 makes HarfBuzz read up to the terminating NUL, so the text must have one.
  hb_buffer_add_utf8(buffer, text, -1, 0, -1);
  // Sets script, direction and language from the characters, so it has to follow the text and
  // precede hb_shape, which needs a direction.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font.hb_font(), buffer, nullptr, 0);
  return buffer;
}

// Removes "." and ".." segments; ".." at the top stays at the top.
std::string remove_dot_segments(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The test is <= so that the last segment, which has no slash after it, is handled; start then
  // becomes size + 1 and ends the loop. "/a/./b/../c.css" pushes a and b, drops b, pushes c.css
  // and gives "/a/c.css". Empty segments are skipped, so "/a//b/" gives "/a/b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != "." && !part.empty()) {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

BrowserContainer::BrowserContainer(base::AssetCache* cache, BrowserAssetManager* assets)
    : cache_(cache), assets_(assets) {
  if (FT_Init_FreeType(&library_)) throw std::runtime_error("FT_Init_FreeType(&library_)");
}

BrowserContainer::~BrowserContainer() {
  // FreeType also destroys any face still open in the library, so no font handle may be used after
  // this.
  FT_Done_FreeType(library_);
  images_.clear();
}

std::string BrowserContainer::asset_path(const std::string& src, const std::string& base) const {
  const litehtml::url resolved =
      litehtml::resolve(litehtml::url(base.empty() ? document_url_ : base), litehtml::url(src));
  if (resolved.scheme() != "asset" || !resolved.authority().empty()) return "";
  return remove_dot_segments(resolved.path());
}

std::string BrowserContainer::font_family(const std::string& face_name) {
  // Tested first because "sans-serif" contains "serif"; a list naming both generic families
  // therefore gets the sans face.
  if (face_name.find("sans-serif") != std::string::npos) return "Roboto";
  if (face_name.find("serif") != std::string::npos) return "Roboto Serif";
  return "Roboto";
}

litehtml::uint_ptr BrowserContainer::create_font(const litehtml::tchar_t* face_name, int size,
                                                 int weight, litehtml::font_style italic,
                                                 unsigned int /*decoration*/,
                                                 litehtml::font_metrics* fm) {
  // The caller receives this object as an opaque handle and owns it until it passes the handle to
  // delete_font.
  auto* font = new FontFace(cache_, library_, font_family(face_name ? face_name : ""), size, dpi_,
                            weight, italic == litehtml::fontStyleItalic ? 1 : 0);
  if (fm != nullptr) {
    // FreeType gives these in 1/64 pixel, so a height of 1216 becomes 19. The descender is
    // negative below the baseline, and -256 is reported as 4.
    const FT_Size_Metrics& metrics = font->face()->size->metrics;
    fm->height = static_cast<int>(metrics.height / 64);
    fm->ascent = static_cast<int>(metrics.ascender / 64);
    fm->descent = std::abs(static_cast<int>(metrics.descender / 64));
    fm->x_height = static_cast<int>(metrics.height / 64);
  }
  return reinterpret_cast<litehtml::uint_ptr>(font);
}

void BrowserContainer::delete_font(litehtml::uint_ptr font) {
  delete reinterpret_cast<FontFace*>(font);
}

int BrowserContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
  hb_buffer_t* buffer = shape(text, font_of(font));
  unsigned int count = 0;
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  int64_t sum = 0;
  // Summed in 1/64 pixel and divided once at the end, so fractions add up: three advances of 100
  // make 300 / 64 = 4, where dividing each would give 3.
  for (unsigned int i = 0; i < count; ++i) sum += positions[i].x_advance;
  hb_buffer_destroy(buffer);
  return static_cast<int>(sum / 64);
}

void BrowserContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text,
                                 litehtml::uint_ptr font_handle, litehtml::web_color color,
                                 const litehtml::position& pos) {
  FontFace& font = font_of(font_handle);
  base::Image<unsigned char>& image = canvas_of(hdc).image();
  hb_buffer_t* buffer = shape(text, font);
  unsigned int count = 0;
  // Both arrays belong to the buffer, so it must not be destroyed until the loop is finished.
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);

  FT_Face face = font.face();
  const int baseline = static_cast<int>(face->size->metrics.height / 64);
  int pen_x = pos.x;
  int pen_y = 0;
  const int width = image.width();
  const int height = image.height();
  const int colour[3] = {color.red, color.green, color.blue};
  for (unsigned int g = 0; g < count; ++g) {
    // After shaping, the codepoint field holds a glyph index, not a character, so no character map
    // is consulted. The face has a single glyph slot that the next load overwrites, so each bitmap
    // is blended before moving on.
    if (FT_Load_Glyph(face, infos[g].codepoint, FT_LOAD_RENDER)) {
      // The buffer is a plain pointer that nothing else frees, so it is released before the throw.
      hb_buffer_destroy(buffer);
      throw std::runtime_error("FT_Load_Glyph(font->face(), glyph_index, FT_LOAD_RENDER)");
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    const int x0 = pen_x + slot->bitmap_left;
    // bitmap_top counts upward from the baseline while image rows count downward, hence the
    // subtraction. With pos.y 100, baseline 19, pen_y 0 and bitmap_top 12, the first row is 107.
    const int y0 = pos.y + baseline - pen_y - slot->bitmap_top;
    // The rows and columns that land on the canvas.
    const int l_begin = std::max(0, -y0);
    const int l_end = std::min(static_cast<int>(bitmap.rows), height - y0);
    // A ten-column glyph at x0 = -3 draws its columns 3 to 9; at x0 = 1275 on a canvas 1280 wide
    // it draws 0 to 4. A glyph wholly outside gets an end at or below its start, and the loops do
    // nothing.
    const int k_begin = std::max(0, -x0);
    const int k_end = std::min(static_cast<int>(bitmap.width), width - x0);
    for (int l = l_begin; l < l_end; ++l) {
      // The pitch is a signed byte count, so the row offset is computed in a signed type.
      const unsigned char* coverage = bitmap.buffer + static_cast<ptrdiff_t>(l) * bitmap.pitch;
      unsigned char* row = image.data() + static_cast<size_t>(y0 + l) * image.stride();
      for (int k = k_begin; k < k_end; ++k) {
        const int m = coverage[k];
        // No coverage leaves the pixel as the blend would; full coverage
        // gives the colour itself.
        if (m == 0) continue;
        unsigned char* pixel = row + 4 * static_cast<size_t>(x0 + k);
        if (m == 255) {
          for (int c = 0; c < 3; ++c) pixel[c] = static_cast<unsigned char>(colour[c]);
          continue;
        }
        // Weights colour and background by coverage: black at m = 51 over a channel of 255 gives
        // (0 * 51 + 204 * 255) / 255 = 204. Only three channels are written, so the pixel keeps
        // its alpha.
        for (int c = 0; c < 3; ++c) pixel[c] = static_cast<unsigned char>((colour[c] * m + (255 - m) * pixel[c]) / 255);
      }
    }
    pen_x += positions[g].x_advance / 64;
    // Vertical advances grow upward in HarfBuzz, which is why y0 subtracts pen_y.
    pen_y += positions[g].y_advance / 64;
  }
  hb_buffer_destroy(buffer);
}

int BrowserContainer::pt_to_px(int pt) const {
  // At 72 dots per inch points and pixels are equal, so 12 gives 12; at 96 it would give 16. The
  // fraction is cut off, not rounded.
  return static_cast<int>(pt * static_cast<double>(dpi_) / 72.0);
}

void BrowserContainer::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                                  bool /*redraw_on_ready*/) {
  const std::string key = asset_path(src ? src : "", baseurl ? baseurl : "");
  // Leaves quietly for a reference outside the asset scheme, a picture already decoded, or a path
  // not in the store, where find() would throw. Draws that need the picture report its absence
  // later.
  if (key.empty() || images_.count(key) != 0 || !assets_->contains(key)) return;
  images_.emplace(key, assets_->load_image(key, base::kImageFormatRGBA, kImageAlignment));
}

void BrowserContainer::get_image_size(const litehtml::tchar_t* src,
                                      const litehtml::tchar_t* baseurl, litehtml::size& sz) {
  const auto it = images_.find(asset_path(src ? src : "", baseurl ? baseurl : ""));
  if (it == images_.end()) {
    // An unloaded picture reports zero size, so the output is set on every path.
    sz.width = 0;
    sz.height = 0;
    return;
  }
  sz.width = it->second.width();
  sz.height = it->second.height();
}

void BrowserContainer::draw_background(litehtml::uint_ptr hdc,
                                       const litehtml::background_paint& bg) {
  PageCanvas& canvas = canvas_of(hdc);
  const litehtml::position& box = bg.clip_box;
  const litehtml::border_radiuses& r = bg.border_radius;
  // The direct fill is exact only for square corners, so one positive radius among the eight sends
  // the box to the anti-aliased path.
  const bool square = r.top_left_x <= 0 && r.top_left_y <= 0 && r.top_right_x <= 0 &&
                      r.top_right_y <= 0 && r.bottom_right_x <= 0 && r.bottom_right_y <= 0 &&
                      r.bottom_left_x <= 0 && r.bottom_left_y <= 0;
  // Skips the fill and not the whole method: a background with no colour may still have an image
  // to draw.
  if (bg.color.alpha == 0) {
    // A transparent fill blends nothing.
  } else if (square && bg.color.alpha == 255 && box.width >= 0 && box.height >= 0) {
    fill_opaque_box(canvas, box, agg_colour(bg.color));
  } else {
    agg::rounded_rect rect(box.x, box.y, box.x + box.width, box.y + box.height, 0);
    rect.radius(r.top_left_x, r.top_left_y, r.top_right_x, r.top_right_y, r.bottom_right_x,
                r.bottom_right_y, r.bottom_left_x, r.bottom_left_y);
    // Shrinks radii that would overlap, so it must follow radius(). On a side of 100, two radii of
    // 80 need 160, and all radii are scaled by 100 / 160, making these 50.
    rect.normalize_radius();
    fill(canvas, rect, agg_colour(bg.color));
  }

  if (bg.image.empty()) return;
  const std::string key = asset_path(bg.image, bg.baseurl);
  const auto it = images_.find(key);
  if (it == images_.end()) {
    LOG(WARNING) << key << " not found";
    return;
  }
  const base::Image<unsigned char>& picture = it->second;
  // Pictures are drawn at their own size, never scaled, so one wider or taller than the size
  // requested is left out altogether.
  if (bg.image_size.width < picture.width() || bg.image_size.height < picture.height()) {
    LOG(WARNING) << key << " too large";
    return;
  }
  // The composite cuts only at the canvas's far edges: cut the near ones here.
  base::Rect region{bg.position_x, bg.position_y, picture.width(), picture.height()};
  int sx = 0;
  int sy = 0;
  // The width must be reduced while region.x is still negative. A picture 100 wide at x = -30 is
  // read from column 30 and drawn 70 wide at x = 0.
  if (region.x < 0) {
    sx = -region.x;
    region.width += region.x;
    region.x = 0;
  }
  if (region.y < 0) {
    sy = -region.y;
    region.height += region.y;
    region.y = 0;
  }
  base::Image<unsigned char>& target = canvas.image();
  // Catches pictures wholly outside the canvas: at x = -120 a width of 100 has become -20 by now.
  if (region.width <= 0 || region.height <= 0 || region.x >= target.width() ||
      region.y >= target.height()) {
    return;
  }
  base::composite(target, picture, &region, sx, sy);
}

void BrowserContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                                    const litehtml::position& draw_pos, bool /*root*/) {
  PageCanvas& canvas = canvas_of(hdc);
  const litehtml::border_radiuses& r = borders.radius;
  // A corner is round only when both of its radii are positive, and one round corner is enough to
  // choose the single outline below.
  const bool rounded = (r.top_left_x > 0 && r.top_left_y > 0) ||
                       (r.top_right_x > 0 && r.top_right_y > 0) ||
                       (r.bottom_right_x > 0 && r.bottom_right_y > 0) ||
                       (r.bottom_left_x > 0 && r.bottom_left_y > 0);
  const double x1 = draw_pos.x;
  const double y1 = draw_pos.y;
  const double x2 = draw_pos.x + draw_pos.width;
  const double y2 = draw_pos.y + draw_pos.height;
  if (!rounded) {
    // Each side is a line along the box edge, so half of its stroke falls on either side of that
    // edge.
    const struct {
      const litehtml::border& side;
      double ax, ay, bx, by;
    } sides[] = {{borders.left, x1, y1, x1, y2},
                 {borders.top, x1, y1, x2, y1},
                 {borders.right, x2, y1, x2, y2},
                 {borders.bottom, x1, y2, x2, y2}};
    for (const auto& s : sides) {
      // litehtml's enum lists none and hidden first, so one comparison skips both. The remaining
      // styles, dashed and dotted included, are drawn solid.
      if (s.side.style <= litehtml::border_style_hidden || s.side.width <= 0) continue;
      agg::path_storage path;
      path.move_to(s.ax, s.ay);
      path.line_to(s.bx, s.by);
      stroke(canvas, path, s.side.width, agg_colour(s.side.color));
    }
    return;
  }
  // A rounded box gets one outline, in the top side's width and colour.
  const double pi = agg::pi;
  // Rows grow downward, so the angle 1.5 pi points to the top. The arcs are listed clockwise in
  // drawing order, each starting where the straight edge from the one before it ends. For a box at
  // 0,0 with radius 10, the first arc runs from (0,10) to (10,0).
  const struct {
    double cx, cy, rx, ry, from, to;
  } corners[] = {
      {x1 + r.top_left_x, y1 + r.top_left_y, double(r.top_left_x), double(r.top_left_y), pi,
       1.5 * pi},
      {x2 - r.top_right_x, y1 + r.top_right_y, double(r.top_right_x), double(r.top_right_y),
       1.5 * pi, 2 * pi},
      {x2 - r.bottom_right_x, y2 - r.bottom_right_y, double(r.bottom_right_x),
       double(r.bottom_right_y), 0, 0.5 * pi},
      {x1 + r.bottom_left_x, y2 - r.bottom_left_y, double(r.bottom_left_x),
       double(r.bottom_left_y), 0.5 * pi, pi},
  };
  agg::path_storage path;
  for (const auto& c : corners) {
    agg::arc arc(c.cx, c.cy, c.rx, c.ry, c.from, c.to, true);
    arc.approximation_scale(1.0);
    // join_path turns the arc's opening move into a line, and those lines form the straight edges
    // between corners; separate subpaths would leave gaps.
    path.join_path(arc);
  }
  // Adds the left edge, back to the first arc, and makes the stroke join there instead of ending
  // in caps.
  path.close_polygon();
  stroke(canvas, path, borders.top.width, agg_colour(borders.top.color));
}

void BrowserContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  switch (tt) {
    case litehtml::text_transform_uppercase:
      // The cast is required because toupper is undefined for negative values, which bytes of
      // multi-byte UTF-8 characters are where char is signed.
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    case litehtml::text_transform_lowercase:
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      break;
    case litehtml::text_transform_capitalize:
      // Only the first byte changes, and an empty string has none to read.
      if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      break;
    default:
      break;
  }
}

void BrowserContainer::import_css(litehtml::tstring& text, const litehtml::tstring& url,
                                  litehtml::tstring& baseurl) {
  const std::string key = asset_path(url, baseurl);
  // Checked before find(), which throws for an unknown path; a missing stylesheet comes back as
  // empty text instead of stopping the page.
  if (key.empty() || !assets_->contains(key)) {
    text.clear();
    return;
  }
  const BrowserAsset& asset = assets_->find(key);
  // Copies the bytes by explicit length, so the text stays valid after the store's scratch space
  // is reset.
  text.assign(reinterpret_cast<const char*>(asset.data_), asset.size_);
  // References inside the stylesheet resolve against the stylesheet itself.
  baseurl = "asset://" + key;
}

void BrowserContainer::get_client_rect(litehtml::position& client) const {
  client = litehtml::position(0, 0, kClientWidth, kClientHeight);
}

void BrowserContainer::get_media_features(litehtml::media_features& media) const {
  litehtml::position client;
  get_client_rect(client);
  media.type = litehtml::media_type_screen;
  media.width = client.width;
  media.height = client.height;
  media.device_width = kClientWidth;
  media.device_height = kClientHeight;
  // Describes a screen with 8 bits per colour component; the zeros that follow mean no colour
  // lookup table and not a monochrome device.
  media.color = 8;
  media.color_index = 0;
  media.monochrome = 0;
  media.resolution = dpi_;
}

void BrowserContainer::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
  language = "en";
  // Cleared so that no earlier content of the caller's string is taken for a region.
  culture.clear();
}

}  // namespace veltrix::html5
