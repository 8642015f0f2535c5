#pragma once

// A phrase classifier as an ONNX model (written with libonnx's classes):
// input "input" [1, 16, 96], Flatten to 1536, Gemm to 64, layer
// normalisation, Relu, Gemm 64 to 64, layer normalisation, Relu, Gemm 64 to
// 1, Sigmoid; output "score" [1, 1]. Layer normalisation is spelled out in
// ReduceMean, Sub, Pow, Add, Sqrt, Div, Mul and Add (opset 13).

#include <string>
#include <vector>

namespace torvex::wake_train {

struct Dense {
  std::vector<float> weights;  // [out][in], row-major
  std::vector<float> bias;     // [out]
  int inputs = 0;
  int outputs = 0;
};

struct Norm {
  std::vector<float> gamma;
  std::vector<float> beta;
};

struct Classifier {
  Dense first;   // 1536 -> 64
  Norm first_norm;
  Dense second;  // 64 -> 64
  Norm second_norm;
  Dense last;    // 64 -> 1
};

inline constexpr float kNormEpsilon = 1e-5f;

// The model's bytes.
std::string write_classifier(const Classifier& classifier, const std::string& name);

}  // namespace torvex::wake_train
