// The voice catalog's lists and membership tests, the gateway's spellings,
// and the copilot catalog's order and initial state.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "assistants/catalog_order.h"
#include "assistants/voice_catalog.h"

namespace torvex::models {
namespace {

// Pins down the fixed voice lists, the test that recognises the gateway's address, and the order
// and reading of the copilot catalog. Voice ids and gateway addresses are compared by exact text,
// apart from blanks around an address. Catalog rows pass from the JSON answer through a lenient
// reader into a sort by free flag, input price and name, and the tests check both the sort alone
// and the whole path.
TEST(VoiceCatalog, MembershipIsExactTextEquality) {
  const struct {
    const char* id;
    bool vibe;
    bool kokoro;
  } cases[] = {
      {"nova", true, false},          {"en-Maya_woman", true, false}, {"Nova", false, false},
      {" nova", false, false},        {"En-Maya_woman", false, false}, {"am_michael", false, true},
      {"bf_emma", false, true},       {"onyx", true, false},           {"AM_MICHAEL", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VoiceCatalog::isVibeVoice(c.id), c.vibe) << c.id;
    EXPECT_EQ(VoiceCatalog::isKokoroVoice(c.id), c.kokoro) << c.id;
  }
}

// The first entry of a list is what the settings fall back to, so the order matters as well as the
// content.
TEST(VoiceCatalog, EachListStartsWithItsDefaultAndKeepsItsOrder) {
  EXPECT_EQ(VoiceCatalog::elevenLabsVoices().size(), 10u);
  EXPECT_EQ(VoiceCatalog::kokoroVoices().size(), 11u);
  EXPECT_EQ(VoiceCatalog::vibeVoiceVoices().size(), 10u);
  EXPECT_STREQ(VoiceCatalog::elevenLabsVoices().front().id, "IKne3meq5aSn9XLyUdCD");
  EXPECT_STREQ(VoiceCatalog::kokoroVoices().front().id, "am_michael");
  EXPECT_STREQ(VoiceCatalog::vibeVoiceVoices().front().id, "onyx");
  EXPECT_STREQ(VoiceCatalog::kokoroVoices().back().id, "bf_emma");
  EXPECT_STREQ(VoiceCatalog::vibeVoiceVoices()[9].id, "en-Maya_woman");
  for (auto list : {VoiceCatalog::elevenLabsVoices(), VoiceCatalog::kokoroVoices(), VoiceCatalog::vibeVoiceVoices()}) {
    EXPECT_NE(std::string(list.front().label).find("(default)"), std::string::npos) << list.front().label;
    // No later label may claim to be the default, so each list has exactly one, at its front.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_EQ(std::string(list[i].label).find("(default)"), std::string::npos);
  }
}

// Two port forms times four paths make the eight. The default https port may be written out, and a
// trailing slash is allowed on both the base and the speech path.
TEST(QuillonGateway, TheEightSpellingsOnTheHostAreTheGatewayAndNothingElse) {
  const std::string host = "gateway.example.net";
  for (const char* port : {"", ":443"}) {
    for (const char* path : {"/api/v1", "/api/v1/", "/api/v1/audio/speech", "/api/v1/audio/speech/"}) {
      const std::string url = "https://" + host + port + path;
      EXPECT_TRUE(isQuillonGatewayOnHost(url, host)) << url;
      EXPECT_TRUE(isQuillonGatewayOnHost("  " + url + "\n", host)) << "trimmed " << url;
    }
  }
  // Each address differs from an accepted one in a single respect, such as capitals in the host,
  // another port, a query, a user name, a doubled slash or a path cut off at /audio. The address
  // is matched as text and not normalised first.
  for (const char* url : {"https://GATEWAY.example.net/api/v1", "https://gateway.example.net:444/api/v1",
                          "https://gateway.example.net/api/v1?x=1", "https://user@gateway.example.net/api/v1",
                          "http://gateway.example.net/api/v1", "https://gateway.example.net//api/v1",
                          "https://gateway.example.net/api/v2", "https://gateway.example.net/api/v1#top",
                          "https://gateway.example.net/api/v1/audio", "https://other.example.net/api/v1", ""}) {
    EXPECT_FALSE(isQuillonGatewayOnHost(url, host)) << url;
  }
}

TEST(QuillonGateway, TheVoiceBaseIsTheBuildsHostWithTheApiPath) {
  const std::string base = quillonGatewayBase();
  EXPECT_TRUE(base.starts_with("https://")) << base;
  EXPECT_TRUE(base.ends_with("/api/v1")) << base;
  EXPECT_TRUE(isQuillonGateway(base));
  // The base has no trailing slash, so a path that starts with one can be appended directly.
  EXPECT_TRUE(isQuillonGateway(base + "/audio/speech/"));
}

// Builds a catalog row whose id follows from its name. A price left empty means that the answer
// gave none.
CatalogModel row(const char* name, bool free, std::optional<double> in, std::optional<double> out = std::nullopt) {
  return CatalogModel{std::string("id-") + name, name, free, in, out};
}

// Joins the display names with commas, so one comparison checks the whole order.
std::string names(const std::vector<CatalogModel>& c) {
  std::string s;
  for (const auto& m : c) s += (s.empty() ? "" : ",") + m.displayName;
  return s;
}

TEST(CatalogOrder, FreeFirstThenInputPriceWithAMissingPriceLastThenName) {
  // D and A are free and come first, D ahead because it has a price. C at 1.0 then precedes B at
  // 3.0, although a free row without a price would otherwise sort behind both.
  std::vector<CatalogModel> c{row("B", false, 3.0), row("A", true, std::nullopt), row("C", false, 1.0),
                              row("D", true, 0.5)};
  sortCatalog(c);
  EXPECT_EQ(names(c), "D,A,C,B");

  std::vector<CatalogModel> byName{row("beta", false, 2.0), row("Alpha", false, 2.0)};
  sortCatalog(byName);
  EXPECT_EQ(names(byName), "Alpha,beta");

  // Equal under case-insensitive collation: the answer's order stays.
  std::vector<CatalogModel> tie{row("Model", false, 1.0, 9.0), row("model", false, 1.0, 1.0),
                                row("MODEL", false, 1.0, 5.0)};
  sortCatalog(tie);
  EXPECT_EQ(names(tie), "Model,model,MODEL");

  // The largest double is the highest finite price there can be, and its row still comes ahead of
  // the one without a price.
  std::vector<CatalogModel> noPrice{row("zeta", false, std::nullopt),
                                    row("eta", false, std::numeric_limits<double>::max())};
  sortCatalog(noPrice);
  EXPECT_EQ(names(noPrice), "eta,zeta");

  // Neither row comes before the other, so rows that differ in output price alone are equivalent
  // to the comparison, as a valid ordering for a sort requires.
  EXPECT_FALSE(catalogBefore(row("x", false, 1.0, 0.1), row("x", false, 1.0, 99.0)));
  EXPECT_FALSE(catalogBefore(row("x", false, 1.0, 99.0), row("x", false, 1.0, 0.1)));
}

TEST(CatalogOrder, TheAnswersRowsAreReadLenientlyAndSorted) {
  // The row without an id and the bare 7 are dropped. A row without a display name uses its id,
  // and a price given as text counts as missing but keeps its row. Three rows remain: a is free, b
  // costs 3.0, and c comes last without a price.
  const auto c = catalogFromAnswer(R"({"models": [
      {"id": "b", "display_name": "B", "price_input_per_m": 3.0, "price_output_per_m": 15},
      {"display_name": "no id"},
      {"id": "a", "free": true},
      {"id": "c", "display_name": "C", "price_input_per_m": "cheap"}, 7]})");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].id, "a");
  EXPECT_EQ(c[0].displayName, "a");
  EXPECT_EQ(c[1].id, "b");
  EXPECT_EQ(c[1].priceOut, 15.0);
  EXPECT_EQ(c[2].id, "c");
  EXPECT_FALSE(c[2].priceIn.has_value());
  EXPECT_TRUE(catalogFromAnswer("not json").empty());
  // A models field that is not an array gives an empty catalog, just like unreadable text.
  EXPECT_TRUE(catalogFromAnswer(R"({"models": {}})").empty());
}

TEST(CatalogOrder, ANewCopilotTabStartsCustomAndEmpty) {
  const CopilotSettingsInitialState s;
  EXPECT_EQ(s.preset, CopilotSettingsInitialState::Preset::custom);
  EXPECT_TRUE(s.endpoint.empty());
  EXPECT_TRUE(s.model.empty());
  EXPECT_TRUE(s.catalog.empty());
  EXPECT_FALSE(s.loadingCatalog);
  EXPECT_EQ(s.toolCount, 0);
}

}  // namespace
}  // namespace torvex::models
