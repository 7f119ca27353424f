// Writes one synthetic texture as a PAM (RGB_ALPHA) file.
#include <cstdio>
#include <cstdlib>

#include "datagen/textures/texture_fixtures.h"

int main(int argc, char** argv) {
  datagen::TextureKind kind;
  if (argc != 6 || !datagen::parse_texture_kind(argv[1], &kind)) {
    std::fprintf(stderr, "usage: texture_fixture photo|alpha-gradient|flat|two-color <width> <height> <seed> <out.pam>\n");
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  if (width < 0 || height < 0) {
    std::fprintf(stderr, "texture_fixture: negative size\n");
    return 2;
  }
  const auto img = datagen::make_texture(kind, width, height, static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  std::FILE* out = std::fopen(argv[5], "wb");
  if (out == nullptr) {
    std::perror(argv[5]);
    return 1;
  }
  std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
  const size_t bytes = img.bytes();
  const bool ok = bytes == 0 || std::fwrite(img.data(), 1, bytes, out) == bytes;
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "texture_fixture: cannot write %s\n", argv[5]);
    return 1;
  }
  return 0;
}
