// Tagged sections (actions, LED sources, display contents) and the LED and
// display records, each case read from TOML, JSON text and a parsed JSON
// value where it applies.

#include <gtest/gtest.h>

#include "midi_mapping/midi_mapping.h"
#include "reading_support.h"

namespace torvex::midi_mapping {
namespace {

using test::doc_with_binding;
using test::strip_position;
using test::toml_message;

// Checks what the readers accept and the exact messages they give, mostly with tables of cases.
// Each case holds the same input as TOML and as JSON, and its test runs it through the TOML
// reader, the JSON text reader and the reader of parsed JSON values, expecting one message from
// all of them. The flags here choose the forms in which a case can be written or in which the
// answer is the same. Separate tests then check the values read, the written text and the
// positions in JSON errors, which the tables strip off.
enum Forms : unsigned { kToml = 1, kJsonText = 2, kJsonValue = 4, kAll = 7 };

struct ActionCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string toml;  // the action as a TOML inline value
  std::string json;  // the same as JSON
  // "ok" for input that must be read, otherwise the full error message without a position.
  std::string message;
  // A sum of flags, as in kJsonText | kJsonValue. A form left out is skipped, so its text may stay
  // empty.
  unsigned forms = kAll;
};

std::string action_message(const ActionCase& c, Forms form) {
  // The action is put into a whole document with one binding, as the TOML reader takes a complete
  // map. An empty text would remove the `action` key altogether, so cases without a TOML form have
  // to clear kToml.
  if (form == kToml) return toml_message(doc_with_binding({{"action", c.toml}}));
  if (form == kJsonText) {
    auto read = read_action_json(c.json);
    // Only this form appends " at line ... column ...". Removing it lets one expected message
    // serve all three.
    return read ? "ok" : strip_position(read.error().message());
  }
  // nlohmann's parse throws on empty or malformed text, so a case with kJsonValue needs valid
  // JSON.
  auto read = read_action_json_value(nlohmann::json::parse(c.json));
  return read ? "ok" : read.error().message();
}

class ActionMessages : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ActionMessages, EveryFormAgrees) {
  const ActionCase& c = GetParam();
  for (Forms form : {kToml, kJsonText, kJsonValue}) {
    // A skipped form reports nothing; the mask in the table is the only sign that it was not run.
    if ((c.forms & form) == 0) continue;
    EXPECT_EQ(action_message(c, form), c.message) << "form " << form;
  }
}

// Builds the list from the enum, so the expected messages follow when an action is added and need
// no edit here.
std::string all_action_names() {
  std::string out = "one of ";
  for (std::size_t k = 0; k < kActionTypeCount; ++k) {
    if (k > 0) out += ", ";
    out += "`" + std::string(name_of(static_cast<ActionType>(k))) + "`";
  }
  return out;
}

// The tag may follow its payload, and a sequence may replace the table with the tag first. Lengths
// leave out the tag: ["TriggerCue", 3, 4] has length 2. Unknown keys are ignored, even on an
// action without payload. Loop and Sync may omit their optional element in a sequence,
// FxUnitEnable may omit its own only in a table. Nulls have no TOML form, and repeated keys are
// tested in JSON text alone, since a parsed value holds each key once.
INSTANTIATE_TEST_SUITE_P(
    Table, ActionMessages,
    ::testing::Values(
        ActionCase{"tag_after_payload", R"({ number = 3, type = "TriggerCue" })", R"({"number":3,"type":"TriggerCue"})",
                   "ok"},
        ActionCase{"sequence", R"(["TriggerCue", 3])", R"(["TriggerCue",3])", "ok"},
        ActionCase{"sequence_long", R"(["TriggerCue", 3, 4])", R"(["TriggerCue",3,4])",
                   "invalid length 2, expected 1 element in sequence"},
        ActionCase{"sequence_short", R"(["TriggerCue"])", R"(["TriggerCue"])",
                   "invalid length 0, expected struct variant MidiAction::TriggerCue with 1 element"},
        ActionCase{"unit_sequence_long", R"(["Play", 1])", R"(["Play",1])",
                   "invalid length 1, expected 0 elements in sequence"},
        ActionCase{"empty_sequence", "[]", "[]", "missing field `type`"},
        ActionCase{"empty_table", "{}", "{}", "missing field `type`"},
        ActionCase{"tag_spelled_differently", R"({ Type = "Play" })", R"({"Type":"Play"})", "missing field `type`"},
        ActionCase{"unit_extra_key", R"({ type = "Play", number = 3 })", R"({"type":"Play","number":3})", "ok"},
        ActionCase{"extra_key", R"({ type = "TriggerCue", number = 3, extra = true })",
                   R"({"type":"TriggerCue","number":3,"extra":true})", "ok"},
        ActionCase{"payload_missing", R"({ type = "TriggerCue" })", R"({"type":"TriggerCue"})",
                   "missing field `number`"},
        ActionCase{"byte_max", R"({ type = "SetCue", number = 255 })", R"({"type":"SetCue","number":255})", "ok"},
        ActionCase{"byte_too_big", R"({ type = "SetCue", number = 256 })", R"({"type":"SetCue","number":256})",
                   "invalid value: integer `256`, expected u8"},
        ActionCase{"byte_negative", R"({ type = "SetCue", number = -1 })", R"({"type":"SetCue","number":-1})",
                   "invalid value: integer `-1`, expected u8"},
        ActionCase{"byte_float", R"({ type = "SetCue", number = 3.0 })", R"({"type":"SetCue","number":3.0})",
                   "invalid type: floating point `3.0`, expected u8"},
        ActionCase{"float_takes_integer", R"({ type = "SetVolume", value = 1 })", R"({"type":"SetVolume","value":1})",
                   "ok"},
        ActionCase{"signed_beats", R"({ type = "BeatJump", beats = -4 })", R"({"type":"BeatJump","beats":-4})", "ok"},
        ActionCase{"unsigned_beats", R"({ type = "LoopRoll", beats = -4 })", R"({"type":"LoopRoll","beats":-4})",
                   "invalid value: integer `-4`, expected u32"},
        ActionCase{"enabled_integer", R"({ type = "HeadphoneCue", enabled = 1 })",
                   R"({"type":"HeadphoneCue","enabled":1})", "invalid type: integer `1`, expected a boolean"},
        ActionCase{"enabled_null", "", R"({"type":"HeadphoneCue","enabled":null})", "ok", kJsonText | kJsonValue},
        ActionCase{"map_optional_in_map", R"({ type = "FxUnitEnable", unit = 1 })",
                   R"({"type":"FxUnitEnable","unit":1})", "ok"},
        ActionCase{"map_optional_in_sequence", R"(["FxUnitEnable", 1])", R"(["FxUnitEnable",1])",
                   "invalid length 1, expected struct variant MidiAction::FxUnitEnable with 2 elements"},
        ActionCase{"optional_in_sequence", R"(["Loop", 4])", R"(["Loop",4])", "ok"},
        ActionCase{"sync_alone", R"(["Sync"])", R"(["Sync"])", "ok"},
        ActionCase{"jog_short", R"(["JogTurn", 1])", R"(["JogTurn",1])",
                   "invalid length 1, expected struct variant MidiAction::JogTurn with 2 elements"},
        ActionCase{"jog_mode_case", R"({ type = "JogTurn", delta = 1, mode = "Bend" })",
                   R"({"type":"JogTurn","delta":1,"mode":"Bend"})",
                   "unknown variant `Bend`, expected one of `bend`, `scratch`, `hold`"},
        ActionCase{"tag_integer", R"({ type = 3 })", R"({"type":3})",
                   "invalid type: integer `3`, expected variant identifier"},
        ActionCase{"tag_lower_case", R"({ type = "play" })", R"({"type":"play"})",
                   "unknown variant `play`, expected " + all_action_names()},
        ActionCase{"tag_blank", R"({ type = " PlayPause" })", R"({"type":" PlayPause"})",
                   "unknown variant ` PlayPause`, expected " + all_action_names()},
        ActionCase{"bare_string", R"("PlayPause")", R"("PlayPause")",
                   "invalid type: string \"PlayPause\", expected internally tagged enum MidiAction"},
        ActionCase{"bare_integer", "3", "3", "invalid type: integer `3`, expected internally tagged enum MidiAction"},
        ActionCase{"datetime", "1979-05-27", "", "missing field `type`", kToml},
        ActionCase{"stem_table", R"({ type = "StemsVolume", stem = { drums = {} }, value = 0.5 })",
                   R"({"type":"StemsVolume","stem":{"drums":{}},"value":0.5})", "ok"},
        ActionCase{"stem_null", "", R"({"type":"StemsVolume","stem":{"drums":null},"value":0.5})", "ok",
                   kJsonText | kJsonValue},
        ActionCase{"stem_table_array", R"({ type = "StemsVolume", stem = { drums = [] }, value = 0.5 })",
                   R"({"type":"StemsVolume","stem":{"drums":[]},"value":0.5})",
                   "invalid type: sequence, expected unit"},
        ActionCase{"stem_empty", R"({ type = "StemsVolume", stem = {}, value = 0.5 })",
                   R"({"type":"StemsVolume","stem":{},"value":0.5})",
                   "invalid value: map, expected map with a single key"},
        ActionCase{"stem_integer", R"({ type = "StemsVolume", stem = 0, value = 0.5 })",
                   R"({"type":"StemsVolume","stem":0,"value":0.5})",
                   "invalid type: integer `0`, expected string or map"},
        ActionCase{"band_any_string", R"({ type = "EqKill", band = "sub" })", R"({"type":"EqKill","band":"sub"})",
                   "ok"},
        ActionCase{"repeated_tag", "", R"({"type":"Play","type":"Play"})", "duplicate field `type`", kJsonText},
        ActionCase{"repeated_payload", "", R"({"type":"SetCue","number":1,"number":2})", "duplicate field `number`",
                   kJsonText}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Actions, ReadValuesAndRoundTripThroughJson) {
  // The number comes before the tag, so the reader has to keep it until it knows which variant it
  // belongs to.
  auto cue = read_action_json(R"({"number":3,"type":"TriggerCue"})");
  ASSERT_TRUE(cue);
  EXPECT_EQ(cue->type, ActionType::TriggerCue);
  EXPECT_EQ(cue->number, 3);
  // The writer puts the tag first whatever order was read, so the text differs from the input
  // although the action is the same.
  EXPECT_EQ(write_action_json(*cue), R"({"type":"TriggerCue","number":3})");

  auto sync = read_action_json(R"({"type":"Sync"})");
  ASSERT_TRUE(sync);
  EXPECT_FALSE(sync->enabled.has_value());
  // An absent flag is written as null and not dropped, and null reads back as absent, which the
  // next check relies on.
  EXPECT_EQ(write_action_json(*sync), R"({"type":"Sync","enabled":null})");
  EXPECT_EQ(*read_action_json(write_action_json(*sync)), *sync);

  auto jog = read_mapping_toml(doc_with_binding({{"action", R"({ type = "JogTurn", delta = 0, mode = "bend" })"}}));
  ASSERT_TRUE(jog);
  // `delta` is stored in the shared amount field, and the integer 0 in the text becomes the double
  // 0.0.
  EXPECT_EQ(jog->mappings[0].action.amount, 0.0);
  EXPECT_EQ(jog->mappings[0].action.mode, JogMode::Bend);

  MidiAction nan_volume;
  nan_volume.type = ActionType::SetVolume;
  // Infinity has no JSON form and is written as null, so this action would not read back equal.
  // The amount of SetVolume goes by the key `value`.
  nan_volume.amount = std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_action_json(nan_volume), R"({"type":"SetVolume","value":null})");
}

// LED and display records inside a map, in TOML and JSON.
struct RecordCase {
  // Serves as the test's name, under the same limits as in the action table.
  const char* name;
  std::string toml;  // the [[led_feedback]] or [[display]] table's lines, or a root key
  std::string json;  // the list key and value inside the root object
  std::string message;
  // Works as in the action table: a form that is left out may have an empty text.
  unsigned forms = kAll;
};

std::string record_message(const RecordCase& c, Forms form) {
  // The case's lines follow the root keys, so they can open a table with [[...]] or, as in
  // display_positional_short, add another root key.
  if (form == kToml) return toml_message("device_name = \"X\"\nmappings = []\n" + c.toml);
  // The case's text follows a comma, so it must hold at least one member. The braces of the root
  // object belong to this line.
  const std::string text = R"({"device_name":"X","mappings":[],)" + c.json + "}";
  if (form == kJsonText) {
    auto read = read_mapping_json(text);
    // Takes off the position for the same reason as in action_message; the other two forms are
    // compared as they are.
    return read ? "ok" : strip_position(read.error().message());
  }
  auto read = read_mapping_json_value(nlohmann::json::parse(text));
  return read ? "ok" : read.error().message();
}

class RecordMessages : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordMessages, EveryFormAgrees) {
  const RecordCase& c = GetParam();
  for (Forms form : {kToml, kJsonText, kJsonValue}) {
    if ((c.forms & form) == 0) continue;
    // The form is printed as its flag value: 1 for TOML, 2 for JSON text, 4 for a parsed value.
    EXPECT_EQ(record_message(c, form), c.message) << "form " << form;
  }
}

// The table is left open, so a case adds its `source` line directly behind it. Used alone it is
// the LED record that lacks a source.
const std::string kLed = "[[led_feedback]]\nevent_type = \"note_on\"\nchannel = 0\nnote_or_cc = 1\n";
// Ends after a comma inside the record, so each case has to supply a further member and then close
// with "}]".
const std::string kLedJson = R"("led_feedback":[{"event_type":"note_on","channel":0,"note_or_cc":1,)";
// The order is part of the expected message, so it must follow the order in which the reader lists
// the kinds.
const std::string kSources =
    "one of `mapping`, `deck_play`, `deck_sync`, `deck_cue`, `deck_keylock`, `hot_cue_present`, `fx_unit_active`, "
    "`stem_muted`, `loop_active`";
const std::string kFields =
    "one of `bpm`, `key`, `time_elapsed`, `time_remaining`, `track_title`, `track_artist`, `deck_name`, `beat_phase`";

// With several required fields absent the first in record order is named: `channel` before
// `source`. A positional LED may stop after its source, as the on and off values have defaults,
// but a positional display needs all four elements, with null for absent ones. Keys that belong to
// another kind are ignored, such as `deck` beside `stem`. A three-element nrpn_param is where the
// forms part: TOML takes the first two, JSON text reports trailing characters and a parsed value
// reports length 3, so it has three entries with one flag each.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordMessages,
    ::testing::Values(
        RecordCase{"led_minimal", kLed + "source = { kind = \"deck_play\", deck = \"a\" }\n",
                   kLedJson + R"("source":{"kind":"deck_play","deck":"a"}}])", "ok"},
        RecordCase{"led_without_source", kLed, kLedJson + R"("x":1}])", "missing field `source`"},
        RecordCase{"led_without_channel_and_source", "[[led_feedback]]\nevent_type = \"note_on\"\nnote_or_cc = 1\n",
                   R"("led_feedback":[{"event_type":"note_on","note_or_cc":1}])", "missing field `channel`"},
        RecordCase{"stem_source_skips_deck",
                   kLed + "source = { kind = \"stem_muted\", stem = \"drums\", deck = \"a\" }\n",
                   kLedJson + R"("source":{"kind":"stem_muted","stem":"drums","deck":"a"}}])", "ok"},
        RecordCase{"source_without_deck", kLed + "source = { kind = \"deck_play\" }\n",
                   kLedJson + R"("source":{"kind":"deck_play"}}])", "missing field `deck`"},
        RecordCase{"source_without_kind", kLed + "source = { deck = \"a\" }\n", kLedJson + R"("source":{"deck":"a"}}])",
                   "missing field `kind`"},
        RecordCase{"source_kind_case", kLed + "source = { kind = \"Deck_Play\", deck = \"a\" }\n",
                   kLedJson + R"("source":{"kind":"Deck_Play","deck":"a"}}])",
                   "unknown variant `Deck_Play`, expected " + kSources},
        RecordCase{"source_not_a_table", kLed + "source = \"deck_play\"\n", kLedJson + R"("source":"deck_play"}])",
                   "invalid type: string \"deck_play\", expected internally tagged enum LedSource"},
        RecordCase{"slot_too_big", kLed + "source = { kind = \"hot_cue_present\", deck = \"b\", slot = 300 }\n",
                   kLedJson + R"("source":{"kind":"hot_cue_present","deck":"b","slot":300}}])",
                   "invalid value: integer `300`, expected u8"},
        RecordCase{"index_zero", kLed + "source = { kind = \"mapping\", index = 0 }\n",
                   kLedJson + R"("source":{"kind":"mapping","index":0}}])", "ok"},
        RecordCase{"index_negative", kLed + "source = { kind = \"mapping\", index = -1 }\n",
                   kLedJson + R"("source":{"kind":"mapping","index":-1}}])",
                   "invalid value: integer `-1`, expected usize"},
        RecordCase{"deck_capital", kLed + "source = { kind = \"deck_play\", deck = \"A\" }\n",
                   kLedJson + R"("source":{"kind":"deck_play","deck":"A"}}])",
                   "unknown variant `A`, expected one of `a`, `b`, `c`, `d`, `focused`"},
        RecordCase{"deck_integer", kLed + "source = { kind = \"deck_play\", deck = 0 }\n",
                   kLedJson + R"("source":{"kind":"deck_play","deck":0}}])",
                   "invalid type: integer `0`, expected string or map"},
        RecordCase{"deck_as_table", kLed + "source = { kind = \"deck_play\", deck = { a = {} } }\n",
                   kLedJson + R"("source":{"kind":"deck_play","deck":{"b":null}}}])", "ok"},
        RecordCase{"deck_empty_object", kLed + "source = { kind = \"deck_play\", deck = {} }\n",
                   kLedJson + R"("source":{"kind":"deck_play","deck":{}}}])",
                   "invalid value: map, expected map with a single key"},
        RecordCase{"led_positional", "", R"("led_feedback":[["note_on",0,1,{"kind":"loop_active","deck":"c"}]])", "ok",
                   kJsonText | kJsonValue},
        RecordCase{"led_positional_short", "", R"("led_feedback":[["note_on",0,1]])",
                   "invalid length 3, expected struct LedMapping with 6 elements", kJsonText | kJsonValue},
        RecordCase{"display_content_only", "[[display]]\ncontent = { kind = \"global\", field = \"bpm\" }\n",
                   R"("display":[{"content":{"kind":"global","field":"bpm"}}])", "ok"},
        RecordCase{
            "display_without_content", "[[display]]\nsysex_prefix = [240]\nnrpn_param = [1, 20]\nmax_chars = 8\n",
            R"("display":[{"sysex_prefix":[240],"nrpn_param":[1,20],"max_chars":8}])", "missing field `content`"},
        RecordCase{"content_kind_case", "[[display]]\ncontent = { kind = \"Global\", field = \"bpm\" }\n",
                   R"("display":[{"content":{"kind":"Global","field":"bpm"}}])",
                   "unknown variant `Global`, expected `deck` or `global`"},
        RecordCase{"content_deck_missing", "[[display]]\ncontent = { kind = \"deck\", field = \"bpm\" }\n",
                   R"("display":[{"content":{"kind":"deck","field":"bpm"}}])", "missing field `deck`"},
        RecordCase{"field_case", "[[display]]\ncontent = { kind = \"global\", field = \"BPM\" }\n",
                   R"("display":[{"content":{"kind":"global","field":"BPM"}}])",
                   "unknown variant `BPM`, expected " + kFields},
        RecordCase{"content_not_a_table", "[[display]]\ncontent = 1\n", R"("display":[{"content":1}])",
                   "invalid type: integer `1`, expected internally tagged enum DisplayContent"},
        RecordCase{"nrpn_one", "[[display]]\nnrpn_param = [1]\ncontent = { kind = \"global\", field = \"key\" }\n",
                   R"("display":[{"nrpn_param":[1],"content":{"kind":"global","field":"key"}}])",
                   "invalid length 1, expected a tuple of size 2"},
        RecordCase{"nrpn_three_toml",
                   "[[display]]\nnrpn_param = [1, 20, 3]\ncontent = { kind = \"global\", field = \"key\" }\n", "", "ok",
                   kToml},
        RecordCase{"nrpn_three_json_text", "",
                   R"("display":[{"nrpn_param":[1,20,3],"content":{"kind":"global","field":"key"}}])",
                   "trailing characters", kJsonText},
        RecordCase{"nrpn_three_json_value", "",
                   R"("display":[{"nrpn_param":[1,20,3],"content":{"kind":"global","field":"key"}}])",
                   "invalid length 3, expected fewer elements in array", kJsonValue},
        RecordCase{"nrpn_scalar", "[[display]]\nnrpn_param = 5\ncontent = { kind = \"global\", field = \"key\" }\n",
                   R"("display":[{"nrpn_param":5,"content":{"kind":"global","field":"key"}}])",
                   "invalid type: integer `5`, expected a tuple of size 2"},
        RecordCase{"sysex_empty", "[[display]]\nsysex_prefix = []\ncontent = { kind = \"global\", field = \"key\" }\n",
                   R"("display":[{"sysex_prefix":[],"content":{"kind":"global","field":"key"}}])", "ok"},
        RecordCase{"sysex_too_big",
                   "[[display]]\nsysex_prefix = [256]\ncontent = { kind = \"global\", field = \"key\" }\n",
                   R"("display":[{"sysex_prefix":[256],"content":{"kind":"global","field":"key"}}])",
                   "invalid value: integer `256`, expected u8"},
        RecordCase{"display_positional_short", "display = [[[240], [1, 2], { kind = \"global\", field = \"key\" }]]\n",
                   R"("display":[[[240],[1,2],{"kind":"global","field":"key"}]])",
                   "invalid length 3, expected struct DisplayMapping with 4 elements"},
        RecordCase{"display_positional_nulls", "", R"("display":[[null,null,{"kind":"global","field":"key"},null]])",
                   "ok", kJsonText | kJsonValue},
        RecordCase{"display_extra_key",
                   "[[display]]\ncolour = \"red\"\ncontent = { kind = \"global\", field = \"key\" }\n",
                   R"("display":[{"colour":"red","content":{"kind":"global","field":"key"}}])", "ok"},
        RecordCase{"mappings_repeated", "", R"("x":1,"mappings":{})", "duplicate field `mappings`", kJsonText},
        RecordCase{"json_list_not_array", "", R"("led_feedback":{})", "invalid type: map, expected a sequence",
                   kJsonText | kJsonValue},
        RecordCase{
            "json_enum_not_text", "",
            R"("led_feedback":[{"event_type":1,"channel":0,"note_or_cc":1,"source":{"kind":"mapping","index":0}}])",
            "expected value", kJsonText}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LedAndDisplay, DefaultsAndWrittenForms) {
  // Gives `slot` before `kind` and leaves out the on and off values, to test the tag's position
  // and the defaults together.
  auto read = read_mapping_toml("device_name = \"X\"\nmappings = []\n" + kLed +
                                "source = { slot = 3, kind = \"hot_cue_present\", deck = \"b\" }\n"
                                "[[display]]\ncontent = { kind = \"global\", field = \"bpm\" }\n");
  ASSERT_TRUE(read) << read.error().render();
  const LedMapping& led = read->led_feedback.at(0);
  // The defaults are full on and zero off. The written text below shows them spelled out, so a
  // saved map no longer depends on them.
  EXPECT_EQ(led.on_value, 127);
  EXPECT_EQ(led.off_value, 0);
  const std::string toml = write_mapping_toml(*read);
  // The source is written as kind, deck, slot, not in the order in which it was read.
  EXPECT_NE(
      toml.find("source = { kind = \"hot_cue_present\", deck = \"b\", slot = 3 }\non_value = 127\noff_value = 0\n"),
      std::string::npos)
      << toml;
  // The three optional display fields are absent and leave no line in TOML, so `content` follows
  // the header directly.
  EXPECT_NE(toml.find("[[display]]\ncontent = { kind = \"global\", field = \"bpm\" }\n"), std::string::npos) << toml;
  const std::string json = write_mapping_json(*read);
  // JSON names the same three fields as null, which the positional form could not do without
  // either.
  EXPECT_NE(
      json.find(
          R"("display":[{"sysex_prefix":null,"nrpn_param":null,"content":{"kind":"global","field":"bpm"},"max_chars":null}])"),
      std::string::npos)
      << json;
  auto back = read_mapping_json(json);
  ASSERT_TRUE(back) << back.error().message();
  // The nulls must come back as absent and not as empty lists or zeros, or the configs would
  // differ.
  EXPECT_EQ(*back, *read);

  auto pair = read_mapping_toml(
      "device_name = \"X\"\nmappings = []\n[[display]]\nnrpn_param = [1, 20, 3]\n"
      "content = { kind = \"deck\", deck = \"a\", field = \"key\" }\n");
  ASSERT_TRUE(pair);
  // The third number is dropped on reading, so the text written afterwards holds two and the
  // original 3 is gone.
  EXPECT_EQ(pair->display[0].nrpn_param, (std::array<std::uint8_t, 2>{1, 20}));
  EXPECT_NE(write_mapping_toml(*pair).find("nrpn_param = [1, 20]\n"), std::string::npos);
}

TEST(JsonReading, PositionsAndLimits) {
  auto bad = read_mapping_json("{\"device_name\":\"X\",\n\"mappings\":[{\"event_type\":\"note_on\",\"channel\":300}]}");
  ASSERT_FALSE(bad);
  // The column counts from 1 within its own line and points at the last character of the value:
  // the 300 fills columns 47 to 49 of the second line.
  EXPECT_EQ(bad.error().message(), "invalid value: integer `300`, expected u8 at line 2 column 49");
  auto missing = read_mapping_json("{\"mappings\":[]}");
  ASSERT_FALSE(missing);
  // A missing field is known only when the object ends, so the position is that of its closing
  // brace, the 15th character.
  EXPECT_EQ(missing.error().message(), "missing field `device_name` at line 1 column 15");
  // A million open brackets must hit the depth limit and not use up the stack. rfind with position
  // 0 tests only the start of the message, so the column at which it stops is left open.
  EXPECT_EQ(
      read_mapping_json(std::string(1000000, '[')).error().message().rfind("recursion limit exceeded at line 1", 0),
      0u);
  // 1e400 is above the largest double, so the number itself is rejected before its type matters.
  // Column 48 is its last digit.
  EXPECT_EQ(read_mapping_json("{\"device_name\":\"X\",\"mappings\":[],\"version\":1e400}").error().message(),
            "number out of range at line 1 column 48");
  // This is 2 to the power of 64, one more than an unsigned 64-bit integer holds. It is therefore
  // read as a floating point number, and the message speaks of a wrong type and not of a value out
  // of range.
  EXPECT_EQ(
      read_mapping_json("{\"device_name\":\"X\",\"mappings\":[],\"version\":18446744073709551616}").error().message(),
      "invalid type: floating point `18446744073709551616.0`, expected u32 at line 1 column 63");
  // The position is the closing brace of the inner object, column 46, and not the place where it
  // opens at column 31.
  EXPECT_EQ(read_mapping_json(R"({"device_name":"X","mappings":{"event_type":1}})").error().message(),
            "invalid type: map, expected a sequence at line 1 column 46");
  // This text is 76 characters long. The list's bracket is column 31, so two copies and two commas
  // reach column 185, and the third binding, 51 characters long, closes at 236.
  const std::string good = R"({"event_type":"note_on","channel":0,"note_or_cc":1,"action":{"type":"Play"}})";
  EXPECT_EQ(read_mapping_json(R"({"device_name":"X","mappings":[)" + good + "," + good +
                              R"(,{"event_type":"note_on","channel":0,"note_or_cc":1}]})")
                .error()
                .message(),
            "missing field `action` at line 1 column 236");
  // An array is accepted in place of the root object, so an empty one fails on its length and not
  // on its type.
  EXPECT_EQ(read_mapping_json("[]").error().message(),
            "invalid length 0, expected struct MappingConfig with 11 elements at line 1 column 2");
  // Nine of the eleven elements are enough, because the LED and display lists at the end may be
  // left out. The optional fields between the name and the bindings need a null each to keep the
  // later ones in place.
  auto positional = read_mapping_json(R"([3,"X",null,null,null,null,null,null,[["note_on",0,1,["Play"]]]])");
  ASSERT_TRUE(positional) << positional.error().message();
  EXPECT_EQ(positional->version, 3u);
  // The binding has four elements too, and its deck falls back to the focused one, just as when
  // the key is absent.
  EXPECT_EQ(positional->mappings.at(0).deck, DeckTarget::Focused);
  // Null stands for absent in an optional field.
  auto null_optional = read_mapping_json(R"({"device_name":"X","author":null,"mappings":[]})");
  ASSERT_TRUE(null_optional);
  EXPECT_FALSE(null_optional->author.has_value());
  // A version may be left out, as the map above shows, but null is not the same as leaving it out:
  // the field is a plain number with a default, not an optional one.
  EXPECT_EQ(read_mapping_json(R"({"device_name":"X","version":null,"mappings":[]})").error().message(),
            "invalid type: null, expected u32 at line 1 column 33");
}

}  // namespace
}  // namespace torvex::midi_mapping
