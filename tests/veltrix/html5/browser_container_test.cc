// The font table and the document container: family mapping, metrics, text
// clipped at the canvas edges, backgrounds (as the rasteriser fills them) and
// their warnings, borders, URL resolution, and a laid-out page of solid boxes.
#include "veltrix/html5/browser_container.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_scanline.h>
#include <agg_rounded_rect.h>
#include <agg_scanline_u.h>

#include "base/asset_cache.h"
#include "base/asset_manager.h"
#include "html5_test_archive.h"
#include "veltrix/html5/font_face.h"
#include "veltrix/html5/page_canvas.h"

namespace veltrix::html5 {
namespace {

using testing_support::kRoot;

// A miss falls back to row 0, the regular face, and not to the nearest weight. Roboto Serif at 600
// gives 0 although 700 italic has row 11, and lower-case "roboto" loses its italic as well as its
// name.
TEST(FontTableTest, PicksTheFirstMatchingRowOrTheRegularFace) {
  struct Case {
    const char* family;
    int weight;
    int italic;
    size_t row;
  } cases[] = {
      {"Roboto", 400, 0, 0},       {"Roboto", 600, 1, 3},       {"Roboto", 500, 0, 0},
      {"Roboto Serif", 600, 0, 0}, {"Roboto Serif", 700, 1, 11}, {"roboto", 400, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family + std::to_string(c.weight));
    EXPECT_EQ(font_index(c.family, c.weight, c.italic), c.row);
  }
  EXPECT_EQ(font_path(3), "/workload/fonts/Roboto-BoldItalic.ttf");
  EXPECT_EQ(font_path(14), "/workload/fonts/Roboto-Regular.ttf");
}

// Containing "serif" is not enough to choose the serif family: "Arial, sans-serif" holds the word
// too and must still give Roboto. "Georgia, serif" is the one row that gives Roboto Serif.
TEST(FontTableTest, MapsFaceListsToTheTwoFamilies) {
  struct Case {
    const char* face;
    const char* family;
  } cases[] = {
      {"Georgia, serif", "Roboto Serif"},
      {"'Roboto Serif'", "Roboto"},  // the test is case-sensitive
      {"Arial, sans-serif", "Roboto"},     {"monospace", "Roboto"},
      {"Helvetica", "Roboto"},             {"", "Roboto"},
  };
  for (const Case& c : cases) EXPECT_EQ(BrowserContainer::font_family(c.face), c.family) << c.face;
}

// Gives each test a fresh container wired to a cache, a store and a canvas. The container reaches
// the first two through pointers taken at construction, while the canvas is handed over only with
// each drawing call.
class BrowserContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests may assume that the
    // archive is loaded.
    ASSERT_TRUE(testing_support::load_test_archive());
    for (const char* name : {"page.html", "style.css", "picture.png"}) {
      // The same absolute path is the cache lookup key and the store key. "missing.png" and
      // "nowhere.css", which some tests ask for, are deliberately not among these names.
      store_.add(kRoot + std::string(name), cache_.find(base::AssetPath(kRoot + std::string(name))));
    }
    container_.set_document_url(std::string("asset://") + kRoot + "page.html");
  }
  // litehtml passes drawing targets as an opaque integer. Here it is the address of canvas_, so
  // resizing the canvas between calls does not change the handle.
  litehtml::uint_ptr hdc() { return reinterpret_cast<litehtml::uint_ptr>(&canvas_); }
  // Rows are found by the stride, which need not equal four times the width. Pixel (2, 1) starts
  // at byte stride + 8. Nothing checks the range, so callers must stay inside the current canvas
  // size.
  const unsigned char* pixel(int x, int y) const {
    return canvas_.image().data() + y * canvas_.image().stride() + 4 * x;
  }
  // Compares the three colour bytes and leaves alpha out. The checks are not fatal, so a loop over
  // many pixels reports each mismatch with its coordinates.
  void expect_pixel(int x, int y, int r, int g, int b) {
    const unsigned char* p = pixel(x, y);
    EXPECT_EQ(p[0], r) << x << "," << y;
    EXPECT_EQ(p[1], g) << x << "," << y;
    EXPECT_EQ(p[2], b) << x << "," << y;
  }
  // Pixels whose colour is exactly (r, g, b).
  int count(int r, int g, int b) const {
    int n = 0;
    for (int y = 0; y < canvas_.image().height(); ++y) {
      for (int x = 0; x < canvas_.image().width(); ++x) {
        const unsigned char* p = pixel(x, y);
        // The comparison adds 1 or 0. Only exact colours count, so an antialiased edge pixel
        // belongs to no solid colour's total.
        n += p[0] == r && p[1] == g && p[2] == b;
      }
    }
    return n;
  }

  base::AssetCache cache_{base::AssetManager::instance()};
  BrowserAssetManager store_;
  // Must stay below cache_ and store_: members are built in declaration order and destroyed in
  // reverse, so both outlive the container that points at them.
  BrowserContainer container_{&cache_, &store_};
  PageCanvas canvas_;
};

TEST_F(BrowserContainerTest, MeasuresTextAndConvertsPoints) {
  litehtml::font_metrics metrics;
  const litehtml::uint_ptr font =
      container_.create_font("Roboto", 16, 400, litehtml::fontStyleNormal, 0, &metrics);
  EXPECT_EQ(container_.text_width("", font), 0);
  // The bounds are loose on purpose of the check: five glyphs at 16 px must average between 4 and
  // 12 px each, which catches a wrong unit or scale without tying the test to exact advances.
  EXPECT_GT(container_.text_width("Hello", font), 20);
  EXPECT_LT(container_.text_width("Hello", font), 60);
  EXPECT_GT(metrics.height, 16);
  // The x-height is reported as the full line height, not measured from a glyph, so layout that
  // relies on it sees this larger value.
  EXPECT_EQ(metrics.x_height, metrics.height);
  EXPECT_GT(metrics.ascent, 0);
  EXPECT_GT(metrics.descent, 0);
  container_.delete_font(font);
  // Zero is the handle of no font, and deleting it must do nothing.
  container_.delete_font(0);
  // Points map one to one to pixels, with no 96/72 scaling: 12 stays 12, and negative values pass
  // through unchanged.
  EXPECT_EQ(container_.pt_to_px(12), 12);
  EXPECT_EQ(container_.pt_to_px(-7), -7);
}

// The canvas, 24 by 20, is smaller than one line of 30 px text. The first four positions therefore
// push glyphs over its corners, and the last two lie thousands of pixels outside, where nothing
// may be written.
TEST_F(BrowserContainerTest, ClipsTextAtEveryEdgeAndKeepsAlpha) {
  canvas_.resize(24, 20);
  // Byte 255 everywhere makes the page white and also opaque, which the alpha check at the end
  // relies on.
  std::memset(canvas_.image().data(), 255, canvas_.image().bytes());
  const litehtml::uint_ptr font =
      container_.create_font("Roboto", 30, 700, litehtml::fontStyleNormal, 0, nullptr);
  // The fourth argument is alpha, here 0, yet the test still expects visible ink: text drawing
  // does not treat this colour as transparent.
  const litehtml::web_color black(0, 0, 0, 0);
  for (const litehtml::position& at :
       {litehtml::position(-12, -25, 0, 0), litehtml::position(18, -20, 0, 0),
        litehtml::position(-10, 8, 0, 0), litehtml::position(15, 10, 0, 0),
        litehtml::position(-4000, 3, 0, 0), litehtml::position(2, 4000, 0, 0)}) {
    container_.draw_text(hdc(), "WgMy", font, black, at);
  }
  container_.delete_font(font);
  // Of 480 pixels at least one must have changed. Without this check a draw_text that clipped
  // everything away would pass.
  EXPECT_GT(24 * 20 - count(255, 255, 255), 0);
  for (int y = 0; y < 20; ++y) {
    // Blending text must change colour only. A drop in alpha would show up where the page is later
    // combined with something else.
    for (int x = 0; x < 24; ++x) EXPECT_EQ(pixel(x, y)[3], 255);
  }
}

// Climbing stops at the root: the document lies four directories deep, so of six ".." steps the
// last two have no effect and the result is /etc/passwd as an archive path. A base given with the
// call replaces the document URL, and another scheme yields an empty path.
TEST_F(BrowserContainerTest, ResolvesReferencesInsideTheAssetScheme) {
  struct Case {
    const char* src;
    const char* base;
    const char* path;
  } cases[] = {
      {"picture.png", "", "/workload/cpu/html5/t/picture.png"},
      {"./img/../picture.png", "", "/workload/cpu/html5/t/picture.png"},
      {"../../../../../../etc/passwd", "", "/etc/passwd"},
      {"/workload/fonts/Roboto-Regular.ttf", "", "/workload/fonts/Roboto-Regular.ttf"},
      {"a.png", "asset:///workload/cpu/html5/u/style.css", "/workload/cpu/html5/u/a.png"},
      {"https://example.com/a.png", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(container_.asset_path(c.src, c.base), c.path) << c.src;
}

TEST_F(BrowserContainerTest, LoadsImagesOnceAndIgnoresMissingOnes) {
  litehtml::size size;
  // Asking for a size does not load the picture, so before load_image the answer is 0 by 0.
  container_.get_image_size("picture.png", "", size);
  EXPECT_EQ(size.width, 0);
  EXPECT_EQ(size.height, 0);
  container_.load_image("picture.png", "", false);
  container_.load_image("missing.png", "", false);
  // This spelling resolves to the same path as "picture.png". Images are keyed by resolved path,
  // so together with the missing one, which leaves no entry, the count stays at 1.
  container_.load_image("../t/picture.png", "", false);
  EXPECT_EQ(container_.images().size(), 1u);
  container_.get_image_size("picture.png", "", size);
  EXPECT_EQ(size.width, 6);
  EXPECT_EQ(size.height, 4);
  std::string css;
  std::string base;
  container_.import_css(css, "style.css", base);
  EXPECT_EQ(css, "p { color: #102030; }\n");
  // css still holds the previous sheet here. A failed import has to clear it, or the old rules
  // would be applied a second time under another name.
  container_.import_css(css, "nowhere.css", base);
  EXPECT_EQ(css, "");
}

TEST_F(BrowserContainerTest, DrawsBackgroundsAndWarnsAboutMissingOrLargeImages) {
  canvas_.resize(10, 10);
  container_.load_image("picture.png", "", false);
  litehtml::background_paint paint;
  paint.color = litehtml::web_color(0, 200, 0, 255);
  paint.clip_box = litehtml::position(0, 0, 10, 10);
  paint.image = "missing.png";
  ::testing::internal::CaptureStderr();
  // Standard error is captured around this one call. GoogleTest allows one capture at a time, so
  // each must be read back before the next begins.
  container_.draw_background(hdc(), paint);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("/workload/cpu/html5/t/missing.png not found"), std::string::npos) << log;
  EXPECT_EQ(count(0, 200, 0), 100);  // the fill is drawn all the same

  paint.image = "picture.png";
  // The picture is 6 pixels wide and the area only 5, so it is refused with a warning. The fill
  // must still cover all 10 by 10 pixels, which shows that no part of the picture was drawn.
  paint.image_size.width = 5;
  paint.image_size.height = 4;
  ::testing::internal::CaptureStderr();
  container_.draw_background(hdc(), paint);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("/workload/cpu/html5/t/picture.png too large"), std::string::npos) << log;
  EXPECT_EQ(count(0, 200, 0), 100);

  // Placed above and left of the canvas: only its visible part lands.
  paint.image_size.width = 6;
  // Canvas pixel (x, y) now shows source pixel (x + 4, y + 2). So (1, 1) is the picture's last
  // pixel (5, 3), while (2, 0) would need column 6 and (0, 2) row 4, both past its end.
  paint.position_x = -4;
  paint.position_y = -2;
  container_.draw_background(hdc(), paint);
  expect_pixel(0, 0, 0, 0, 255);  // source column 4: blue
  expect_pixel(1, 1, 0, 0, 255);
  expect_pixel(2, 0, 0, 200, 0);  // beyond the picture
  expect_pixel(0, 2, 0, 200, 0);
  // Near the far corner it is cut at the canvas's edges.
  paint.position_x = 8;
  // Only a 2 by 2 corner fits on the canvas, source columns 0 and 1, which belong to the red half.
  paint.position_y = 8;
  container_.draw_background(hdc(), paint);
  expect_pixel(8, 8, 255, 0, 0);
  expect_pixel(9, 9, 255, 0, 0);
}

// Background fills are what Anti-Grain Geometry's rasteriser draws for the
// box, whatever path the container takes: boxes inside, across every edge
// and outside the canvas, empty ones, rounded ones, opaque, translucent and
// transparent colours, over a patterned canvas.
TEST_F(BrowserContainerTest, FillsBackgroundsAsTheRasteriserDoes) {
  // Nine boxes, three colours and two radii give 54 combinations. A box of zero width or height
  // must leave the canvas as it was, just like one lying outside it.
  const litehtml::position boxes[] = {{3, 4, 20, 9},  {-5, -3, 12, 10}, {30, 20, 40, 40},
                                      {0, 0, 40, 30}, {10, 10, 0, 5},   {10, 10, 5, 0},
                                      {-50, 2, 10, 5}, {41, 2, 10, 5},  {5, 25, 30, 20}};
  const litehtml::web_color colours[] = {litehtml::web_color(200, 10, 30, 255),
                                         litehtml::web_color(20, 120, 250, 128),
                                         litehtml::web_color(90, 90, 90, 0)};
  for (const litehtml::position& box : boxes) {
    for (const litehtml::web_color& colour : colours) {
      for (const int radius : {0, 4}) {
        SCOPED_TRACE(testing::Message() << box.x << "," << box.y << " " << box.width << "x"
                                        << box.height << " alpha " << int(colour.alpha)
                                        << " radius " << radius);
        PageCanvas expected;
        for (PageCanvas* c : {&canvas_, &expected}) {
          c->resize(40, 30);
          for (int y = 0; y < 30; ++y) {
            // The 160 bytes are 40 pixels of four channels. Each channel, alpha included, gets its
            // own value, so blending that misreads the old pixel shows up; on a flat canvas it
            // could go unseen. Byte 1 of row 2 is 7 + 26 = 33.
            for (int x = 0; x < 160; ++x) c->image().data()[y * c->image().stride() + x] = (x * 7 + y * 13) & 255;
          }
        }
        litehtml::background_paint paint;
        paint.color = colour;
        paint.clip_box = box;
        // Only the top left corner is rounded, matching the first pair of radii given to the
        // reference rectangle below. The other corners stay square.
        paint.border_radius.top_left_x = paint.border_radius.top_left_y = radius;
        container_.draw_background(hdc(), paint);

        agg::rounded_rect rect(box.x, box.y, box.x + box.width, box.y + box.height, 0);
        rect.radius(radius, radius, 0, 0, 0, 0, 0, 0);
        // Scales the radii down when they do not fit the sides, as with radius 4 on the boxes of
        // zero width or height.
        rect.normalize_radius();
        agg::rasterizer_scanline_aa<> rasterizer;
        agg::scanline_u8 scanline;
        // The reference is cut to the canvas too. Without the clip box, shapes crossing an edge
        // would reach the renderer with their outside parts.
        rasterizer.clip_box(0, 0, 40, 30);
        rasterizer.add_path(rect);
        agg::render_scanlines_aa_solid(rasterizer, scanline, expected.renderer(),
                                       agg::rgba8(colour.red, colour.green, colour.blue, colour.alpha));
        for (int y = 0; y < 30; ++y) {
          // Rows are compared one at a time, since the bytes between 160 and the stride are not
          // pixels. The match is exact, alpha included, and the first differing row ends the test.
          ASSERT_EQ(std::memcmp(canvas_.image().data() + y * canvas_.image().stride(),
                                expected.image().data() + y * expected.image().stride(), 160),
                    0)
              << "row " << y;
        }
      }
    }
  }
}

// With no radius each side is drawn by its own width, style and colour. One non-zero radius
// switches to a single outline around the box that takes its look from the top side.
TEST_F(BrowserContainerTest, DrawsStraightSidesOrOneRoundedOutline) {
  canvas_.resize(40, 40);
  litehtml::borders borders;
  borders.left.width = 4;
  borders.left.style = litehtml::border_style_hidden;
  borders.left.color = litehtml::web_color(0, 0, 255, 255);
  // The copies carry over width 4 and blue, so each side differs from a drawable one by just the
  // property changed after its copy.
  borders.right = borders.left;
  borders.right.style = litehtml::border_style_none;
  borders.bottom = borders.left;
  borders.bottom.style = litehtml::border_style_solid;
  borders.bottom.width = 0;
  borders.top = borders.left;
  borders.top.style = litehtml::border_style_dotted;
  borders.top.color = litehtml::web_color(255, 0, 0, 255);
  const litehtml::position box(10, 10, 20, 20);
  container_.draw_borders(hdc(), borders, box, false);
  EXPECT_EQ(count(0, 0, 255), 0);  // hidden, none and zero-width sides
  // The side is 20 long and 4 wide, 80 pixels at most. The lower bound of 60 is more than a dotted
  // line with gaps would normally fill.
  EXPECT_GT(count(255, 0, 0), 60);  // the dotted top as a solid line
  expect_pixel(20, 10, 255, 0, 0);
  expect_pixel(10, 20, 0, 0, 0);

  canvas_.resize(41, 40);
  borders.left.style = borders.right.style = borders.bottom.style = litehtml::border_style_solid;
  borders.bottom.width = 6;
  borders.top.width = 2;
  // This single corner is what selects the rounded outline. The widths 4, 6 and 2 differ, so a
  // side drawn on its own would be blue and be counted below.
  borders.radius.bottom_left_x = borders.radius.bottom_left_y = 5;
  container_.draw_borders(hdc(), borders, box, false);
  EXPECT_EQ(count(0, 0, 255), 0);  // every side in the top's colour
  expect_pixel(10, 20, 255, 0, 0);  // the left side, drawn as the top
  // The box spans x from 10 to 30, so pixel 30 is the first one past its right side. The outline
  // is painted there as well, not only inside the box.
  expect_pixel(30, 20, 255, 0, 0);
  expect_pixel(20, 30, 255, 0, 0);
  expect_pixel(20, 20, 0, 0, 0);
}

// Ink of the canvas's red channel (255 - value, white page), cut to its
// bounding box.
std::vector<std::vector<int>> ink_box(const std::vector<std::vector<int>>& ink) {
  // The start values are an inverted box. If no pixel has ink, y0 stays above y1, the copying loop
  // does not run and the result is empty.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  for (int y = 0; y < static_cast<int>(ink.size()); ++y) {
    for (int x = 0; x < static_cast<int>(ink[y].size()); ++x) {
      if (ink[y][x] > 0) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
  }
  std::vector<std::vector<int>> box;
  // x1 and y1 are inclusive, hence the + 1 for the end iterator: ink in columns 3 to 7 gives rows
  // of 5 values.
  for (int y = y0; y <= y1; ++y) box.emplace_back(ink[y].begin() + x0, ink[y].begin() + x1 + 1);
  return box;
}

// A Roboto run drawn by the container next to PIL's FreeType rendering of
// it: the same ink box, and coverage within a small tolerance.
TEST_F(BrowserContainerTest, DrawsTextAsAnotherFreeTypeRendererDoes) {
  const std::string pgm = ::testing::TempDir() + "html5-text-reference.pgm";
  // Renders the same Roboto-Regular.ttf that the test archive is packed from, so both sides start
  // from identical outlines. Python and the font must be installed, or the exit status fails the
  // test.
  const std::string command = std::string("/usr/bin/python3 ") + VELTRIX_HTML5_TEXT_REFERENCE +
                              " /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"
                              " 40 Hello " + pgm;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  // Exactly one whitespace byte separates the PGM header from the samples. Left unread, it would
  // become the first sample and shift the whole picture by one.
  in.get();
  ASSERT_EQ(magic, "P5");
  std::vector<std::vector<int>> reference(height, std::vector<int>(width));
  for (auto& row : reference) {
    for (int& v : row) v = static_cast<unsigned char>(in.get());
  }

  canvas_.resize(width, height);
  std::memset(canvas_.image().data(), 255, canvas_.image().bytes());
  const litehtml::uint_ptr font =
      container_.create_font("Roboto", 40, 400, litehtml::fontStyleNormal, 0, nullptr);
  container_.draw_text(hdc(), "Hello", font, litehtml::web_color(0, 0, 0, 255),
                       litehtml::position(20, 20, 0, 0));
  container_.delete_font(font);
  std::vector<std::vector<int>> ours(height, std::vector<int>(width));
  for (int y = 0; y < height; ++y) {
    // The reference file already stores ink, with 0 as background, while the canvas is black on
    // white, so its values are inverted to match.
    for (int x = 0; x < width; ++x) ours[y][x] = 255 - pixel(x, y)[0];
  }
  const auto a = ink_box(ours);
  const auto b = ink_box(reference);
  // Comes first because a[0] is read below. The size checks then allow one row and two columns of
  // difference.
  ASSERT_FALSE(a.empty());
  ASSERT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 1.0);
  ASSERT_NEAR(static_cast<double>(a[0].size()), static_cast<double>(b[0].size()), 2.0);
  // Glyph positions may differ by a pixel (whole-pixel advances here), so
  // each pixel is compared with its row neighbours in the reference too.
  double difference = 0;
  int samples = 0;
  double ink_a = 0, ink_b = 0;
  for (size_t y = 0; y < std::min(a.size(), b.size()); ++y) {
    const int w = static_cast<int>(std::min(a[y].size(), b[y].size()));
    for (int x = 0; x < w; ++x) {
      // Takes the smallest difference to the reference pixel and its left and right neighbours, so
      // a stem moved sideways by one pixel costs little. The middle one is always in range, so
      // best is always set from a real sample.
      int best = 255;
      for (int dx = -1; dx <= 1; ++dx) {
        if (x + dx >= 0 && x + dx < w) best = std::min(best, std::abs(a[y][x] - b[y][x + dx]));
      }
      difference += best;
      ink_a += a[y][x];
      ink_b += b[y][x];
      ++samples;
    }
  }
  // The mean over the shared area must stay below 12 of 255, a little under 5 percent.
  EXPECT_LT(difference / samples, 12.0);
  EXPECT_GT(ink_b, 0.0);
  // The neighbour search is forgiving, so total ink is compared as well: glyphs drawn too thin or
  // too bold change the sum by more than 5 percent.
  EXPECT_NEAR(ink_a / ink_b, 1.0, 0.05);
}

// Positioned boxes of solid colours, laid out and drawn by litehtml: inside
// each box the canvas holds exactly its CSS colour.
TEST_F(BrowserContainerTest, LaysOutSolidBoxesInTheirColours) {
  litehtml::context context;
  // litehtml takes its default rules from this sheet. Without display: block a div would be inline
  // and ignore width and height, and a body margin would shift the box in normal flow.
  context.load_master_stylesheet("html, body, div { display: block; } body { margin: 0; }");
  const char* html =
      "<html><body style=\"background-color: #ffffff\">"
      "<div style=\"position: absolute; left: 10px; top: 20px; width: 100px; height: 50px; "
      "background-color: #ff0000\"></div>"
      "<div style=\"position: absolute; left: 200px; top: 5px; width: 30px; height: 300px; "
      "background-color: #12ab34\"></div>"
      "<div style=\"height: 400px; width: 60px; margin-left: 600px; background-color: rgb(7, 8, 9)\">"
      "</div></body></html>";
  litehtml::document::ptr document = litehtml::document::createFromUTF8(html, &container_, &context);
  // Layout has to run first: the canvas is sized from the width and height it computes, and
  // drawing uses the positions it stores.
  document->render(1280);
  canvas_.resize(document->width(), document->height());
  document->draw(hdc(), 0, 0, nullptr);
  EXPECT_EQ(canvas_.image().width(), 1280);
  // The height comes from the 400px box in normal flow. The absolute boxes end higher, at 70 and
  // 305.
  EXPECT_EQ(canvas_.image().height(), 400);
  // Samples start one pixel inside the box, which covers x 10 to 109 and y 20 to 69, so rounding
  // at its edges cannot matter.
  for (int y = 21; y < 69; y += 7) {
    for (int x = 11; x < 109; x += 9) expect_pixel(x, y, 255, 0, 0);
  }
  for (int y = 6; y < 304; y += 13) expect_pixel(215, y, 0x12, 0xab, 0x34);
  for (int y = 1; y < 399; y += 17) expect_pixel(630, y, 7, 8, 9);
  // Outside all three boxes, so only the body's own background can have painted it.
  expect_pixel(1000, 200, 255, 255, 255);
  document.reset();
}

}  // namespace
}  // namespace veltrix::html5
