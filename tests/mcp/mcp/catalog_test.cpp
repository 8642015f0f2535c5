// The tool catalog against its published table (tool_catalog.json beside
// this file: position, name, tier, record, validator and description of
// every tool), and the registry's lookups, tool list and coercion step.

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/registry.h"
#include "mcp_params/mcp_params.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

namespace torvex {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace mp = mcp_params;

// Compares the compiled tool catalog with a JSON table, row by row, and then drives the registry
// built on that catalog. The table names validators as text, so kValidators maps those names to
// functions and expected_validator() looks them up, which lets a test compare the function an
// entry really holds. Schemas are compared with one golden file per record. The later tests use
// the registry as a caller would: finding a tool, listing the tools, validating a call and
// coercing its arguments. Table and catalog must agree in order as well as content, since rows are
// matched by position.
json catalog_table() { return json::parse(test::read_file(fs::path(torvex::test::build_file(TORVEX_CATALOG_TABLE)))); }

// Ties the names used in the table to a function. The views point at string literals, so they stay
// valid for the whole run.
struct KnownValidator {
  std::string_view validator;
  std::string_view record;  // empty for a tool's own validator
  // Compared by address, so v_args for one record differs from v_args for another.
  mcp::Validator function;
};

// Every validator of the catalog, the generic ones with the record they read.
const std::array<KnownValidator, 71> kValidators{{
    {"v_args", "LibrarySearchParams", &mcp::v_args<mcp::LibrarySearchParams>},
    {"v_args", "LibraryAllParams", &mcp::v_args<mp::LibraryAllParams>},
    {"v_args", "TrackByPathParams", &mcp::v_args<mp::TrackByPathParams>},
    {"v_args", "AnalysisTrackParams", &mcp::v_args<mcp::AnalysisTrackParams>},
    {"v_args", "CamelotForKeyParams", &mcp::v_args<mp::CamelotForKeyParams>},
    {"v_args", "DeckParams", &mcp::v_args<mcp::DeckParams>},
    {"v_args", "DeckWaveformParams", &mcp::v_args<mp::DeckWaveformParams>},
    {"v_args", "StemStatusParams", &mcp::v_args<mp::StemStatusParams>},
    {"v_args", "ReadOptions", &mcp::v_args<mcp::ReadOptions>},
    {"v_args", "SettingsGetParams", &mcp::v_args<mp::SettingsGetParams>},
    {"v_args", "PrepJobIdParams", &mcp::v_args<mp::PrepJobIdParams>},
    {"v_args", "PlaylistIdOnlyParams", &mcp::v_args<mp::PlaylistIdOnlyParams>},
    {"v_args", "CrateTracksParams", &mcp::v_args<mp::CrateTracksParams>},
    {"v_crate_query", "", &mcp::v_crate_query},
    {"v_midi_load_map", "", &mcp::v_midi_load_map},
    {"v_midi_learn", "", &mcp::v_midi_learn},
    {"v_args", "ScratchPatternParams", &mcp::v_args<mp::ScratchPatternParams>},
    {"v_args", "DeckPathParams", &mcp::v_args<mcp::DeckPathParams>},
    {"v_args", "DeckSeekParams", &mcp::v_args<mcp::DeckSeekParams>},
    {"v_args", "DeckRateParams", &mcp::v_args<mcp::DeckRateParams>},
    {"v_args", "DeckTempoRangeParams", &mcp::v_args<mp::DeckTempoRangeParams>},
    {"v_args", "DeckEnabledParams", &mcp::v_args<mcp::DeckEnabledParams>},
    {"v_deck_loop", "", &mcp::v_deck_loop},
    {"v_args", "DeckHotCueParams", &mcp::v_args<mcp::DeckHotCueParams>},
    {"v_args", "DeckEqParams", &mcp::v_args<mp::DeckEqParams>},
    {"v_args", "DeckEqKillParams", &mcp::v_args<mp::DeckEqKillParams>},
    {"v_args", "StemSetLevelParams", &mcp::v_args<mp::StemSetLevelParams>},
    {"v_args", "StemKillParams", &mcp::v_args<mp::StemKillParams>},
    {"v_fx_filter", "", &mcp::v_fx_filter},
    {"v_fx_delay", "", &mcp::v_fx_delay},
    {"v_fx_reverb", "", &mcp::v_fx_reverb},
    {"v_fx_set", "", &mcp::v_fx_set},
    {"v_fx_trigger", "", &mcp::v_fx_trigger},
    {"v_clip_load", "", &mcp::v_clip_load},
    {"v_clip_slot", "", &mcp::v_clip_slot},
    {"v_clips_set", "", &mcp::v_clips_set},
    {"v_args", "ClipsQuantizeParams", &mcp::v_args<mcp::ClipsQuantizeParams>},
    {"v_args", "ClipsBusGainParams", &mcp::v_args<mp::ClipsBusGainParams>},
    {"v_args", "MixerCrossfaderParams", &mcp::v_args<mcp::MixerCrossfaderParams>},
    {"v_args", "MixerCrossfaderCurveParams", &mcp::v_args<mp::MixerCrossfaderCurveParams>},
    {"v_args", "MixerDeckVolumeParams", &mcp::v_args<mcp::MixerDeckVolumeParams>},
    {"v_args", "MixerDeckGainParams", &mcp::v_args<mcp::MixerDeckGainParams>},
    {"v_args", "MixerDeckTrimParams", &mcp::v_args<mcp::MixerDeckTrimParams>},
    {"v_args", "MixerDeckCueParams", &mcp::v_args<mcp::MixerDeckCueParams>},
    {"v_args", "MixerCueMixParams", &mcp::v_args<mp::MixerCueMixParams>},
    {"v_args", "MixerMasterVolumeParams", &mcp::v_args<mcp::MixerMasterVolumeParams>},
    {"v_prep_import", "", &mcp::v_prep_import},
    {"v_args", "PrepOnlyMissingParams", &mcp::v_args<mp::PrepOnlyMissingParams>},
    {"v_args", "PrepDuplicateDismissParams", &mcp::v_args<mp::PrepDuplicateDismissParams>},
    {"v_confirm", "PlaylistCreateParams", &mcp::v_confirm<mcp::PlaylistCreateParams>},
    {"v_confirm", "PlaylistRenameParams", &mcp::v_confirm<mcp::PlaylistRenameParams>},
    {"v_confirm", "PlaylistDeleteParams", &mcp::v_confirm<mcp::PlaylistDeleteParams>},
    {"v_playlist_track_ids", "", &mcp::v_playlist_track_ids},
    {"v_confirm", "PlaylistReorderParams", &mcp::v_confirm<mp::PlaylistReorderParams>},
    {"v_crate_create", "", &mcp::v_crate_create},
    {"v_crate_update", "", &mcp::v_crate_update},
    {"v_confirm", "CrateDeleteParams", &mcp::v_confirm<mp::CrateDeleteParams>},
    {"v_crate_edit_tracks", "", &mcp::v_crate_edit_tracks},
    {"v_track_tag", "", &mcp::v_track_tag},
    {"v_confirm", "TrackColorParams", &mcp::v_confirm<mp::TrackColorParams>},
    {"v_confirm", "PrepDuplicateResolveParams", &mcp::v_confirm<mp::PrepDuplicateResolveParams>},
    {"v_acoustid_set", "", &mcp::v_acoustid_set},
    {"v_confirm", "SettingsSetParams", &mcp::v_confirm<mcp::SettingsSetParams>},
    {"v_confirm", "SetOutputDeviceParams", &mcp::v_confirm<mp::SetOutputDeviceParams>},
    {"v_confirm", "RecordingStartParams", &mcp::v_confirm<mcp::RecordingStartParams>},
    {"v_confirm", "RecordingStopParams", &mcp::v_confirm<mcp::RecordingStopParams>},
    {"v_record_start", "", &mcp::v_record_start},
    {"v_args", "RecordStopParams", &mcp::v_args<mp::RecordStopParams>},
    {"v_announce", "", &mcp::v_announce},
    {"v_args", "VoiceStatusParams", &mcp::v_args<mp::VoiceStatusParams>},
    {"v_args", "AutopilotStartParams", &mcp::v_args<mp::AutopilotStartParams>},
}};

// Returns the first row that fits. A generic validator needs both names to match, so "v_args" with
// "DeckParams" gives the DeckParams instance; a row with an empty record, such as "v_fx_set", fits
// whatever record the table names.
mcp::Validator expected_validator(std::string_view validator, std::string_view record) {
  for (const KnownValidator& k : kValidators) {
    if (k.validator == validator && (k.record.empty() || k.record == record)) return k.function;
  }
  // Reached when a validator, or a generic one with a new record, has no row above; the catalog
  // test then stops at its null check.
  return nullptr;
}

TEST(ToolCatalog, EveryEntryIsThePublishedRowInItsPlace) {
  const json table = catalog_table();
  // Both sizes are asserted first because the loop uses one index for the table and the catalog.
  ASSERT_EQ(table.size(), mcp::kToolCount);
  ASSERT_EQ(mcp::McpToolCatalog.size(), mcp::kToolCount);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const json& row = table[i];
    const mcp::McpToolEntry& entry = mcp::McpToolCatalog[i];
    // Adds the tool's name to any failure in this pass of the loop.
    SCOPED_TRACE(row["name"].get<std::string>());
    EXPECT_EQ(entry.name, row["name"].get<std::string>());
    EXPECT_EQ(entry.description, row["description"].get<std::string>());
    EXPECT_EQ(mcp::tier_name(entry.tier), row["tier"].get<std::string>());
    // The two flags follow from the tier: Read sets read_only, Manage sets destructive, and
    // Perform sets neither.
    EXPECT_EQ(entry.read_only, entry.tier == mcp::ToolTier::Read);
    EXPECT_EQ(entry.destructive, entry.tier == mcp::ToolTier::Manage);
    const auto record = row["record"].get<std::string>();
    const mcp::Validator validator = expected_validator(row["validator"].get<std::string>(), record);
    // A null means kValidators lacks a row, so a tool with a new validator or record has to be
    // added there as well as to the table.
    ASSERT_NE(validator, nullptr);
    // The name is printed because a function pointer says little in a failure message.
    EXPECT_EQ(entry.validate, validator) << row["validator"];
    // The record's schema is the one its golden holds.
    const json golden =
        json::parse(test::read_file(fs::path(torvex::test::build_file(TORVEX_SCHEMA_GOLDEN)) / (record + ".json")));
    // Both sides are compared as JSON values, so spacing and key order in the golden file do not
    // matter.
    EXPECT_EQ(entry.schema(), golden);
  }
}

TEST(ToolCatalog, TiersSplit34ReadAnd52PerformAnd20Manage) {
  std::array<int, 3> tiers{};
  std::set<std::string_view> names;
  for (const mcp::McpToolEntry& entry : mcp::McpToolCatalog) {
    // The tier's numeric value is the index, so the expected array relies on Read, Perform and
    // Manage being 0, 1 and 2. A new tier would need a larger array.
    ++tiers[static_cast<std::size_t>(entry.tier)];
    names.insert(entry.name);
  }
  EXPECT_EQ(tiers, (std::array<int, 3>{34, 52, 20}));
  // The set drops repeats, so reaching the full count proves that no two tools share a name.
  EXPECT_EQ(names.size(), mcp::kToolCount);
}

TEST(ToolCatalog, FindsToolsByTheirExactBytesOnly) {
  const mcp::McpRegistry registry;
  // Asserted because the next line dereferences the result.
  ASSERT_NE(mcp::find_tool("deck_play"), nullptr);
  EXPECT_EQ(mcp::find_tool("deck_play")->name, "deck_play");
  EXPECT_EQ(registry.tool_tier("deck_play"), mcp::ToolTier::Perform);
  EXPECT_EQ(registry.tool_tier("autopilot_skip"), mcp::ToolTier::Perform);
  EXPECT_EQ(registry.tool_tier("playlist_delete"), mcp::ToolTier::Manage);
  // Wrong case, a space on either side, one letter short, one character long, and empty: no
  // trimming, folding or prefix match may find a tool.
  for (std::string_view name : {"DECK_PLAY", " deck_play", "deck_play ", "deck_pla", "deck_play_", ""}) {
    EXPECT_EQ(mcp::find_tool(name), nullptr) << '"' << name << '"';
    EXPECT_EQ(registry.tool_tier(name), std::nullopt) << '"' << name << '"';
  }
  // The name has 9 bytes and the view takes 10, so it includes the zero byte. A lookup that
  // stopped at the zero, as C string functions do, would wrongly find deck_play.
  EXPECT_EQ(mcp::find_tool(std::string_view("deck_play\0", 10)), nullptr);
}

TEST(ToolCatalog, PublishesEachToolWithItsHintsOnlyWhenTrue) {
  const mcp::McpRegistry registry;
  const std::vector<mcp::ToolSpec> specs = registry.tool_specs();
  ASSERT_EQ(specs.size(), mcp::kToolCount);
  // The published list keeps the order of the catalog, checked at both ends.
  EXPECT_EQ(specs.front().name, "library_search");
  EXPECT_EQ(specs.back().name, "autopilot_skip");
  // Gives a tool as it would be sent. The name must be in the list, since the found position is
  // dereferenced directly.
  auto written = [&](std::string_view name) {
    const auto it = std::find_if(specs.begin(), specs.end(), [&](const mcp::ToolSpec& s) { return s.name == name; });
    return mcp::to_json(*it);
  };
  // One tool from each tier. A hint that is false is left out rather than written as false, and a
  // Perform tool still has an annotations object, though an empty one.
  EXPECT_EQ(written("deck_state")["annotations"].dump(), R"({"readOnlyHint":true})");
  EXPECT_EQ(written("playlist_delete")["annotations"].dump(), R"({"destructiveHint":true})");
  EXPECT_EQ(written("deck_play")["annotations"].dump(), "{}");
  // Name, description, schema and hints, in that order, nothing else.
  const nlohmann::ordered_json play = written("deck_play");
  std::vector<std::string> keys;
  // ordered_json yields keys in the order they were inserted; plain json would sort them and hide
  // a wrong order.
  for (const auto& [key, value] : play.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
  EXPECT_EQ(play["description"], "Start playback on a deck.");
  // Converted to plain json so that the comparison is about content and not about key order.
  EXPECT_EQ(json(play["inputSchema"]), mcp::schema_object<mcp::DeckParams>());
}

TEST(ToolCatalog, BuildsTheToolListOnceAndSharesItsSchemas) {
  const mcp::McpRegistry registry;
  constexpr std::size_t kThreads = 8;
  // One slot per thread, made before any thread starts, so the threads write to separate elements
  // and need no lock.
  std::vector<std::vector<mcp::ToolSpec>> lists(kThreads);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all eight lists to
    // be filled before they are read.
    std::vector<std::jthread> threads;
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // All the threads ask the same registry, so its first build may be raced for.
    for (std::size_t t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { lists[t] = registry.tool_specs(); });
  }
  const mcp::McpRegistry copy = registry;  // NOLINT(performance-unnecessary-copy-initialization): shares the list
  // Taken from the copy after the threads are done, so a match shows that the copy uses the list
  // already built.
  const std::vector<mcp::ToolSpec> later = copy.tool_specs();
  for (const auto& list : lists) {
    ASSERT_EQ(list.size(), mcp::kToolCount);
    // The schemas are compared by identity, not by content: the check after the loop expects the
    // same tool's schema from another registry to be unequal.
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].input_schema, later[i].input_schema);
  }
  // Another registry builds a list of its own.
  EXPECT_NE(mcp::McpRegistry().tool_specs()[0].input_schema, later[0].input_schema);
}

TEST(ToolCatalog, RefusesAnUnknownToolBeforeAnyValidatorRuns) {
  const mcp::McpRegistry registry;
  const auto r = registry.validate_call("no_such_tool", json::object());
  ASSERT_FALSE(r);
  // -32601 is the JSON-RPC code for a method not found; the more precise unknown_tool sits under
  // data with the name that was asked for.
  EXPECT_EQ(mcp::to_json(r.error()).dump(),
            R"({"code":-32601,"data":{"code":"unknown_tool","details":{"tool":"no_such_tool"}},)"
            R"("message":"Unknown tool: no_such_tool"})");
  // The id is fine and confirm is present but false, so the refusal comes from the validator, and
  // its message names the tool.
  const auto manage = registry.validate_call("playlist_delete", json{{"id", 3}, {"confirm", false}});
  ASSERT_FALSE(manage);
  EXPECT_EQ(manage.error().message, "playlist_delete requires confirm=true");
  // A call that passes gives back the tool's tier.
  EXPECT_EQ(registry.validate_call("deck_play", json{{"deck", "b"}}).value(), mcp::ToolTier::Perform);
}

TEST(ToolCatalog, CoercesTowardTheToolsSchemaAndLeavesUnknownToolsAlone) {
  const mcp::McpRegistry registry;
  // The text " Yes " has to become true, so spaces and case are ignored for a boolean, while the
  // deck stays a string.
  const json args{{"deck", "a"}, {"enabled", " Yes "}};
  EXPECT_EQ(registry.coerce_tool_args("deck_sync", args), (json{{"deck", "a"}, {"enabled", true}}));
  EXPECT_EQ(args["enabled"], " Yes ");  // the caller's value is not changed
  // The schema decides the target type: "3" becomes the number 3 for id, and "on" becomes true for
  // confirm.
  EXPECT_EQ(registry.coerce_tool_args("playlist_delete", json{{"id", "3"}, {"confirm", "on"}}),
            (json{{"id", 3}, {"confirm", true}}));
  // The capital D makes the tool unknown, so there is no schema to steer by. Every value must come
  // back as it was, including the object whose "yes" the real deck_sync would turn into true.
  for (const json& value : {json(nullptr), json("true"), json(5), json::array({"1"}), json{{"enabled", "yes"}}}) {
    EXPECT_EQ(registry.coerce_tool_args("Deck_sync", value), value);
  }
}

}  // namespace
}  // namespace torvex
