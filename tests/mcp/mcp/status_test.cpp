// The local server's status record and the client registration line.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mcp/status.h"

namespace torvex {
namespace {

// Pins the status JSON and the registration line as exact text. The status is compared as a dumped
// string because the order of its members is part of what is checked, and a comparison of parsed
// objects could miss a change in it.
TEST(ServerStatus, WritesItsSevenMembersInDeclarationOrder) {
  struct Written {
    mcp::McpStatus status;
    std::string text;
  };
  const std::string hidden = mcp::connection_snippet(8471, std::nullopt);
  // The rows cover three server states: the default one is written as disabled, and a failed bind
  // adds its reason. The snippet is a plain field copied into the output, so "x" and an empty text
  // pass through unchanged.
  const Written cases[] = {
      {{false, false, {}, 8471, true, false, hidden},
       R"({"enabled":false,"running":false,"server_state":{"state":"disabled"},"port":8471,)"
       R"("token_available":true,"token_revealed":false,"claude_code_snippet":"claude mcp add torvex-dj )"
       R"(--transport http --url http://127.0.0.1:8471/mcp --header \"Authorization: Bearer )"
       "\u2022\u2022\u2022\u2022" R"(\""})"},
      {{true, true, {mcp::McpServerState::Running{}}, 65535, false, false, "x"},
       R"({"enabled":true,"running":true,"server_state":{"state":"running"},"port":65535,)"
       R"("token_available":false,"token_revealed":false,"claude_code_snippet":"x"})"},
      {{true, false, {mcp::McpServerState::BindFailed{"address in use"}}, 1, true, true, ""},
       R"({"enabled":true,"running":false,"server_state":{"state":"bind_failed","reason":"address in use"},)"
       R"("port":1,"token_available":true,"token_revealed":true,"claude_code_snippet":""})"},
  };
  for (const Written& c : cases) EXPECT_EQ(mcp::to_json(c.status).dump(), c.text);
}

TEST(ServerStatus, TheRegistrationLineShowsTheTokenOnlyWhenGiven) {
  const std::string head = "claude mcp add torvex-dj --transport http --url http://127.0.0.1:";
  EXPECT_EQ(mcp::connection_snippet(8471, "s3cr3t"), head + "8471/mcp --header \"Authorization: Bearer s3cr3t\"");
  EXPECT_EQ(mcp::connection_snippet(12345, std::nullopt),
            head + "12345/mcp --header \"Authorization: Bearer \u2022\u2022\u2022\u2022\"");
  // An empty token is still a given token: nothing follows "Bearer ". The four bullets appear when
  // there is no token at all.
  EXPECT_EQ(mcp::connection_snippet(80, ""), head + "80/mcp --header \"Authorization: Bearer \"");
  // Port 0 is written like any other; the five characters after the head are "0/mcp".
  EXPECT_EQ(mcp::connection_snippet(0, std::nullopt).substr(head.size(), 5), "0/mcp");
}

}  // namespace
}  // namespace torvex
