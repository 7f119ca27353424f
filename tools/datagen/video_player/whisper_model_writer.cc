// Writes the speech model's TensorFlow Lite file from the weights that
// gen_whisper.py makes (it owns the numbers; this tool owns the format):
// TRANSPOSE of the [1, n_mel, 3000] spectrogram, BATCH_MATMUL with the
// time-pooling constant and then the projection, ADD of the position
// biases, ARG_MAX over the classes and an int32 ADD of the per-position
// token offsets, giving [1, 451] token identifiers.
//
// usage: whisper_model_writer MODEL.json MODEL.bin OUT.tflite
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/datagen/tflite/model_writer.h"

namespace {

using tflite_datagen::ModelWriter;

enum : int { kAdd = 0, kTranspose = 39, kArgMax = 56, kBatchMatMul = 126 };

std::vector<char> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Blob {
  const json::Value& layout;
  const std::vector<char>& bytes;

  std::vector<int> shape(const char* name) const {
    const json::Value dims = layout[name]["shape"];
    std::vector<int> out;
    for (size_t i = 0; i < dims.size(); ++i) out.push_back(dims[i].get<int>());
    return out;
  }
  template <typename T>
  std::vector<T> values(const char* name) const {
    size_t count = 1;
    for (int d : shape(name)) count *= static_cast<size_t>(d);
    const size_t offset = layout[name]["offset"].get<unsigned long>();
    if (offset + count * sizeof(T) > bytes.size()) throw std::runtime_error("blob too short");
    std::vector<T> out(count);
    std::memcpy(out.data(), bytes.data() + offset, count * sizeof(T));
    return out;
  }
};

std::vector<uint8_t> write_model(const json::Value& model, const std::vector<char>& bytes) {
  const json::Value layout = model["tensors"];
  const Blob blob{layout, bytes};
  const int n_mel = model["n_mel"].get<int>();
  const int n_frames = model["n_frames"].get<int>();
  const std::vector<int> pool_shape = blob.shape("pool");  // [1, outputs, frames]
  const std::vector<int> proj_shape = blob.shape("proj");  // [1, n_mel, classes]
  const int outputs = pool_shape[1], classes = proj_shape[2];

  ModelWriter writer;
  const int mel = writer.add_tensor({1, n_mel, n_frames}, tflite::TensorType_FLOAT32, "mel");
  const int perm = writer.add_constant<int32_t>({3}, tflite::TensorType_INT32, {0, 2, 1}, "perm");
  const int frames = writer.add_tensor({1, n_frames, n_mel}, tflite::TensorType_FLOAT32, "frames");
  writer.add_operator(kTranspose, {mel, perm}, {frames});

  const int pool = writer.add_constant<float>(pool_shape, tflite::TensorType_FLOAT32,
                                              blob.values<float>("pool"), "pool");
  const int pooled = writer.add_tensor({1, outputs, n_mel}, tflite::TensorType_FLOAT32, "pooled");
  writer.add_operator(kBatchMatMul, {pool, frames}, {pooled},
                      tflite_datagen::options<tflite::BatchMatMulOptionsT>([](auto&) {}));

  const int proj = writer.add_constant<float>(proj_shape, tflite::TensorType_FLOAT32,
                                              blob.values<float>("proj"), "proj");
  const int scores = writer.add_tensor({1, outputs, classes}, tflite::TensorType_FLOAT32, "scores");
  writer.add_operator(kBatchMatMul, {pooled, proj}, {scores},
                      tflite_datagen::options<tflite::BatchMatMulOptionsT>([](auto&) {}));

  const int bias = writer.add_constant<float>(blob.shape("bias"), tflite::TensorType_FLOAT32,
                                              blob.values<float>("bias"), "position_bias");
  const int logits = writer.add_tensor({1, outputs, classes}, tflite::TensorType_FLOAT32, "logits");
  writer.add_operator(kAdd, {scores, bias}, {logits},
                      tflite_datagen::options<tflite::AddOptionsT>([](auto&) {}));

  const int axis = writer.add_constant<int32_t>({1}, tflite::TensorType_INT32, {-1}, "axis");
  const int classes_out = writer.add_tensor({1, outputs}, tflite::TensorType_INT32, "classes");
  writer.add_operator(kArgMax, {logits, axis}, {classes_out},
                      tflite_datagen::options<tflite::ArgMaxOptionsT>(
                          [](auto& o) { o.output_type = tflite::TensorType_INT32; }));

  const int offset = writer.add_constant<int32_t>(blob.shape("offset"), tflite::TensorType_INT32,
                                                  blob.values<int32_t>("offset"), "token_offset");
  const int tokens = writer.add_tensor({1, outputs}, tflite::TensorType_INT32, "tokens");
  writer.add_operator(kAdd, {classes_out, offset}, {tokens},
                      tflite_datagen::options<tflite::AddOptionsT>([](auto&) {}));

  writer.set_inputs({mel});
  writer.set_outputs({tokens});
  return writer.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: whisper_model_writer MODEL.json MODEL.bin OUT.tflite\n");
    return 2;
  }
  try {
    const std::vector<char> text = read_bytes(argv[1]);
    const json::Value model = json::parse(std::string(text.begin(), text.end()));
    const std::vector<uint8_t> bytes = write_model(model, read_bytes(argv[2]));
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whisper_model_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
