// Seeded float inputs and the engine's float tensors, as the benchmarks and
// the count drivers build their layers.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "veltrix/ml/graph.h"
#include "veltrix/ml/tensor.h"

namespace bench_graph {

// `count` floats uniform in [-range, range] from `seed`.
inline std::vector<float> random_floats(size_t count, unsigned seed, float range = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-range, range);
  std::vector<float> v(count);
  for (float& x : v) x = value(rng);
  return v;
}

// A float32 tensor of `shape` in `graph`, zeroed and then filled from the
// front with `values` (none: all zeros); its handle.
inline int add_tensor(ml::Graph* graph, const std::vector<int>& shape,
                      const std::vector<float>& values) {
  auto tensor = std::make_unique<ml::Tensor>(shape, "", false, false, ml::kTensorF32,
                                             ml::QuantizationParameters{});
  std::memset(tensor->data(), 0, static_cast<size_t>(tensor->bytes()));
  if (!values.empty()) std::memcpy(tensor->data(), values.data(), values.size() * sizeof(float));
  return graph->add_tensor(std::move(tensor));
}

}  // namespace bench_graph
