#pragma once

// Tiny stand-ins for the wake word's five models, written with libonnx's
// classes: a mel model of one strided convolution (any input length, 32
// values per 160 samples after the first 512), an embedding model of one
// dense layer, and classifiers whose score is a fixed value or follows the
// input's loudness. Header-only; needs onnx_proto on the link list.

#include <onnx/onnx_pb.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wakeword/wakeword.h"

namespace torvex::test {

class StandInGraph {
 public:
  StandInGraph(const std::string& input, const std::vector<std::int64_t>& dims) {
    model_.set_ir_version(7);
    model_.add_opset_import()->set_version(13);
    auto* in = model_.mutable_graph()->add_input();
    in->set_name(input);
    auto* tt = in->mutable_type()->mutable_tensor_type();
    tt->set_elem_type(onnx::TensorProto::FLOAT);
    for (auto d : dims) tt->mutable_shape()->add_dim()->set_dim_param("n" + std::to_string(d));
  }

  void floats(const std::string& name, const std::vector<std::int64_t>& dims, const std::vector<float>& values) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (auto d : dims) t->add_dims(d);
    for (float v : values) t->add_float_data(v);
  }

  void ints(const std::string& name, const std::vector<std::int64_t>& values) {
    auto* t = model_.mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::INT64);
    t->add_dims(static_cast<std::int64_t>(values.size()));
    for (auto v : values) t->add_int64_data(v);
  }

  onnx::NodeProto* node(const std::string& op, const std::vector<std::string>& inputs, const std::string& output) {
    auto* n = model_.mutable_graph()->add_node();
    n->set_op_type(op);
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
    return n;
  }

  static void attribute(onnx::NodeProto* n, const std::string& name, const std::vector<std::int64_t>& values) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (auto v : values) a->add_ints(v);
  }
  static void attribute(onnx::NodeProto* n, const std::string& name, std::int64_t value) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(value);
  }

  std::string bytes(const std::string& output) {
    model_.mutable_graph()->add_output()->set_name(output);
    return model_.SerializeAsString();
  }

 private:
  onnx::ModelProto model_;
};

// [1, N] -> [1, frames, 32]: each band a 512-tap average of the squared
// signal's neighbourhood is too costly here; one small-weight convolution
// per band does: band b weighs sample k by 1e-4 * ((b + k) % 7).
inline std::string stand_in_mel() {
  StandInGraph g("samples", {1, 0});
  std::vector<float> w(32 * 512);
  for (int b = 0; b < 32; ++b) {
    for (int k = 0; k < 512; ++k) w[static_cast<std::size_t>(b * 512 + k)] = 1e-4f * static_cast<float>((b + k) % 7);
  }
  g.floats("w", {32, 1, 512}, w);
  g.ints("axis", {1});
  g.node("Unsqueeze", {"samples", "axis"}, "wide");
  auto* conv = g.node("Conv", {"wide", "w"}, "bands");
  StandInGraph::attribute(conv, "strides", std::vector<std::int64_t>{160});
  StandInGraph::attribute(conv, "kernel_shape", std::vector<std::int64_t>{512});
  auto* t = g.node("Transpose", {"bands"}, "frames");
  StandInGraph::attribute(t, "perm", std::vector<std::int64_t>{0, 2, 1});
  return g.bytes("frames");
}

// [1, 76, 32, 1] -> [1, 96]: the mean of the window, spread over 96 values
// with fixed weights.
inline std::string stand_in_embedding() {
  StandInGraph g("window", {1, 76, 32, 1});
  g.ints("flat_shape", {1, 2432});
  g.node("Reshape", {"window", "flat_shape"}, "flat");
  std::vector<float> w(96 * 2432);
  for (std::size_t o = 0; o < 96; ++o) {
    for (std::size_t i = 0; i < 2432; ++i) w[o * 2432 + i] = static_cast<float>((o + i) % 5) / (5.0f * 2432.0f);
  }
  g.floats("w", {96, 2432}, w);
  g.floats("b", {96}, std::vector<float>(96, 0.0f));
  auto* gemm = g.node("Gemm", {"flat", "w", "b"}, "embedding");
  StandInGraph::attribute(gemm, "transB", std::int64_t{1});
  return g.bytes("embedding");
}

// [1, 16, 96] -> [1, 1]: sigmoid(gain * mean(input) + bias). With gain 0
// the score is sigmoid(bias) whatever the audio.
inline std::string stand_in_classifier(float gain, float bias) {
  StandInGraph g("embeddings", {1, 16, 96});
  auto* flat = g.node("Flatten", {"embeddings"}, "flat");
  StandInGraph::attribute(flat, "axis", std::int64_t{1});
  g.floats("w", {1536, 1}, std::vector<float>(1536, gain / 1536.0f));
  g.floats("b", {1}, {bias});
  g.node("Gemm", {"flat", "w", "b"}, "logit");
  g.node("Sigmoid", {"logit"}, "score");
  return g.bytes("score");
}

// The logit of a score.
inline float logit(float p) { return std::log(p / (1.0f - p)); }

// The five stand-ins as the listener takes them (wakeword::test_hooks::
// set_models): hey_dj scores `dj`, the other two phrases 0.1. The bytes are
// this object's: it must outlive the listener that loads them.
struct StandInModels {
  explicit StandInModels(float dj) : dj_classifier(stand_in_classifier(0.0f, logit(dj))) {}
  std::string mel = stand_in_mel();
  std::string embedding = stand_in_embedding();
  std::string low = stand_in_classifier(0.0f, logit(0.1f));
  std::string dj_classifier;
  wakeword::ModelBytes bytes() const { return {of(mel), of(embedding), {of(low), of(dj_classifier), of(low)}}; }

 private:
  static std::span<const std::uint8_t> of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
};

}  // namespace torvex::test
