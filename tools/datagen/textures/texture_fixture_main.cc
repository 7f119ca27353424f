// Writes one texture as a PAM (RGB_ALPHA) file: a synthetic one, or a crop
// of a photo file.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "datagen/textures/photo_crops.h"
#include "datagen/textures/texture_fixtures.h"

namespace {

// Returns the process exit code, 0 or 1, which main passes on unchanged. The pixels go out in one
// run, which fits PAM because both image sources here pack their rows without padding.
int write_pam(const base::Image<unsigned char>& img, const char* path) {
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", img.width(),
               img.height());
  const size_t bytes = img.bytes();
  // An image with no pixels counts as success without calling fwrite, leaving a file that holds
  // only the header.
  const bool ok = bytes == 0 || std::fwrite(img.data(), 1, bytes, out) == bytes;
  // fclose stands first in the condition so that the file is closed even after a short write; it
  // also reports errors that appear only when buffered data is flushed.
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "texture_fixture: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string_view(argv[1]) == "crop") {
    try {
      return write_pam(datagen::crop_photo(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                                           std::atoi(argv[6])),
                       argv[7]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "texture_fixture: %s\n", e.what());
      return 1;
    }
  }
  datagen::TextureKind kind;
  // The count is checked before argv[1] is parsed, and kind has a value only once parsing
  // succeeds.
  if (argc != 6 || !datagen::parse_texture_kind(argv[1], &kind)) {
    std::fprintf(stderr,
                 "usage: texture_fixture photo|alpha-gradient|flat|two-color <width> <height> <seed> <out.pam>\n"
                 "       texture_fixture crop <photo.jpg|png> <x> <y> <width> <height> <out.pam>\n");
    return 2;
  }
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  // Zero passes, since an empty texture is a valid output.
  if (width < 0 || height < 0) {
    std::fprintf(stderr, "texture_fixture: negative size\n");
    return 2;
  }
  return write_pam(datagen::make_texture(kind, width, height, static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10))),
                   argv[5]);
}
