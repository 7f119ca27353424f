// The wavefront path tracer: one camera path per pixel, four bounces, rays
// compacted into ping-pong queues between bounces and shadow rays tested in
// a separate any-hit pass.
//
// Shading model (the build's C++ reference renderer follows it step by
// step; change both together):
//
// Random numbers. rnd(pixel, bounce, k, sample) hashes
//   h = pixel * 0x9E3779B1 + (bounce * 16 + k) * 0x85EBCA77 + sample * 0xC2B2AE3D
// (32-bit wrap) with h ^= h >> 16; h *= 0x7FEB352D; h ^= h >> 15;
// h *= 0x846CA68B; h ^= h >> 16 and returns (h >> 8) / 2^24. It depends on
// the pixel and the bounce only, never on a queue position, so the order in
// which rays are compacted does not change the image.
//
// Camera. params = (horizontal field of view, width / height, aperture,
// focus distance); the last two are unused (a pinhole). f = unit direction,
// r = unit f x up, u = r x f, th = tan(fov / 2). Pixel (x, y), row 0 at the
// top, index y * width + x, has the ray from the position along the unit
// vector of f + sx r + sy u, sx = (2 (x + 0.5) / width - 1) th,
// sy = (1 - 2 (y + 0.5) / height) th / aspect. Throughput starts at 1.
//
// Intersection. Moeller-Trumbore against the three corners; a hit needs
// 1e-5 < t < tmax (closest hit: tmax infinite; shadow rays: the ray's w).
// A hit records t, the barycentrics u (corner 1) and v (corner 2) and the
// triangle; a miss has triangle 0xFFFFFFFF. Unit vectors are v / sqrt(v.v).
//
// Surface. p = o + t d. ng = unit (p1 - p0) x (p2 - p0), negated when it
// faces away from the ray (ng.d > 0). n = unit (w n0 + u n1 + v n2),
// w = 1 - u - v; n = ng when that has no finite length; n negated when
// n.ng < 0. uv likewise from the corners. eps = 1e-4 (1 + max |p_i|).
//
// Material (PackedMaterial). kd, ks: bytes 0..2 / 255 (already linear).
// Diffuse slot (bits 24-31) below 255: kd *= texel, nearest, wrapped:
// s = u - floor(u), t = v - floor(v), column min(int(s w), w - 1), row
// min(int((1 - t) h), h - 1) (row 0 first), each byte (b / 255)^2.2.
// Emission: RGBE, byte_c * 2^(e - 136), e the top byte; word 0 is black.
// rough = byte 0 / 255 and metal = byte 2 / 255 of word 3; trans = byte 2
// / 255 of word 4. specular = clamp(metal + (1 - metal) * 0.25 max(ks), 0, 1);
// lobe weights pt = trans, ps = (1 - trans) specular,
// pd = (1 - trans)(1 - specular).
//
// Shading a hit of path throughput T at bounce b:
// 1. radiance += T * emission.
// 2. Direct light when there are L > 0 lights and pd > 0: light
//    i = min(int(rnd(0) L), L - 1), origin q = p + eps ng. Point light
//    (type 0): to = position - q, dist = |to|, wi = to / dist,
//    falloff 1 / dist^2, tmax = dist (1 - 1e-4). Directional (type 1):
//    wi = unit position, falloff 1, tmax 1e30. With c = n.wi > 0 and
//    ng.wi > 0: one shadow ray (q, wi, tmax) carrying
//    T * kd * light radiance * (pd c falloff L / pi).
// 3. Continuation, only for b < 3, with r = rnd(1):
//    r < pt: transmitted, direction d, origin p - eps ng, T unchanged;
//    r < pt + ps: glossy, unit (d - 2 (d.n) n + rough * sphere(rnd(2),
//    rnd(3))), T *= ks (1 - metal) + kd metal;
//    else diffuse, cosine(rnd(2), rnd(3)) around n, T *= kd.
//    Reflected rays start at p + eps ng and end the path unless dir.ng > 0.
//    sphere(a, c) = (s cos phi, s sin phi, z), z = 1 - 2a, s = sqrt(max(0,
//    1 - z^2)), phi = 2 pi c. cosine(a, c): s = sqrt(a), phi = 2 pi c, local
//    (s cos phi, s sin phi, sqrt(max(0, 1 - a))) in the frame t = unit(e x n)
//    with e = (0, 1, 0) when |n.x| > 0.5 else (1, 0, 0), bt = n x t; the
//    result is made unit.
// A shadow ray that reaches its light adds its radiance to the pixel.
//
// Sky (a ray that hits nothing): azimuth a = atan2(d.y, d.x), plus 2 pi when
// negative; elevation e = asin(clamp(d.z, -1, 1)); column min(int(a / 2pi
// W), W - 1), row min(int((pi/2 - e) / pi H), H - 1), both at least 0;
// radiance += T * (byte / 255)^2.2 per channel.
//
// Output: per channel int(pow(clamp(radiance / samples, 0, 1), 1 / 2.2)
// * 255 + 0.5), alpha 255.
//
// Bounds. A queue holds N = width * height entries and every dispatch
// covers N work-items or more. Appends take an index with atomic_inc and
// write only below N; an append that finds the queue full pulls the count
// back to N with atomic_min, so once any append, generate_rays or
// clear_counter has run, a count never exceeds N, however often the
// optimizer replays a kernel without resetting counts. Kernels that know N
// (their width and height) read min(count, N); the others, whose argument
// lists carry no N, rely on that invariant and still never read past their
// own dispatch.

#define NO_HIT 0xFFFFFFFFu
#define T_MIN 1e-5f
#define PI_F 3.14159265358979f
#define STACK_SIZE 64

typedef struct {
  float4 p0, uv0, n0, p1, uv1, n1, p2, uv2, n2;
  uint material;
  uint reserved[3];
} Triangle;

typedef struct {
  float4 p0, p1, p2;
} RTTriangle;

typedef struct {
  uint diffuse, specular, emission, roughness_metallic, ior_emissive_transmittance_alpha;
} PackedMaterial;

typedef struct {
  float4 position, radiance;
  uint type;
  uint reserved[3];
} Light;

typedef struct {
  int first_texel, width, height, reserved;
} Texture;

typedef struct {
  uint light_count;
  uint reserved[3];
} SceneInfo;

typedef struct {
  float4 position, direction, up;
  float params[4];
} Camera;

typedef struct {
  float4 min, max;
  uint offset, axis_count;
  uint reserved[2];
} LinearBVHNode;

typedef struct {
  float4 origin, direction;
} Ray;

typedef struct {
  float t, u;
  uint triangle;
  float v;
} Hit;

inline float rnd(uint pixel, int bounce, int k, int sample) {
  uint h = pixel * 0x9E3779B1u + (uint)(bounce * 16 + k) * 0x85EBCA77u + (uint)sample * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return (float)(h >> 8) * (1.0f / 16777216.0f);
}

inline float3 unit(float3 v) { return v / sqrt(dot(v, v)); }

inline uint queue_count(__global const uint* count, uint n) { return min(*count, n); }

// The next free entry of a queue of n, or n when it is full (the count is
// then held at n).
inline uint append_index(__global uint* count, uint n) {
  const uint index = atomic_inc(count);
  if (index >= n) atomic_min(count, n);
  return index < n ? index : n;
}

// Moeller-Trumbore; t of the hit in (T_MIN, tmax), else tmax unchanged.
inline bool intersect(float3 o, float3 d, __global const RTTriangle* tri, float tmax, float* t,
                      float* u, float* v) {
  const float3 p0 = tri->p0.xyz;
  const float3 e1 = tri->p1.xyz - p0;
  const float3 e2 = tri->p2.xyz - p0;
  const float3 pv = cross(d, e2);
  const float det = dot(e1, pv);
  if (det == 0.0f) return false;
  const float inv = 1.0f / det;
  const float3 tv = o - p0;
  const float bu = dot(tv, pv) * inv;
  if (bu < 0.0f || bu > 1.0f) return false;
  const float3 qv = cross(tv, e1);
  const float bv = dot(d, qv) * inv;
  if (bv < 0.0f || bu + bv > 1.0f) return false;
  const float th = dot(e2, qv) * inv;
  if (!(th > T_MIN && th < tmax)) return false;
  *t = th;
  *u = bu;
  *v = bv;
  return true;
}

inline bool hit_box(float3 o, float3 inv_d, __global const LinearBVHNode* node, float tmax) {
  const float3 t0 = (node->min.xyz - o) * inv_d;
  const float3 t1 = (node->max.xyz - o) * inv_d;
  const float3 lo = fmin(t0, t1);
  const float3 hi = fmax(t0, t1);
  const float enter = fmax(fmax(lo.x, lo.y), fmax(lo.z, 0.0f));
  const float leave = fmin(fmin(hi.x, hi.y), fmin(hi.z, tmax));
  return enter <= leave * 1.00000024f;
}

// Closest hit (any_hit false) or the first hit below tmax (true).
inline Hit traverse(float3 o, float3 d, float tmax, bool any_hit,
                    __global const RTTriangle* triangles, __global const LinearBVHNode* nodes) {
  Hit hit;
  hit.t = tmax;
  hit.u = 0.0f;
  hit.v = 0.0f;
  hit.triangle = NO_HIT;
  const float3 inv_d = (float3)(1.0f / d.x, 1.0f / d.y, 1.0f / d.z);
  const int negative[3] = {d.x < 0.0f, d.y < 0.0f, d.z < 0.0f};
  uint stack[STACK_SIZE];
  int top = 0;
  uint node = 0;
  for (;;) {
    __global const LinearBVHNode* current = nodes + node;
    if (hit_box(o, inv_d, current, hit.t)) {
      const uint count = current->axis_count >> 16;
      if (count != 0) {
        for (uint i = 0; i < count; ++i) {
          float t, u, v;
          const uint index = current->offset + i;
          if (intersect(o, d, triangles + index, hit.t, &t, &u, &v)) {
            hit.t = t;
            hit.u = u;
            hit.v = v;
            hit.triangle = index;
            if (any_hit) return hit;
          }
        }
        if (top == 0) break;
        node = stack[--top];
      } else if (top < STACK_SIZE) {
        // Nearer child first.
        if (negative[current->axis_count & 3u]) {
          stack[top++] = node + 1;
          node = current->offset;
        } else {
          stack[top++] = current->offset;
          node = node + 1;
        }
      } else {
        // Deeper than the stack: give up on this subtree rather than
        // overflow.
        if (top == 0) break;
        node = stack[--top];
      }
    } else {
      if (top == 0) break;
      node = stack[--top];
    }
  }
  return hit;
}

inline float3 colour_bytes(uint word) {
  return (float3)((float)(word & 0xFFu), (float)((word >> 8) & 0xFFu), (float)((word >> 16) & 0xFFu)) *
         (1.0f / 255.0f);
}

inline float srgb_byte(uint b) { return pow((float)b * (1.0f / 255.0f), 2.2f); }

__kernel void generate_rays(int width, int height, __global const Camera* camera, int sample,
                            __global Ray* rays, __global uint* ray_count, __global uint* ray_pixel,
                            __global float4* throughput) {
  const uint n = (uint)width * (uint)height;
  const uint i = (uint)get_global_id(0);
  if (i == 0) *ray_count = n;
  if (i >= n) return;
  const int x = (int)(i % (uint)width);
  const int y = (int)(i / (uint)width);
  const float3 f = unit(camera->direction.xyz);
  const float3 r = unit(cross(f, camera->up.xyz));
  const float3 u = cross(r, f);
  const float th = tan(camera->params[0] * 0.5f);
  const float sx = (2.0f * ((float)x + 0.5f) / (float)width - 1.0f) * th;
  const float sy = (1.0f - 2.0f * ((float)y + 0.5f) / (float)height) * th / camera->params[1];
  Ray ray;
  ray.origin = (float4)(camera->position.xyz, 0.0f);
  ray.direction = (float4)(unit(f + sx * r + sy * u), 0.0f);
  rays[i] = ray;
  ray_pixel[i] = i;
  throughput[i] = (float4)(1.0f, 1.0f, 1.0f, 0.0f);
}

__kernel void trace_bvh(__global const Ray* rays, __global const uint* ray_count,
                        __global const RTTriangle* triangles, __global const LinearBVHNode* nodes,
                        __global Hit* hits) {
  const uint i = (uint)get_global_id(0);
  if (i >= queue_count(ray_count, (uint)get_global_size(0))) return;
  hits[i] = traverse(rays[i].origin.xyz, rays[i].direction.xyz, INFINITY, false, triangles, nodes);
}

__kernel void miss(__global const Ray* rays, __global const uint* ray_pixel,
                   __global const uint* ray_count, __global const Hit* hits,
                   __global const float4* throughput, read_only image2d_t sky,
                   __global float4* radiance) {
  const uint i = (uint)get_global_id(0);
  if (i >= queue_count(ray_count, (uint)get_global_size(0))) return;
  if (hits[i].triangle != NO_HIT) return;
  const float3 d = rays[i].direction.xyz;
  float a = atan2(d.y, d.x);
  if (a < 0.0f) a += 2.0f * PI_F;
  const float e = asin(clamp(d.z, -1.0f, 1.0f));
  const int w = get_image_width(sky);
  const int h = get_image_height(sky);
  const int column = clamp((int)(a / (2.0f * PI_F) * (float)w), 0, w - 1);
  const int row = clamp((int)((PI_F * 0.5f - e) / PI_F * (float)h), 0, h - 1);
  const sampler_t nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
  const uint4 texel = read_imageui(sky, nearest, (int2)(column, row));
  const float3 sky_radiance = (float3)(srgb_byte(texel.x), srgb_byte(texel.y), srgb_byte(texel.z));
  const uint pixel = ray_pixel[i];
  radiance[pixel] += (float4)(throughput[i].xyz * sky_radiance, 0.0f);
}

__kernel void clear_counter(__global uint* counter) { *counter = 0; }

inline float3 texel_colour(__global const Texture* texture, __global const uint* texels, float2 uv) {
  const float s = uv.x - floor(uv.x);
  const float t = uv.y - floor(uv.y);
  const int w = texture->width;
  const int h = texture->height;
  const int column = min((int)(s * (float)w), w - 1);
  const int row = min((int)((1.0f - t) * (float)h), h - 1);
  const uint word = texels[texture->first_texel + row * w + column];
  return (float3)(srgb_byte(word & 0xFFu), srgb_byte((word >> 8) & 0xFFu), srgb_byte((word >> 16) & 0xFFu));
}

inline float3 rgbe(uint word) {
  if (word == 0) return (float3)(0.0f);
  const float scale = ldexp(1.0f, (int)(word >> 24) - 136);
  return (float3)((float)(word & 0xFFu), (float)((word >> 8) & 0xFFu), (float)((word >> 16) & 0xFFu)) * scale;
}

__kernel void hit_surface(int bounce, int width, int height, __global const Ray* rays,
                          __global const uint* ray_pixel, __global const uint* ray_count,
                          __global const Hit* hits, __global const Triangle* triangles,
                          __global const Light* lights, __global const PackedMaterial* materials,
                          int sample, __global const SceneInfo* scene,
                          __global const float4* throughput, __global float4* next_throughput,
                          __global Ray* next_rays, __global uint* next_pixel,
                          __global uint* next_count, __global Ray* shadow_rays,
                          __global uint* shadow_count, __global uint* shadow_pixel,
                          __global float4* shadow_radiance, __global float4* radiance,
                          __global const Texture* textures, __global const uint* texels) {
  const uint n = (uint)width * (uint)height;
  const uint i = (uint)get_global_id(0);
  if (i >= queue_count(ray_count, n)) return;
  const Hit hit = hits[i];
  if (hit.triangle == NO_HIT) return;
  const uint pixel = ray_pixel[i];
  const float3 o = rays[i].origin.xyz;
  const float3 d = rays[i].direction.xyz;
  const float3 T = throughput[i].xyz;
  __global const Triangle* tri = triangles + hit.triangle;

  const float3 p = o + hit.t * d;
  float3 ng = unit(cross(tri->p1.xyz - tri->p0.xyz, tri->p2.xyz - tri->p0.xyz));
  if (dot(ng, d) > 0.0f) ng = -ng;
  const float w = 1.0f - hit.u - hit.v;
  const float3 ns = w * tri->n0.xyz + hit.u * tri->n1.xyz + hit.v * tri->n2.xyz;
  const float ns_length = sqrt(dot(ns, ns));
  float3 nrm = (ns_length > 0.0f && isfinite(ns_length)) ? ns / ns_length : ng;
  if (dot(nrm, ng) < 0.0f) nrm = -nrm;
  const float2 uv = w * tri->uv0.xy + hit.u * tri->uv1.xy + hit.v * tri->uv2.xy;
  const float eps = 1e-4f * (1.0f + fmax(fabs(p.x), fmax(fabs(p.y), fabs(p.z))));

  const PackedMaterial m = materials[tri->material];
  float3 kd = colour_bytes(m.diffuse);
  const uint slot = m.diffuse >> 24;
  if (slot < 255u) kd *= texel_colour(textures + slot, texels, uv);
  const float3 ks = colour_bytes(m.specular);
  const float3 emission = rgbe(m.emission);
  const float rough = (float)(m.roughness_metallic & 0xFFu) / 255.0f;
  const float metal = (float)((m.roughness_metallic >> 16) & 0xFFu) / 255.0f;
  const float trans = (float)((m.ior_emissive_transmittance_alpha >> 16) & 0xFFu) / 255.0f;
  const float specular = clamp(metal + (1.0f - metal) * 0.25f * fmax(ks.x, fmax(ks.y, ks.z)), 0.0f, 1.0f);
  const float pt = trans;
  const float ps = (1.0f - trans) * specular;
  const float pd = (1.0f - trans) * (1.0f - specular);

  radiance[pixel] += (float4)(T * emission, 0.0f);

  const uint light_count = scene->light_count;
  if (light_count > 0 && pd > 0.0f) {
    const uint li = min((uint)(rnd(pixel, bounce, 0, sample) * (float)light_count), light_count - 1);
    const Light light = lights[li];
    const float3 q = p + eps * ng;
    float3 wi;
    float falloff, tmax;
    if (light.type == 1u) {
      wi = unit(light.position.xyz);
      falloff = 1.0f;
      tmax = 1e30f;
    } else {
      const float3 to = light.position.xyz - q;
      const float dist = sqrt(dot(to, to));
      wi = to / dist;
      falloff = 1.0f / (dist * dist);
      tmax = dist * (1.0f - 1e-4f);
    }
    const float c = dot(nrm, wi);
    if (c > 0.0f && dot(ng, wi) > 0.0f) {
      const uint slot_index = append_index(shadow_count, n);
      if (slot_index < n) {
        Ray shadow;
        shadow.origin = (float4)(q, 0.0f);
        shadow.direction = (float4)(wi, tmax);
        shadow_rays[slot_index] = shadow;
        shadow_pixel[slot_index] = pixel;
        shadow_radiance[slot_index] =
            (float4)(T * kd * light.radiance.xyz * (pd * c * falloff * (float)light_count / PI_F), 0.0f);
      }
    }
  }

  if (bounce >= 3) return;
  const float r = rnd(pixel, bounce, 1, sample);
  float3 dir;
  float3 origin;
  float3 next_T;
  if (r < pt) {
    dir = d;
    origin = p - eps * ng;
    next_T = T;
  } else {
    const float a = rnd(pixel, bounce, 2, sample);
    const float b = rnd(pixel, bounce, 3, sample);
    if (r < pt + ps) {
      const float z = 1.0f - 2.0f * a;
      const float s = sqrt(fmax(0.0f, 1.0f - z * z));
      const float phi = 2.0f * PI_F * b;
      const float3 jitter = (float3)(s * cos(phi), s * sin(phi), z);
      dir = unit(d - 2.0f * dot(d, nrm) * nrm + rough * jitter);
      next_T = T * (ks * (1.0f - metal) + kd * metal);
    } else {
      const float s = sqrt(a);
      const float phi = 2.0f * PI_F * b;
      const float3 e = fabs(nrm.x) > 0.5f ? (float3)(0.0f, 1.0f, 0.0f) : (float3)(1.0f, 0.0f, 0.0f);
      const float3 t = unit(cross(e, nrm));
      const float3 bt = cross(nrm, t);
      dir = unit(t * (s * cos(phi)) + bt * (s * sin(phi)) + nrm * sqrt(fmax(0.0f, 1.0f - a)));
      next_T = T * kd;
    }
    if (!(dot(dir, ng) > 0.0f)) return;
    origin = p + eps * ng;
  }
  const uint slot_index = append_index(next_count, n);
  if (slot_index >= n) return;
  Ray next;
  next.origin = (float4)(origin, 0.0f);
  next.direction = (float4)(dir, 0.0f);
  next_rays[slot_index] = next;
  next_pixel[slot_index] = pixel;
  next_throughput[slot_index] = (float4)(next_T, 0.0f);
}

__kernel void trace_bvh_shadow(__global const Ray* rays, __global const uint* ray_count,
                               __global const RTTriangle* triangles,
                               __global const LinearBVHNode* nodes, __global uint* occluded) {
  const uint i = (uint)get_global_id(0);
  if (i >= queue_count(ray_count, (uint)get_global_size(0))) return;
  const Hit hit = traverse(rays[i].origin.xyz, rays[i].direction.xyz, rays[i].direction.w, true,
                           triangles, nodes);
  occluded[i] = hit.triangle != NO_HIT ? 1u : 0u;
}

__kernel void accumulate_direct_samples(__global const uint* occluded, __global const uint* shadow_count,
                                        __global const uint* shadow_pixel,
                                        __global const float4* shadow_radiance,
                                        __global float4* radiance) {
  const uint i = (uint)get_global_id(0);
  if (i >= queue_count(shadow_count, (uint)get_global_size(0))) return;
  if (occluded[i] != 0) return;
  radiance[shadow_pixel[i]] += (float4)(shadow_radiance[i].xyz, 0.0f);
}

__kernel void resolve_radiance(int width, int height, int pitch, __global const float4* radiance,
                               int samples, __global uchar* output) {
  const int x = (int)get_global_id(0);
  const int y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const float3 c = clamp(radiance[y * width + x].xyz / (float)samples, 0.0f, 1.0f);
  const float g = 1.0f / 2.2f;
  __global uchar* out = output + ((size_t)y * (size_t)pitch + (size_t)x) * 4;
  out[0] = (uchar)(int)(pow(c.x, g) * 255.0f + 0.5f);
  out[1] = (uchar)(int)(pow(c.y, g) * 255.0f + 0.5f);
  out[2] = (uchar)(int)(pow(c.z, g) * 255.0f + 0.5f);
  out[3] = 255;
}
