// Runs one model through the inference engine on raw input files and writes
// every output as raw little-endian bytes: the engine's side of the oracle
// tests (tools/tflite_oracle/compare.py holds the other side and the rules).
//
// usage: ml_run_model [--gpu KERNEL_DIR] MODEL OUT_DIR [INPUT.raw ...]
//   Prints one JSON line describing the inputs and outputs (type, shape,
//   bytes, scale, zero_point); with inputs, runs graph 0 once on the CPU
//   back end (or on the first OpenCL GPU, with the kernel sources ml.cl and
//   gemm.cl of KERNEL_DIR) and writes OUT_DIR/output-<i>.raw.
// usage: ml_run_model --photo PNG WIDTH HEIGHT OUT.raw
//   Writes the photograph box-resized to WIDTH x HEIGHT as RGB bytes.
// usage: ml_run_model --expose MODEL OUT.tflite
//   Writes MODEL with every operator output of subgraph 0 a model output;
//   prints the number of operators and those tensors.
// usage: ml_run_model --isolate OPERATOR MODEL ALONE.tflite
//   Writes OPERATOR (0-based) of subgraph 0 alone as a model whose inputs
//   are the non-constant tensors it reads; prints its builtin code, those
//   tensors ("feeds"), the model input each one is ("inputs", -1 when an
//   operator writes it) and its output tensors.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/asset_manager.h"
#include "base/image/box_resize.h"
#include "base/image/png_codec.h"
#include "base/path_service.h"
#include "halogen/cl/gpu_devices.h"
#include "halogen/cl/opencl_library.h"
#include "kvrx/tree_packer.h"
#include "thorium/opencl_device.h"
#include "veltrix/ml/backend/cpu/cpu_backend.h"
#include "veltrix/ml/backend/gpu/gpu_backend.h"
#include "veltrix/ml/interpreter.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/parser/tflite_parser.h"
#include "veltrix/ml/parser/tflite_schema_generated.h"
#include "veltrix/ml/tensor.h"

namespace fs = std::filesystem;

namespace {

// Reads the bytes unformatted, so whitespace and line ends survive. An empty file gives an empty
// vector.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const void* data, size_t size) {
  std::ofstream file(path, std::ios::binary);
  // If the file could not be opened, the stream is already in a failed state and this write does
  // nothing, so the single test below covers both cases.
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

const char* type_name(ml::TensorType type) {
  switch (type) {
    case ml::kTensorF32: return "float32";
    case ml::kTensorI32: return "int32";
    case ml::kTensorI8: return "int8";
    case ml::kTensorU8: return "uint8";
    case ml::kTensorB: return "bool";
  }
  return "unknown";
}

// Builds a JSON array with one object per tensor. Of the quantization values just the first scale
// and zero point appear, so a tensor quantized per channel shows those of channel 0; a tensor
// without them lacks the keys.
std::string describe(const std::vector<ml::Tensor*>& tensors) {
  std::ostringstream out;
  // Nine significant digits are enough to recover any 32-bit float exactly; the stream's default
  // of six is not.
  out.precision(9);
  out << '[';
  for (size_t i = 0; i < tensors.size(); ++i) {
    const ml::Tensor* t = tensors[i];
    out << (i ? "," : "") << "{\"type\":\"" << type_name(t->type()) << "\",\"shape\":[";
    for (size_t d = 0; d < t->shape().size(); ++d) out << (d ? "," : "") << t->shape()[d];
    out << "],\"bytes\":" << t->bytes();
    const ml::QuantizationParameters& q = t->quantization();
    if (!q.scale.empty()) out << ",\"scale\":" << q.scale[0];
    if (!q.zero_point.empty()) out << ",\"zero_point\":" << q.zero_point[0];
    out << '}';
  }
  out << ']';
  return out.str();
}

int photo(int argc, char** argv) {
  // Counts the program name, the mode and its four arguments. Status 2 makes main() print the
  // usage.
  if (argc != 6) return 2;
  const std::vector<uint8_t> png = read_file(argv[2]);
  const base::Image<unsigned char> image =
      base::PNGCodec::decompress(png.data(), png.size(), base::kImageFormatRGB, 1);
  const int width = std::stoi(argv[3]), height = std::stoi(argv[4]);
  base::Image<unsigned char> small(width, height, base::kImageFormatRGB, 1);
  base::box_resize(small, image, base::RowRange{0, height}, true);
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(width) * height * 3);
  // Rows may be padded to the image's stride, so they are copied one at a time without the
  // padding: a width of 5 puts 15 bytes per row into the output.
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = small.data() + static_cast<size_t>(y) * small.stride();
    rgb.insert(rgb.end(), row, row + width * 3);
  }
  write_file(argv[5], rgb.data(), rgb.size());
  return 0;
}

// Copies the finished buffer out, because the builder frees its memory on return. FlatBuffers
// fills its buffer from the back, so the data starts at GetBufferPointer().
std::vector<uint8_t> pack(const tflite::ModelT& model) {
  flatbuffers::FlatBufferBuilder builder;
  tflite::FinishModelBuffer(builder, tflite::Model::Pack(builder, &model));
  return std::vector<uint8_t>(builder.GetBufferPointer(),
                              builder.GetBufferPointer() + builder.GetSize());
}

// Loads a model as an editable object tree. Verification has to come before GetModel(), which
// follows offsets in the bytes without checking them. UnPack() copies the data, so `bytes` may go
// away, and the last test lets callers use subgraphs[0] directly.
std::unique_ptr<tflite::ModelT> unpack(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  if (!tflite::VerifyModelBuffer(verifier)) throw std::runtime_error(path + " is not a model");
  std::unique_ptr<tflite::ModelT> model(tflite::GetModel(bytes.data())->UnPack());
  if (model->subgraphs.empty()) throw std::runtime_error(path + " has no subgraph");
  return model;
}

// Prints one key of a JSON object whose opening brace the caller has already printed. `last`
// closes the object and the line, as in {"operators":2,"outputs":[4,5]}.
void print_list(const char* key, const std::vector<int>& values, bool last = false) {
  std::printf("\"%s\":[", key);
  for (size_t i = 0; i < values.size(); ++i) std::printf("%s%d", i ? "," : "", values[i]);
  std::printf("]%s", last ? "}\n" : ",");
}

int expose(int argc, char** argv) {
  if (argc != 4) return 2;
  std::unique_ptr<tflite::ModelT> model = unpack(argv[2]);
  tflite::SubGraphT& graph = *model->subgraphs[0];
  // Collects each written tensor once, in the order the operators first write it; a negative index
  // stands for an omitted tensor. Operators writing {4}, {5, -1} and {4} give [4, 5].
  std::vector<int> outputs;
  for (const auto& op : graph.operators)
    for (int t : op->outputs)
      if (t >= 0 && std::find(outputs.begin(), outputs.end(), t) == outputs.end())
        outputs.push_back(t);
  // Replaces the old list, so a former model output that no operator writes is no longer an
  // output.
  graph.outputs = outputs;
  const std::vector<uint8_t> exposed = pack(*model);
  write_file(argv[3], exposed.data(), exposed.size());
  std::printf("{\"operators\":%zu,", graph.operators.size());
  print_list("outputs", outputs, true);
  return 0;
}

// Cuts the graph down to one operator by replacing its operator, input and output lists. The
// tensors and buffers stay in place, so the tensor indices in the operator and in the printed
// lists keep their meaning.
int isolate(int argc, char** argv) {
  if (argc != 5) return 2;
  const int index = std::stoi(argv[2]);
  std::unique_ptr<tflite::ModelT> model = unpack(argv[3]);
  tflite::SubGraphT& graph = *model->subgraphs[0];
  if (index < 0 || static_cast<size_t>(index) >= graph.operators.size())
    throw std::runtime_error("no operator " + std::to_string(index));
  // Moved out so that it survives operators.clear() below; until then its slot in the vector holds
  // a null pointer.
  std::unique_ptr<tflite::OperatorT> op = std::move(graph.operators[static_cast<size_t>(index)]);
  std::vector<int> feeds, positions;
  // Skips omitted optional inputs, which have a negative index, and tensors already listed.
  // `feeds` and `positions` grow together, so entry i of both describes the same tensor.
  for (int t : op->inputs) {
    if (t < 0 || std::find(feeds.begin(), feeds.end(), t) != feeds.end()) continue;
    const tflite::TensorT& tensor = *graph.tensors.at(static_cast<size_t>(t));
    // In the TFLite format buffer 0 means "no data", and a buffer without bytes belongs to a
    // tensor computed or fed at run time.
    if (tensor.buffer > 0 && tensor.buffer < model->buffers.size() &&
        !model->buffers[tensor.buffer]->data.empty())
      continue;  // a constant stays in the model
    feeds.push_back(t);
    const auto at = std::find(graph.inputs.begin(), graph.inputs.end(), t);
    // With graph inputs [7, 2] and feeds [2, 9] the positions are [1, -1].
    positions.push_back(at == graph.inputs.end() ? -1 : static_cast<int>(at - graph.inputs.begin()));
  }
  const tflite::OperatorCodeT& code = *model->operator_codes.at(op->opcode_index);
  // Older models store the code in the deprecated 8-bit field alone, while newer ones put 127
  // there when the code does not fit. The larger value is right in both cases: 0 and 3 give 3, 150
  // and 127 give 150.
  const int builtin = std::max<int>(code.builtin_code, code.deprecated_builtin_code);
  graph.operators.clear();
  graph.inputs = feeds;
  // Has to copy the outputs before `op` is moved into the graph.
  graph.outputs = op->outputs;
  graph.operators.push_back(std::move(op));
  const std::vector<uint8_t> alone = pack(*model);
  write_file(argv[4], alone.data(), alone.size());
  std::printf("{\"code\":%d,", builtin);
  print_list("feeds", feeds);
  print_list("inputs", positions);
  print_list("outputs", graph.outputs, true);
  return 0;
}

// The kernel sources packed into an archive the asset manager loads, as the
// program loads its workload archive; removed on destruction.
class KernelArchive {
 public:
  explicit KernelArchive(const fs::path& kernel_dir) {
    // mkdtemp() replaces the X's in place, so afterwards `pattern` holds the name of the new
    // directory.
    std::string pattern = (fs::temp_directory_path() / "veltrix-oracle-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    root_ = pattern;
    try {
      // Together with the prefix given to pack_tree(), this puts the sources at "workload/gpu/cl/"
      // in the archive.
      const fs::path tree = root_ / "tree" / "gpu" / "cl";
      fs::create_directories(tree);
      for (const char* name : {"ml.cl", "gemm.cl"}) fs::copy_file(kernel_dir / name, tree / name);
      kvrx::pack_tree(root_ / "tree", root_ / "oracle.kvrx", {"workload"});
    } catch (...) {
      // A constructor that throws gets no destructor call, so the temporary directory is removed
      // here. The error code keeps a failed removal from hiding the first exception.
      std::error_code ignored;
      fs::remove_all(root_, ignored);
      throw;
    }
    // Points the executable's directory at the temporary one before load_archive() is given a bare
    // file name.
    base::PathService::override(base::PathService::kDirExe, base::FilePath(root_.string()));
    base::AssetManager::instance()->load_archive("oracle.kvrx");
  }
  ~KernelArchive() {
    // The manager is cleared while the archive file still exists; the directory goes afterwards.
    base::AssetManager::instance()->clear();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

 private:
  fs::path root_;
};

int run(int argc, char** argv) {
  int arg = 1;
  std::string kernel_dir;
  if (argc > 2 && std::strcmp(argv[1], "--gpu") == 0) {
    kernel_dir = argv[2];
    arg = 3;
  }
  // MODEL and OUT_DIR are required; whatever follows is taken as input files in the order of the
  // model's inputs.
  if (argc - arg < 2) return 2;
  const std::string model_path = argv[arg], out_dir = argv[arg + 1];
  const std::vector<std::string> inputs(argv + arg + 2, argv + argc);

  const std::vector<uint8_t> model = read_file(model_path);
  auto network = ml::parse_tflite(model.data(), model.size());
  // Locals are destroyed in reverse order, so the interpreter and the back end go before the
  // device, to which the GPU back end was given a plain pointer, and the archive goes last of
  // these.
  std::unique_ptr<KernelArchive> archive;
  std::unique_ptr<thorium::OpenCLDevice> device;
  std::shared_ptr<ml::Backend> backend;
  if (!kernel_dir.empty()) {
    if (!halogen::load_opencl()) throw std::runtime_error("no OpenCL library");
    const std::vector<halogen::DeviceId> devices = halogen::gpu_devices();
    if (devices.empty()) throw std::runtime_error("no OpenCL GPU");
    device = std::make_unique<thorium::OpenCLDevice>(halogen::platform_handle(devices[0]),
                                                     halogen::device_handle(devices[0]));
    // Loaded before the GPU back end is built, so the kernel sources are there from its
    // construction on.
    archive = std::make_unique<KernelArchive>(kernel_dir);
    backend = std::make_shared<ml::gpu::GPUBackend>(device.get(), network, 0);
  } else {
    backend = std::make_shared<ml::cpu::CPUBackend>(network);
  }
  ml::Interpreter interpreter(network, backend);
  interpreter.prepare();
  const std::vector<ml::Tensor*> in = network->inputs(0), out = network->outputs(0);
  // Without input files nothing is run and OUT_DIR is not created; the description is still
  // printed.
  if (!inputs.empty()) {
    if (inputs.size() != in.size())
      throw std::runtime_error("the model takes " + std::to_string(in.size()) + " inputs, " +
                               std::to_string(inputs.size()) + " given");
    for (size_t i = 0; i < in.size(); ++i) {
      const std::vector<uint8_t> bytes = read_file(inputs[i]);
      // The sizes must match exactly: memcpy() below copies the file's size, so a longer file
      // would overrun the tensor and a shorter one would leave part of it unset.
      if (bytes.size() != static_cast<size_t>(in[i]->bytes()))
        throw std::runtime_error("input " + std::to_string(i) + " holds " +
                                 std::to_string(bytes.size()) + " bytes, the model takes " +
                                 std::to_string(in[i]->bytes()));
      std::memcpy(in[i]->data<uint8_t>(), bytes.data(), bytes.size());
    }
    interpreter.run(nullptr);
    fs::create_directories(out_dir);
    for (size_t i = 0; i < out.size(); ++i)
      write_file(fs::path(out_dir) / ("output-" + std::to_string(i) + ".raw"),
                 out[i]->data<uint8_t>(), static_cast<size_t>(out[i]->bytes()));
  }
  // Printed last, so a run that fails earlier leaves no JSON line on standard output.
  std::printf("{\"inputs\":%s,\"outputs\":%s}\n", describe(in).c_str(), describe(out).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int status;
    if (argc > 1 && std::strcmp(argv[1], "--photo") == 0)
      status = photo(argc, argv);
    else if (argc > 1 && std::strcmp(argv[1], "--expose") == 0)
      status = expose(argc, argv);
    else if (argc > 1 && std::strcmp(argv[1], "--isolate") == 0)
      status = isolate(argc, argv);
    else
      status = run(argc, argv);
    // Status 2 comes from a wrong argument count. Other failures, such as a WIDTH that std::stoi()
    // cannot parse, arrive as exceptions and give 1.
    if (status == 2)
      std::fprintf(stderr,
                   "usage: ml_run_model [--gpu KERNEL_DIR] MODEL OUT_DIR [INPUT.raw ...]\n"
                   "       ml_run_model --photo PNG WIDTH HEIGHT OUT.raw\n"
                   "       ml_run_model --expose MODEL OUT.tflite\n"
                   "       ml_run_model --isolate OPERATOR MODEL ALONE.tflite\n");
    return status;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ml_run_model: %s\n", failure.what());
    return 1;
  }
}
