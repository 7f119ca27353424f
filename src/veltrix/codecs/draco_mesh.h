// Wavefront OBJ text to a compressed Draco mesh.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecs {

// Reads `length` bytes of OBJ text into a mesh and encodes it with Draco:
// positions quantised to 11 bits, texture coordinates 10, normals and
// generic attributes 8, encoding and decoding speed 0. On return *data holds
// the Draco bytes from base::detail::alloc, owned by the caller
// (base::free), and *size their length. Throws std::runtime_error
// "Draco encode failed: <Draco's message>" when the text does not read as a
// mesh or the encoder refuses; nothing is returned then.
void draco_encode_obj(const uint8_t* bytes, size_t length, uint8_t** data, uint64_t* size);

}  // namespace codecs
