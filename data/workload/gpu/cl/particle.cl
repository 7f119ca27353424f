// One step of the particle simulation: work-group g advances particle g.
// Each work-item sums the push of a contiguous block of the other particles
// in index order; the partial sums are then added in an ordered tree in
// local memory, so the result stays close to the sequential sum on the
// host. Works for any local size: surplus work-items (y or z beyond the
// first, groups beyond the particle count) take no part.
__kernel void particle(float world_x, float world_y, float particle_gravity,
                       float force_squared_radius, float downward_gravity, float viscosity,
                       float wall_repel, float wall_repel_strength,
                       __global const float* in_positions, __global float* out_positions,
                       __global const float* in_velocities, __global float* out_velocities,
                       float dt, int num_particles, __local float2* scratch) {
  const int i = (int)get_group_id(0);
  if (i >= num_particles) return;  // the whole group leaves together
  const int lid = (int)get_local_id(0);
  const int lx = (int)get_local_size(0);
  const bool active = get_local_id(1) == 0 && get_local_id(2) == 0;

  const float px = in_positions[2 * i];
  const float py = in_positions[2 * i + 1];
  float sx = 0.0f;
  float sy = 0.0f;
  if (active) {
    const int block = (num_particles + lx - 1) / lx;
    const int begin = min(lid * block, num_particles);
    const int end = min(begin + block, num_particles);
    for (int j = begin; j < end; ++j) {
      if (j == i) continue;
      const float dx = px - in_positions[2 * j];
      const float dy = py - in_positions[2 * j + 1];
      const float e = fma(dx, dx, dy * dy);
      if (e < force_squared_radius && e > 0.0f) {
        const float k = particle_gravity / sqrt(e);
        sx = fma(dx, k, sx);
        sy = fma(dy, k, sy);
      }
    }
    scratch[lid] = (float2)(sx, sy);
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  int span = 1;
  while (span < lx) span <<= 1;
  for (int stride = span >> 1; stride > 0; stride >>= 1) {
    if (active && lid < stride && lid + stride < lx) scratch[lid] += scratch[lid + stride];
    barrier(CLK_LOCAL_MEM_FENCE);
  }
  if (!active || lid != 0) return;

  float2 s = scratch[0];
  s.y = s.y + downward_gravity;
  if (px < wall_repel)
    s.x = fma(wall_repel - px, wall_repel_strength, s.x);
  else if (px > world_x - wall_repel)
    s.x = fma((world_x - wall_repel) - px, wall_repel_strength, s.x);
  if (py < wall_repel)
    s.y = fma(wall_repel - py, wall_repel_strength, s.y);
  else if (py > world_y - wall_repel)
    s.y = fma((world_y - wall_repel) - py, wall_repel_strength, s.y);

  const float keep = 1.0f - viscosity;
  float vx = fma(s.x, dt, in_velocities[2 * i] * keep);
  float vy = fma(s.y, dt, in_velocities[2 * i + 1] * keep);
  float qx = fma(vx, dt, px);
  float qy = fma(vy, dt, py);
  if (qx < 0.0f) {
    qx = -qx;
    vx = -vx;
  } else if (qx >= world_x) {
    qx = 2.0f * world_x - qx;
    vx = -vx;
  }
  if (qy < 0.0f) {
    qy = -qy;
    vy = -vy;
  } else if (qy >= world_y) {
    qy = 2.0f * world_y - qy;
    vy = -vy;
  }
  out_positions[2 * i] = qx;
  out_positions[2 * i + 1] = qy;
  out_velocities[2 * i] = vx;
  out_velocities[2 * i + 1] = vy;
}
