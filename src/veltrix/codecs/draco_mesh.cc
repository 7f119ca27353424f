#include "veltrix/codecs/draco_mesh.h"

#include <draco/compression/encode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/io/obj_decoder.h>
#include <draco/mesh/mesh.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"

namespace codecs {
namespace {

[[noreturn]] void fail(const draco::Status& status) {
  throw std::runtime_error("Draco encode failed: " + status.error_msg_string());
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view next_word(std::string_view* line) {
  size_t start = 0;
  while (start < line->size() && is_blank((*line)[start])) ++start;
  size_t end = start;
  while (end < line->size() && !is_blank((*line)[end])) ++end;
  const std::string_view word = line->substr(start, end - start);
  line->remove_prefix(end);
  return word;
}

// Draco's OBJ reader stores face corners without comparing them with the
// number of positions, texture coordinates and normals, and then reads the
// attributes through them. So every corner index is checked here first: a
// positive index counts from the file's first element of its kind (forward
// references are allowed), a negative one back from the last one read.
bool corners_in_range(std::string_view text) {
  struct Counts {
    long long kind[3] = {};
  };
  Counts total, so_far;
  std::vector<std::string_view> faces;
  std::vector<Counts> before;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view key = next_word(&line);
    if (key == "v" || key == "vt" || key == "vn") {
      const int k = key == "v" ? 0 : key == "vt" ? 1 : 2;
      ++total.kind[k];
      ++so_far.kind[k];
    } else if (key == "f") {
      faces.push_back(line);
      before.push_back(so_far);
    }
  }
  for (size_t f = 0; f < faces.size(); ++f) {
    std::string_view line = faces[f];
    for (std::string_view corner = next_word(&line); !corner.empty(); corner = next_word(&line)) {
      for (int k = 0; k < 3 && !corner.empty(); ++k) {
        const size_t slash = corner.find('/');
        const std::string_view part = corner.substr(0, slash);
        corner.remove_prefix(slash == std::string_view::npos ? corner.size() : slash + 1);
        if (part.empty()) continue;  // absent
        // Draco's reader takes a leading '+'; a corner that is no number at
        // all (a trailing "# comment", say) it would store as an unchecked
        // index, so that is refused too.
        const std::string_view digits = part[0] == '+' ? part.substr(1) : part;
        long long index = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (error != std::errc()) return false;
        if (index == 0 || (index > 0 && index > total.kind[k]) || (index < 0 && -index > before[f].kind[k]))
          return false;
      }
    }
  }
  return true;
}

}  // namespace

void draco_encode_obj(const uint8_t* bytes, size_t length, uint8_t** data, uint64_t* size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  if (!corners_in_range(text))
    throw std::runtime_error("Draco encode failed: an OBJ face has a corner that is not a vertex of the file");
  auto mesh = std::make_unique<draco::Mesh>();
  draco::DecoderBuffer source;
  source.Init(reinterpret_cast<const char*>(bytes), length);
  draco::ObjDecoder reader;
  // A text that stops reading half way leaves a mesh whose faces may point
  // past its attributes; that is refused rather than encoded.
  const draco::Status read = reader.DecodeFromBuffer(&source, mesh.get());
  if (!read.ok()) fail(read);

  draco::Encoder encoder;
  encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 11);
  encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 10);
  encoder.SetAttributeQuantization(draco::GeometryAttribute::NORMAL, 8);
  encoder.SetAttributeQuantization(draco::GeometryAttribute::GENERIC, 8);
  encoder.SetSpeedOptions(0, 0);

  draco::EncoderBuffer encoded;
  const draco::Status status = encoder.EncodeMeshToBuffer(*mesh, &encoded);
  if (!status.ok()) fail(status);

  auto* out = static_cast<uint8_t*>(base::detail::alloc(encoded.size()));
  if (encoded.size() > 0) std::memcpy(out, encoded.data(), encoded.size());
  *data = out;
  *size = encoded.size();
}

}  // namespace codecs
