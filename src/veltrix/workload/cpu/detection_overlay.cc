/*
 * Draws each detection onto an RGBA copy of the picture as a coloured box outline, a translucent
 * plate and a text label. Every shape takes the same path: a vertex source feeds the shared
 * rasterizer, whose scanlines are blended into the pixels in one solid colour. Objects are drawn
 * in list order, so later ones cover earlier ones. The input picture is replaced by its RGBA form
 * and then moved into the result, so the caller must use the returned image.
 */
#include "veltrix/workload/cpu/detection_overlay.h"

#include <agg_basics.h>
#include <agg_conv_stroke.h>
#include <agg_gsv_text.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>

#include <cmath>
#include <sstream>
#include <utility>

#include "base/image/convert.h"

namespace veltrix {
namespace {

// An open polyline over (x0, y0, x1, y1, ...): move-to, then line-to for
// every later point; never a close command.
class PolylineSource {
 public:
  explicit PolylineSource(std::vector<double> points) : points_(std::move(points)) {}
  void rewind(unsigned) { cursor_ = 0; }
  // Called repeatedly until it returns stop, so ten values yield one move-to, four line-to and
  // then stop. The list must hold an even number of values, because each step reads a pair.
  unsigned vertex(double* x, double* y) {
    if (cursor_ >= static_cast<int32_t>(points_.size())) return agg::path_cmd_stop;
    *x = points_[cursor_];
    *y = points_[cursor_ + 1];
    const unsigned command = cursor_ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
    cursor_ += 2;
    return command;
  }

 private:
  std::vector<double> points_;
  int32_t cursor_ = 0;
};

// Truncates rather than rounds, so 0.75 becomes 191; the value must lie between 0 and 1.
unsigned char to_byte(float value) { return static_cast<unsigned char>(value * 255.0f); }

}  // namespace

// Spreads the classes over hues from 0 up to 300 degrees, short of the full circle so that the
// last classes do not return to the red of class 0. Class 20 of 80 gives h = 75 and x = 0.75,
// hence the colour (191, 255, 0).
ClassColor class_color(int class_id, size_t label_count) {
  const float h = static_cast<float>(class_id) / static_cast<float>(label_count) * 300.0f;
  const float x = 1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f);
  // These starting values survive only when h lies outside 0 to 300, for example when class_id
  // equals label_count.
  float r = 1.0f, g = 0.0f, b = x;
  if (h >= 0.0f && h < 60.0f) {
    r = 1.0f, g = x, b = 0.0f;
  } else if (h >= 60.0f && h < 120.0f) {
    r = x, g = 1.0f, b = 0.0f;
  } else if (h >= 120.0f && h < 180.0f) {
    r = 0.0f, g = 1.0f, b = x;
  } else if (h >= 180.0f && h < 240.0f) {
    r = 0.0f, g = x, b = 1.0f;
  } else if (h >= 240.0f && h < 300.0f) {
    r = x, g = 0.0f, b = 1.0f;
  }
  return {to_byte(r), to_byte(g), to_byte(b)};
}

std::string detection_label(const std::string& label, float score) {
  std::ostringstream text;
  // Without a fixed format this means two significant digits, not two decimals: 0.876 prints as
  // 0.88, but 0.5 stays 0.5.
  text.precision(2);
  text << label << ": " << static_cast<double>(score);
  return text.str();
}

base::Image<unsigned char> draw_detections(base::Image<unsigned char>& picture,
                                           const std::vector<std::string>& labels,
                                           const std::vector<DetectedObject>& objects) {
  // Must precede the buffer setup below, which keeps a pointer to these pixels and expects four
  // bytes per pixel.
  picture = base::convert_rgba(picture);
  const int width = picture.width();
  const int height = picture.height();

  agg::rendering_buffer buffer(picture.data(), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), picture.stride());
  agg::pixfmt_rgba32 pixels(buffer);
  agg::renderer_base<agg::pixfmt_rgba32> renderer(pixels);
  agg::rasterizer_scanline_aa<> rasterizer;
  agg::scanline_p8 scanline;

  for (const DetectedObject& object : objects) {
    // Box corners are fractions of the picture size: 0.25 in a picture 640 wide is x = 160.
    const double x1 = object.box[0] * static_cast<float>(width);
    const double y1 = object.box[1] * static_cast<float>(height);
    const double x2 = object.box[2] * static_cast<float>(width);
    const double y2 = object.box[3] * static_cast<float>(height);
    const ClassColor color = class_color(object.class_id, labels.size());

    // The first corner is repeated at the end because the source never sends a close command.
    PolylineSource outline({x1, y1, x1, y2, x2, y2, x2, y1, x1, y1});
    agg::conv_stroke<PolylineSource> outline_stroke(outline);
    outline_stroke.width(1.0);
    // The path stays open, so the square caps fill the corner where its two ends meet.
    outline_stroke.line_cap(agg::square_cap);
    outline_stroke.line_join(agg::miter_join);
    outline_stroke.miter_limit(1.0);
    rasterizer.reset();
    rasterizer.add_path(outline_stroke);
    agg::render_scanlines_aa_solid(rasterizer, scanline, renderer,
                                   agg::rgba8(color.r, color.g, color.b, 255));

    // Single-precision offsets, as the corners themselves are.
    const double text_x = static_cast<float>(x1) + 3.0f;
    const double text_y = static_cast<float>(y1) + 9.0f;
    agg::gsv_text text;
    text.size(6.0, 0.0);
    // Rows grow downwards here, so the glyphs are flipped to stand upright, rising from a baseline
    // 9 pixels below the box's top edge.
    text.flip(true);
    text.start_point(text_x, text_y);
    // class_id indexes the labels without a bounds check, so it must be below labels.size().
    const std::string label = detection_label(labels[object.class_id], object.score);
    text.text(label.c_str());
    const double text_width = text.text_width();

    const double plate_bottom = static_cast<float>(y1) + 12.0f;
    // Leaves 3 pixels on both sides of the text: with x1 = 100 and a text width of 40, the text
    // spans 103 to 143 and the plate ends at 146.
    const double plate_right = x1 + text_width + 6.0;
    PolylineSource plate({x1, y1, x1, plate_bottom, plate_right, plate_bottom, plate_right, y1,
                          x1, y1});
    // Drops the previous shape, which would otherwise be filled again in the new colour.
    rasterizer.reset();
    rasterizer.add_path(plate);
    agg::render_scanlines_aa_solid(rasterizer, scanline, renderer,
                                   agg::rgba8(color.r, color.g, color.b, 180));

    // Measuring the width walked through the text and moved its pen, so the start is set again
    // before drawing.
    text.start_point(text_x, text_y);
    // The font consists of bare lines, which need a stroke to have an area to fill.
    agg::conv_stroke<agg::gsv_text> glyphs(text);
    rasterizer.reset();
    rasterizer.add_path(glyphs);
    agg::render_scanlines_aa_solid(rasterizer, scanline, renderer, agg::rgba8(0, 0, 0, 180));
  }
  // picture is a reference, so a plain return would copy the pixels.
  return std::move(picture);
}

}  // namespace veltrix
