/*
 * Computes 2-D convolutions as matrix products: the inputs under each output pixel's window are
 * copied into one row of a patch matrix, which is multiplied by the weights flattened to one
 * column per output channel. Preparation fixes the scratch tensors, one patch matrix and one
 * padded image per batch item, and for int8 also a weights handler. Execution rechecks the shapes
 * against that scratch, pads the items in turn, then processes them through for_each_batch_item,
 * where separate scratch lets them run at the same time.
 */
#include "veltrix/ml/backend/cpu/convolution_2d.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "veltrix/ml/backend/cpu/activation.h"
#include "veltrix/ml/backend/cpu/batch_parallel.h"
#include "veltrix/ml/backend/cpu/gemm_lowp.h"
#include "veltrix/ml/backend/cpu/matrix.h"
#include "veltrix/ml/backend/cpu/quantize_multiplier.h"
#include "veltrix/ml/backend/cpu/sgemm.h"
#include "veltrix/ml/backend/tbb/activation.h"
#include "veltrix/ml/backend/tbb/sgemm.h"
#include "veltrix/ml/check_exception.h"
#include "veltrix/ml/graph.h"
#include "veltrix/ml/network.h"
#include "veltrix/ml/node/weighted_nodes.h"
#include "veltrix/ml/tensor.h"
#include "veltrix/ml/utility.h"

namespace ml::cpu {

namespace {

// Border sizes in pixels; all zero means the input is read in place without a padded copy.
struct Pads {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
  bool any() const { return top != 0 || bottom != 0 || left != 0 || right != 0; }
};

// The convolution's stride vector is width first.
int stride_h(const Convolution2DNode* node) { return node->stride()[1]; }
// Index 0 is the horizontal stride: a stride vector of {2, 1} moves two columns and one row per
// step.
int stride_w(const Convolution2DNode* node) { return node->stride()[0]; }

Pads padding_of(const Convolution2DNode* node, int H, int W, int KH, int KW) {
  Pads pads;
  // Any mode other than kPaddingSame leaves all four borders at zero.
  if (node->padding() != kPaddingSame) return pads;
  // The arguments go in width first, while the result comes back with the vertical pair first.
  const auto [vertical, horizontal] =
      same_padding(W, H, KW, KH, stride_w(node), stride_h(node));
  pads.top = vertical.first;
  pads.bottom = vertical.second;
  pads.left = horizontal.first;
  pads.right = horizontal.second;
  return pads;
}

// Scratch tensors own their buffers from creation: the network's memory
// plan is made before the layers are prepared.
int add_scratch(Graph* graph, const std::vector<int>& shape, const Tensor* like) {
  // The patches hold KH × KW copies of each output pixel's inputs, for every
  // batch item: a small model can ask for many gigabytes here, so they
  // count against the network's memory budget. Sizes past the tensor limit
  // are left to the tensor's own check.
  constexpr int64_t kCap = int64_t{1} << 40;
  // The running product saturates at kCap rather than overflowing: the division test comes before
  // the multiplication. A zero or negative extent makes the total 0, and it stays 0. Shape {10, 4}
  // with 4-byte elements gives 160.
  int64_t bytes = like->element_size();
  for (int extent : shape)
    bytes = extent <= 0 ? 0 : bytes > kCap / extent ? kCap : bytes * extent;
  // Reserved before the tensor is created, so the budget is consulted ahead of the allocation.
  graph->network()->reserve_memory(static_cast<size_t>(bytes), "convolution scratch memory");
  return graph->add_tensor(std::make_unique<Tensor>(shape, "", true, false, like->type(),
                                                    like->quantization()));
}

// Writes input item n into `padded` with `pads` around it; every border
// byte is `fill`.
void fill_padded(const Tensor* input, int n, Tensor* padded, const Pads& pads, uint8_t fill) {
  // Works in bytes so that one routine serves both element types. A byte fill is enough because
  // float borders use 0, whose four zero bytes are 0.0f, and int8 borders use the one-byte input
  // zero point. With W = 4, C = 3, float elements and one pixel on either side, row_bytes is 48
  // and padded_row is 72.
  const int H = input->shape()[1], W = input->shape()[2], C = input->shape()[3];
  const size_t element = static_cast<size_t>(input->element_size());
  const size_t row_bytes = static_cast<size_t>(W) * C * element;
  const size_t padded_row = static_cast<size_t>(W + pads.left + pads.right) * C * element;
  const size_t left_bytes = static_cast<size_t>(pads.left) * C * element;
  const size_t right_bytes = static_cast<size_t>(pads.right) * C * element;
  const auto* src =
      input->data<uint8_t>() + static_cast<size_t>(n) * H * row_bytes;
  auto* dst = padded->data<uint8_t>();
  std::memset(dst, fill, pads.top * padded_row);
  dst += pads.top * padded_row;
  for (int y = 0; y < H; ++y) {
    std::memset(dst, fill, left_bytes);
    std::memcpy(dst + left_bytes, src + y * row_bytes, row_bytes);
    std::memset(dst + left_bytes + row_bytes, fill, right_bytes);
    dst += padded_row;
  }
  std::memset(dst, fill, pads.bottom * padded_row);
}

// One patch row per output pixel: KH block copies of KW·C values each.
template <typename T>
void build_patches(const T* source, int source_width, int C, int OH, int OW, int KH, int KW,
                   int sv, int sh, T* patches) {
  // Bounds are not tested here; geometry_of has already shown that the last window ends inside the
  // source. With KH = KW = 3 and C = 2, a run is 6 values and a patch row 18. For stride 2, output
  // pixel (1, 2) starts its first run at source row 2, column 4.
  const size_t pitch = static_cast<size_t>(source_width) * C;
  const size_t run = static_cast<size_t>(KW) * C;
  const size_t patch_width = static_cast<size_t>(KH) * run;
  for (int i = 0; i < OH; ++i)
    for (int j = 0; j < OW; ++j) {
      T* row = patches + (static_cast<size_t>(i) * OW + j) * patch_width;
      for (int k = 0; k < KH; ++k)
        std::memcpy(row + k * run,
                    source + static_cast<size_t>(k + i * sv) * pitch + static_cast<size_t>(j) * sh * C,
                    run * sizeof(T));
    }
}

// What both element types share: geometry and the scratch tensors of one
// run, checked against what preparation made.
struct Geometry {
  // sv and sh are the vertical and horizontal strides, taken from the width-first stride vector.
  int N, H, W, C, OH, OW, OC, KH, KW, sv, sh;
  Pads pads;
  // Width and height including the borders; they equal W and H when no padding applies.
  int Wp, Hp;
};

// Collects the extents from the current tensors and recomputes the padding as preparation did,
// then proves that patch building stays in bounds. Both execution routines call it before writing
// any scratch or output, so a mismatch fails with the output untouched.
Geometry geometry_of(Convolution2DNode* node) {
  const Tensor* input = node->input(0);
  const Tensor* output = node->output(0);
  const Tensor* weight = node->weight();
  ML_CHECK(input->shape().size() == 4);
  ML_CHECK(node->shape().size() == 3 || node->shape().size() == 4);
  Geometry g{};
  g.N = input->shape()[0];
  g.H = input->shape()[1];
  g.W = input->shape()[2];
  g.C = input->shape()[3];
  g.OH = output->shape()[1];
  g.OW = output->shape()[2];
  g.OC = output->shape()[3];
  g.KH = weight->shape()[0];
  g.KW = weight->shape()[1];
  g.sv = stride_h(node);
  g.sh = stride_w(node);
  g.pads = padding_of(node, g.H, g.W, g.KH, g.KW);
  g.Hp = g.H + g.pads.top + g.pads.bottom;
  g.Wp = g.W + g.pads.left + g.pads.right;
  // The weight matrix and the scratch were sized from these shapes; a run
  // whose shapes drifted would read or write past them.
  ML_CHECK(weight->shape()[2] == g.C && weight->shape()[3] == g.OC);
  ML_CHECK(output->shape()[0] == g.N);
  // Preparation made one scratch tensor of each kind per batch item. A smaller batch may reuse
  // them, but a larger one would index past the handle lists.
  ML_CHECK(static_cast<int>(node->im2col_handles().size()) >= g.N);
  ML_CHECK(static_cast<int>(node->padded_input_handles().size()) >= g.N);
  ML_CHECK(g.sv > 0 && g.sh > 0);
  // In 64 bits: a forged stride would wrap the reach of the last window
  // below the padded extent and the patches would be read past the input.
  const int64_t rows = g.OH, columns = g.OW, sv = g.sv, sh = g.sh;
  // The last window must end within the padded extent. For H = 5 with one row of padding above and
  // below, KH = 3, stride 2 and three output rows, it ends at (3 - 1) × 2 + 3 = 7, exactly the
  // padded height.
  const int64_t padded_h = int64_t{g.H} + g.pads.top + g.pads.bottom;
  const int64_t padded_w = int64_t{g.W} + g.pads.left + g.pads.right;
  ML_CHECK(padded_h == g.Hp && padded_w == g.Wp);
  ML_CHECK(rows <= 0 || (rows - 1) * sv + g.KH <= padded_h);
  ML_CHECK(columns <= 0 || (columns - 1) * sh + g.KW <= padded_w);
  // The padded tensors are checked even when there are no borders, since preparation creates them
  // in that case too, at the plain input size.
  for (int n = 0; n < g.N; ++n) {
    const Tensor* patches = node->graph()->tensor(node->im2col_handles()[n]);
    const Tensor* padded = node->graph()->tensor(node->padded_input_handles()[n]);
    ML_CHECK(patches->elements() == rows * columns * g.KH * g.KW * g.C);
    ML_CHECK(padded->elements() == padded_h * padded_w * g.C);
  }
  return g;
}

template <typename T>
Matrix<T> output_item(Tensor* output, int n) {
  Matrix<T> m = make_matrix<T>(output, kFlattenMerge12);
  // Moves the matrix to item n, taking rows × columns as the size of one item; callers compare the
  // row count with OH × OW before multiplying.
  m.data += static_cast<size_t>(n) * m.rows * m.columns;
  return m;
}

// Runs the float path: pad if needed, build patches, multiply, then apply the activation. The
// backend type selects the multiplication and activation routines; the patch building is common to
// both.
void execute_f32(Convolution2DNode* node, BiasType bias_type, BackendType type) {
  const Geometry g = geometry_of(node);
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  const Matrix<float> B = make_matrix<float>(node->weight(), kFlattenKeepLast);
  Matrix<float> bias;
  if (bias_type != kBiasNone) {
    // The bias is applied per column of the product, so it needs one value for each output
    // channel.
    ML_CHECK(node->bias()->type() == kTensorF32 && node->bias()->elements() == g.OC);
    // A bias listed with an empty buffer and made by no operator has no memory.
    ML_CHECK(node->bias()->data<float>() != nullptr);
    bias = make_matrix<float>(node->bias(), kFlattenMatrixOrColumn);
  }
  const bool needs_padding = g.pads.any();
  Graph* graph = node->graph();
  // All padded copies are finished before the item loop starts, so its bodies just read them.
  if (needs_padding)
    for (int n = 0; n < g.N; ++n)
      fill_padded(input, n, graph->tensor(node->padded_input_handles()[n]), g.pads, 0);

  for_each_batch_item(g.N, [&](int n) {
    Tensor* patches = graph->tensor(node->im2col_handles()[n]);
    const float* source =
        needs_padding ? graph->tensor(node->padded_input_handles()[n])->data<float>()
                      : input->data<float>() + static_cast<size_t>(n) * g.H * g.W * g.C;
    // The source width must match the buffer chosen above: padded rows are Wp pixels apart, rows
    // of the original input W.
    build_patches(source, needs_padding ? g.Wp : g.W, g.C, g.OH, g.OW, g.KH, g.KW, g.sv, g.sh,
                  patches->data<float>());
    const Matrix<float> A = make_matrix<float>(patches, kFlattenMatrix);
    Matrix<float> out = output_item<float>(output, n);
    ML_CHECK(g.OH * g.OW == out.rows);
    Tensor view;
    if (type == kBackendTBB) {
      // The return leaves the lambda, so it ends this item and not the layer. A false result means
      // the activation still has to be applied, which the next two lines do on this item's view of
      // the output.
      if (ml::tbb::sgemm_and_activation(A, B, bias, out, bias_type, node->activation())) return;
      output->batch_view(&view, n);
      ml::tbb::activation_in_place(&view, node->activation());
    } else if (type == kBackendCPU) {
      sgemm(A, B, bias, out, bias_type);
      output->batch_view(&view, n);
      apply_activation_in_place(&view, node->activation(), nullptr);
    } else {
      ML_CHECK(false);
    }
  });
}

// Runs the int8 path. Quantisation parameters are validated and converted once, up front, and then
// shared read-only by all batch items; the backend type plays no part here.
void execute_i8(Convolution2DNode* node, BiasType bias_type) {
  const Tensor* input = node->input(0);
  Tensor* output = node->output(0);
  const Tensor* weight = node->weight();
  const QuantizationParameters& qi = input->quantization();
  const QuantizationParameters& qw = weight->quantization();
  const QuantizationParameters& qo = output->quantization();
  const size_t OC = static_cast<size_t>(output->shape().back());
  // Per-channel lists longer than one must cover every output channel, or
  // the requantisation reads past them.
  ML_CHECK(qw.scale.size() == 1 || qw.scale.size() == OC);
  ML_CHECK(qw.zero_point.size() <= 1 || qw.zero_point.size() == OC);
  std::vector<int32_t> multipliers(qw.scale.size());
  std::vector<int32_t> shifts(qw.scale.size());
  for (size_t c = 0; c < qw.scale.size(); ++c) {
    // The factor that takes a product of input and weight units to output units, worked out in
    // double and narrowed to float afterwards. Scales 0.5 for the input, 0.25 for the weight and
    // 0.5 for the output give 0.25. One weight scale yields one multiplier; a per-channel list
    // yields one per output channel.
    const double real = static_cast<double>(qi.scale.at(0)) * static_cast<double>(qw.scale[c]) /
                        static_cast<double>(qo.scale.at(0));
    quantize_multiplier(static_cast<float>(real), &multipliers[c], &shifts[c]);
  }
  // Narrowing to int8 before widening keeps the zero points within the range of the element type,
  // -128 to 127.
  const int32_t z_in = static_cast<int8_t>(qi.zero_point.at(0));
  const int32_t z_out = static_cast<int8_t>(qo.zero_point.at(0));
  std::vector<int8_t> z_w;
  for (int64_t z : qw.zero_point) z_w.push_back(static_cast<int8_t>(z));
  std::vector<int32_t> bias_offset;
  Matrix<int32_t> bias;
  if (bias_type != kBiasNone) {
    const Tensor* b = node->bias();
    ML_CHECK(b->type() == kTensorI32 && b->elements() == static_cast<int32_t>(OC));
    ML_CHECK(b->data<int32_t>() != nullptr);
    ML_CHECK(b->quantization().zero_point.size() <= 1 ||
             b->quantization().zero_point.size() == OC);
    // An empty zero-point list leaves bias_offset empty; otherwise it holds one entry or one per
    // output channel.
    for (int64_t z : b->quantization().zero_point) bias_offset.push_back(static_cast<int32_t>(z));
    bias = make_matrix<int32_t>(b, kFlattenMatrixOrColumn);
  }

  const Geometry g = geometry_of(node);
  const bool needs_padding = g.pads.any();
  Graph* graph = node->graph();
  // The border is filled with the input zero point because that byte, not 0, represents the real
  // value zero.
  if (needs_padding)
    for (int n = 0; n < g.N; ++n)
      fill_padded(input, n, graph->tensor(node->padded_input_handles()[n]), g.pads,
                  static_cast<uint8_t>(z_in));
  // The cast gives null when the node holds no extra info or info of another class; the
  // multiplication then goes through gemm_lowp with the plain weights. A handler found here is
  // shared by all items, which may call it at the same time.
  auto* handler = dynamic_cast<WeightsHandler*>(node->extra_info().get());
  const Matrix<int8_t> B = make_matrix<int8_t>(weight, kFlattenKeepLast);

  for_each_batch_item(g.N, [&](int n) {
    Tensor* patches = graph->tensor(node->im2col_handles()[n]);
    const int8_t* source =
        needs_padding ? graph->tensor(node->padded_input_handles()[n])->data<int8_t>()
                      : input->data<int8_t>() + static_cast<size_t>(n) * g.H * g.W * g.C;
    build_patches(source, needs_padding ? g.Wp : g.W, g.C, g.OH, g.OW, g.KH, g.KW, g.sv, g.sh,
                  patches->data<int8_t>());
    const Matrix<int8_t> A = make_matrix<int8_t>(patches, kFlattenMatrix);
    Matrix<int8_t> out = output_item<int8_t>(output, n);
    ML_CHECK(g.OH * g.OW == out.rows);
    if (handler)
      handler->multiply(A, bias, out, bias_type, multipliers, shifts, z_in, z_w, bias_offset,
                        z_out, nullptr);
    else
      gemm_lowp(A, B, bias, out, bias_type, multipliers, shifts, z_in, z_w, bias_offset, z_out,
                nullptr, nullptr);
    Tensor view;
    output->batch_view(&view, n);
    apply_activation_in_place(&view, node->activation(), nullptr);
  });
}

}  // namespace

// Validates the node, sizes the scratch for the shapes seen now and, for int8, builds the weights
// handler. Shapes must be final at this point, because execution compares them with the scratch
// made here. Each call adds new scratch tensors and reserves their memory again.
void prepare_convolution_2d(Node* layer, const HandlerFeatures& features) {
  Convolution2DNode* node = node_as<Convolution2DNode>(layer);
  Convolution2DNode* conv = node;
  const Tensor* input = conv->input(0);
  const Tensor* output = conv->output(0);
  const Tensor* weight = conv->weight();
  const std::vector<int>& weight_shape = weight->shape();
  const std::vector<int>& input_tensor_shape = input->shape();
  const std::vector<int>& output_tensor_shape = output->shape();
  // stride_h reads index 1, so this has to hold before the padding is computed.
  ML_CHECK(node->stride().size() == 2);
  ML_CHECK(weight_shape.size() == input_tensor_shape.size());
  ML_CHECK(weight_shape.size() == output_tensor_shape.size());
  ML_CHECK(input_tensor_shape.size() == 4);
  // The weight layout is height, width, input channels, output channels; this and the next check
  // tie the last two to the input and output.
  ML_CHECK(weight_shape[weight_shape.size() - 2] == input_tensor_shape.back());
  ML_CHECK(weight_shape.back() == output_tensor_shape.back());
  ML_CHECK(node->dilation_h() == 1);
  ML_CHECK(node->dilation_w() == 1);

  const int N = input_tensor_shape[0], H = input_tensor_shape[1], W = input_tensor_shape[2],
            C = input_tensor_shape[3];
  const int OH = output_tensor_shape[1], OW = output_tensor_shape[2];
  const int KH = weight_shape[0], KW = weight_shape[1];
  Graph* graph = conv->graph();
  // The patch matrix's extents are products of model dimensions.
  ML_CHECK(int64_t{OH} * OW <= INT32_MAX && int64_t{KH} * KW * C <= INT32_MAX);
  std::vector<int> patches;
  // One row per output pixel and one column per weight value of a filter. A 112 × 112 output with
  // a 3 × 3 kernel over 32 channels needs 12544 × 288 elements, about 14 MB per batch item in
  // float.
  for (int n = 0; n < N; ++n) patches.push_back(add_scratch(graph, {OH * OW, KH * KW * C}, weight));
  conv->set_im2col_handles(std::move(patches));

  ML_CHECK(node->shape().size() == 4);
  const Pads pads = padding_of(conv, H, W, KH, KW);
  std::vector<int> padded;
  for (int n = 0; n < N; ++n)
    padded.push_back(add_scratch(
        graph, {H + pads.top + pads.bottom, W + pads.left + pads.right, C}, input));
  conv->set_padded_input_handles(std::move(padded));

  switch (input->type()) {
    case kTensorF32:
      return;
    case kTensorI8:
      // The handler is built from the weight matrix as it is now, so later changes to the weights
      // are not prepared for here.
      conv->set_extra_info(
          make_weights_handler(make_matrix<int8_t>(weight, kFlattenKeepLast), features));
      return;
    default:
      ML_CHECK(false);
  }
}

void prepare_convolution_2d(Node* node) {
  // Uses the features of the running processor; the two-argument form lets a caller choose them.
  prepare_convolution_2d(node, processor_handler_features());
}

void execute_convolution_2d(Node* node, BackendType type) {
  Convolution2DNode* conv = node_as<Convolution2DNode>(node);
  const Tensor* input = conv->input(0);
  const Tensor* output = conv->output(0);
  const size_t input_rank = input->shape().size();
  ML_CHECK(input_rank == output->shape().size());
  ML_CHECK(input_rank == conv->weight()->shape().size());
  ML_CHECK(input_rank == 4);
  ML_CHECK(input->type() == output->type());
  // Input, weight and output must share one type, so the switch on the input type below settles
  // all three.
  ML_CHECK(conv->weight()->type() == output->type());
  const BiasType bias_type = conv->has_bias() ? kBiasPerColumn : kBiasNone;
  switch (input->type()) {
    case kTensorF32:
      execute_f32(conv, bias_type, type);
      return;
    case kTensorI8:
      execute_i8(conv, bias_type);
      return;
    default:
      ML_CHECK(false);
  }
}

}  // namespace ml::cpu
