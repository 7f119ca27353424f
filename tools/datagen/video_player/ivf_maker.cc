// Encodes procedural pictures (moving gradients and boxes) as AV1 in an
// IVF file with libaom's realtime encoder on one thread, so the bytes
// depend only on the arguments and the library version.
//
// usage: ivf_maker OUT.ivf WIDTH HEIGHT FRAMES FPS
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12. Bits above the lowest
// 16 are dropped.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// Turns a libaom status into an exception, which main reports before exiting with 1.
void check(aom_codec_err_t error, const char* what) {
  if (error != AOM_CODEC_OK) throw std::runtime_error(std::string(what) + " failed");
}

// Frame t: a diagonal luma gradient stepping every eighth frame, three
// boxes on their own paths and chroma bands that move with the boxes.
void draw(aom_image_t* image, int t, int width, int height) {
  for (int y = 0; y < height; ++y) {
    // Rows are stride bytes apart, which can be more than the width because of padding.
    uint8_t* row = image->planes[AOM_PLANE_Y] + y * image->stride[AOM_PLANE_Y];
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(((x + y) / 6 + t / 8) & 0xff);
  }
  for (int b = 0; b < 3; ++b) {
    // The boxes shrink with b: a height of 240 gives sides of 48, 40 and 34.
    const int size = height / (5 + b);
    // The remainder keeps the whole box inside the picture, and needs width to exceed size. For
    // 320 by 240, b = 1 and t = 10, size is 40 and bx is (120 + 106) % 280 = 226.
    const int bx = (t * (7 + 5 * b) + b * width / 3) % (width - size);
    const int by = (t * (3 + 2 * b) + b * height / 4) % (height - size);
    for (int y = by; y < by + size; ++y) {
      uint8_t* row = image->planes[AOM_PLANE_Y] + y * image->stride[AOM_PLANE_Y];
      // Base levels are 40, 120 and 200, with a slight ramp to the right. Where boxes overlap, the
      // later one covers the earlier.
      for (int x = bx; x < bx + size; ++x) row[x] = static_cast<uint8_t>(40 + 80 * b + (x - bx) / 16);
    }
  }
  // Chroma has half the resolution, rounded up so that an odd edge is covered: width 5 gives 3
  // columns.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int y = 0; y < ch; ++y) {
    uint8_t* u = image->planes[AOM_PLANE_U] + y * image->stride[AOM_PLANE_U];
    uint8_t* v = image->planes[AOM_PLANE_V] + y * image->stride[AOM_PLANE_V];
    for (int x = 0; x < cw; ++x) {
      // Values stay within 96 to 159, around the neutral 128. U varies across the picture and V
      // down it.
      u[x] = static_cast<uint8_t>(128 + ((x / 8 + t / 8) % 64) - 32);
      v[x] = static_cast<uint8_t>(128 + ((y / 8 + t / 4) % 64) - 32);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: ivf_maker OUT.ivf WIDTH HEIGHT FRAMES FPS\n");
    return 2;
  }
  try {
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const int frames = std::atoi(argv[4]), fps = std::atoi(argv[5]);
    aom_codec_iface_t* iface = aom_codec_av1_cx();
    aom_codec_enc_cfg_t config;
    check(aom_codec_enc_config_default(iface, &config, AOM_USAGE_REALTIME), "config");
    config.g_w = static_cast<unsigned>(width);
    config.g_h = static_cast<unsigned>(height);
    // One tick lasts one frame, so the frame number t serves as the time stamp and 1 as the
    // duration below. The file header repeats this rate as fps over 1.
    config.g_timebase.num = 1;
    config.g_timebase.den = fps;
    config.g_threads = 1;
    config.rc_target_bitrate = 1200;
    aom_codec_ctx_t codec;
    check(aom_codec_enc_init(&codec, iface, &config, 0), "encoder init");
    check(aom_codec_control(&codec, AOME_SET_CPUUSED, 8), "cpu-used");

    std::vector<uint8_t> out;
    out.insert(out.end(), {'D', 'K', 'I', 'F'});
    put16(out, 0);
    put16(out, 32);
    out.insert(out.end(), {'A', 'V', '0', '1'});
    put16(out, static_cast<uint32_t>(width));
    put16(out, static_cast<uint32_t>(height));
    put32(out, static_cast<uint32_t>(fps));
    put32(out, 1);
    put32(out, 0);  // frame count, filled in below
    put32(out, 0);
    uint32_t packets = 0;
    // Appends the packets that are ready, each frame behind a 12-byte header of size and time
    // stamp. The result also counts packets that are not frames, so the flush loop goes on while
    // the encoder delivers anything.
    auto drain = [&] {
      int got = 0;
      aom_codec_iter_t it = nullptr;
      while (const aom_codec_cx_pkt_t* p = aom_codec_get_cx_data(&codec, &it)) {
        ++got;
        if (p->kind != AOM_CODEC_CX_FRAME_PKT) continue;
        put32(out, static_cast<uint32_t>(p->data.frame.sz));
        put64(out, static_cast<uint64_t>(p->data.frame.pts));
        const auto* bytes = static_cast<const uint8_t*>(p->data.frame.buf);
        out.insert(out.end(), bytes, bytes + p->data.frame.sz);
        ++packets;
      }
      return got;
    };

    aom_image_t* image = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 1);
    for (int t = 0; t < frames; ++t) {
      draw(image, t, width, height);
      check(aom_codec_encode(&codec, image, t, 1, 0), "encode");
      drain();
    }
    // A null image signals the end of input. The encoder may still hold frames back, so flushing
    // repeats until a round yields no packet.
    do {
      check(aom_codec_encode(&codec, nullptr, -1, 1, 0), "flush");
    } while (drain() > 0);
    aom_img_free(image);
    aom_codec_destroy(&codec);

    // The count sits at byte 24, after fields of 4, 2, 2, 4, 2, 2, 4 and 4 bytes. It is known only
    // after the flush and is stored low byte first: 300 becomes 2c 01 00 00.
    for (int i = 0; i < 4; ++i) out[24 + i] = static_cast<uint8_t>(packets >> (8 * i));
    std::ofstream file(argv[1], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // One test covers both a failed open and a failed write, since either leaves the stream in a
    // failed state.
    if (!file) throw std::runtime_error("cannot write output");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ivf_maker: %s\n", e.what());
    return 1;
  }
  return 0;
}
