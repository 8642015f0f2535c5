// The running server from outside: curl at the bearer check and the HTTP
// layer, a bare MCP client through the tool pipeline and the resources, on
// a headless core with a real library.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "ffi_mcp/ffi_mcp.h"
#include "mcp_test_support.h"
#include "models/models.h"
#include "support/mcp_client.h"
#include "support/run_program.h"

namespace torvex::ffi_mcp {
namespace {

using nlohmann::json;

// Checks the running MCP server over real HTTP, from the bearer check at its door to the tools and
// resources behind it. The fixture stores a known token, starts the server on a free port and
// keeps that port for two kinds of caller. Raw curl calls look at status codes and headers, while
// the MCP client opens a session with initialize and then sends its requests. Many door checks ask
// for a route that does not exist: 404 means the token was accepted, 401 that it was not.
const std::string kToken = "0123456789abcdef0123456789abcdef";

class Served : public test::McpCore {
 protected:
  // The base must go first: it deletes the stored token and initializes the core, and serve() then
  // stores the new token and switches the server on.
  void SetUp() override {
    test::McpCore::SetUp();
    port = serve(kToken);
  }

  // A status of 0 stands for no HTTP answer.
  struct Answer {
    int status = 0;
    std::string body;
  };
  // curl with these arguments before the URL of `path`.
  Answer curl(std::vector<std::string> arguments, const std::string& path) const {
    // The -w format puts a line break and the status after the body, so the last line break is the
    // cut even when the body has its own. "ok\n200" gives the body "ok" and the status 200.
    std::vector<std::string> all = {"-s", "-w", "\n%{http_code}"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    auto run = test::run_program(TORVEX_CURL, all);
    const auto& out = run.standard_output;
    const auto cut = out.rfind('\n');
    if (cut == std::string::npos) return {};
    return Answer{std::stoi(out.substr(cut + 1)), out.substr(0, cut)};
  }
  // Each call makes a new client, which must initialize before its other requests; two of them
  // give two sessions.
  test::McpClient client() const { return test::McpClient(port, kToken); }

  std::uint16_t port = 0;
};

TEST_F(Served, HealthAloneGoesWithoutTheTokenAndTheRestAnswersByRoute) {
  auto health = curl({}, "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  // Only the exact path is open: with a slash at its end it needs the token like the rest.
  auto slash = curl({}, "/health/");
  EXPECT_EQ(slash.status, 401);
  EXPECT_EQ(slash.body, "bearer token required");
  // Even with empty data this option makes curl send a POST, and the route refuses that method.
  EXPECT_EQ(curl({"--data-binary", ""}, "/health").status, 405);
  // The same unknown path gives 404 with the token and 401 without it, so the token is checked
  // before the route and a caller without one cannot learn which paths exist.
  EXPECT_EQ(curl({"-H", "Authorization: Bearer " + kToken}, "/elsewhere").status, 404);
  EXPECT_EQ(curl({}, "/elsewhere").status, 401);
  EXPECT_EQ(curl({}, "/mcp").status, 401);
}

TEST_F(Served, OnlyTheFirstAuthorizationHeaderExactlyBearerAndTheTokenPasses) {
  const std::string good = "Authorization: Bearer " + kToken;
  struct Case {
    std::vector<std::string> headers;
    int status;
  };
  const Case cases[] = {
      {{good}, 404},
      {{"Authorization: bearer " + kToken}, 401},
      {{"Authorization: BEARER " + kToken}, 401},
      {{"Authorization: Bearer  " + kToken}, 401},
      {{"Authorization: Bearer " + kToken + "x"}, 401},
      {{"Authorization: Bearer " + kToken.substr(1)}, 401},
      {{"Authorization: Basic " + kToken}, 401},
      {{"Authorization: Bearer"}, 401},
      // HTTP takes a header's value without the blanks around it: a
      // trailing space is not part of what the server reads.
      {{good + " "}, 404},
      // An empty header is no header.
      {{"Authorization;"}, 401},
      {{good, "Authorization: Bearer wrong"}, 404},
      {{"Authorization: Bearer wrong", good}, 401},
      {{"Authorization: Bearer " + kToken + "\t"}, 404},
  };
  // The headers go to curl in the order of the table, which matters for the two cases with both a
  // good and a wrong header.
  for (const auto& kase : cases) {
    std::vector<std::string> arguments;
    for (const auto& h : kase.headers) {
      arguments.push_back("-H");
      arguments.push_back(h);
    }
    auto answer = curl(arguments, "/elsewhere");
    EXPECT_EQ(answer.status, kase.status) << testing::PrintToString(kase.headers);
    if (kase.status == 401) {
      EXPECT_EQ(answer.body, "bearer token required");
    }
  }
  // The header's name may be in lower case, though the word Bearer may not.
  EXPECT_TRUE(bearer_ok({{"authorization", "Bearer " + kToken}}, kToken));
  // The token sent equals the expected one, and the bytes outside ASCII alone get it refused.
  EXPECT_FALSE(bearer_ok({{"Authorization", "Bearer " + kToken + "\xc3\xa9"}}, kToken + "\xc3\xa9"));
  // An empty expected token matches nothing, not even an empty one.
  EXPECT_FALSE(bearer_ok({{"Authorization", "Bearer "}}, ""));
}

TEST_F(Served, TheDoorRefusesBigBodiesForeignHostsAndOldTokens) {
  const auto big = dir / "big.json";
  // 5 << 20 is 5,242,880 bytes, all blanks; the answer is about the size, before the content could
  // matter.
  std::ofstream(big) << std::string(5 << 20, ' ');
  const std::string auth = "Authorization: Bearer " + kToken;
  EXPECT_EQ(curl({"-H", auth, "-H", "Content-Type: application/json", "--data-binary", "@" + big.string()}, "/mcp").status,
            413);
  // Without the token the body is never read: 401.
  EXPECT_EQ(curl({"--data-binary", "@" + big.string()}, "/mcp").status, 401);
  // An ordinary initialize request. The last of the three calls sends it without a foreign Host or
  // Origin and gets 200, which shows that those headers caused the two 403 answers.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  EXPECT_EQ(curl({"-H", auth, "-H", "Host: evil.example.com", "--data-binary", ping}, "/mcp").status, 403);
  EXPECT_EQ(curl({"-H", auth, "-H", "Origin: http://evil.example.com", "--data-binary", ping}, "/mcp").status, 403);
  EXPECT_EQ(curl({"-H", auth, "--data-binary", ping}, "/mcp").status, 200);
  // The new token holds at once, without a restart: the old one now gets 401 from the same server
  // and the one read back from the keychain passes.
  ASSERT_TRUE(ffi_mcp_rotate_token());
  EXPECT_EQ(curl({"-H", auth}, "/elsewhere").status, 401);
  EXPECT_EQ(curl({"-H", "Authorization: Bearer " + stored_token()}, "/elsewhere").status, 404);
}

TEST_F(Served, ToolsAreListedWholeAndCallsGoThroughThePipeline) {
  auto c = client();
  auto init = c.initialize();
  ASSERT_EQ(init.status, 200) << init.body;
  EXPECT_EQ(init.json()["result"]["capabilities"],
            (json{{"resources", {{"listChanged", true}}}, {"tools", {{"listChanged", true}}}}));
  // The cursor is ignored: the whole list comes in one answer, with no cursor for a next page.
  auto tools = c.request("tools/list", {{"cursor", "abc"}})["result"];
  ASSERT_EQ(tools["tools"].size(), 106u);
  EXPECT_FALSE(tools.contains("nextCursor"));
  EXPECT_EQ(tools["tools"].front()["name"], "library_search");
  EXPECT_EQ(tools["tools"].back()["name"], "autopilot_skip");

  // An unknown tool is a protocol error with its own code, not a tool result marked as failed.
  auto unknown = c.call("no_such_tool");
  EXPECT_EQ(unknown["error"], (json{{"code", -32602},
                                    {"message", "Unknown tool: no_such_tool"},
                                    {"data", {{"code", "validation_error"}, {"tool", "no_such_tool"}}}}));
  // A manage tool without confirm=true: refused by its reader or by the
  // confirm rule, with the validation code either way, and not run.
  auto missing = c.call("playlist_delete", {{"id", 3}});
  EXPECT_EQ(missing["error"]["code"], -32602);
  EXPECT_EQ(missing["error"]["message"], "invalid arguments for playlist_delete: missing field `confirm`");
  EXPECT_EQ(missing["error"]["data"], (json{{"code", "validation_error"}, {"tool", "playlist_delete"}}));
  auto unconfirmed = c.call("playlist_delete", {{"id", 3}, {"confirm", false}});
  EXPECT_EQ(unconfirmed["error"]["message"], "playlist_delete requires confirm=true");
  EXPECT_EQ(unconfirmed["error"]["data"], (json{{"code", "validation_error"}, {"tool", "playlist_delete"}}));

  // A known tool that cannot run answers the other way round: a result with isError set and the
  // reason as text, without structured content.
  auto unwired = c.call("prep_acoustid_key_status")["result"];
  EXPECT_EQ(unwired["isError"], true);
  EXPECT_FALSE(unwired.contains("structuredContent"));
  EXPECT_EQ(unwired["content"],
            (json::array({{{"type", "text"},
                           {"text", "[tool_error] tool 'prep_acoustid_key_status' is registered but not yet wired "
                                    "for the in-app copilot"}}})));

  auto camelot = c.call("camelot_for_key", {{"key", "A Minor"}})["result"];
  EXPECT_EQ(camelot["isError"], false);
  ASSERT_TRUE(camelot.contains("structuredContent")) << camelot.dump();
  // The text is the same JSON as the structured content, so a client that reads only text loses
  // nothing.
  EXPECT_EQ(camelot["content"][0]["text"], camelot["structuredContent"].dump());
  EXPECT_NE(camelot["content"][0]["text"].get<std::string>().find("8A"), std::string::npos);
}

TEST_F(Served, WritesOfTwoSessionsShareOneWriteLimit) {
  auto a = client();
  auto b = client();
  ASSERT_EQ(a.initialize().status, 200);
  ASSERT_EQ(b.initialize().status, 200);
  // Two writes from two sessions, sent together: when they land within
  // 10 ms of each other the second is refused. A loaded machine may space
  // them further; one refused pair is enough, and every refusal must be
  // the limiter's.
  int limited = 0;
  // Stops at the first refused pair; only 50 pairs without a refusal fail the test.
  for (int attempt = 0; attempt < 50 && limited == 0; ++attempt) {
    json first, second;
    // Each thread uses its own client and writes its own answer, and nothing is read before the
    // join. The join also has to come before the assertions, because leaving the function with a
    // joinable thread would end the program.
    std::thread t([&] { first = a.call("deck_play", {{"deck", "a"}}); });
    second = b.call("deck_play", {{"deck", "b"}});
    t.join();
    for (const auto* answer : {&first, &second}) {
      const auto& result = (*answer)["result"];
      ASSERT_TRUE(result.is_object()) << answer->dump();
      const auto text = result["content"][0]["text"].get<std::string>();
      // Other outcomes of deck_play are not judged here; only a refusal by the limiter is counted
      // and checked.
      if (text.rfind("[rate_limited] ", 0) == 0) {
        ++limited;
        EXPECT_EQ(result["isError"], true);
        EXPECT_EQ(text, "[rate_limited] write operations are rate limited to one every 10ms");
      }
    }
  }
  EXPECT_GE(limited, 1);
}

// The library of a test: `count` tracks, a few with titles the search
// resource's queries name.
void add_tracks(int count) {
  auto db = ffi::database();
  // A failed assertion leaves only this helper; the calling test goes on.
  ASSERT_TRUE(db);
  for (int i = 0; i < count; ++i) {
    models::Track track;
    track.path = "/music/track-" + std::to_string(i) + ".mp3";
    // Track 0 is "dj mix", track 1 is "a+b", and from then on the number is in the title, as in
    // "Song 2".
    track.title = i == 0 ? "dj mix" : i == 1 ? "a+b" : "Song " + std::to_string(i);
    track.artist = "Artist";
    ASSERT_TRUE(db->insert_track(track));
  }
}

TEST_F(Served, ResourcesAreReadByTheirExactUri) {
  // More than two pages of 500, so the page limit shows while the total still counts every track.
  add_tracks(1200);
  auto c = client();
  ASSERT_EQ(c.initialize().status, 200);
  auto read = [&](const std::string& uri) { return c.request("resources/read", {{"uri", uri}}); };
  EXPECT_EQ(c.request("resources/list")["result"]["resources"].size(), 9u);
  EXPECT_EQ(c.request("resources/templates/list")["result"]["resourceTemplates"].size(), 1u);

  // Near misses: another case, a slash at the end or an added query is not matched to the closest
  // resource, and the error repeats the URI as it was sent.
  for (const char* uri : {"deck://e", "deck://A", "deck://a/", "library://tracks?offset=3", "Library://tracks", ""}) {
    auto refused = read(uri)["error"];
    EXPECT_EQ(refused["code"], -32002) << uri;
    EXPECT_EQ(refused["message"], "Unknown resource: " + std::string(uri));
    EXPECT_EQ(refused["data"], (json{{"code", "resource_not_found"}, {"resource", uri}}));
  }
  // %FF decodes to a byte that is not valid UTF-8. The resource is known, so this is an invalid
  // query, not an unknown resource.
  auto bad_query = read("library://search?q=%FF")["error"];
  EXPECT_EQ(bad_query, (json{{"code", -32602}, {"message", "invalid resource query"},
                             {"data", {{"code", "validation_error"}}}}));

  auto item = read("library://tracks")["result"]["contents"];
  ASSERT_EQ(item.size(), 1u);
  EXPECT_EQ(item[0]["uri"], "library://tracks");
  EXPECT_EQ(item[0]["mimeType"], "application/json");
  // The resource is JSON held as a string inside the JSON answer, so it has to be parsed a second
  // time.
  auto page = json::parse(item[0]["text"].get<std::string>());
  EXPECT_EQ(page["total"], 1200);
  EXPECT_EQ(page["limit"], 500);
  EXPECT_EQ(page["offset"], 0);
  ASSERT_EQ(page["tracks"].size(), 500u);
  // Indented by two blanks.
  EXPECT_NE(item[0]["text"].get<std::string>().find("\n  \""), std::string::npos);

  // The query goes into the URI as it stands, so callers write their own escapes.
  auto search = [&](const std::string& q) {
    auto got = read("library://search?q=" + q)["result"]["contents"][0]["text"];
    return json::parse(got.get<std::string>());
  };
  // An empty query finds nothing, rather than the whole library.
  EXPECT_EQ(search("")["count"], 0);
  EXPECT_EQ(search("dj%20mix")["tracks"][0]["title"], "dj mix");
  // A plus stays a plus and is not read as a blank, unlike in form data.
  EXPECT_EQ(search("a+b")["tracks"][0]["title"], "a+b");
  // A percent sign without digits after it is tolerated, while the well-formed %FF above is
  // refused.
  EXPECT_TRUE(search("100%").is_object());

  auto mixer = json::parse(read("mixer://state")["result"]["contents"][0]["text"].get<std::string>());
  ASSERT_TRUE(mixer.is_object());
  EXPECT_EQ(mixer.size(), 2u);
  EXPECT_TRUE(mixer.contains("params") && mixer.contains("effects"));
  auto stats = json::parse(read("prep://stats")["result"]["contents"][0]["text"].get<std::string>());
  EXPECT_EQ(stats["total"], 1200);
  EXPECT_TRUE(json::parse(read("session://now")["result"]["contents"][0]["text"].get<std::string>()).is_object());
  EXPECT_TRUE(json::parse(read("clips://grid")["result"]["contents"][0]["text"].get<std::string>()).contains("slots"));
}

TEST_F(Served, EndingASessionForgetsIt) {
  auto c = client();
  ASSERT_EQ(c.initialize().status, 200);
  EXPECT_EQ(c.send("DELETE", "/mcp").status, 200);
  // The answer is 404 and not 401: the token is still good, but the session is gone.
  EXPECT_EQ(c.post({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}}).status, 404);
}

}  // namespace
}  // namespace torvex::ffi_mcp
