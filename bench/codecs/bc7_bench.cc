// BC7 encoding of one 2048x2048 synthetic photo texture on a 16-thread task
// arena and on one thread. No BC7 encoder ships with Debian, so no
// reference runs beside it; the bytes per second are the number to watch.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "base/memory.h"
#include "bench/reference_ratio.h"
#include "datagen/textures/texture_fixtures.h"
#include "veltrix/codecs/bcn.h"

namespace {

base::Image<unsigned char>& texture() {
  static base::Image<unsigned char> img = datagen::make_texture(datagen::TextureKind::kPhoto, 2048, 2048, 2048);
  return img;
}

void encode_on(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    arena.execute([&] { codecs::bc7_encode_tbb(texture(), &data, &size); });
    benchmark::DoNotOptimize(data);
    base::free(data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(texture().bytes()));
}

BENCHMARK(encode_on)->Name("bc7_encode_2048/veltrix")->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
