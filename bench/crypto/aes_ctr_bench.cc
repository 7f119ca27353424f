// Our AES-256 counter mode next to OpenSSL's on the jobs the in-memory FAT
// volumes give it: one 4096-byte sector with its key (the volumes expand the
// key per sector), and 1 MiB in one call.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "base/aes.h"
#include "bench/reference_ratio.h"

namespace {

// Each iteration encrypts one whole buffer, and both sides get the same input bytes, key and run
// of sector numbers, so their times can be compared. The benchmark argument is the buffer size in
// bytes and also feeds the throughput figure.
const uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                          0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                          0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

void veltrix_ctr(benchmark::State& state) {
  std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<uint8_t> out(in.size());
  uint64_t sector = 0;
  for (auto _ : state) {
    uint8_t counter[16];
    // Each iteration builds a new counter block, from sector 0 upwards, as if the next sector were
    // being encrypted.
    crypto::aes_ctr_set_counter(counter, sector++);
    crypto::aes_ctr(in.data(), out.data(), in.size(), kKey, 256, counter);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void openssl_ctr(benchmark::State& state) {
  std::vector<uint8_t> in(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<uint8_t> out(in.size());
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  uint64_t sector = 0;
  for (auto _ : state) {
    uint8_t counter[16];
    crypto::aes_ctr_set_counter(counter, sector++);
    int written = 0;
    // Key and counter are set inside the timed loop, so OpenSSL also pays for its key expansion
    // each time; only the context allocation stays outside. CTR is a stream mode, so the update
    // call writes every byte and no final call is needed.
    if (EVP_EncryptInit_ex(context, EVP_aes_256_ctr(), nullptr, kKey, counter) != 1 ||
        EVP_EncryptUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size())) != 1) {
      state.SkipWithError("OpenSSL refused the job");
      // Leaving by break rather than return still reaches the free below.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(veltrix_ctr)->Name("aes256_ctr_sector/veltrix")->Arg(4096);
BENCHMARK(openssl_ctr)->Name("aes256_ctr_sector/openssl")->Arg(4096);
BENCHMARK(veltrix_ctr)->Name("aes256_ctr_1mib/veltrix")->Arg(1 << 20);
BENCHMARK(openssl_ctr)->Name("aes256_ctr_1mib/openssl")->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
