/*
 * Turns the JSON arguments of an announce call into options and compares them with expected
 * values. The helper parses the text, deserializes the record and converts it, so each table row
 * covers that whole path. A last test checks that the conversion leaves the record unchanged.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp_params/mcp_params.h"

namespace torvex::mcp_params {
namespace {

using nlohmann::json;

// A record that cannot be read is reported without stopping the test, and default options let the
// remaining rows run.
AnnounceOpts opts(const char* args) {
  const auto p = deserialize<AnnounceParams>(json::parse(args));
  EXPECT_TRUE(p) << args;
  return p ? p->into_announce_opts() : AnnounceOpts{};
}

TEST(AnnounceOptions, FromTheAnnounceRecord) {
  struct OptsCase {
    const char* args;
    AnnounceOpts expected;
  };
  // A voice is trimmed of Unicode white space, and a blank one counts as absent. Gain is held
  // between 0 and 1, so 1.5 gives 1.0.
  const std::vector<OptsCase> cases = {
      {R"({"text":"x"})", {std::nullopt, 1.0f, true}},
      {R"({"text":"x","voice":"  am_michael  "})", {"am_michael", 1.0f, true}},
      {"{\"text\":\"x\",\"voice\":\"\\u00a0am_michael\\u2003\"}", {"am_michael", 1.0f, true}},
      {R"({"text":"x","voice":"   "})", {std::nullopt, 1.0f, true}},
      {R"({"text":"x","voice":null})", {std::nullopt, 1.0f, true}},
      {R"({"text":"x","duck":false})", {std::nullopt, 1.0f, false}},
      {R"({"text":"x","duck":null})", {std::nullopt, 1.0f, true}},
      {R"({"text":"x","gain":1.5})", {std::nullopt, 1.0f, true}},
      {R"({"text":"x","gain":-0.25})", {std::nullopt, 0.0f, true}},
      {R"({"text":"x","gain":0.3})", {std::nullopt, 0.3f, true}},
  };
  for (const OptsCase& c : cases) EXPECT_EQ(opts(c.args), c.expected) << c.args;
}

TEST(AnnounceOptions, LeaveTheRecordAsItWas) {
  const auto p = deserialize<AnnounceParams>(json::parse(R"({"text":" hi ","voice":" v ","gain":2})"));
  ASSERT_TRUE(p);
  const AnnounceParams before = *p;
  EXPECT_EQ(p->into_announce_opts(), p->into_announce_opts());
  EXPECT_EQ(*p, before);
}

}  // namespace
}  // namespace torvex::mcp_params
