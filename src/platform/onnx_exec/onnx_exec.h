#pragma once

// Onnx_exec: a small executor for float32 ONNX models of one input.
//
// load() parses the model bytes (libonnx's protobuf classes), fixes input 0
// to a float tensor of the given shape, infers every value's shape from it
// once, folds what depends on constants only, and plans one buffer per
// value; run() then only computes into those buffers. Everything the bytes
// say is checked before it is used (sizes, indices, shapes, attribute
// values): a malformed model is a load error, never a crash. Tensors kept in
// external files are refused.
//
// Operators (default domain): Constant, Unsqueeze, Conv, Transpose, Pow,
// Add, MatMul, Clip, Log, Mul, Div, Sub, ReduceMax, Cast, LeakyRelu, Max,
// MaxPool, Reshape, Flatten, Gemm, ReduceMean, Sqrt, Relu, Sigmoid, with the
// spatial ones (Conv, MaxPool) in one or two dimensions. Any other operator
// is a load error that names it.
//
// A Model belongs to one thread at a time; it holds no locks.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace torvex::onnx_exec {

// The largest tensor, in elements, a model may ask for.
inline constexpr std::size_t kMaxElements = std::size_t{1} << 26;

class Model {
 public:
  // The model with input 0 fixed to `input_shape` (every dimension > 0).
  // Other graph inputs must have initializers.
  static foundation::Result<Model> load(std::span<const std::uint8_t> bytes, std::vector<std::int64_t> input_shape);

  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model();

  // Runs the graph on `input` (as many values as the input shape holds, in
  // row-major order) and answers the values of output 0.
  foundation::Result<std::vector<float>> run(std::span<const float> input);

  const std::vector<std::int64_t>& input_shape() const;
  const std::vector<std::int64_t>& output_shape() const;
  std::size_t input_size() const;

  struct Impl;

 private:
  explicit Model(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvex::onnx_exec
