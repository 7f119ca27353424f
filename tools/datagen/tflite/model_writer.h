// Builds small TensorFlow Lite models in memory for tests and test data:
// one subgraph (more on request), tensors, constants, operators, and the
// serialised bytes. Written from the same schema the engine reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "veltrix/ml/parser/tflite_schema_generated.h"

namespace tflite_datagen {

// A model under construction. Buffer 0 is the empty buffer that
// non-constant tensors name, as writers of the format do.
class ModelWriter {
 public:
  ModelWriter();

  // Adds a subgraph and makes it the one the calls below build; returns
  // its index. Subgraph 0 exists from the start.
  int add_subgraph(const std::string& name = "");
  void select_subgraph(int index) { current_ = index; }

  // A tensor without data; returns its index in the current subgraph. An
  // empty name becomes "t<index>": names must be unique for a signature.
  int add_tensor(const std::vector<int>& shape, tflite::TensorType type = tflite::TensorType_FLOAT32,
                 const std::string& name = "");
  // A constant tensor holding `bytes` (the raw little-endian elements).
  int add_constant_bytes(const std::vector<int>& shape, tflite::TensorType type,
                         const std::vector<uint8_t>& bytes, const std::string& name = "");
  // A constant of the given element values.
  template <typename T>
  int add_constant(const std::vector<int>& shape, tflite::TensorType type,
                   const std::vector<T>& values, const std::string& name = "") {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return add_constant_bytes(shape, type, bytes, name);
  }
  // Per-tensor or per-channel quantisation of tensor `index`.
  void quantize(int index, const std::vector<float>& scale, const std::vector<int64_t>& zero_point);

  // Appends an operator of builtin `code` (the operator-code entry is shared
  // by all operators of that code); returns its index.
  int add_operator(int code, const std::vector<int>& inputs, const std::vector<int>& outputs,
                   tflite::BuiltinOptionsUnion options = {});
  void set_inputs(const std::vector<int>& inputs);
  void set_outputs(const std::vector<int>& outputs);

  // The object model, for edits the helpers above do not offer.
  tflite::ModelT& model() { return model_; }
  tflite::SubGraphT& subgraph() { return *model_.subgraphs[static_cast<size_t>(current_)]; }

  // The serialised model, with the format's file identifier.
  std::vector<uint8_t> finish() const;

 private:
  tflite::ModelT model_;
  int current_ = 0;
};

// Options of one kind as a union value, e.g. options<tflite::Conv2DOptionsT>(
// [](auto& o) { o.stride_w = 2; }).
template <typename T, typename Fill>
tflite::BuiltinOptionsUnion options(Fill fill) {
  T table;
  fill(table);
  tflite::BuiltinOptionsUnion value;
  value.Set(std::move(table));
  return value;
}

}  // namespace tflite_datagen
