// The photo filter's convolution kernels (the 13-tap separable pair of a
// sigma 2 Gaussian, the 3 x 3 sharpen and a 9 x 9 diagonal motion blur with
// convolve_2d) on a 2000 x 1500 RGBA photo on the first OpenCL device of
// any type (PoCL here), next to OpenCV's OpenCL sepFilter2D and filter2D
// on cv::UMat with the same weights on the same device. Run it without the
// tests' GPU shim: OpenCV is pointed at the CPU-type device.
#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "base/image/gaussian_blur.h"
#include "base/image/image.h"
#include "base/json.h"
#include "bench/gpu/any_device.h"
#include "bench/reference_ratio.h"
#include "thorium/common.h"
#include "thorium/optimizer.h"
#include "veltrix/opencl_compute_layer.h"
#include "veltrix/workload/gpu/photo-filter/convolution_1d.h"
#include "veltrix/workload/gpu/photo-filter/convolution_2d.h"
#include "veltrix/workload/gpu/photo-filter/filter_technique_factory.h"

namespace {

// Both sides filter the same generated picture. Our side builds one session on first use, holding
// the buffers, four techniques and their tuned kernels, and the benchmarks then only dispatch
// kernels from it. The OpenCV side uploads the picture once and passes a filter callable to a
// shared timing loop. Every benchmark runs its work once untimed before measuring.
constexpr int kWidth = 2000, kHeight = 1500;

// A photo-like test picture: ramps, hard edges and a texture.
base::Image<unsigned char> photo() {
  base::Image<unsigned char> p(kWidth, kHeight, base::kImageFormatRGBA, 256);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Rows are found by stride because they may be padded beyond the 4 * 2000 bytes of their
      // pixels.
      unsigned char* q = p.data() + size_t(y) * p.stride() + 4 * x;
      // Integer division keeps the ramp within a byte: x = 1000 gives 127 and the last column,
      // 1999, gives 254.
      q[0] = static_cast<unsigned char>(x * 255 / kWidth);
      q[1] = static_cast<unsigned char>(y * 255 / kHeight);
      // Cells of 37 x 23 pixels alternate like a chessboard: (37, 0) sums to 1 and gives 220, (37,
      // 23) sums to 2 and gives 30.
      q[2] = ((x / 37 + y / 23) % 2) ? 220 : 30;
      q[3] = static_cast<unsigned char>((x * 7 + y * 13) & 255);
    }
  return p;
}

// The techniques of the three filters on one session, their kernels tuned
// by the optimizer; null when no OpenCL device is listed.
struct Chains {
  std::unique_ptr<veltrix::OpenCLComputeSession> session;
  std::vector<std::unique_ptr<veltrix::FilterTechnique>> techniques;
  // Plain pointers taken from the techniques, which therefore have to outlive these lists.
  std::vector<thorium::Kernel*> gaussian, sharpen, diagonal;
};

Chains* chains() {
  // The lambda runs on the first call only, and a null result is kept as well, so a missing device
  // is not searched for again. The object is never deleted, so its kernel pointers stay usable
  // until the program ends.
  static Chains* made = []() -> Chains* {
    const bench::AnyOpenCLDevice found = bench::first_opencl_device();
    if (found.device == nullptr) return nullptr;
    auto* c = new Chains;
    c->session = std::make_unique<veltrix::OpenCLComputeSession>(found.platform, found.device,
                                                                 "PhotoFilter");
    thorium::BufferManager* buffers = c->session->buffers();
    // The input starts as 0 x 0 and receives its picture through host() before allocate(), while
    // the other two get their size here.
    auto* in = buffers->add_image_buffer(thorium::kInput, thorium::kDeviceImageRGBA8,
                                         thorium::kMemoryReadOnly, true, false, 0, 0, 256);
    in->host() = photo();
    auto* mid = buffers->add_image_buffer(thorium::kDevice, thorium::kDeviceImageRGBA8,
                                          thorium::kMemoryReadWrite, true, false, kWidth,
                                          kHeight, 256);
    auto* out = buffers->add_image_buffer(thorium::kOutput, thorium::kDeviceImageRGBA8,
                                          thorium::kMemoryWriteOnly, true, false, kWidth,
                                          kHeight, 256);
    auto add = [&](const char* op, const char* technique, thorium::ImageBuffer<unsigned char>* s,
                   thorium::ImageBuffer<unsigned char>* d) {
      c->techniques.push_back(veltrix::create_filter_technique(
          json::parse(op), json::parse(std::string(R"({"technique": ")") + technique + "\"}"),
          kWidth, kHeight, buffers, s, d));
    };
    const char* gauss = R"({"type": "gaussian blur", "sigma": 2})";
    // The order fixes the indices used by kernel_of below: 0 and 1 are the Gaussian pair joined by
    // `mid`, 2 is the sharpen and 3 the motion blur. The last three all write to `out`, so each
    // overwrites the result before it.
    add(gauss, "horizontal convolution", in, mid);
    add(gauss, "vertical convolution", mid, out);
    add(R"({"type": "sharpen"})", "2D convolution", in, out);
    add(R"({"type": "diagonal motion blur", "kernel dim": 9})", "2D convolution", in, out);
    // Allocation waits until all four techniques have been created with this buffer manager, and
    // the upload follows once the buffers exist.
    buffers->allocate();
    thorium::Optimizer optimizer(c->session->device());
    // Every technique is applied with the same optimizer first, so a single run covers them all.
    for (auto& t : c->techniques) t->apply(c->session->kernels(), &optimizer, "bench");
    optimizer.run(true);
    buffers->upload();
    auto kernel_of = [&](size_t i) -> thorium::Kernel* {
      // The two separable passes are Convolution1D; anything else is taken to be Convolution2D, so
      // a technique added above must be one of these two classes.
      if (auto* k = dynamic_cast<veltrix::Convolution1D*>(c->techniques[i].get()))
        return k->kernel();
      return dynamic_cast<veltrix::Convolution2D*>(c->techniques[i].get())->kernel();
    };
    c->gaussian = {kernel_of(0), kernel_of(1)};
    c->sharpen = {kernel_of(2)};
    c->diagonal = {kernel_of(3)};
    return c;
  }();
  return made;
}

// One iteration dispatches the whole list in order, so the Gaussian figure covers both passes
// together.
void run_kernels(benchmark::State& state, const std::vector<thorium::Kernel*>& kernels) {
  for (thorium::Kernel* kernel : kernels) kernel->dispatch(false);  // warm
  for (auto _ : state)
    for (thorium::Kernel* kernel : kernels) kernel->dispatch(false);
}

void BM_Gaussian_Veltrix(benchmark::State& state) {
  // The first call to chains() does all the building and tuning here, before the timed loop
  // starts.
  if (chains() == nullptr) return state.SkipWithError("no OpenCL device");
  run_kernels(state, chains()->gaussian);
}
void BM_Sharpen_Veltrix(benchmark::State& state) {
  if (chains() == nullptr) return state.SkipWithError("no OpenCL device");
  run_kernels(state, chains()->sharpen);
}
void BM_Diagonal_Veltrix(benchmark::State& state) {
  if (chains() == nullptr) return state.SkipWithError("no OpenCL device");
  run_kernels(state, chains()->diagonal);
}

// The photo on OpenCV's OpenCL device.
const cv::UMat& opencv_photo() {
  static const cv::UMat umat = [] {
    static const base::Image<unsigned char> p = photo();
    // The Mat only wraps the pixels, hence the stride in bytes and the cast; clone() then gives
    // the UMat storage of its own.
    cv::Mat host(p.height(), p.width(), CV_8UC4, const_cast<unsigned char*>(p.data()),
                 size_t(p.stride()));
    return host.getUMat(cv::ACCESS_READ).clone();
  }();
  return umat;
}

template <typename Filter>
void run_opencv(benchmark::State& state, Filter filter) {
  // Our device is checked too, so OpenCV is not timed alone. The second call selects OpenCV's
  // device and has to come before the first UMat is made.
  if (chains() == nullptr || !bench::opencv_on_cpu_device()) return state.SkipWithError("no OpenCL device");
  cv::UMat out;
  filter(opencv_photo(), out);  // builds OpenCV's program
  cv::ocl::finish();
  state.SetLabel(cv::ocl::Device::getDefault().name());
  for (auto _ : state) {
    filter(opencv_photo(), out);
    // OpenCV may return with work still queued, so without finish() the loop could time only the
    // enqueueing.
    cv::ocl::finish();
  }
}

void BM_Gaussian_OpenCV(benchmark::State& state) {
  // clone() copies the weights, since the Mat made from the temporary does not own them. The one
  // vector serves as both row and column kernel.
  const cv::Mat w = cv::Mat(base::gaussian_kernel(2.0f, 0.001f)).clone();
  run_opencv(state, [&](const cv::UMat& in, cv::UMat& out) {
    cv::sepFilter2D(in, out, -1, w, w, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  });
}
void BM_Sharpen_OpenCV(benchmark::State& state) {
  // The weights sum to 5 - 4 = 1, so a flat area keeps its value: 5 * 100 - 4 * 100 = 100.
  const cv::Mat k = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 5, -1, 0, -1, 0);
  run_opencv(state, [&](const cv::UMat& in, cv::UMat& out) {
    cv::filter2D(in, out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  });
}
void BM_Diagonal_OpenCV(benchmark::State& state) {
  std::vector<float> weights;
  veltrix::motion_blur_kernel_2d(weights, 9);
  // The flat list of 81 weights becomes one channel with 9 rows, thus 9 x 9.
  const cv::Mat k = cv::Mat(weights).clone().reshape(1, 9);
  run_opencv(state, [&](const cv::UMat& in, cv::UMat& out) {
    cv::filter2D(in, out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  });
}

// Wall-clock time is reported because kernels can run on threads other than the benchmark's, whose
// CPU time would miss them.
#define PHOTO_BENCH(fn, name) \
  BENCHMARK(fn)->Name(name)->UseRealTime()->Unit(benchmark::kMillisecond)
PHOTO_BENCH(BM_Gaussian_Veltrix, "gaussian_13tap/veltrix");
PHOTO_BENCH(BM_Gaussian_OpenCV, "gaussian_13tap/opencv");
PHOTO_BENCH(BM_Sharpen_Veltrix, "sharpen_3x3/veltrix");
PHOTO_BENCH(BM_Sharpen_OpenCV, "sharpen_3x3/opencv");
PHOTO_BENCH(BM_Diagonal_Veltrix, "diagonal_9x9/veltrix");
PHOTO_BENCH(BM_Diagonal_OpenCV, "diagonal_9x9/opencv");

}  // namespace

int main(int argc, char** argv) { return bench::run_with_reference_ratios(argc, argv); }
