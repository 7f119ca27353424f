// ZSTD_CCtx_getParameter is in the library's advanced section.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "compression/zstd_compressor.h"

#include <gtest/gtest.h>

#include <memory>

#include "compression_test_support.h"

namespace {

struct Parameters {
  int level;
  int workers;
  int job_size;
};

// Asks the library what it stored after zstd_set_parameters ran, so the checks see the context's
// real settings and not the values that were passed in. The deleter frees the context once the
// three values are copied out.
Parameters parameters_for(int threads, compression::CompressionLevel level, size_t src_len) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  compression::zstd_set_parameters(context.get(), threads, level, src_len);
  Parameters p{};
  ZSTD_CCtx_getParameter(context.get(), ZSTD_c_compressionLevel, &p.level);
  ZSTD_CCtx_getParameter(context.get(), ZSTD_c_nbWorkers, &p.workers);
  ZSTD_CCtx_getParameter(context.get(), ZSTD_c_jobSize, &p.job_size);
  return p;
}

TEST(ZSTDCompressorTest, WorkersFollowThreadsAndInputPieces) {
  // Expected workers are the smaller of the thread count and the number of 524288-byte pieces,
  // rounded up. 524289 bytes make two pieces, so eight threads give 2; 10 MiB make twenty, so
  // three threads give 3. Empty input still counts as one piece.
  struct Case {
    int threads;
    size_t src_len;
    int workers;  // 0: no worker parameters set
    int job_size;
  } cases[] = {
      {8, 1048576, 2, 524288},
      {8, 100, 1, 524288},
      {8, 0, 1, 524288},
      {8, 524289, 2, 524288},
      {3, 10 * 1048576, 3, 524288},
      {2, 1, 1, 524288},
      {1, 1048576, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.src_len << " bytes");
    const Parameters p = parameters_for(c.threads, compression::kCompressionLevelDefault, c.src_len);
    EXPECT_EQ(p.workers, c.workers);
    EXPECT_EQ(p.job_size, c.job_size);
    // The standalone count must agree with the context, including 0 for a single thread.
    EXPECT_EQ(compression::zstd_worker_count(c.threads, c.src_len), c.workers);
  }
}

TEST(ZSTDCompressorTest, LevelsMapToLibraryLevels) {
  EXPECT_EQ(parameters_for(1, compression::kCompressionLevelDefault, 10).level, 3);
  EXPECT_EQ(parameters_for(1, compression::kCompressionLevelLow, 10).level, 3);
  EXPECT_EQ(parameters_for(1, compression::kCompressionLevelHigh, 10).level, 12);
}

}  // namespace
