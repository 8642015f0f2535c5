// The published input schemas, against the goldens in tests/mcp/golden (the
// schema as `torvex-tool-args schemas` writes it). A schema that differs
// from its golden is written beside it as NAME.json.actual.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/records.h"
#include "mcp/schema.h"
#include "mcp_params/mcp_params.h"
#include "process_runner/process_runner.h"
#include "support/build_files.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the argument tool as a child process and holds its output against the goldens, against
// structural rules for the schemas and against schemas built in this process. The tests reach the
// program through `tool`, passing the arguments and reading back the exit code and the two output
// streams. The two tests that cover the whole set of schemas let it write them into a temporary
// directory and then read the files from there, so they check what the program publishes. The last
// test drives its other commands and pins their exact text and exit codes.
process_runner::ProcessExit tool(std::vector<std::string> args) {
  return test::run_program(test::build_file(TORVEX_TOOL_ARGS), std::move(args));
}

// Names come back in a sorted set, so the order in which the directory lists its entries has no
// effect on a comparison. A NAME.json.actual left by an earlier failing run has the extension
// .actual and is not counted, although it lies in the golden directory.
std::set<std::string> json_files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".json") names.insert(e.path().filename().string());
  }
  return names;
}

TEST(ToolSchemas, EveryRecordPublishesItsGoldenSchema) {
  test::TempDir dir;
  const auto r = tool({"schemas", dir.path().string()});
  ASSERT_TRUE(r.success()) << r.standard_error;
  const fs::path golden = torvex::test::build_file(TORVEX_SCHEMA_GOLDEN);
  const auto written = json_files(dir.path());
  // The number is pinned apart from the comparison of names, which would still pass if a record
  // vanished from the program and from the goldens together. Adding or removing a record means
  // changing it here.
  EXPECT_EQ(written.size(), 71u);
  EXPECT_EQ(written, json_files(golden));
  for (const std::string& name : written) {
    const std::string actual = test::read_file(dir / name);
    const fs::path expected_path = golden / name;
    // A record without a golden reads as empty text, so it is reported as a difference and gets
    // its .actual file, which can serve as the first golden. A golden without a record is caught
    // by the comparison of names above, since this loop goes over the written files.
    const std::string expected = fs::exists(expected_path) ? test::read_file(expected_path) : std::string();
    if (actual != expected) {
      test::write_file(golden / (name + ".actual"), actual);
      ADD_FAILURE() << name << " differs from its golden; see " << (golden / (name + ".actual")).string();
    }
  }
}

TEST(ToolSchemas, RootsHoldTheGeneratorsMembersAndEveryReferenceResolves) {
  test::TempDir dir;
  ASSERT_TRUE(tool({"schemas", dir.path().string()}).success());
  const std::set<std::string> allowed = {"$defs", "$schema", "additionalProperties", "properties", "required",
                                         "title", "type"};
  for (const std::string& name : json_files(dir.path())) {
    const json schema = json::parse(test::read_file(dir / name));
    for (const auto& [key, value] : schema.items()) EXPECT_TRUE(allowed.count(key)) << name << ": " << key;
    // Five characters is the length of ".json": DeckParams.json must carry the title DeckParams.
    EXPECT_EQ(schema["title"], name.substr(0, name.size() - 5));
    EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(schema["additionalProperties"], false);
    // A record with no required member leaves the key out; an empty list is refused here.
    if (schema.contains("required")) {
      EXPECT_FALSE(schema["required"].empty()) << name;
    }
    for (const auto& key : schema.value("required", json::array())) {
      EXPECT_TRUE(schema["properties"].contains(key)) << name << ": " << key;
    }
    // Every definition is referred to, and every reference names one.
    std::set<std::string> referred;
    // The walk keeps its own stack and starts at the properties, never entering $defs. A
    // definition named just by another definition would therefore count as unreferred and fail the
    // comparison below. The pointers lead into `schema`, which must stay alive and unchanged until
    // the stack is empty.
    std::vector<const json*> pending{&schema["properties"]};
    while (!pending.empty()) {
      const json* at = pending.back();
      pending.pop_back();
      if (at->is_object() && at->contains("$ref")) referred.insert(at->at("$ref").get<std::string>());
      if (at->is_structured()) {
        for (const auto& item : *at) pending.push_back(&item);
      }
    }
    std::set<std::string> defined;
    // This needs a name of its own: items() keeps a reference to the object it walks, and a
    // temporary would be gone before the loop body ran.
    const json definitions = schema.value("$defs", json::object());
    for (const auto& [key, value] : definitions.items()) defined.insert("#/$defs/" + key);
    EXPECT_EQ(referred, defined) << name;
  }
}

TEST(ToolSchemas, BuildersGiveEqualObjectsOnEveryCall) {
  EXPECT_EQ(mcp::schema_object<mcp::DeckParams>(), mcp::schema_object<mcp::DeckParams>());
  EXPECT_EQ(mcp::schema_object<mcp_params::FxSetParams>(), mcp::schema_object<mcp_params::FxSetParams>());
  // The same record through the program: the schema printed with an indent of two and a closing
  // newline must match the one built here, byte for byte.
  const auto r = tool({"schema", "ClipSlotOnlyParams"});
  ASSERT_TRUE(r.success());
  EXPECT_EQ(r.standard_output, mcp::schema_object<mcp::ClipSlotOnlyParams>().dump(2) + "\n");
}

TEST(ToolArgsTool, ReadsCoercesAndRefusesAsTheSurfacesDo) {
  struct ToolCase {
    std::vector<std::string> args;
    int exit_code;
    const char* output;  // standard output, or standard error on a refusal
  };
  // `read` takes the value as it stands and writes the integer 3 as 3.0, because the field is a
  // floating-point number. `coerce` also turns the text " 3 " into 3.0 but leaves the text " b "
  // with its blanks, as that field is text already.
  const std::vector<ToolCase> cases = {
      {{"read", "DeckSeekParams", R"({"positionSeconds": 3, "deck": "b"})"},
       0,
       "{\"deck\":\"b\",\"positionSeconds\":3.0}\n"},
      {{"read", "DeckSeekParams", R"({"deck": "b"})"}, 1, "missing field `positionSeconds`\n"},
      {{"read", "DeckSeekParams",
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["},
       1,
       "recursion limit exceeded at line 1 column 129\n"},
      {{"coerce", "DeckSeekParams", R"({"positionSeconds": " 3 ", "deck": " b "})"},
       0,
       "{\"deck\":\" b \",\"positionSeconds\":3.0}\n"},
      {{"read", "NoSuchParams", "{}"}, 1, "unknown record NoSuchParams\n"},
      {{"structured", "[1]"}, 0, "{\"content\":[{\"text\":\"[1]\",\"type\":\"text\"}],\"isError\":false}\n"},
      {{"error-result", R"({"code": -32602, "message": "m", "data": {"code": "validation_error"}})"},
       0,
       "{\"content\":[{\"text\":\"[validation_error] m\",\"type\":\"text\"}],\"isError\":true,"
       "\"structuredContent\":{\"error\":{\"code\":\"validation_error\",\"message\":\"m\"},\"ok\":false}}\n"},
      {{"ffi-error", "deck_play", "audio_error", "device lost"},
       0,
       "{\"code\":-32603,\"data\":{\"code\":\"audio_command_error\",\"details\":{\"tool\":\"deck_play\"}},"
       "\"message\":\"device lost\"}\n"},
      {{"ffi-error", "deck_play", "no_such_kind", "m"}, 1, "unknown error kind no_such_kind\n"},
      {{"read", "DeckParams"}, 2, nullptr},
  };
  for (const ToolCase& c : cases) {
    const auto r = tool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.front() << " " << c.args.back();
    // A null output marks a case judged by its exit code alone: `read` without its JSON argument
    // ends with 2, while refused input ends with 1.
    if (c.output == nullptr) continue;
    EXPECT_EQ(c.exit_code == 0 ? r.standard_output : r.standard_error, c.output) << c.args.back();
    // A refusal speaks on standard error and leaves standard output empty, so a caller reading
    // that stream finds no partial answer.
    if (c.exit_code != 0) {
      EXPECT_TRUE(r.standard_output.empty());
    }
  }
}

}  // namespace
}  // namespace torvex
