// Raw development: a 16-bit sensor mosaic (blue at even row and column,
// red at odd row and column, green elsewhere) to an 8-bit RGBA picture, on
// the steps of the CPU developer. Images are plain buffers of uchar4 rows
// addressed through a row pitch in pixels. Every kernel ignores work-items
// outside the picture, since each launch is rounded up to whole groups.

// The development constants, read once per work-item.
typedef struct {
  float black, q;
  float gain[3];  // red, green, blue
  float m[9];     // camera to output colour, row-major
} Camera;

// A raw value (sample or truncated mean) to a channel level in [0, 1].
static float normalise(int v, const Camera* c, int k) {
  return clamp(fmin(((float)v - c->black) * c->q, 1.0f) * c->gain[k], 0.0f, 1.0f);
}

static uchar4 develop(int r, int g, int b, const Camera* c) {
  const float rn = normalise(r, c, 0), gn = normalise(g, c, 1), bn = normalise(b, c, 2);
  const float3 v = (float3)(fma(bn, c->m[2], fma(rn, c->m[0], c->m[1] * gn)),
                            fma(bn, c->m[5], fma(rn, c->m[3], c->m[4] * gn)),
                            fma(bn, c->m[8], fma(rn, c->m[6], c->m[7] * gn)));
  const uint3 levels = convert_uint3(clamp(v, 0.0f, 1.0f) * 255.0f);
  return (uchar4)((uchar)levels.x, (uchar)levels.y, (uchar)levels.z, (uchar)255);
}

// One work-item per 2 x 2 block: the blocks of the outermost block rows and
// columns take their colours from their own four samples, the others
// interpolate bilinearly from the neighbours.
__kernel void raw_process(__global const ushort* mosaic, __global uchar4* out,
                          __global const float* gains, __global const float* matrix, int width,
                          int height, int stride, int pitch, int white_level, int black_level) {
  const int x = 2 * (int)get_global_id(0);
  const int y = 2 * (int)get_global_id(1);
  if (x + 1 >= width || y + 1 >= height) return;
  Camera c;
  c.black = (float)black_level;
  c.q = white_level == black_level ? 0.0f : 1.0f / (float)(white_level - black_level);
  for (int k = 0; k < 3; ++k) c.gain[k] = gains[k];
  for (int k = 0; k < 9; ++k) c.m[k] = matrix[k];
#define S(u, v) ((int)mosaic[(size_t)(v) * stride + (u)])
  __global uchar4* row0 = out + (size_t)y * pitch + x;
  __global uchar4* row1 = row0 + pitch;
  const int b = S(x, y), g1 = S(x + 1, y), g2 = S(x, y + 1), r = S(x + 1, y + 1);
  if (y == 0 || y == height - 2 || x == 0 || x == width - 2) {
    const int mid = (g1 + g2) / 2;
    row0[0] = develop(r, mid, b, &c);
    row0[1] = develop(r, g1, b, &c);
    row1[0] = develop(r, g2, b, &c);
    row1[1] = develop(r, mid, b, &c);
    return;
  }
#define DIAGONALS(u, v) \
  ((S(u - 1, v - 1) + S(u + 1, v - 1) + S(u - 1, v + 1) + S(u + 1, v + 1)) / 4)
#define DIRECT(u, v) ((S(u - 1, v) + S(u + 1, v) + S(u, v - 1) + S(u, v + 1)) / 4)
#define ACROSS(u, v) ((S(u - 1, v) + S(u + 1, v)) / 2)
#define UPRIGHT(u, v) ((S(u, v - 1) + S(u, v + 1)) / 2)
  row0[0] = develop(DIAGONALS(x, y), DIRECT(x, y), b, &c);
  row0[1] = develop(UPRIGHT(x + 1, y), g1, ACROSS(x + 1, y), &c);
  row1[0] = develop(ACROSS(x, y + 1), g2, UPRIGHT(x, y + 1), &c);
  row1[1] = develop(r, DIRECT(x + 1, y + 1), DIAGONALS(x + 1, y + 1), &c);
#undef UPRIGHT
#undef ACROSS
#undef DIRECT
#undef DIAGONALS
#undef S
}

// The flat index of this work-item in its group and the group's size, for
// any local shape.
static int local_index(void) {
  return (int)((get_local_id(2) * get_local_size(1) + get_local_id(1)) * get_local_size(0) +
               get_local_id(0));
}

static int local_count(void) {
  return (int)(get_local_size(0) * get_local_size(1) * get_local_size(2));
}

// Red, green and blue histograms (256 bins each, one after the other) of
// the picture, counted per group in local memory and added to `histograms`,
// which arrives zeroed.
__kernel void build_histograms(__global const uchar4* image, __global int* histograms, int width,
                               int height, int pitch, __local int* counts) {
  const int lid = local_index(), n = local_count();
  for (int i = lid; i < 3 * 256; i += n) counts[i] = 0;
  barrier(CLK_LOCAL_MEM_FENCE);
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  // Items outside the picture still reach both barriers.
  if (x < width && y < height && get_global_id(2) == 0) {
    const uchar4 p = image[(size_t)y * pitch + x];
    atomic_inc(&counts[p.x]);
    atomic_inc(&counts[256 + p.y]);
    atomic_inc(&counts[512 + p.z]);
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  for (int i = lid; i < 3 * 256; i += n)
    if (counts[i] != 0) atomic_add(&histograms[i], counts[i]);
}

// The white point: group c (0 red, 1 green, 2 blue) finds the highest level
// v in 255..2 at which more than 1 % of the pixels lie at v or above (1 when
// none does) and raises `max_brightness`, which arrives zeroed, to it.
__kernel void find_max_brightness(__global const int* histograms, __global int* max_brightness,
                                  int width, int height, __local int* bins, __local int* level) {
  const int channel = (int)get_group_id(0);
  if (channel >= 3 || get_group_id(1) != 0 || get_group_id(2) != 0) return;  // whole groups
  const int lid = local_index(), n = local_count();
  for (int i = lid; i < 256; i += n) bins[i] = histograms[channel * 256 + i];
  if (lid == 0) *level = 0;
  barrier(CLK_LOCAL_MEM_FENCE);
  const float limit = (float)((long)width * height) * 0.01f;
  // Each item tests its own levels; the highest that passes wins.
  for (int v = 255 - lid; v >= 2; v -= n) {
    int above = 0;
    for (int u = v; u < 256; ++u) above += bins[u];
    if ((float)above > limit) {
      atomic_max(level, v);
      break;  // this item's lower levels pass too but cannot win
    }
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  if (lid == 0) atomic_max(max_brightness, max(*level, 1));
}

// The tone curve: entry i is (i / 1023)^(1 / 2.2) to six decimals, the
// CPU developer's table to the last bit (a table, too, because pow per
// sample costs more than the whole rest of the chain).
__constant float kTone[1024] = {
    0.000000f, 0.042842f, 0.058709f, 0.070591f, 0.080452f, 0.089041f, 0.096734f, 0.103755f,
    0.110248f, 0.116311f, 0.122017f, 0.127419f, 0.132560f, 0.137471f, 0.142181f, 0.146711f,
    0.151078f, 0.155299f, 0.159387f, 0.163353f, 0.167206f, 0.170956f, 0.174609f, 0.178173f,
    0.181653f, 0.185056f, 0.188384f, 0.191644f, 0.194838f, 0.197971f, 0.201045f, 0.204064f,
    0.207030f, 0.209946f, 0.212815f, 0.215637f, 0.218416f, 0.221153f, 0.223851f, 0.226509f,
    0.229131f, 0.231717f, 0.234269f, 0.236788f, 0.239276f, 0.241732f, 0.244160f, 0.246558f,
    0.248929f, 0.251273f, 0.253591f, 0.255884f, 0.258152f, 0.260397f, 0.262619f, 0.264819f,
    0.266997f, 0.269153f, 0.271289f, 0.273406f, 0.275502f, 0.277580f, 0.279639f, 0.281681f,
    0.283704f, 0.285711f, 0.287700f, 0.289673f, 0.291631f, 0.293572f, 0.295499f, 0.297410f,
    0.299307f, 0.301189f, 0.303058f, 0.304913f, 0.306754f, 0.308582f, 0.310397f, 0.312200f,
    0.313990f, 0.315768f, 0.317534f, 0.319288f, 0.321031f, 0.322763f, 0.324483f, 0.326193f,
    0.327892f, 0.329580f, 0.331258f, 0.332926f, 0.334584f, 0.336233f, 0.337871f, 0.339500f,
    0.341120f, 0.342731f, 0.344332f, 0.345925f, 0.347509f, 0.349084f, 0.350651f, 0.352209f,
    0.353759f, 0.355302f, 0.356836f, 0.358362f, 0.359880f, 0.361391f, 0.362895f, 0.364390f,
    0.365879f, 0.367360f, 0.368834f, 0.370302f, 0.371762f, 0.373215f, 0.374662f, 0.376102f,
    0.377535f, 0.378962f, 0.380382f, 0.381796f, 0.383204f, 0.384606f, 0.386001f, 0.387391f,
    0.388774f, 0.390152f, 0.391524f, 0.392890f, 0.394250f, 0.395605f, 0.396954f, 0.398298f,
    0.399637f, 0.400970f, 0.402297f, 0.403620f, 0.404937f, 0.406249f, 0.407556f, 0.408858f,
    0.410156f, 0.411448f, 0.412735f, 0.414018f, 0.415296f, 0.416569f, 0.417837f, 0.419101f,
    0.420360f, 0.421615f, 0.422866f, 0.424111f, 0.425353f, 0.426590f, 0.427823f, 0.429052f,
    0.430276f, 0.431497f, 0.432713f, 0.433925f, 0.435133f, 0.436337f, 0.437537f, 0.438733f,
    0.439925f, 0.441114f, 0.442298f, 0.443479f, 0.444656f, 0.445829f, 0.446999f, 0.448165f,
    0.449327f, 0.450485f, 0.451641f, 0.452792f, 0.453940f, 0.455085f, 0.456226f, 0.457364f,
    0.458498f, 0.459629f, 0.460757f, 0.461881f, 0.463002f, 0.464120f, 0.465234f, 0.466346f,
    0.467454f, 0.468559f, 0.469661f, 0.470760f, 0.471856f, 0.472949f, 0.474038f, 0.475125f,
    0.476209f, 0.477290f, 0.478368f, 0.479443f, 0.480515f, 0.481584f, 0.482650f, 0.483714f,
    0.484775f, 0.485833f, 0.486888f, 0.487940f, 0.488990f, 0.490037f, 0.491082f, 0.492123f,
    0.493163f, 0.494199f, 0.495233f, 0.496264f, 0.497293f, 0.498319f, 0.499343f, 0.500364f,
    0.501383f, 0.502399f, 0.503413f, 0.504424f, 0.505433f, 0.506439f, 0.507443f, 0.508445f,
    0.509444f, 0.510441f, 0.511436f, 0.512428f, 0.513418f, 0.514406f, 0.515391f, 0.516374f,
    0.517355f, 0.518334f, 0.519311f, 0.520285f, 0.521257f, 0.522227f, 0.523195f, 0.524160f,
    0.525124f, 0.526085f, 0.527045f, 0.528002f, 0.528957f, 0.529910f, 0.530861f, 0.531810f,
    0.532757f, 0.533702f, 0.534645f, 0.535586f, 0.536525f, 0.537462f, 0.538397f, 0.539330f,
    0.540261f, 0.541190f, 0.542118f, 0.543043f, 0.543967f, 0.544888f, 0.545808f, 0.546726f,
    0.547642f, 0.548557f, 0.549469f, 0.550380f, 0.551288f, 0.552195f, 0.553101f, 0.554004f,
    0.554906f, 0.555806f, 0.556704f, 0.557600f, 0.558495f, 0.559388f, 0.560279f, 0.561169f,
    0.562057f, 0.562943f, 0.563828f, 0.564711f, 0.565592f, 0.566472f, 0.567350f, 0.568226f,
    0.569101f, 0.569974f, 0.570845f, 0.571715f, 0.572584f, 0.573450f, 0.574316f, 0.575179f,
    0.576041f, 0.576902f, 0.577761f, 0.578618f, 0.579474f, 0.580329f, 0.581182f, 0.582033f,
    0.582883f, 0.583731f, 0.584578f, 0.585424f, 0.586268f, 0.587111f, 0.587952f, 0.588791f,
    0.589630f, 0.590466f, 0.591302f, 0.592136f, 0.592968f, 0.593800f, 0.594629f, 0.595458f,
    0.596285f, 0.597110f, 0.597935f, 0.598758f, 0.599579f, 0.600399f, 0.601218f, 0.602036f,
    0.602852f, 0.603667f, 0.604481f, 0.605293f, 0.606104f, 0.606913f, 0.607722f, 0.608529f,
    0.609335f, 0.610139f, 0.610942f, 0.611744f, 0.612545f, 0.613344f, 0.614143f, 0.614940f,
    0.615735f, 0.616530f, 0.617323f, 0.618115f, 0.618906f, 0.619696f, 0.620484f, 0.621271f,
    0.622057f, 0.622842f, 0.623626f, 0.624408f, 0.625190f, 0.625970f, 0.626749f, 0.627526f,
    0.628303f, 0.629079f, 0.629853f, 0.630626f, 0.631398f, 0.632169f, 0.632939f, 0.633708f,
    0.634475f, 0.635242f, 0.636007f, 0.636771f, 0.637534f, 0.638296f, 0.639057f, 0.639817f,
    0.640576f, 0.641334f, 0.642090f, 0.642846f, 0.643601f, 0.644354f, 0.645106f, 0.645858f,
    0.646608f, 0.647357f, 0.648106f, 0.648853f, 0.649599f, 0.650344f, 0.651088f, 0.651831f,
    0.652573f, 0.653314f, 0.654054f, 0.654793f, 0.655531f, 0.656268f, 0.657005f, 0.657740f,
    0.658474f, 0.659207f, 0.659939f, 0.660670f, 0.661400f, 0.662129f, 0.662858f, 0.663585f,
    0.664311f, 0.665037f, 0.665761f, 0.666485f, 0.667207f, 0.667929f, 0.668650f, 0.669369f,
    0.670088f, 0.670806f, 0.671523f, 0.672239f, 0.672954f, 0.673668f, 0.674382f, 0.675094f,
    0.675806f, 0.676516f, 0.677226f, 0.677935f, 0.678643f, 0.679350f, 0.680056f, 0.680761f,
    0.681466f, 0.682169f, 0.682872f, 0.683574f, 0.684275f, 0.684975f, 0.685674f, 0.686373f,
    0.687070f, 0.687767f, 0.688463f, 0.689158f, 0.689852f, 0.690545f, 0.691238f, 0.691929f,
    0.692620f, 0.693310f, 0.693999f, 0.694688f, 0.695375f, 0.696062f, 0.696748f, 0.697433f,
    0.698117f, 0.698801f, 0.699483f, 0.700165f, 0.700846f, 0.701527f, 0.702206f, 0.702885f,
    0.703563f, 0.704240f, 0.704916f, 0.705592f, 0.706267f, 0.706941f, 0.707614f, 0.708287f,
    0.708958f, 0.709629f, 0.710300f, 0.710969f, 0.711638f, 0.712306f, 0.712973f, 0.713639f,
    0.714305f, 0.714970f, 0.715634f, 0.716298f, 0.716960f, 0.717622f, 0.718284f, 0.718944f,
    0.719604f, 0.720263f, 0.720922f, 0.721579f, 0.722236f, 0.722892f, 0.723548f, 0.724203f,
    0.724857f, 0.725510f, 0.726163f, 0.726815f, 0.727466f, 0.728117f, 0.728767f, 0.729416f,
    0.730064f, 0.730712f, 0.731359f, 0.732006f, 0.732651f, 0.733296f, 0.733941f, 0.734584f,
    0.735227f, 0.735870f, 0.736511f, 0.737152f, 0.737793f, 0.738432f, 0.739071f, 0.739710f,
    0.740347f, 0.740984f, 0.741621f, 0.742257f, 0.742892f, 0.743526f, 0.744160f, 0.744793f,
    0.745425f, 0.746057f, 0.746688f, 0.747319f, 0.747949f, 0.748578f, 0.749207f, 0.749835f,
    0.750462f, 0.751089f, 0.751715f, 0.752340f, 0.752965f, 0.753590f, 0.754213f, 0.754836f,
    0.755459f, 0.756080f, 0.756702f, 0.757322f, 0.757942f, 0.758561f, 0.759180f, 0.759798f,
    0.760416f, 0.761033f, 0.761649f, 0.762265f, 0.762880f, 0.763494f, 0.764108f, 0.764722f,
    0.765334f, 0.765947f, 0.766558f, 0.767169f, 0.767780f, 0.768389f, 0.768999f, 0.769607f,
    0.770215f, 0.770823f, 0.771430f, 0.772036f, 0.772642f, 0.773247f, 0.773852f, 0.774456f,
    0.775060f, 0.775663f, 0.776265f, 0.776867f, 0.777468f, 0.778069f, 0.778669f, 0.779269f,
    0.779868f, 0.780466f, 0.781064f, 0.781662f, 0.782259f, 0.782855f, 0.783451f, 0.784046f,
    0.784640f, 0.785235f, 0.785828f, 0.786421f, 0.787014f, 0.787606f, 0.788197f, 0.788788f,
    0.789379f, 0.789969f, 0.790558f, 0.791147f, 0.791735f, 0.792323f, 0.792910f, 0.793497f,
    0.794083f, 0.794669f, 0.795254f, 0.795839f, 0.796423f, 0.797006f, 0.797590f, 0.798172f,
    0.798754f, 0.799336f, 0.799917f, 0.800497f, 0.801078f, 0.801657f, 0.802236f, 0.802815f,
    0.803393f, 0.803970f, 0.804547f, 0.805124f, 0.805700f, 0.806276f, 0.806851f, 0.807425f,
    0.807999f, 0.808573f, 0.809146f, 0.809719f, 0.810291f, 0.810863f, 0.811434f, 0.812005f,
    0.812575f, 0.813145f, 0.813714f, 0.814283f, 0.814851f, 0.815419f, 0.815986f, 0.816553f,
    0.817119f, 0.817685f, 0.818251f, 0.818816f, 0.819380f, 0.819945f, 0.820508f, 0.821071f,
    0.821634f, 0.822196f, 0.822758f, 0.823319f, 0.823880f, 0.824440f, 0.825000f, 0.825560f,
    0.826119f, 0.826678f, 0.827236f, 0.827793f, 0.828350f, 0.828907f, 0.829464f, 0.830019f,
    0.830575f, 0.831130f, 0.831684f, 0.832238f, 0.832792f, 0.833345f, 0.833898f, 0.834450f,
    0.835002f, 0.835554f, 0.836105f, 0.836655f, 0.837205f, 0.837755f, 0.838304f, 0.838853f,
    0.839402f, 0.839950f, 0.840497f, 0.841044f, 0.841591f, 0.842137f, 0.842683f, 0.843229f,
    0.843774f, 0.844318f, 0.844862f, 0.845406f, 0.845949f, 0.846492f, 0.847035f, 0.847577f,
    0.848118f, 0.848660f, 0.849201f, 0.849741f, 0.850281f, 0.850821f, 0.851360f, 0.851898f,
    0.852437f, 0.852975f, 0.853512f, 0.854049f, 0.854586f, 0.855123f, 0.855658f, 0.856194f,
    0.856729f, 0.857264f, 0.857798f, 0.858332f, 0.858866f, 0.859399f, 0.859931f, 0.860464f,
    0.860996f, 0.861527f, 0.862058f, 0.862589f, 0.863120f, 0.863650f, 0.864179f, 0.864708f,
    0.865237f, 0.865766f, 0.866294f, 0.866821f, 0.867348f, 0.867875f, 0.868402f, 0.868928f,
    0.869454f, 0.869979f, 0.870504f, 0.871029f, 0.871553f, 0.872077f, 0.872600f, 0.873123f,
    0.873646f, 0.874168f, 0.874690f, 0.875212f, 0.875733f, 0.876254f, 0.876774f, 0.877294f,
    0.877814f, 0.878333f, 0.878852f, 0.879371f, 0.879889f, 0.880407f, 0.880925f, 0.881442f,
    0.881959f, 0.882475f, 0.882991f, 0.883507f, 0.884022f, 0.884537f, 0.885052f, 0.885566f,
    0.886080f, 0.886594f, 0.887107f, 0.887620f, 0.888132f, 0.888644f, 0.889156f, 0.889667f,
    0.890178f, 0.890689f, 0.891200f, 0.891710f, 0.892219f, 0.892729f, 0.893237f, 0.893746f,
    0.894254f, 0.894762f, 0.895270f, 0.895777f, 0.896284f, 0.896791f, 0.897297f, 0.897803f,
    0.898308f, 0.898813f, 0.899318f, 0.899823f, 0.900327f, 0.900831f, 0.901334f, 0.901837f,
    0.902340f, 0.902843f, 0.903345f, 0.903847f, 0.904348f, 0.904849f, 0.905350f, 0.905850f,
    0.906350f, 0.906850f, 0.907350f, 0.907849f, 0.908348f, 0.908846f, 0.909344f, 0.909842f,
    0.910340f, 0.910837f, 0.911334f, 0.911830f, 0.912327f, 0.912822f, 0.913318f, 0.913813f,
    0.914308f, 0.914803f, 0.915297f, 0.915791f, 0.916285f, 0.916778f, 0.917271f, 0.917764f,
    0.918256f, 0.918748f, 0.919240f, 0.919731f, 0.920222f, 0.920713f, 0.921203f, 0.921694f,
    0.922183f, 0.922673f, 0.923162f, 0.923651f, 0.924140f, 0.924628f, 0.925116f, 0.925604f,
    0.926091f, 0.926578f, 0.927065f, 0.927551f, 0.928037f, 0.928523f, 0.929009f, 0.929494f,
    0.929979f, 0.930464f, 0.930948f, 0.931432f, 0.931916f, 0.932399f, 0.932882f, 0.933365f,
    0.933847f, 0.934330f, 0.934812f, 0.935293f, 0.935775f, 0.936256f, 0.936736f, 0.937217f,
    0.937697f, 0.938177f, 0.938656f, 0.939135f, 0.939614f, 0.940093f, 0.940571f, 0.941049f,
    0.941527f, 0.942005f, 0.942482f, 0.942959f, 0.943435f, 0.943912f, 0.944388f, 0.944864f,
    0.945339f, 0.945814f, 0.946289f, 0.946764f, 0.947238f, 0.947712f, 0.948186f, 0.948659f,
    0.949133f, 0.949606f, 0.950078f, 0.950550f, 0.951023f, 0.951494f, 0.951966f, 0.952437f,
    0.952908f, 0.953379f, 0.953849f, 0.954319f, 0.954789f, 0.955259f, 0.955728f, 0.956197f,
    0.956666f, 0.957134f, 0.957602f, 0.958070f, 0.958538f, 0.959005f, 0.959472f, 0.959939f,
    0.960406f, 0.960872f, 0.961338f, 0.961803f, 0.962269f, 0.962734f, 0.963199f, 0.963664f,
    0.964128f, 0.964592f, 0.965056f, 0.965520f, 0.965983f, 0.966446f, 0.966909f, 0.967371f,
    0.967833f, 0.968295f, 0.968757f, 0.969218f, 0.969680f, 0.970141f, 0.970601f, 0.971062f,
    0.971522f, 0.971982f, 0.972441f, 0.972901f, 0.973360f, 0.973819f, 0.974277f, 0.974735f,
    0.975193f, 0.975651f, 0.976109f, 0.976566f, 0.977023f, 0.977480f, 0.977936f, 0.978393f,
    0.978849f, 0.979304f, 0.979760f, 0.980215f, 0.980670f, 0.981125f, 0.981579f, 0.982033f,
    0.982487f, 0.982941f, 0.983395f, 0.983848f, 0.984301f, 0.984754f, 0.985206f, 0.985658f,
    0.986110f, 0.986562f, 0.987013f, 0.987465f, 0.987916f, 0.988366f, 0.988817f, 0.989267f,
    0.989717f, 0.990167f, 0.990616f, 0.991066f, 0.991515f, 0.991963f, 0.992412f, 0.992860f,
    0.993308f, 0.993756f, 0.994204f, 0.994651f, 0.995098f, 0.995545f, 0.995991f, 0.996438f,
    0.996884f, 0.997330f, 0.997775f, 0.998221f, 0.998666f, 0.999111f, 0.999556f, 1.000000f,
};

// Each colour sample divided by the white point and mapped through the tone
// curve (linear near black); alpha unchanged.
__kernel void correct_brightness(__global const uchar4* source, __global uchar4* destination,
                                 __global const int* max_brightness, int width, int height,
                                 int source_pitch, int destination_pitch) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const float white = (float)max(*max_brightness, 1);
  const uchar4 p = source[(size_t)y * source_pitch + x];
  const float level[3] = {(float)p.x, (float)p.y, (float)p.z};
  uchar out[3];
  for (int k = 0; k < 3; ++k) {
    const float v = level[k] / white;
    if (v > 1.0f)
      out[k] = 255;
    else if (v < 0.018f)
      out[k] = (uchar)(v * 1147.5f);
    else
      out[k] = (uchar)fma(kTone[(int)(v * 1023.0f)], 280.245f, -25.244999f);
  }
  destination[(size_t)y * destination_pitch + x] = (uchar4)(out[0], out[1], out[2], p.w);
}

// The finishing sharpen: 5 x the centre minus the four direct neighbours,
// clamped to 0..255, on every channel; the outermost rows and columns are
// copied. The source shares the output's pitch (same width, same row
// alignment).
__kernel void quantize(__global const uchar4* source, __global uchar4* output, int width,
                       int height, int pitch) {
  const int x = (int)get_global_id(0), y = (int)get_global_id(1);
  if (x >= width || y >= height) return;
  const size_t i = (size_t)y * pitch + x;
  if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
    output[i] = source[i];
    return;
  }
  const int4 v = 5 * convert_int4(source[i]) - convert_int4(source[i - 1]) -
                 convert_int4(source[i + 1]) - convert_int4(source[i - pitch]) -
                 convert_int4(source[i + pitch]);
  output[i] = convert_uchar4_sat(v);
}
