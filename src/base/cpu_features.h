// Which optional processor instructions this process may use.
//
// One probe per process asks the kernel (or, without a capability word, the
// processor itself) for nine Arm extensions on aarch64, or cpuid and xgetbv
// for the x86 extensions on x86_64. The answers feed a record of two 64-bit
// feature words; the queries below each read one bit of it. Each family
// reads false on the other architecture; the RISC-V queries always do.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace base {

// Bits of the probe word.
inline constexpr uint32_t kProbeAes = 1u << 0;
inline constexpr uint32_t kProbeSha1 = 1u << 1;
inline constexpr uint32_t kProbeSha256 = 1u << 2;
inline constexpr uint32_t kProbeFp16 = 1u << 3;
inline constexpr uint32_t kProbeDotProd = 1u << 4;
inline constexpr uint32_t kProbeI8mm = 1u << 5;
inline constexpr uint32_t kProbeSve = 1u << 6;
inline constexpr uint32_t kProbeSme = 1u << 7;
inline constexpr uint32_t kProbeSme2 = 1u << 8;

// Feature bit number -> name: bits 0-23 x86, 32-40 Arm, 48-52 RISC-V
// (38 entries). Built before main.
extern const std::map<int, std::string> instruction_set_feature_names;

// The probe word (bits 0-8 above), computed once per process; 0 on
// architectures other than aarch64.
uint32_t processor_feature_probe();

// The features the processor has (feature-word bits as in
// instruction_set_feature_names).
uint64_t native_instruction_set_flags();

// The features the program may use; always equal to the native word.
uint64_t instruction_set_flags();

// Names of the active features in ascending bit order, separated by single
// spaces, without the "armv8_" prefix ("aes sha1 sha2 dotprod fp16");
// empty when no feature is active.
std::string instruction_set_name();

// Probe-word bits for the capability words AT_HWCAP and AT_HWCAP2 of an
// aarch64 kernel. hwcap2 counts only when hwcap has the dot-product bit.
uint32_t probe_word_from_hwcap(uint64_t hwcap, uint64_t hwcap2);

// The feature word (bits 32-40) that a probe word gives.
uint64_t instruction_set_word_from_probe(uint32_t probe);

// The cpuid words the x86 detection reads, and XCR0 (0 unless OSXSAVE).
struct X86Cpuid {
  uint32_t leaf1_ecx = 0;
  uint32_t leaf1_edx = 0;
  uint32_t leaf7_ebx = 0;
  uint32_t leaf7_ecx = 0;
  uint32_t leaf7_edx = 0;
  uint32_t leaf7_1_eax = 0;
  uint64_t xcr0 = 0;
};

// The feature word (bits 0-23) those leaves give. A vector extension counts
// only when XCR0 shows the system saves its registers (AVX, FMA, F16C, AVX2
// and AVX-VNNI need YMM state; AVX-512 needs opmask and ZMM state; AMX
// needs tile state).
uint64_t instruction_set_word_from_cpuid(const X86Cpuid& leaves);

// instruction_set_name for an arbitrary feature word. A set bit without a
// name adds only its separating space.
std::string instruction_set_name(uint64_t word);

// Arm features (bits 32-40 of the active word).
bool has_armv8_aes();
bool has_armv8_sha1();
bool has_armv8_sha2();
bool has_armv8_dotprod();
bool has_armv8_i8mm();
bool has_armv8_fp16();
bool has_armv8_sve();
bool has_armv8_sme();
bool has_armv8_sme2();

// x86 features (bits 0-20 of the active word); false on other
// architectures.
bool has_aesni();
bool has_pclmul();
bool has_vaes512();
bool has_vaes256();
bool has_sse();
bool has_sse2();
bool has_sse3();
bool has_sse41();
// SSE4.2 (no bit of the feature word: asked of cpuid directly).
bool has_sse42();
bool has_avx();
bool has_f16c();
bool has_avx2();
bool has_avxvnni();
bool has_avx512f();
bool has_avx512dq();
bool has_avx512bw();
bool has_avx512vl();
bool has_avx512vnni();
bool has_avx512fp16();
bool has_x86_fma();
bool has_amxint8();
bool has_shani();

// RISC-V features (bits 48-52): never probed, always false.
bool has_riscv_v();
bool has_riscv_zvkb();
bool has_riscv_zvkg();
bool has_riscv_zvkned();
bool has_riscv_zvfh();

namespace detail {

// Runs each of `count` (at most 32) single-instruction bodies with SIGILL
// caught; bit i of the result is set when body i ran. The SIGILL action in
// force before the call is in force again after it. One caller at a time:
// the jump target is process-wide.
uint32_t run_instruction_probes(void (*const bodies[])(), int count);

}  // namespace detail

}  // namespace base
