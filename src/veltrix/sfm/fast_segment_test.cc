// The twin segment test and the choice among the bodies.
#include "veltrix/sfm/fast_segment_test.h"

#include <cstring>

namespace veltrix::sfm::fast_segment_test {

namespace twin {
namespace {

// Thirty-two pixels in one register (GCC and Clang vector extension).
typedef unsigned char Bytes __attribute__((vector_size(32)));

inline Bytes load_bytes(const unsigned char* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void segment_test(const unsigned char* centre, const std::array<int, kCircle>& offsets,
                  int threshold, unsigned char* mask) {
  const Bytes v = load_bytes(centre);
  const Bytes t = Bytes{} + static_cast<unsigned char>(threshold);
  Bytes classes[2][kCircle];
  for (int i = 0; i < kCircle; ++i) {
    const Bytes p = load_bytes(centre + offsets[i]);
    // p > v + t without overflow: the difference of the larger minus the
    // smaller fits a byte.
    classes[0][i] = reinterpret_cast<Bytes>((p > v) & (reinterpret_cast<Bytes>(p - v) > t));
    classes[1][i] = reinterpret_cast<Bytes>((v > p) & (reinterpret_cast<Bytes>(v - p) > t));
  }
  Bytes any = {};
  for (const Bytes* m : classes) {
    Bytes two[kCircle], four[kCircle];
    for (int i = 0; i < kCircle; ++i) two[i] = m[i] & m[(i + 1) % kCircle];
    for (int i = 0; i < kCircle; ++i) four[i] = two[i] & two[(i + 2) % kCircle];
    for (int i = 0; i < kCircle; ++i) any |= four[i] & four[(i + 4) % kCircle] & m[(i + 8) % kCircle];
  }
  std::memcpy(mask, &any, sizeof any);
}

}  // namespace twin

Choice choose() {
#if defined(__aarch64__)
  return {neon::segment_test, "neon"};
#else
  return {twin::segment_test, "twin"};
#endif
}

}  // namespace veltrix::sfm::fast_segment_test
