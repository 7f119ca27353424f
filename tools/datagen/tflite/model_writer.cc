/*
 * Builds a TensorFlow Lite model as a tree of objects and packs it into bytes at the end. Tensors,
 * operators, inputs and outputs go to the subgraph that current_ selects, while data buffers and
 * operator codes belong to the model and serve its subgraphs alike. The add calls return positions
 * in the vectors they append to, and later calls refer to tensors by those numbers.
 */
#include "tools/datagen/tflite/model_writer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace tflite_datagen {

ModelWriter::ModelWriter() {
  model_.version = 3;
  // Pushed before any constant, so the first constant's data lands in buffer 1 and index 0 keeps
  // meaning no data.
  model_.buffers.push_back(std::make_unique<tflite::BufferT>());
  add_subgraph("main");
}

int ModelWriter::add_subgraph(const std::string& name) {
  auto subgraph = std::make_unique<tflite::SubGraphT>();
  subgraph->name = name;
  model_.subgraphs.push_back(std::move(subgraph));
  current_ = static_cast<int>(model_.subgraphs.size() - 1);
  return current_;
}

int ModelWriter::add_tensor(const std::vector<int>& shape, tflite::TensorType type,
                            const std::string& name) {
  auto tensor = std::make_unique<tflite::TensorT>();
  tensor->shape = shape;
  tensor->type = type;
  // Runtimes key a signature's inputs and outputs by tensor name.
  tensor->name = name.empty() ? "t" + std::to_string(subgraph().tensors.size()) : name;
  // add_constant_bytes overwrites this once the tensor exists.
  tensor->buffer = 0;
  subgraph().tensors.push_back(std::move(tensor));
  return static_cast<int>(subgraph().tensors.size() - 1);
}

int ModelWriter::add_constant_bytes(const std::vector<int>& shape, tflite::TensorType type,
                                    const std::vector<uint8_t>& bytes, const std::string& name) {
  auto buffer = std::make_unique<tflite::BufferT>();
  buffer->data = bytes;
  model_.buffers.push_back(std::move(buffer));
  const int index = add_tensor(shape, type, name);
  // The buffer was pushed last and add_tensor adds none, so the last index is still this
  // constant's.
  subgraph().tensors.back()->buffer = static_cast<uint32_t>(model_.buffers.size() - 1);
  return index;
}

void ModelWriter::quantize(int index, const std::vector<float>& scale,
                           const std::vector<int64_t>& zero_point) {
  auto parameters = std::make_unique<tflite::QuantizationParametersT>();
  parameters->scale = scale;
  parameters->zero_point = zero_point;
  subgraph().tensors[static_cast<size_t>(index)]->quantization = std::move(parameters);
}

int ModelWriter::add_operator(int code, const std::vector<int>& inputs,
                              const std::vector<int>& outputs,
                              tflite::BuiltinOptionsUnion options) {
  auto& codes = model_.operator_codes;
  // The match is on the full code: 150 and 151 both store 127 in the small field yet get separate
  // entries.
  auto found = std::find_if(codes.begin(), codes.end(),
                            [code](const auto& entry) { return entry->builtin_code == code; });
  if (found == codes.end()) {
    auto entry = std::make_unique<tflite::OperatorCodeT>();
    // Readers that predate codes above 127 read the small field; 127 is the
    // format's marker for "see the large one".
    entry->deprecated_builtin_code = static_cast<int8_t>(std::min(code, 127));
    entry->builtin_code = code;
    codes.push_back(std::move(entry));
    // push_back may move the vector's storage, which invalidates the old iterator, and the
    // subtraction below needs a valid one.
    found = codes.end() - 1;
  }
  auto op = std::make_unique<tflite::OperatorT>();
  op->opcode_index = static_cast<uint32_t>(found - codes.begin());
  op->inputs = inputs;
  op->outputs = outputs;
  op->builtin_options = std::move(options);
  subgraph().operators.push_back(std::move(op));
  return static_cast<int>(subgraph().operators.size() - 1);
}

void ModelWriter::set_inputs(const std::vector<int>& inputs) { subgraph().inputs = inputs; }

void ModelWriter::set_outputs(const std::vector<int>& outputs) { subgraph().outputs = outputs; }

std::vector<uint8_t> ModelWriter::finish() const {
  flatbuffers::FlatBufferBuilder builder;
  tflite::FinishModelBuffer(builder, tflite::Model::Pack(builder, &model_));
  // The builder owns its memory and dies on return, so the bytes are copied out.
  return std::vector<uint8_t>(builder.GetBufferPointer(),
                              builder.GetBufferPointer() + builder.GetSize());
}

}  // namespace tflite_datagen
