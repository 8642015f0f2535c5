/*
 * Compares the tool catalog with the branches behind dispatch_tool in both directions, so a tool
 * added on one side alone fails here. Near-miss spellings of the wired names then go through
 * is_wired and dispatch_tool, which must refuse them with the name unchanged in the text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "agent_loop/agent_loop.h"
#include "mcp/registry.h"

namespace torvex::agent_loop {
namespace {

// The two AcoustID tools of the catalog have no branch.
const std::set<std::string_view> kUnwired{"prep_set_acoustid_key", "prep_acoustid_key_status"};

TEST(Coverage, EveryCatalogToolButTheTwoAcoustIdOnesReachesABranch) {
  std::set<std::string_view> catalog;
  for (const auto& entry : mcp::McpToolCatalog) {
    catalog.insert(entry.name);
    EXPECT_EQ(is_wired(entry.name), kUnwired.count(entry.name) == 0) << entry.name;
  }
  std::set<std::string_view> wired;
  for (auto name : wired_tool_names()) {
    EXPECT_TRUE(wired.insert(name).second) << "twice: " << name;
    EXPECT_EQ(catalog.count(name), 1u) << "not in the catalog: " << name;
  }
  // A name dropped from wired_tool_names while is_wired still knows it passes both loops above;
  // this count catches it.
  EXPECT_EQ(wired.size(), 104u);
}

TEST(Coverage, NamesMatchExactlyAndCaseSensitively) {
  for (const auto& entry : mcp::McpToolCatalog) {
    if (kUnwired.count(entry.name) != 0) continue;
    std::string upper(entry.name);
    // Needs a lowercase ASCII first letter: 'd' becomes 'D'.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    std::string changed(entry.name);
    // Picks y when the name already ends in x, so the result differs from the name.
    changed.back() = changed.back() == 'x' ? 'y' : 'x';
    for (const std::string& name : {upper, changed, std::string(entry.name) + " ", " " + std::string(entry.name)}) {
      EXPECT_FALSE(is_wired(name)) << name;
      auto answer = dispatch_tool(name, nlohmann::json::object());
      ASSERT_FALSE(answer) << name;
      EXPECT_EQ(answer.error().text, "tool '" + name + "' is registered but not yet wired for the in-app copilot");
    }
  }
}

}  // namespace
}  // namespace torvex::agent_loop
