// Small Wavefront OBJ meshes for the mesh codec's tests: positions (v),
// texture coordinates (vt) and normals (vn), triangles as "f v/vt/vn".
// Equal arguments give equal text.
#pragma once

#include <string>

namespace datagen {

// A unit sphere of `stacks` x `slices` quads (at least 2 x 3), triangles at
// the poles; a seam column repeats the first one with u = 1.
std::string make_sphere_obj(int stacks, int slices);

// A torus around the z axis, ring radius `major`, tube radius `minor`, of
// `rings` x `sides` quads (at least 3 x 3), each split in two triangles.
std::string make_torus_obj(int rings, int sides, double major, double minor);

}  // namespace datagen
