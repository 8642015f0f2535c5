// The validators of the catalog, through the registry as the two ways in
// call them: validate_call on the arguments as given (the web-view shell's
// switch), and coerce_tool_args before the entry's validator (the local
// server and the copilot). Both must give the same answer.

#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/registry.h"
#include "mcp/validators.h"

namespace torvex {
namespace {

using nlohmann::json;

// Runs one table of calls through both ways into the validators and demands the same JSON answer
// from each. A row is turned into its expected answer by `expected`, and the result of a call into
// the same form by `answer`, so that accepted and refused calls go through a single comparison.
// Further tests take the parts by themselves: the compile check on crate rules, the confirm and
// slot rules, reading a record after coercion, and the per-thread store of schemas that coercion
// relies on. That last test counts builds in a global, which it resets before each count.
struct ValidatorCase {
  std::string_view tool;
  std::string args;         // JSON text
  std::string_view answer;  // a tier word, or the error's data code
  std::string message = {};  // the error's message
};

// A count of zero or less gives an empty text. The piece may be longer than one byte, so n is the
// number of pieces and not the length of the result.
std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The repeated letter takes two bytes in UTF-8, so this text has 500 characters but 1000 bytes.
// Its acceptance by announce shows that the limit of 500 counts characters. Both texts must be
// defined before the table, which is built from them when the program starts.
const std::string k500 = repeated("\u00e9", 500);
// One character over the limit. The table sends it with a blank on either side and still expects
// "501 chars", so the count is taken after trimming.
const std::string k501 = repeated("\u00e9", 501);

// The rows also fix the order of the checks. The shape of the arguments comes first: slot 300
// fails as a u8 before the 0-15 rule sees it, while 16 and 40 reach that rule. Confirmation comes
// next: crate_create with a blank name and confirm=false answers confirmation_required, and the
// name is refused once confirm is true. For confirm, words such as " Yes " and "off" are read as
// booleans but the number 1 is not. In the effect tools a null member counts as absent, so {"mix":
// null} is refused like {}.
const std::vector<ValidatorCase> kCases{
    // reading
    {"mixer_state", "{}", "read"},
    {"tag_list", R"({"includeDebug": "yes"})", "read"},
    {"mixer_state", "null", "validation_error",
     "invalid arguments for mixer_state: invalid type: null, expected struct ReadOptions"},
    {"deck_play", R"(["b"])", "perform"},
    {"playlist_delete", "[]", "validation_error",
     "invalid arguments for playlist_delete: invalid type: sequence, expected struct PlaylistDeleteParams"},
    {"deck_play", R"({"deck": "a", "foo": 1})", "validation_error",
     "invalid arguments for deck_play: unknown field `foo`, expected `deck`"},
    {"deck_play", R"({"deck": "a", "confirm": true})", "validation_error",
     "invalid arguments for deck_play: unknown field `confirm`, expected `deck`"},
    {"mixer_deck_volume", R"({"deck": "a", "volume": 7.5})", "perform"},
    {"clip_launch", R"({"slot": 300})", "validation_error",
     "invalid arguments for clip_launch: invalid value: integer `300`, expected u8"},
    // the confirm rule
    {"playlist_delete", R"({"id": 3})", "validation_error",
     "invalid arguments for playlist_delete: missing field `confirm`"},
    {"playlist_delete", R"({"id": 3, "confirm": " Yes "})", "manage"},
    {"playlist_delete", R"({"id": 3, "confirm": 1})", "validation_error",
     "invalid arguments for playlist_delete: invalid type: integer `1`, expected a boolean"},
    {"playlist_delete", R"({"id": 3, "confirm": "off"})", "confirmation_required",
     "playlist_delete requires confirm=true"},
    {"settings_set", R"({"key": "k", "value": "v", "confirm": "YES"})", "manage"},
    {"settings_set", R"({"key": "k", "value": "v", "confirm": 1})", "validation_error",
     "invalid arguments for settings_set: invalid type: integer `1`, expected a boolean"},
    {"settings_set", R"({"key": "k", "value": "v"})", "validation_error",
     "invalid arguments for settings_set: missing field `confirm`"},
    {"recording_cancel", R"({"confirm": false})", "confirmation_required", "recording_cancel requires confirm=true"},
    {"set_cue_device", R"({"name": null, "confirm": true})", "manage"},
    // announce
    {"announce", R"({"text": "   "})", "validation_error", "announce: text must not be empty"},
    {"announce", R"({"text": ")" + k500 + R"("})", "perform"},
    {"announce", R"({"text": " )" + k501 + R"( "})", "validation_error",
     "announce: text is too long (501 chars, max 500) \u2014 MC lines are short"},
    {"announce", R"({"text": "hi", "gain": 1.0})", "perform"},
    {"announce", R"({"text": "hi", "gain": 1.5})", "validation_error", "announce: gain must be 0.0-1.0 (got 1.5)"},
    {"announce", R"({"text": "hi", "gain": 2})", "validation_error", "announce: gain must be 0.0-1.0 (got 2)"},
    {"announce", R"({"text": "hi", "gain": -0.25})", "validation_error",
     "announce: gain must be 0.0-1.0 (got -0.25)"},
    // effects
    {"fx_delay", "{}", "validation_error", "fx_delay: at least one of enabled, timeMs, feedback, mix is required"},
    {"fx_delay", R"({"mix": null})", "validation_error",
     "fx_delay: at least one of enabled, timeMs, feedback, mix is required"},
    {"fx_delay", R"({"enabled": false})", "perform"},
    {"fx_filter", "{}", "validation_error",
     "fx_filter: at least one of enabled, filterType, cutoffHz, resonance is required"},
    {"fx_reverb", R"({"roomSize": null})", "validation_error",
     "fx_reverb: at least one of enabled, mix, roomSize, damping is required"},
    {"fx_set", R"({"deck": "a", "effect": "echo"})", "validation_error", "fx_set: at least one effect field is required"},
    {"fx_set", R"({"deck": "a", "effect": "gater", "dutyCycle": 0.5})", "perform"},
    {"fx_trigger", R"({"deck": "b", "trigger": "echo_out"})", "perform"},
    // sampler
    {"clips_set", R"({"slot": 16, "volume": 0.5, "colorIndex": 9})", "validation_error",
     "clips_set: slot must be 0-15 (got 16)"},
    {"clips_set", R"({"slot": 3})", "validation_error",
     "clips_set: at least one of volume, pitchSemitones, mode, name, colorIndex is required"},
    {"clips_set", R"({"slot": 3, "colorIndex": 8})", "validation_error", "clips_set: colorIndex must be 0-7 (got 8)"},
    {"clips_set", R"({"slot": 3, "name": ""})", "perform"},
    {"clip_launch", R"({"slot": 16})", "validation_error", "clip_launch: slot must be 0-15 (got 16)"},
    {"clip_stop", R"({"slot": 15})", "perform"},
    {"clip_load", R"({"slot": 40, "path": "/a.wav"})", "validation_error", "clip_load: slot must be 0-15 (got 40)"},
    // decks and MIDI
    {"deck_loop", R"({"deck": "a", "enabled": false})", "perform"},
    {"deck_loop", R"({"deck": "a", "enabled": true, "beats": null})", "validation_error",
     "deck_loop: beats is required when enabling a loop"},
    {"midi_learn", R"({"mode": "assign", "waitMs": 9000})", "validation_error",
     "midi_learn: assign needs action in map-TOML shape, e.g. {\"type\": \"PlayPause\"}"},
    {"midi_learn", R"({"mode": "next", "waitMs": 5000})", "perform"},
    {"midi_learn", R"({"mode": "next", "waitMs": 5001})", "validation_error", "midi_learn: waitMs must be 0-5000"},
    {"midi_load_map", R"({"map": " \t"})", "validation_error",
     "midi_load_map: map must not be empty (a device_name/file name, a .toml path, auto, or none)"},
    {"midi_load_map", R"({"map": "auto"})", "perform"},
    // recording
    {"record_start", R"({"format": " WAV "})", "perform"},
    {"record_start", R"({"format": "m4a"})", "perform"},
    {"record_start", R"({"format": ""})", "perform"},
    {"record_start", R"({"format": "MP3"})", "validation_error",
     "record_start: format must be 'wav' or 'wav+aac' (got 'MP3')"},
    // library
    {"crate_update", R"({"crateId": 1, "confirm": true})", "validation_error",
     "crate_update: at least one of name, parentCrateId, moveToRoot, color, rules is required"},
    {"crate_update", R"({"crateId": 1, "moveToRoot": false, "confirm": true})", "validation_error",
     "crate_update: at least one of name, parentCrateId, moveToRoot, color, rules is required"},
    {"crate_update", R"({"crateId": 1, "moveToRoot": true, "confirm": true})", "manage"},
    {"crate_update", R"({"crateId": 1, "parentCrateId": 2, "moveToRoot": true, "confirm": true})",
     "validation_error", "crate_update: parentCrateId and moveToRoot are mutually exclusive"},
    {"crate_update", R"({"crateId": 1, "parentCrateId": 2, "moveToRoot": true, "confirm": false})",
     "confirmation_required", "crate_update requires confirm=true"},
    {"crate_update", R"({"crateId": 1, "rules": {"type": "bogus"}, "confirm": true})", "validation_error",
     "crate_update: invalid rules JSON: unknown variant `bogus`, expected one of `group`, `condition`, `not`"},
    {"crate_create", R"({"name": "  ", "confirm": false})", "confirmation_required",
     "crate_create requires confirm=true"},
    {"crate_create", R"({"name": "  ", "confirm": true})", "validation_error", "crate_create: name must not be empty"},
    {"crate_create", R"({"name": "Warm", "rules": {"type": "bogus"}, "confirm": true})", "validation_error",
     "crate_create: invalid rules JSON: unknown variant `bogus`, expected one of `group`, `condition`, `not`"},
    {"crate_query", R"({"rules": {"type": "condition", "field": "bpm", "operator": "greater_than", "value": 120}})",
     "read"},
    {"crate_query", R"({"rules": {"type": "bogus"}})", "validation_error",
     "crate_query: invalid rules JSON: unknown variant `bogus`, expected one of `group`, `condition`, `not`"},
    {"playlist_add_tracks", R"({"playlistId": 1, "trackIds": [], "confirm": true})", "validation_error",
     "playlist_add_tracks: trackIds must not be empty"},
    {"playlist_remove_tracks", R"({"playlistId": 1, "trackIds": [], "confirm": false})", "confirmation_required",
     "playlist_remove_tracks requires confirm=true"},
    {"crate_edit_tracks", R"({"crateId": 1, "action": "add", "trackIds": [], "confirm": true})", "validation_error",
     "crate_edit_tracks: trackIds must not be empty"},
    {"track_tag", R"({"trackId": 1, "action": "add", "tags": [" ", ""], "confirm": true})", "validation_error",
     "track_tag: tags must contain at least one non-empty name"},
    {"track_tag", R"({"trackId": 1, "action": "add", "tags": [], "confirm": true})", "validation_error",
     "track_tag: tags must contain at least one non-empty name"},
    {"track_tag", R"({"trackId": 1, "action": "remove", "tags": [" ", "house"], "confirm": true})", "manage"},
    {"prep_set_acoustid_key", R"({"key": " ", "confirm": true})", "validation_error",
     "prep_set_acoustid_key: key must not be empty"},
    {"prep_set_acoustid_key", R"({"key": " ", "confirm": false})", "confirmation_required",
     "prep_set_acoustid_key requires confirm=true"},
    {"prep_import_start", R"({"folders": ["/music", "Downloads"]})", "validation_error",
     "prep_import_start: library folder must be an absolute path: Downloads"},
    {"prep_import_start", R"({"folders": []})", "validation_error",
     "prep_import_start: folders must not be empty \u2014 pass at least one absolute path"},
    {"prep_import_start", R"({"folders": ["/music"]})", "perform"},
};

// What a case expects, written as the answer is written.
json expected(const ValidatorCase& c) {
  // An empty message marks a call that must be accepted, and the answer is then its tier. A row
  // for a refusal therefore has to give its message, or its error code would be expected as a
  // tier.
  if (c.message.empty()) return json{{"tier", std::string(c.answer)}};
  // Both kinds of refusal carry the JSON-RPC code for invalid parameters. They differ in
  // data.code, which is validation_error or confirmation_required, and the details name the tool
  // that was called.
  return json{{"code", -32602},
              {"message", c.message},
              {"data", {{"code", std::string(c.answer)}, {"details", {{"tool", std::string(c.tool)}}}}}};
}

// Success becomes {"tier": ...} and failure the error's own JSON, so a mismatch prints both sides
// in full, also when one call was accepted and the other was not.
json answer(const foundation::Result<mcp::ToolTier, mcp::ErrorObject>& r) {
  if (r) return json{{"tier", std::string(mcp::tier_name(*r))}};
  return mcp::to_json(r.error());
}

TEST(ToolValidators, AnswerEveryCaseAlikeOnBothWaysIn) {
  const mcp::McpRegistry registry;
  for (const ValidatorCase& c : kCases) {
    // Names the tool and its arguments in a failure message; the loop goes on after a failed
    // EXPECT, so several rows may be reported in one run.
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    const json args = json::parse(c.args);
    // The first way in gets the arguments uncoerced. A row such as playlist_delete with confirm "
    // Yes " must still end as manage here, so validate_call has to accept such words by itself.
    EXPECT_EQ(answer(registry.validate_call(c.tool, args)), expected(c));

    // The second way coerces first and hands the result to the entry's validator. Coercion gives
    // back JSON and no error, so what it cannot convert has to be refused by the validator, with
    // the same text as on the first way.
    const json coerced = registry.coerce_tool_args(c.tool, args);
    const mcp::McpToolEntry* entry = mcp::find_tool(c.tool);
    // The entry is dereferenced next, so a tool name that is not in the catalog ends the whole
    // test here and not just this row.
    ASSERT_NE(entry, nullptr);
    const auto checked = entry->validate(c.tool, coerced);
    // The validator says only whether the arguments pass, so the tier is taken from the entry.
    // Both branches are spelled out as the same Result type because the conditional operator needs
    // a common one.
    EXPECT_EQ(answer(checked ? foundation::Result<mcp::ToolTier, mcp::ErrorObject>(entry->tier)
                             : foundation::Result<mcp::ToolTier, mcp::ErrorObject>(checked.error())),
              expected(c));
  }
}

TEST(ToolValidators, RulesThatDoNotCompileAreRefusedWithTheCheckersText) {
  const mcp::McpRegistry registry;
  // These rules have a valid shape, a condition with a field, an operator and a value, so they get
  // past the "invalid rules JSON" refusal seen in the table. They fail one step later, when the
  // operator `in` meets the single number 5.
  const auto r = registry.validate_call(
      "crate_create",
      json{{"name", "x"},
           {"rules", {{"type", "condition"}, {"field", "bpm"}, {"operator", "in"}, {"value", 5}}},
           {"confirm", true}});
  ASSERT_FALSE(r);
  // rfind with position 0 matches at the very start or not at all, so this is a test for a prefix.
  // What follows is the checker's own wording and is left open.
  EXPECT_EQ(r.error().message.rfind("crate_create: rules do not compile: ", 0), 0u) << r.error().message;
}

TEST(ToolValidators, TheConfirmRuleAndTheSlotRuleStandAlone) {
  EXPECT_TRUE(mcp::ensure_confirm(true, "settings_set"));
  const auto refused = mcp::ensure_confirm(false, "settings_set");
  ASSERT_FALSE(refused);
  // The dump lists the keys in alphabetical order, which is why data stands before message.
  EXPECT_EQ(mcp::to_json(refused.error()).dump(),
            R"({"code":-32602,"data":{"code":"confirmation_required","details":{"tool":"settings_set"}},)"
            R"("message":"settings_set requires confirm=true"})");

  // Both ends of the range are valid slots, and 16 is the first number past it. On success the
  // slot itself is handed back.
  EXPECT_EQ(mcp::validate_clip_slot_arg("clip_stop", 15).value(), 15u);
  EXPECT_EQ(mcp::validate_clip_slot_arg("clip_stop", 0).value(), 0u);
  const auto slot = mcp::validate_clip_slot_arg("clip_stop", 16);
  ASSERT_FALSE(slot);
  EXPECT_EQ(slot.error(), mcp::invalid_params_error("clip_stop", "slot must be 0-15 (got 16)"));
}

TEST(ToolValidators, ParseArgsReadsTheRecordAfterCoercion) {
  // The texts are converted on the way to the record: "8" becomes the loop length Eight and "on"
  // becomes true, while "c" is already the written form of a deck.
  const auto loop = mcp::parse_args<mcp::DeckLoopParams>("deck_loop", json{{"deck", "c"}, {"beats", "8"},
                                                                             {"enabled", "on"}});
  ASSERT_TRUE(loop) << loop.error().message;
  EXPECT_EQ(loop->deck, mcp::DeckId::C);
  EXPECT_EQ(loop->beats, mcp::LoopBeats::Eight);
  EXPECT_TRUE(loop->enabled);
  // The tool's name is used as the caller gave it.
  const auto bad = mcp::parse_args<mcp::DeckParams>("Deck Play", json{{"deck", "A"}});
  ASSERT_FALSE(bad);
  // Deck "A" is refused because the identifiers are lower case and coercion does not fold them.
  // The name in the details keeps its blank and capitals, so it is not looked up in the catalog.
  EXPECT_EQ(bad.error().data->at("details"), (json{{"tool", "Deck Play"}}));
}

// The schemas a call coerces toward are built once per thread and key, and
// the kept one is what a fresh build gives, its definitions included.
int builds = 0;

// Ignores the key and counts each run, including a direct call from a test. The $defs member is
// there so that the kept entry has definitions to point to.
json counted_schema(const void*) {
  ++builds;
  return json{{"type", "object"}, {"$defs", {{"Deck", {{"type", "string"}}}}}};
}

// Counts before it throws, so failed attempts show up in the number of builds.
json failing_schema(const void*) {
  ++builds;
  throw std::runtime_error("no schema");
}

TEST(ToolValidators, ASchemaIsBuiltOncePerThreadAndKept) {
  // The address identifies the schema and the value means nothing. It is static because the store
  // goes on holding the address after the test has ended, and because the thread's lambda can then
  // use it without a capture.
  static const int key = 0;
  builds = 0;
  const auto& first = mcp::coercion_schema(&key, &counted_schema);
  const auto& again = mcp::coercion_schema(&key, &counted_schema);
  EXPECT_EQ(builds, 1);
  // Equal addresses show that the second call returned the kept object and not an equal copy.
  EXPECT_EQ(&first, &again);
  // This direct call runs the builder too and raises the count from 1 to 2.
  EXPECT_EQ(first.schema, counted_schema(nullptr));
  ASSERT_NE(first.definitions, nullptr);
  EXPECT_EQ(*first.definitions, (json{{"Deck", {{"type", "string"}}}}));
  // Another thread builds its own.
  std::thread([] { (void)mcp::coercion_schema(&key, &counted_schema); }).join();
  // One build for this thread's first lookup, one for the direct call above and one for the other
  // thread. The join comes before this read, so the plain counter is not used by two threads at
  // once.
  EXPECT_EQ(builds, 3);
  // A builder that throws keeps nothing: the next call builds again.
  static const int failing = 0;
  builds = 0;
  // A key of its own keeps this apart from the schema stored above, which would otherwise be
  // returned without running the builder.
  EXPECT_THROW((void)mcp::coercion_schema(&failing, &failing_schema), std::runtime_error);
  EXPECT_THROW((void)mcp::coercion_schema(&failing, &failing_schema), std::runtime_error);
  EXPECT_EQ(builds, 2);
  // The registry's coercion and the validators' go through it and still
  // coerce as a fresh schema does, call after call.
  const mcp::McpRegistry registry;
  // The first round may build the schemas; the later ones work from the kept ones. Equal answers
  // in all three rounds show that coercing does not alter what is stored.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(registry.coerce_tool_args("deck_sync", json{{"deck", "a"}, {"enabled", " Yes "}}),
              (json{{"deck", "a"}, {"enabled", true}}));
    // The same conversion reached by the record's description instead of a tool name.
    EXPECT_EQ(mcp::coerce_args(json{{"deck", "b"}, {"enabled", "off"}}, mcp::DeckEnabledParams::record_info()),
              (json{{"deck", "b"}, {"enabled", false}}));
  }
}

}  // namespace
}  // namespace torvex
