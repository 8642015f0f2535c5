// The resources the registry lists, the text contents item, and the
// web-view shell's readers without an engine.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/registry.h"
#include "mcp/resources.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Checks what the registry lists and what its readers answer without an engine, with the shell's
// side under the test's control. A test sets the two public fields and the registry gets them back
// through the overrides; both start empty, which stands for a shell without a data folder and
// without a mixer. The registry is const in these tests, so a changed answer comes from the shell,
// the environment or the disk.
class FakeShell : public mcp::ShellHandle {
 public:
  std::optional<fs::path> folder;
  std::optional<mcp::ShellMixerValues> mixer;

  std::optional<fs::path> framework_data_dir() const override { return folder; }
  std::optional<mcp::ShellMixerValues> mixer_values() const override { return mixer; }
};

TEST(RegistryResources, ListsTheNineResourcesAndOneTemplateInOrder) {
  const mcp::McpRegistry registry;
  // Starts as an array, so that an empty list would compare as [] and not as null.
  json listed = json::array();
  for (const auto& r : registry.resource_specs()) listed.push_back(mcp::to_json(r));
  // Comparing arrays depends on the order of the entries; the order of the keys within an entry
  // does not count.
  EXPECT_EQ(listed, json::parse(R"([
    {"uri": "deck://a", "name": "Deck A", "description": "Current deck A playback snapshot."},
    {"uri": "deck://b", "name": "Deck B", "description": "Current deck B playback snapshot."},
    {"uri": "deck://c", "name": "Deck C", "description": "Current deck C playback snapshot."},
    {"uri": "deck://d", "name": "Deck D", "description": "Current deck D playback snapshot."},
    {"uri": "mixer://state", "name": "Mixer state", "description": "Mixer state snapshot."},
    {"uri": "session://now", "name": "Booth session", "description": "Current booth snapshot for hands-free DJing."},
    {"uri": "clips://grid", "name": "Clip grid", "description": "Sampler panel state: 16 clip slots (config + live state/progress), global quantize, clip bus gain."},
    {"uri": "prep://stats", "name": "Prep library stats", "description": "Prep dashboard counters: total tracks and how many are missing BPM/key/fingerprint/enrichment/art."},
    {"uri": "library://tracks", "name": "Library tracks", "description": "The library ordered by artist/album, capped at the first 500 rows — page the full library with the library_all tool."}
  ])"));
  const auto templates = registry.resource_templates();
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(mcp::to_json(templates[0]),
            (json{{"uriTemplate", "library://search{?q}"},
                  {"name", "Library search"},
                  {"description", "Query the library search index with a q parameter."}}));
}

TEST(RegistryResources, ContentsAreTheValueIndentedByTwo) {
  const mcp::ResourceContents one = mcp::resource_contents_text("mixer://state", json{{"volume", 0.5}});
  EXPECT_EQ(one.uri, "mixer://state");
  EXPECT_EQ(one.mime_type, "application/json");
  EXPECT_EQ(one.text, "{\n  \"volume\": 0.5\n}");
  // Each level adds two spaces, so the inner key stands behind four.
  EXPECT_EQ(mcp::resource_contents_text("x://y", json{{"a", {{"b", 1}}}}).text, "{\n  \"a\": {\n    \"b\": 1\n  }\n}");
  // Text that is not UTF-8 cannot be indented strictly: the compact form
  // replaces the bad bytes.
  const auto bad = mcp::resource_contents_text("x://y", json{{"path", std::string("a\xff")}});
  // The byte ff cannot occur in UTF-8. It becomes U+FFFD, the three bytes ef bf bd, and the text
  // comes without line breaks or spaces.
  EXPECT_EQ(bad.text, "{\"path\":\"a\xef\xbf\xbd\"}");
  // The field mime_type is written as "mimeType".
  EXPECT_EQ(mcp::to_json(one), (json{{"uri", "mixer://state"}, {"mimeType", "application/json"}, {"text", one.text}}));
}

TEST(RegistryResources, TheLibraryLivesInTheSharedDataFolder) {
  const mcp::McpRegistry registry;
  FakeShell shell;
  // Without a data folder the path is the bare file name, relative to the working directory.
  EXPECT_EQ(registry.db_path(shell), fs::path("music_library.db"));
  shell.folder = fs::path("/home/u/.local/share/org.shell");
  // The last part of the shell's folder is replaced, not extended: .../share/org.shell leads to
  // .../share/app.torvex.dj.
  EXPECT_EQ(registry.db_path(shell), fs::path("/home/u/.local/share/app.torvex.dj/music_library.db"));

  test::TempDir dir;
  fs::create_directories(dir / "app.torvex.dj");
  shell.folder = dir / "org.shell";
  // Opening creates the file when there is none, as the next check shows; the folder was made
  // beforehand.
  ASSERT_TRUE(registry.open_db(shell));
  EXPECT_TRUE(fs::exists(dir / "app.torvex.dj" / "music_library.db"));

  // A regular file in the middle of the path makes it impossible to create anything below it,
  // whatever rights the user running the test has.
  test::write_file(dir / "plain", "not a folder");
  shell.folder = dir / "plain" / "inner" / "org.shell";
  const auto refused = registry.open_db(shell);
  ASSERT_FALSE(refused);
  // This is JSON-RPC's code for an internal error: the failure is not blamed on the caller's
  // arguments. The cause is in the message, and there is no "details" key.
  EXPECT_EQ(refused.error().code, -32603);
  EXPECT_EQ(refused.error().data->at("code"), "db_error");
  EXPECT_FALSE(refused.error().data->contains("details"));
  EXPECT_FALSE(refused.error().message.empty());
}

TEST(RegistryResources, TheMixerReadsAsItsModelOrAsEmpty) {
  const mcp::McpRegistry registry;
  FakeShell shell;
  // No mixer values give an empty object, never null, so a client can look up keys in it either
  // way.
  EXPECT_EQ(registry.read_mixer_state(shell), json::object());
  mcp::ShellMixerValues mixer;
  // 0.8 has no exact binary form, so widening the float to double shows as 0.800000011920929 in
  // the text below, whereas -3.5 is exact and stays as it is.
  mixer.crossfader_position = -0.8f;
  mixer.crossfader_curve = mcp_params::CrossfaderCurveParam::Sharp;
  mixer.master_volume = 0.8f;
  mixer.deck_b.cue_enabled = true;
  mixer.deck_b.gain_db = -3.5f;
  shell.mixer = mixer;
  // Compared as text to fix how numbers are written, such as 0.0 with its decimal. The values not
  // set above are the defaults of the model: volume 1.0 for a deck and 0.5 for the cue mix.
  EXPECT_EQ(registry.read_mixer_state(shell).dump(),
            R"({"crossfader_curve":"sharp","crossfader_position":-0.800000011920929,)"
            R"("deck_a":{"cue_enabled":false,"gain_db":0.0,"peak_hold_time":0.0,"trim_db":0.0,"volume":1.0,)"
            R"("vu_level":0.0,"vu_peak":0.0},"deck_b":{"cue_enabled":true,"gain_db":-3.5,"peak_hold_time":0.0,)"
            R"("trim_db":0.0,"volume":1.0,"vu_level":0.0,"vu_peak":0.0},"master_cue_mix":0.5,)"
            R"("master_volume":0.800000011920929})");
}

TEST(RegistryResources, WithoutAnEngineTheReadersAnswerNulls) {
  // Holds until the end of the test, so that each reader below finds no engine.
  const test::ScopedEnv headless("TORVEX_HEADLESS", "1");
  const mcp::McpRegistry registry;
  FakeShell shell;
  // The index still gives the name, 2 being "c", and the keys stay in place with null as their
  // value.
  EXPECT_EQ(registry.read_deck_resource(shell, 2),
            (json{{"deck", "c"}, {"snapshot", nullptr}, {"stems", nullptr}, {"track", nullptr}}));
  // The mixer is the exception among the nulls: it comes from the shell and not from the engine,
  // so it is an empty object here.
  EXPECT_EQ(registry.read_session_now(shell),
            (json{{"deck_a", nullptr},
                  {"deck_b", nullptr},
                  {"deck_c", nullptr},
                  {"deck_d", nullptr},
                  {"mixer", json::object()},
                  {"realtime_stats", nullptr},
                  {"stems", nullptr}}));
  // Values from the shell show up even without an engine; a mixer left at its defaults has the
  // "smooth" curve.
  shell.mixer = mcp::ShellMixerValues{};
  EXPECT_EQ(registry.read_session_now(shell)["mixer"]["crossfader_curve"], "smooth");
}

}  // namespace
}  // namespace torvex
