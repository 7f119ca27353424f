// The kernels this processor's layers run, by name: on every processor
// model of the aarch64 lane (and on the x86 host) a float or int8 layer
// must land on the vector body its features allow, never on the twin.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/cpu_features.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/backend/cpu/weights_handler.h"

namespace {

using ml::cpu::Matrix;

std::string expected_float_kernel() {
#if defined(__aarch64__)
  if (base::has_armv8_sme2()) return "sme2";
  if (base::has_armv8_sme()) return "sme";
  if (base::has_armv8_sve()) return "sve";
  return "neon";  // Advanced SIMD: every aarch64 processor
#elif defined(__x86_64__)
  if (base::has_avx512f()) return "avx512";
  return "avx2";  // the build's own level
#else
  return "twin";
#endif
}

std::string expected_int8_kernel() {
#if defined(__aarch64__)
  if (base::has_armv8_sme2()) return "sme2";
  if (base::has_armv8_sme()) return "sme";
  if (base::has_armv8_i8mm() && base::has_armv8_dotprod()) return "i8mm";
  if (base::has_armv8_dotprod()) return "neondot";
  return "neon";
#elif defined(__x86_64__)
  if (base::has_avx512vnni() && base::has_avx512bw()) return "avx512vnni";
  if (base::has_avx512bw()) return "avx512";
  return "avx2";
#else
  return "twin";
#endif
}

TEST(HandlerChoice, FloatLayersRunTheWidestVectorKernel) {
  const std::string name = ml::cpu::choose_sgemm_kernel().name;
  EXPECT_EQ(name, expected_float_kernel());
}

// Depths at and above the vector kernels' 16 and of a real layer.
TEST(HandlerChoice, Int8LayersRunAVectorKernel) {
  for (int32_t K : {16, 17, 256}) {
    std::vector<int8_t> w(static_cast<size_t>(K) * 64, 1);
    const auto handler = ml::cpu::make_weights_handler(Matrix<int8_t>{K, 64, w.data()},
                                                       ml::cpu::processor_handler_features());
    const std::string name = handler->kernel_name();
    EXPECT_NE(name, "twin") << "K = " << K;
    EXPECT_EQ(name, expected_int8_kernel()) << "K = " << K;
  }
}

}  // namespace
