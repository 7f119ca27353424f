// The document container of the browser workload: litehtml lays out and walks
// a page and calls back here for fonts (FreeType faces shaped with HarfBuzz),
// text, backgrounds and borders (Anti-Grain Geometry), images and stylesheets
// (from the browser asset store). One container serves one page render at a
// time; the drawing context handed to it is the page's PageCanvas.
#pragma once

#include <litehtml.h>
#include <url.h>

#include <string>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "base/asset_cache.h"
#include "base/image/image.h"
#include "veltrix/html5/browser_asset_manager.h"

namespace veltrix::html5 {

class BrowserContainer : public litehtml::document_container {
 public:
  static constexpr int kDpi = 72;
  static constexpr int kDefaultFontSize = 16;
  static constexpr int kClientWidth = 1280;
  static constexpr int kClientHeight = 800;

  // Neither pointer is owned. Throws std::runtime_error
  // "FT_Init_FreeType(&library_)" when FreeType cannot start.
  BrowserContainer(base::AssetCache* cache, BrowserAssetManager* assets);
  // Releases the FreeType library and the cached images.
  virtual ~BrowserContainer();

  BrowserContainer(const BrowserContainer&) = delete;
  BrowserContainer& operator=(const BrowserContainer&) = delete;

  // The URL that relative references of the next document resolve against,
  // "asset://<page path>". litehtml of this version passes no base URL of
  // its own unless the page has a <base> element.
  void set_document_url(const std::string& url) { document_url_ = url; }

  // The archive path that `src` names, resolved against `base` (the
  // document URL when empty), with "." and ".." segments removed; "" for a
  // reference outside the asset scheme.
  std::string asset_path(const std::string& src, const std::string& base) const;

  // "Roboto Serif" for a face list naming "serif" but not "sans-serif",
  // otherwise "Roboto".
  static std::string font_family(const std::string& face_name);

  litehtml::uint_ptr create_font(const litehtml::tchar_t* face_name, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr font) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override { return kDefaultFontSize; }
  const litehtml::tchar_t* get_default_font_name() const override { return "Roboto"; }
  // Bullets stay undrawn; numbered markers arrive as text.
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                  bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                    const litehtml::position& draw_pos, bool root) override;
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                  litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
  void del_clip() override {}
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*,
                                                    const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

  // Empties the image cache.
  void clear_images() { images_.clear(); }
  const std::unordered_map<std::string, base::Image<unsigned char>>& images() const {
    return images_;
  }

 private:
  base::AssetCache* cache_;
  BrowserAssetManager* assets_;
  FT_Library library_ = nullptr;
  int dpi_ = kDpi;
  std::unordered_map<std::string, base::Image<unsigned char>> images_;
  std::string document_url_;
};

}  // namespace veltrix::html5
