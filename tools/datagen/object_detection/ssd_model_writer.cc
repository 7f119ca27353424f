// Writes the object detector's TensorFlow Lite file from the layer list and
// weight blob that gen_ssd.py makes (it owns the numbers; this tool owns the
// format): int8 CONV_2D and DEPTHWISE_CONV_2D with per-channel weight scales
// and int32 biases, RESHAPE and CONCATENATION, the class head's logistic
// (DEQUANTIZE, float LOGISTIC, QUANTIZE: the engine's LOGISTIC is float
// only, and the format's int8 one would fix the output scale at 1/256 where
// the workloads read 1/255), one input and two outputs.
//
// usage: ssd_model_writer MODEL.json MODEL.bin OUT.tflite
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

std::vector<char> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// get<int>() converts element by element, so the result keeps the array's order and an empty array
// gives an empty vector.
std::vector<int> ints(const json::Value& array) {
  std::vector<int> values;
  for (size_t i = 0; i < array.size(); ++i) values.push_back(array[i].get<int>());
  return values;
}

// Copies count elements of T starting at a byte offset. Three int32 values at offset 8 need a blob
// of at least 20 bytes. The memcpy lets the offset be unaligned for T, and the values are taken in
// the host's byte order.
template <typename T>
std::vector<T> slice(const std::vector<char>& blob, size_t offset, size_t count) {
  if (offset + count * sizeof(T) > blob.size()) throw std::runtime_error("blob too short");
  std::vector<T> values(count);
  std::memcpy(values.data(), blob.data() + offset, count * sizeof(T));
  return values;
}

// What later layers need to know of a named tensor: its index in the writer's subgraph and its
// full shape, batch included.
struct Tensor {
  int index;
  std::vector<int> shape;
};

// Makes one pass over the layers, with the tensors map linking each layer's output name to the
// layers that read it. A layer must come after those it reads, because tensors.at throws on a name
// that has not been stored yet. The map never moves its entries, so a source reference stays good
// while new outputs are inserted.
std::vector<uint8_t> write_model(const json::Value& model, const std::vector<char>& blob) {
  ModelWriter writer;
  std::map<std::string, Tensor> tensors;

  const json::Value input = model["input"];
  const std::vector<int> input_shape = ints(input["shape"]);
  const int input_index =
      writer.add_tensor(input_shape, tflite::TensorType_INT8, input["name"].get<std::string>());
  // Activations have one scale and one zero point for the whole tensor, unlike the weights below.
  writer.quantize(input_index, {input["scale"].get<float>()}, {input["zero"].get<int>()});
  tensors[input["name"].get<std::string>()] = {input_index, input_shape};

  const json::Value layers = model["layers"];
  for (size_t l = 0; l < layers.size(); ++l) {
    const json::Value layer = layers[l];
    const std::string op = layer["op"].get<std::string>();
    const std::string output_name = layer["output"].get<std::string>();
    if (op == "conv" || op == "depthwise") {
      const Tensor& source = tensors.at(layer["input"].get<std::string>());
      const std::vector<int> wshape = ints(layer["weights"]["shape"]);
      size_t weight_count = 1;
      for (int d : wshape) weight_count *= static_cast<size_t>(d);
      // Convolution weights are laid out as output, height, width, input, and depthwise weights as
      // 1, height, width, channel. The output channel count is therefore the first dimension in
      // one case and the last in the other.
      const int out_channels = op == "conv" ? wshape[0] : wshape[3];
      const int weights = writer.add_constant<int8_t>(
          wshape, tflite::TensorType_INT8,
          slice<int8_t>(blob, layer["weights"]["offset"].get<unsigned long>(), weight_count),
          output_name + "/weights");
      std::vector<float> weight_scale;
      const json::Value scales = layer["weight_scale"];
      for (size_t i = 0; i < scales.size(); ++i) weight_scale.push_back(scales[i].get<float>());
      const int channel_axis = op == "conv" ? 0 : 3;
      // Weights are symmetric: there is one scale per output channel, and each zero point is 0.
      writer.quantize(weights, weight_scale, std::vector<int64_t>(weight_scale.size(), 0));
      // The scales run along the output channel dimension, which has to be recorded on the tensor
      // itself because quantize() is given only scales and zero points. It must agree with the
      // dimension used for out_channels.
      writer.model().subgraphs[0]->tensors[static_cast<size_t>(weights)]
          ->quantization->quantized_dimension = channel_axis;

      const float input_scale =
          writer.subgraph().tensors[static_cast<size_t>(source.index)]->quantization->scale[0];
      // The kernel adds the bias straight to sums of input times weight, so its scale has to be
      // their product, channel by channel, with zero point 0. With an input scale of 0.5 and a
      // weight scale of 0.02, the bias scale is 0.01 and a stored 300 means 3.0.
      std::vector<float> bias_scale;
      for (float s : weight_scale) bias_scale.push_back(input_scale * s);
      const int bias = writer.add_constant<int32_t>(
          {out_channels}, tflite::TensorType_INT32,
          slice<int32_t>(blob, layer["bias"]["offset"].get<unsigned long>(),
                         static_cast<size_t>(out_channels)),
          output_name + "/bias");
      writer.quantize(bias, bias_scale, std::vector<int64_t>(bias_scale.size(), 0));

      const int stride = layer["stride"].get<int>();
      // SAME padding gives the input size divided by the stride, rounded up: 19 at stride 2
      // becomes (19 + 1) / 2 = 10. This has to match the padding set in the options below.
      const std::vector<int> out_shape = {source.shape[0], (source.shape[1] + stride - 1) / stride,
                                          (source.shape[2] + stride - 1) / stride, out_channels};
      const int out = writer.add_tensor(out_shape, tflite::TensorType_INT8, output_name);
      writer.quantize(out, {layer["output_scale"].get<float>()}, {layer["output_zero"].get<int>()});
      // The activation is fused into the convolution, so it adds no operator or tensor of its own.
      const auto activation = layer["relu6"].get<bool>()
                                  ? tflite::ActivationFunctionType_RELU6
                                  : tflite::ActivationFunctionType_NONE;
      if (op == "conv") {
        writer.add_operator(kConv2D, {source.index, weights, bias}, {out},
                            options<tflite::Conv2DOptionsT>([&](auto& o) {
                              o.padding = tflite::Padding_SAME;
                              o.stride_w = stride;
                              o.stride_h = stride;
                              o.fused_activation_function = activation;
                            }));
      } else {
        writer.add_operator(kDepthwiseConv2D, {source.index, weights, bias}, {out},
                            options<tflite::DepthwiseConv2DOptionsT>([&](auto& o) {
                              o.padding = tflite::Padding_SAME;
                              o.stride_w = stride;
                              o.stride_h = stride;
                              // One output per input channel, so the weights' last dimension has
                              // to equal the source's channel count.
                              o.depth_multiplier = 1;
                              o.fused_activation_function = activation;
                            }));
      }
      tensors[output_name] = {out, out_shape};
    } else if (op == "reshape") {
      const Tensor& source = tensors.at(layer["input"].get<std::string>());
      const std::vector<int> shape = ints(layer["shape"]);
      // Reshaping moves no values, so the output must keep the source's scale and zero point
      // exactly. The reference stays usable across add_tensor because the subgraph holds its
      // tensors by pointer.
      const auto& q = writer.subgraph().tensors[static_cast<size_t>(source.index)]->quantization;
      // The tensor records the full shape from the layer list, while the operator's options
      // replace the batch with -1. The code takes the shape to have three dimensions.
      const int out = writer.add_tensor(shape, tflite::TensorType_INT8, output_name);
      writer.quantize(out, q->scale, q->zero_point);
      writer.add_operator(kReshape, {source.index}, {out},
                          options<tflite::ReshapeOptionsT>([&](auto& o) {
                            // Batch-free, so the model can be re-batched.
                            o.new_shape = {-1, shape[1], shape[2]};
                          }));
      tensors[output_name] = {out, shape};
    } else if (op == "concat") {
      const json::Value inputs = layer["inputs"];
      std::vector<int> indices;
      std::vector<int> shape;
      for (size_t i = 0; i < inputs.size(); ++i) {
        const Tensor& source = tensors.at(inputs[i].get<std::string>());
        indices.push_back(source.index);
        // The first input supplies the whole shape, and each later one adds its dimension 1.
        // Inputs of 1 x 1083 x 4 and 1 x 600 x 4 give 1 x 1683 x 4. The layer's axis therefore has
        // to name dimension 1, and the other dimensions have to agree.
        if (shape.empty())
          shape = source.shape;
        else
          shape[1] += source.shape[1];
      }
      // Int8 concatenation copies bytes without rescaling, so the inputs need to share the scale
      // and zero point that the output takes from the first.
      const auto& q = writer.subgraph().tensors[static_cast<size_t>(indices[0])]->quantization;
      const int out = writer.add_tensor(shape, tflite::TensorType_INT8, output_name);
      writer.quantize(out, q->scale, q->zero_point);
      writer.add_operator(kConcatenation, indices, {out},
                          options<tflite::ConcatenationOptionsT>(
                              [&](auto& o) { o.axis = layer["axis"].get<int>(); }));
      tensors[output_name] = {out, shape};
    } else if (op == "logistic") {
      const Tensor& source = tensors.at(layer["input"].get<std::string>());
      // The two float tensors between the operators get no quantization and are not entered in the
      // map. Later layers can reach only the int8 result, under the layer's own output name.
      const int real = writer.add_tensor(source.shape, tflite::TensorType_FLOAT32,
                                         output_name + "/logits");
      writer.add_operator(kDequantize, {source.index}, {real});
      const int score = writer.add_tensor(source.shape, tflite::TensorType_FLOAT32,
                                          output_name + "/scores");
      writer.add_operator(kLogistic, {real}, {score});
      const int out = writer.add_tensor(source.shape, tflite::TensorType_INT8, output_name);
      writer.quantize(out, {layer["output_scale"].get<float>()}, {layer["output_zero"].get<int>()});
      writer.add_operator(kQuantize, {score}, {out});
      tensors[output_name] = {out, source.shape};
    } else {
      throw std::runtime_error("unknown layer " + op);
    }
  }
  // The graph's inputs and outputs are set only now, when every output name can be resolved. The
  // outputs keep the order of the model's list, which is the order a caller of the model sees them
  // in.
  writer.set_inputs({input_index});
  std::vector<int> outputs;
  const json::Value names = model["outputs"];
  for (size_t i = 0; i < names.size(); ++i)
    outputs.push_back(tensors.at(names[i].get<std::string>()).index);
  writer.set_outputs(outputs);
  return writer.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODEL.json MODEL.bin OUT.tflite\n", argv[0]);
    return 2;
  }
  try {
    const std::vector<char> text = read_bytes(argv[1]);
    const json::Value model = json::parse(std::string(text.begin(), text.end()));
    // The whole model is built before the output is opened, so bad input leaves an existing file
    // untouched rather than truncated.
    const std::vector<uint8_t> bytes = write_model(model, read_bytes(argv[2]));
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // This also catches a failed open, since the stream stays in its failed state through the
    // write.
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ssd_model_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
