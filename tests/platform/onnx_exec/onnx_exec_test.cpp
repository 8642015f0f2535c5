// The executor against the operator tests of libonnx-testdata (each model's
// further inputs made initializers, so that input 0 alone is fed), against
// the outputs onnxruntime gave for the wake-word models (goldens made by
// tools/wakeword/goldens), and against broken models, which must load as
// errors.

#include "onnx_exec/onnx_exec.h"
#include "support/build_files.h"
#include "wakeword/wakeword.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace torvex::onnx_exec {
namespace {

namespace fs = std::filesystem;

const fs::path kNodeTests = "/usr/share/libonnx-testdata/data/node";
// The node tests come from a fixed system path, so the data package must be installed there; the
// models and goldens are found through paths the build passes in as macros.
const fs::path kModels = torvex::test::build_file(TORVEX_WAKEWORD_MODELS_DIR);
const fs::path kGoldens = torvex::test::build_file(TORVEX_ONNX_GOLDENS_DIR);

// Reads the whole file as bytes. A file that cannot be opened gives an empty string and no error,
// so a caller that needs the file has to notice the emptiness itself.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A view, not a copy: the string must outlive every use of the span. A temporary passed inside a
// call, as in the truncation loop below, lasts until the end of that full expression, so it covers
// the load itself.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A TensorProto keeps its floats either packed in raw_data or in the repeated float_data field;
// raw_data wins when it holds anything. The bytes are copied with memcpy because the string's
// buffer holds no float objects, and this takes the host's byte order to be the little-endian
// order of the format.
std::vector<float> floats_of(const onnx::TensorProto& t) {
  if (!t.raw_data().empty()) {
    std::vector<float> v(t.raw_data().size() / sizeof(float));
    std::memcpy(v.data(), t.raw_data().data(), v.size() * sizeof(float));
    return v;
  }
  return {t.float_data().begin(), t.float_data().end()};
}

// A golden is bare float32 values with no header. The division drops a partial value at the end:
// 10 bytes give 2 floats and 8 bytes are copied. A missing golden gives an empty vector, which
// expect_close then reports as a size mismatch.
std::vector<float> read_f32(const fs::path& path) {
  const std::string bytes = slurp(path);
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

// The same inputs tools/wakeword/goldens/make_goldens.mjs feeds: the
// listener's priming noise and a fixed ramp.
std::vector<float> noise(std::size_t count) { return wakeword::priming_noise(count); }

// Values stay within -1.0 and 0.999 and look scattered: i = 0 gives -1.0, i = 1 gives 1919 / 1000
// - 1 = 0.919, i = 2 gives 0.838. 7919 shares no factor with 2000, so the sequence repeats only
// after 2000 values. The arithmetic is done in double and narrowed last; changing it would make
// the stored goldens wrong.
std::vector<float> ramp(std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<double>((i * 7919) % 2000) / 1000.0 - 1.0);
  return out;
}

// The larger of the two tolerances counts, so the absolute one takes over near zero. With 1e-4 and
// 1e-3, a wanted 50 may be off by 0.005, while a wanted 2 may be off by 0.001 and not just 0.0002.
// The size assertion leaves only this function, not the test that called it.
void expect_close(const std::vector<float>& got, const std::vector<float>& want, double relative, double absolute) {
  ASSERT_EQ(got.size(), want.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double tolerance = std::max(absolute, relative * std::fabs(static_cast<double>(want[i])));
    // Written as "not within" rather than "beyond" because a comparison with NaN is false: this
    // way a NaN on either side counts as bad.
    if (!(std::fabs(static_cast<double>(got[i]) - static_cast<double>(want[i])) <= tolerance)) {
      // Only the first five differences are printed, but bad counts on, so the check after the
      // loop shows the full number.
      if (bad++ < 5) ADD_FAILURE() << "value " << i << ": got " << got[i] << ", want " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u);
}

// --- Operator tests ---

class NodeTest : public ::testing::TestWithParam<const char*> {};

// The parameter is a directory name holding the model and one data set. The test rewrites the
// model so that input 0 alone has to be fed, serialises it again because load takes bytes, and
// compares shape and values of output 0.
TEST_P(NodeTest, MatchesTheReferenceOutput) {
  const fs::path dir = kNodeTests / GetParam();
  ASSERT_TRUE(fs::exists(dir / "model.onnx")) << dir;
  onnx::ModelProto model;
  ASSERT_TRUE(model.ParseFromString(slurp(dir / "model.onnx")));
  const fs::path data = dir / "test_data_set_0";
  onnx::TensorProto input0;
  ASSERT_TRUE(input0.ParseFromString(slurp(data / "input_0.pb")));
  // Inputs after the first become initializers.
  auto* graph = model.mutable_graph();
  // The file input_i.pb belongs to the i-th graph input, so the loop starts at 1 and leaves input
  // 0 to be fed through run.
  for (int i = 1; i < graph->input_size(); ++i) {
    onnx::TensorProto t;
    ASSERT_TRUE(t.ParseFromString(slurp(data / ("input_" + std::to_string(i) + ".pb"))));
    // Nodes find their operands by name, so the tensor must carry the graph input's name whatever
    // name the data file gave it. The input stays listed in the graph too, which load has to
    // accept when an initializer backs it.
    t.set_name(graph->input(i).name());
    *graph->add_initializer() = t;
  }
  onnx::TensorProto expected;
  ASSERT_TRUE(expected.ParseFromString(slurp(data / "output_0.pb")));

  const std::string bytes = model.SerializeAsString();
  // The input shape comes from the data file, not from what the model declares.
  auto loaded = Model::load(bytes_of(bytes), {input0.dims().begin(), input0.dims().end()});
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(loaded->output_shape(), std::vector<std::int64_t>(expected.dims().begin(), expected.dims().end()));
  auto out = loaded->run(floats_of(input0));
  ASSERT_TRUE(out) << out.error().to_string();
  expect_close(*out, floats_of(expected), 1e-5, 1e-5);
}

// The name generator drops the five characters of "test_", so "test_pow" shows up as "pow". What
// is left must be letters, digits and underscores, as GoogleTest asks of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Operators, NodeTest,
    ::testing::Values(
        "test_unsqueeze_axis_1", "test_unsqueeze_negative_axes", "test_unsqueeze_unsorted_axes",
        "test_conv_with_strides_padding", "test_conv_with_strides_no_padding",
        "test_conv_with_strides_and_asymmetric_padding", "test_conv_with_autopad_same", "test_transpose_default",
        "test_transpose_all_permutations_4", "test_pow", "test_pow_bcast_scalar", "test_pow_bcast_array", "test_add",
        "test_add_bcast", "test_matmul_2d", "test_matmul_3d", "test_matmul_4d", "test_clip", "test_clip_splitbounds",
        "test_clip_default_min", "test_clip_default_max", "test_log", "test_mul", "test_mul_bcast", "test_div",
        "test_div_bcast", "test_sub", "test_sub_bcast", "test_reduce_max_default_axes_keepdims_random",
        "test_reduce_max_do_not_keepdims_random", "test_reduce_max_negative_axes_keepdims_random",
        "test_reduce_mean_default_axes_keepdims_random", "test_reduce_mean_do_not_keepdims_random",
        "test_reduce_mean_keepdims_random", "test_leakyrelu", "test_leakyrelu_default", "test_max_example",
        "test_max_one_input", "test_max_two_inputs", "test_maxpool_1d_default", "test_maxpool_2d_default",
        "test_maxpool_2d_pads", "test_maxpool_2d_strides", "test_maxpool_2d_ceil", "test_maxpool_2d_dilations",
        "test_maxpool_2d_same_upper", "test_maxpool_2d_same_lower", "test_reshape_negative_dim",
        "test_reshape_zero_dim", "test_reshape_reordered_all_dims", "test_flatten_axis0", "test_flatten_axis2",
        "test_flatten_negative_axis1", "test_gemm_all_attributes", "test_gemm_transposeA", "test_gemm_transposeB",
        "test_gemm_default_scalar_bias", "test_gemm_default_no_bias", "test_sqrt", "test_relu", "test_sigmoid"),
    [](const auto& param_info) { return std::string(param_info.param).substr(5); });

// Cast has no float-to-float case among the reference tests: a model of
// its own turns an integer constant into floats and adds it.
TEST(OnnxExec, CastTurnsIntegersIntoFloats) {
  onnx::ModelProto model;
  model.set_ir_version(7);
  model.add_opset_import()->set_version(13);
  auto* g = model.mutable_graph();
  auto* in = g->add_input();
  in->set_name("x");
  // Only the element type is declared; the shape of x is the {3} handed to load.
  in->mutable_type()->mutable_tensor_type()->set_elem_type(onnx::TensorProto::FLOAT);
  auto* k = g->add_initializer();
  k->set_name("k");
  k->set_data_type(onnx::TensorProto::INT64);
  k->add_dims(3);
  // The values go into the typed int64_data field, not raw_data, and their number must match the
  // dimension of 3 set above.
  for (std::int64_t v : {1, -2, 40}) k->add_int64_data(v);
  auto* cast = g->add_node();
  cast->set_op_type("Cast");
  cast->add_input("k");
  cast->add_output("kf");
  auto* to = cast->add_attribute();
  to->set_name("to");
  to->set_type(onnx::AttributeProto::INT);
  to->set_i(onnx::TensorProto::FLOAT);
  auto* add = g->add_node();
  add->set_op_type("Add");
  add->add_input("x");
  add->add_input("kf");
  add->add_output("y");
  g->add_output()->set_name("y");
  const std::string bytes = model.SerializeAsString();
  auto loaded = Model::load(bytes_of(bytes), {3});
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  auto out = loaded->run(std::vector<float>{0.5f, 0.5f, 0.5f});
  ASSERT_TRUE(out);
  // Compared exactly: 0.5 + 1, 0.5 - 2 and 0.5 + 40 are all exact in binary floats, so no
  // tolerance is needed.
  EXPECT_EQ(*out, (std::vector<float>{1.5f, -1.5f, 40.5f}));
}

// --- The wake-word models against onnxruntime ---

struct Golden {
  // Also the stem of the golden's file: "embedding" is compared with embedding.f32.
  const char* name;
  fs::path model;
  // Its product must equal the number of input values, for instance 1 * 76 * 32 * 1 = 2432 for the
  // embedding model.
  std::vector<std::int64_t> shape;
  std::vector<float> input;
  std::vector<std::int64_t> output_shape;
};

// The mel model appears at two input lengths, because shapes are settled at load: 1760 samples
// must give 8 rows and 64000 must give 397. The three classifiers share one shape, and their
// phrase names both the model file and the golden.
std::vector<Golden> goldens() {
  std::vector<Golden> out = {
      {"mel_1760", kModels / "melspectrogram.onnx", {1, 1760}, noise(1760), {1, 1, 8, 32}},
      {"mel_64000", kModels / "melspectrogram.onnx", {1, 64000}, noise(64000), {1, 1, 397, 32}},
      {"embedding", kModels / "embedding_model.onnx", {1, 76, 32, 1}, ramp(2432), {1, 1, 1, 96}},
  };
  for (const char* phrase : {"hey_torvex", "hey_dj", "torvex_mane"}) {
    out.push_back(
        {phrase,
         fs::path(torvex::test::build_file(TORVEX_WAKEWORD_CLASSIFIERS_DIR)) / (std::string(phrase) + ".onnx"),
         {1, 16, 96},
         ramp(1536),
         {1, 1}});
  }
  return out;
}

TEST(OnnxExec, WakeWordModelsMatchOnnxruntime) {
  for (const Golden& g : goldens()) {
    // Names the model in each failure below, including those raised inside expect_close, which
    // knows only value indexes.
    SCOPED_TRACE(g.name);
    const std::string bytes = slurp(g.model);
    // An unreadable file comes back from slurp as an empty string; stopping here names the path
    // instead of showing a parse error.
    ASSERT_FALSE(bytes.empty()) << g.model;
    auto model = Model::load(bytes_of(bytes), g.shape);
    ASSERT_TRUE(model) << model.error().to_string();
    EXPECT_EQ(model->output_shape(), g.output_shape);
    auto out = model->run(g.input);
    ASSERT_TRUE(out) << out.error().to_string();
    // The log-mel values near the floor come out of a subtraction of large
    // numbers: an absolute allowance of 1e-3 dB there.
    expect_close(*out, read_f32(kGoldens / (std::string(g.name) + ".f32")), 1e-4, 1e-3);
  }
}

// --- Broken models ---

onnx::ModelProto mel_model() {
  onnx::ModelProto m;
  // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. Each call
  // parses the file afresh, so one mutation cannot leak into the next test.
  EXPECT_TRUE(m.ParseFromString(slurp(kModels / "melspectrogram.onnx")));
  return m;
}

// One way to break the mel model and the error it must cause. apply is a plain function pointer,
// so its lambda can capture nothing, and name becomes part of the test's name, which limits it to
// letters, digits and underscores.
struct Mutation {
  const char* name;
  void (*apply)(onnx::ModelProto&);
  const char* message;  // a piece of the expected error
};

// The mutations pick nodes, attributes and initializers by position, so they hold only for the
// present layout of melspectrogram.onnx. If that model is replaced, check each index again.
const Mutation kMutations[] = {
    {"unknown_operator", [](onnx::ModelProto& m) { m.mutable_graph()->mutable_node(1)->set_op_type("Softmax"); },
     "unsupported operator 'Softmax'"},
    {"external_data",
     [](onnx::ModelProto& m) {
       m.mutable_graph()->mutable_initializer(0)->set_data_location(onnx::TensorProto::EXTERNAL);
     },
     "external data is not supported"},
    {"short_raw_data",
     [](onnx::ModelProto& m) { m.mutable_graph()->mutable_initializer(0)->mutable_raw_data()->resize(100); },
     "bytes of data"},
    {"negative_dimension", [](onnx::ModelProto& m) { m.mutable_graph()->mutable_initializer(0)->set_dims(0, -257); },
     "bad dimensions"},
    {"huge_dimension",
     [](onnx::ModelProto& m) { m.mutable_graph()->mutable_initializer(0)->set_dims(0, std::int64_t{1} << 40); },
     "bad dimensions"},
    {"undefined_input", [](onnx::ModelProto& m) { m.mutable_graph()->mutable_node(2)->set_input(0, "nowhere"); },
     "is not defined"},
    {"weights_not_the_kernel",
     [](onnx::ModelProto& m) {
       // 2 * 256 is 512 values per entry of dimension 0. The mutation relies on the element count
       // still fitting the data, so that load gets past the byte count check of short_raw_data and
       // meets the clash with the kernel.
       auto* dims = m.mutable_graph()->mutable_initializer(0)->mutable_dims();
       dims->Set(1, 2);
       dims->Set(2, 256);
     },
     "do not agree"},
    {"zero_stride",
     [](onnx::ModelProto& m) {
       for (auto& a : *m.mutable_graph()->mutable_node(2)->mutable_attribute()) {
         // Found by name, as the order of attributes is not fixed. Were there no strides on this
         // node, nothing would change and the test would fail because the model loads.
         if (a.name() == "strides") a.set_ints(0, 0);
       }
     },
     "must be positive"},
    {"transpose_not_a_permutation",
     [](onnx::ModelProto& m) {
       for (auto& n : *m.mutable_graph()->mutable_node()) {
         if (n.op_type() != "Transpose") continue;
         // Each Transpose is changed, and its first attribute is taken to be perm. Axis 7 exists
         // only in a tensor of eight or more dimensions.
         n.mutable_attribute(0)->set_ints(0, 7);
       }
     },
     "perm is not a permutation"},
    {"unsqueeze_axis_out_of_range",
     [](onnx::ModelProto& m) {
       auto* t = m.mutable_graph()->mutable_node(0)->mutable_attribute(0)->mutable_t();
       std::int64_t axis = 9;
       // The replacement is again one 8-byte integer, so it is the axis value that is wrong and
       // not the size of the data.
       t->set_raw_data(std::string(reinterpret_cast<const char*>(&axis), sizeof axis));
     },
     "out of range"},
    {"no_graph", [](onnx::ModelProto& m) { m.clear_graph(); }, "no graph"},
    {"second_input_without_initializer",
     [](onnx::ModelProto& m) {
       // Differs from the further inputs in NodeTest, which load because an initializer of the
       // same name stands behind them.
       auto* extra = m.mutable_graph()->add_input();
       extra->set_name("other");
     },
     "only one input is supported"},
    {"output_never_computed", [](onnx::ModelProto& m) { m.mutable_graph()->mutable_output(0)->set_name("nothing"); },
     "never computed"},
};

class BrokenModel : public ::testing::TestWithParam<Mutation> {};

// The shape {1, 1760} is one the unchanged model loads with in the golden test, so a refusal here
// comes from the mutation. Matching a piece of the message makes sure that load failed for the
// intended reason and not at some earlier check.
TEST_P(BrokenModel, IsALoadError) {
  onnx::ModelProto m = mel_model();
  GetParam().apply(m);
  const std::string bytes = m.SerializeAsString();
  auto loaded = Model::load(bytes_of(bytes), {1, 1760});
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().to_string().find(GetParam().message), std::string::npos) << loaded.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(Mutations, BrokenModel, ::testing::ValuesIn(kMutations),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Bytes that are no model, cut short or flipped here and there: errors, and
// (under the sanitizers) no bad access. A flip may leave a model that still
// loads; that one must then run.
TEST(OnnxExec, DamagedBytesNeverCrash) {
  for (const char* file : {"melspectrogram.onnx", "embedding_model.onnx"}) {
    const std::string good = slurp(kModels / file);
    const std::vector<std::int64_t> shape =
        std::string(file) == "melspectrogram.onnx" ? std::vector<std::int64_t>{1, 1760}
                                                   : std::vector<std::int64_t>{1, 76, 32, 1};
    // The flat number of values run expects, the product of the dimensions: 1 * 76 * 32 * 1 = 2432
    // for the embedding model.
    std::size_t input = 1;
    for (auto d : shape) input *= static_cast<std::size_t>(d);
    // From nothing at all to a file that lacks only its last byte; every one of these must be
    // refused.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{17}, good.size() / 3, good.size() - 1}) {
      auto r = Model::load(bytes_of(good.substr(0, cut)), shape);
      EXPECT_FALSE(r) << file << " cut at " << cut;
    }
    // A fixed seed for the xorshift steps below, so a failure comes back on the next run. The
    // state must never be zero, since xorshift would then stay at zero. It carries over from round
    // to round and starts anew for each file.
    std::uint64_t x = 88172645463325252ull;
    // The graph's structure sits after the weights in neither model: flip
    // bytes over the whole file, more of them near the ends.
    for (int round = 0; round < 60; ++round) {
      std::string bad = good;
      for (int flips = 0; flips < 4; ++flips) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Of the 60 rounds, the 30 even ones reach over the whole file and the odd ones over 4096
        // bytes: 15 at the front and, mirrored by the next step, 15 at the end. The minimum keeps
        // the position inside a shorter file.
        const std::size_t span = round % 2 == 0 ? bad.size() : std::min<std::size_t>(bad.size(), 4096);
        std::size_t at = static_cast<std::size_t>(x % span);
        if (round % 4 == 1) at = bad.size() - 1 - at;
        // The mask lies between 1 and 255, never 0, so each step really changes its byte.
        bad[at] = static_cast<char>(bad[at] ^ static_cast<char>(1 + (x >> 32) % 255));
      }
      auto r = Model::load(bytes_of(bad), shape);
      if (r) {
        // Only success is asked for, not values: a flip inside the weights leaves a model that is
        // well formed but computes something else.
        auto out = r->run(std::vector<float>(input, 0.25f));
        EXPECT_TRUE(out) << out.error().to_string();
      }
    }
  }
}

TEST(OnnxExec, RefusesInputShapesThatDoNotFit) {
  const std::string bytes = slurp(kModels / "embedding_model.onnx");
  // In turn: a missing dimension, a size other than the model's 76, a zero dimension, and no
  // dimensions at all. All must fail at load, before any input is seen.
  for (const std::vector<std::int64_t>& shape : {std::vector<std::int64_t>{1, 76, 32}, {1, 75, 32, 1}, {1, 0, 32, 1}, {}}) {
    EXPECT_FALSE(Model::load(bytes_of(bytes), shape));
  }
  auto model = Model::load(bytes_of(bytes), {1, 76, 32, 1});
  ASSERT_TRUE(model);
  // run takes a flat vector without a shape, so the count is what it can check: 10 values against
  // 1 * 76 * 32 * 1 = 2432.
  auto out = model->run(std::vector<float>(10, 0.0f));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "input holds 10 values, the model takes 2432 ([1, 76, 32, 1])");
}

}  // namespace
}  // namespace torvex::onnx_exec
