// The comparison libraries on the jobs of veltrix_counts.cc, one thread,
// the same inputs: XNNPACK (float and qs8 dense, float convolution),
// OpenBLAS (float product; job sgemm_openblas) and OpenCV. Operator creation
// and weight packing stay outside the counted region.
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <pthreadpool.h>
#include <xnnpack.h>

#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/arm/job.h"
#include "bench/arm/region.h"
#include "bench/inputs.h"

namespace {

using armcount::Job;
using armcount::counted;

// Unlike assert, this stays in release builds, so a call written inside its argument still runs
// there. A failure exits with 1, while bad command-line arguments exit with 2.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

// Has to run before an XNNPACK operator is created, because creation fails on an uninitialised
// library. The null argument selects the default allocator.
void xnn_start() { require(xnn_initialize(nullptr) == xnn_status_success, "xnn_initialize"); }

// C = A·B as a dense layer: M rows of K in, N out; XNNPACK's kernel is N × K.
void sgemm_xnnpack(const Job& job) {
  const int n = job.arg(0);
  xnn_start();
  const auto a = bench::random_floats(size_t(n) * n, 1);
  const auto b = bench::random_floats(size_t(n) * n, 2);
  std::vector<float> bt(b.size()), c(size_t(n) * n);
  // Transposes b into the one-row-per-output layout that the dense operator expects. For n = 2, b0
  // b1 b2 b3 becomes b0 b2 b1 b3.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) bt[size_t(j) * n + k] = b[size_t(k) * n + j];
  xnn_operator_t op = nullptr;
  // Creation packs the weights, which keeps that cost ahead of the counted region. The null
  // pointer means no bias, and the infinite limits switch output clamping off.
  require(xnn_create_fully_connected_nc_f32(n, n, n, n, bt.data(), nullptr, -INFINITY, INFINITY,
                                            0, &op) == xnn_status_success,
          "xnn_create_fully_connected_nc_f32");
  // Setup stores the data pointers in the operator, so a and c must not be resized before the run.
  // The null thread pool keeps the work on the calling thread.
  require(xnn_setup_fully_connected_nc_f32(op, n, a.data(), c.data(), nullptr) ==
              xnn_status_success,
          "xnn_setup_fully_connected_nc_f32");
  counted([&] { xnn_run_operator(op, nullptr); });
  xnn_delete_operator(op);
  // Units are multiply-accumulates: n = 64 reports 262144.
  armcount::report("xnnpack f32 dense", double(n) * n * n);
}

void sgemm_openblas(const Job& job) {
  const int n = job.arg(0);
  const auto a = bench::random_floats(size_t(n) * n, 1);
  const auto b = bench::random_floats(size_t(n) * n, 2);
  std::vector<float> c(size_t(n) * n);
  // Beta is 0, so the counted run overwrites the warm-up's result instead of adding to it. Packing
  // that OpenBLAS does happens inside this call and is counted, unlike the packing of the XNNPACK
  // dense job.
  counted([&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0f, a.data(), n, b.data(),
                n, 0.0f, c.data(), n);
  });
  armcount::report("openblas sgemm", double(n) * n * n);
}

// Requantised int8 dense layer, per-tensor scales.
void s8gemm_xnnpack(const Job& job) {
  const int n = job.arg(0);
  xnn_start();
  const auto a = armcount::random_int8(size_t(n) * n, 1);
  const auto b = armcount::random_int8(size_t(n) * n, 2);
  std::vector<int8_t> bt(b.size()), c(size_t(n) * n);
  // The same transposition as in the float job, from one row per input to one row per output.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) bt[size_t(j) * n + k] = b[size_t(k) * n + j];
  std::vector<int32_t> bias(n, 0);
  xnn_operator_t op = nullptr;
  // The input zero point is 1 and the output zero point 0. Sums are scaled by 1 · 1 / 4096 and
  // clamped to [-128, 127]: a sum of 8192 gives 2, and 600000 gives about 146, stored as 127.
  require(xnn_create_fully_connected_nc_qs8(n, n, n, n, 1, 1.0f, 1.0f, bt.data(), bias.data(), 0,
                                            4096.0f, -128, 127, 0, &op) == xnn_status_success,
          "xnn_create_fully_connected_nc_qs8");
  require(xnn_setup_fully_connected_nc_qs8(op, n, a.data(), c.data(), nullptr) ==
              xnn_status_success,
          "xnn_setup_fully_connected_nc_qs8");
  counted([&] { xnn_run_operator(op, nullptr); });
  xnn_delete_operator(op);
  armcount::report("xnnpack qs8 dense", double(n) * n * n);
}

// SAME-padded 3×3 float layer with bias and ReLU, as veltrix_counts.
void convolution_xnnpack(const Job& job, bool depthwise) {
  const int H = job.arg(0), W = job.arg(1), C = job.arg(2);
  // Depthwise keeps the channel count and does not read a fourth argument; the full convolution
  // exits if it is missing.
  const int OC = depthwise ? C : job.arg(3);
  constexpr int K = 3;
  xnn_start();
  const auto in = bench::random_floats(size_t(H) * W * C, 1);
  // Depthwise has one 3×3 filter per channel. With C = 16 and OC = 32 that is 144 weights, against
  // 4608 for the full layer.
  const auto kernel = bench::random_floats(size_t(K) * K * C * (depthwise ? 1 : OC), 2);
  const auto bias = bench::random_floats(OC, 3);
  std::vector<float> out(size_t(H) * W * OC);
  xnn_operator_t op = nullptr;
  // One pixel of padding on each side with stride 1 keeps the size: H + 2 - 3 + 1 = H. Depthwise
  // is expressed as C groups of one channel in and one out, the full layer as a single group. The
  // output minimum of 0 is the ReLU.
  require(xnn_create_convolution2d_nhwc_f32(
              1, 1, 1, 1, K, K, 1, 1, 1, 1, depthwise ? C : 1, depthwise ? 1 : C,
              depthwise ? 1 : OC, C, OC, kernel.data(), bias.data(), 0.0f, INFINITY,
              depthwise ? XNN_FLAG_DEPTHWISE_CONVOLUTION : 0, &op) == xnn_status_success,
          "xnn_create_convolution2d_nhwc_f32");
  require(xnn_setup_convolution2d_nhwc_f32(op, 1, H, W, in.data(), out.data(), nullptr) ==
              xnn_status_success,
          "xnn_setup_convolution2d_nhwc_f32");
  counted([&] { xnn_run_operator(op, nullptr); });
  xnn_delete_operator(op);
  armcount::report(depthwise ? "xnnpack f32 depthwise" : "xnnpack f32 conv",
                   double(H) * W * C * (depthwise ? 1 : OC) * K * K);
}

// The same log-mel window on FFTW's single-precision real transform: the
// reflection, Hann weights, power, double mel sums, log floor and scaling
// of veltrix_counts' job, frame by frame on one thread.
void spectrogram_fftw(const Job& job) {
  // The reflection below reads samples[1] to samples[200], so n has to be at least 201; the padded
  // buffer takes up to 480200 samples.
  const int n = job.arg(0);
  const std::vector<float> samples = armcount::speech_like(n, 5);
  const int n_mel = 80, n_fft = 201;
  const std::vector<float> bank = armcount::triangle_bank(n_mel, n_fft);
  struct Span {
    int first, last;
  };
  std::vector<Span> spans(n_mel);
  // Finds the half-open range of non-zero weights of each filter, so that the mel sums skip the
  // zero bins. Filter 0 has its centre at bin 1 and half-width 1.5, which gives {0, 3}. A row of
  // zeros would give {201, 201} and a sum of 0.
  for (int m = 0; m < n_mel; ++m) {
    const float* w = bank.data() + static_cast<size_t>(m) * n_fft;
    int first = 0, last = n_fft;
    while (first < last && w[first] == 0.0f) ++first;
    while (last > first && w[last - 1] == 0.0f) --last;
    spans[m] = {first, last};
  }
  std::vector<float> hann(400);
  for (int j = 0; j < 400; ++j)
    hann[j] = 0.5f * (1.0f - std::cos(static_cast<float>(2.0 * M_PI * j / 400)));
  // FFTW's allocator provides the alignment its SIMD code wants. A real transform of 400 points
  // yields 400 / 2 + 1 = 201 complex bins.
  float* in = fftwf_alloc_real(400);
  fftwf_complex* out = fftwf_alloc_complex(201);
  // A measured plan would depend on timings under the emulator: the counts
  // would not repeat.
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(400, in, out, FFTW_ESTIMATE);
  std::vector<float> mel;
  // Counts the frames that start within the padded signal or right at its end: n = 16000 gives
  // 16200 / 160 + 1 = 102, and frame 101 starts at 16160.
  const int signal_frames = (n + 200) / 160 + 1;
  counted([&] {
    std::vector<float> padded(static_cast<size_t>(480000) + 400, 0.0f);
    // Mirrors the start around sample 0 without repeating it: padded[0] is samples[200] and
    // padded[199] is samples[1].
    for (int i = 0; i < 200; ++i) padded[i] = samples[200 - i];
    std::copy(samples.begin(), samples.end(), padded.begin() + 200);
    // 480400 padded values give 3000 frames whatever n is.
    const int n_len = static_cast<int>((padded.size() - 400) / 160);
    mel.assign(static_cast<size_t>(n_mel) * n_len, 0.0f);
    std::vector<float> power(n_fft);
    for (int i = 0; i < n_len; ++i) {
      // These frames hold zeros alone, so the transform would end at the floor, log10(1e-10) =
      // -10. Writing that value directly saves the work.
      if (i >= signal_frames) {
        for (int m = 0; m < n_mel; ++m) mel[static_cast<size_t>(m) * n_len + i] = -10.0f;
        continue;
      }
      for (int j = 0; j < 400; ++j) in[j] = hann[j] * padded[static_cast<size_t>(i) * 160 + j];
      fftwf_execute_dft_r2c(plan, in, out);
      for (int k = 0; k < n_fft; ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
      for (int m = 0; m < n_mel; ++m) {
        double sum = 0.0;
        const float* w = bank.data() + static_cast<size_t>(m) * n_fft;
        for (int k = spans[m].first; k < spans[m].last; ++k)
          sum += static_cast<double>(power[k] * w[k]);
        // The floor keeps a silent filter from reaching log10(0), which is minus infinity.
        mel[static_cast<size_t>(m) * n_len + i] =
            static_cast<float>(std::log10(std::max(sum, 1e-10)));
      }
    }
    // The maximum is taken over the whole window, so this has to wait until the last frame is
    // written. With top = 2, values below -6 are raised to -6 and the result spans -0.5 to 1.5.
    const float top = *std::max_element(mel.begin(), mel.end());
    for (float& v : mel) v = (std::max(v, top - 8.0f) + 4.0f) / 4.0f;
  });
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
  armcount::report("fftwf r2c", double(signal_frames));
}

// FFTW's single-precision real transform of 400 points on the frames of
// veltrix_counts' transform job.
void transform_fftw(const Job& job) {
  const int n = job.arg(0);
  const std::vector<float> samples = armcount::speech_like(480000, 5);
  float* frames = fftwf_alloc_real(static_cast<size_t>(n) * 400);
  // The frames can be filled before planning because FFTW_ESTIMATE leaves the arrays untouched; a
  // measured plan would overwrite them.
  armcount::hann_frames(samples, n, frames);
  fftwf_complex* out = fftwf_alloc_complex(201);
  // As in the spectrogram job: an estimated plan, so that the counts repeat.
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(400, frames, out, FFTW_ESTIMATE);
  counted([&] {
    // The plan was made for the first frame, and FFTW requires later arrays to share its
    // alignment. Frames lie 1600 bytes apart, a multiple of 64, so they do.
    for (int i = 0; i < n; ++i) fftwf_execute_dft_r2c(plan, frames + static_cast<size_t>(i) * 400, out);
  });
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(frames);
  armcount::report("fftwf r2c", double(n));
}

cv::Mat picture(int width, int height, int channels, unsigned seed) {
  const auto bytes = armcount::picture_bytes(width, height, channels, seed);
  cv::Mat out(height, width, CV_8UC(channels));
  // The flat copy works because a newly allocated Mat stores its rows without gaps.
  std::copy(bytes.begin(), bytes.end(), out.data);
  return out;
}

void image_job(const Job& job) {
  // Keeps OpenCV's work on the calling thread, as the plugin's plain counters expect.
  cv::setNumThreads(1);
  const int w = job.arg(0), h = job.arg(1);
  const cv::Mat rgba = picture(w, h, 4, 7);
  double units = double(w) * h;
  const char* body = "";
  if (job.name == "to_rgb") {
    cv::Mat out;
    // The warm-up allocates out; the counted run finds it with the right size and type and reuses
    // it, so allocation is not counted.
    counted([&] { cv::cvtColor(rgba, out, cv::COLOR_RGBA2RGB); });
    body = "cvtColor";
  } else if (job.name == "to_grey") {
    cv::Mat out;
    counted([&] { cv::cvtColor(rgba, out, cv::COLOR_RGBA2GRAY); });
    body = "cvtColor";
  } else if (job.name == "compare") {
    cv::Mat changed = rgba.clone();
    // Alters one byte in seven, wrapping at 256 (254 becomes 1). About 86% of the bytes stay
    // within the limit of 2, short of the 95% needed, so pass ends up false.
    for (size_t i = 0; i < changed.total() * 4; i += 7) changed.data[i] += 3;
    cv::Mat difference, within;
    volatile bool pass = false;
    counted([&] {
      cv::absdiff(rgba, changed, difference);
      // reshape(1) turns the four channels into separate elements, because countNonZero accepts a
      // single channel and the share is taken over bytes.
      cv::compare(difference.reshape(1), 2, within, cv::CMP_LE);
      pass = cv::countNonZero(within) >= static_cast<int>(0.95 * within.total());
    });
    body = "absdiff+compare+countNonZero";
  } else if (job.name == "contrast") {
    cv::Mat image = rgba.clone();
    const double k = 1.0 / 0.8;
    // Stretches the levels from 0.1–0.9 to the full range: v becomes 1.25 v - 31.875 with
    // saturation, so 20 gives 0 and 128 stays 128. It works in place, so the counted run starts
    // from the warm-up's output.
    counted([&] { image.convertTo(image, -1, k, -0.1 * 255.0 * k); });
    body = "convertTo";
  } else if (job.name == "histogram") {
    const cv::Mat grey = picture(w, h, 1, 7);
    cv::Mat hist;
    const int channels[] = {0};
    const int bins[] = {256};
    // The upper bound is exclusive, so 256 bins over [0, 256) give each grey level its own bin.
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    counted([&] { cv::calcHist(&grey, 1, channels, cv::Mat(), hist, 1, bins, ranges); });
    body = "calcHist";
  } else if (job.name == "area_half" || job.name == "area_tenth") {
    const int f = job.name == "area_half" ? 2 : 10;
    cv::Mat out;
    counted([&] { cv::resize(rgba, out, cv::Size(w / f, h / f), 0, 0, cv::INTER_AREA); });
    // Units follow the output size, with the division rounding down: a width of 1921 halves to
    // 960.
    units = double(w / f) * (h / f);
    body = "resize INTER_AREA";
  } else if (job.name == "fast" || job.name == "fast_photo") {
    cv::Mat grey = picture(w, h, 1, 7);
    if (job.name == "fast_photo") {
      const auto bytes = armcount::photo_bytes(VELTRIX_COUNT_PHOTO, w, h);
      std::copy(bytes.begin(), bytes.end(), grey.data);
    }
    std::vector<cv::KeyPoint> corners;
    counted([&] { cv::FAST(grey, corners, 20, true); });
    body = "FAST";
  } else {
    // Reached after the width and height were read, so an unknown name without sizes stops at the
    // argument message instead.
    armcount::unknown_job(job);
  }
  armcount::report(body, units);
}

}  // namespace

// Names not matched here fall through to image_job, which also rejects the unknown ones.
int main(int argc, char** argv) {
  const Job job = armcount::parse_job(argc, argv);
  if (job.name == "sgemm") sgemm_xnnpack(job);
  else if (job.name == "sgemm_openblas") sgemm_openblas(job);
  else if (job.name == "s8gemm") s8gemm_xnnpack(job);
  else if (job.name == "conv3x3") convolution_xnnpack(job, false);
  else if (job.name == "depthwise3x3") convolution_xnnpack(job, true);
  else if (job.name == "spectrogram") spectrogram_fftw(job);
  else if (job.name == "transform") transform_fftw(job);
  else image_job(job);
  return 0;
}
