// path_tracer_reference <scene.obj> <width> <height> <camera> <out.png>
//
// Renders the path tracer's reference image on the CPU: the scene read with
// tinyobjloader from its directory (MTL files and textures beside it),
// intersected with Embree, and shaded by the model written down at the top
// of data/workload/gpu/cl/path_tracer.cl, one path per pixel through four
// bounces. <camera> is "catalogue" (the workload's camera). Nothing depends
// on thread scheduling: each pixel's path is traced alone with its own
// random numbers.
#include <embree3/rtcore.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/image/image.h"
#include "base/image/png_codec.h"
#include "veltrix/workload/gpu/path-tracer/material_packing.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// Nearest distance at which a ray may hit, used for both path and shadow rays.
constexpr float kTMin = 1e-5f;
// Marks a ray that hit nothing, in place of a triangle index.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kBounces = 4;

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
// Multiplies component by component, which is how colours filter light; dot is the scalar product.
V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator*(float s, V3 a) { return a * s; }
V3 operator/(V3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 v) { return v / std::sqrt(dot(v, v)); }

// A hash of its arguments rather than a generator with state, so a value does not depend on what
// was drawn before. Here k names the use within a bounce: 0 picks the light, 1 the kind of
// scattering, 2 and 3 the direction. Keeping k below 16 stops one bounce's numbers from running
// into the next one's.
float rnd(uint32_t pixel, int bounce, int k, int sample) {
  uint32_t h = pixel * 0x9E3779B1u + static_cast<uint32_t>(bounce * 16 + k) * 0x85EBCA77u +
               static_cast<uint32_t>(sample) * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  // The upper 24 bits fit a float exactly, so the largest result is 16777215 / 16777216 and 1 is
  // never returned.
  return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

// Decodes with a plain 2.2 power, the inverse of the curve in to_byte. Byte 128 becomes about
// 0.22.
float srgb_byte(uint32_t b) { return std::pow(static_cast<float>(b) * (1.0f / 255.0f), 2.2f); }

// A triangle in the renderer's Z-up frame. The uv stay zero for corners without texture
// coordinates, and material is always a valid index because the constructor replaces bad ones.
struct Tri {
  V3 p[3], n[3];
  float uv[3][2] = {};
  uint32_t material = 0;
};

// Material values unpacked to floats. The texture is an index into the renderer's textures_, or -1
// for none; when present it multiplies kd.
struct Material {
  V3 kd, ks, emission;
  float rough = 0, metal = 0, trans = 0;
  int texture = -1;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // r | g << 8 | b << 16
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Picture load_png(const std::string& path) {
  const std::string bytes = read_file(path);
  base::Image<unsigned char> image = base::PNGCodec::decompress(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), base::kImageFormatRGBA, 1);
  Picture p;
  p.width = image.width();
  p.height = image.height();
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Rows are found through the stride, which may exceed width * 4. The copy is packed tightly,
      // so later lookups use row * width + column. Alpha is dropped.
      const unsigned char* s = image.data() + y * image.stride() + x * 4;
      p.rgb.push_back(s[0] | s[1] << 8 | s[2] << 16);
    }
  return p;
}

// Scales the three low bytes to 0..1 without the 2.2 curve that texels go through.
V3 colour_bytes(uint32_t w) {
  return V3{static_cast<float>(w & 0xFF), static_cast<float>((w >> 8) & 0xFF),
            static_cast<float>((w >> 16) & 0xFF)} *
         (1.0f / 255.0f);
}

// Three mantissa bytes share the exponent in the top byte. With exponent 129 the scale is 2^-7, so
// a mantissa of 128 gives 1.0.
V3 rgbe(uint32_t w) {
  if (w == 0) return {};
  const float scale = std::ldexp(1.0f, static_cast<int>(w >> 24) - 136);
  return V3{static_cast<float>(w & 0xFF), static_cast<float>((w >> 8) & 0xFF),
            static_cast<float>((w >> 16) & 0xFF)} *
         scale;
}

// A point light: its radiance is divided by the squared distance at the shaded point. It is not
// part of the geometry, so no ray can hit it.
struct Light {
  V3 position, radiance;
};

// The constructor loads the scene and builds the Embree structures; after that the methods are
// const and change no member, which lets the threads share one renderer. trace drives the rest,
// using closest and occluded for rays and texel and sky for colours.
class Renderer {
 public:
  Renderer(const std::string& obj_path) {
    // Keeps the trailing slash. Without any slash, npos + 1 wraps to 0 and dir is empty, so files
    // are looked up relative to the working directory.
    const std::string dir = obj_path.substr(0, obj_path.find_last_of('/') + 1);
    tinyobj::attrib_t a;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> mats;
    std::string warn, err;
    // The last argument asks for triangulation, which the division of the indices into threes
    // below depends on.
    if (!tinyobj::LoadObj(&a, &shapes, &mats, &warn, &err, obj_path.c_str(), dir.c_str(), true))
      throw std::runtime_error("cannot parse " + obj_path + ": " + err);
    // Material 0 stands in for faces without a usable material, so there has to be one.
    if (mats.empty()) throw std::runtime_error("no materials");
    std::vector<std::string> texture_names;
    for (const tinyobj::material_t& m : mats) {
      // The packed words carry the quantised values the kernels see.
      const pathtrace::PackedMaterial packed = pathtrace::pack_material(m, {});
      Material out;
      out.kd = colour_bytes(packed.diffuse);
      out.ks = colour_bytes(packed.specular);
      out.emission = rgbe(packed.emission);
      out.rough = static_cast<float>(packed.roughness_metallic & 0xFF) / 255.0f;
      out.metal = static_cast<float>((packed.roughness_metallic >> 16) & 0xFF) / 255.0f;
      out.trans = static_cast<float>((packed.ior_emissive_transmittance_alpha >> 16) & 0xFF) / 255.0f;
      if (!m.diffuse_texname.empty()) {
        // Each texture file is loaded once. texture_names and textures_ grow together, so a
        // position in one is valid in the other.
        auto it = std::find(texture_names.begin(), texture_names.end(), m.diffuse_texname);
        if (it == texture_names.end()) {
          texture_names.push_back(m.diffuse_texname);
          textures_.push_back(load_png(dir + m.diffuse_texname));
          // push_back may have moved the names, so the iterator is taken afresh.
          it = texture_names.end() - 1;
        }
        out.texture = static_cast<int>(it - texture_names.begin());
      }
      materials_.push_back(out);
    }
    // Y-up to Z-up: (x, y, z) -> (x, -z, y).
    auto position = [&](int i) {
      return V3{a.vertices[3 * i], -a.vertices[3 * i + 2], a.vertices[3 * i + 1]};
    };
    // The axis change is a pure rotation, so normals turn exactly as positions do and the winding
    // is kept.
    auto normal = [&](int i) { return V3{a.normals[3 * i], -a.normals[3 * i + 2], a.normals[3 * i + 1]}; };
    for (const tinyobj::shape_t& s : shapes) {
      const size_t faces = s.mesh.indices.size() / 3;
      for (size_t f = 0; f < faces; ++f) {
        Tri t;
        for (int k = 0; k < 3; ++k) t.p[k] = position(s.mesh.indices[3 * f + k].vertex_index);
        const V3 g = cross(t.p[1] - t.p[0], t.p[2] - t.p[0]);
        const float gl = std::sqrt(dot(g, g));
        // A triangle without area gets a zero normal here instead of NaNs; trace tests for that
        // when it normalises the blended normal.
        const V3 geometric = gl > 0.0f && std::isfinite(gl) ? g / gl : V3{};
        for (int k = 0; k < 3; ++k) {
          const tinyobj::index_t& c = s.mesh.indices[3 * f + k];
          t.n[k] = c.normal_index >= 0 ? normal(c.normal_index) : geometric;
          if (c.texcoord_index >= 0) {
            t.uv[k][0] = a.texcoords[2 * c.texcoord_index];
            t.uv[k][1] = a.texcoords[2 * c.texcoord_index + 1];
          }
        }
        const int id = f < s.mesh.material_ids.size() ? s.mesh.material_ids[f] : -1;
        // A missing or out-of-range material becomes 0, so trace can index materials_ unchecked.
        t.material = id >= 0 && static_cast<size_t>(id) < mats.size() ? id : 0;
        triangles_.push_back(t);
      }
    }
    // The scene's two fixed lights.
    lights_ = {{{0.704767f, 0.0181f, 4.77359f}, {150.0f, 150.0f, 150.0f}},
               {{5.704767f, 10.0181f, 4.77359f}, {150.0f, 150.0f, 150.0f}}};
    sky_ = load_png(dir + "pathtracer_sky.png");

    device_ = rtcNewDevice(nullptr);
    scene_ = rtcNewScene(device_);
    RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Corners are not shared: triangle i owns vertices 3i to 3i + 2. There is one geometry, filled
    // in the order of triangles_, so the primID Embree reports is directly an index into that
    // vector.
    float* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * triangles_.size()));
    unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangles_.size()));
    for (size_t i = 0; i < triangles_.size(); ++i)
      for (int k = 0; k < 3; ++k) {
        vertices[9 * i + 3 * k] = triangles_[i].p[k].x;
        vertices[9 * i + 3 * k + 1] = triangles_[i].p[k].y;
        vertices[9 * i + 3 * k + 2] = triangles_[i].p[k].z;
        indices[3 * i + k] = static_cast<unsigned>(3 * i + k);
      }
    // The geometry has to be committed before the scene that contains it. The scene keeps its own
    // reference after the attach, so the local one can be released.
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene_, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene_);
  }
  ~Renderer() {
    rtcReleaseScene(scene_);
    rtcReleaseDevice(device_);
  }

  // t is the distance along the ray, and u and v weight corners 1 and 2, leaving 1 - u - v for
  // corner 0. On a miss only triangle has meaning.
  struct Hit {
    float t, u, v;
    uint32_t triangle;
  };

  Hit closest(V3 o, V3 d) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh{};
    rh.ray.org_x = o.x;
    rh.ray.org_y = o.y;
    rh.ray.org_z = o.z;
    rh.ray.dir_x = d.x;
    rh.ray.dir_y = d.y;
    rh.ray.dir_z = d.z;
    rh.ray.tnear = kTMin;
    rh.ray.tfar = std::numeric_limits<float>::infinity();
    rh.ray.mask = 0xFFFFFFFFu;
    // The zeroed struct would read as a hit on geometry 0, so the miss marker is set before the
    // query.
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene_, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {0, 0, 0, kNone};
    // Embree shortens tfar to the distance of the nearest hit.
    return {rh.ray.tfar, rh.hit.u, rh.hit.v, rh.hit.primID};
  }

  // Asks whether anything lies between kTMin and tmax, without finding which triangle is nearest.
  // Embree reports a hit by setting tfar to minus infinity, hence the sign test.
  bool occluded(V3 o, V3 d, float tmax) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray{};
    ray.org_x = o.x;
    ray.org_y = o.y;
    ray.org_z = o.z;
    ray.dir_x = d.x;
    ray.dir_y = d.y;
    ray.dir_z = d.z;
    ray.tnear = kTMin;
    ray.tfar = tmax;
    ray.mask = 0xFFFFFFFFu;
    rtcOccluded1(scene_, &context, &ray);
    return ray.tfar < 0.0f;
  }

  // Nearest-texel lookup with repeat: u = -0.25 wraps to 0.75, column 3 of a 4-wide picture.
  // Texture v runs upwards but rows run downwards, so t is flipped. At t = 0 the row would equal
  // the height, which the min pulls back to the last one.
  V3 texel(int texture, float u, float v) const {
    const Picture& p = textures_[texture];
    const float s = u - std::floor(u), t = v - std::floor(v);
    const int column = std::min(static_cast<int>(s * p.width), p.width - 1);
    const int row = std::min(static_cast<int>((1.0f - t) * p.height), p.height - 1);
    const uint32_t w = p.rgb[row * p.width + column];
    return {srgb_byte(w & 0xFF), srgb_byte((w >> 8) & 0xFF), srgb_byte((w >> 16) & 0xFF)};
  }

  // The sky picture maps longitude to columns, starting at +x and turning towards +y, and latitude
  // to rows, with straight up in row 0 and the horizon halfway down. The clamp before asin keeps a
  // z that rounding pushed past 1 from giving NaN.
  V3 sky(V3 d) const {
    float a = std::atan2(d.y, d.x);
    if (a < 0.0f) a += 2.0f * kPi;
    const float e = std::asin(std::clamp(d.z, -1.0f, 1.0f));
    const int column = std::clamp(static_cast<int>(a / (2.0f * kPi) * sky_.width), 0, sky_.width - 1);
    const int row = std::clamp(static_cast<int>((kPi * 0.5f - e) / kPi * sky_.height), 0, sky_.height - 1);
    const uint32_t w = sky_.rgb[row * sky_.width + column];
    return {srgb_byte(w & 0xFF), srgb_byte((w >> 8) & 0xFF), srgb_byte((w >> 16) & 0xFF)};
  }

  // One path of pixel `pixel` from the camera ray (o, d).
  V3 trace(uint32_t pixel, V3 o, V3 d) const {
    const int sample = 0;
    V3 radiance;
    // The share of light that still reaches the camera after the surfaces met so far; whatever is
    // found next is multiplied by it.
    V3 T{1.0f, 1.0f, 1.0f};
    const uint32_t light_count = static_cast<uint32_t>(lights_.size());
    for (int bounce = 0; bounce < kBounces; ++bounce) {
      const Hit hit = closest(o, d);
      if (hit.triangle == kNone) {
        radiance = radiance + T * sky(d);
        break;
      }
      const Tri& tri = triangles_[hit.triangle];
      const V3 p = o + hit.t * d;
      V3 ng = unit(cross(tri.p[1] - tri.p[0], tri.p[2] - tri.p[0]));
      // Turns the true surface normal to the side the ray came from, so both faces of a triangle
      // shade alike and the offsets below know which side is near.
      if (dot(ng, d) > 0.0f) ng = -ng;
      const float w = 1.0f - hit.u - hit.v;
      const V3 ns = w * tri.n[0] + hit.u * tri.n[1] + hit.v * tri.n[2];
      const float nl = std::sqrt(dot(ns, ns));
      // Corner normals that are zero or cancel out leave no direction, so the true normal is used.
      // The next line keeps the result on the same side as ng.
      V3 n = nl > 0.0f && std::isfinite(nl) ? ns / nl : ng;
      if (dot(n, ng) < 0.0f) n = -n;
      const float u = w * tri.uv[0][0] + hit.u * tri.uv[1][0] + hit.v * tri.uv[2][0];
      const float v = w * tri.uv[0][1] + hit.u * tri.uv[1][1] + hit.v * tri.uv[2][1];
      // Float spacing widens with the coordinates, so the offset off the surface grows too: a
      // largest coordinate of 9 gives 0.001.
      const float eps = 1e-4f * (1.0f + std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z))));

      const Material& m = materials_[tri.material];
      V3 kd = m.kd;
      if (m.texture >= 0) kd = kd * texel(m.texture, u, v);
      // Non-metals reflect a quarter of their strongest specular component, and metals reflect
      // fully. With metal 0 and a largest ks of 0.8, spec is 0.2.
      const float spec =
          std::clamp(m.metal + (1.0f - m.metal) * 0.25f * std::max(m.ks.x, std::max(m.ks.y, m.ks.z)), 0.0f, 1.0f);
      // Chances of passing through, reflecting and scattering diffusely; they add up to 1. With
      // trans 0.5 and spec 0.2 they are 0.5, 0.1 and 0.4.
      const float pt = m.trans, ps = (1.0f - m.trans) * spec, pd = (1.0f - m.trans) * (1.0f - spec);

      radiance = radiance + T * m.emission;
      if (light_count > 0 && pd > 0.0f) {
        // One light is picked evenly and its contribution multiplied by light_count below, which
        // makes up for the others on average. The min covers a product that rounds up to the
        // count.
        const uint32_t li = std::min(static_cast<uint32_t>(rnd(pixel, bounce, 0, sample) * light_count),
                                     light_count - 1);
        const Light& light = lights_[li];
        const V3 q = p + eps * ng;
        const V3 to = light.position - q;
        const float dist = std::sqrt(dot(to, to));
        const V3 wi = to / dist;
        const float falloff = 1.0f / (dist * dist);
        // Stops just short of the light.
        const float tmax = dist * (1.0f - 1e-4f);
        const float c = dot(n, wi);
        // Both normals must face the light, because the blended one can lean towards a light that
        // the real surface is turned away from. The shadow ray is traced last, only if these cheap
        // tests pass. pd is a factor here since this step runs at every hit, not just when diffuse
        // scattering is drawn.
        if (c > 0.0f && dot(ng, wi) > 0.0f && !occluded(q, wi, tmax))
          radiance = radiance + T * kd * light.radiance *
                                    (pd * c * falloff * static_cast<float>(light_count) / kPi);
      }
      // The last hit still gathers emission and direct light, but a new direction would never be
      // followed.
      if (bounce >= kBounces - 1) break;
      const float r = rnd(pixel, bounce, 1, sample);
      V3 dir, origin, next;
      // Light passes straight through without bending or tint, so only the origin moves, to the
      // far side of the surface.
      if (r < pt) {
        dir = d;
        origin = p - eps * ng;
        next = T;
      } else {
        const float a = rnd(pixel, bounce, 2, sample), b = rnd(pixel, bounce, 3, sample);
        // One number splits the three cases: with chances 0.5, 0.1 and 0.4, r = 0.55 reflects and
        // r = 0.7 scatters diffusely. The choice is made with those same chances, so next needs no
        // division by them.
        if (r < pt + ps) {
          const float z = 1.0f - 2.0f * a;
          const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
          const float phi = 2.0f * kPi * b;
          const V3 jitter{s * std::cos(phi), s * std::sin(phi), z};
          // The mirror direction plus a random point on the unit sphere scaled by roughness; at
          // roughness 0 it is a perfect mirror.
          dir = unit(d - 2.0f * dot(d, n) * n + m.rough * jitter);
          // Metals tint reflections with kd, other materials with ks, blended by metal.
          next = T * (m.ks * (1.0f - m.metal) + kd * m.metal);
        } else {
          // Samples the hemisphere in proportion to the cosine: a point on a disc of radius
          // sqrt(a), raised to sqrt(1 - a). The cosine and pi cancel out, which leaves kd as the
          // whole weight.
          const float s = std::sqrt(a);
          const float phi = 2.0f * kPi * b;
          // Picks an axis that cannot be parallel to n, so the cross product below has a length to
          // normalise.
          const V3 e = std::fabs(n.x) > 0.5f ? V3{0.0f, 1.0f, 0.0f} : V3{1.0f, 0.0f, 0.0f};
          const V3 t = unit(cross(e, n));
          const V3 bt = cross(n, t);
          dir = unit(t * (s * std::cos(phi)) + bt * (s * std::sin(phi)) + n * std::sqrt(std::max(0.0f, 1.0f - a)));
          next = T * kd;
        }
        // Roughness or a leaning normal can send the ray into the surface, which ends the path.
        // Written as a negation, the test also stops on NaN.
        if (!(dot(dir, ng) > 0.0f)) break;
        origin = p + eps * ng;
      }
      o = origin;
      d = dir;
      T = next;
    }
    return radiance;
  }

 private:
  // Stays in the order the Embree buffers were filled in, since hits refer to it by index.
  std::vector<Tri> triangles_;
  std::vector<Material> materials_;
  std::vector<Picture> textures_;
  std::vector<Light> lights_;
  Picture sky_;
  RTCDevice device_;
  RTCScene scene_;
};

// Clamps and encodes with the inverse of the 2.2 curve, rounding to nearest: 0.5 becomes 186.
unsigned char to_byte(float x) {
  const float c = std::clamp(x, 0.0f, 1.0f);
  return static_cast<unsigned char>(static_cast<int>(std::pow(c, 1.0f / 2.2f) * 255.0f + 0.5f));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || std::string(argv[4]) != "catalogue") {
    std::fprintf(stderr, "usage: path_tracer_reference <scene.obj> <width> <height> catalogue <out.png>\n");
    return 2;
  }
  try {
    const int width = std::stoi(argv[2]), height = std::stoi(argv[3]);
    const Renderer renderer(argv[1]);
    // The catalogue camera (see the kernels' camera model).
    const V3 position{-4.79724f, -2.5851f, 1.84735f};
    const V3 direction{0.800791f, 0.598717f, 0.0164996f};
    const V3 up{-0.0132145f, -0.00987991f, 0.999864f};
    const float fov = 1.3089583f, aspect = 1.7777778f;
    const V3 f = unit(direction);
    const V3 r = unit(cross(f, up));
    // up need not be exactly perpendicular to the view, so the image's vertical axis is rebuilt
    // from the other two. Both are unit length and at right angles, so it needs no normalising.
    const V3 u = cross(r, f);
    // The field of view is horizontal, and the vertical extent is this divided by aspect. The
    // aspect is a constant, not width / height, so only sizes near 16:9 come out undistorted.
    const float th = std::tan(fov * 0.5f);

    base::Image<unsigned char> image(width, height, base::kImageFormatRGBA, 1);
    std::atomic<int> next_row{0};
    std::vector<std::thread> threads;
    // hardware_concurrency may return 0 when the count is unknown, so at least one worker is
    // started, and at most eight.
    const unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned t = 0; t < workers; ++t)
      threads.emplace_back([&] {
        // The atomic increment hands each row to exactly one thread. Threads write only their own
        // rows, so the image needs no lock.
        for (int y; (y = next_row++) < height;)
          for (int x = 0; x < width; ++x) {
            // Samples the pixel's centre: at width 4, column 0 gives -0.75 before scaling. The
            // vertical formula is reversed so that row 0 is the top.
            const float sx = (2.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(width) - 1.0f) * th;
            const float sy =
                (1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(height)) * th / aspect;
            const V3 d = unit(f + sx * r + sy * u);
            const uint32_t pixel = static_cast<uint32_t>(y) * static_cast<uint32_t>(width) + static_cast<uint32_t>(x);
            const V3 c = renderer.trace(pixel, position, d);
            unsigned char* out = image.data() + y * image.stride() + x * 4;
            out[0] = to_byte(c.x);
            out[1] = to_byte(c.y);
            out[2] = to_byte(c.z);
            out[3] = 255;
          }
      });
    // The threads hold references to the locals above, and the image is complete only once all
    // have finished.
    for (std::thread& t : threads) t.join();
    if (!base::write_png(image, argv[5])) throw std::runtime_error(std::string("cannot write ") + argv[5]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "path_tracer_reference: %s\n", e.what());
    return 1;
  }
  return 0;
}
