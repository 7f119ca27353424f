// Writes the speech model's TensorFlow Lite file from the weights that
// gen_whisper.py makes (it owns the numbers; this tool owns the graph and
// the format). Subgraph 0: the [1, n_mel, 3000] spectrogram through two
// convolutions with GELU (the second of stride 2), the fixed positions and
// the pre-norm encoder blocks; the cross-attention keys and values of
// every decoder block, once; then a WHILE loop that decodes greedily and
// the [1, outputs] token identifiers it leaves. Subgraph 1, the loop body:
// one decoding step (token and position embedding, the decoder blocks with
// a key-value cache, the tied output, ARG_MAX) writing its token after the
// current one (step 0 writes the prompt's second token). Subgraph 2:
// step < steps and the current token is not end of text, so decoding stops
// where the transcript ends and the positions after it keep the initial
// end of text.
//
// Beside the model it writes GRAPH-MACS.json: the multiply-accumulates of
// one inference, counted over the written operators (body operators once
// per step the planted transcript runs), and the parameter count.
//
// usage: whisper_model_writer MODEL.json MODEL.bin OUT.tflite GRAPH-MACS.json
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/datagen/tflite/builtin_codes.h"
#include "tools/datagen/tflite/model_writer.h"

namespace {

using tflite_datagen::ModelWriter;
using tflite_datagen::options;

using namespace tflite_datagen::builtin;

constexpr float kLayerNormEpsilon = 1e-5f;
constexpr float kMasked = -1e9f;

using Shape = std::vector<int>;

std::vector<char> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int64_t elements(const Shape& shape) {
  int64_t n = 1;
  for (int d : shape) n *= d;
  return n;
}

// The float32 arrays of model.bin by name.
class Blob {
 public:
  Blob(const json::Value& layout, const std::vector<char>& bytes) : layout_(layout), bytes_(bytes) {}

  Shape shape(const std::string& name) const {
    const json::Value dims = layout_[name]["shape"];
    Shape out;
    for (size_t i = 0; i < dims.size(); ++i) out.push_back(dims[i].get<int>());
    return out;
  }
  std::vector<float> values(const std::string& name) const {
    const size_t count = static_cast<size_t>(elements(shape(name)));
    const size_t offset = layout_[name]["offset"].get<unsigned long>();
    if (offset + count * sizeof(float) > bytes_.size()) throw std::runtime_error("blob too short");
    std::vector<float> out(count);
    std::memcpy(out.data(), bytes_.data() + offset, count * sizeof(float));
    return out;
  }

 private:
  const json::Value& layout_;
  const std::vector<char>& bytes_;
};

// Operators of the current subgraph with the shapes of its tensors (by
// index, so only the current subgraph's are valid), and the
// multiply-accumulates they cost; `repeat` is how often the subgraph runs.
class Builder {
 public:
  Builder(ModelWriter& writer, const Blob& blob) : w_(writer), blob_(blob) {}

  int64_t macs() const { return macs_; }
  void set_repeat(int64_t repeat) { repeat_ = repeat; }

  int tensor(const Shape& shape, tflite::TensorType type = tflite::TensorType_FLOAT32) {
    const int index = w_.add_tensor(shape, type);
    shapes_[index] = shape;
    return index;
  }
  const Shape& shape(int index) const { return shapes_.at(index); }

  int weight(const std::string& name) {
    const int index = w_.add_constant<float>(blob_.shape(name), tflite::TensorType_FLOAT32,
                                             blob_.values(name), name);
    shapes_[index] = blob_.shape(name);
    return index;
  }
  // A second tensor over the buffer of `index` (the tied embedding), of
  // `as` (the same element count) or else the same shape.
  int alias(int index, const std::string& name, Shape as = {}) {
    if (as.empty()) as = shape(index);
    const int copy = w_.add_tensor(as, tflite::TensorType_FLOAT32, name);
    w_.subgraph().tensors[static_cast<size_t>(copy)]->buffer =
        w_.subgraph().tensors[static_cast<size_t>(index)]->buffer;
    shapes_[copy] = as;
    return copy;
  }
  int ints(const Shape& shape, const std::vector<int32_t>& values) {
    const int index = w_.add_constant<int32_t>(shape, tflite::TensorType_INT32, values);
    shapes_[index] = shape;
    return index;
  }
  int floats(const Shape& shape, const std::vector<float>& values) {
    const int index = w_.add_constant<float>(shape, tflite::TensorType_FLOAT32, values);
    shapes_[index] = shape;
    return index;
  }

  int binary(int code, int a, int b, const Shape& out_shape,
             tflite::TensorType type = tflite::TensorType_FLOAT32) {
    const int out = tensor(out_shape, type);
    tflite::BuiltinOptionsUnion opts;
    if (code == kAdd) opts = options<tflite::AddOptionsT>([](auto&) {});
    if (code == kMul) opts = options<tflite::MulOptionsT>([](auto&) {});
    if (code == kSub) opts = options<tflite::SubOptionsT>([](auto&) {});
    w_.add_operator(code, {a, b}, {out}, std::move(opts));
    return out;
  }
  int unary(int code, int x) {
    const int out = tensor(shape(x));
    tflite::BuiltinOptionsUnion opts;
    if (code == kSoftmax) opts = options<tflite::SoftmaxOptionsT>([](auto& o) { o.beta = 1.0f; });
    if (code == kGelu) opts = options<tflite::GeluOptionsT>([](auto& o) { o.approximate = true; });
    w_.add_operator(code, {x}, {out}, std::move(opts));
    return out;
  }
  int reshape(int x, const Shape& to) {
    const int out = tensor(to, type_of(x));
    const int dims = ints({static_cast<int>(to.size())}, std::vector<int32_t>(to.begin(), to.end()));
    w_.add_operator(kReshape, {x, dims}, {out},
                    options<tflite::ReshapeOptionsT>([&](auto& o) { o.new_shape = to; }));
    return out;
  }
  int transpose(int x, const std::vector<int32_t>& perm) {
    Shape to;
    for (int p : perm) to.push_back(shape(x)[static_cast<size_t>(p)]);
    const int out = tensor(to);
    w_.add_operator(kTranspose, {x, ints({static_cast<int>(perm.size())}, perm)}, {out});
    return out;
  }
  // x [rows, in] through weight [out, in] (and bias) to [rows, out].
  int dense(int x, int weight, int bias) {
    const int rows = shape(x)[0], in = shape(x)[1], out_dim = shape(weight)[0];
    const int out = tensor({rows, out_dim});
    w_.add_operator(kFullyConnected, {x, weight, bias}, {out},
                    options<tflite::FullyConnectedOptionsT>([](auto&) {}));
    macs_ += repeat_ * rows * in * out_dim;
    return out;
  }
  int dense(int x, const std::string& name, bool bias = true) {
    return dense(x, weight(name + ".w"), bias ? weight(name + ".b") : -1);
  }
  // [B, M, K] × [B, K, N].
  int matmul(int a, int b) {
    const Shape& sa = shape(a);
    const Shape& sb = shape(b);
    const int out = tensor({sa[0], sa[1], sb[2]});
    w_.add_operator(kBatchMatMul, {a, b}, {out},
                    options<tflite::BatchMatMulOptionsT>([](auto&) {}));
    macs_ += repeat_ * int64_t{sa[0]} * sa[1] * sa[2] * sb[2];
    return out;
  }
  // [1, 1, W, in] through filter [out, 1, 3, in], SAME padding.
  int conv(int x, const std::string& name, int stride) {
    const Shape& sx = shape(x);
    const Shape filter = blob_.shape(name + ".w");
    const int width = (sx[2] + stride - 1) / stride;
    const int out = tensor({1, 1, width, filter[0]});
    w_.add_operator(kConv2D, {x, weight(name + ".w"), weight(name + ".b")}, {out},
                    options<tflite::Conv2DOptionsT>([&](auto& o) {
                      o.padding = tflite::Padding_SAME;
                      o.stride_w = stride;
                      o.stride_h = 1;
                    }));
    macs_ += repeat_ * int64_t{width} * filter[0] * filter[2] * filter[3];
    return out;
  }
  // Over the last axis of a [rows, d] tensor, from the engine's operators.
  int layer_norm(int x, const std::string& name) {
    const int rows = shape(x)[0], d = shape(x)[1];
    const int axis = ints({1}, {1});
    const int mean = tensor({rows, 1});
    w_.add_operator(kMean, {x, axis}, {mean},
                    options<tflite::ReducerOptionsT>([](auto& o) { o.keep_dims = true; }));
    const int diff = binary(kSub, x, mean, {rows, d});
    const int square = binary(kSquaredDifference, x, mean, {rows, d});
    const int var = tensor({rows, 1});
    w_.add_operator(kMean, {square, ints({1}, {1})}, {var},
                    options<tflite::ReducerOptionsT>([](auto& o) { o.keep_dims = true; }));
    const int shifted = binary(kAdd, var, floats({1}, {kLayerNormEpsilon}), {rows, 1});
    const int inverse = tensor({rows, 1});
    w_.add_operator(kRsqrt, {shifted}, {inverse});
    const int normed = binary(kMul, diff, inverse, {rows, d});
    const int scaled = binary(kMul, normed, weight(name + ".g"), {rows, d});
    return binary(kAdd, scaled, weight(name + ".b"), {rows, d});
  }
  int gather(int params, int indices, const Shape& out_shape,
             tflite::TensorType type = tflite::TensorType_FLOAT32) {
    const int out = tensor(out_shape, type);
    w_.add_operator(kGather, {params, indices}, {out},
                    options<tflite::GatherOptionsT>([](auto& o) { o.axis = 0; }));
    return out;
  }
  int update_slice(int operand, int update, int start) {
    const int out = tensor(shape(operand), type_of(operand));
    w_.add_operator(kDynamicUpdateSlice, {operand, update, start}, {out});
    return out;
  }

  tflite::TensorType type_of(int index) const {
    return w_.subgraph().tensors[static_cast<size_t>(index)]->type;
  }

 private:
  ModelWriter& w_;
  const Blob& blob_;
  std::map<int, Shape> shapes_;
  int64_t macs_ = 0;
  int64_t repeat_ = 1;
};

struct Sizes {
  int width, heads, head, mlp, encoder_blocks, decoder_blocks, steps, outputs, vocabulary;
  int n_mel, n_frames, audio_frames;
  int32_t sot, no_timestamps, eot;
  // Steps the loop runs on the planted transcript (its end of text
  // included); the probe's, whose tokens come from the input, at most steps.
  int decoded_steps;
  // Also output the logits of every step, [steps, vocabulary] (tests).
  bool probe;
};

// q [T, d], keys [H, head, S], values [H, S, head] -> [T, d]; `mask`
// (broadcast over the heads) is added to the scores.
int attend(Builder& b, const Sizes& s, int q, int keys, int values, int mask) {
  const int rows = b.shape(q)[0];
  const int q_heads = rows == 1 ? b.reshape(q, {s.heads, 1, s.head})
                                : b.transpose(b.reshape(q, {rows, s.heads, s.head}), {1, 0, 2});
  int scores = b.matmul(q_heads, keys);
  if (mask >= 0) scores = b.binary(kAdd, scores, mask, b.shape(scores));
  const int context = b.matmul(b.unary(kSoftmax, scores), values);
  if (rows == 1) return b.reshape(context, {1, s.width});
  return b.reshape(b.transpose(context, {1, 0, 2}), {rows, s.width});
}

// [T, d] projections as [H, head, T] keys and [H, T, head] values.
int as_keys(Builder& b, const Sizes& s, int x) {
  const int rows = b.shape(x)[0];
  return b.transpose(b.reshape(x, {rows, s.heads, s.head}), {1, 2, 0});
}
int as_values(Builder& b, const Sizes& s, int x) {
  const int rows = b.shape(x)[0];
  return b.transpose(b.reshape(x, {rows, s.heads, s.head}), {1, 0, 2});
}

int mlp(Builder& b, int x, const std::string& p) {
  const int hidden = b.unary(kGelu, b.dense(b.layer_norm(x, p + ".ln"), p + ".fc1"));
  return b.binary(kAdd, x, b.dense(hidden, p + ".fc2"), b.shape(x));
}

// The loop variables in order: step, the current token, the tokens so far,
// then per decoder block the self-attention key and value caches, then per
// block the cross keys and values; a probe model last keeps every step's
// logits.
std::vector<Shape> loop_shapes(const Sizes& s) {
  std::vector<Shape> shapes = {{1}, {1}, {s.outputs}};
  for (int i = 0; i < s.decoder_blocks; ++i) {
    shapes.push_back({s.heads, s.head, s.steps});
    shapes.push_back({s.heads, s.steps, s.head});
  }
  for (int i = 0; i < s.decoder_blocks; ++i) {
    shapes.push_back({s.heads, s.head, s.audio_frames});
    shapes.push_back({s.heads, s.audio_frames, s.head});
  }
  if (s.probe) shapes.push_back({s.steps, s.vocabulary});
  return shapes;
}

tflite::TensorType loop_type(size_t i) {
  return i < 3 ? tflite::TensorType_INT32 : tflite::TensorType_FLOAT32;
}

void write_body(ModelWriter& writer, Builder& b, const Sizes& s) {
  std::vector<int> in;
  const std::vector<Shape> shapes = loop_shapes(s);
  for (size_t i = 0; i < shapes.size(); ++i) in.push_back(b.tensor(shapes[i], loop_type(i)));
  const int step = in[0], token = in[1], tokens = in[2];
  std::vector<int> out(in.size());

  const int embedding = b.weight("decoder.embedding");
  const int position = b.gather(b.weight("decoder.positions"), step, {1, s.width});
  int x = b.binary(kAdd, b.gather(embedding, token, {1, s.width}), position, {1, s.width});
  // Row r of the table hides the cache positions after r.
  std::vector<float> table(static_cast<size_t>(s.steps) * s.steps, 0.0f);
  for (int r = 0; r < s.steps; ++r)
    for (int c = r + 1; c < s.steps; ++c) table[static_cast<size_t>(r) * s.steps + c] = kMasked;
  const int mask = b.gather(b.floats({s.steps, s.steps}, table), step, {1, s.steps});
  const int key_start =
      b.binary(kMul, step, b.ints({3}, {0, 0, 1}), {3}, tflite::TensorType_INT32);
  const int value_start =
      b.binary(kMul, step, b.ints({3}, {0, 1, 0}), {3}, tflite::TensorType_INT32);

  for (int block = 0; block < s.decoder_blocks; ++block) {
    const std::string p = "decoder." + std::to_string(block);
    const size_t cache = 3 + 2 * static_cast<size_t>(block);
    const size_t cross = 3 + 2 * static_cast<size_t>(s.decoder_blocks + block);
    int a = b.layer_norm(x, p + ".attn.ln");
    const int q = b.dense(a, p + ".attn.q");
    const int k = b.reshape(b.dense(a, p + ".attn.k", false), {s.heads, s.head, 1});
    const int v = b.reshape(b.dense(a, p + ".attn.v"), {s.heads, 1, s.head});
    out[cache] = b.update_slice(in[cache], k, key_start);
    out[cache + 1] = b.update_slice(in[cache + 1], v, value_start);
    x = b.binary(kAdd, x,
                 b.dense(attend(b, s, q, out[cache], out[cache + 1], mask), p + ".attn.o"),
                 {1, s.width});
    a = b.layer_norm(x, p + ".cross.ln");
    const int cq = b.dense(a, p + ".cross.q");
    x = b.binary(kAdd, x, b.dense(attend(b, s, cq, in[cross], in[cross + 1], -1), p + ".cross.o"),
                 {1, s.width});
    x = mlp(b, x, p + ".mlp");
    out[cross] = in[cross];
    out[cross + 1] = in[cross + 1];
  }
  const int logits =
      b.dense(b.layer_norm(x, "decoder.ln"), b.alias(embedding, "decoder.output"), -1);
  const int predicted = b.tensor({1}, tflite::TensorType_INT32);
  writer.add_operator(kArgMax, {logits, b.ints({1}, {-1})}, {predicted},
                      options<tflite::ArgMaxOptionsT>(
                          [](auto& o) { o.output_type = tflite::TensorType_INT32; }));
  // The prompt is start of transcript, no time stamps: step 0 writes the
  // second whatever it predicts (next = predicted + [step < 1] × (token −
  // predicted); the engine has no int32 select).
  const int in_prompt = b.tensor({1}, tflite::TensorType_BOOL);
  writer.add_operator(kLess, {step, b.ints({1}, {1})}, {in_prompt});
  const int flag = b.tensor({1}, tflite::TensorType_INT32);
  // The tensors' types say what the cast does.
  writer.add_operator(kCast, {in_prompt}, {flag});
  const int gap = b.binary(kSub, b.ints({1}, {s.no_timestamps}), predicted, {1},
                           tflite::TensorType_INT32);
  const int next =
      b.binary(kAdd, predicted, b.binary(kMul, flag, gap, {1}, tflite::TensorType_INT32), {1},
               tflite::TensorType_INT32);
  out[0] = b.binary(kAdd, step, b.ints({1}, {1}), {1}, tflite::TensorType_INT32);
  out[1] = next;
  out[2] = b.update_slice(tokens, next, out[0]);
  if (s.probe)
    out.back() = b.update_slice(in.back(), logits,
                                b.binary(kMul, step, b.ints({2}, {1, 0}), {2},
                                         tflite::TensorType_INT32));
  writer.set_inputs(in);
  writer.set_outputs(out);
}

void write_condition(ModelWriter& writer, Builder& b, const Sizes& s) {
  std::vector<int> in;
  const std::vector<Shape> shapes = loop_shapes(s);
  for (size_t i = 0; i < shapes.size(); ++i) in.push_back(b.tensor(shapes[i], loop_type(i)));
  const int more = b.tensor({1}, tflite::TensorType_BOOL);
  writer.add_operator(kLess, {in[0], b.ints({1}, {s.steps})}, {more});
  const int ended = b.tensor({1}, tflite::TensorType_BOOL);
  writer.add_operator(kEqual, {in[1], b.ints({1}, {s.eot})}, {ended});
  const int open = b.tensor({1}, tflite::TensorType_BOOL);
  writer.add_operator(kLogicalNot, {ended}, {open});
  const int go_on = b.tensor({1}, tflite::TensorType_BOOL);
  writer.add_operator(kLogicalAnd, {more, open}, {go_on});
  writer.set_inputs(in);
  writer.set_outputs({go_on});
}

std::vector<uint8_t> write_model(const json::Value& model, const Blob& blob, int64_t* macs) {
  const json::Value hp = model["hparams"];
  Sizes s{};
  s.width = hp["width"].get<int>();
  s.heads = hp["heads"].get<int>();
  s.head = s.width / s.heads;
  s.mlp = hp["mlp"].get<int>();
  s.encoder_blocks = hp["encoder_blocks"].get<int>();
  s.decoder_blocks = hp["decoder_blocks"].get<int>();
  s.steps = hp["steps"].get<int>();
  s.outputs = hp["outputs"].get<int>();
  s.vocabulary = hp["vocabulary"].get<int>();
  s.n_mel = hp["n_mel"].get<int>();
  s.n_frames = hp["n_frames"].get<int>();
  s.audio_frames = s.n_frames / 2;
  s.sot = hp["sot"].get<int>();
  s.no_timestamps = hp["no_timestamps"].get<int>();
  s.probe = hp["probe"].get<bool>();
  s.eot = hp["eot"].get<int>();
  s.decoded_steps = hp["decoded_steps"].get<int>();
  if (s.steps + 1 > s.outputs) throw std::runtime_error("more steps than output positions");
  if (s.decoded_steps < 1 || s.decoded_steps > s.steps)
    throw std::runtime_error("decoded steps outside 1..steps");

  ModelWriter writer;
  Builder b(writer, blob);
  const int mel = b.tensor({1, s.n_mel, s.n_frames});
  writer.subgraph().tensors[static_cast<size_t>(mel)]->name = "mel";
  int x = b.reshape(b.transpose(mel, {0, 2, 1}), {1, 1, s.n_frames, s.n_mel});
  x = b.unary(kGelu, b.conv(x, "conv1", 1));
  x = b.unary(kGelu, b.conv(x, "conv2", 2));
  x = b.binary(kAdd, b.reshape(x, {s.audio_frames, s.width}), b.weight("encoder.positions"),
               {s.audio_frames, s.width});
  for (int block = 0; block < s.encoder_blocks; ++block) {
    const std::string p = "encoder." + std::to_string(block);
    const int a = b.layer_norm(x, p + ".attn.ln");
    const int q = b.dense(a, p + ".attn.q");
    const int k = as_keys(b, s, b.dense(a, p + ".attn.k", false));
    const int v = as_values(b, s, b.dense(a, p + ".attn.v"));
    x = b.binary(kAdd, x, b.dense(attend(b, s, q, k, v, -1), p + ".attn.o"), b.shape(x));
    x = mlp(b, x, p + ".mlp");
  }
  const int audio = b.layer_norm(x, "encoder.ln");

  std::vector<int> initial = {b.ints({1}, {0}), b.ints({1}, {s.sot})};
  std::vector<int32_t> start(static_cast<size_t>(s.outputs), s.eot);
  start[0] = s.sot;
  initial.push_back(b.ints({s.outputs}, start));
  const std::vector<Shape> shapes = loop_shapes(s);
  const int zeros = b.floats(shapes[3], std::vector<float>(static_cast<size_t>(elements(shapes[3]))));
  initial.push_back(zeros);
  for (int i = 1; i < 2 * s.decoder_blocks; ++i) {
    // Every empty cache reads the one buffer of zeros.
    initial.push_back(b.alias(zeros, "", shapes[3 + static_cast<size_t>(i)]));
  }
  for (int block = 0; block < s.decoder_blocks; ++block) {
    const std::string p = "decoder." + std::to_string(block) + ".cross";
    initial.push_back(as_keys(b, s, b.dense(audio, p + ".k", false)));
    initial.push_back(as_values(b, s, b.dense(audio, p + ".v")));
  }
  if (s.probe)
    initial.push_back(b.floats(shapes.back(),
                               std::vector<float>(static_cast<size_t>(elements(shapes.back())))));
  std::vector<int> final_values;
  for (size_t i = 0; i < shapes.size(); ++i) final_values.push_back(b.tensor(shapes[i], loop_type(i)));
  writer.add_operator(kWhile, initial, final_values, options<tflite::WhileOptionsT>([](auto& o) {
                        o.body_subgraph_index = 1;
                        o.cond_subgraph_index = 2;
                      }));
  const int tokens = b.reshape(final_values[2], {1, s.outputs});
  writer.subgraph().tensors[static_cast<size_t>(tokens)]->name = "tokens";
  writer.set_inputs({mel});
  if (s.probe)
    writer.set_outputs({tokens, final_values.back()});
  else
    writer.set_outputs({tokens});

  b.set_repeat(s.decoded_steps);
  writer.add_subgraph("decoding_step");
  write_body(writer, b, s);
  b.set_repeat(0);
  writer.add_subgraph("decoding_condition");
  write_condition(writer, b, s);
  writer.select_subgraph(0);
  *macs = b.macs();
  return writer.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: whisper_model_writer MODEL.json MODEL.bin OUT.tflite GRAPH-MACS.json\n");
    return 2;
  }
  try {
    const std::vector<char> text = read_bytes(argv[1]);
    const json::Value model = json::parse(std::string(text.begin(), text.end()));
    const std::vector<char> bytes = read_bytes(argv[2]);
    const json::Value layout = model["tensors"];
    const Blob blob(layout, bytes);
    int64_t macs = 0;
    const std::vector<uint8_t> out = write_model(model, blob, &macs);
    std::ofstream file(argv[3], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file) throw std::runtime_error(std::string("cannot write ") + argv[3]);
    // Parameters: every stored array but the fixed encoder positions.
    int64_t parameters = 0;
    for (const std::string& name : layout.keys())
      if (name != "encoder.positions") parameters += elements(blob.shape(name));
    std::ofstream count(argv[4]);
    count << "{\"macs\": " << macs << ", \"parameters\": " << parameters
          << ", \"file_bytes\": " << out.size() << "}\n";
    if (!count) throw std::runtime_error(std::string("cannot write ") + argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whisper_model_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
