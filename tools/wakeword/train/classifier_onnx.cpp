/*
 * Builds the ONNX graph of a trained classifier in memory and returns it serialized. GraphWriter
 * appends weights and nodes to the graph, and each step hands back the name of its output, which
 * the next step takes as its input. Names are thus the only links between nodes, and they must be
 * unique within the graph. write_classifier calls the steps in the order the data flows, which is
 * also the order ONNX requires of the nodes.
 */
#include "classifier_onnx.h"

#include <onnx/onnx_pb.h>

#include <cstring>

namespace torvex::wake_train {

namespace {

class GraphWriter {
 public:
  explicit GraphWriter(onnx::GraphProto& graph) : graph_(graph) {}

  // `values` must hold as many floats as the product of `dims`, row-major; nothing here checks it.
  // Empty `dims` make a scalar of one value.
  std::string tensor(const std::string& name, const std::vector<std::int64_t>& dims, const std::vector<float>& values) {
    auto* t = graph_.add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (auto d : dims) t->add_dims(d);
    t->set_raw_data(std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
    return name;
  }

  std::string ints(const std::string& name, const std::vector<std::int64_t>& values) {
    auto* t = graph_.add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::INT64);
    t->add_dims(static_cast<std::int64_t>(values.size()));
    for (auto v : values) t->add_int64_data(v);
    return name;
  }

  // The node takes the name of its output. The graph owns the returned node, which callers use
  // only to add attributes.
  onnx::NodeProto* node(const std::string& op, const std::vector<std::string>& inputs, const std::string& output) {
    auto* n = graph_.add_node();
    n->set_op_type(op);
    n->set_name(output);
    for (const auto& i : inputs) n->add_input(i);
    n->add_output(output);
    return n;
  }

  static void attribute(onnx::NodeProto* n, const std::string& name, std::int64_t value) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(value);
  }

  static void attribute(onnx::NodeProto* n, const std::string& name, const std::vector<std::int64_t>& values) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (auto v : values) a->add_ints(v);
  }

  // Gemm multiplies input by weights and adds the bias. The weights are stored [out][in], so
  // transB flips them: for the first layer [1, 1536] times the transpose of [64, 1536] gives [1,
  // 64].
  std::string dense(const std::string& prefix, const std::string& input, const Dense& d) {
    const std::string w = tensor(prefix + ".weight", {d.outputs, d.inputs}, d.weights);
    const std::string b = tensor(prefix + ".bias", {d.outputs}, d.bias);
    auto* n = node("Gemm", {input, w, b}, prefix);
    attribute(n, "transB", 1);
    return prefix;
  }

  // Must match the trainer's Net::norm: the variance divides by the full count and epsilon is
  // added under the root. For the values 1 and 3 the mean is 2, the variance 1 and the result
  // about -1 and 1, before gamma and beta.
  std::string norm(const std::string& prefix, const std::string& input, const Norm& norm) {
    const std::string two = tensor(prefix + ".two", {}, {2.0f});
    const std::string eps = tensor(prefix + ".eps", {}, {kNormEpsilon});
    const auto size = static_cast<std::int64_t>(norm.gamma.size());
    const std::string gamma = tensor(prefix + ".gamma", {size}, norm.gamma);
    const std::string beta = tensor(prefix + ".beta", {size}, norm.beta);
    auto* mean = node("ReduceMean", {input}, prefix + ".mean");
    // In opset 13 the axes of ReduceMean are an attribute; from opset 18 they are an input. The
    // reduced axis is kept by default, so a [1, 1] mean broadcasts over [1, 64].
    attribute(mean, "axes", std::vector<std::int64_t>{-1});
    node("Sub", {input, prefix + ".mean"}, prefix + ".centred");
    node("Pow", {prefix + ".centred", two}, prefix + ".square");
    auto* var = node("ReduceMean", {prefix + ".square"}, prefix + ".var");
    attribute(var, "axes", std::vector<std::int64_t>{-1});
    node("Add", {prefix + ".var", eps}, prefix + ".var_eps");
    node("Sqrt", {prefix + ".var_eps"}, prefix + ".std");
    node("Div", {prefix + ".centred", prefix + ".std"}, prefix + ".normed");
    node("Mul", {prefix + ".normed", gamma}, prefix + ".scaled");
    // The last step takes the bare prefix as its output name, which is what the caller chains on.
    node("Add", {prefix + ".scaled", beta}, prefix);
    return prefix;
  }

 private:
  onnx::GraphProto& graph_;
};

void shape(onnx::ValueInfoProto* value, const std::string& name, const std::vector<std::int64_t>& dims) {
  value->set_name(name);
  auto* tt = value->mutable_type()->mutable_tensor_type();
  tt->set_elem_type(onnx::TensorProto::FLOAT);
  for (auto d : dims) tt->mutable_shape()->add_dim()->set_dim_value(d);
}

}  // namespace

std::string write_classifier(const Classifier& c, const std::string& name) {
  onnx::ModelProto model;
  model.set_ir_version(7);
  model.set_producer_name("torvex-wake-train");
  model.add_opset_import()->set_version(13);
  auto* graph = model.mutable_graph();
  graph->set_name(name);
  shape(graph->add_input(), "input", {1, 16, 96});
  GraphWriter g(*graph);
  auto* flat = g.node("Flatten", {"input"}, "flat");
  // Keeps axis 0 and joins the rest: [1, 16, 96] becomes [1, 1536].
  GraphWriter::attribute(flat, "axis", 1);
  std::string x = g.dense("dense1", "flat", c.first);
  x = g.norm("norm1", x, c.first_norm);
  g.node("Relu", {x}, "relu1");
  x = g.dense("dense2", "relu1", c.second);
  x = g.norm("norm2", x, c.second_norm);
  g.node("Relu", {x}, "relu2");
  x = g.dense("dense3", "relu2", c.last);
  g.node("Sigmoid", {x}, "score");
  // The name must equal the Sigmoid node's output, or the graph's output would have no source.
  shape(graph->add_output(), "score", {1, 1});
  return model.SerializeAsString();
}

}  // namespace torvex::wake_train
