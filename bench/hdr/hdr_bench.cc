// Alignment, radiance merge and tone mapping of the HDR workload's series
// next to OpenCV's AlignMTB, MergeDebevec and TonemapReinhard with the same
// settings, each on one thread.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <string>
#include <vector>

#include "base/image/image_format.h"
#include "base/image/jpeg_codec.h"
#include "base/json.h"
#include "bench/reference_ratio.h"
#include "veltrix/hdr/color.h"
#include "veltrix/hdr/hdr.h"
#include "veltrix/hdr/mtb.h"

namespace {

using veltrix::hdr::HDRParameters;

// Binary mode keeps the JPEG bytes unchanged. A path that cannot be opened gives an empty string
// rather than an error.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The series as the workload reads it, from the generator's output files.
const HDRParameters& series() {
  // Built once, on the first call, and never freed, so references to the series and to its pixels
  // stay valid until the process ends.
  static const HDRParameters* p = [] {
    auto* out = new HDRParameters;
    const std::string dir = VELTRIX_HDR_SERIES;
    const json::Value root = json::parse(read(dir + "/quillora-parameters.json"));
    for (size_t i = 0; i < root["images"].size(); ++i) {
      std::string name = root["images"][i].get<std::string>();
      // The substring keeps the slash, so "a/b/x.jpg" becomes "/x.jpg" and joins directly onto
      // dir. Each name must contain a slash: without one, rfind returns npos and substr throws.
      std::string bytes = read(dir + name.substr(name.rfind('/')));
      out->images.push_back(base::JPEGCodec::decompress(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), base::kImageFormatRGB,
          256));
      // Kept as natural logarithms, at the same index as the image they belong to. BM_OpenCVMerge
      // undoes this with exp.
      out->log_exposures.push_back(std::log(root["exposures"][i].get<float>()));
    }
    // The JSON holds one curve per channel, while the table is interleaved by value: value 10 of
    // channel 2 goes to index 3 * 10 + 2 = 32.
    for (size_t c = 0; c < 3; ++c)
      for (size_t v = 0; v < 256; ++v)
        out->response_curves[3 * v + c] =
            static_cast<float>(root["camera_response_curves"][c][v].get<double>());
    // A plain ramp: the weight equals the index, from 0 up to 255, and does not fall again at the
    // bright end.
    for (int z = 0; z < 256; ++z) out->weights[z] = static_cast<float>(z);
    const json::Value tm = root["tonemapping"];
    out->intensity = tm["intensity"].get<float>();
    out->contrast = tm["contrast"].get<float>();
    out->light_adaptation = tm["light_adaptation"].get<float>();
    out->chromatic_adaptation = tm["chromatic_adaptation"].get<float>();
    return out;
  }();
  return *p;
}

// The exposures as OpenCV images (BGR, as cv::imread gives them).
const std::vector<cv::Mat>& opencv_series() {
  static const std::vector<cv::Mat> mats = [] {
    std::vector<cv::Mat> out;
    for (const auto& image : series().images) {
      // Only a header over the image's own memory, with the stride passed as the row step in
      // bytes. The Mat constructor wants a mutable pointer, but cvtColor only reads from it.
      cv::Mat rgb(image.height(), image.width(), CV_8UC3,
                  const_cast<unsigned char*>(image.data()), image.stride());
      // Declared inside the loop on purpose: push_back shares the buffer by reference count, so a
      // Mat reused across passes would leave equally sized entries all showing the last exposure.
      cv::Mat bgr;
      cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
      out.push_back(bgr);
    }
    return out;
  }();
  return mats;
}

void BM_Align(benchmark::State& state) {
  for (auto _ : state) {
    // Fresh vectors for each iteration, so no offsets carry over from the previous one.
    std::vector<int> dx, dy;
    veltrix::hdr::align_exposures_tbb(series().images, &dx, &dy);
    benchmark::DoNotOptimize(dx.data());
  }
}
BENCHMARK(BM_Align)->Name("align/veltrix")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVAlign(benchmark::State& state) {
  // The arguments are max_bits, exclude_range and cut. The shift search covers up to 4 bits, and
  // no band around the median is excluded.
  cv::Ptr<cv::AlignMTB> align = cv::createAlignMTB(4, 0, false);
  for (auto _ : state) {
    std::vector<cv::Mat> grey(opencv_series().size());
    // calculateShift takes single-channel images, so the grey conversion belongs to the timed
    // work.
    for (size_t i = 0; i < grey.size(); ++i)
      cv::cvtColor(opencv_series()[i], grey[i], cv::COLOR_BGR2GRAY);
    // Each exposure is matched against the one before it, so n images give n - 1 shifts. These are
    // relative to the neighbour and are not summed up.
    for (size_t i = 1; i < grey.size(); ++i)
      benchmark::DoNotOptimize(align->calculateShift(grey[i - 1], grey[i]));
  }
}
BENCHMARK(BM_OpenCVAlign)->Name("align/opencv")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Merge(benchmark::State& state) {
  // The cast hands over the same object that series() returns everywhere, so a change made through
  // p would be seen by the other benchmarks too.
  HDRParameters& p = const_cast<HDRParameters&>(series());
  // One zero offset per image: the exposures are merged where they lie, as on the OpenCV side, and
  // alignment stays out of this timing.
  const std::vector<int> zero(p.images.size(), 0);
  base::Image<float> radiance;
  for (auto _ : state) {
    veltrix::hdr::hdr_tbb_internal(p, zero, zero, &radiance);
    benchmark::DoNotOptimize(radiance.data());
  }
}
BENCHMARK(BM_Merge)->Name("merge/veltrix")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVMerge(benchmark::State& state) {
  const HDRParameters& p = series();
  std::vector<float> times;
  // MergeDebevec expects exposure times, so the stored logarithms are turned back: 0.25 s is held
  // as about -1.386 and comes out as 0.25 again.
  for (float t : p.log_exposures) times.push_back(std::exp(t));
  // OpenCV takes the linear response (BGR order) and logs it itself.
  cv::Mat response(256, 1, CV_32FC3);
  // The index 2 - c swaps RGB to BGR: for v = 10, blue (c = 0) reads entry 3 * 10 + 2 = 32 and red
  // (c = 2) reads entry 30.
  for (int v = 0; v < 256; ++v)
    for (int c = 0; c < 3; ++c)
      response.at<cv::Vec3f>(v)[c] = std::exp(p.response_curves[3 * v + (2 - c)]);
  cv::Ptr<cv::MergeDebevec> merge = cv::createMergeDebevec();
  cv::Mat radiance;
  for (auto _ : state) {
    merge->process(opencv_series(), radiance, times, response);
    benchmark::DoNotOptimize(radiance.data);
  }
}
BENCHMARK(BM_OpenCVMerge)->Name("merge/opencv")->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs one unaligned merge on first use and keeps the result for the life of the process. Both
// tone mapping benchmarks start from it, so they see the same radiance and do not depend on
// BM_Merge having run.
const base::Image<float>& merged() {
  static const base::Image<float>* radiance = [] {
    auto* out = new base::Image<float>;
    HDRParameters& p = const_cast<HDRParameters&>(series());
    const std::vector<int> zero(p.images.size(), 0);
    veltrix::hdr::hdr_tbb_internal(p, zero, zero, out);
    return out;
  }();
  return *radiance;
}

void BM_Tonemap(benchmark::State& state) {
  const HDRParameters& p = series();
  base::Image<float> radiance = merged(), luminance;
  base::Image<unsigned char> out;
  for (auto _ : state) {
    // The luminance call gets these by address and the tone mapping call then takes them over, so
    // the order of the two matters. They are reset in each iteration to keep statistics from
    // carrying over; lo starts high and hi low, the usual seeds for a running minimum and maximum.
    float means[3] = {0, 0, 0}, lo = 256.0f, hi = -256.0f, sum = 0.0f;
    veltrix::hdr::rgb_to_luminance_tbb(&radiance, &luminance, means, &lo, &hi, &sum);
    veltrix::hdr::colour_hdr_to_sdr_tbb(&radiance, &luminance, p.intensity, p.contrast,
                                        p.light_adaptation, p.chromatic_adaptation, means, &lo,
                                        &hi, &sum, &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Tonemap)->Name("tonemap/veltrix")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVTonemap(benchmark::State& state) {
  const HDRParameters& p = series();
  const base::Image<float>& radiance = merged();
  // cv::Mat wants its row step in bytes while this stride counts floats, hence the factor: a
  // stride of 3000 floats is a step of 12000 bytes.
  cv::Mat mat(radiance.height(), radiance.width(), CV_32FC3,
              const_cast<float*>(radiance.data()), radiance.stride() * sizeof(float));
  // A gamma of 1 leaves out gamma correction. The factory has no contrast argument, so p.contrast
  // is used only by BM_Tonemap.
  cv::Ptr<cv::TonemapReinhard> tonemap = cv::createTonemapReinhard(
      1.0f, p.intensity, p.light_adaptation, p.chromatic_adaptation);
  cv::Mat out, bytes;
  for (auto _ : state) {
    tonemap->process(mat, out);
    // Reinhard's output is floating point with a nominal range of 0 to 1. Scaling to bytes is
    // timed as well, because BM_Tonemap also ends in bytes.
    out.convertTo(bytes, CV_8UC3, 255.0);
    benchmark::DoNotOptimize(bytes.data);
  }
}
BENCHMARK(BM_OpenCVTonemap)->Name("tonemap/opencv")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The limit holds only while this object lives, so it has to stay in main's scope until the
  // benchmarks have returned.
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  // OpenCV's thread count is a setting of its own and is fixed separately.
  cv::setNumThreads(1);
  return bench::run_with_reference_ratios(argc, argv);
}
