/*
 * Follows processor features from their raw sources to names. On Arm, capability words become a
 * small probe word, which is then placed from bit 32 up in the 64-bit feature word; on x86, CPUID
 * leaves fill the low 24 bits. Most tests pass invented or recorded values to these pure mappings,
 * so they run on any host. The others read the real processor and compare the feature word with
 * its queries, with the result of executing instructions, or with a known emulated model.
 */
#include "base/cpu_features.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

namespace base {
namespace {

constexpr uint64_t bit(int i) { return uint64_t{1} << i; }

TEST(ProcessorFeatures, MapsCapabilityWordsToProbeBits) {
  struct Case {
    const char* name;
    // Linux arm64 bits: 3 is AES, 5 SHA1, 6 SHA2, 9 and 10 scalar and vector half precision, 20
    // dot product and 22 SVE.
    uint64_t hwcap;
    // Bits 13, 23 and 37 stand for i8mm, SME and SME2. They count only when hwcap has the dot
    // product bit, and SME2 also needs SME.
    uint64_t hwcap2;
    uint32_t expected;
  };
  // The model words can be read the same way: 0x8fb has bits 3, 5 and 6 but neither 9 nor 10,
  // hence AES, SHA1 and SHA256 without half precision. 0x119ffb adds 9, 10 and 20, hence half
  // precision and dot product too.
  const Case cases[] = {
      {"nothing", 0, 0, 0},
      {"aes sha1 sha2", bit(3) | bit(5) | bit(6), 0, kProbeAes | kProbeSha1 | kProbeSha256},
      {"scalar half precision alone", bit(9), 0, 0},
      {"vector half precision alone", bit(10), 0, 0},
      {"both half precision bits", bit(9) | bit(10), 0, kProbeFp16},
      {"sve", bit(22), 0, kProbeSve},
      {"hwcap2 ignored without dotprod", bit(3), bit(13) | bit(23) | bit(37), kProbeAes},
      {"dotprod with i8mm", bit(20), bit(13), kProbeDotProd | kProbeI8mm},
      {"sme2 without sme", bit(20), bit(37), kProbeDotProd},
      {"sme and sme2", bit(20), bit(23) | bit(37), kProbeDotProd | kProbeSme | kProbeSme2},
      // Words the emulator reports for its processor models.
      {"cortex-a57", 0x8fb, 0, kProbeAes | kProbeSha1 | kProbeSha256},
      {"neoverse-n1", 0x119ffb, 0,
       kProbeAes | kProbeSha1 | kProbeSha256 | kProbeFp16 | kProbeDotProd},
      {"a64fx", 0x415ffb, 0, kProbeAes | kProbeSha1 | kProbeSha256 | kProbeFp16 | kProbeSve},
      {"max", 0xecfffffb, 0x7f877fff, 0xff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_word_from_hwcap(c.hwcap, c.hwcap2), c.expected);
  }
}

TEST(ProcessorFeatures, PlacesEachProbeBitAtItsFeatureBit) {
  const struct {
    uint32_t probe;
    int feature_bit;
    const char* name;
  } cases[] = {
      {kProbeAes, 32, "armv8_aes"},         {kProbeSha1, 33, "armv8_sha1"},
      {kProbeSha256, 34, "armv8_sha2"},     {kProbeDotProd, 35, "armv8_dotprod"},
      {kProbeI8mm, 36, "armv8_i8mm"},       {kProbeFp16, 37, "armv8_fp16"},
      {kProbeSve, 38, "armv8_sve"},         {kProbeSme, 39, "armv8_sme"},
      {kProbeSme2, 40, "armv8_sme2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One probe bit is passed at a time, so two swapped positions cannot cancel out.
    EXPECT_EQ(instruction_set_word_from_probe(c.probe), bit(c.feature_bit));
    EXPECT_EQ(instruction_set_feature_names.at(c.feature_bit), c.name);
  }
  EXPECT_EQ(instruction_set_word_from_probe(0), 0u);
  // The table has gaps, such as bits 25 and 63, so its size is not the highest bit plus one.
  EXPECT_EQ(instruction_set_feature_names.size(), 38u);
}

TEST(ProcessorFeatures, NamesActiveFeaturesInBitOrderWithoutArmPrefix) {
  const struct {
    uint64_t word;
    // Names come in order of rising bit number, joined by single spaces. Only the "armv8_" prefix
    // is cut, so "riscv_v" keeps its own.
    const char* expected;
  } cases[] = {
      {0, ""},
      {bit(32) | bit(33) | bit(34) | bit(35) | bit(37), "aes sha1 sha2 dotprod fp16"},
      {bit(40) | bit(38), "sve sme2"},
      {bit(0) | bit(20), "aesni shani"},
      {bit(48) | bit(52), "riscv_v riscv_zvfh"},
      // A bit without a name contributes only its separator.
      {bit(25) | bit(32), " aes"},
      {bit(32) | bit(63), "aes "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(instruction_set_name(c.word), c.expected);
  }
}

TEST(ProcessorFeatures, NativeAndActiveWordsAgreeWithQueries) {
  EXPECT_EQ(native_instruction_set_flags(), instruction_set_flags());
  const uint64_t word = instruction_set_flags();
  // Bits 0 to 23 belong to x86. Everything above them must equal the mapped Arm probe, so a stray
  // bit in another family also fails.
  constexpr uint64_t kX86Bits = (uint64_t{1} << 24) - 1;
  EXPECT_EQ(word & ~kX86Bits, instruction_set_word_from_probe(processor_feature_probe()));
  EXPECT_EQ(instruction_set_name(), instruction_set_name(word));
  const struct {
    bool (*query)();
    int bit;
  } queries[] = {
      {has_armv8_aes, 32},  {has_armv8_sha1, 33}, {has_armv8_sha2, 34},
      {has_armv8_dotprod, 35}, {has_armv8_i8mm, 36}, {has_armv8_fp16, 37},
      {has_armv8_sve, 38},  {has_armv8_sme, 39},  {has_armv8_sme2, 40},
  };
  for (const auto& q : queries) {
    SCOPED_TRACE(q.bit);
    EXPECT_EQ(q.query(), ((word >> q.bit) & 1) != 0);
  }
  const struct {
    bool (*query)();
    int bit;
  } x86_queries[] = {
      {has_aesni, 0},     {has_sse2, 5},       {has_sse41, 7},     {has_avx, 8},
      {has_avx2, 10},     {has_avxvnni, 11},   {has_avx512f, 12},  {has_avx512bw, 14},
      {has_avx512vl, 15}, {has_avx512vnni, 16}, {has_x86_fma, 18},  {has_shani, 20},
  };
  for (const auto& q : x86_queries) {
    SCOPED_TRACE(q.bit);
    EXPECT_EQ(q.query(), ((word >> q.bit) & 1) != 0);
  }
  EXPECT_FALSE(has_riscv_v());
#if defined(__aarch64__)
  // Only the Arm family is probed here.
  EXPECT_EQ(word & ~(((uint64_t{1} << 9) - 1) << 32), 0u);
  EXPECT_FALSE(has_sse42());
#else
  // Another architecture's capability bits never pass as Arm ones.
  EXPECT_EQ(processor_feature_probe(), 0u);
  EXPECT_EQ(word & ~kX86Bits, 0u);
#endif
#if defined(__x86_64__)
  // The build's own level (x86-64-v3) guarantees these.
  EXPECT_TRUE(has_sse2());
  EXPECT_TRUE(has_sse42());
  EXPECT_TRUE(has_avx2());
  EXPECT_TRUE(has_x86_fma());
#endif
}

TEST(ProcessorFeatures, MapsCpuidLeavesToX86FeatureBits) {
  // Positions in ECX of CPUID leaf 1; the next group belongs to leaf 7, in EBX except for VNNI in
  // ECX.
  constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28, kFma = 1u << 12, kSse41 = 1u << 19;
  constexpr uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16, kAvx512bw = 1u << 30,
                     kAvx512vl = 1u << 31, kVnni = 1u << 11;
  const auto bits = [](std::initializer_list<int> list) {
    uint64_t word = 0;
    for (int b : list) word |= uint64_t{1} << b;
    return word;
  };
  X86Cpuid full;
  full.leaf1_ecx = kOsxsave | kAvx | kFma | kSse41;
  full.leaf1_edx = 3u << 25;  // SSE, SSE2
  full.leaf7_ebx = kAvx2 | kAvx512f | kAvx512bw | kAvx512vl;
  full.leaf7_ecx = kVnni;
  full.leaf7_1_eax = 1u << 4;  // AVX-VNNI
  // XCR0 tells which registers the system saves: bits 0 to 2 are x87, SSE and YMM, bits 5 to 7 the
  // AVX-512 state. 0xe7 sets all six, 0x7 drops AVX-512 and 0x3 drops YMM as well.
  full.xcr0 = 0xe7;
  X86Cpuid ymm_only = full;
  ymm_only.xcr0 = 0x7;
  X86Cpuid no_osxsave = full;
  // xcr0 keeps its full value here, so the mapping must ignore it when OSXSAVE is off.
  no_osxsave.leaf1_ecx &= ~kOsxsave;
  X86Cpuid no_vector_state = full;
  no_vector_state.xcr0 = 0x3;
  const struct {
    const char* name;
    X86Cpuid leaves;
    uint64_t word;
  } cases[] = {
      {"nothing", X86Cpuid{}, 0},
      {"everything saved", full, bits({4, 5, 7, 8, 10, 11, 12, 14, 15, 16, 18})},
      // The system saves no ZMM state: AVX-512 is unusable, AVX2 is not.
      {"ymm state only", ymm_only, bits({4, 5, 7, 8, 10, 11, 18})},
      // No xgetbv: no vector extension at all, the SSE family stays.
      {"no osxsave", no_osxsave, bits({4, 5, 7})},
      {"no ymm state", no_vector_state, bits({4, 5, 7})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(instruction_set_word_from_cpuid(c.leaves), c.word);
  }
}

void illegal_instruction() {
#if defined(__aarch64__)
  __asm__ volatile(".inst 0x00000000");  // permanently undefined
#elif defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("ud2");
#else
  // Elsewhere the signal is raised directly, which the probe sees as an illegal instruction too.
  raise(SIGILL);
#endif
}

void legal_instruction() { __asm__ volatile("nop"); }

int g_marker_calls = 0;
// Stands in for a handler the program had installed before probing; the count shows whether a
// probe's signal leaked to it.
void marker_handler(int) { ++g_marker_calls; }

TEST(ProcessorFeatures, InstructionProbeCatchesIllegalInstructionsAndRestoresHandler) {
  struct sigaction marker = {};
  marker.sa_handler = marker_handler;
  sigemptyset(&marker.sa_mask);
  struct sigaction before = {};
  ASSERT_EQ(sigaction(SIGILL, &marker, &before), 0);

  // The second illegal body shows that the probe can catch SIGILL again after the first, and the
  // legal ones that it carries on normally afterwards.
  void (*const bodies[])() = {illegal_instruction, legal_instruction, illegal_instruction,
                              legal_instruction};
  // Bit i is set when bodies[i] ran to its end: indexes 1 and 3 give 0b1010.
  EXPECT_EQ(detail::run_instruction_probes(bodies, 4), 0b1010u);

  struct sigaction after = {};
  // Puts the original handler back and, in the same call, fetches the one the probe left in place.
  ASSERT_EQ(sigaction(SIGILL, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, marker_handler);
  EXPECT_EQ(g_marker_calls, 0);
}

#if defined(__aarch64__)
// The .arch_extension directive lets the assembler accept the instruction whatever the build
// targets, and the clobber tells the compiler which register it overwrites. The three functions
// below work the same way.
void execute_aese() { __asm__ volatile(".arch_extension aes\n\taese v0.16b, v1.16b" ::: "v0"); }
void execute_sha1h() { __asm__ volatile(".arch_extension sha2\n\tsha1h s0, s1" ::: "v0"); }
void execute_sha256su0() {
  __asm__ volatile(".arch_extension sha2\n\tsha256su0 v0.4s, v1.4s" ::: "v0");
}
void execute_rdvl() { __asm__ volatile(".arch_extension sve\n\trdvl x0, #1" ::: "x0"); }
#endif

// The instruction probe (used when the kernel gives no capability word) must
// find what the capability word reports.
TEST(ProcessorFeatures, InstructionProbeAgreesWithCapabilityWord) {
#if defined(__aarch64__)
  void (*const bodies[])() = {execute_aese, execute_sha1h, execute_sha256su0, execute_rdvl};
  const uint32_t ran = detail::run_instruction_probes(bodies, 4);
  // This works because the first three bodies, AES, SHA1 and SHA256, stand in the order of the
  // three lowest probe bits. SVE is compared through its query instead.
  EXPECT_EQ(ran & 7, processor_feature_probe() & 7);
  EXPECT_EQ((ran >> 3) & 1, has_armv8_sve() ? 1u : 0u);
#else
  GTEST_SKIP() << "Arm instructions";
#endif
}

// Under the emulator the processor model is known; VELTRIX_QEMU_CPU names it
// (the text given to -cpu, options after a comma).
TEST(ProcessorFeatures, ReportsTheEmulatedModelsFeatures) {
  const char* env = std::getenv("VELTRIX_QEMU_CPU");
  if (env == nullptr || *env == '\0') GTEST_SKIP() << "VELTRIX_QEMU_CPU not set";
  const std::string text = env;
  // "max,sme=off" gives "max"; without a comma, find returns npos and the whole text is taken.
  const std::string model = text.substr(0, text.find(','));
  // The lane turns SME off on some models (",sme=off").
  const bool sme_off = text.find(",sme=off") != std::string::npos;
  const struct {
    const char* model;
    // For "max", (bit(8) - 1) << 32 sets bits 32 to 39, all the Arm features except SME2 at bit
    // 40.
    uint64_t word;
    const char* names;
  } cases[] = {
      {"cortex-a57", bit(32) | bit(33) | bit(34), "aes sha1 sha2"},
      {"neoverse-n1", bit(32) | bit(33) | bit(34) | bit(35) | bit(37),
       "aes sha1 sha2 dotprod fp16"},
      {"a64fx", bit(32) | bit(33) | bit(34) | bit(37) | bit(38), "aes sha1 sha2 fp16 sve"},
      {"max", ((bit(8) - 1) << 32), "aes sha1 sha2 dotprod i8mm fp16 sve sme"},
  };
  for (const auto& c : cases) {
    if (model != c.model) continue;
    std::string names = c.names;
    // The flags lose bit 39 when SME is off, so the name must go as well. Models that never list
    // it pass through unchanged.
    if (sme_off && names.size() >= 4 && names.compare(names.size() - 4, 4, " sme") == 0)
      names.resize(names.size() - 4);
    EXPECT_EQ(instruction_set_flags(), sme_off ? c.word & ~bit(39) : c.word);
    EXPECT_EQ(instruction_set_name(), names);
    return;
  }
  // An unlisted model fails instead of being skipped, so running on a new one requires adding its
  // row above.
  FAIL() << "no expectation for model " << model;
}

}  // namespace
}  // namespace base
