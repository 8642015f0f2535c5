/*
 * Loads an ONNX model for one fixed input shape and runs it on the CPU in float. Model::load gives
 * each tensor a slot in Impl::values and takes the nodes in file order: infer checks a node and
 * fixes its output shape, the output buffer is allocated, and the node is then either computed at
 * once, when its inputs are constant, or kept. Model::run copies the input into its slot, calls
 * compute on the kept nodes in that order and returns the output slot. The kernels trust what
 * infer has accepted. Runs share the model's buffers, so two runs of one Model must not overlap.
 */
#include "onnx_exec/onnx_exec.h"

#include <onnx/onnx_pb.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

namespace torvex::onnx_exec {

using foundation::Error;
using foundation::Result;

// The graph's pieces (named, as Model::Impl holds them).
namespace graph {

using Shape = std::vector<std::int64_t>;

// A new operator needs an entry here, its name in op_names, a case in infer and a case in compute.
// Those two switches have no default, so a compiler that warns about unhandled enum values can
// point out a forgotten case.
enum class Op {
  Unsqueeze, Conv, Transpose, Pow, Add, MatMul, Clip, Log, Mul, Div, Sub, ReduceMax, Cast, LeakyRelu,
  Max, MaxPool, Reshape, Flatten, Gemm, ReduceMean, Sqrt, Relu, Sigmoid,
};

// Constant is not in the table, because load turns such a node into a value before it looks here.
// A name that is not found makes load fail.
const std::map<std::string, Op, std::less<>>& op_names() {
  static const std::map<std::string, Op, std::less<>> names = {
      {"Unsqueeze", Op::Unsqueeze}, {"Conv", Op::Conv},         {"Transpose", Op::Transpose},
      {"Pow", Op::Pow},             {"Add", Op::Add},           {"MatMul", Op::MatMul},
      {"Clip", Op::Clip},           {"Log", Op::Log},           {"Mul", Op::Mul},
      {"Div", Op::Div},             {"Sub", Op::Sub},           {"ReduceMax", Op::ReduceMax},
      {"Cast", Op::Cast},           {"LeakyRelu", Op::LeakyRelu}, {"Max", Op::Max},
      {"MaxPool", Op::MaxPool},     {"Reshape", Op::Reshape},   {"Flatten", Op::Flatten},
      {"Gemm", Op::Gemm},           {"ReduceMean", Op::ReduceMean}, {"Sqrt", Op::Sqrt},
      {"Relu", Op::Relu},           {"Sigmoid", Op::Sigmoid},
  };
  return names;
}

// For messages: dimensions 1, 3, 8 give "[1, 3, 8]", and the empty shape of a scalar gives "[]".
std::string shape_text(const Shape& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// The element count of a shape, or none when a dimension is negative or the
// count passes kMaxElements.
std::optional<std::size_t> element_count(const Shape& shape) {
  std::size_t count = 1;
  for (std::int64_t d : shape) {
    if (d < 0) return std::nullopt;
    const auto u = static_cast<std::size_t>(d);
    // Dividing first keeps the product from overflowing. A zero dimension passes, and once count
    // is 0 the test holds for whatever follows, so [0, 5] counts 0 elements.
    if (u != 0 && count > kMaxElements / u) return std::nullopt;
    count *= u;
  }
  if (count > kMaxElements) return std::nullopt;
  return count;
}

// The bare product, without element_count's tests for negative dimensions and overflow, so it is
// meant for shapes already known to be good. An empty shape gives 1, the single element of a
// scalar.
std::size_t count_of(const Shape& shape) {
  std::size_t count = 1;
  for (std::int64_t d : shape) count *= static_cast<std::size_t>(d);
  return count;
}

// One value of the graph: its shape and, for computed floats, its buffer;
// integer values (shapes, axes) exist only as constants.
struct Value {
  bool defined = false;
  // Known at load: an initializer, a Constant node, or the result of a node whose inputs are all
  // constant.
  bool constant = false;
  // Tells which buffer holds the values: ints when true, data when false. Kernels other than Cast
  // read data without looking, so infer must turn integer inputs away.
  bool integer = false;
  Shape shape;
  // Row-major. Computed values get their full size in load and the kernels only overwrite it, so
  // run does not resize it.
  std::vector<float> data;
  std::vector<std::int64_t> ints;
};

// Attributes of a node, read once at load.
struct Spatial {
  std::vector<std::int64_t> kernel;     // kH, kW (1-D as 1, kW)
  std::vector<std::int64_t> strides;    // sH, sW
  std::vector<std::int64_t> dilations;  // dH, dW
  std::vector<std::int64_t> pads;       // top, left, bottom, right
};

// One operation, with its inputs and output as indices into Impl::values. infer resolves the
// attributes so that compute needs no protobuf. A field has meaning only for the operators whose
// case in infer sets it; for others it keeps its default.
struct Node {
  Op op{};
  std::string name;  // for messages: "Conv (node 3)"
  std::vector<int> inputs;  // -1 for an absent optional input
  int output = -1;
  // Attributes.
  float alpha = 1.0f;
  // Gemm's factor on its third input.
  float beta = 1.0f;
  bool trans_a = false;
  bool trans_b = false;
  std::int64_t group = 1;
  std::int64_t axis = 1;
  bool keepdims = true;
  // Used by the reductions: sorted, without repeats and within 0..rank-1, since infer and compute
  // look dimensions up with binary_search.
  std::vector<std::int64_t> axes;
  // Used by Transpose: output dimension d is input dimension perm[d].
  std::vector<std::int64_t> perm;
  // Bounds given as attributes; bounds given as inputs replace them in compute.
  std::optional<float> clip_min;
  std::optional<float> clip_max;
  Spatial spatial;
  // Shapes seen at load, for the kernels.
  Shape out_shape;
  // Conv: the unfolded input of one group, [channels x kernel rows, output positions].
  mutable std::vector<float> columns;
};

Error node_error(const Node& node, const std::string& what) { return Error(node.name + ": " + what); }

// The first attribute of that name, or null. The pointer refers into the node and must not outlive
// it.
const onnx::AttributeProto* find_attribute(const onnx::NodeProto& node, std::string_view name) {
  for (const auto& a : node.attribute()) {
    if (a.name() == name) return &a;
  }
  return nullptr;
}

// None both when the attribute is absent and when it has another type, so a caller's value_or
// supplies its default in either case. attr_float, attr_ints and attr_string keep the same rule.
std::optional<std::int64_t> attr_int(const onnx::NodeProto& node, std::string_view name) {
  const auto* a = find_attribute(node, name);
  if (a == nullptr || a->type() != onnx::AttributeProto::INT) return std::nullopt;
  return a->i();
}

std::optional<float> attr_float(const onnx::NodeProto& node, std::string_view name) {
  const auto* a = find_attribute(node, name);
  if (a == nullptr || a->type() != onnx::AttributeProto::FLOAT) return std::nullopt;
  return a->f();
}

std::optional<std::vector<std::int64_t>> attr_ints(const onnx::NodeProto& node, std::string_view name) {
  const auto* a = find_attribute(node, name);
  if (a == nullptr || a->type() != onnx::AttributeProto::INTS) return std::nullopt;
  return std::vector<std::int64_t>(a->ints().begin(), a->ints().end());
}

std::optional<std::string> attr_string(const onnx::NodeProto& node, std::string_view name) {
  const auto* a = find_attribute(node, name);
  if (a == nullptr || a->type() != onnx::AttributeProto::STRING) return std::nullopt;
  return a->s();
}

// A TensorProto read into a value (float or 64-bit integer data only).
Result<Value> read_tensor(const onnx::TensorProto& tensor) {
  const std::string label = "tensor '" + tensor.name() + "'";
  // Only the model's own bytes are at hand, so values kept in another file cannot be reached.
  // Refusing them first gives a clearer message than the count mismatch that would follow.
  if (tensor.data_location() == onnx::TensorProto::EXTERNAL || tensor.external_data_size() > 0) {
    return Error(label + ": external data is not supported");
  }
  Value value;
  value.defined = true;
  value.constant = true;
  value.shape.assign(tensor.dims().begin(), tensor.dims().end());
  // Settled before fill allocates anything, so a tensor's buffer cannot exceed kMaxElements
  // values.
  const auto count = element_count(value.shape);
  if (!count) return Error(label + ": bad dimensions " + shape_text(value.shape));
  // The values from the raw bytes (little-endian, as ONNX stores them) or
  // from the typed field, whichever the tensor uses; either must hold
  // exactly as many values as the dimensions say.
  auto fill = [&](auto& out, const auto& typed) -> Result<void> {
    using T = typename std::decay_t<decltype(out)>::value_type;
    const std::string& raw = tensor.raw_data();
    if (!raw.empty()) {
      // A float tensor of shape [2, 3] needs exactly 24 raw bytes. The equality is also what keeps
      // the memcpy below within both buffers.
      if (raw.size() != *count * sizeof(T)) {
        return Error(fmt::format("{}: {} bytes of data for {} values", label, raw.size(), *count));
      }
      out.resize(*count);
      // Copied rather than read through a T pointer, because the string's buffer has no alignment
      // promised for T. The bytes are not swapped, so the host must be little-endian too.
      std::memcpy(out.data(), raw.data(), raw.size());
      return {};
    }
    // A tensor without elements also comes this way: its raw data is empty, the typed field holds
    // 0 values and count is 0.
    if (static_cast<std::size_t>(typed.size()) != *count) {
      return Error(fmt::format("{}: {} values for shape {}", label, typed.size(), shape_text(value.shape)));
    }
    out.assign(typed.begin(), typed.end());
    return {};
  };
  switch (tensor.data_type()) {
    case onnx::TensorProto::FLOAT:
      if (auto filled = fill(value.data, tensor.float_data()); !filled) return filled.error();
      return value;
    case onnx::TensorProto::INT64:
      value.integer = true;
      if (auto filled = fill(value.ints, tensor.int64_data()); !filled) return filled.error();
      return value;
    default:
      return Error(fmt::format("{}: data type {} is not supported", label, tensor.data_type()));
  }
}

// Broadcast strides of `shape` against `out` (right-aligned; 0 where the
// input's dimension is 1 or missing).
std::vector<std::size_t> broadcast_strides(const Shape& shape, const Shape& out) {
  std::vector<std::size_t> strides(out.size(), 0);
  std::size_t stride = 1;
  // Walks both shapes from the last dimension, so shape must not have more dimensions than out, or
  // dst would wrap. Shape [3, 1] against [2, 3, 4] gives {0, 1, 0}: only the middle dimension
  // moves through the input, and the leading one keeps its initial 0.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const std::size_t src = shape.size() - 1 - i;
    const std::size_t dst = out.size() - 1 - i;
    strides[dst] = shape[src] == 1 ? 0 : stride;
    stride *= static_cast<std::size_t>(shape[src]);
  }
  return strides;
}

// The shape two operands share under ONNX's broadcasting, or none when they disagree. Missing
// leading dimensions count as 1: [3, 1] with [2, 1, 4] gives [2, 3, 4], while [3] with [4] gives
// none.
std::optional<Shape> broadcast_shape(const Shape& a, const Shape& b) {
  Shape out(std::max(a.size(), b.size()), 1);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t da = i < a.size() ? a[a.size() - 1 - i] : 1;
    const std::int64_t db = i < b.size() ? b[b.size() - 1 - i] : 1;
    if (da != db && da != 1 && db != 1) return std::nullopt;
    // Takes the side that is not 1 rather than the larger one, so that an empty dimension stays
    // empty: 0 against 1 gives 0.
    out[out.size() - 1 - i] = da == 1 ? db : da;
  }
  return out;
}

float apply_binary(Op op, float a, float b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
    // Squaring is common enough to be worth sparing the general power function.
    case Op::Pow: return b == 2.0f ? a * a : std::pow(a, b);
    // std::max alone would return 1 for (1, NaN) but NaN for (NaN, 1). The test makes a NaN on
    // either side win, whatever the order of the operands.
    case Op::Max: return std::isnan(a) || std::isnan(b) ? std::numeric_limits<float>::quiet_NaN() : std::max(a, b);
    default: return 0.0f;
  }
}

// out[i] = a[i] op b[i] with broadcasting; `out` may be `a` itself when a
// already has the output's shape.
void binary(Op op, const Shape& out_shape, const float* a, const Shape& a_shape, const float* b, const Shape& b_shape,
            float* out) {
  const std::size_t n = count_of(out_shape);
  const bool a_full = a_shape == out_shape;
  const bool b_full = b_shape == out_shape;
  const bool b_scalar = count_of(b_shape) == 1;
  // Reads and writes share one index, so out may be either operand here.
  if (a_full && b_full) {
    for (std::size_t i = 0; i < n; ++i) out[i] = apply_binary(op, a[i], b[i]);
    return;
  }
  // The test is on the element count, so a b of shape [1] or [1, 1] qualifies as well as a true
  // scalar. A single-valued a has no such shortcut and takes the general walk.
  if (a_full && b_scalar) {
    const float v = b[0];
    for (std::size_t i = 0; i < n; ++i) out[i] = apply_binary(op, a[i], v);
    return;
  }
  // The general walk counts through the output like an odometer, last dimension fastest, while ia
  // and ib follow by adding strides. When a has the output's shape ia equals i throughout, which
  // is why out may be a here too.
  const auto sa = broadcast_strides(a_shape, out_shape);
  const auto sb = broadcast_strides(b_shape, out_shape);
  const std::size_t rank = out_shape.size();
  std::vector<std::int64_t> index(rank, 0);
  std::size_t ia = 0, ib = 0;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = apply_binary(op, a[ia], b[ib]);
    for (std::size_t d = rank; d-- > 0;) {
      ++index[d];
      ia += sa[d];
      ib += sb[d];
      if (index[d] < out_shape[d]) break;
      // This dimension is used up, so its whole travel is undone and the loop carries into the one
      // to its left. With output [2, 3] and b [3], sb is {0, 1}: after the third element ib
      // reaches 3, drops back to 0, and the second row reads b from its start again.
      ia -= sa[d] * static_cast<std::size_t>(index[d]);
      ib -= sb[d] * static_cast<std::size_t>(index[d]);
      index[d] = 0;
    }
  }
}

// One function applied element by element; alpha matters only to LeakyRelu. Inputs outside a
// function's domain are not errors: Log of 0 gives minus infinity, and Log or Sqrt of a negative
// number gives NaN.
void unary(Op op, const float* in, float* out, std::size_t n, float alpha) {
  switch (op) {
    case Op::Log: for (std::size_t i = 0; i < n; ++i) out[i] = std::log(in[i]); break;
    case Op::Sqrt: for (std::size_t i = 0; i < n; ++i) out[i] = std::sqrt(in[i]); break;
    case Op::Relu: for (std::size_t i = 0; i < n; ++i) out[i] = in[i] > 0.0f ? in[i] : 0.0f; break;
    case Op::Sigmoid: for (std::size_t i = 0; i < n; ++i) out[i] = 1.0f / (1.0f + std::exp(-in[i])); break;
    case Op::LeakyRelu: for (std::size_t i = 0; i < n; ++i) out[i] = in[i] >= 0.0f ? in[i] : alpha * in[i]; break;
    default: std::copy(in, in + n, out); break;
  }
}

// out[j][p] = bias[j] + sum over k of w[j][k] * col[k][p], for the first
// `count` of four output channels, over blocks of positions small enough
// that the four channels' sums stay in the first-level cache.
__attribute__((always_inline)) inline void multiply_four_body(const float* const (&w)[4], const float (&bias)[4],
                                                             const float* col, std::size_t rows, std::size_t positions,
                                                             float* const (&out)[4], std::size_t count) {
  // Four rows of 64 floats make 1024 bytes of sums.
  constexpr std::size_t kBlock = 64;
  for (std::size_t p0 = 0; p0 < positions; p0 += kBlock) {
    // The last block may be short: 150 positions are done as 64, 64 and 22.
    const std::size_t len = std::min(kBlock, positions - p0);
    float acc[4][kBlock];
    for (std::size_t j = 0; j < 4; ++j) std::fill(acc[j], acc[j] + kBlock, bias[j]);
    for (std::size_t k = 0; k < rows; ++k) {
      // Row k of col starts at k * positions, and p0 shifts to the current block. The k loop thus
      // strides through col while the sums in acc stay in place.
      const float* src = col + k * positions + p0;
      // The four weight rows are read whatever count is, so the caller must give four readable
      // pointers even when fewer channels are wanted.
      const float w0 = w[0][k], w1 = w[1][k], w2 = w[2][k], w3 = w[3][k];
      for (std::size_t p = 0; p < len; ++p) {
        const float v = src[p];
        acc[0][p] += w0 * v;
        acc[1][p] += w1 * v;
        acc[2][p] += w2 * v;
        acc[3][p] += w3 * v;
      }
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // Sums beyond count belong to filler channels and are dropped; their out pointers are not
      // written through.
      if (j < count) std::copy_n(&acc[j][0], len, out[j] + p0);
    }
  }
}

// The body built twice, plain and for AVX2 with FMA, and the one the
// processor can run chosen on first use. A chooser in ordinary code rather
// than the loader's (target_clones): the loader runs its resolvers before
// a sanitizer's runtime is set up, and an instrumented resolver crashes.
__attribute__((target("avx2,fma"))) void multiply_four_haswell(const float* const (&w)[4], const float (&bias)[4],
                                                                   const float* col, std::size_t rows,
                                                                   std::size_t positions, float* const (&out)[4],
                                                                   std::size_t count) {
  // Because the body is forced inline, it is compiled for this function's target and its loops may
  // use AVX2 and FMA. A fused multiply-add rounds once, so the last bits may differ from the plain
  // build's.
  multiply_four_body(w, bias, col, rows, positions, out, count);
}

void multiply_four_plain(const float* const (&w)[4], const float (&bias)[4], const float* col, std::size_t rows,
                         std::size_t positions, float* const (&out)[4], std::size_t count) {
  multiply_four_body(w, bias, col, rows, positions, out, count);
}

void multiply_four(const float* const (&w)[4], const float (&bias)[4], const float* col, std::size_t rows,
                   std::size_t positions, float* const (&out)[4], std::size_t count) {
  // Tested once and remembered. Both features are needed, since the AVX2 build may contain
  // instructions of either kind and would stop with an illegal instruction on a processor without
  // them.
  static const bool haswell = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (haswell) {
    multiply_four_haswell(w, bias, col, rows, positions, out, count);
  } else {
    multiply_four_plain(w, bias, col, rows, positions, out, count);
  }
}

// Output extent of one spatial dimension, or none when the window never fits.
std::optional<std::int64_t> window_out(std::int64_t in, std::int64_t kernel, std::int64_t stride, std::int64_t dilation,
                                       std::int64_t pad_begin, std::int64_t pad_end, bool ceil_mode) {
  // The cells a dilated kernel covers: kernel 3 with dilation 2 spans 5. For in 8, kernel 3,
  // stride 2, dilation 1 and no pads, span is 3 and room is 5, which gives 3 windows, or 4 with
  // ceil_mode. The caller must pass a stride of at least 1.
  const std::int64_t span = (kernel - 1) * dilation + 1;
  const std::int64_t room = in + pad_begin + pad_end - span;
  if (room < 0) return std::nullopt;
  std::int64_t out = room / stride + 1;
  if (ceil_mode && room % stride != 0) {
    ++out;
    // The extra window is taken back if it would start beyond the input, in the end padding. With
    // in 4, kernel 2, stride 3 and pads 1 and 1, room is 4 and 2 windows become 3; the third would
    // start at 6, which is not below 4 + 1, so 2 remain.
    if ((out - 1) * stride >= in + pad_begin) --out;
  }
  return out;
}

}  // namespace graph

using namespace graph;

// What a loaded model owns. Nodes hold indices rather than pointers because values grows during
// load, and growth may move its elements.
struct Model::Impl {
  std::vector<Value> values;
  std::vector<Node> nodes;  // the nodes run() computes, in order
  int input = -1;
  int output = -1;
  Shape input_shape;

  Result<void> infer(Node& node, const onnx::NodeProto& proto);
  void compute(const Node& node);

  // Input i must be present: an absent one is -1 and would index far outside values. For optional
  // inputs ask has_input first. The reference holds only until the next value is added.
  const Value& in(const Node& node, std::size_t i) const { return values[static_cast<std::size_t>(node.inputs[i])]; }
  // False both for an input marked absent in the middle of the list and for one past its end.
  bool has_input(const Node& node, std::size_t i) const { return i < node.inputs.size() && node.inputs[i] >= 0; }
};

namespace {

// Reads the spatial attributes of Conv and MaxPool for an input of shape
// [N, C, (H,) W] and a kernel of the given extent; fills the output shape's
// spatial part.
Result<std::vector<std::int64_t>> read_spatial(Node& node, const onnx::NodeProto& proto, const Shape& input,
                                               std::vector<std::int64_t> kernel, bool ceil_mode) {
  // The callers have checked that the input has rank 3 or 4, so dims is 1 or 2 and cannot wrap.
  const std::size_t dims = input.size() - 2;
  if (kernel.size() != dims) return node_error(node, "kernel rank does not match the input");
  const auto strides = attr_ints(proto, "strides").value_or(std::vector<std::int64_t>(dims, 1));
  const auto dilations = attr_ints(proto, "dilations").value_or(std::vector<std::int64_t>(dims, 1));
  auto pads = attr_ints(proto, "pads").value_or(std::vector<std::int64_t>(2 * dims, 0));
  if (strides.size() != dims || dilations.size() != dims || pads.size() != 2 * dims) {
    return node_error(node, "strides, dilations or pads do not match the input's rank");
  }
  for (std::size_t i = 0; i < dims; ++i) {
    // The lower bounds prevent a division by zero further on. The upper ones keep the products in
    // 64 bits: (kernel - 1) * dilation stays below 2^40.
    if (kernel[i] < 1 || strides[i] < 1 || dilations[i] < 1 || kernel[i] > 1 << 20 || strides[i] > 1 << 20 ||
        dilations[i] > 1 << 20) {
      return node_error(node, "kernel, strides and dilations must be positive");
    }
  }
  for (auto p : pads) {
    if (p < 0 || p > 1 << 20) return node_error(node, "pads must be 0 or more");
  }
  // A mode other than NOTSET replaces whatever the pads attribute said.
  const std::string auto_pad = attr_string(proto, "auto_pad").value_or("NOTSET");
  if (auto_pad == "VALID") {
    std::fill(pads.begin(), pads.end(), 0);
  } else if (auto_pad == "SAME_UPPER" || auto_pad == "SAME_LOWER") {
    for (std::size_t i = 0; i < dims; ++i) {
      const std::int64_t in = input[2 + i];
      // SAME aims at an output of in / stride, rounded up. With in 6, kernel 3, stride 2 and
      // dilation 1, out is 3 and total is 4 + 2 + 1 - 6 = 1. SAME_UPPER puts that one cell at the
      // end, SAME_LOWER at the beginning.
      const std::int64_t out = (in + strides[i] - 1) / strides[i];
      // Without the floor at 0, a stride larger than the kernel's span could make the padding
      // negative.
      const std::int64_t total = std::max<std::int64_t>(0, (out - 1) * strides[i] + (kernel[i] - 1) * dilations[i] + 1 - in);
      const std::int64_t small = total / 2;
      pads[i] = auto_pad == "SAME_UPPER" ? small : total - small;
      pads[i + dims] = total - pads[i];
    }
  } else if (auto_pad != "NOTSET") {
    return node_error(node, "auto_pad '" + auto_pad + "' is not supported");
  }
  std::vector<std::int64_t> out(dims);
  for (std::size_t i = 0; i < dims; ++i) {
    auto o = window_out(input[2 + i], kernel[i], strides[i], dilations[i], pads[i], pads[i + dims], ceil_mode);
    if (!o) return node_error(node, "the window is larger than the padded input");
    out[i] = *o;
  }
  // Stored as two dimensions, a 1-D operator having height 1.
  Spatial& s = node.spatial;
  if (dims == 1) {
    s.kernel = {1, kernel[0]};
    s.strides = {1, strides[0]};
    s.dilations = {1, dilations[0]};
    // ONNX lists the beginnings of all dimensions before the ends, so the pair left, right of a
    // 1-D operator belongs in places 1 and 3 of top, left, bottom, right.
    s.pads = {0, pads[0], 0, pads[1]};
  } else {
    s.kernel = kernel;
    s.strides = strides;
    s.dilations = dilations;
    s.pads = {pads[0], pads[1], pads[2], pads[3]};
  }
  return out;
}

// Axes normalised to 0..rank-1, refused when out of range or repeated.
Result<std::vector<std::int64_t>> normalise_axes(const Node& node, std::vector<std::int64_t> axes, std::int64_t rank) {
  for (auto& a : axes) {
    if (a < -rank || a >= rank) return node_error(node, fmt::format("axis {} is out of range for rank {}", a, rank));
    if (a < 0) a += rank;
  }
  // Sorting comes after the negative axes are converted, so at rank 4 the axes -1 and 3 are seen
  // as a repeat. The callers also need the sorted order for their binary searches.
  std::sort(axes.begin(), axes.end());
  if (std::adjacent_find(axes.begin(), axes.end()) != axes.end()) return node_error(node, "an axis is repeated");
  return axes;
}

}  // namespace

// Checks one node against what its kernel relies on and works out the output shape, from shapes,
// attributes and constants alone. It changes only the node, and load gives up on an error, so a
// half-filled node is not used. Within a case the input count must be tested first, because the
// later tests reach the inputs through in().
Result<void> Model::Impl::infer(Node& node, const onnx::NodeProto& proto) {
  // The first `low` inputs must be present. Those between low and high may be absent, either left
  // off the end or marked -1.
  auto require_inputs = [&](std::size_t low, std::size_t high) -> Result<void> {
    if (node.inputs.size() < low || node.inputs.size() > high) {
      return node_error(node, fmt::format("takes {} to {} inputs, has {}", low, high, node.inputs.size()));
    }
    for (std::size_t i = 0; i < low; ++i) {
      if (node.inputs[i] < 0) return node_error(node, fmt::format("input {} is missing", i));
    }
    return {};
  };
  auto float_input = [&](std::size_t i) -> Result<void> {
    if (in(node, i).integer) return node_error(node, fmt::format("input {} must be float", i));
    return {};
  };
  // Shapes are fixed at load, so axes or a target shape that would only be known during a run
  // cannot be accepted.
  auto const_ints = [&](std::size_t i) -> Result<std::vector<std::int64_t>> {
    const Value& v = in(node, i);
    if (!v.constant || !v.integer) return node_error(node, fmt::format("input {} must be a constant integer tensor", i));
    return v.ints;
  };

  Shape out;
  switch (node.op) {
    case Op::Log: case Op::Sqrt: case Op::Relu: case Op::Sigmoid: case Op::LeakyRelu: {
      if (auto r = require_inputs(1, 1); !r) return r;
      if (auto r = float_input(0); !r) return r;
      // The ONNX default for LeakyRelu; the other operators of this case ignore the value.
      node.alpha = attr_float(proto, "alpha").value_or(0.01f);
      out = in(node, 0).shape;
      break;
    }
    case Op::Cast: {
      if (auto r = require_inputs(1, 1); !r) return r;
      const auto to = attr_int(proto, "to");
      // An empty optional compares unequal as well, so a Cast without the attribute is refused and
      // reported as type 0.
      if (to != onnx::TensorProto::FLOAT) return node_error(node, fmt::format("cast to type {} is not supported", to.value_or(0)));
      if (in(node, 0).integer && !in(node, 0).constant) return node_error(node, "input 0 must be float");
      out = in(node, 0).shape;
      break;
    }
    case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Pow: case Op::Max: {
      // Max takes one or more inputs, the others exactly two.
      const std::size_t most = node.op == Op::Max ? std::numeric_limits<std::size_t>::max() : 2;
      if (auto r = require_inputs(node.op == Op::Max ? 1 : 2, most); !r) return r;
      out = in(node, 0).shape;
      // Grows the shape input by input, the first one being merged with itself. Max over [3, 1],
      // [1, 4] and [2, 1, 1] goes through [3, 1] and [3, 4] to [2, 3, 4].
      for (std::size_t i = 0; i < node.inputs.size(); ++i) {
        if (node.inputs[i] < 0) return node_error(node, fmt::format("input {} is missing", i));
        if (auto r = float_input(i); !r) return r;
        auto b = broadcast_shape(out, in(node, i).shape);
        if (!b) return node_error(node, "shapes " + shape_text(out) + " and " + shape_text(in(node, i).shape) + " do not broadcast");
        out = *b;
      }
      break;
    }
    case Op::Clip: {
      if (auto r = require_inputs(1, 3); !r) return r;
      for (std::size_t i = 0; i < node.inputs.size(); ++i) {
        // A Clip with only an upper bound has its second input marked absent and its third
        // present, so a gap must not end the loop.
        if (!has_input(node, i)) continue;
        if (auto r = float_input(i); !r) return r;
        if (i > 0 && count_of(in(node, i).shape) != 1) return node_error(node, "min and max must be single values");
      }
      // Older operator sets give the bounds as attributes, newer ones as inputs. Both are kept
      // here and compute chooses.
      node.clip_min = attr_float(proto, "min");
      node.clip_max = attr_float(proto, "max");
      out = in(node, 0).shape;
      break;
    }
    case Op::Unsqueeze: {
      if (auto r = require_inputs(1, 2); !r) return r;
      if (auto r = float_input(0); !r) return r;
      std::vector<std::int64_t> axes;
      // Newer operator sets pass the axes as an input, older ones as an attribute; the input is
      // preferred when it is there.
      if (has_input(node, 1)) {
        auto a = const_ints(1);
        if (!a) return a.error();
        axes = *a;
      } else {
        axes = attr_ints(proto, "axes").value_or(std::vector<std::int64_t>{});
      }
      const Shape& shape = in(node, 0).shape;
      // The axes refer to the output's dimensions, so they are normalised against the output's
      // rank. Shape [3, 4] with axes 0 and -1 has output rank 4, the axes become 0 and 3, and the
      // result is [1, 3, 4, 1]. Since repeats are refused, next takes each input dimension exactly
      // once.
      const auto rank = static_cast<std::int64_t>(shape.size() + axes.size());
      auto normal = normalise_axes(node, axes, rank);
      if (!normal) return normal.error();
      out.clear();
      std::size_t next = 0;
      for (std::int64_t d = 0; d < rank; ++d) {
        if (std::binary_search(normal->begin(), normal->end(), d)) {
          out.push_back(1);
        } else {
          out.push_back(shape[next++]);
        }
      }
      break;
    }
    case Op::Reshape: {
      if (auto r = require_inputs(2, 2); !r) return r;
      if (auto r = float_input(0); !r) return r;
      auto target = const_ints(1);
      if (!target) return target.error();
      const Shape& shape = in(node, 0).shape;
      const bool allow_zero = attr_int(proto, "allowzero").value_or(0) != 0;
      out = *target;
      int unknown = -1;
      std::size_t known = 1;
      for (std::size_t i = 0; i < out.size(); ++i) {
        // Unless allowzero is set, a 0 copies the input's dimension at the same place. This comes
        // before the product is taken, so the copied size counts in known.
        if (out[i] == 0 && !allow_zero) {
          if (i >= shape.size()) return node_error(node, "a 0 in the shape has no input dimension to copy");
          out[i] = shape[i];
        }
        if (out[i] == -1) {
          if (unknown >= 0) return node_error(node, "the shape has more than one -1");
          unknown = static_cast<int>(i);
          continue;
        }
        if (out[i] < 0) return node_error(node, "the shape has a negative dimension");
        // Tested by division before the multiplication below, so known cannot overflow.
        if (out[i] != 0 && known > kMaxElements / static_cast<std::size_t>(out[i])) return node_error(node, "the shape is too large");
        known *= static_cast<std::size_t>(out[i]);
      }
      const std::size_t total = count_of(shape);
      // The one open dimension takes what is left. Input [2, 3, 4] with target [0, -1] first
      // becomes [2, -1], so known is 2, total is 24 and the result is [2, 12]. A known of 0 must
      // be refused first, as it would divide by zero.
      if (unknown >= 0) {
        if (known == 0 || total % known != 0) return node_error(node, "the -1 of the shape cannot be inferred");
        out[static_cast<std::size_t>(unknown)] = static_cast<std::int64_t>(total / known);
      } else if (known != total) {
        return node_error(node, "shape " + shape_text(out) + " does not hold the input's " + std::to_string(total) + " values");
      }
      break;
    }
    case Op::Flatten: {
      if (auto r = require_inputs(1, 1); !r) return r;
      if (auto r = float_input(0); !r) return r;
      const Shape& shape = in(node, 0).shape;
      const auto rank = static_cast<std::int64_t>(shape.size());
      std::int64_t axis = attr_int(proto, "axis").value_or(1);
      // An axis equal to the rank is allowed, unlike in normalise_axes, because it names a cut
      // between dimensions. Shape [2, 3, 4] gives [2, 12] for axis 1, [1, 24] for axis 0 and [24,
      // 1] for axis 3.
      if (axis < -rank || axis > rank) return node_error(node, "axis is out of range");
      if (axis < 0) axis += rank;
      std::int64_t outer = 1, inner = 1;
      for (std::int64_t d = 0; d < rank; ++d) (d < axis ? outer : inner) *= shape[static_cast<std::size_t>(d)];
      out = {outer, inner};
      break;
    }
    case Op::Transpose: {
      if (auto r = require_inputs(1, 1); !r) return r;
      if (auto r = float_input(0); !r) return r;
      const Shape& shape = in(node, 0).shape;
      std::vector<std::int64_t> perm(shape.size());
      // Filled from the back, this gives the default of reversed dimensions: {2, 1, 0} at rank 3.
      std::iota(perm.rbegin(), perm.rend(), 0);
      if (auto p = attr_ints(proto, "perm")) perm = *p;
      if (perm.size() != shape.size()) return node_error(node, "perm does not match the input's rank");
      std::vector<std::int64_t> sorted = perm;
      std::sort(sorted.begin(), sorted.end());
      // Comparing the sorted copy with 0, 1, 2 and so on catches repeated, negative and too large
      // entries in one test. It keeps the lookup in shape below, and the one in compute, within
      // range.
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i] != static_cast<std::int64_t>(i)) return node_error(node, "perm is not a permutation");
      }
      node.perm = perm;
      for (auto p : perm) out.push_back(shape[static_cast<std::size_t>(p)]);
      break;
    }
    case Op::ReduceMax: case Op::ReduceMean: {
      if (auto r = require_inputs(1, 2); !r) return r;
      if (auto r = float_input(0); !r) return r;
      const Shape& shape = in(node, 0).shape;
      std::vector<std::int64_t> axes;
      if (has_input(node, 1)) {
        auto a = const_ints(1);
        if (!a) return a.error();
        axes = *a;
      } else {
        axes = attr_ints(proto, "axes").value_or(std::vector<std::int64_t>{});
      }
      // No axes means reducing over all dimensions: [2, 3] becomes [1, 1] with keepdims and the
      // scalar shape [] without.
      if (axes.empty()) {
        axes.resize(shape.size());
        std::iota(axes.begin(), axes.end(), 0);
      }
      auto normal = normalise_axes(node, axes, static_cast<std::int64_t>(shape.size()));
      if (!normal) return normal.error();
      node.axes = *normal;
      node.keepdims = attr_int(proto, "keepdims").value_or(1) != 0;
      for (std::size_t d = 0; d < shape.size(); ++d) {
        const bool reduced = std::binary_search(node.axes.begin(), node.axes.end(), static_cast<std::int64_t>(d));
        // There is no maximum or mean of nothing. Without this test the ReduceMean kernel would
        // divide by a total of 0 and ReduceMax would leave minus infinity in the output.
        if (reduced && shape[d] == 0) return node_error(node, "cannot reduce an empty dimension");
        if (!reduced) {
          out.push_back(shape[d]);
        } else if (node.keepdims) {
          out.push_back(1);
        }
      }
      break;
    }
    case Op::MatMul: {
      if (auto r = require_inputs(2, 2); !r) return r;
      if (auto r = float_input(0); !r) return r;
      if (auto r = float_input(1); !r) return r;
      // Copies, because a rank-1 operand is widened to a matrix for the test and the added
      // dimension is left out of the result again. Shapes [4] and [4, 5] are treated as [1, 4] and
      // [4, 5] and give [5].
      Shape a = in(node, 0).shape, b = in(node, 1).shape;
      if (a.empty() || b.empty()) return node_error(node, "operands must have rank 1 or more");
      const bool a_vec = a.size() == 1, b_vec = b.size() == 1;
      if (a_vec) a.insert(a.begin(), 1);
      if (b_vec) b.push_back(1);
      if (a[a.size() - 1] != b[b.size() - 2]) return node_error(node, "shapes " + shape_text(in(node, 0).shape) + " and " + shape_text(in(node, 1).shape) + " do not multiply");
      // All but the last two dimensions are batch dimensions and broadcast by themselves: [8, 1,
      // 2, 3] by [7, 3, 5] has the batch [8, 7] and gives [8, 7, 2, 5].
      auto batch = broadcast_shape(Shape(a.begin(), a.end() - 2), Shape(b.begin(), b.end() - 2));
      if (!batch) return node_error(node, "batch dimensions do not broadcast");
      out = *batch;
      if (!a_vec) out.push_back(a[a.size() - 2]);
      if (!b_vec) out.push_back(b[b.size() - 1]);
      break;
    }
    case Op::Gemm: {
      if (auto r = require_inputs(2, 3); !r) return r;
      for (std::size_t i = 0; i < node.inputs.size(); ++i) {
        if (has_input(node, i)) {
          if (auto r = float_input(i); !r) return r;
        }
      }
      node.alpha = attr_float(proto, "alpha").value_or(1.0f);
      node.beta = attr_float(proto, "beta").value_or(1.0f);
      node.trans_a = attr_int(proto, "transA").value_or(0) != 0;
      node.trans_b = attr_int(proto, "transB").value_or(0) != 0;
      const Shape& a = in(node, 0).shape;
      const Shape& b = in(node, 1).shape;
      if (a.size() != 2 || b.size() != 2) return node_error(node, "A and B must be matrices");
      // Sizes after transposition: an A of shape [3, 2] with transA set has m = 2 and k = 3.
      const std::int64_t m = node.trans_a ? a[1] : a[0];
      const std::int64_t k = node.trans_a ? a[0] : a[1];
      const std::int64_t kb = node.trans_b ? b[1] : b[0];
      const std::int64_t n = node.trans_b ? b[0] : b[1];
      if (k != kb) return node_error(node, "shapes " + shape_text(a) + " and " + shape_text(b) + " do not multiply");
      out = {m, n};
      if (has_input(node, 2)) {
        auto c = broadcast_shape(out, in(node, 2).shape);
        // Broadcasting alone is not enough, since C must not enlarge the result: with an output of
        // [1, 3], a C of [2, 3] would broadcast to [2, 3] and is refused.
        if (!c || *c != out) return node_error(node, "C does not broadcast to " + shape_text(out));
      }
      break;
    }
    case Op::Conv: {
      if (auto r = require_inputs(2, 3); !r) return r;
      for (std::size_t i = 0; i < node.inputs.size(); ++i) {
        if (has_input(node, i)) {
          if (auto r = float_input(i); !r) return r;
        }
      }
      const Shape& x = in(node, 0).shape;
      const Shape& w = in(node, 1).shape;
      if (x.size() != 3 && x.size() != 4) return node_error(node, "only 1-D and 2-D convolutions are supported");
      if (w.size() != x.size()) return node_error(node, "weights do not match the input's rank");
      node.group = attr_int(proto, "group").value_or(1);
      // Weights are laid out as [output channels, input channels per group, kernel]. With 8 input
      // channels and group 2, w[1] must be 4 and w[0] even. The group is tested against 1 first so
      // that the remainders do not divide by zero.
      if (node.group < 1 || x[1] % node.group != 0 || w[0] % node.group != 0 || w[1] * node.group != x[1]) {
        return node_error(node, "group, channels and weights do not agree");
      }
      std::vector<std::int64_t> kernel(w.begin() + 2, w.end());
      // The attribute may be left out, since the weights already fix the kernel; if present it has
      // to agree with them.
      if (auto k = attr_ints(proto, "kernel_shape"); k && *k != kernel) return node_error(node, "kernel_shape does not match the weights");
      auto spatial = read_spatial(node, proto, x, kernel, false);
      if (!spatial) return spatial.error();
      if (has_input(node, 2) && in(node, 2).shape != Shape{w[0]}) return node_error(node, "bias does not match the weights");
      out = {x[0], w[0]};
      out.insert(out.end(), spatial->begin(), spatial->end());
      std::size_t positions = 1;
      for (auto d : *spatial) positions *= static_cast<std::size_t>(d);
      // Rows of the unfolded input, one per input channel of a group and kernel cell. 16 channels
      // with a 3 x 3 kernel make 144 rows, and an output of 20 x 20 then needs 144 * 400 = 57600
      // floats.
      std::size_t cells = static_cast<std::size_t>(w[1]);
      for (std::size_t i = 2; i < w.size(); ++i) cells *= static_cast<std::size_t>(w[i]);
      if (cells > kMaxElements / std::max<std::size_t>(positions, 1)) return node_error(node, "the convolution is too large");
      // Allocated here so that a run does not have to. The zeros carry no meaning, because compute
      // writes the whole buffer before multiplying.
      node.columns.assign(cells * positions, 0.0f);
      break;
    }
    case Op::MaxPool: {
      if (auto r = require_inputs(1, 1); !r) return r;
      if (auto r = float_input(0); !r) return r;
      // ONNX marks an unused optional output with an empty name, so a second output counts only
      // when it is named.
      if (proto.output_size() > 1 && !proto.output(1).empty()) return node_error(node, "the indices output is not supported");
      if (attr_int(proto, "storage_order").value_or(0) != 0) return node_error(node, "storage_order 1 is not supported");
      const Shape& x = in(node, 0).shape;
      if (x.size() != 3 && x.size() != 4) return node_error(node, "only 1-D and 2-D pooling is supported");
      auto kernel = attr_ints(proto, "kernel_shape");
      if (!kernel) return node_error(node, "kernel_shape is missing");
      auto spatial = read_spatial(node, proto, x, *kernel, attr_int(proto, "ceil_mode").value_or(0) != 0);
      if (!spatial) return spatial.error();
      out = {x[0], x[1]};
      out.insert(out.end(), spatial->begin(), spatial->end());
      break;
    }
  }
  // Applies to each operator, and comes before load allocates a buffer of this size.
  if (!element_count(out)) return node_error(node, "output shape " + shape_text(out) + " is too large");
  node.out_shape = out;
  return {};
}

// Runs one node's kernel into its output buffer, which load has already sized for out_shape. That
// buffer belongs to a value of its own, never to an input of the node, so kernels may write while
// they still read. It may hold the results of an earlier run, which is why the kernels that
// accumulate fill it first.
void Model::Impl::compute(const Node& node) {
  Value& result = values[static_cast<std::size_t>(node.output)];
  float* out = result.data.data();
  const std::size_t n = result.data.size();
  switch (node.op) {
    case Op::Log: case Op::Sqrt: case Op::Relu: case Op::Sigmoid: case Op::LeakyRelu:
      unary(node.op, in(node, 0).data.data(), out, n, node.alpha);
      break;
    case Op::Cast: {
      const Value& x = in(node, 0);
      // Here constant integers enter the float part of the graph. Values beyond 2^24 in magnitude
      // may be rounded, as a float cannot hold them all.
      if (x.integer) {
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(x.ints[i]);
      } else {
        std::copy(x.data.begin(), x.data.end(), out);
      }
      break;
    }
    case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Pow: {
      const Value& a = in(node, 0);
      const Value& b = in(node, 1);
      binary(node.op, node.out_shape, a.data.data(), a.shape, b.data.data(), b.shape, out);
      break;
    }
    case Op::Max: {
      // The first input spread over the output, then each further one folded in.
      const Value& first = in(node, 0);
      // Minus infinity changes nothing under Max, so this first call only broadcasts. After it,
      // out has the full output shape and can serve as both operand and target in the loop.
      const float lowest = -std::numeric_limits<float>::infinity();
      binary(Op::Max, node.out_shape, first.data.data(), first.shape, &lowest, Shape{}, out);
      for (std::size_t i = 1; i < node.inputs.size(); ++i) {
        const Value& b = in(node, i);
        binary(Op::Max, node.out_shape, out, node.out_shape, b.data.data(), b.shape, out);
      }
      break;
    }
    case Op::Clip: {
      float low = node.clip_min.value_or(-std::numeric_limits<float>::infinity());
      float high = node.clip_max.value_or(std::numeric_limits<float>::infinity());
      // A bound given as an input takes the place of the attribute.
      if (has_input(node, 1) && !in(node, 1).data.empty()) low = in(node, 1).data[0];
      if (has_input(node, 2) && !in(node, 2).data.empty()) high = in(node, 2).data[0];
      const float* x = in(node, 0).data.data();
      // With x as the first argument of std::max and the result first in std::min, a NaN passes
      // through unchanged. If low is above high, the result is high.
      for (std::size_t i = 0; i < n; ++i) out[i] = std::min(std::max(x[i], low), high);
      break;
    }
    case Op::Unsqueeze: case Op::Reshape: case Op::Flatten: {
      // Data is row-major and these operators keep the element order, so only the shape differs
      // and a plain copy is enough.
      const auto& x = in(node, 0).data;
      std::copy(x.begin(), x.end(), out);
      break;
    }
    case Op::Transpose: {
      const Value& x = in(node, 0);
      const std::size_t rank = x.shape.size();
      std::vector<std::size_t> in_strides(rank, 1);
      for (std::size_t d = rank; d-- > 1;) in_strides[d - 1] = in_strides[d] * static_cast<std::size_t>(x.shape[d]);
      std::vector<std::size_t> strides(rank);
      // The input's strides in the order of the output's dimensions, so that the walk below can
      // step through the output while following the input. Input [2, 3] with perm {1, 0} has
      // in_strides {3, 1} and strides {1, 3}, and src visits 0, 3, 1, 4, 2, 5.
      for (std::size_t d = 0; d < rank; ++d) strides[d] = in_strides[static_cast<std::size_t>(node.perm[d])];
      std::vector<std::int64_t> index(rank, 0);
      std::size_t src = 0;
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = x.data[src];
        for (std::size_t d = rank; d-- > 0;) {
          ++index[d];
          src += strides[d];
          if (index[d] < node.out_shape[d]) break;
          src -= strides[d] * static_cast<std::size_t>(index[d]);
          index[d] = 0;
        }
      }
      break;
    }
    case Op::ReduceMax: case Op::ReduceMean: {
      const Value& x = in(node, 0);
      const std::size_t rank = x.shape.size();
      // Output strides over the input's dimensions (0 along reduced axes).
      std::vector<std::size_t> strides(rank, 0);
      std::size_t stride = 1;
      // Reducing axis 1 of [2, 3] gives strides {1, 0}, so input elements 0 to 2 land in output 0
      // and elements 3 to 5 in output 1. keepdims plays no part, since dimensions of size 1 do not
      // change an element's position.
      for (std::size_t d = rank; d-- > 0;) {
        if (!std::binary_search(node.axes.begin(), node.axes.end(), static_cast<std::int64_t>(d))) {
          strides[d] = stride;
          stride *= static_cast<std::size_t>(x.shape[d]);
        }
      }
      const bool is_max = node.op == Op::ReduceMax;
      std::fill(out, out + n, is_max ? -std::numeric_limits<float>::infinity() : 0.0f);
      std::vector<std::int64_t> index(rank, 0);
      std::size_t dst = 0;
      const std::size_t total = x.data.size();
      for (std::size_t i = 0; i < total; ++i) {
        const float v = x.data[i];
        if (is_max) {
          // Once NaN is stored, no later value compares greater than it, so one NaN decides the
          // result for its output.
          if (v > out[dst] || std::isnan(v)) out[dst] = v;
        } else {
          out[dst] += v;
        }
        for (std::size_t d = rank; d-- > 0;) {
          ++index[d];
          dst += strides[d];
          if (index[d] < x.shape[d]) break;
          dst -= strides[d] * static_cast<std::size_t>(index[d]);
          index[d] = 0;
        }
      }
      if (!is_max && n > 0) {
        // n / total is one over the number of inputs per output: for [2, 3] reduced over axis 1 it
        // is 2 / 6, a third. The guard on n avoids 0 / 0 when a dimension that is kept is empty.
        const float scale = static_cast<float>(n) / static_cast<float>(total);
        for (std::size_t i = 0; i < n; ++i) out[i] *= scale;
      }
      break;
    }
    case Op::MatMul: {
      const Value& av = in(node, 0);
      const Value& bv = in(node, 1);
      // The same widening of rank-1 operands as in infer, which stored only the final shape.
      Shape a = av.shape, b = bv.shape;
      if (a.size() == 1) a.insert(a.begin(), 1);
      if (b.size() == 1) b.push_back(1);
      const auto m = static_cast<std::size_t>(a[a.size() - 2]);
      const auto k = static_cast<std::size_t>(a[a.size() - 1]);
      const auto cols = static_cast<std::size_t>(b[b.size() - 1]);
      const Shape a_batch(a.begin(), a.end() - 2), b_batch(b.begin(), b.end() - 2);
      // infer has already accepted these batch shapes, so the optional holds a value.
      const Shape batch = *broadcast_shape(a_batch, b_batch);
      // These strides count whole matrices, not floats. Batches [8, 1] and [7] give sa {1, 0} and
      // sb {0, 1}: each matrix of a meets all seven of b.
      const auto sa = broadcast_strides(a_batch, batch);
      const auto sb = broadcast_strides(b_batch, batch);
      const std::size_t batches = count_of(batch);
      std::fill(out, out + n, 0.0f);
      std::vector<std::int64_t> index(batch.size(), 0);
      std::size_t ia = 0, ib = 0;
      for (std::size_t t = 0; t < batches; ++t) {
        const float* pa = av.data.data() + ia * m * k;
        const float* pb = bv.data.data() + ib * k * cols;
        float* po = out + t * m * cols;
        for (std::size_t i = 0; i < m; ++i) {
          float* row = po + i * cols;
          // With j outside c, the inner loop runs along a row of b and a row of the output, both
          // contiguous in memory. Each pass adds one term of the sum, hence the fill with zeros
          // above.
          for (std::size_t j = 0; j < k; ++j) {
            const float x = pa[i * k + j];
            const float* brow = pb + j * cols;
            for (std::size_t c = 0; c < cols; ++c) row[c] += x * brow[c];
          }
        }
        for (std::size_t d = batch.size(); d-- > 0;) {
          ++index[d];
          ia += sa[d];
          ib += sb[d];
          if (index[d] < batch[d]) break;
          ia -= sa[d] * static_cast<std::size_t>(index[d]);
          ib -= sb[d] * static_cast<std::size_t>(index[d]);
          index[d] = 0;
        }
      }
      break;
    }
    case Op::Gemm: {
      const Value& av = in(node, 0);
      const Value& bv = in(node, 1);
      const auto m = static_cast<std::size_t>(node.out_shape[0]);
      const auto cols = static_cast<std::size_t>(node.out_shape[1]);
      const auto k = static_cast<std::size_t>(node.trans_a ? av.shape[0] : av.shape[1]);
      std::fill(out, out + n, 0.0f);
      for (std::size_t i = 0; i < m; ++i) {
        float* row = out + i * cols;
        for (std::size_t j = 0; j < k; ++j) {
          // A transposed A is stored as [k, m], so its element for row i and term j lies at j * m
          // + i. A transposed B is stored as [cols, k] and is read at c * k + j in the same way.
          const float x = node.trans_a ? av.data[j * m + i] : av.data[i * k + j];
          if (node.trans_b) {
            for (std::size_t c = 0; c < cols; ++c) row[c] += x * bv.data[c * k + j];
          } else {
            const float* brow = bv.data.data() + j * cols;
            for (std::size_t c = 0; c < cols; ++c) row[c] += x * brow[c];
          }
        }
      }
      // Done before C is added, since alpha applies only to the product.
      for (std::size_t i = 0; i < n; ++i) out[i] *= node.alpha;
      // With beta 0 the third input is not touched at all, so a NaN or infinity in it does not
      // reach the result.
      if (has_input(node, 2) && node.beta != 0.0f) {
        const Value& c = in(node, 2);
        std::vector<float> scaled(n);
        const float beta = node.beta;
        // Multiplying by the scalar beta also spreads C over the full output shape, which lets the
        // addition below work in place on out.
        binary(Op::Mul, node.out_shape, c.data.data(), c.shape, &beta, Shape{}, scaled.data());
        binary(Op::Add, node.out_shape, out, node.out_shape, scaled.data(), node.out_shape, out);
      }
      break;
    }
    case Op::Conv: case Op::MaxPool: {
      const Value& xv = in(node, 0);
      const bool conv = node.op == Op::Conv;
      const std::size_t rank = xv.shape.size();
      const auto batch = static_cast<std::size_t>(xv.shape[0]);
      const auto channels = static_cast<std::size_t>(xv.shape[1]);
      // A rank-3 input is handled as one row of height 1, matching the way read_spatial stores the
      // kernel.
      const std::int64_t ih = rank == 4 ? xv.shape[2] : 1;
      const std::int64_t iw = xv.shape[rank - 1];
      const auto out_c = static_cast<std::size_t>(node.out_shape[1]);
      const std::int64_t oh = rank == 4 ? node.out_shape[2] : 1;
      const std::int64_t ow = node.out_shape[rank - 1];
      const Spatial& s = node.spatial;
      const std::int64_t kh = s.kernel[0], kw = s.kernel[1];
      const auto plane_in = static_cast<std::size_t>(ih * iw);
      const auto plane_out = static_cast<std::size_t>(oh * ow);
      // The output columns whose input column for kernel column `c` lies inside the input.
      auto column_range = [&](std::int64_t c) {
        // Output column x reads input column x * stride + offset. lo is the first x for which that
        // is at least 0, hi one past the last for which it stays below iw. With iw 5, stride 2,
        // left pad 1 and c 0, offset is -1, lo is 1 and hi is 5 / 2 + 1 = 3: columns 1 and 2 read
        // input columns 1 and 3.
        const std::int64_t offset = c * s.dilations[1] - s.pads[1];
        std::int64_t lo = offset >= 0 ? 0 : (-offset + s.strides[1] - 1) / s.strides[1];
        std::int64_t hi = iw - 1 - offset < 0 ? 0 : (iw - 1 - offset) / s.strides[1] + 1;
        hi = std::min(hi, ow);
        // When no column qualifies lo can exceed hi; pulling it down makes the range empty, so the
        // zero fills in Conv still cover the row exactly.
        return std::pair{std::min(lo, hi), hi};
      };
      if (conv) {
        // Unfold each group's input into columns (one row per input channel
        // and kernel cell, one column per output position), then multiply
        // by the weights four output channels at a time.
        const Value& wv = in(node, 1);
        const auto group = static_cast<std::size_t>(node.group);
        const std::size_t in_per_group = channels / group;
        const std::size_t out_per_group = out_c / group;
        const auto cells = static_cast<std::size_t>(kh * kw);
        const std::size_t rows = in_per_group * cells;
        float* col = node.columns.data();
        for (std::size_t b = 0; b < batch; ++b) {
          for (std::size_t g = 0; g < group; ++g) {
            for (std::size_t ci = 0; ci < in_per_group; ++ci) {
              const float* px = xv.data.data() + (b * channels + g * in_per_group + ci) * plane_in;
              for (std::int64_t r = 0; r < kh; ++r) {
                for (std::int64_t c = 0; c < kw; ++c) {
                  // The row order, input channel, then kernel row, then kernel column, must match
                  // the layout of the weights, because multiply_four pairs row k with weight k.
                  float* dst = col + (ci * cells + static_cast<std::size_t>(r * kw + c)) * plane_out;
                  const auto [lo, hi] = column_range(c);
                  const std::int64_t col_offset = c * s.dilations[1] - s.pads[1];
                  for (std::int64_t y = 0; y < oh; ++y) {
                    float* dst_row = dst + y * ow;
                    const std::int64_t row = y * s.strides[0] + r * s.dilations[0] - s.pads[0];
                    if (row < 0 || row >= ih) {
                      // Rows in the padding are written as zeros rather than skipped, since the
                      // scratch still holds the previous group's values.
                      std::fill(dst_row, dst_row + ow, 0.0f);
                      continue;
                    }
                    const float* in_row = px + row * iw;
                    std::fill(dst_row, dst_row + lo, 0.0f);
                    // At stride 1 the input columns are contiguous and can be copied as a block.
                    if (s.strides[1] == 1) {
                      std::copy(in_row + lo + col_offset, in_row + hi + col_offset, dst_row + lo);
                    } else {
                      for (std::int64_t x = lo; x < hi; ++x) dst_row[x] = in_row[x * s.strides[1] + col_offset];
                    }
                    std::fill(dst_row + hi, dst_row + ow, 0.0f);
                  }
                }
              }
            }
            const std::size_t first = g * out_per_group;
            for (std::size_t m = first; m < first + out_per_group; m += 4) {
              // Ten output channels in a group are done as 4, 4 and 2. A step does not cross into
              // the next group, whose input is not yet unfolded.
              const std::size_t count = std::min<std::size_t>(4, first + out_per_group - m);
              const float* w[4];
              float bias[4];
              float* o[4];
              for (std::size_t j = 0; j < 4; ++j) {
                // When fewer than four channels are left, the last one fills the spare places:
                // with count 2 the channels are m, m + 1, m + 1, m + 1. This keeps the weight
                // pointers within the tensor, and multiply_four discards the extra sums.
                const std::size_t channel = m + std::min(j, count - 1);
                w[j] = wv.data.data() + channel * rows;
                bias[j] = has_input(node, 2) ? in(node, 2).data[channel] : 0.0f;
                o[j] = out + (b * out_c + channel) * plane_out;
              }
              multiply_four(w, bias, col, rows, plane_out, o, count);
            }
          }
        }
      } else {
        // Padding is left out of the maximum instead of counting as 0, so a window of negative
        // values keeps its negative maximum. Starting from minus infinity makes that work.
        std::fill(out, out + n, -std::numeric_limits<float>::infinity());
        for (std::size_t p = 0; p < batch * channels; ++p) {
          const float* px = xv.data.data() + p * plane_in;
          float* po = out + p * plane_out;
          // Kernel cells are the outer loops and output positions the inner ones, so each pass
          // folds one shifted view of the plane into the output. The column bounds are then worked
          // out once per kernel column instead of being tested per element.
          for (std::int64_t r = 0; r < kh; ++r) {
            for (std::int64_t c = 0; c < kw; ++c) {
              const auto [lo, hi] = column_range(c);
              const std::int64_t col_offset = c * s.dilations[1] - s.pads[1];
              for (std::int64_t y = 0; y < oh; ++y) {
                const std::int64_t row = y * s.strides[0] + r * s.dilations[0] - s.pads[0];
                if (row < 0 || row >= ih) continue;
                const float* in_row = px + row * iw;
                float* out_row = po + y * ow;
                for (std::int64_t x = lo; x < hi; ++x) {
                  out_row[x] = std::max(out_row[x], in_row[x * s.strides[1] + col_offset]);
                }
              }
            }
          }
        }
      }
      break;
    }
  }
}

Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined where Impl is complete, because destroying a unique_ptr
// needs the full type. A model that has been moved from has no Impl and may only be assigned to or
// destroyed.
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

const std::vector<std::int64_t>& Model::input_shape() const { return impl_->input_shape; }
// Fixed at load, so it can be asked for before the first run. The reference lives as long as the
// model's data.
const std::vector<std::int64_t>& Model::output_shape() const {
  return impl_->values[static_cast<std::size_t>(impl_->output)].shape;
}
std::size_t Model::input_size() const { return count_of(impl_->input_shape); }

// Builds a model for one concrete input shape, which sets the size of each buffer. The order
// matters: initializers first, then the input, then the nodes, because a name must have its value
// before anything refers to it. On an error the unfinished Impl is simply dropped.
Result<Model> Model::load(std::span<const std::uint8_t> bytes, std::vector<std::int64_t> input_shape) {
  // ParseFromArray takes its size as an int, so a larger count could not be passed on intact.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Error("model is too large");
  if (input_shape.empty()) return Error("the input shape is empty");
  for (auto d : input_shape) {
    // Dimensions the model leaves open must be given as real sizes here; 0 and -1 are not
    // placeholders.
    if (d < 1) return Error("input shape " + shape_text(input_shape) + " has a dimension below 1");
  }
  if (!element_count(input_shape)) return Error("input shape " + shape_text(input_shape) + " is too large");

  onnx::ModelProto proto;
  if (!proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return Error("not an ONNX model (protobuf parse failed)");
  if (!proto.has_graph()) return Error("the model has no graph");
  const onnx::GraphProto& graph = proto.graph();

  auto impl = std::make_unique<Impl>();
  std::map<std::string, int, std::less<>> ids;
  // Adding a value may move the whole vector, so no reference into values may be kept across this
  // call.
  auto new_value = [&](const std::string& name) -> int {
    const int id = static_cast<int>(impl->values.size());
    impl->values.emplace_back();
    ids[name] = id;
    return id;
  };

  for (const auto& t : graph.initializer()) {
    auto value = read_tensor(t);
    if (!value) return value.error();
    impl->values[static_cast<std::size_t>(new_value(t.name()))] = std::move(*value);
  }
  const onnx::ValueInfoProto* input = nullptr;
  for (const auto& i : graph.input()) {
    // Older ONNX files also list the initializers among the graph's inputs. Those have a value by
    // now, and what remains must be the single real input.
    if (ids.contains(i.name())) continue;
    if (input != nullptr) return Error("input '" + i.name() + "' has no initializer: only one input is supported");
    input = &i;
  }
  if (input == nullptr) return Error("the model has no input");
  if (input->type().has_tensor_type()) {
    const auto& tt = input->type().tensor_type();
    if (tt.elem_type() != onnx::TensorProto::FLOAT) return Error(fmt::format("input '{}' is not float (type {})", input->name(), tt.elem_type()));
    if (tt.has_shape()) {
      const auto& dims = tt.shape().dim();
      bool fits = dims.size() == static_cast<int>(input_shape.size());
      for (int i = 0; fits && i < dims.size(); ++i) {
        // Only dimensions with a fixed size are compared. A model input of [N, 3, 32, 32] accepts
        // [1, 3, 32, 32] and [8, 3, 32, 32], but not [1, 1, 32, 32].
        if (dims[i].has_dim_value() && dims[i].dim_value() != input_shape[static_cast<std::size_t>(i)]) fits = false;
      }
      if (!fits) return Error("input shape " + shape_text(input_shape) + " does not fit the model's input '" + input->name() + "'");
    }
  }
  impl->input = new_value(input->name());
  {
    Value& v = impl->values[static_cast<std::size_t>(impl->input)];
    // constant stays false, and that is what keeps the nodes depending on the input for run
    // instead of having them computed here.
    v.defined = true;
    v.shape = input_shape;
    v.data.assign(count_of(input_shape), 0.0f);
  }
  impl->input_shape = input_shape;

  int index = 0;
  for (const auto& np : graph.node()) {
    // The count includes Constant nodes, so the number in a message is the node's position in the
    // graph.
    const std::string label = fmt::format("{} (node {})", np.op_type(), index++);
    // The empty domain and "ai.onnx" both name the standard operator set.
    if (!np.domain().empty() && np.domain() != "ai.onnx") return Error(label + ": domain '" + np.domain() + "' is not supported");
    if (np.output_size() < 1 || np.output(0).empty()) return Error(label + ": no output");
    for (int o = 1; o < np.output_size(); ++o) {
      // MaxPool is let through because infer has its own message for the indices output.
      if (!np.output(o).empty() && np.op_type() != "MaxPool") return Error(label + ": only one output is supported");
    }
    // A second definition would silently redirect the nodes that follow to the newer value.
    if (ids.contains(np.output(0))) return Error(label + ": output '" + np.output(0) + "' is defined twice");

    // Becomes a value at once, without a Node. The forms of the attribute are tried in turn and
    // the first that is present with the right type is used.
    if (np.op_type() == "Constant") {
      Value value;
      if (const auto* a = find_attribute(np, "value"); a != nullptr && a->type() == onnx::AttributeProto::TENSOR) {
        auto t = read_tensor(a->t());
        if (!t) return Error(label, t.error());
        value = std::move(*t);
      } else if (const auto* f = find_attribute(np, "value_float"); f != nullptr && f->type() == onnx::AttributeProto::FLOAT) {
        // The shape stays empty, which is a scalar with one element; value_int below does the
        // same.
        value.defined = value.constant = true;
        value.data = {f->f()};
      } else if (const auto* fs = find_attribute(np, "value_floats"); fs != nullptr && fs->type() == onnx::AttributeProto::FLOATS) {
        value.defined = value.constant = true;
        value.shape = {fs->floats_size()};
        value.data.assign(fs->floats().begin(), fs->floats().end());
      } else if (const auto* is = find_attribute(np, "value_ints"); is != nullptr && is->type() == onnx::AttributeProto::INTS) {
        value.defined = value.constant = value.integer = true;
        value.shape = {is->ints_size()};
        value.ints.assign(is->ints().begin(), is->ints().end());
      } else if (const auto* i1 = find_attribute(np, "value_int"); i1 != nullptr && i1->type() == onnx::AttributeProto::INT) {
        value.defined = value.constant = value.integer = true;
        value.ints = {i1->i()};
      } else {
        return Error(label + ": no value it can read");
      }
      impl->values[static_cast<std::size_t>(new_value(np.output(0)))] = std::move(value);
      continue;
    }

    const auto found = op_names().find(np.op_type());
    if (found == op_names().end()) return Error("unsupported operator '" + np.op_type() + "' (node " + std::to_string(index - 1) + ")");
    Node node;
    node.op = found->second;
    node.name = label;
    // Absent inputs do not count against it. A node without any inputs would leave it true, but
    // infer turns such a node away because each operator needs at least one.
    bool all_constant = true;
    for (const auto& name : np.input()) {
      if (name.empty()) {
        node.inputs.push_back(-1);
        continue;
      }
      auto it = ids.find(name);
      // The nodes must come in an order where inputs precede their use, as ONNX requires. This is
      // what lets run go through them once from front to back.
      if (it == ids.end()) return Error(label + ": input '" + name + "' is not defined before it");
      node.inputs.push_back(it->second);
      all_constant = all_constant && impl->values[static_cast<std::size_t>(it->second)].constant;
    }
    // Absent trailing optional inputs are dropped.
    while (!node.inputs.empty() && node.inputs.back() < 0) node.inputs.pop_back();
    // Comes before new_value, as infer supplies the shape of the value that is then created.
    if (auto inferred = impl->infer(node, np); !inferred) return inferred.error();
    node.output = new_value(np.output(0));
    Value& out = impl->values[static_cast<std::size_t>(node.output)];
    out.defined = true;
    out.shape = node.out_shape;
    out.data.assign(count_of(node.out_shape), 0.0f);
    // Computed now and not kept, so runs do not repeat the work. Marking the result constant lets
    // the nodes after it fold too: a Sqrt of an initializer and a Mul of that with another
    // initializer are both finished at load. The result is float, so it cannot serve as the shape
    // of a Reshape.
    if (all_constant) {
      impl->compute(node);
      impl->values[static_cast<std::size_t>(node.output)].constant = true;
    } else {
      impl->nodes.push_back(std::move(node));
    }
  }
  if (graph.output_size() < 1) return Error("the model has no output");
  // Only the first output of the graph is returned by run. It may also be a constant or the input
  // itself.
  const auto out = ids.find(graph.output(0).name());
  if (out == ids.end()) return Error("output '" + graph.output(0).name() + "' is never computed");
  // An integer value keeps its numbers in ints, so run, which returns data, would have nothing to
  // give.
  if (impl->values[static_cast<std::size_t>(out->second)].integer) return Error("the output is not float");
  impl->output = out->second;
  return Model(std::move(impl));
}

Result<std::vector<float>> Model::run(std::span<const float> input) {
  Value& in = impl_->values[static_cast<std::size_t>(impl_->input)];
  // Only the number of values is compared; they are taken as row-major in the input shape. The
  // test also keeps the copy below inside the buffer.
  if (input.size() != in.data.size()) {
    return Error(fmt::format("input holds {} values, the model takes {} ({})", input.size(), in.data.size(),
                             shape_text(impl_->input_shape)));
  }
  std::copy(input.begin(), input.end(), in.data.begin());
  // The buffers still hold the previous run's results, but a kernel overwrites its whole output
  // before a later node reads it.
  for (const Node& node : impl_->nodes) impl_->compute(node);
  // Returns a copy. Moving the buffer out would leave it empty for the next run, whose kernels
  // take their length from it.
  return impl_->values[static_cast<std::size_t>(impl_->output)].data;
}

}  // namespace torvex::onnx_exec
