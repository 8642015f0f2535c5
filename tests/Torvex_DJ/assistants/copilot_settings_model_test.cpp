// The copilot settings tab's state over a scripted core with a manual
// worker: loading, the presets and their stash, the catalog's order, labels,
// default model and stale answers, saving, the key, and the status lines.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assistants/copilot_model.h"
#include "assistants/copilot_settings_model.h"
#include "assistants/gateway.h"
#include "assistants/testing/scripted_assistant_cores.h"

namespace torvex::models {
namespace {

// Drives the settings tab through its setters, load, fetch and save calls, each followed by run()
// where the core's answer is needed, and compares the fields, the catalog and the recorded calls.
// The tab and the copilot model share one core but have separate workers; the copilot's is not run
// here, so its queue shows whether a save asked it to refresh. Steps that clear a status line are
// collected instead of timed. This helper pastes its arguments into the JSON unescaped, so they
// must hold no quotes or backslashes.
std::string status(const QString& endpoint, const char* model, bool key = false) {
  return R"({"endpoint": ")" + endpoint.toStdString() + R"(", "model": ")" + model + R"(", "key_present": )" +
         (key ? "true" : "false") + "}";
}

class CopilotSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tab.setCopilot(&copilot);
    // Keeps each clearing step for the test to call, so a status line stays until the test decides
    // otherwise.
    tab.setStatusClearScheduler([this](std::function<void()> step) { clears.push_back(std::move(step)); });
  }
  // Keeps the tab's own order, so comparing the result checks the sorting as well as the contents.
  std::vector<QString> ids() const {
    std::vector<QString> out;
    for (const CatalogModel& m : tab.catalog()) out.push_back(QString::fromStdString(m.id));
    return out;
  }
  // One call is enough for a whole load, including the listModels request that depends on the
  // endpoint read by configStatus.
  void run() { tab.worker().runPending(); }

  std::shared_ptr<ScriptedCopilotCore> core = std::make_shared<ScriptedCopilotCore>();
  // Declared before the tab, which is given its address in SetUp, so it is destroyed after the
  // tab.
  CopilotModel copilot{core, CoreWorker::Mode::manual};
  CopilotSettingsModel tab{core, CoreWorker::Mode::manual};
  std::vector<std::function<void()>> clears;
};

TEST(CatalogOrder, MenuLabelsAndPrices) {
  // Below one cent a price gets four decimals, from one cent on two: 0.009 gives "$0.0090" and
  // 0.01 gives "$0.01".
  EXPECT_EQ(CatalogModel::price(0.009), "$0.0090");
  EXPECT_EQ(CatalogModel::price(0.01), "$0.01");
  EXPECT_EQ(CatalogModel::price(0.005), "$0.0050");
  EXPECT_EQ(CatalogModel::price(0.15), "$0.15");
  // Being free wins over any prices given. A paid model needs both prices for the suffix; with
  // only one of them the label is the bare name.
  EXPECT_EQ((CatalogModel{"f", "Free One", true, 1.0, 2.0}.menuLabel()), "Free One \u2014 FREE");
  EXPECT_EQ((CatalogModel{"p", "Paid", false, 0.009, 0.01}.menuLabel()), "Paid \u2014 $0.0090 in / $0.01 out per 1M");
  EXPECT_EQ((CatalogModel{"h", "Half", false, 1.0, std::nullopt}.menuLabel()), "Half");
}

TEST_F(CopilotSettingsTest, AGatewayEndpointLoadsAsQuillonWithTheDefaultModelAndOneRequest) {
  core->setAnswer("configStatus", status(gateway::chatEndpoint(), "quillon/chat-default-nothink", true));
  core->setAnswer("tools", R"({"count": 106})");
  // The free model is listed second but must come first in the catalog, and it replaces the stored
  // model, which is not in this list.
  core->setAnswer("listModels", R"({"models": [{"id": "x/paid", "price_input_per_m": 1, "price_output_per_m": 2},
                                               {"id": "qwen/qwen3.6-flash", "free": true}]})");
  tab.load();
  run();
  EXPECT_EQ(tab.preset(), "quillon");
  EXPECT_EQ(tab.endpoint(), gateway::chatEndpoint());
  EXPECT_EQ(tab.model(), "qwen/qwen3.6-flash");
  EXPECT_TRUE(tab.keyPresent());
  EXPECT_EQ(tab.toolCount(), 106);
  EXPECT_EQ(ids(), (std::vector<QString>{"qwen/qwen3.6-flash", "x/paid"}));
  EXPECT_FALSE(tab.useCustomModel());
  EXPECT_EQ(tab.footnote(), QString("qwen/qwen3.6-flash \u2014 free to use, no credits burned."));
  // The exact list proves that loading asks for the catalog once, and with the endpoint it has
  // just read.
  EXPECT_EQ(core->calls(), (std::vector<std::string>{"configStatus", "tools", "listModels " + gateway::chatEndpoint().toStdString()}));
}

TEST_F(CopilotSettingsTest, QuillonThenCustomThenQuillonBringsTheStashBack) {
  core->setAnswer("configStatus", status("http://127.0.0.1:8080/v1", "llama-3"));
  core->setAnswer("listModels", R"({"models": [{"id": "llama-3"}]})");
  tab.load();
  run();
  ASSERT_EQ(tab.preset(), "custom");
  // Puts the custom endpoint and model aside, sets the gateway's address and queues a catalog
  // fetch, which the next run() completes.
  tab.setPreset("quillon");
  run();
  EXPECT_EQ(tab.endpoint(), gateway::chatEndpoint());
  EXPECT_EQ(tab.model(), "llama-3");  // a set model stays
  // No run() follows: the stash comes back and the catalog empties at once, without the core.
  tab.setPreset("custom");
  EXPECT_EQ(tab.endpoint(), "http://127.0.0.1:8080/v1");
  EXPECT_EQ(tab.model(), "llama-3");
  EXPECT_TRUE(tab.catalog().empty());
  tab.setPreset("quillon");
  run();
  EXPECT_EQ(tab.endpoint(), gateway::chatEndpoint());
}

TEST_F(CopilotSettingsTest, TheFirstSwitchToCustomFromTheGatewayLeavesBothFieldsEmpty) {
  core->setAnswer("configStatus", status(gateway::chatEndpoint(), "qwen/qwen3.6-flash"));
  tab.load();
  run();
  // The configuration came from the gateway, so there is no custom pair to bring back, and the
  // gateway's own address must not pass for one.
  tab.setPreset("custom");
  EXPECT_EQ(tab.endpoint(), "");
  EXPECT_EQ(tab.model(), "");
  // Custom with an endpoint that is not the gateway's changes nothing.
  tab.setEndpoint("http://localhost:11434/v1");
  // The address typed under custom is stashed by this switch and restored by the next one, with no
  // worker run in between.
  tab.setPreset("quillon");
  tab.setPreset("custom");
  EXPECT_EQ(tab.endpoint(), "http://localhost:11434/v1");
}

TEST_F(CopilotSettingsTest, AStaleAnswerIsDroppedAndASecondFetchIsRefusedWhileOneRuns) {
  tab.setEndpoint("http://a.example/v1");
  tab.fetchCatalog();
  tab.fetchCatalog();  // refused: one in flight
  EXPECT_EQ(tab.worker().pending(), 1u);
  EXPECT_TRUE(tab.loadingCatalog());
  // A valid list with one model, so the empty catalog below can only mean that the answer was
  // dropped.
  core->setAnswer("listModels", R"({"models": [{"id": "m"}]})");
  tab.setEndpoint("http://b.example/v1");  // edited while the request runs
  run();
  // The flag must fall for a dropped answer too, or later fetches would be refused as if one were
  // still running.
  EXPECT_FALSE(tab.loadingCatalog());
  EXPECT_TRUE(tab.catalog().empty());
  EXPECT_FALSE(tab.catalogStatus().has_value());
  tab.setEndpoint("   ");
  tab.fetchCatalog();  // blank: nothing asked
  EXPECT_EQ(tab.worker().pending(), 0u);
}

TEST_F(CopilotSettingsTest, CatalogFailuresEmptyTheListWithTheirLine) {
  // A row without an answer makes the request fail. The others lack a models list, hold entries
  // that are not objects, or hold objects without a usable id; those last are skipped, which
  // leaves nothing to show.
  const struct {
    std::optional<std::string> answer;
    const char* line;
  } cases[] = {
      {std::nullopt, "Could not list models: StateUnavailable(message: \"HTTP 401\")"},
      {std::string(R"({"data": []})"), "Unexpected models response."},
      {std::string(R"({"models": [1, 2]})"), "Unexpected models response."},
      {std::string(R"({"models": [{"id": ""}, {"name": "x"}]})"), "The endpoint reported no models."},
  };
  for (const auto& c : cases) {
    tab.setEndpoint("http://a.example/v1");
    if (c.answer) {
      // The first row's failure stays set on the core until it is lifted here.
      core->clearFailure("listModels");
      core->setAnswer("listModels", *c.answer);
    } else {
      core->setFailure("listModels", "HTTP 401");
    }
    tab.fetchCatalog();
    run();
    EXPECT_TRUE(tab.catalog().empty()) << c.line;
    EXPECT_EQ(tab.catalogStatus(), QString(c.line));
    tab.setEndpoint("");
  }
}

TEST_F(CopilotSettingsTest, TheDefaultModelIsTheGatewaysThenTheFirstFreeThenTheFirst) {
  tab.setEndpoint("http://a.example/v1");
  tab.setModel("quillon/chat-default-nothink");
  // Free models come first, ordered among themselves: the response has zfree before afree, yet
  // afree is chosen.
  core->setAnswer("listModels", R"({"models": [{"id": "paid", "price_input_per_m": 0.1, "price_output_per_m": 1},
                                               {"id": "zfree", "free": true}, {"id": "afree", "free": true}]})");
  tab.fetchCatalog();
  run();
  EXPECT_EQ(tab.model(), "afree");
  tab.setModel("");
  tab.setEndpoint("http://b.example/v1");
  // With nothing free the cheaper input price leads, so p1 at 1 is chosen over p2 at 2 although it
  // is listed second.
  core->setAnswer("listModels", R"({"models": [{"id": "p2", "price_input_per_m": 2}, {"id": "p1", "price_input_per_m": 1}]})");
  tab.fetchCatalog();
  run();
  EXPECT_EQ(tab.model(), "p1");
  EXPECT_FALSE(tab.useCustomModel());
  // This tag is the menu's entry for a typed name: it turns custom entry on and leaves the model
  // as it was.
  tab.chooseModelTag("__custom__");
  EXPECT_TRUE(tab.useCustomModel());
  EXPECT_EQ(tab.model(), "p1");
  tab.setModel("elsewhere");
  EXPECT_EQ(tab.modelSelection(), "__custom__");
}

TEST_F(CopilotSettingsTest, SavingRefreshesTheCopilotAndErrorsShowInTheKeyRowUntilCleared) {
  tab.setEndpoint("http://a.example/v1");
  tab.setModel("m");
  tab.saveConfig();
  run();
  EXPECT_EQ(tab.saveStatus(), QString("Saved"));
  EXPECT_EQ(copilot.worker().pending(), 1u);  // the configured flag is read again
  core->setFailure("setConfig", "endpoint must be an http(s) URL", bindings::FfiErrorCase::InvalidArgument);
  tab.saveConfig();
  run();
  EXPECT_FALSE(tab.saveStatus().has_value());
  EXPECT_EQ(tab.keyStatus(), QString("InvalidArgument(message: \"endpoint must be an http(s) URL\")"));
  // Each save scheduled one step, the refused one included.
  ASSERT_EQ(clears.size(), 2u);
  clears[0]();
  EXPECT_FALSE(tab.keyStatus().has_value());
}

TEST_F(CopilotSettingsTest, AStoredKeyEmptiesTheFieldAndAFailedOneStays) {
  tab.setApiKey("  \t ");
  tab.saveKey();  // blank: the button is disabled
  EXPECT_EQ(tab.worker().pending(), 0u);
  tab.setApiKey("sk-secret-1234");
  core->setFailure("setApiKey", "cannot store copilot key in keychain: locked");
  tab.saveKey();
  run();
  // The text stays after a failure, so the second saveKey() can send it again without retyping.
  EXPECT_EQ(tab.apiKey(), "sk-secret-1234");
  EXPECT_FALSE(tab.keyPresent());
  core->clearFailure("setApiKey");
  tab.saveKey();
  run();
  EXPECT_EQ(tab.apiKey(), "");
  EXPECT_TRUE(tab.keyPresent());
  EXPECT_EQ(tab.keyStatus(), QString("Saved to keyring"));
  tab.clearKey();
  run();
  EXPECT_FALSE(tab.keyPresent());
  EXPECT_EQ(tab.keyStatus(), QString("Cleared"));
  // The record holds only the key's length, 14 for the one above. The blank save is absent, and
  // clearing is a store of an empty key.
  EXPECT_EQ(core->calls(), (std::vector<std::string>{"setApiKey 14 characters", "setApiKey 14 characters",
                                                     "setApiKey 0 characters"}));
}

}  // namespace
}  // namespace torvex::models
