// The scripted assistant cores: sequences answered in order with the last
// repeating, failures before answers, and the call lines.

#include <gtest/gtest.h>

#include "assistants/testing/scripted_assistant_cores.h"

namespace torvex::models {
namespace {

// Checks the scripted copilot and autopilot cores, which answer from JSON given to script and add
// one line to calls for each call. Text in a sequence comes back as it is, an object comes back as
// compact JSON, and send turns the text "9" into a number. A call listed under failures throws but
// is still recorded, and an API key is recorded by its length alone.
TEST(ScriptedAssistantCores, ASequenceAnswersInOrderAndRepeatsItsLast) {
  ScriptedCopilotCore core;
  core.script(R"({"answers": {"poll": {"sequence": ["a", {"state": "done"}]}, "send": "9"},
                  "failures": {"cancel": "unknown copilot turn id 9"}})");
  EXPECT_EQ(core.poll(9), "a");
  EXPECT_EQ(core.poll(9), R"({"state":"done"})");
  EXPECT_EQ(core.poll(9), R"({"state":"done"})");
  EXPECT_EQ(core.send("hi there"), 9u);
  EXPECT_THROW(core.cancel(9), bindings::FfiError);
  core.setApiKey("secret");
  EXPECT_EQ(core.calls(), (std::vector<std::string>{"poll 9", "poll 9", "poll 9", "send hi there", "cancel 9",
                                                    "setApiKey 6 characters"}));
}

TEST(ScriptedAssistantCores, TheAutopilotsConfigureLineNamesAnAbsentFlag) {
  ScriptedAutopilotCore core;
  // An absent flag is written as none and true as 1. Empty text keeps its separating space, which
  // gives the trailing space in the first line and the double space in the second.
  core.configure("peak", std::nullopt, "");
  core.configure("", true, "hourly");
  EXPECT_EQ(core.calls(), (std::vector<std::string>{"configure peak none ", "configure  1 hourly"}));
  EXPECT_NE(core.status().find("\"state\":\"off\""), std::string::npos);
}

}  // namespace
}  // namespace torvex::models
