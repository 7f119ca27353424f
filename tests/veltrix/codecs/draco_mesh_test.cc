/*
 * Encodes OBJ texts with draco_encode_obj and checks the outcome with Draco's own decoder. A small
 * OBJ reader and a grid-based point matcher supply the expected faces and positions without
 * relying on Draco. Further tests read back the quantisation bits and feed in face references that
 * must be accepted or refused.
 */
#include "veltrix/codecs/draco_mesh.h"

#include <draco/attributes/attribute_octahedron_transform.h>
#include <draco/attributes/attribute_quantization_transform.h>
#include <draco/compression/decode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/mesh/mesh.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/memory.h"
#include "datagen/meshes/obj_meshes.h"

namespace codecs {
namespace {

using Vec3 = std::array<float, 3>;

// The bunny of glmark2-data: 35k positions, no texture coordinates or
// normals.
constexpr char kBunny[] = "/usr/share/glmark2/models/bunny.obj";

// Copies the encoder's buffer into a vector and frees it. If the encoder throws, the exception
// passes through and no buffer has been handed over.
std::vector<uint8_t> encode(const std::string& obj) {
  uint8_t* data = nullptr;
  uint64_t size = 0;
  draco_encode_obj(reinterpret_cast<const uint8_t*>(obj.data()), obj.size(), &data, &size);
  std::vector<uint8_t> bytes(data, data + size);
  base::free(data);
  return bytes;
}

std::unique_ptr<draco::Mesh> decode(const std::vector<uint8_t>& bytes, bool keep_quantised = false) {
  draco::DecoderBuffer buffer;
  // The buffer only points into bytes, which therefore have to stay alive until decoding is done.
  buffer.Init(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  draco::Decoder decoder;
  if (keep_quantised)
    for (auto type : {draco::GeometryAttribute::POSITION, draco::GeometryAttribute::TEX_COORD,
                      draco::GeometryAttribute::NORMAL})
      decoder.SetSkipAttributeTransform(type);
  auto mesh = decoder.DecodeMeshFromBuffer(&buffer);
  if (!mesh.ok()) throw std::runtime_error("Draco's decoder: " + mesh.status().error_msg_string());
  return std::move(mesh).value();
}

// The OBJ's positions and its triangle count (an n-corner face is a fan of
// n - 2 triangles), read here without Draco.
struct ObjFacts {
  std::vector<Vec3> positions;
  size_t triangles = 0;
};

// Looks only at v and f lines. Corner words are counted, not parsed, so 1, 1/2 and 1//3 all count
// as one; a four-corner face adds 2 triangles and a face with fewer than three adds none.
ObjFacts read_obj(const std::string& text) {
  ObjFacts facts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "v") {
      Vec3 p;
      words >> p[0] >> p[1] >> p[2];
      facts.positions.push_back(p);
    } else if (key == "f") {
      size_t corners = 0;
      for (std::string corner; words >> corner;) ++corners;
      if (corners >= 3) facts.triangles += corners - 2;
    }
  }
  return facts;
}

// Every point of `points` lies within `tolerance` (per axis) of some point of
// `reference`: a grid of tolerance-sized cells keeps this linear.
size_t count_unmatched(const std::vector<Vec3>& points, const std::vector<Vec3>& reference, float tolerance) {
  std::map<std::tuple<long, long, long>, std::vector<Vec3>> grid;
  // The tolerance must be above zero. Rounding down keeps cells equally wide across zero: with
  // tolerance 1, -0.5 falls into cell -1 and 0.5 into cell 0.
  auto cell = [&](float v) { return static_cast<long>(std::floor(v / tolerance)); };
  for (const Vec3& r : reference) grid[{cell(r[0]), cell(r[1]), cell(r[2])}].push_back(r);
  size_t unmatched = 0;
  for (const Vec3& p : points) {
    bool found = false;
    // Two values at most one tolerance apart lie in the same or adjoining cells, so these 27 cells
    // hold every possible match.
    for (long dx = -1; dx <= 1 && !found; ++dx)
      for (long dy = -1; dy <= 1 && !found; ++dy)
        for (long dz = -1; dz <= 1 && !found; ++dz) {
          auto it = grid.find({cell(p[0]) + dx, cell(p[1]) + dy, cell(p[2]) + dz});
          if (it == grid.end()) continue;
          for (const Vec3& r : it->second)
            if (std::abs(r[0] - p[0]) <= tolerance && std::abs(r[1] - p[1]) <= tolerance &&
                std::abs(r[2] - p[2]) <= tolerance) {
              found = true;
              break;
            }
        }
    unmatched += !found;
  }
  return unmatched;
}

std::string read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Decoded positions lie within one 11-bit step of the source's, both ways,
// and every triangle survives.
TEST(DracoMesh, DecodedMeshKeepsFacesAndPositions) {
  ASSERT_TRUE(std::filesystem::exists(kBunny)) << kBunny << " is missing: scripts/install-deps installs glmark2-data";
  const std::pair<const char*, std::string> cases[] = {
      {"sphere", datagen::make_sphere_obj(12, 24)},
      {"torus", datagen::make_torus_obj(32, 12, 2.0, 0.5)},
      {"bunny", read_file(kBunny)},
  };
  for (const auto& [label, obj] : cases) {
    const ObjFacts source = read_obj(obj);
    const auto mesh = decode(encode(obj));
    // Equality rather than a lower bound: neither a dropped nor an added triangle passes.
    EXPECT_EQ(mesh->num_faces(), source.triangles) << label;

    const draco::PointAttribute* position = mesh->GetNamedAttribute(draco::GeometryAttribute::POSITION);
    ASSERT_NE(position, nullptr) << label;
    // Sized by points, not by stored values. GetMappedValue resolves each point to its position,
    // so shared positions appear more than once, which the matching tolerates.
    std::vector<Vec3> decoded(mesh->num_points());
    for (draco::PointIndex i(0); i < mesh->num_points(); ++i) position->GetMappedValue(i, decoded[i.value()].data());

    float range = 0;
    // Draco quantises all three axes with one common range, so the widest axis sets the step for
    // the others too.
    for (int axis = 0; axis < 3; ++axis) {
      auto [lo, hi] = std::minmax_element(source.positions.begin(), source.positions.end(),
                                          [&](const Vec3& a, const Vec3& b) { return a[axis] < b[axis]; });
      range = std::max(range, (*hi)[axis] - (*lo)[axis]);
    }
    // Eleven bits give 2047 steps; a model 4 units wide has a step of about 0.00195. Rounding
    // moves a value by half a step at most, so a whole step leaves room for float error.
    const float step = range / float((1 << 11) - 1);
    // The first direction finds decoded points that strayed from the source, the second finds
    // source positions that were lost.
    EXPECT_EQ(count_unmatched(decoded, source.positions, step), 0u) << label;
    EXPECT_EQ(count_unmatched(source.positions, decoded, step), 0u) << label;
  }
}

TEST(DracoMesh, AttributesAreQuantisedWith11And10And8Bits) {
  const auto mesh = decode(encode(datagen::make_torus_obj(16, 8, 1.5, 0.4)), true);
  const draco::PointAttribute* position = mesh->GetNamedAttribute(draco::GeometryAttribute::POSITION);
  const draco::PointAttribute* uv = mesh->GetNamedAttribute(draco::GeometryAttribute::TEX_COORD);
  const draco::PointAttribute* normal = mesh->GetNamedAttribute(draco::GeometryAttribute::NORMAL);
  ASSERT_TRUE(position && uv && normal);
  draco::AttributeQuantizationTransform position_bits, uv_bits;
  // Normals are stored as octahedral coordinates, so they need a different transform class from
  // positions and texture coordinates.
  draco::AttributeOctahedronTransform normal_bits;
  ASSERT_TRUE(position_bits.InitFromAttribute(*position));
  ASSERT_TRUE(uv_bits.InitFromAttribute(*uv));
  ASSERT_TRUE(normal_bits.InitFromAttribute(*normal));
  EXPECT_EQ(position_bits.quantization_bits(), 11);
  EXPECT_EQ(uv_bits.quantization_bits(), 10);
  EXPECT_EQ(normal_bits.quantization_bits(), 8);
}

// Relative and forward references that stay inside the file encode.
TEST(DracoMesh, RelativeAndForwardCornersAreAccepted) {
  // In turn: corners counted back from the latest vertex, a face ahead of its vertices, explicit
  // plus signs, and negative texture and normal indices.
  for (const char* obj : {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
                          "v 0 0 0\nv 1 0 0\nv 0 1 0\nf +1 2 +3\n",
                          "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/-1/-1\n"}) {
    const std::string text = obj;
    EXPECT_EQ(decode(encode(text))->num_faces(), 1u) << text;
  }
}

// Draco's own refusals and our corner check both surface with the prefix and
// a message behind it.
TEST(DracoMesh, RefusedTextsFailWithAMessage) {
  const std::string cases[] = {
      "",                                  // nothing to encode
      "v 0 0 0\nv 1 0 0\nf 1 2 x\n",       // a face that does not read
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n",          // a corner past the positions
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 0\n",          // corner 0
      "v 0 0 0\nv 1 0 0\nf -1 -2 -3\nv 0 1 0\n",       // back past the first position
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n",  // a texture coordinate too far
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//4\n",  // a normal too far
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 # tail\n",  // words after the corners
  };
  for (const std::string& obj : cases) {
    uint8_t* data = nullptr;
    // Both outputs start with known values, so the checks in the handler can tell that a refused
    // text left them alone.
    uint64_t size = 5;
    try {
      draco_encode_obj(reinterpret_cast<const uint8_t*>(obj.data()), obj.size(), &data, &size);
      base::free(data);
      // Reached only when a bad text was encoded. It records the failure without leaving the loop,
      // so the remaining texts still run.
      ADD_FAILURE() << "encoded: " << obj;
    } catch (const std::runtime_error& e) {
      const std::string prefix = "Draco encode failed: ";
      const std::string what = e.what();
      // Searching backwards from position 0 can match only at the very start, so this tests that
      // the message begins with the prefix.
      EXPECT_EQ(what.rfind(prefix, 0), 0u) << what;
      EXPECT_GT(what.size(), prefix.size()) << obj;
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 5u);
    }
  }
}

}  // namespace
}  // namespace codecs
