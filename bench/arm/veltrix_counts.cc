// Our kernels for the instruction-count lane: each job is run once to warm
// up (first-call choices, lazy tables), then once inside the counted
// region; inputs and weight packing stay outside it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/cpu_features.h"
#include "base/image/box_resize.h"
#include "base/image/compare.h"
#include "base/image/composite.h"
#include "base/image/convert.h"
#include "base/image/histogram.h"
#include "bench/arm/job.h"
#include "bench/arm/region.h"
#include "bench/inputs.h"
#include "bench/ml/graph_inputs.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/backend/cpu/weights_handler.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/sfm/fast_corners.h"
#include "veltrix/workload/cpu/log_mel_spectrogram.h"

namespace {

using armcount::Job;
using armcount::counted;
using base::Image;
using ml::cpu::Matrix;

void sgemm(const Job& job) {
  const int n = job.arg(0);
  auto a = bench::random_floats(size_t(n) * n, 1);
  auto b = bench::random_floats(size_t(n) * n, 2);
  std::vector<float> c(size_t(n) * n);
  Matrix<float> C{n, n, c.data()};
  // The empty matrix stands in the bias position and goes with kBiasNone. Here b is passed as
  // generated, without the transposition the XNNPACK job needs.
  counted([&] {
    ml::cpu::sgemm({n, n, a.data()}, {n, n, b.data()}, Matrix<float>{}, C, ml::cpu::kBiasNone);
  });
  // The name comes from asking for the choice again, not from the call that ran, so it is right as
  // long as sgemm uses this same choice.
  armcount::report(ml::cpu::choose_sgemm_kernel().name, double(n) * n * n);
}

// One named body whatever the choice would take: neon, sve, sme or sme2; the
// product of a body the processor lacks is reported as unavailable.
void sgemm_body(const Job& job, const std::string& body) {
  const int n = job.arg(0);
  // The kernel stays null unless a test below matches both the name and the processor, so a
  // misspelt body is reported like a missing extension.
  ml::cpu::SgemmChoice choice{nullptr, "unavailable"};
#if defined(__aarch64__)
  // No feature test is needed, since NEON is part of the AArch64 baseline.
  if (body == "neon") choice = {ml::cpu::neon::sgemm_kernel, "neon"};
  if (body == "sve" && base::has_armv8_sve()) choice = {ml::cpu::sve::sgemm_kernel, "sve"};
  if (body == "sme" && base::has_armv8_sme()) choice = {ml::cpu::sme::sgemm_kernel, "sme"};
  if (body == "sme2" && base::has_armv8_sme2()) choice = {ml::cpu::sme2::sgemm_kernel, "sme2"};
#else
  // On other processors the name neon runs the twin kernel and is reported as twin.
  if (body == "neon") choice = {ml::cpu::twin::sgemm_kernel, "twin"};
#endif
  // Returns before a region is opened and still exits with 0. The zero units tell the reader of
  // the output that there is nothing to divide by.
  if (!choice.kernel) {
    armcount::report(choice.name, 0);
    return;
  }
  auto a = bench::random_floats(size_t(n) * n, 1);
  auto b = bench::random_floats(size_t(n) * n, 2);
  std::vector<float> c(size_t(n) * n);
  // Covers all n rows and n columns in a single kernel call, without going through ml::cpu::sgemm.
  const ml::cpu::SgemmRange range{0, uint64_t(n), 0, uint64_t(n)};
  counted([&] {
    // Clears the warm-up's product so that both runs start from the same state. The fill sits
    // inside the region, so its instructions are counted with the kernel's.
    std::fill(c.begin(), c.end(), 0.0f);
    choice.kernel(range, n, n, n, a.data(), b.data(), c.data());
  });
  armcount::report(choice.name, double(n) * n * n);
}

// Per-tensor requantisation, as a dense layer multiplies.
// The handler the choice takes, or with body dot, i8mm or sme that member
// (unavailable when the processor lacks its extension).
void s8gemm(const Job& job, const std::string& body) {
  const int n = job.arg(0);
  auto a = armcount::random_int8(size_t(n) * n, 1);
  auto b = armcount::random_int8(size_t(n) * n, 2);
  std::vector<int8_t> c(size_t(n) * n);
  std::vector<int32_t> bias(n, 0);
  // This matrix is built on b's storage, so b has to stay alive and unresized while the handler is
  // in use.
  const Matrix<int8_t> weights{n, n, b.data()};
  std::shared_ptr<ml::cpu::WeightsHandler> handler;
  // An empty body leaves the choice to the library, based on the processor's features. The named
  // bodies construct their class directly, and each is guarded by its own feature test because its
  // instructions would trap on a processor without them.
  if (body.empty()) {
    handler = ml::cpu::make_weights_handler(weights, ml::cpu::processor_handler_features());
  } else if (body == "dot" && base::has_armv8_dotprod()) {
    handler = std::make_shared<ml::cpu::DOT_WeightMatrix>(weights);
  } else if (body == "i8mm" && base::has_armv8_i8mm()) {
    handler = std::make_shared<ml::cpu::I8MM_WeightMatrix>(weights);
  } else if (body == "sme" && base::has_armv8_sme()) {
    handler = std::make_shared<ml::cpu::SME_WeightMatrix>(weights);
  } else {
    armcount::report("unavailable", 0);
    return;
  }
  Matrix<int8_t> C{n, n, c.data()};
  counted([&] {
    // The bias is a 1 × n row of zeros, one entry per output column. C is a view of c, which is
    // sized before the region.
    handler->multiply(Matrix<int8_t>{n, n, a.data()}, Matrix<int32_t>{1, n, bias.data()}, C,
                      ml::cpu::kBiasPerColumn, {1 << 30}, {12}, 1, {0}, {0}, 0, nullptr);
  });
  // The name is asked of the handler that did the work, so it also holds when the library made the
  // choice.
  armcount::report(handler->kernel_name(), double(n) * n * n);
}

// A SAME-padded 3×3 float layer of stride 1 with bias and ReLU: H W C OC,
// or H W C for depthwise.
void convolution(const Job& job, bool depthwise) {
  const int H = job.arg(0), W = job.arg(1), C = job.arg(2);
  // Depthwise ignores a fourth argument, and its output has as many channels as its input.
  const int OC = depthwise ? C : job.arg(3);
  constexpr int K = 3;
  // The graph is a raw pointer obtained from the network, so the network is kept in a local that
  // outlives the counted run.
  auto network = std::make_shared<ml::Network>();
  ml::Graph* graph = network->add_graph("count");
  int output = 0;
  // Building the layer happens here, ahead of the region; the region then holds the run alone.
  const bench_graph::ConvolutionLayer layer =
      bench_graph::add_float_convolution(graph, {H, W, C, OC, K, 1, depthwise}, &output);
  counted([&] { layer.run(ml::kBackendCPU); });
  if (depthwise) {
    // Each depthwise output channel reads one input channel, so OC drops out of the product: 56 ×
    // 56 × 64 gives 1806336 units. The full layer multiplies that by OC.
    armcount::report("depthwise", double(H) * W * C * K * K);
  } else {
    // The second half of the name is the current sgemm choice, looked up after the run and not
    // reported by the layer itself.
    armcount::report(std::string("im2col+") +
                         ml::cpu::choose_sgemm_kernel().name,
                     double(H) * W * C * OC * K * K);
  }
}

// The 30 s log-mel window of `n` samples on one thread; units are the
// frames that carry signal (each one 400-point transform).
void spectrogram(const Job& job) {
  const int n = job.arg(0);
  // Seed 5 and the 80 × 201 triangle bank match the FFTW job, so both sides transform the same
  // signal with the same filters.
  const std::vector<float> samples = armcount::speech_like(n, 5);
  veltrix::WhisperFilters filters;
  filters.n_mel = 80;
  filters.n_fft = 201;
  filters.data = armcount::triangle_bank(80, 201);
  veltrix::WhisperMel mel;
  counted([&] { veltrix::log_mel_spectrogram(samples.data(), n, 1, filters, mel, true); });
  // With a step of 160, n = 16000 gives 16200 / 160 + 1 = 102 frames, the same formula as in the
  // FFTW job.
  armcount::report("radix-2", double((n + 200) / veltrix::kWhisperFrameStep + 1));
}

// The frame transform alone on `n` Hann-weighted frames of a 30 s signal;
// units are frames.
void transform(const Job& job) {
  const int n = job.arg(0);
  const std::vector<float> samples = armcount::speech_like(veltrix::kWhisperWindowSamples, 5);
  // hann_frames writes rows of exactly 400 floats, so kWhisperFrameSize has to be 400 for the
  // buffer size and the row offsets below to agree with it.
  std::vector<float> frames(static_cast<size_t>(n) * veltrix::kWhisperFrameSize);
  armcount::hann_frames(samples, n, frames.data());
  // Has room for two floats per bin and is reused by every frame, so the loop allocates nothing
  // itself.
  std::vector<float> bins(2 * veltrix::kWhisperBins);
  counted([&] {
    for (int i = 0; i < n; ++i)
      veltrix::log_mel_frame_transform(frames.data() + static_cast<size_t>(i) * veltrix::kWhisperFrameSize,
                                       bins.data());
  });
  armcount::report("radix-2", double(n));
}

// The caller has to pass the channel count that belongs to the format, 4 with RGBA and 1 with
// greyscale, because the byte count of the copy comes from channels. The copy is flat and relies
// on the image storing its rows without gaps.
Image<unsigned char> picture(int width, int height, base::ImageFormat format, int channels,
                             unsigned seed) {
  Image<unsigned char> out(width, height, format, 1);
  const auto bytes = armcount::picture_bytes(width, height, channels, seed);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// The image jobs on a W × H picture; units are output pixels.
void image_job(const Job& job) {
  const int w = job.arg(0), h = job.arg(1);
  // Built for the greyscale jobs too, so width and height are checked before the job name is.
  const Image<unsigned char> rgba = picture(w, h, base::kImageFormatRGBA, 4, 7);
  const double pixels = double(w) * h;
  if (job.name == "to_rgb") {
    Image<unsigned char> out;
    counted([&] { out = base::convert_rgb(rgba); });
  } else if (job.name == "to_grey") {
    Image<unsigned char> out;
    counted([&] { out = base::convert_grayscale(rgba); });
  } else if (job.name == "compare") {
    Image<unsigned char> changed = rgba;
    // The same change as in the OpenCV job: one byte in seven goes up by 3 and wraps past 255.
    for (size_t i = 0; i < changed.bytes(); i += 7) changed.data()[i] += 3;
    // Being volatile, the result has to be stored, so the comparison cannot be dropped as unused.
    volatile bool same = false;
    counted([&] { same = base::compare(rgba, changed, 2, 0.95f); });
  } else if (job.name == "contrast") {
    Image<unsigned char> image = rgba;
    // Works in place, so the counted run starts from the image the warm-up already changed, as in
    // the OpenCV job.
    counted([&] { base::contrast(image, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f); });
  } else if (job.name == "histogram") {
    const Image<unsigned char> grey = picture(w, h, base::kImageFormatGrayscale, 1, 7);
    std::vector<int> bins;
    counted([&] { bins = base::histogram(grey); });
  } else if (job.name == "area_half" || job.name == "area_tenth") {
    const int f = job.name == "area_half" ? 2 : 10;
    // Allocated before the region, so the counted run resizes into existing memory. The row range
    // below spans all h / f output rows.
    Image<unsigned char> out(w / f, h / f, base::kImageFormatRGBA, 1);
    counted([&] { base::box_resize(out, rgba, base::RowRange{0, h / f}, true); });
    // Reports here and returns, because the line at the end would give the source's pixels: 1920 ×
    // 1080 halved is 518400 units, not 2073600.
    armcount::report("-", double(w / f) * (h / f));
    return;
  } else if (job.name == "fast" || job.name == "fast_photo") {
    Image<unsigned char> grey = picture(w, h, base::kImageFormatGrayscale, 1, 7);
    if (job.name == "fast_photo") {
      const auto bytes = armcount::photo_bytes(VELTRIX_COUNT_PHOTO, w, h);
      // photo_bytes exits unless the file holds exactly w × h bytes, so this copy fills the
      // greyscale picture completely.
      std::memcpy(grey.data(), bytes.data(), bytes.size());
    }
    std::vector<veltrix::sfm::KeyPoint> corners;
    counted([&] { corners = veltrix::sfm::fast_corners(grey, 20, true); });
  } else {
    armcount::unknown_job(job);
  }
  armcount::report("-", pixels);
}

}  // namespace

int main(int argc, char** argv) {
  const Job job = armcount::parse_job(argc, argv);
  // The suffix after the underscore picks the body: sgemm_sve passes "sve" and s8gemm_i8mm passes
  // "i8mm". The substr offsets are the prefix lengths, 6 and 7, and have to change with them. A
  // bare "s8gemm_" passes an empty body and so behaves like s8gemm.
  if (job.name == "sgemm") sgemm(job);
  else if (job.name.starts_with("sgemm_")) sgemm_body(job, job.name.substr(6));
  else if (job.name == "s8gemm") s8gemm(job, "");
  else if (job.name.starts_with("s8gemm_")) s8gemm(job, job.name.substr(7));
  else if (job.name == "conv3x3") convolution(job, false);
  else if (job.name == "depthwise3x3") convolution(job, true);
  else if (job.name == "spectrogram") spectrogram(job);
  else if (job.name == "transform") transform(job);
  else image_job(job);
  return 0;
}
