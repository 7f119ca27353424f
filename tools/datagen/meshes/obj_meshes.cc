/*
 * Writes each mesh as OBJ text in two passes. The first emits a grid of vertices row by row, each
 * with its own v, vt and vn, so one number names all three. The second walks the grid cells and
 * emits two faces per cell, finding corners by row arithmetic alone. The faces therefore rely on
 * the exact order and count of the vertex pass.
 */
#include "datagen/meshes/obj_meshes.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace datagen {
namespace {

// The vt formats use only two conversions; printf ignores the surplus c.
void append(std::string* text, const char* format, double a, double b, double c = 0) {
  char line[128];
  std::snprintf(line, sizeof line, format, a, b, c);
  *text += line;
}

// One triangle whose corners share their v, vt and vn numbers (1-based).
void triangle(std::string* text, int a, int b, int c) {
  char line[128];
  std::snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
  *text += line;
}

}  // namespace

std::string make_sphere_obj(int stacks, int slices) {
  if (stacks < 2 || slices < 3) throw std::invalid_argument("make_sphere_obj: too few stacks or slices");
  std::string text = "# sphere\n";
  for (int i = 0; i <= stacks; ++i) {
    const double theta = std::numbers::pi * i / stacks;
    for (int j = 0; j <= slices; ++j) {
      const double phi = 2 * std::numbers::pi * j / slices;
      const double x = std::sin(theta) * std::cos(phi), y = std::cos(theta), z = std::sin(theta) * std::sin(phi);
      append(&text, "v %.6f %.6f %.6f\n", x, y, z);
      append(&text, "vt %.6f %.6f\n", double(j) / slices, 1.0 - double(i) / stacks);
      append(&text, "vn %.6f %.6f %.6f\n", x, y, z);
    }
  }
  const int row = slices + 1;
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      // Vertex numbers start at 1, hence the + 1. With 3 slices row is 4, so cell i = 1, j = 0
      // gets a = 5, b = 6, c = 9, d = 10.
      const int a = i * row + j + 1, b = a + 1, c = a + row, d = c + 1;
      // In the first stack a and b are both the pole, and in the last c and d are, so the triangle
      // that would have no area is left out.
      if (i != 0) triangle(&text, a, c, b);
      if (i != stacks - 1) triangle(&text, b, c, d);
    }
  return text;
}

std::string make_torus_obj(int rings, int sides, double major, double minor) {
  if (rings < 3 || sides < 3) throw std::invalid_argument("make_torus_obj: too few rings or sides");
  std::string text = "# torus\n";
  for (int i = 0; i <= rings; ++i) {
    const double u = 2 * std::numbers::pi * i / rings;
    for (int j = 0; j <= sides; ++j) {
      const double v = 2 * std::numbers::pi * j / sides;
      const double nx = std::cos(v) * std::cos(u), ny = std::cos(v) * std::sin(u), nz = std::sin(v);
      append(&text, "v %.6f %.6f %.6f\n", major * std::cos(u) + minor * nx, major * std::sin(u) + minor * ny,
             minor * nz);
      append(&text, "vt %.6f %.6f\n", double(i) / rings, double(j) / sides);
      append(&text, "vn %.6f %.6f %.6f\n", nx, ny, nz);
    }
  }
  const int row = sides + 1;
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      const int a = i * row + j + 1, b = a + 1, c = a + row, d = c + 1;
      triangle(&text, a, c, b);
      triangle(&text, b, c, d);
    }
  return text;
}

}  // namespace datagen
