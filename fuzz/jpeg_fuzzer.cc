// JPEG files decoded into the format and row alignment the input's first
// byte asks for (see fuzz::image_request); the file is the rest.
#include "base/image/jpeg_codec.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const fuzz::ImageRequest request = fuzz::image_request(data[0]);
  fuzz::refusing([&] {
    fuzz::check_buffer(base::JPEGCodec::decompress(data + 1, size - 1, request.format, request.alignment));
  });
  return 0;
}
