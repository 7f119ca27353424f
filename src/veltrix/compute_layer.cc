#include "veltrix/compute_layer.h"

#include <stdexcept>

namespace veltrix {

namespace {

// Stands in until the GPU compute layer is linked in: nothing is available,
// so the GPU section is unavailable and a GPU run plans nothing.
class NoComputeLayer : public ComputeLayer {
 public:
  int32_t preferred_compute_api() override { return kComputeAPINone; }
  bool has_gpu_devices() override { return false; }
  cl_platform_id platform_handle(const ComputeDeviceId&) override { return nullptr; }
  cl_device_id device_handle(const ComputeDeviceId&) override { return nullptr; }
  std::unique_ptr<ComputeSession> open_session(cl_platform_id, cl_device_id,
                                               const std::string& name) override {
    throw std::runtime_error(name + " needs the GPU compute layer, which is not built yet");
  }
};

ComputeLayer*& installed_layer() {
  static ComputeLayer* layer = nullptr;
  return layer;
}

}  // namespace

ComputeLayer* compute_layer() {
  static NoComputeLayer built_in;
  ComputeLayer* layer = installed_layer();
  return layer != nullptr ? layer : &built_in;
}

ComputeLayer* set_compute_layer(ComputeLayer* layer) {
  ComputeLayer* previous = compute_layer();
  installed_layer() = layer;
  return previous;
}

}  // namespace veltrix
