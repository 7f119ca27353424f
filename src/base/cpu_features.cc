/*
 * Works out the processor's features once per process as a 64-bit word and answers queries from
 * it. On 64-bit Arm the kernel's capability words, or trial instructions when the first word is
 * missing, give a probe word that is mapped to bits 32 to 40. On x86-64, CPUID and the XCR0
 * register give bits 0 to 23. The first query makes record() OR both parts together, and the has_
 * functions then test single bits, except has_sse42(), which asks CPUID itself.
 */
#include "base/cpu_features.h"

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#if defined(__aarch64__)
#include <sys/auxv.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace base {

// The keys are bit positions in the feature word. They must agree with the kBit constants, with
// the order of the flags array in instruction_set_word_from_cpuid() and with the numbers the has_
// functions pass.
const std::map<int, std::string> instruction_set_feature_names = {
    {0, "aesni"},         {1, "pclmul"},       {2, "vaes512"},       {3, "vaes256"},
    {4, "sse"},           {5, "sse2"},         {6, "sse3"},          {7, "sse41"},
    {8, "avx"},           {9, "f16c"},         {10, "avx2"},         {11, "avxvnni"},
    {12, "avx512f"},      {13, "avx512dq"},    {14, "avx512bw"},     {15, "avx512vl"},
    {16, "avx512vnni"},   {17, "avx512fp16"},  {18, "x86_fma"},      {19, "amxint8"},
    {20, "shani"},        {21, "gfni"},        {22, "avx512vbmi"},   {23, "avx512vbmi2"},
    {32, "armv8_aes"},    {33, "armv8_sha1"},  {34, "armv8_sha2"},   {35, "armv8_dotprod"},
    {36, "armv8_i8mm"},   {37, "armv8_fp16"},  {38, "armv8_sve"},    {39, "armv8_sme"},
    {40, "armv8_sme2"},   {48, "riscv_v"},     {49, "riscv_zvkb"},   {50, "riscv_zvkg"},
    {51, "riscv_zvkned"}, {52, "riscv_zvfh"},
};

namespace {

// Kernel capability bits (aarch64 AT_HWCAP / AT_HWCAP2).
constexpr uint64_t kHwcapAes = uint64_t{1} << 3;
constexpr uint64_t kHwcapSha1 = uint64_t{1} << 5;
constexpr uint64_t kHwcapSha2 = uint64_t{1} << 6;
constexpr uint64_t kHwcapFphp = uint64_t{1} << 9;
constexpr uint64_t kHwcapAsimdhp = uint64_t{1} << 10;
constexpr uint64_t kHwcapAsimddp = uint64_t{1} << 20;
constexpr uint64_t kHwcapSve = uint64_t{1} << 22;
constexpr uint64_t kHwcap2I8mm = uint64_t{1} << 13;
constexpr uint64_t kHwcap2Sme = uint64_t{1} << 23;
// Bit 37 does not fit in 32 bits, so the second capability word must stay 64 bits wide on its way
// here.
constexpr uint64_t kHwcap2Sme2 = uint64_t{1} << 37;

// Feature-word bits of the Arm family.
constexpr int kBitArmAes = 32;
constexpr int kBitArmSha1 = 33;
constexpr int kBitArmSha2 = 34;
constexpr int kBitArmDotProd = 35;
constexpr int kBitArmI8mm = 36;
constexpr int kBitArmFp16 = 37;
constexpr int kBitArmSve = 38;
constexpr int kBitArmSme = 39;
constexpr int kBitArmSme2 = 40;

// One return point for the whole process: two probe runs at the same time would overwrite each
// other's. The pthread_once in processor_feature_probe() keeps detection from overlapping itself.
sigjmp_buf g_probe_jump;

// Returning normally would run the same illegal instruction again, so the handler jumps back into
// run_instruction_probes(). The signal number is non-zero, which makes sigsetjmp there take the
// "did not run" path.
void on_sigill(int signal_number) { siglongjmp(g_probe_jump, signal_number); }

// Written only by detect_processor_features(); stays 0 on processors other than 64-bit Arm.
uint32_t g_probe_word = 0;
pthread_once_t g_probe_once = PTHREAD_ONCE_INIT;

#if defined(__aarch64__)
// One instruction of each cryptographic extension; operands are whatever the
// registers hold, the result is discarded.
void execute_aese() { __asm__ volatile(".arch_extension aes\n\taese v0.16b, v1.16b" ::: "v0"); }
// The assembler counts the SHA-1 instructions as part of its sha2 extension.
void execute_sha1h() { __asm__ volatile(".arch_extension sha2\n\tsha1h s0, s1" ::: "v0"); }
void execute_sha256su0() {
  __asm__ volatile(".arch_extension sha2\n\tsha256su0 v0.4s, v1.4s" ::: "v0");
}
#endif

void detect_processor_features() {
#if defined(__aarch64__)
  const uint64_t hwcap = getauxval(AT_HWCAP);
  // getauxval returns 0 for a missing entry. Only the low 32 bits are tested, so a word with
  // nothing but higher bits set also goes to the trial instructions.
  if (static_cast<uint32_t>(hwcap) != 0) {
    // AT_HWCAP2 is consulted only behind the dot-product bit.
    const uint64_t hwcap2 = (hwcap & kHwcapAsimddp) ? getauxval(AT_HWCAP2) : 0;
    g_probe_word = probe_word_from_hwcap(hwcap, hwcap2);
    return;
  }
  // No capability word: try the instructions. Their order matches probe bits
  // 0, 1 and 2; every other feature counts as absent.
  static void (*const bodies[])() = {execute_aese, execute_sha1h, execute_sha256su0};
  g_probe_word = detail::run_instruction_probes(bodies, 3);
#endif
}

#if defined(__x86_64__)
// Gathers the raw register values and judges nothing; instruction_set_word_from_cpuid() does that.
// Leaves the processor does not offer keep the values X86Cpuid starts with.
X86Cpuid read_cpuid() {
  X86Cpuid leaves;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return leaves;
  leaves.leaf1_ecx = ecx;
  leaves.leaf1_edx = edx;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    leaves.leaf7_ebx = ebx;
    leaves.leaf7_ecx = ecx;
    leaves.leaf7_edx = edx;
    // After leaf 7, subleaf 0, eax holds the highest subleaf number, so it must be tested before
    // the next call overwrites it.
    if (eax >= 1 && __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx)) leaves.leaf7_1_eax = eax;
  }
  // xgetbv is legal only once the system has enabled it (OSXSAVE).
  if (leaves.leaf1_ecx & (1u << 27)) {
    uint32_t low = 0, high = 0;
    // ecx = 0 selects XCR0, the set of register states the system saves. It arrives as two 32-bit
    // halves.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    leaves.xcr0 = (uint64_t{high} << 32) | low;
  }
  return leaves;
}
#endif

uint64_t detect_x86_word() {
#if defined(__x86_64__)
  return instruction_set_word_from_cpuid(read_cpuid());
#else
  return 0;
#endif
}

struct InstructionSetRecord {
  uint64_t native;
  uint64_t active;
};

// The first call does the detection, and the language makes concurrent first callers wait for it.
// The two words use separate bit ranges, so the OR cannot mix an Arm feature with an x86 one. Both
// fields start with the same word.
const InstructionSetRecord& record() {
  static const InstructionSetRecord instance = [] {
    const uint64_t word =
        instruction_set_word_from_probe(processor_feature_probe()) | detect_x86_word();
    return InstructionSetRecord{word, word};
  }();
  return instance;
}

bool active_bit(int bit) { return (record().active >> bit) & 1; }

}  // namespace

namespace detail {

// Runs each body with SIGILL caught and returns a word in which bit i is set when body i finished.
// If the second of three bodies traps, the result is binary 101, or 5. The handler applies to the
// whole process while this runs, and `count` must not exceed 32, the width of the result.
uint32_t run_instruction_probes(void (*const bodies[])(), int count) {
  struct sigaction action = {};
  action.sa_handler = on_sigill;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  struct sigaction previous = {};
  sigaction(SIGILL, &action, &previous);

  // Nothing changes between sigsetjmp and a jump back, so the loop state
  // survives the jump; volatile keeps `ran` out of registers all the same.
  volatile uint32_t ran = 0;
  for (int i = 0; i < count; ++i) {
    // The 1 saves the signal mask. SIGILL is blocked while its handler runs, and jumping out skips
    // the usual unblocking; without the restored mask, a second illegal instruction would end the
    // process.
    if (sigsetjmp(g_probe_jump, 1) == 0) {
      bodies[i]();
      ran = ran | (1u << i);
    }
  }

  // Puts the earlier handler back, so a later SIGILL is treated as it was before the probes.
  sigaction(SIGILL, &previous, nullptr);
  return ran;
}

}  // namespace detail

// Uses only its arguments. The `hwcap2` bits count only when `hwcap` has the dot-product bit: bits
// 3 and 20 of `hwcap` with bit 13 of `hwcap2` give AES, dot product and I8MM, but without bit 20
// only AES is left.
uint32_t probe_word_from_hwcap(uint64_t hwcap, uint64_t hwcap2) {
  uint32_t probe = 0;
  if (hwcap & kHwcapAes) probe |= kProbeAes;
  if (hwcap & kHwcapSha1) probe |= kProbeSha1;
  if (hwcap & kHwcapSha2) probe |= kProbeSha256;
  // Half precision has one bit for scalar and one for vector instructions; the feature is reported
  // only when both are set.
  if ((hwcap & (kHwcapFphp | kHwcapAsimdhp)) == (kHwcapFphp | kHwcapAsimdhp)) probe |= kProbeFp16;
  if (hwcap & kHwcapSve) probe |= kProbeSve;
  if (hwcap & kHwcapAsimddp) {
    probe |= kProbeDotProd;
    if (hwcap2 & kHwcap2I8mm) probe |= kProbeI8mm;
    // SME2 extends SME, so its bit is ignored when the SME bit is clear.
    if (hwcap2 & kHwcap2Sme) {
      probe |= kProbeSme;
      if (hwcap2 & kHwcap2Sme2) probe |= kProbeSme2;
    }
  }
  return probe;
}

// Translates probe bits to feature bits through the table; probe bits without an entry are
// dropped. AES and SHA-256 together become bits 32 and 34, the word 0x500000000.
uint64_t instruction_set_word_from_probe(uint32_t probe) {
  static constexpr struct {
    uint32_t probe_bit;
    int feature_bit;
  } kMap[] = {
      {kProbeAes, kBitArmAes},         {kProbeSha1, kBitArmSha1}, {kProbeSha256, kBitArmSha2},
      {kProbeDotProd, kBitArmDotProd}, {kProbeI8mm, kBitArmI8mm}, {kProbeFp16, kBitArmFp16},
      {kProbeSve, kBitArmSve},         {kProbeSme, kBitArmSme},   {kProbeSme2, kBitArmSme2},
  };
  uint64_t word = 0;
  for (const auto& entry : kMap) {
    // The shifted 1 must be 64 bits wide, since these feature bits start at 32.
    if (probe & entry.probe_bit) word |= uint64_t{1} << entry.feature_bit;
  }
  return word;
}

// A feature needs its CPUID bit and, where it uses wider registers, the system's support for
// saving them. Without OSXSAVE, `ymm`, `zmm` and `tiles` are all false, whatever XCR0 holds.
uint64_t instruction_set_word_from_cpuid(const X86Cpuid& leaves) {
  const auto bit = [](uint32_t word, int n) { return ((word >> n) & 1) != 0; };
  // The vector registers count only when the system saves their state:
  // XMM|YMM for the 256-bit forms, plus opmask and both ZMM halves for
  // AVX-512, plus the tile state for AMX.
  constexpr uint64_t kYmmState = 0x6;
  constexpr uint64_t kZmmState = 0xe6;
  constexpr uint64_t kTileState = uint64_t{3} << 17;
  const bool osxsave = bit(leaves.leaf1_ecx, 27);
  const bool ymm = osxsave && (leaves.xcr0 & kYmmState) == kYmmState;
  // All the mask's bits must be set. With XCR0 = 7, the 256-bit test gives 7 & 0x6 = 0x6 and
  // passes, while this one gives 7 & 0xe6 = 0x6 and fails: AVX2 can be reported, AVX-512 cannot.
  const bool zmm = osxsave && (leaves.xcr0 & kZmmState) == kZmmState;
  const bool tiles = osxsave && (leaves.xcr0 & kTileState) == kTileState;
  const bool avx = ymm && bit(leaves.leaf1_ecx, 28);
  const bool avx512f = zmm && bit(leaves.leaf7_ebx, 16);
  const bool vaes = bit(leaves.leaf7_ecx, 9);
  // The position in this array is the bit number in the result, so inserting or reordering entries
  // would change the meaning of every later bit.
  const bool flags[24] = {
      bit(leaves.leaf1_ecx, 25),                   // aesni
      bit(leaves.leaf1_ecx, 1),                    // pclmul
      avx512f && vaes,                             // vaes512
      avx && vaes,                                 // vaes256
      bit(leaves.leaf1_edx, 25),                   // sse
      bit(leaves.leaf1_edx, 26),                   // sse2
      bit(leaves.leaf1_ecx, 0),                    // sse3
      bit(leaves.leaf1_ecx, 19),                   // sse41
      avx,                                         // avx
      avx && bit(leaves.leaf1_ecx, 29),            // f16c
      avx && bit(leaves.leaf7_ebx, 5),             // avx2
      avx && bit(leaves.leaf7_1_eax, 4),           // avxvnni
      avx512f,                                     // avx512f
      avx512f && bit(leaves.leaf7_ebx, 17),        // avx512dq
      avx512f && bit(leaves.leaf7_ebx, 30),        // avx512bw
      avx512f && bit(leaves.leaf7_ebx, 31),        // avx512vl
      avx512f && bit(leaves.leaf7_ecx, 11),        // avx512vnni
      avx512f && bit(leaves.leaf7_edx, 23),        // avx512fp16
      avx && bit(leaves.leaf1_ecx, 12),            // x86_fma
      tiles && bit(leaves.leaf7_edx, 25),          // amxint8
      bit(leaves.leaf7_ebx, 29),                   // shani
      bit(leaves.leaf7_ecx, 8),                    // gfni
      avx512f && bit(leaves.leaf7_ecx, 1),         // avx512vbmi
      avx512f && bit(leaves.leaf7_ecx, 6),         // avx512vbmi2
  };
  uint64_t word = 0;
  for (int n = 0; n < 24; ++n)
    if (flags[n]) word |= uint64_t{1} << n;
  return word;
}

// pthread_once returns only after detection has finished, in whichever thread it ran, so the plain
// global can then be read without a lock.
uint32_t processor_feature_probe() {
  pthread_once(&g_probe_once, detect_processor_features);
  return g_probe_word;
}

uint64_t native_instruction_set_flags() { return record().native; }

uint64_t instruction_set_flags() { return record().active; }

// Lists the set bits from lowest to highest, separated by spaces and without the "armv8_" prefix:
// bits 32 and 35 give "aes dotprod", and 0 gives an empty string. Names such as "x86_fma" keep
// their prefix.
std::string instruction_set_name(uint64_t word) {
  static const char* const kPrefixes[] = {"armv8_"};
  std::string result;
  bool first = true;
  for (int bit = 0; bit < 64; ++bit) {
    if (!((word >> bit) & 1)) continue;
    if (!first) result += ' ';
    first = false;
    const auto found = instruction_set_feature_names.find(bit);
    if (found == instruction_set_feature_names.end()) continue;
    std::string name = found->second;
    for (const char* prefix : kPrefixes) {
      const size_t at = name.find(prefix);
      if (at != std::string::npos) name.erase(at, std::char_traits<char>::length(prefix));
    }
    result += name;
  }
  return result;
}

std::string instruction_set_name() { return instruction_set_name(instruction_set_flags()); }

bool has_armv8_aes() { return active_bit(kBitArmAes); }
bool has_armv8_sha1() { return active_bit(kBitArmSha1); }
bool has_armv8_sha2() { return active_bit(kBitArmSha2); }
bool has_armv8_dotprod() { return active_bit(kBitArmDotProd); }
bool has_armv8_i8mm() { return active_bit(kBitArmI8mm); }
bool has_armv8_fp16() { return active_bit(kBitArmFp16); }
bool has_armv8_sve() { return active_bit(kBitArmSve); }
bool has_armv8_sme() { return active_bit(kBitArmSme); }
bool has_armv8_sme2() { return active_bit(kBitArmSme2); }

// The numbers from here on are positions in the flags array of instruction_set_word_from_cpuid().
bool has_aesni() { return active_bit(0); }
bool has_pclmul() { return active_bit(1); }
bool has_vaes512() { return active_bit(2); }
bool has_vaes256() { return active_bit(3); }
bool has_sse() { return active_bit(4); }
bool has_sse2() { return active_bit(5); }
bool has_sse3() { return active_bit(6); }
bool has_sse41() { return active_bit(7); }
// Reads CPUID leaf 1 once and keeps the answer, so it does not depend on the active word as its
// neighbours do.
bool has_sse42() {
#if defined(__x86_64__)
  // Not a bit of the feature word: its names are fixed.
  static const bool present = (read_cpuid().leaf1_ecx >> 20) & 1;
  return present;
#else
  return false;
#endif
}
// This bit already includes the check that the system saves the YMM registers, so callers need not
// repeat it.
bool has_avx() { return active_bit(8); }
bool has_f16c() { return active_bit(9); }
bool has_avx2() { return active_bit(10); }
bool has_avxvnni() { return active_bit(11); }
bool has_avx512f() { return active_bit(12); }
bool has_avx512dq() { return active_bit(13); }
bool has_avx512bw() { return active_bit(14); }
bool has_avx512vl() { return active_bit(15); }
bool has_avx512vnni() { return active_bit(16); }
bool has_avx512fp16() { return active_bit(17); }
bool has_x86_fma() { return active_bit(18); }
bool has_amxint8() { return active_bit(19); }
// The SHA instructions work on XMM registers, so this bit can be set even when has_avx() is false.
bool has_shani() { return active_bit(20); }

bool has_riscv_v() { return active_bit(48); }
bool has_riscv_zvkb() { return active_bit(49); }
bool has_riscv_zvkg() { return active_bit(50); }
bool has_riscv_zvkned() { return active_bit(51); }
bool has_riscv_zvfh() { return active_bit(52); }

}  // namespace base
